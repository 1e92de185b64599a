// Internal declarations of the two-frame tone-map stage: its platform
// sites, the stripes its workers run on, the typed entries the two-frame
// driver binds to, and the per-pixel counting.
#ifndef TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_
#define TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// Allocation sites of the stage's own buffers, in the order obtained.
constexpr const char* kTonemapGridASite = "hdrTwoFrameTonemap.gridA";
constexpr const char* kTonemapGridBSite = "hdrTwoFrameTonemap.gridB";
constexpr const char* kTonemapScratch1Site = "hdrTwoFrameTonemap.scratch1";
constexpr const char* kTonemapScratch2Site = "hdrTwoFrameTonemap.scratch2";
constexpr const char* kTonemapLimitSite = "hdrTwoFrameTonemap.limit";
// Thread-start sites: the nth start of a site is worker n - 1.
constexpr const char* kTonemapHistogramThreadSite = "hdrTwoFrameTonemap.histogram";
constexpr const char* kTonemapEqualizeThreadSite = "hdrTwoFrameTonemap.equalize";

// Rows [start, end) as written in a worker's stripeStart / stripeEnd.
struct RowStripe {
  uint32_t start;
  uint32_t end;
};

// The stripes of the stage's four workers for `height`. Histogram worker i
// counts block rows 4i .. 4i + 3: with bh = (height + 7) / 8 its end is
// min(start + 4 bh, height). Remap worker i ends at
// (start + 1 + (height + 1) / 2) rounded down to even, so worker 0 ends on an
// even row and each chroma row is made by one worker; worker 1's end may pass
// height by up to 2, and it remaps up to StripeRowEnd(end, height).
struct TonemapStripes {
  RowStripe histogram[2];
  RowStripe remap[2];
};
TonemapStripes TwoFrameTonemapStripes(uint32_t height);

// The tone-map stage with its profiling laps taken against `call_start`
// (the two-frame call's own start, from ProfileStart). Same result values as
// hdrTwoFrameTonemap, which calls it with ProfileLastStart().
int32_t TwoFrameTonemap(hdrParams* params, int64_t call_start);

// Grid B (smoothed curves) from grid A (block curves): corners copied,
// border blocks averaged with their two neighbours along the border,
// interior blocks with their four.
void SmoothCurves(const uint32_t* grid_a, uint32_t* grid_b);

// hdrTwoFrameHistogram under its internal name.
void TwoFrameHistogram(const uint16_t* luma, uint32_t* histograms, uint32_t height,
                       uint32_t width, uint32_t first_row, uint32_t end_row);

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_
