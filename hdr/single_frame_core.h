// Internal declarations of the single-frame driver: the pipeline the library
// runs (the exported hdrSingleFrameCore and the integrator API call it) and
// the pieces its tests check.
#ifndef TAVIRO_HDR_SINGLE_FRAME_CORE_H_
#define TAVIRO_HDR_SINGLE_FRAME_CORE_H_

#include <stdint.h>

#include "image/frame_layout.h"
#include "platform/status.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdr {

// Platform sites of the driver's allocation and thread starts.
constexpr const char* kSingleFrameGridSite = "hdrSingleFrameCore.grid";
constexpr const char* kPreprocessThreadSite = "hdrSingleFrameCore.preprocess";
constexpr const char* kRemapThreadSite = "hdrSingleFrameCore.remap";

// End rows (exclusive) of the two remap stripes: with m = (height +
// 1) / 2, end0 = (1 + m) and end1 = (end0 + 1 + m), each rounded down to
// even, so stripe 1 starts on an even row. end1 may pass height by up to 3.
struct StripeEnds {
  uint32_t end0;
  uint32_t end1;
};
StripeEnds SingleFrameStripeEnds(uint32_t height);

// Why a record is outside the supported input, checked in this order.
enum class Rejection {
  kNone,
  kNullPlane,
  kWidth,             // 0 or odd
  kHeight,            // 0
  kChromaFormat,      // not 0..3
  kLumaPlane,         // more than 2^32 - 1 bytes
  kChromaPlane,       // more than 2^32 - 1 bytes
  kWidthBeyondGrid,   // last column would fall past block column 7
  kHeightBeyondGrid,  // last row would fall past block row 7
};
Rejection SingleFrameRejection(const hdrParams& params);

// hdrSingleFrameCore on the record (its checks, lines and writes) with the
// frame's planes at `planes` (the record's own packed planes when null; a
// caller's padded planes of the same size and format otherwise), filling
// the diagnostics' tone curves and timeline when they are not null. The
// status's result() is the record's result word.
Status SingleFrameCore(hdrParams* params, const Frame8* planes, hdrDiagnostics* diagnostics);

// A frame read from `source` and written to `output`, of the same size and
// format: each output plane is the source's own plane (that plane in place)
// or shares no byte with either source plane. The source's luma is read by
// both phases, its chroma by the first, which writes the output's chroma in
// its signed working form; the second writes the output's luma and chroma.
struct SingleFramePlanes {
  ConstFrame8 source;
  Frame8 output;
};

// hdrSingleFrameCore as above on such planes (the record's own, in place,
// when null).
Status SingleFrameCoreOn(hdrParams* params, const SingleFramePlanes* planes,
                         hdrDiagnostics* diagnostics);

}  // namespace hdr

#endif  // TAVIRO_HDR_SINGLE_FRAME_CORE_H_
