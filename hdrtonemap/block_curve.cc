// One block's histogram into its tone curve, the recipe both pipelines run
// 64 times a call: four passes of the 5-tap intra filter, the
// normalisation, the contrast limiter (its forward and backward passes, the
// mean of the two, normalised again) and the running sum. The filter and the
// scalings run in vector lanes; the limiter's two passes, each a chain of
// dependent steps through its running excess, run side by side in one loop
// for two blocks at a time, so that four chains overlap. Same values as the primitives one after
// another (hdr::ref::BuildBlockCurve), all unsigned 32-bit arithmetic
// wrapping where theirs does.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrtonemap/block_curve.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrtonemap/block_curve.h"
#include "hdrtonemap/tone_curve.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bins i .. i + Lanes(d) - 1 of one filter pass: the 5-tap mean (205/1024
// stands for 1/5), in wrapping 32-bit lanes as the scalar primitive.
template <class D>
HWY_INLINE void FilterStep(D d, const uint32_t* s, uint32_t* h, size_t i) {
  auto sum = hn::Add(hn::LoadU(d, s + i - 2), hn::LoadU(d, s + i - 1));
  sum = hn::Add(sum, hn::LoadU(d, s + i));
  sum = hn::Add(sum, hn::LoadU(d, s + i + 1));
  sum = hn::Add(sum, hn::LoadU(d, s + i + 2));
  const auto v = hn::ShiftRight<10>(hn::Add(hn::Mul(sum, hn::Set(d, 205u)), hn::Set(d, 512u)));
  hn::StoreU(v, d, h + i);
}

// One pass from `s` into `h` (distinct arrays): the ends keep their bins,
// bins 1 and 1022 take the 3-tap mean (341/1024 for 1/3).
static void FilterPass(const uint32_t* s, uint32_t* h) {
  const hn::ScalableTag<uint32_t> d;
  const size_t n = hn::Lanes(d);
  h[0] = s[0];
  h[1] = (341u * (s[0] + s[1] + s[2]) + 512u) >> 10;
  size_t i = 2;
  for (; i + n <= 1022; i += n) FilterStep(d, s, h, i);
  // The last bins once more in one whole vector ending at bin 1021: it
  // rewrites some with the same values, since it reads only `s`.
  if (i < 1022) FilterStep(d, s, h, 1022 - n);
  h[1022] = (341u * (s[1021] + s[1022] + s[1023]) + 512u) >> 10;
  h[1023] = s[1023];
}

// Sum of the bins in 64 bits, then every bin scaled by 2^28 / sum as the
// normalisation does: (f h + 128) >> 8, the product wrapping in 32 bits.
static void Normalise(uint32_t* h) {
  uint64_t sums[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < kCurveBins; i += 4) {
    sums[0] += h[i];
    sums[1] += h[i + 1];
    sums[2] += h[i + 2];
    sums[3] += h[i + 3];
  }
  uint64_t sum = sums[0] + sums[1] + sums[2] + sums[3];
  if (sum == 0) sum = 1;
  const uint32_t f = static_cast<uint32_t>((uint64_t{1} << 28) / sum);
  const hn::ScalableTag<uint32_t> d;
  const size_t n = hn::Lanes(d);
  const auto vf = hn::Set(d, f);
  const auto round = hn::Set(d, 128u);
  // 1024 is a multiple of every vector's lane count.
  for (size_t i = 0; i < kCurveBins; i += n) {
    hn::StoreU(hn::ShiftRight<8>(hn::Add(hn::Mul(hn::LoadU(d, h + i), vf), round)), d, h + i);
  }
}

// One step of a limiter pass on bin value v, as the primitive's: clip it or
// give it its share of the excess.
HWY_INLINE uint32_t ClipOrFill(uint32_t v, uint32_t cap, uint32_t remaining, uint32_t* excess) {
  if (v > cap) {
    *excess += v - cap;
    return cap;
  }
  if (*excess == 0) return v;
  // Excess up to 4095: recipTable[n - 1] * E < 2^32; above it exactly.
  uint32_t add = *excess > 4095u ? DivideExcess(*excess, remaining)
                                 : (recipTable[remaining - 1] * *excess) >> 20;
  if (add > cap - v) add = cap - v;
  *excess -= add;
  return v + add;
}

// The contrast limiter's two passes and their mean on a normalised block,
// in place, with `stash` (1024 values) for each pass's result that comes
// first. Bin k gets its forward value at step k and its backward value at
// step 1023 - k; the first of the two waits in stash[k], and at the second
// both passes have read the bin for the last time, so the mean goes in.
struct LimiterChains {
  uint32_t* bins;
  uint32_t* stash;
  uint32_t forward = 0, backward = 0;
  HWY_INLINE void Step(uint32_t k, const uint32_t* limit) {
    const uint32_t j = kCurveBins - 1 - k;
    const uint32_t a = ClipOrFill(bins[k], limit[k], kCurveBins - k, &forward);
    const uint32_t b = ClipOrFill(bins[j], limit[j], j + 1, &backward);
    // The mean (a + b) >> 1 wraps in 32 bits as the primitive's does.
    if (k < kCurveBins / 2) {
      stash[k] = a;
      stash[j] = b;
    } else {
      bins[k] = (a + stash[k]) >> 1;
      bins[j] = (stash[j] + b) >> 1;
    }
  }
};

// The normalised curve's running sum, on the scale 1024 = white: the sum of
// ~2^20 over 2^10.
static void Cumulate(uint32_t* block) {
  uint32_t running = 0;
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    running += block[i];
    block[i] = (running >> 10) & 0x1FFFFu;
  }
}

static void Filter(uint32_t* block, uint32_t* scratch) {
  // Four passes back and forth: block, scratch, block, scratch, block.
  FilterPass(block, scratch);
  FilterPass(scratch, block);
  FilterPass(block, scratch);
  FilterPass(scratch, block);
  Normalise(block);
}

// Eight blocks side by side in vector lanes (lane b: block b), for the
// limiter's two chains: each step of a chain is then one vector step for
// all eight. The share of an excess E for n remaining bins is the same as
// the scalar step's: (recipTable[n - 1] E) >> 20 up to 4095 and the exact
// quotient by the divisor table's magic below 2^21 (DivideExcess). A step
// where some excess reaches 2^21 (only for histograms far from normalised)
// goes lane by lane.
constexpr uint32_t kGroupBlocks = 8;
constexpr size_t kGroupValues = size_t{kGroupBlocks} * kCurveBins;

#if HWY_TARGET != HWY_SCALAR
#define HDR_BLOCK_CURVE_GROUPS 1
// Bits kShift.. of the 64-bit products a b of every lane (each below 2^32
// after the shift), from two even-lane multiplies: a short latency in the
// chain, where a 32-bit lane multiply takes three times as long.
template <int kShift, class D>
HWY_INLINE hn::Vec<D> MulShift(D d, hn::Vec<D> a, hn::Vec<D> b) {
  const hn::Repartition<uint64_t, D> d64;
  const auto even = hn::ShiftRight<kShift>(hn::MulEven(a, b));
  const auto odd = hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, a))),
                               hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, b))));
  const auto low = hn::And(even, hn::Set(d64, 0xFFFFFFFFull));
  return hn::BitCast(d, hn::Or(low, hn::ShiftLeft<32>(hn::ShiftRight<kShift>(odd))));
}

template <class D>
HWY_INLINE hn::Vec<D> Share(D d, hn::Vec<D> e, uint32_t remaining) {
  // (r E) >> 20 up to 4095, (E ceil(2^31 / n)) >> 31 = floor(E / n) below 2^21.
  const auto small = MulShift<20>(d, e, hn::Set(d, recipTable[remaining - 1]));
  const auto mid = MulShift<31>(d, e, hn::Set(d, kExcessDivisors.magic[remaining - 1]));
  return hn::IfThenElse(hn::Gt(e, hn::Set(d, 4095u)), mid, small);
}

// One limiter step of Lanes(d) blocks at bin value v: the bins and the
// excess after it, as ClipOrFill for each lane.
template <class D>
HWY_INLINE hn::Vec<D> StepLanes(D d, hn::Vec<D> v, uint32_t cap_value, uint32_t remaining,
                                hn::Vec<D>* excess) {
  const auto cap = hn::Set(d, cap_value);
  const auto clip = hn::Gt(v, cap);
  const auto e = *excess;
  const auto add = hn::Min(Share(d, e, remaining), hn::Sub(cap, v));
  *excess = hn::IfThenElse(clip, hn::Add(e, hn::Sub(v, cap)), hn::Sub(e, add));
  return hn::IfThenElse(clip, cap, hn::Add(v, add));
}

// The same lane by lane, for a step where an excess is 2^21 or more.
template <class D>
HWY_INLINE hn::Vec<D> StepEachLane(D d, hn::Vec<D> v, uint32_t cap, uint32_t remaining,
                                   hn::Vec<D>* excess) {
  HWY_ALIGN uint32_t values[kGroupBlocks], excesses[kGroupBlocks];
  hn::Store(v, d, values);
  hn::Store(*excess, d, excesses);
  for (size_t i = 0; i < hn::Lanes(d); ++i) {
    values[i] = ClipOrFill(values[i], cap, remaining, &excesses[i]);
  }
  *excess = hn::Load(d, excesses);
  return hn::Load(d, values);
}

template <class D>
HWY_INLINE hn::Vec<D> Step(D d, hn::Vec<D> v, uint32_t cap, uint32_t remaining,
                           hn::Vec<D>* excess) {
  if (!hn::AllTrue(d, hn::Gt(hn::Set(d, kFastDivideBelow), *excess))) {
    return StepEachLane(d, v, cap, remaining, excess);
  }
  return StepLanes(d, v, cap, remaining, excess);
}

// The limiter, its mean, the normalisation and the running sum for blocks
// 0..7 at `group`, each normalised.
// The bins go into `lanes` (kGroupValues: bin k of block b at 8 k + b) so
// that a step reads the eight blocks' bin as one vector; each bin's first
// pass result, and then the mean, waits in the group's own memory in the
// same order, which goes back block by block at the end.
static void LimitGroup(uint32_t* group, uint32_t* lanes_of, const uint32_t* limit) {
  for (uint32_t b = 0; b < kGroupBlocks; ++b) {
    const uint32_t* block = group + size_t{b} * kCurveBins;
    for (uint32_t k = 0; k < kCurveBins; ++k) lanes_of[size_t{k} * kGroupBlocks + b] = block[k];
  }
  uint32_t* stash = group;
  const hn::CappedTag<uint32_t, kGroupBlocks> d;
  const size_t lanes = hn::Lanes(d);  // 1, 4 or 8: divides the eight blocks
  for (size_t first = 0; first < kGroupBlocks; first += lanes) {
    auto forward = hn::Zero(d), backward = hn::Zero(d);
    for (uint32_t k = 0; k < kCurveBins; ++k) {
      const uint32_t j = kCurveBins - 1 - k;
      const size_t at_k = size_t{k} * kGroupBlocks + first;
      const size_t at_j = size_t{j} * kGroupBlocks + first;
      const auto a = Step(d, hn::LoadU(d, lanes_of + at_k), limit[k], kCurveBins - k, &forward);
      const auto b = Step(d, hn::LoadU(d, lanes_of + at_j), limit[j], j + 1, &backward);
      if (k < kCurveBins / 2) {
        hn::StoreU(a, d, stash + at_k);
        hn::StoreU(b, d, stash + at_j);
      } else {
        // The mean (a + b) >> 1 wraps in 32 bits as the primitive's does.
        hn::StoreU(hn::ShiftRight<1>(hn::Add(a, hn::LoadU(d, stash + at_k))), d, stash + at_k);
        hn::StoreU(hn::ShiftRight<1>(hn::Add(hn::LoadU(d, stash + at_j), b)), d, stash + at_j);
      }
    }
  }
  // The normalisation and the running sum of the means, still side by side:
  // the eight blocks' sums (64-bit, as Normalise's), their factors, then
  // every bin scaled and added up in the lanes.
  uint64_t sums[kGroupBlocks] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t k = 0; k < kCurveBins; ++k) {
    for (uint32_t b = 0; b < kGroupBlocks; ++b) sums[b] += stash[size_t{k} * kGroupBlocks + b];
  }
  HWY_ALIGN uint32_t factors[kGroupBlocks];
  for (uint32_t b = 0; b < kGroupBlocks; ++b) {
    factors[b] = static_cast<uint32_t>((uint64_t{1} << 28) / (sums[b] == 0 ? 1 : sums[b]));
  }
  for (size_t first = 0; first < kGroupBlocks; first += lanes) {
    const auto f = hn::LoadU(d, factors + first);
    auto running = hn::Zero(d);
    for (uint32_t k = 0; k < kCurveBins; ++k) {
      uint32_t* at = stash + size_t{k} * kGroupBlocks + first;
      const auto v = hn::ShiftRight<8>(hn::Add(hn::Mul(hn::LoadU(d, at), f), hn::Set(d, 128u)));
      running = hn::Add(running, v);
      // The curve on the scale 1024 = white: the running sum of ~2^20 over 2^10.
      hn::StoreU(hn::And(hn::ShiftRight<10>(running), hn::Set(d, 0x1FFFFu)), d,
                 lanes_of + size_t{k} * kGroupBlocks + first);
    }
  }
  for (uint32_t b = 0; b < kGroupBlocks; ++b) {
    uint32_t* block = group + size_t{b} * kCurveBins;
    for (uint32_t k = 0; k < kCurveBins; ++k) block[k] = lanes_of[size_t{k} * kGroupBlocks + b];
  }
}

#endif  // HWY_TARGET != HWY_SCALAR

static void BuildCurves(uint32_t* blocks, uint32_t count, uint32_t* scratch_a, uint32_t* scratch_b,
                        const uint32_t* limit) {
  uint32_t b = 0;
#if defined(HDR_BLOCK_CURVE_GROUPS)
  if (count >= kGroupBlocks) {
    // 32 KiB, as the counting's own counters.
    HWY_ALIGN uint32_t lanes_of[kGroupValues];
    for (; b + kGroupBlocks <= count; b += kGroupBlocks) {
      uint32_t* group = blocks + size_t{b} * kCurveBins;
      for (uint32_t i = 0; i < kGroupBlocks; ++i) Filter(group + size_t{i} * kCurveBins, scratch_a);
      LimitGroup(group, lanes_of, limit);
    }
  }
#undef HDR_BLOCK_CURVE_GROUPS
#endif
  // Two blocks at a time: four independent chains of limiter steps overlap.
  for (; b + 2 <= count; b += 2) {
    uint32_t* first = blocks + size_t{b} * kCurveBins;
    uint32_t* second = first + kCurveBins;
    Filter(first, scratch_a);
    Filter(second, scratch_a);
    LimiterChains one{first, scratch_a};
    LimiterChains two{second, scratch_b};
    for (uint32_t k = 0; k < kCurveBins; ++k) {
      one.Step(k, limit);
      two.Step(k, limit);
    }
    Normalise(first);
    Normalise(second);
    Cumulate(first);
    Cumulate(second);
  }
  if (b < count) {
    uint32_t* last = blocks + size_t{b} * kCurveBins;
    Filter(last, scratch_a);
    LimiterChains one{last, scratch_a};
    for (uint32_t k = 0; k < kCurveBins; ++k) one.Step(k, limit);
    Normalise(last);
    Cumulate(last);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {

namespace ref {

void BuildBlockCurve(uint32_t* block, uint32_t* scratch_a, uint32_t* scratch_b,
                     const uint32_t* limit) {
  for (int pass = 0; pass < 4; ++pass) TonemapIntraFilterHistogram(block, scratch_a);
  TonemapHistogramNorm(block);
  TonemapContrastControl(block, scratch_a, scratch_b, limit);
}

}  // namespace ref

HWY_EXPORT(BuildCurves);

void BuildBlockCurves(uint32_t* blocks, uint32_t count, uint32_t* scratch_a, uint32_t* scratch_b,
                      const uint32_t* limit) {
  HWY_DYNAMIC_DISPATCH(BuildCurves)(blocks, count, scratch_a, scratch_b, limit);
}

}  // namespace hdr
#endif  // HWY_ONCE
