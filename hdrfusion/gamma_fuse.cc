// The blend of frame 1 with frame 2 under the weights and the gamma lookups
// of the fusion, in vector lanes on AVX-512: the 256-entry lookups of frame
// 1's codes by word permutes (word_lookup-inl.h), the 4096-entry gamma
// tables by gathers; a vector whose weights are all 255 needs only the
// direct lookup. Other targets, and the pixels after the last whole vector,
// go one pixel at a time. The blend ((f1 w + f2 (255 - w)) 257 + 32768) >> 16 runs in 32-bit
// lanes: 4095 * 255 * 257 + 32768 < 2^31.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrfusion/gamma_fuse.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/word_lookup-inl.h"
#include "hdrfusion/gamma_fuse.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D32>
HWY_INLINE hn::Vec<D32> BlendIndex(D32 d32, hn::Vec<D32> f1, hn::Vec<D32> f2, hn::Vec<D32> w) {
  const auto sum = hn::Add(hn::Mul(f1, w), hn::Mul(f2, hn::Sub(hn::Set(d32, 255), w)));
  return hn::ShiftRight<16>(hn::Add(hn::Mul(sum, hn::Set(d32, 257)), hn::Set(d32, 32768)));
}

#if defined(HDR_WORD_LOOKUP_PERMUTES)
// 32 pixels of one channel: the 256-entry lookups by permutes, the blend
// and the gamma gathers in two halves of 16 lanes.
struct PermuteChannel {
  WordTable linear, direct;
  const uint32_t* gamma;
  PermuteChannel(const uint16_t* linear_table, const uint16_t* direct_table,
                 const uint32_t* gamma_table)
      : linear(linear_table), direct(direct_table), gamma(gamma_table) {}

  // floored: the lanes whose frame-2 level is raised to frame 1's first.
  HWY_INLINE void Step(const hn::Vec512<uint16_t> w16, bool all_full,
                       const hn::Mask512<uint16_t> floored, uint16_t* c, const uint16_t* c2) const {
    const hn::Full512<uint16_t> d16;
    const hn::Full512<uint32_t> d32;
    const hn::Full256<uint16_t> h16;
    const hn::Full512<int32_t> di;
    const __m512i codes = _mm512_loadu_si512(c);
    const auto out_direct = hn::Vec512<uint16_t>{direct.Look(codes)};
    if (all_full) {
      hn::StoreU(out_direct, d16, c);
      return;
    }
    const auto f1 = hn::Vec512<uint16_t>{linear.Look(codes)};
    const auto f2 = hn::IfThenElse(floored, hn::Max(f1, hn::LoadU(d16, c2)), hn::LoadU(d16, c2));
    const auto lo_idx = BlendIndex(d32, hn::PromoteTo(d32, hn::LowerHalf(h16, f1)),
                                   hn::PromoteTo(d32, hn::LowerHalf(h16, f2)),
                                   hn::PromoteTo(d32, hn::LowerHalf(h16, w16)));
    const auto hi_idx = BlendIndex(d32, hn::PromoteTo(d32, hn::UpperHalf(h16, f1)),
                                   hn::PromoteTo(d32, hn::UpperHalf(h16, f2)),
                                   hn::PromoteTo(d32, hn::UpperHalf(h16, w16)));
    const auto lo = hn::GatherIndex(d32, gamma, hn::BitCast(di, lo_idx));
    const auto hi = hn::GatherIndex(d32, gamma, hn::BitCast(di, hi_idx));
    const auto fused = hn::Combine(d16, hn::DemoteTo(h16, hn::BitCast(di, hi)),
                                   hn::DemoteTo(h16, hn::BitCast(di, lo)));
    const auto full = hn::Eq(w16, hn::Set(d16, 255));
    hn::StoreU(hn::IfThenElse(full, out_direct, fused), d16, c);
  }
};
#endif

static void FuseToGammaRows(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b,
                            const uint16_t* r2, const uint16_t* g2, const uint16_t* b2, size_t n,
                            const GammaFuseTables& t) {
  size_t i = 0;
#if defined(HDR_WORD_LOOKUP_PERMUTES)
  {
    const hn::Full512<uint16_t> d16;
    const hn::Full256<uint8_t> d8;
    const PermuteChannel cr(t.linear[0], t.direct[0], t.gamma[0]);
    const PermuteChannel cg(t.linear[1], t.direct[1], t.gamma[1]);
    const PermuteChannel cb(t.linear[2], t.direct[2], t.gamma[2]);
    // top >= floor_code as top - (floor_code - 1) > 0, saturated (this
    // Highway has no unsigned 16-bit >= here); without a floor code no
    // lane is floored (a code is at most 255).
    const auto below = hn::Set(d16, t.floor_code == 0 ? 255 : t.floor_code - 1);
    for (; i + 32 <= n; i += 32) {
      const auto w16 = hn::PromoteTo(d16, hn::LoadU(d8, weights + i));
      const bool all_full = hn::AllTrue(d16, hn::Eq(w16, hn::Set(d16, 255)));
      const auto top =
          hn::Max(hn::Max(hn::LoadU(d16, r + i), hn::LoadU(d16, g + i)), hn::LoadU(d16, b + i));
      const auto floored =
          hn::And(hn::Eq(w16, hn::Zero(d16)), hn::Ne(hn::SaturatedSub(top, below), hn::Zero(d16)));
      cr.Step(w16, all_full, floored, r + i, r2 + i);
      cg.Step(w16, all_full, floored, g + i, g2 + i);
      cb.Step(w16, all_full, floored, b + i, b2 + i);
    }
  }
#endif
  // The rest, and every pixel on targets without permutes, one by one: a
  // row of gathers measured up to 1.2 times slower than that on AVX2.
  ref::FuseToGammaRow(weights + i, r + i, g + i, b + i, r2 + i, g2 + i, b2 + i, n - i, t);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

void FuseToGammaRow(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b,
                    const uint16_t* r2, const uint16_t* g2, const uint16_t* b2, size_t n,
                    const GammaFuseTables& t) {
  uint16_t* const planes[3] = {r, g, b};
  const uint16_t* const seconds[3] = {r2, g2, b2};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = weights[i];
    const bool floored = w == 0 && t.floor_code != 0 &&
                         (r[i] >= t.floor_code || g[i] >= t.floor_code || b[i] >= t.floor_code);
    for (int c = 0; c < 3; ++c) {
      uint16_t* p = planes[c];
      if (w == 255) {
        p[i] = t.direct[c][p[i]];
      } else {
        const uint32_t f1 = t.linear[c][p[i]];
        uint32_t f2 = seconds[c][i];
        if (floored && f2 < f1) f2 = f1;
        p[i] = static_cast<uint16_t>(t.gamma[c][((f1 * w + f2 * (255 - w)) * 257 + 32768) >> 16]);
      }
    }
  }
}

}  // namespace ref

HWY_EXPORT(FuseToGammaRows);

void FuseToGammaRow(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b,
                    const uint16_t* r2, const uint16_t* g2, const uint16_t* b2, size_t n,
                    const GammaFuseTables& t) {
  HWY_DYNAMIC_DISPATCH(FuseToGammaRows)(weights, r, g, b, r2, g2, b2, n, t);
}

}  // namespace hdr
#endif  // HWY_ONCE
