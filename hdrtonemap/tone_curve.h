// Internal declarations of the tone-curve primitives shared by both
// pipelines' histogram stages and equalisations.
#ifndef TAVIRO_HDRTONEMAP_TONE_CURVE_H_
#define TAVIRO_HDRTONEMAP_TONE_CURVE_H_

#include <stdint.h>

namespace hdr {

// Bins of one block histogram / tone curve: 10-bit luma levels.
constexpr uint32_t kCurveBins = 1024;

// recipTable[i] = floor(2^20 / (i + 1)): small divisions as a multiply and a
// 20-bit shift, for the contrast limiter and both equalisations' gains.
extern const uint32_t recipTable[1024];

// The two passes of the contrast limiter, exposed for tests: each clips the
// bins of `bins` above `limit` and spreads the clipped excess over the bins
// that follow in its direction, never above their limit.
void SpreadExcessForward(uint32_t* bins, const uint32_t* limit);
void SpreadExcessBackward(uint32_t* bins, const uint32_t* limit);

// floor(excess / remaining) for remaining = 1..1024, exact for every excess;
// the limiter's share of a large excess.
uint32_t DivideExcess(uint32_t excess, uint32_t remaining);

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_TONE_CURVE_H_
