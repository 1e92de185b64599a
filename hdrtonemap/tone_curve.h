// Internal declarations of the tone-curve primitives shared by both
// pipelines' histogram stages and remaps (the exported
// hdrTonemapHistogramNorm, hdrTonemapIntraFilterHistogram,
// hdrTonemapContrastControl and hdrAverageHistogram*Blocks wrap them).
#ifndef TAVIRO_HDRTONEMAP_TONE_CURVE_H_
#define TAVIRO_HDRTONEMAP_TONE_CURVE_H_

#include <stdint.h>

namespace hdr {

// Bins of one block histogram / tone curve: 10-bit luma levels.
constexpr uint32_t kCurveBins = 1024;

// recipTable[i] = floor(2^20 / (i + 1)): small divisions as a multiply and a
// 20-bit shift, for the contrast limiter and both remaps' gains.
extern const uint32_t recipTable[1024];

// The two passes of the contrast limiter, exposed for tests: each clips the
// bins of `bins` above `limit` and spreads the clipped excess over the bins
// that follow in its direction, never above their limit.
void SpreadExcessForward(uint32_t* bins, const uint32_t* limit);
void SpreadExcessBackward(uint32_t* bins, const uint32_t* limit);

// floor(E / d) for E < 2^21 and d = 1..1024 as (E * ceil(2^31 / d)) >> 31:
// with ceil(2^31 / d) * d = 2^31 + e, 0 <= e < d, the product overshoots
// E / d by E e / (d 2^31) < 2^21 / 2^31 <= 1 / d, too little to reach the
// next integer. Excess stays below 2^21 when the limiter gets a normalised
// histogram (bins sum to at most 2^20 + 512), so the serial chain of
// divisions becomes one of multiplications.
struct DivisorTable {
  uint32_t magic[1024];  // ceil(2^31 / d) at d - 1
};
constexpr DivisorTable MakeDivisorTable() {
  DivisorTable t{};
  for (uint32_t d = 1; d <= 1024; ++d) {
    t.magic[d - 1] = static_cast<uint32_t>(((uint64_t{1} << 31) + d - 1) / d);
  }
  return t;
}
// Internal to each file that divides (no symbol the library would export).
static constexpr DivisorTable kExcessDivisors = MakeDivisorTable();
constexpr uint32_t kFastDivideBelow = 1u << 21;

// floor(excess / remaining) for remaining = 1..1024, exact for every excess;
// the limiter's share of a large excess. Inline: it sits in the limiter's
// chain of dependent steps.
inline uint32_t DivideExcess(uint32_t excess, uint32_t remaining) {
  if (excess < kFastDivideBelow) {
    return static_cast<uint32_t>((uint64_t{excess} * kExcessDivisors.magic[remaining - 1]) >> 31);
  }
  return excess / remaining;
}

// Same arguments and values as the exported functions of the same names
// with the hdr prefix.
uint32_t TonemapHistogramNorm(uint32_t* histogram);
void TonemapIntraFilterHistogram(uint32_t* histogram, uint32_t* scratch);
void TonemapContrastControl(uint32_t* histogram, uint32_t* scratch_a, uint32_t* scratch_b,
                            const uint32_t* limit);
void AverageHistogramThreeBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                 uint32_t* out);
void AverageHistogramFiveBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                const uint32_t* d, const uint32_t* e, uint32_t* out);

}  // namespace hdr

// The limiter's allowance, falling from 1024 to 4 over the darker half of the
// 10-bit range (one entry per 4 levels): the initialiser of the library's
// own table and of the two exported tables curveNew and curveNewTwoFrame,
// which must stay equal.
// clang-format off
#define HDR_LIMITER_ALLOWANCE                                                                     \
  {                                                                                               \
  1024, 1023, 1022, 1019, 1016, 1011, 1006, 999, 992, 984, 974, 964, 953, 941, 929, 915,       \
  901,  887,  871,  856,  839,  822,  805,  787, 769, 750, 731, 712, 693, 674, 654, 635,       \
  615,  596,  576,  557,  538,  518,  500,  481, 462, 444, 426, 409, 391, 375, 358, 342,       \
  326,  311,  296,  282,  268,  254,  241,  229, 217, 205, 194, 183, 173, 163, 153, 144,       \
  136,  127,  120,  112,  105,  98,   92,   86,  80,  75,  70,  65,  61,  57,  53,  49,        \
  46,   42,   39,   37,   34,   32,   29,   27,  25,  23,  22,  20,  19,  18,  16,  15,        \
  14,   13,   12,   12,   11,   10,   10,   9,   9,   8,   8,   7,   7,   7,   6,   6,         \
  6,    6,    6,    5,    5,    5,    5,    5,   5,   5,   5,   5,   4,   4,   4,   4          \
  }
// clang-format on

namespace hdr {
// What the limiters read: never the exported copies, which an application
// could shadow with its own definitions.
constexpr uint32_t kLimiterAllowance[128] = HDR_LIMITER_ALLOWANCE;
}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_TONE_CURVE_H_
