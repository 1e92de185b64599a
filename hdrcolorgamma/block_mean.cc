// Mean of 4 x 4 blocks of highlight weights: one mask byte per block.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/block_mean.cc"  // path from the source root
#include <hwy/foreach_target.h>                           // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/gamma_lookup.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Blocks j .. j + Lanes(d) - 1: the four bytes of a block row land in four
// vectors, one lane per block. Sixteen bytes sum to at most 16 * 255 = 4080,
// so the sums fit 16-bit lanes.
template <class D16>
HWY_INLINE void BlockMeanStep(D16 d16, const uint8_t* HWY_RESTRICT src, size_t width,
                              uint8_t* HWY_RESTRICT dst) {
  const hn::Rebind<uint8_t, D16> d8;
  auto sum = hn::Zero(d16);
  for (size_t row = 0; row < 4; ++row) {
    hn::Vec<decltype(d8)> c0, c1, c2, c3;
    hn::LoadInterleaved4(d8, src + row * width, c0, c1, c2, c3);
    sum = hn::Add(sum, hn::Add(hn::Add(hn::PromoteTo(d16, c0), hn::PromoteTo(d16, c1)),
                               hn::Add(hn::PromoteTo(d16, c2), hn::PromoteTo(d16, c3))));
  }
  hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<4>(sum)), d8, dst);
}

static void DownsampleScale16(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst,
                              uint32_t width) {
  const size_t blocks = width / 4;
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t j = 0;
  for (; j + lanes <= blocks; j += lanes) BlockMeanStep(d, src + 4 * j, width, dst + j);
  const hn::CappedTag<int16_t, 1> d1;
  for (; j < blocks; ++j) BlockMeanStep(d1, src + 4 * j, width, dst + j);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

void DownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width) {
  const size_t w = width;
  for (size_t j = 0; j < w / 4; ++j) {
    uint32_t sum = 0;
    for (size_t row = 0; row < 4; ++row) {
      for (size_t col = 4 * j; col < 4 * j + 4; ++col) sum += src[row * w + col];
    }
    dst[j] = static_cast<uint8_t>(sum >> 4);
  }
}

}  // namespace ref

HWY_EXPORT(DownsampleScale16);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void DownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width) {
  HWY_DYNAMIC_DISPATCH(DownsampleScale16)(src, dst, width);
}

}  // namespace hdr

extern "C" HDR_API void hdrDownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width) {
  hdr::DownsampleScale16(src, dst, width);
}
#endif  // HWY_ONCE
