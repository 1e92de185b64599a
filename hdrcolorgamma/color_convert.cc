// Gamma-encoded R, G, B planes to 16-bit YCbCr 4:2:0. Full-range BT.601 in
// Q8: luma weights 0.299, 0.587, 0.114 = 77, 150, 29 (sum 256, so grey keeps
// its level); Cr = 0.5 R - 0.419 G - 0.081 B = (128, -107, -21) / 256 and
// Cb = -0.169 R - 0.331 G + 0.5 B = (-43, -85, 128) / 256. Chroma is taken
// from the sum of a 2 x 2 block, so one shift by 10 divides by 256 for the
// coefficients and by 4 for the mean, with a single rounding.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/color_convert.cc"  // path from the source root
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/color_convert.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One 32-bit lane holds one 2 x 2 block column: the even pixel of a row in
// its low half and the odd pixel in its high half (little-endian lanes), so
// the pair sums, the luma of both pixels and the interleaved chroma pair all
// come out of plain 32-bit lane arithmetic with no shuffles.
template <class D32>
HWY_INLINE void LoadPairs(D32 d32, const uint16_t* HWY_RESTRICT p, hn::Vec<D32>& even,
                          hn::Vec<D32>& odd) {
#if HWY_TARGET == HWY_SCALAR
  // One-lane vectors cannot be reinterpreted as two 16-bit lanes.
  even = hn::Set(d32, p[0]);
  odd = hn::Set(d32, p[1]);
#else
  const hn::Repartition<uint16_t, D32> d16;
  const hn::Vec<D32> v = hn::BitCast(d32, hn::LoadU(d16, p));
  even = hn::And(v, hn::Set(d32, 0xFFFFu));
  odd = hn::ShiftRight<16>(v);
#endif
}

// Stores lo, hi (each below 65536) as the pairs (lo, hi).
template <class D32>
HWY_INLINE void StorePairs(D32 d32, hn::Vec<D32> lo, hn::Vec<D32> hi,
                           uint16_t* HWY_RESTRICT p) {
  (void)d32;  // only its type is needed
#if HWY_TARGET == HWY_SCALAR
  p[0] = static_cast<uint16_t>(hn::GetLane(lo));
  p[1] = static_cast<uint16_t>(hn::GetLane(hi));
#else
  const hn::Repartition<uint16_t, D32> d16;
  hn::StoreU(hn::BitCast(d16, hn::Or(lo, hn::ShiftLeft<16>(hi))), d16, p);
#endif
}

// (77 R + 150 G + 29 B + 128) >> 8: at most 256 * 65535 + 128 < 2^32, and
// the result stays below 65536.
template <class D32>
HWY_INLINE hn::Vec<D32> Luma(D32 d32, hn::Vec<D32> r, hn::Vec<D32> g, hn::Vec<D32> b) {
  const auto sum = hn::Add(hn::Add(hn::Mul(r, hn::Set(d32, 77u)), hn::Mul(g, hn::Set(d32, 150u))),
                           hn::Add(hn::Mul(b, hn::Set(d32, 29u)), hn::Set(d32, 128u)));
  return hn::ShiftRight<8>(sum);
}

// Floor of a signed sum (computed in wrapping unsigned lanes; its true value
// lies within +-2^25) divided by 1024, kept to its low 16 bits.
template <class D32>
HWY_INLINE hn::Vec<D32> ShiftChroma(D32 d32, hn::Vec<D32> sum) {
  const hn::RebindToSigned<D32> di;
  const auto shifted = hn::BitCast(d32, hn::ShiftRight<10>(hn::BitCast(di, sum)));
  return hn::And(shifted, hn::Set(d32, 0xFFFFu));
}

template <bool kCrFirst, class D32>
HWY_INLINE void BlockStep(D32 d32, const uint16_t* HWY_RESTRICT r0,
                          const uint16_t* HWY_RESTRICT g0, const uint16_t* HWY_RESTRICT b0,
                          size_t pitch, uint16_t* HWY_RESTRICT y0,
                          uint16_t* HWY_RESTRICT chroma) {
  hn::Vec<D32> re, ro, ge, go, be, bo;
  LoadPairs(d32, r0, re, ro);
  LoadPairs(d32, g0, ge, go);
  LoadPairs(d32, b0, be, bo);
  StorePairs(d32, Luma(d32, re, ge, be), Luma(d32, ro, go, bo), y0);
  auto sr = hn::Add(re, ro);
  auto sg = hn::Add(ge, go);
  auto sb = hn::Add(be, bo);

  LoadPairs(d32, r0 + pitch, re, ro);
  LoadPairs(d32, g0 + pitch, ge, go);
  LoadPairs(d32, b0 + pitch, be, bo);
  StorePairs(d32, Luma(d32, re, ge, be), Luma(d32, ro, go, bo), y0 + pitch);

  // Block sums are carried in 16 bits: exact for levels up to 16383.
  const auto mask16 = hn::Set(d32, 0xFFFFu);
  sr = hn::And(hn::Add(sr, hn::Add(re, ro)), mask16);
  sg = hn::And(hn::Add(sg, hn::Add(ge, go)), mask16);
  sb = hn::And(hn::Add(sb, hn::Add(be, bo)), mask16);

  const auto rounding = hn::Set(d32, 512u);
  const auto cr = ShiftChroma(
      d32, hn::Sub(hn::Add(hn::ShiftLeft<7>(sr), rounding),
                   hn::Add(hn::Mul(sg, hn::Set(d32, 107u)), hn::Mul(sb, hn::Set(d32, 21u)))));
  const auto cb = ShiftChroma(
      d32, hn::Sub(hn::Add(hn::ShiftLeft<7>(sb), rounding),
                   hn::Add(hn::Mul(sr, hn::Set(d32, 43u)), hn::Mul(sg, hn::Set(d32, 85u)))));
  if (kCrFirst) {
    StorePairs(d32, cr, cb, chroma);
  } else {
    StorePairs(d32, cb, cr, chroma);
  }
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

namespace {

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void RunColorConvertRows(uint16_t* luma, int16_t* chroma, const uint16_t* r, const uint16_t* g,
                         const uint16_t* b, int32_t rows, int32_t width, uint32_t chroma_order) {
  HWY_DYNAMIC_DISPATCH(ColorConvertRows)(luma, chroma, r, g, b, rows, width, chroma_order);
}

}  // namespace
}  // namespace hdr

extern "C" HDR_API void hdrColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r,
                                            const uint16_t* g, const uint16_t* b, int32_t rows,
                                            int32_t width, uint32_t chromaOrder) {
  hdr::RunColorConvertRows(luma, chroma, r, g, b, rows, width, chromaOrder);
}
#endif  // HWY_ONCE
