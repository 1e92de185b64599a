// Internal declarations of the two-frame driver, for its tests and benchmark.
#ifndef TAVIRO_HDR_TWO_FRAME_CORE_H_
#define TAVIRO_HDR_TWO_FRAME_CORE_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// Platform sites of the driver's allocations, in the order it makes them.
constexpr const char* kTwoFrameLinear1Site = "hdrTwoFrameCore.frame1Linear";
constexpr const char* kTwoFrameLinear2Site = "hdrTwoFrameCore.frame2Linear";
constexpr const char* kTwoFrameColumnSums1Site = "hdrTwoFrameCore.set1ColumnSums";
constexpr const char* kTwoFrameRowSums1Site = "hdrTwoFrameCore.set1RowSums";
constexpr const char* kTwoFrameColumnSums2Site = "hdrTwoFrameCore.set2ColumnSums";
constexpr const char* kTwoFrameRowSums2Site = "hdrTwoFrameCore.set2RowSums";
constexpr const char* kTwoFrameMaskSite = "hdrTwoFrameCore.mask";
constexpr const char* kTwoFrameMarkerSite = "hdrTwoFrameCore.marker";

// Platform sites of its thread starts (the fusion site starts stripe 0, then
// stripe 1).
constexpr const char* kColorThreadSite = "hdrTwoFrameCore.colorCorrection";
constexpr const char* kProjectionThreadSite = "hdrTwoFrameCore.projection";
constexpr const char* kImfillThreadSite = "hdrTwoFrameCore.imfill";
constexpr const char* kMotionCorrectionThreadSite = "hdrTwoFrameCore.motionCorrection";

// Where the 98 correlations look: window k of a column-sum profile covers
// columns k * sx .. k * sx + lx - 1 and is searched over +- range_y; window k
// of a row-sum profile covers rows k * sy .. k * sy + ly - 1, searched over
// +- range_x. With an odd lx (ly) the last window ends 3 values past its
// array, inside the next array of the same block.
struct CorrelationGeometry {
  uint32_t lx, sx, ly, sy;
  uint32_t range_y, range_x;
};
CorrelationGeometry TwoFrameCorrelationGeometry(uint32_t width, uint32_t height,
                                                uint32_t mv_range_divisor);

// Runs the 98 correlations of set 1 against set 2 into `raw` (horizontal
// cell (b, k) from column-sum entry b, vertical cell (k, b) from row-sum
// entry b, window k) and returns their results or-ed together: 0 when every
// one succeeded.
uint32_t CorrelateProjections(const hdrProjectionSet& set1, const hdrProjectionSet& set2,
                              const CorrelationGeometry& geometry, hdrMotionGrid* raw);

// Why a record is outside the supported input, checked in this order.
enum class TwoFrameRejection {
  kNone,
  kNullPlane,           // a luma or chroma plane of either frame
  kNullTable,           // one of the six gamma tables
  kWidth,               // 0 or not a multiple of 4
  kHeight,              // 0 or not a multiple of 4
  kLinearFrameBytes,    // 2 x width x height above 2^32 - 1
  kWidthBeyondRuns,     // above kTwoFrameMaxWidth
  kHeightBeyondGrid,    // above kTwoFrameMaxHeight
  kDivisorBelowNine,    // mvRangeDivisor below 9
  kGridTooSmall,        // a motion-grid pitch or last segment below 16
  kStripeTooShort,      // a fusion stripe below 16 rows
  kMarginTooLarge,      // the fusion margin reaches above the image
  kVerticalRange,       // height / mvRangeDivisor above width / 4
  kHorizontalRange,     // width / mvRangeDivisor above height / 4
  kInverseGammaEntry,   // an inverse-gamma entry above 1023
  kGammaEntry,          // a gamma entry above 1023
};
TwoFrameRejection TwoFrameCoreRejection(const hdrParams& params);

// Size limits of the tone map. Its column runs hold 255 runs and an end
// mark, which lasts up to width 29104. It places coordinate t at
// ((32 t scale) >> 16) - 15, scale = 2^19 / dimension rounded up; the last
// row of every multiple of 4 up to 30832 lands in block row 7 at most, while
// 30836 would reach block row 8. Within both, 2 x width x height < 2^31.
constexpr uint32_t kTwoFrameMaxWidth = 29104;
constexpr uint32_t kTwoFrameMaxHeight = 30832;

// What a call saw inside, for tests: copied out when a phase completes.
struct TwoFrameDiagnostics {
  hdrMotionGrid raw;        // the 98 correlation results
  hdrMotionGrid corrected;  // after the plane fits
  bool grids_written;
  // Optional, (width / 4 + 4) x (height / 4 + 4) bytes each: the bordered
  // mask with its ring, as the reconstruction gets it, and the mask buffer
  // after the reconstruction (compact result in its first bytes).
  uint8_t* mask_before_fill;
  uint8_t* mask_after_fill;
};

// hdrTwoFrameCore with an optional diagnostics block (null: none).
void TwoFrameCore(hdrParams* params, int32_t* result, TwoFrameDiagnostics* diagnostics);

}  // namespace hdr

#endif  // TAVIRO_HDR_TWO_FRAME_CORE_H_
