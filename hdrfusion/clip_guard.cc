// The robust blend's guard over a block of frame-1 codes and its weights: a
// compare of each pixel's largest channel, the weights widened to the
// codes' lanes and narrowed back; and the check of a row for something that
// moved into frame 1's highlight.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrfusion/clip_guard.cc"  // path from the source root
#include <hwy/foreach_target.h>                       // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrfusion/clip_guard.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void GuardClippedWeights(const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                                const uint16_t* HWY_RESTRICT b, uint8_t* HWY_RESTRICT weights,
                                size_t n, uint16_t clipped_code) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  // Unsigned compares and u16 -> u8 demotion are not on every target: a
  // saturated subtraction tells top >= code, and the weights (<= 255) go
  // back through the signed demotion.
  const hn::ScalableTag<uint16_t> d16;
  const hn::RebindToSigned<decltype(d16)> di16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const size_t lanes = hn::Lanes(d16);
  const auto below = hn::Set(d16, static_cast<uint16_t>(clipped_code == 0 ? 0 : clipped_code - 1));
  const auto zero = hn::Zero(d16);
  for (; i + lanes <= n; i += lanes) {
    const auto top =
        hn::Max(hn::Max(hn::LoadU(d16, r + i), hn::LoadU(d16, g + i)), hn::LoadU(d16, b + i));
    auto clipped = hn::Ne(hn::SaturatedSub(top, below), zero);
    if (clipped_code == 0) clipped = hn::Eq(top, top);
    const auto w = hn::PromoteTo(d16, hn::LoadU(d8, weights + i));
    const auto kept = hn::BitCast(di16, hn::IfThenZeroElse(clipped, w));
    hn::StoreU(hn::DemoteTo(d8, kept), d8, weights + i);
  }
#endif
  for (; i < n; ++i) {
    uint16_t top = r[i] > g[i] ? r[i] : g[i];
    top = b[i] > top ? b[i] : top;
    if (top >= clipped_code) weights[i] = 0;
  }
}

static bool ShowsMovedIntoClip(const uint8_t* HWY_RESTRICT weights, const uint16_t* HWY_RESTRICT g,
                               const uint16_t* HWY_RESTRICT g2, size_t n,
                               const uint16_t* HWY_RESTRICT linear_g, uint16_t clipped_code) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  // Each lane's bound 7 linear_g[code] for the few clipped codes, 0 (never
  // met) below them; 8 g2 and the bound fit a signed 16-bit lane, whose
  // compares every target has.
  const hn::ScalableTag<uint16_t> d16;
  const hn::RebindToSigned<decltype(d16)> di16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const size_t lanes = hn::Lanes(d16);
  for (; i + lanes <= n; i += lanes) {
    const auto codes = hn::LoadU(d16, g + i);
    auto bound = hn::Zero(d16);
    for (uint32_t c = clipped_code; c < 256; ++c) {
      bound = hn::IfThenElse(hn::Eq(codes, hn::Set(d16, static_cast<uint16_t>(c))),
                             hn::Set(d16, static_cast<uint16_t>(7 * linear_g[c])), bound);
    }
    const auto below = hn::Lt(hn::BitCast(di16, hn::ShiftLeft<3>(hn::LoadU(d16, g2 + i))),
                              hn::BitCast(di16, bound));
    const auto open = hn::Eq(hn::PromoteTo(d16, hn::LoadU(d8, weights + i)), hn::Zero(d16));
    if (!hn::AllFalse(d16, hn::And(open, hn::RebindMask(d16, below)))) return true;
  }
#endif
  return ref::ShowsMovedIntoClip(weights + i, g + i, g2 + i, n - i, linear_g, clipped_code);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

bool ShowsMovedIntoClip(const uint8_t* weights, const uint16_t* g, const uint16_t* g2, size_t n,
                        const uint16_t* linear_g, uint16_t clipped_code) {
  for (size_t i = 0; i < n; ++i) {
    if (weights[i] == 0 && g[i] >= clipped_code &&
        8 * uint32_t{g2[i]} < 7 * uint32_t{linear_g[g[i]]}) {
      return true;
    }
  }
  return false;
}

void GuardClippedWeights(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* weights,
                         size_t n, uint16_t clipped_code) {
  for (size_t i = 0; i < n; ++i) {
    const bool clipped = r[i] >= clipped_code || g[i] >= clipped_code || b[i] >= clipped_code;
    if (clipped) weights[i] = 0;
  }
}

}  // namespace ref

HWY_EXPORT(GuardClippedWeights);
HWY_EXPORT(ShowsMovedIntoClip);

bool ShowsMovedIntoClip(const uint8_t* weights, const uint16_t* g, const uint16_t* g2, size_t n,
                        const uint16_t* linear_g, uint16_t clipped_code) {
  return HWY_DYNAMIC_DISPATCH(ShowsMovedIntoClip)(weights, g, g2, n, linear_g, clipped_code);
}

void GuardClippedWeights(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* weights,
                         size_t n, uint16_t clipped_code) {
  HWY_DYNAMIC_DISPATCH(GuardClippedWeights)(r, g, b, weights, n, clipped_code);
}

}  // namespace hdr
#endif  // HWY_ONCE
