// Internal declarations of the two-frame tone-map stage's per-pixel parts:
// where its workers split the rows and the block histograms of the fused
// luma. The stage that runs them is beside the two-frame driver
// (hdr/two_frame_tonemap.h).
#ifndef TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_
#define TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_

#include <stdint.h>

#include "image/plane.h"
#include "taviro_hdr.h"

namespace hdr {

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

// hdrTwoFrameHistogram on a plane view: rows first_row .. end_row - 1 of the
// fused luma added into the block grid (bin = the 10-bit level, larger
// samples as 1023). Nothing for a null plane or grid or an odd width.
void CountFusedHistograms(const ConstPlane16& luma, uint32_t* histograms, uint32_t first_row,
                          uint32_t end_row);

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_TWO_FRAME_TONEMAP_H_
