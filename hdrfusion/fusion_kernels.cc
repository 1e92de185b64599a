// Fusion kernels: arithmetic sequences of Q20 motion values (plain and
// rounded to whole pixels) and the weighted blend of three frame-1 planes
// with three compensated frame-2 planes, four pixels per weight word.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrfusion/fusion_kernels.cc"  // path from the source root
#include <hwy/foreach_target.h>                           // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrfusion/fusion_kernels.h"
#include "taviro_hdr.h"

#ifndef TAVIRO_HDRFUSION_FUSION_KERNELS_ONCE
#define TAVIRO_HDRFUSION_FUSION_KERNELS_ONCE
namespace hdr {
namespace {

// start + i * step in wrapping 32-bit arithmetic, as a signed value.
inline int32_t SequenceValue(int32_t start, int32_t step, uint32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(start) + i * static_cast<uint32_t>(step));
}

// floor((v + 2^19) / 2^20) without forming v + 2^19: the floor of v / 2^20
// plus one when the remainder (the low 20 bits) is at least 2^19, that is
// when bit 19 is set.
inline int32_t RoundQ20(int32_t v) {
  return (v >> 20) + static_cast<int32_t>((static_cast<uint32_t>(v) >> 19) & 1u);
}

// The shortcut class of a group of n (1..4) weights.
enum class GroupKind { kKeep, kCopy, kBlend };
inline GroupKind ClassifyGroup(const uint8_t* w, size_t n) {
  bool all_full = true, all_zero = true;
  for (size_t j = 0; j < n; ++j) {
    all_full = all_full && w[j] == 255;
    all_zero = all_zero && w[j] == 0;
  }
  return all_full ? GroupKind::kKeep : (all_zero ? GroupKind::kCopy : GroupKind::kBlend);
}

inline void CopyGroup(size_t i, size_t n, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
                      const uint16_t* src0, const uint16_t* src1, const uint16_t* src2) {
  memcpy(dst0 + i, src0 + i, n * sizeof(uint16_t));
  memcpy(dst1 + i, src1 + i, n * sizeof(uint16_t));
  memcpy(dst2 + i, src2 + i, n * sizeof(uint16_t));
}

}  // namespace
}  // namespace hdr
#endif  // TAVIRO_HDRFUSION_FUSION_KERNELS_ONCE

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The sequence in unsigned lanes (wrapping); each full vector adds
// Lanes x step. The tail (fewer than Lanes values) is written one value at a
// time, so exactly count values are stored.
template <bool kRounded>
HWY_INLINE void Sequence(int32_t start, int32_t step, int32_t count, int32_t* HWY_RESTRICT out) {
  const hn::ScalableTag<uint32_t> du;
  const hn::RebindToSigned<decltype(du)> di;
  const size_t lanes = hn::Lanes(du);
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const uint32_t ustep = static_cast<uint32_t>(step);
  auto v = hn::Add(hn::Set(du, static_cast<uint32_t>(start)),
                   hn::Mul(hn::Iota(du, 0), hn::Set(du, ustep)));
  const auto advance = hn::Set(du, static_cast<uint32_t>(lanes) * ustep);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    if (kRounded) {
      const auto bit19 = hn::And(hn::ShiftRight<19>(v), hn::Set(du, 1u));
      hn::StoreU(hn::Add(hn::ShiftRight<20>(hn::BitCast(di, v)), hn::BitCast(di, bit19)), di,
                 out + i);
    } else {
      hn::StoreU(hn::BitCast(di, v), di, out + i);
    }
    v = hn::Add(v, advance);
  }
  for (; i < n; ++i) {
    const int32_t value = SequenceValue(start, step, static_cast<uint32_t>(i));
    out[i] = kRounded ? RoundQ20(value) : value;
  }
}

static void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out) {
  Sequence<false>(start, step, count, out);
}

static void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out) {
  Sequence<true>(start, step, count, out);
}

// One plane of Lanes(d) pixels: 32-bit lanes hold t = d w + s (255 - w);
// (t 257 + 32768) >> 16 is formed in wrapping unsigned lanes, whose logical
// shift leaves 0..65535, so the saturating narrowing is exact.
template <class D>
HWY_INLINE void BlendPlane(D d, hn::Vec<D> w, hn::Vec<D> inv_w, uint16_t* HWY_RESTRICT dst,
                           const uint16_t* HWY_RESTRICT src) {
  const hn::Rebind<int16_t, D> d16;
  const hn::Rebind<uint16_t, D> du16;
  const hn::RebindToUnsigned<D> du;
  // int16_t and uint16_t may alias each other.
  const auto dv = hn::PromoteTo(d, hn::LoadU(d16, reinterpret_cast<const int16_t*>(dst)));
  const auto sv = hn::PromoteTo(d, hn::LoadU(d16, reinterpret_cast<const int16_t*>(src)));
  const auto t = hn::BitCast(du, hn::Add(hn::Mul(dv, w), hn::Mul(sv, inv_w)));
  const auto u = hn::ShiftRight<16>(hn::Add(hn::Add(hn::ShiftLeft<8>(t), t), hn::Set(du, 32768u)));
  hn::StoreU(hn::DemoteTo(du16, hn::BitCast(d, u)), du16, dst);
}

// Blends pixels i .. i + n - 1 of the three planes, n a multiple of Lanes(d).
template <class D>
HWY_INLINE void BlendSpan(D d, const uint8_t* HWY_RESTRICT weights, size_t i, size_t n,
                          uint16_t* HWY_RESTRICT dst0, uint16_t* HWY_RESTRICT dst1,
                          uint16_t* HWY_RESTRICT dst2, const uint16_t* HWY_RESTRICT src0,
                          const uint16_t* HWY_RESTRICT src1, const uint16_t* HWY_RESTRICT src2) {
  const hn::Rebind<uint8_t, D> d8;
  const size_t lanes = hn::Lanes(d);
  const auto full = hn::Set(d, 255);
  for (size_t j = i; j < i + n; j += lanes) {
    const auto w = hn::PromoteTo(d, hn::LoadU(d8, weights + j));
    const auto inv_w = hn::Sub(full, w);
    BlendPlane(d, w, inv_w, dst0 + j, src0 + j);
    BlendPlane(d, w, inv_w, dst1 + j, src1 + j);
    BlendPlane(d, w, inv_w, dst2 + j, src2 + j);
  }
}

// One group of four pixels (or a trailing group of 1..3) with its shortcut.
template <class D4, class D1>
HWY_INLINE void CombineGroup(D4 d4, D1 d1, const uint8_t* HWY_RESTRICT weights, size_t i, size_t n,
                             uint16_t* HWY_RESTRICT dst0, uint16_t* HWY_RESTRICT dst1,
                             uint16_t* HWY_RESTRICT dst2, const uint16_t* HWY_RESTRICT src0,
                             const uint16_t* HWY_RESTRICT src1, const uint16_t* HWY_RESTRICT src2) {
  switch (ClassifyGroup(weights + i, n)) {
    case GroupKind::kKeep: return;
    case GroupKind::kCopy: CopyGroup(i, n, dst0, dst1, dst2, src0, src1, src2); return;
    case GroupKind::kBlend: break;
  }
  if (n % hn::Lanes(d4) == 0) {
    BlendSpan(d4, weights, i, n, dst0, dst1, dst2, src0, src1, src2);
  } else {
    BlendSpan(d1, weights, i, n, dst0, dst1, dst2, src0, src1, src2);
  }
}

static void Combine(const uint8_t* HWY_RESTRICT weights, uint16_t* HWY_RESTRICT dst0,
                    uint16_t* HWY_RESTRICT dst1, uint16_t* HWY_RESTRICT dst2,
                    const uint16_t* HWY_RESTRICT src0, const uint16_t* HWY_RESTRICT src1,
                    const uint16_t* HWY_RESTRICT src2, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const hn::ScalableTag<int32_t> d;
  const hn::CappedTag<int32_t, 4> d4;
  const hn::CappedTag<int32_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  // Whole vectors of whole groups: a vector whose groups all take the same
  // shortcut is skipped or copied at once, one whose groups all blend is
  // blended at once; a vector that mixes kinds goes group by group, so that
  // a group of four 255 weights is never read or written.
  if (lanes >= 4 && lanes % 4 == 0) {
    const size_t groups = lanes / 4;
    for (; i + lanes <= n; i += lanes) {
      size_t full = 0, zero = 0;
      for (size_t g = 0; g < groups; ++g) {
        uint32_t word;
        memcpy(&word, weights + i + 4 * g, sizeof(word));
        full += word == 0xFFFFFFFFu;
        zero += word == 0u;
      }
      if (full == groups) continue;
      if (zero == groups) {
        CopyGroup(i, lanes, dst0, dst1, dst2, src0, src1, src2);
      } else if (full == 0 && zero == 0) {
        BlendSpan(d, weights, i, lanes, dst0, dst1, dst2, src0, src1, src2);
      } else {
        for (size_t g = 0; g < groups; ++g) {
          CombineGroup(d4, d1, weights, i + 4 * g, 4, dst0, dst1, dst2, src0, src1, src2);
        }
      }
    }
  }
  for (; i + 4 <= n; i += 4) {
    CombineGroup(d4, d1, weights, i, 4, dst0, dst1, dst2, src0, src1, src2);
  }
  if (i < n) CombineGroup(d4, d1, weights, i, n - i, dst0, dst1, dst2, src0, src1, src2);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = SequenceValue(start, step, static_cast<uint32_t>(i));
  }
}

void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    // The definition itself: the rounding addition in 64 bits.
    const int64_t v = SequenceValue(start, step, static_cast<uint32_t>(i));
    out[i] = static_cast<int32_t>((v + 524288) >> 20);
  }
}

void Combine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
             const uint16_t* src0, const uint16_t* src1, const uint16_t* src2, int32_t count) {
  uint16_t* const dst[3] = {dst0, dst1, dst2};
  const uint16_t* const src[3] = {src0, src1, src2};
  for (int32_t i = 0; i < count; i += kCombineGroup) {
    const int32_t n = count - i < kCombineGroup ? count - i : kCombineGroup;
    switch (ClassifyGroup(weights + i, static_cast<size_t>(n))) {
      case GroupKind::kKeep: break;
      case GroupKind::kCopy:
        for (int k = 0; k < 3; ++k) {
          for (int32_t j = i; j < i + n; ++j) dst[k][j] = src[k][j];
        }
        break;
      case GroupKind::kBlend:
        for (int k = 0; k < 3; ++k) {
          for (int32_t j = i; j < i + n; ++j) {
            const int64_t t = int64_t{static_cast<int16_t>(dst[k][j])} * weights[j] +
                              int64_t{static_cast<int16_t>(src[k][j])} * (255 - weights[j]);
            // t 257 wraps in 32 bits; the rounding addition does not.
            const int64_t scaled = static_cast<int32_t>(static_cast<uint32_t>(t) * 257u);
            dst[k][j] = static_cast<uint16_t>((scaled + 32768) >> 16);
          }
        }
        break;
    }
  }
}

}  // namespace ref

HWY_EXPORT(InterpolateMv);
HWY_EXPORT(InterpolateMvRounded);
HWY_EXPORT(Combine);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out) {
  HWY_DYNAMIC_DISPATCH(InterpolateMv)(start, step, count, out);
}
void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out) {
  HWY_DYNAMIC_DISPATCH(InterpolateMvRounded)(start, step, count, out);
}
void Combine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
             const uint16_t* src0, const uint16_t* src1, const uint16_t* src2, int32_t count) {
  HWY_DYNAMIC_DISPATCH(Combine)(weights, dst0, dst1, dst2, src0, src1, src2, count);
}

}  // namespace hdr

extern "C" {

HDR_API void hdrTwoFrameInterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out) {
  hdr::InterpolateMv(start, step, count, out);
}

HDR_API void hdrTwoFrameInterpolateMvRounded(int32_t start, int32_t step, int32_t count,
                                             int32_t* out) {
  hdr::InterpolateMvRounded(start, step, count, out);
}

HDR_API void hdrTwoFrameCombine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1,
                                uint16_t* dst2, const uint16_t* src0, const uint16_t* src1,
                                const uint16_t* src2, int32_t count) {
  hdr::Combine(weights, dst0, dst1, dst2, src0, src1, src2, count);
}

}  // extern "C"
#endif  // HWY_ONCE
