// x4 bilinear enlargement of a quarter-resolution byte image. Source sample
// (j, k) sits at destination pixel (4j, 4k); pixel (4j + p, 4k + q) blends
// the four samples around it with weights (4-p)(4-q), p(4-q), (4-p)q, pq out
// of 16, truncating. Past the last source column or row the last one is
// repeated, so the right edge blends only vertically and the bottom band only
// horizontally.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/upsample_scale.cc"  // path from the source root
#include <hwy/foreach_target.h>                               // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/upsample_scale.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Destination row q of a band. Blending vertically first, v0 = (4-q) a + q c
// and v1 = (4-q) b + q d stay within 4 * 255, and the horizontal pass
// ((4-p) v0 + p v1) >> 4 within 16 * 255, so 16-bit lanes are exact. The
// p = 0 and p = 2 weights share a factor 4 and 2 with the divisor.
template <int kQ, class D16>
HWY_INLINE void BandRow(D16 d16, hn::Vec<D16> a, hn::Vec<D16> b, hn::Vec<D16> c, hn::Vec<D16> d,
                        uint8_t* HWY_RESTRICT out) {
  const hn::Rebind<uint8_t, D16> d8;
  const hn::RebindToSigned<D16> di;
  const hn::Vec<D16> v0 = hn::Add(hn::Mul(a, hn::Set(d16, 4 - kQ)), hn::Mul(c, hn::Set(d16, kQ)));
  const hn::Vec<D16> v1 = hn::Add(hn::Mul(b, hn::Set(d16, 4 - kQ)), hn::Mul(d, hn::Set(d16, kQ)));
  const auto three = hn::Set(d16, 3);
  const auto p0 = hn::ShiftRight<2>(v0);
  const auto p1 = hn::ShiftRight<4>(hn::Add(hn::Mul(v0, three), v1));
  const auto p2 = hn::ShiftRight<3>(hn::Add(v0, v1));
  const auto p3 = hn::ShiftRight<4>(hn::Add(v0, hn::Mul(v1, three)));
  // Every value is at most 255, so the saturating narrowing is exact.
  hn::StoreInterleaved4(
      hn::DemoteTo(d8, hn::BitCast(di, p0)), hn::DemoteTo(d8, hn::BitCast(di, p1)),
      hn::DemoteTo(d8, hn::BitCast(di, p2)), hn::DemoteTo(d8, hn::BitCast(di, p3)), d8, out);
}

// Lanes(d16) source columns starting at j: a, c from the band's two source
// rows at j, b, d at j + next (next 0 at the last column).
template <class D16>
HWY_INLINE void BandStep(D16 d16, const uint8_t* HWY_RESTRICT top,
                         const uint8_t* HWY_RESTRICT bottom, size_t j, size_t next,
                         uint8_t* HWY_RESTRICT out, size_t pitch) {
  const hn::Rebind<uint8_t, D16> d8;
  const auto a = hn::PromoteTo(d16, hn::LoadU(d8, top + j));
  const auto b = hn::PromoteTo(d16, hn::LoadU(d8, top + j + next));
  const auto c = hn::PromoteTo(d16, hn::LoadU(d8, bottom + j));
  const auto d = hn::PromoteTo(d16, hn::LoadU(d8, bottom + j + next));
  uint8_t* HWY_RESTRICT row = out + 4 * j;
  BandRow<0>(d16, a, b, c, d, row);
  BandRow<1>(d16, a, b, c, d, row + pitch);
  BandRow<2>(d16, a, b, c, d, row + 2 * pitch);
  BandRow<3>(d16, a, b, c, d, row + 3 * pitch);
}

// Four destination rows of cols * 4 bytes (pitch `pitch`) from source rows
// top and bottom (the same row for the last band of the image).
static void UpsampleBand(const uint8_t* HWY_RESTRICT top, const uint8_t* HWY_RESTRICT bottom,
                         uint8_t* HWY_RESTRICT out, size_t cols, size_t pitch) {
  if (cols == 0) return;
  const hn::ScalableTag<uint16_t> d;
  const hn::CappedTag<uint16_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  size_t j = 0;
  // The right neighbours j + 1 .. j + lanes must lie within the row.
  for (; j + lanes < cols; j += lanes) BandStep(d, top, bottom, j, 1, out, pitch);
  for (; j + 1 < cols; ++j) BandStep(d1, top, bottom, j, 1, out, pitch);
  BandStep(d1, top, bottom, cols - 1, 0, out, pitch);
}

static uint32_t UpsampleBands(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst,
                              uint32_t src_width, uint32_t /*src_height*/, uint32_t dst_width,
                              uint32_t dst_height, uint32_t start_row, uint32_t end_row) {
  const size_t cols = dst_width / 4;
  const size_t pitch = dst_width;
  const uint8_t* HWY_RESTRICT top = src + static_cast<size_t>(start_row / 4) * src_width;
  uint32_t row = start_row;
  // Every band but the image's last blends two source rows.
  while (row < end_row && row < dst_height && dst_height - row > 4) {
    UpsampleBand(top, top + src_width, dst, cols, pitch);
    top += src_width;
    dst += 4 * pitch;
    row += 4;
  }
  // The last band only when the range reaches it, and only when it lies
  // inside the image, so that a start at or past the end reads no source
  // row beyond the last.
  if (row + 1 < end_row && row < dst_height && dst_height - row >= 4) {
    UpsampleBand(top, top, dst, cols, pitch);
  }
  return 0;
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {
namespace {

// Destination rows band_row .. band_row + 3 of one band, pixel by pixel from
// the weights out of 16; `bottom` is the source row below `top`, or `top`.
void Band(const uint8_t* top, const uint8_t* bottom, uint8_t* out, uint32_t dst_width) {
  const uint32_t cols = dst_width / 4;
  for (uint32_t q = 0; q < 4; ++q) {
    for (uint32_t x = 0; x < 4 * cols; ++x) {
      const uint32_t j = x / 4, p = x % 4;
      const uint32_t j1 = j + 1 < cols ? j + 1 : j;
      const uint32_t sum = (4 - p) * (4 - q) * top[j] + p * (4 - q) * top[j1] +
                           (4 - p) * q * bottom[j] + p * q * bottom[j1];
      out[static_cast<size_t>(q) * dst_width + x] = static_cast<uint8_t>(sum / 16);
    }
  }
}

}  // namespace

uint32_t UpsampleScale2d(const uint8_t* src, uint8_t* dst, uint32_t src_width,
                         uint32_t /*src_height*/, uint32_t dst_width, uint32_t dst_height,
                         uint32_t start_row, uint32_t end_row) {
  const uint8_t* top = src + static_cast<size_t>(start_row / 4) * src_width;
  uint32_t row = start_row;
  for (; row < end_row && row + 4 < dst_height; row += 4) {
    Band(top, top + src_width, dst, dst_width);
    top += src_width;
    dst += static_cast<size_t>(4) * dst_width;
  }
  if (row + 1 < end_row && row + 4 <= dst_height) Band(top, top, dst, dst_width);
  return 0;
}

}  // namespace ref

HWY_EXPORT(UpsampleBands);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
uint32_t UpsampleScale2d(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height,
                         uint32_t dst_width, uint32_t dst_height, uint32_t start_row,
                         uint32_t end_row) {
  return HWY_DYNAMIC_DISPATCH(UpsampleBands)(src, dst, src_width, src_height, dst_width, dst_height,
                                             start_row, end_row);
}

}  // namespace hdr

extern "C" HDR_API uint32_t hdrUpsampleScale2d(const uint8_t* src, uint8_t* dst, uint32_t srcWidth,
                                               uint32_t srcHeight, uint32_t dstWidth,
                                               uint32_t dstHeight, uint32_t startRow,
                                               uint32_t endRow) {
  return hdr::UpsampleScale2d(src, dst, srcWidth, srcHeight, dstWidth, dstHeight, startRow, endRow);
}
#endif  // HWY_ONCE
