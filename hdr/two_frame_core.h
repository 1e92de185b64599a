// Internal declarations of the two-frame driver, for its tests and benchmark.
#ifndef TAVIRO_HDR_TWO_FRAME_CORE_H_
#define TAVIRO_HDR_TWO_FRAME_CORE_H_

#include <stdint.h>

#include "image/frame_layout.h"
#include "platform/status.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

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
constexpr const char* kReconstructionThreadSite = "hdrTwoFrameCore.reconstruction";
constexpr const char* kFusionThreadSite = "hdrTwoFrameCore.fusion";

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
  kNullPlane,          // a luma or chroma plane of either frame
  kNullTable,          // one of the six gamma tables
  kWidth,              // 0 or not a multiple of 4
  kHeight,             // 0 or not a multiple of 4
  kLinearFrameBytes,   // 2 x width x height above 2^32 - 1
  kWidthBeyondRuns,    // above kTwoFrameMaxWidth
  kHeightBeyondGrid,   // above kTwoFrameMaxHeight
  kDivisorBelowNine,   // mvRangeDivisor below 9
  kGridTooSmall,       // a motion-grid pitch or last segment below 16
  kStripeTooShort,     // a fusion stripe below 16 rows
  kMarginTooLarge,     // the fusion margin reaches above the image
  kVerticalRange,      // height / mvRangeDivisor above width / 4
  kHorizontalRange,    // width / mvRangeDivisor above height / 4
  kInverseGammaEntry,  // an inverse-gamma entry above 1023
  kGammaEntry,         // a gamma entry above 1023
};
TwoFrameRejection TwoFrameCoreRejection(const hdrParams& params);

// Size limits of the tone map. Its column runs hold 255 runs and an end
// mark, which lasts up to width 29104. It places coordinate t at
// ((32 t scale) >> 16) - 15, scale = 2^19 / dimension rounded up; the last
// row of every multiple of 4 up to 30832 lands in block row 7 at most, while
// 30836 would reach block row 8. Within both, 2 x width x height < 2^31.
constexpr uint32_t kTwoFrameMaxWidth = 29104;
constexpr uint32_t kTwoFrameMaxHeight = 30832;

// The reconstruction's seeds: a ring of 255 around the w4 x h4 interior of
// both bordered images (rows 1 and h4 + 2, columns 1 and w4 + 2); the
// outermost ring stays as it is (0).
void PaintReconstructionRing(uint8_t* mask, uint8_t* marker, uint32_t w4, uint32_t h4);

// A caller's frames when they are not the record's packed planes: frame 1
// and frame 2 (only read) and the output the tone map writes (frame 1's
// planes for in place), 4:2:0 of the record's size, each plane with its own
// row stride. Both frames are read in full before the first output byte is
// written, so the output may share bytes with either.
struct TwoFramePlanes {
  ConstFrame8 frame1;
  ConstFrame8 frame2;
  Frame8 output;
};

// How the driver measures motion and blends: the record API's grid, or the
// robust mode (HDR_MOTION_ROBUST).
enum class MotionMode { kGrid, kRobust };

// hdrTwoFrameCore on the record (its checks, lines and writes) with the
// frames at `planes` (the record's own packed planes when null), filling the
// diagnostics when they are not null. The status's result() is the record's
// result word; its cause() tells what the word does not.
Status TwoFrameCore(hdrParams* params, const TwoFramePlanes* planes, hdrDiagnostics* diagnostics,
                    MotionMode mode = MotionMode::kGrid);

}  // namespace hdr

#endif  // TAVIRO_HDR_TWO_FRAME_CORE_H_
