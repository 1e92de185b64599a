// The recipe that turns a block histogram into its tone curve (both
// pipelines' histogram stages), in vector lanes where its arithmetic allows.
#ifndef TAVIRO_HDRTONEMAP_BLOCK_CURVE_H_
#define TAVIRO_HDRTONEMAP_BLOCK_CURVE_H_

#include <stdint.h>

namespace hdr {

// The `count` histograms of 1024 bins at `blocks` (back to back) into their
// tone curves, in place: four passes of the intra filter, the normalisation
// and the contrast limiter, as hdrTonemapIntraFilterHistogram,
// hdrTonemapHistogramNorm and hdrTonemapContrastControl give them. The two
// scratches hold 1024 values each; `limit` is the limiter's table.
void BuildBlockCurves(uint32_t* blocks, uint32_t count, uint32_t* scratch_a, uint32_t* scratch_b,
                      const uint32_t* limit);

namespace ref {
// The same for one block, through the primitives one after another.
void BuildBlockCurve(uint32_t* block, uint32_t* scratch_a, uint32_t* scratch_b,
                     const uint32_t* limit);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_BLOCK_CURVE_H_
