// The tone map of the fused frame, run beside the two-frame driver: block
// histograms of the fused luma on two workers, the contrast-limited tone
// curves and their smoothing on the calling thread (the single-frame
// stage's recipe), then two workers remapping the fused 16-bit planes into
// the 8-bit output planes. The exported hdrTwoFrameTonemap wraps it.
#ifndef TAVIRO_HDR_TWO_FRAME_TONEMAP_H_
#define TAVIRO_HDR_TWO_FRAME_TONEMAP_H_

#include <stdint.h>

#include "image/frame_layout.h"
#include "platform/status.h"
#include "platform/worker_runner.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdr {

// Allocation sites of the stage's own buffers, in the order obtained.
constexpr const char* kTonemapGridASite = "hdrTwoFrameTonemap.gridA";
constexpr const char* kTonemapGridBSite = "hdrTwoFrameTonemap.gridB";
constexpr const char* kTonemapScratch1Site = "hdrTwoFrameTonemap.scratch1";
constexpr const char* kTonemapScratch2Site = "hdrTwoFrameTonemap.scratch2";
constexpr const char* kTonemapLimitSite = "hdrTwoFrameTonemap.limit";
// Thread-start sites: the nth start of a site is worker n - 1.
constexpr const char* kTonemapHistogramThreadSite = "hdrTwoFrameTonemap.histogram";
constexpr const char* kTonemapRemapThreadSite = "hdrTwoFrameTonemap.remap";

// The fused planes (packed, sizes that pass CheckTwoFrameRecord) and the
// 8-bit 4:2:0 frame they are remapped into.
struct TonemapPlanes {
  ConstPlane16 luma;
  ConstPlaneS16 chroma;
  Frame8 out;
};

// The stage on `planes`, writing the record's histograms, stripeStart and
// stripeEnd as hdrTwoFrameTonemap does and taking its two profiling laps
// against `call_start` (ProfileStart of the call). The timeline (may be off)
// gets the stage's phases; the diagnostics, when not null, its tone curves.
// result() as hdrTwoFrameTonemap: 0, -1 (a worker could not be started) or
// -2 (memory).
Status TwoFrameTonemap(hdrParams* record, const TonemapPlanes& planes, int64_t call_start,
                       Timeline* timeline, hdrDiagnostics* diagnostics);

}  // namespace hdr

#endif  // TAVIRO_HDR_TWO_FRAME_TONEMAP_H_
