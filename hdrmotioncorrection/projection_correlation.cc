// Projection correlation: both windows become fixed-point standard scores,
// then the shift with the smallest sum of squared differences wins.
//
// The search costs (2 range + 1) (length - range) terms per window and is the
// hot loop of motion estimation. Each term needs a 64-bit square, but vector
// 64-bit multiplies exist only on AVX-512; so when the largest magnitudes of
// the two windows add up to less than 2^31 (real projections stay far below)
// the windows are narrowed to 32-bit lanes and squared with 32 x 32 -> 64-bit
// even-lane multiplies (exact: |(a - b) / 8| < 2^28). Other windows take the
// scalar 64-bit loop. Both give the same scores; the order of the modulo-2^32 sums
// does not matter.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrmotioncorrection/projection_correlation.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hdrmotioncorrection/projection_correlation.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One term from a 32-bit difference: |trunc(diff / 8)| = floor(|diff| / 8),
// and its square below 2^56 needs no wrap.
HWY_INLINE uint32_t NarrowTerm(int32_t a, int32_t b, uint32_t p) {
  const int32_t diff = a - b;  // |a| + |b| < 2^31: no overflow
  const uint32_t magnitude =
      (diff < 0 ? 0u - static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff)) >> 3;
  return static_cast<uint32_t>((uint64_t{magnitude} * magnitude) >> p);
}

#if HWY_TARGET != HWY_SCALAR
// Adds the terms of one vector of pairs into the 64-bit sums of its even and
// odd lanes. |diff| < 2^31, so Abs is exact and the magnitude after >> 3 is
// below 2^28: MulEven squares it exactly into 64 bits. Odd lanes are moved
// down to even positions first.
template <class DI, class V64>
HWY_INLINE void AddTerms(DI di, const int32_t* HWY_RESTRICT a, const int32_t* HWY_RESTRICT b,
                         int shift, V64& even, V64& odd) {
  const hn::RebindToUnsigned<DI> du;
  const hn::Repartition<uint64_t, DI> d64;
  const auto diff = hn::Sub(hn::LoadU(di, a), hn::LoadU(di, b));
  const auto mag = hn::ShiftRight<3>(hn::BitCast(du, hn::Abs(diff)));
  const auto mag_odd = hn::BitCast(du, hn::ShiftRight<32>(hn::BitCast(d64, mag)));
  even = hn::Add(even, hn::ShiftRightSame(hn::MulEven(mag, mag), shift));
  odd = hn::Add(odd, hn::ShiftRightSame(hn::MulEven(mag_odd, mag_odd), shift));
}
#endif

HWY_INLINE uint32_t ScoreOneShift(const int32_t* HWY_RESTRICT a, const int32_t* HWY_RESTRICT b,
                                  size_t pairs, uint32_t p) {
  size_t k = 0;
  uint64_t total = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<int32_t> di;
  const hn::Repartition<uint64_t, decltype(di)> d64;
  const size_t lanes = hn::Lanes(di);
  const int shift = static_cast<int>(p);
  auto even0 = hn::Zero(d64), odd0 = hn::Zero(d64);
  auto even1 = hn::Zero(d64), odd1 = hn::Zero(d64);
  for (; k + 2 * lanes <= pairs; k += 2 * lanes) {
    AddTerms(di, a + k, b + k, shift, even0, odd0);
    AddTerms(di, a + k + lanes, b + k + lanes, shift, even1, odd1);
  }
  for (; k + lanes <= pairs; k += lanes) AddTerms(di, a + k, b + k, shift, even0, odd0);
  // Sum the 64-bit lanes; only the low 32 bits of the total are kept, which
  // equal the modulo-2^32 sum of the 32-bit terms.
  const auto all = hn::Add(hn::Add(even0, odd0), hn::Add(even1, odd1));
  HWY_ALIGN uint64_t lane_sums[hn::MaxLanes(d64)];
  hn::Store(all, d64, lane_sums);
  for (size_t i = 0; i < hn::Lanes(d64); ++i) total += lane_sums[i];
#endif
  for (; k < pairs; ++k) total += NarrowTerm(a[k], b[k], p);
  return static_cast<uint32_t>(total);
}

static void ScoreShiftsNarrow(const int32_t* n1, const int32_t* n2, uint32_t length, uint32_t range,
                              uint32_t p, uint64_t t_first, uint32_t count, uint32_t* scores) {
  const size_t pairs = size_t{length} - range;
  for (uint32_t c = 0; c < count; ++c) {
    const uint64_t t = t_first + c;
    const size_t a0 = t > range ? static_cast<size_t>(t - range) : 0;
    const size_t b0 = t < range ? static_cast<size_t>(range - t) : 0;
    scores[c] = ScoreOneShift(n1 + a0, n2 + b0, pairs, p);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "platform/platform.h"

namespace hdr {
namespace {

// Mean and scale of a window, as its normalisation uses them.
struct WindowScale {
  uint32_t mean;
  uint32_t scale;  // floor(2^20 / root); 0 for a flat window
};

WindowScale MeasureWindow(const uint32_t* profile, uint32_t length) {
  uint64_t sum = 0;
  uint64_t sum_sq = 0;  // wraps modulo 2^64 only for sums far beyond projections
  for (uint32_t i = 0; i < length; ++i) {
    sum += profile[i];
    sum_sq += uint64_t{profile[i]} * profile[i];
  }
  const uint32_t mean = static_cast<uint32_t>(sum / length);
  const uint64_t mean_sq = sum_sq / length;
  // Variance / 1024 from E[v^2] / 1024 - (E[v] / 32)^2, both truncated.
  const uint64_t mean32 = mean / 32;
  const uint64_t var = mean_sq / 1024 - mean32 * mean32;
  if (var == 0) return {mean, 0};
  return {mean, (uint32_t{1} << 20) / Sqrt32(var)};
}

// (v - mean) as a signed 32-bit value times the scale, divided by 256 with
// floor (arithmetic shift). |result| < 2^31 * 2^20 / 2^8 = 2^43.
inline int64_t StandardScore(uint32_t v, const WindowScale& w) {
  const int32_t centred = static_cast<int32_t>(v - w.mean);
  return (int64_t{centred} * w.scale) >> 8;
}

uint64_t MaxMagnitude(const int64_t* n, uint32_t length) {
  uint64_t most = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t m = n[i] < 0 ? 0 - static_cast<uint64_t>(n[i]) : static_cast<uint64_t>(n[i]);
    if (m > most) most = m;
  }
  return most;
}

// Rewrites the window as 32-bit values in the front half of its own storage,
// in order (element i lands at or before where element i was read). memcpy
// keeps the reinterpretation of the storage well defined.
const int32_t* NarrowInPlace(int64_t* n, uint32_t length) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(n);
  for (uint32_t i = 0; i < length; ++i) {
    int64_t wide;
    std::memcpy(&wide, bytes + 8 * size_t{i}, sizeof(wide));
    const int32_t narrow = static_cast<int32_t>(wide);
    std::memcpy(bytes + 4 * size_t{i}, &narrow, sizeof(narrow));
  }
  return reinterpret_cast<const int32_t*>(n);
}

inline uint32_t WideTerm(int64_t a, int64_t b, uint32_t p) {
  const int64_t q = (a - b) / 8;  // |a - b| < 2^44: no overflow; truncates toward 0
  const uint64_t uq = static_cast<uint64_t>(q);
  return static_cast<uint32_t>((uq * uq) >> p);  // square wraps modulo 2^64
}

}  // namespace

namespace ref {

uint32_t ShiftScore(const int64_t* n1, const int64_t* n2, uint32_t length, uint32_t range,
                    uint32_t p, uint64_t t) {
  const uint64_t a0 = t > range ? t - range : 0;
  const uint64_t b0 = t < range ? range - t : 0;
  uint32_t sum = 0;
  for (uint64_t k = 0; k < uint64_t{length} - range; ++k) {
    const int64_t diff = n1[a0 + k] - n2[b0 + k];
    const int64_t q = diff / 8;
    const uint64_t square = static_cast<uint64_t>(q) * static_cast<uint64_t>(q);
    sum += static_cast<uint32_t>(square >> p);
  }
  return sum;
}

int32_t SearchBestShift(const int64_t* n1, const int64_t* n2, uint32_t length, uint32_t range) {
  const uint32_t p = CorrelationTermShift(length);
  uint32_t best = 0xFFFFFFFFu;
  uint64_t best_t = 0;
  for (uint64_t t = 0; t <= 2 * uint64_t{range}; ++t) {
    const uint32_t sum = ShiftScore(n1, n2, length, range, p, t);
    if (sum < best) {
      best = sum;
      best_t = t;
    }
  }
  return static_cast<int32_t>(static_cast<int64_t>(range) - static_cast<int64_t>(best_t));
}

}  // namespace ref

HWY_EXPORT(ScoreShiftsNarrow);

uint32_t CorrelationTermShift(uint32_t length) {
  if (length < 256) return 8;
  if (length < 512) return 9;
  if (length < 1024) return 10;
  if (length < 2048) return 11;
  if (length < 4096) return 12;
  return 13;
}

void ScoreShiftsNarrow(const int32_t* n1, const int32_t* n2, uint32_t length, uint32_t range,
                       uint32_t p, uint64_t t_first, uint32_t count, uint32_t* scores) {
  HWY_DYNAMIC_DISPATCH(ScoreShiftsNarrow)(n1, n2, length, range, p, t_first, count, scores);
}

int32_t SearchBestShift(int64_t* n1, int64_t* n2, uint32_t length, uint32_t range) {
  const uint32_t p = CorrelationTermShift(length);
  const uint64_t shifts = 2 * uint64_t{range} + 1;
  uint32_t best = 0xFFFFFFFFu;
  uint64_t best_t = 0;
  const uint64_t most1 = MaxMagnitude(n1, length);
  const uint64_t most2 = MaxMagnitude(n2, length);
  constexpr uint64_t kNarrowLimit = uint64_t{1} << 31;
  if (most1 < kNarrowLimit && most2 < kNarrowLimit && most1 + most2 < kNarrowLimit) {
    const int32_t* w1 = NarrowInPlace(n1, length);
    const int32_t* w2 = NarrowInPlace(n2, length);
    // Scores in chunks on the stack; the strict comparison in ascending t
    // keeps the first minimum, as one pass over all shifts would.
    constexpr uint32_t kChunk = 64;
    uint32_t scores[kChunk];
    for (uint64_t t0 = 0; t0 < shifts; t0 += kChunk) {
      const uint32_t count = static_cast<uint32_t>(shifts - t0 < kChunk ? shifts - t0 : kChunk);
      HWY_DYNAMIC_DISPATCH(ScoreShiftsNarrow)(w1, w2, length, range, p, t0, count, scores);
      for (uint32_t c = 0; c < count; ++c) {
        if (scores[c] < best) {
          best = scores[c];
          best_t = t0 + c;
        }
      }
    }
  } else {
    const uint64_t pairs = uint64_t{length} - range;
    for (uint64_t t = 0; t < shifts; ++t) {
      const int64_t* a = n1 + (t > range ? t - range : 0);
      const int64_t* b = n2 + (t < range ? range - t : 0);
      uint32_t sum = 0;
      for (uint64_t k = 0; k < pairs; ++k) sum += WideTerm(a[k], b[k], p);
      if (sum < best) {
        best = sum;
        best_t = t;
      }
    }
  }
  return static_cast<int32_t>(static_cast<int64_t>(range) - static_cast<int64_t>(best_t));
}

uint32_t Sqrt32(uint64_t x) {
  // Digit-by-digit square root, two bits of x per step: exact floor.
  uint64_t rest = x;
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > rest) bit >>= 2;
  while (bit != 0) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(root);
}

int32_t TwoFrameNormalizeProjections(const uint32_t* profile, int64_t* out, uint32_t length) {
  if (length == 0) return 0;  // nothing to normalise; avoids dividing by 0
  const WindowScale w = MeasureWindow(profile, length);
  for (uint32_t i = 0; i < length; ++i) out[i] = StandardScore(profile[i], w);
  return static_cast<int32_t>(w.scale);
}

uint32_t TwoFrameCorrelation(const uint32_t* profile1, const uint32_t* profile2, uint32_t length,
                             uint32_t range, int32_t* shift) {
  // A range beyond the window would pair indexes outside both windows.
  if (range > length) range = length;
  if (length == 0) {  // only the displacement 0 exists
    *shift = 0;
    return 0;
  }
  // 8 * length bytes may not fit a 32-bit size_t.
  if (uint64_t{length} > uint64_t{SIZE_MAX / sizeof(int64_t)}) return 1;
  const size_t bytes = size_t{length} * sizeof(int64_t);
  int64_t* n1 = static_cast<int64_t*>(Allocate(bytes, "hdrTwoFrameCorrelation.window1"));
  int64_t* n2 = static_cast<int64_t*>(Allocate(bytes, "hdrTwoFrameCorrelation.window2"));
  if (n1 == nullptr || n2 == nullptr) {
    Release(n1);
    Release(n2);
    return 1;
  }
  TwoFrameNormalizeProjections(profile1, n1, length);
  TwoFrameNormalizeProjections(profile2, n2, length);
  *shift = SearchBestShift(n1, n2, length, range);
  Release(n1);
  Release(n2);
  return 0;
}

}  // namespace hdr

extern "C" {

HDR_API uint32_t hdrSqrt32(uint64_t x) { return hdr::Sqrt32(x); }

HDR_API int32_t hdrTwoFrameNormalizeProjections(const uint32_t* profile, int64_t* out,
                                                uint32_t length) {
  return hdr::TwoFrameNormalizeProjections(profile, out, length);
}

HDR_API uint32_t hdrTwoFrameCorrelation(const uint32_t* profile1, const uint32_t* profile2,
                                        uint32_t length, uint32_t range, int32_t* shift) {
  return hdr::TwoFrameCorrelation(profile1, profile2, length, range, shift);
}

}  // extern "C"
#endif  // HWY_ONCE
