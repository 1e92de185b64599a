// Gamma-encoded R, G, B planes to 16-bit YCbCr 4:2:0. Full-range BT.601 in
// Q8: luma weights 0.299, 0.587, 0.114 = 77, 150, 29 (sum 256, so grey keeps
// its level); Cr = 0.5 R - 0.419 G - 0.081 B = (128, -107, -21) / 256 and
// Cb = -0.169 R - 0.331 G + 0.5 B = (-43, -85, 128) / 256. Chroma is taken
// from the sum of a 2 x 2 block, so one shift by 10 divides by 256 for the
// coefficients and by 4 for the mean, with a single rounding.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/color_convert.cc"  // path from the source root
#include <hwy/foreach_target.h>                              // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/color_convert.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Y = (77 R + 150 G + 29 B + 128) >> 8 in 16-bit lanes, exactly. With
// x = 256 xh + xl the sum is 256 H + L, where H = 77 Rh + 150 Gh + 29 Bh
// <= 65280 and L = 77 Rl + 150 Gl + 29 Bl + 128 <= 65408 both fit 16 bits,
// so Y = H + (L >> 8) <= 65535. (Also exact in wider lanes.)
template <class D>
HWY_INLINE hn::Vec<D> Luma(D d, hn::Vec<D> r, hn::Vec<D> g, hn::Vec<D> b) {
  const auto low = hn::Set(d, 0xFF);
  const auto k77 = hn::Set(d, 77), k150 = hn::Set(d, 150), k29 = hn::Set(d, 29);
  const auto high_sum =
      hn::Add(hn::Add(hn::Mul(hn::ShiftRight<8>(r), k77), hn::Mul(hn::ShiftRight<8>(g), k150)),
              hn::Mul(hn::ShiftRight<8>(b), k29));
  const auto low_sum =
      hn::Add(hn::Add(hn::Mul(hn::And(r, low), k77), hn::Mul(hn::And(g, low), k150)),
              hn::Add(hn::Mul(hn::And(b, low), k29), hn::Set(d, 128)));
  return hn::Add(high_sum, hn::ShiftRight<8>(low_sum));
}

// One 32-bit lane per 2 x 2 block: the sum of a 16-bit lane pair (the even
// pixel in the low half, the odd one in the high half of a little-endian
// lane), kept to 16 bits.
template <class D32>
HWY_INLINE hn::Vec<D32> PairSums(D32 d32, hn::Vec<hn::Repartition<uint16_t, D32>> v16) {
  const auto mask16 = hn::Set(d32, 0xFFFFu);
  const auto v = hn::BitCast(d32, v16);
  return hn::And(hn::Add(hn::And(v, mask16), hn::ShiftRight<16>(v)), mask16);
}

// Floor of a signed sum (computed in wrapping unsigned lanes; its true value
// lies within +-2^25) divided by 1024, kept to its low 16 bits.
template <class D32>
HWY_INLINE hn::Vec<D32> ShiftChroma(D32 d32, hn::Vec<D32> sum) {
  const hn::RebindToSigned<D32> di;
  const auto shifted = hn::BitCast(d32, hn::ShiftRight<10>(hn::BitCast(di, sum)));
  return hn::And(shifted, hn::Set(d32, 0xFFFFu));
}

// Lanes(d32) blocks: two rows of 2 * Lanes(d32) pixels from r0, g0, b0 and
// the row below (pitch elements on), their luma and chroma pairs.
template <bool kCrFirst, class D32>
HWY_INLINE void BlockStep(D32 d32, const uint16_t* HWY_RESTRICT r0, const uint16_t* HWY_RESTRICT g0,
                          const uint16_t* HWY_RESTRICT b0, size_t pitch, uint16_t* HWY_RESTRICT y0,
                          uint16_t* HWY_RESTRICT chroma) {
  hn::Vec<D32> sr, sg, sb;  // 16-bit block sums, one block per lane
#if HWY_TARGET == HWY_SCALAR
  // One-lane vectors cannot hold a pixel pair: take the block's four pixels
  // one by one.
  const auto mask16 = hn::Set(d32, 0xFFFFu);
  sr = sg = sb = hn::Zero(d32);
  for (size_t i : {size_t{0}, size_t{1}, pitch, pitch + 1}) {
    const auto r = hn::Set(d32, r0[i]), g = hn::Set(d32, g0[i]), b = hn::Set(d32, b0[i]);
    y0[i] = static_cast<uint16_t>(hn::GetLane(Luma(d32, r, g, b)));
    sr = hn::And(hn::Add(sr, r), mask16);
    sg = hn::And(hn::Add(sg, g), mask16);
    sb = hn::And(hn::Add(sb, b), mask16);
  }
#else
  const hn::Repartition<uint16_t, D32> d16;
  const auto r_top = hn::LoadU(d16, r0), r_bottom = hn::LoadU(d16, r0 + pitch);
  const auto g_top = hn::LoadU(d16, g0), g_bottom = hn::LoadU(d16, g0 + pitch);
  const auto b_top = hn::LoadU(d16, b0), b_bottom = hn::LoadU(d16, b0 + pitch);
  hn::StoreU(Luma(d16, r_top, g_top, b_top), d16, y0);
  hn::StoreU(Luma(d16, r_bottom, g_bottom, b_bottom), d16, y0 + pitch);
  // Wrapping 16-bit adds keep the block sums modulo 65536 throughout.
  sr = PairSums(d32, hn::Add(r_top, r_bottom));
  sg = PairSums(d32, hn::Add(g_top, g_bottom));
  sb = PairSums(d32, hn::Add(b_top, b_bottom));
#endif

  // Block sums are carried in 16 bits: exact for levels up to 16383.
  const auto rounding = hn::Set(d32, 512u);
  const auto cr = ShiftChroma(
      d32, hn::Sub(hn::Add(hn::ShiftLeft<7>(sr), rounding),
                   hn::Add(hn::Mul(sg, hn::Set(d32, 107u)), hn::Mul(sb, hn::Set(d32, 21u)))));
  const auto cb = ShiftChroma(
      d32, hn::Sub(hn::Add(hn::ShiftLeft<7>(sb), rounding),
                   hn::Add(hn::Mul(sr, hn::Set(d32, 43u)), hn::Mul(sg, hn::Set(d32, 85u)))));
  const auto first = kCrFirst ? cr : cb;
  const auto second = kCrFirst ? cb : cr;
#if HWY_TARGET == HWY_SCALAR
  chroma[0] = static_cast<uint16_t>(hn::GetLane(first));
  chroma[1] = static_cast<uint16_t>(hn::GetLane(second));
#else
  // The pair (first, second) as the low and high halves of each lane.
  hn::StoreU(hn::BitCast(d16, hn::Or(first, hn::ShiftLeft<16>(second))), d16, chroma);
#endif
}

template <bool kCrFirst>
HWY_INLINE void ConvertRowPairs(uint16_t* HWY_RESTRICT luma, uint16_t* HWY_RESTRICT chroma,
                                const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                                const uint16_t* HWY_RESTRICT b, size_t pairs, size_t w) {
  const hn::ScalableTag<uint32_t> d;
  const hn::CappedTag<uint32_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  const size_t blocks = w / 2;
  for (size_t j = 0; j < pairs; ++j) {
    const size_t top = 2 * j * w;
    uint16_t* HWY_RESTRICT c_row = chroma + j * w;
    size_t k = 0;
    for (; k + lanes <= blocks; k += lanes) {
      const size_t x = top + 2 * k;
      BlockStep<kCrFirst>(d, r + x, g + x, b + x, w, luma + x, c_row + 2 * k);
    }
    for (; k < blocks; ++k) {
      const size_t x = top + 2 * k;
      BlockStep<kCrFirst>(d1, r + x, g + x, b + x, w, luma + x, c_row + 2 * k);
    }
  }
}

static void ColorConvertRows(uint16_t* HWY_RESTRICT luma, int16_t* HWY_RESTRICT chroma,
                             const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                             const uint16_t* HWY_RESTRICT b, int32_t rows, int32_t width,
                             uint32_t chroma_order) {
  if (rows < 2 || width < 2) return;
  const size_t pairs = static_cast<size_t>(rows) / 2;
  const size_t w = static_cast<size_t>(width);
  // Chroma values are written as their 16-bit two's complement patterns.
  uint16_t* HWY_RESTRICT c = reinterpret_cast<uint16_t*>(chroma);
  if (chroma_order == 0) {
    ConvertRowPairs<true>(luma, c, r, g, b, pairs, w);
  } else {
    ConvertRowPairs<false>(luma, c, r, g, b, pairs, w);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

void ColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r, const uint16_t* g,
                      const uint16_t* b, int32_t rows, int32_t width, uint32_t chroma_order) {
  if (rows < 2 || width < 2) return;
  const size_t w = static_cast<size_t>(width);
  for (size_t j = 0; j < static_cast<size_t>(rows) / 2; ++j) {
    for (size_t k = 0; k < w / 2; ++k) {
      uint16_t sr = 0, sg = 0, sb = 0;  // 16-bit block sums, wrapping
      for (size_t dy = 0; dy < 2; ++dy) {
        for (size_t dx = 0; dx < 2; ++dx) {
          const size_t i = (2 * j + dy) * w + 2 * k + dx;
          const uint32_t y = (77u * r[i] + 150u * g[i] + 29u * b[i] + 128u) >> 8;
          luma[i] = static_cast<uint16_t>(y);
          sr = static_cast<uint16_t>(sr + r[i]);
          sg = static_cast<uint16_t>(sg + g[i]);
          sb = static_cast<uint16_t>(sb + b[i]);
        }
      }
      const int32_t cr = (128 * int32_t{sr} - 107 * int32_t{sg} - 21 * int32_t{sb} + 512) >> 10;
      const int32_t cb = (-43 * int32_t{sr} - 85 * int32_t{sg} + 128 * int32_t{sb} + 512) >> 10;
      int16_t* pair = chroma + j * w + 2 * k;
      pair[0] = static_cast<int16_t>(chroma_order == 0 ? cr : cb);
      pair[1] = static_cast<int16_t>(chroma_order == 0 ? cb : cr);
    }
  }
}

}  // namespace ref

HWY_EXPORT(ColorConvertRows);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void ColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r, const uint16_t* g,
                      const uint16_t* b, int32_t rows, int32_t width, uint32_t chroma_order) {
  HWY_DYNAMIC_DISPATCH(ColorConvertRows)(luma, chroma, r, g, b, rows, width, chroma_order);
}

}  // namespace hdr

extern "C" HDR_API void hdrColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r,
                                            const uint16_t* g, const uint16_t* b, int32_t rows,
                                            int32_t width, uint32_t chromaOrder) {
  hdr::ColorConvertH2V2(luma, chroma, r, g, b, rows, width, chromaOrder);
}
#endif  // HWY_ONCE
