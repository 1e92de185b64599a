// Full-range BT.601 YCbCr to 8-bit R, G, B (Q8: 1.402 = 359/256,
// 0.344 = 88/256, 0.714 = 183/256, 1.772 = 454/256).
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target that is compiled, so
// everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is built once per instruction
// set, in its own namespace.
#define HWY_TARGET_INCLUDE "hdrcolorgamma/yuv_to_rgb.cc"  // path from the source root
#include <hwy/foreach_target.h>                           // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/yuv_to_rgb.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The 32-bit sums fit 16-bit lanes once split. With cr = Cr - 128 and
// cb = Cb - 128 (each -128..127) the constants are exactly -128 times the
// coefficients plus 128, so
//   R = (256 Y + 359 cr + 128) >> 8 = Y + cr + ((103 cr + 128) >> 8)
//   G = (256 Y - 88 cb - 183 cr + 128) >> 8 = Y - cr + ((73 cr - 88 cb + 128) >> 8)
//   B = (256 Y + 454 cb + 128) >> 8 = Y + 2 cb + ((128 - 58 cb) >> 8)
// since floor((256 m + t) / 256) = m + floor(t / 256) for any integer m.
// The remainders t stay within -20392..20663 and the results within
// -227..480, all inside int16; the shifts are arithmetic (floor).
template <bool kCrFirst, class D16>
HWY_INLINE void LoadPixels(D16 d16, const uint8_t* HWY_RESTRICT luma,
                           const uint8_t* HWY_RESTRICT chroma, hn::Vec<D16>& y, hn::Vec<D16>& cb,
                           hn::Vec<D16>& cr) {
  // Rebind keeps the lane count and narrows the element, so one call reads exactly Lanes(d16) luma
  // bytes and twice as many chroma bytes, one pair per pixel.
  const hn::Rebind<uint8_t, D16> d8;
  hn::Vec<decltype(d8)> first, second;
  hn::LoadInterleaved2(d8, chroma, first, second);
  const auto bias = hn::Set(d16, 128);
  y = hn::PromoteTo(d16, hn::LoadU(d8, luma));
  // The order is a template parameter, so this choice is settled at compile time and costs nothing
  // per vector.
  if (kCrFirst) {
    cr = hn::Sub(hn::PromoteTo(d16, first), bias);
    cb = hn::Sub(hn::PromoteTo(d16, second), bias);
  } else {
    cb = hn::Sub(hn::PromoteTo(d16, first), bias);
    cr = hn::Sub(hn::PromoteTo(d16, second), bias);
  }
}

// The clamp runs on signed lanes, where a sum such as -227 is still negative and becomes 0. After
// it each lane is 0..255, so the cast to unsigned changes no value.
template <class D16>
HWY_INLINE void StoreClamped(D16 d16, hn::Vec<D16> v, uint16_t* HWY_RESTRICT out) {
  const hn::RebindToUnsigned<D16> du;
  const auto clamped = hn::Min(hn::Max(v, hn::Zero(d16)), hn::Set(d16, 255));
  hn::StoreU(hn::BitCast(du, clamped), du, out);
}

// Shared by RgbStep and GreenStep, so both give the same green. The weight 183 is split as 256 -
// 73, which turns -183 cr into -cr outside the shift and +73 cr inside it. With Y = 100, cr = 72,
// cb = -28 the rest is (5256 + 2464 + 128) >> 8 = 30, and green is 100 - 72 + 30 = 58.
template <class D16>
HWY_INLINE hn::Vec<D16> Green(D16 d16, hn::Vec<D16> y, hn::Vec<D16> cb, hn::Vec<D16> cr) {
  const auto rounding = hn::Set(d16, 128);
  const auto rest = hn::ShiftRight<8>(
      hn::Add(hn::Sub(hn::Mul(cr, hn::Set(d16, 73)), hn::Mul(cb, hn::Set(d16, 88))), rounding));
  return hn::Add(hn::Sub(y, cr), rest);
}

template <bool kCrFirst, class D16>
HWY_INLINE void RgbStep(D16 d16, const uint8_t* HWY_RESTRICT luma,
                        const uint8_t* HWY_RESTRICT chroma, uint16_t* HWY_RESTRICT r,
                        uint16_t* HWY_RESTRICT g, uint16_t* HWY_RESTRICT b) {
  hn::Vec<D16> y, cb, cr;
  LoadPixels<kCrFirst>(d16, luma, chroma, y, cb, cr);
  const auto rounding = hn::Set(d16, 128);
  // 359 cr can reach 45593, too big for int16, so only 103 cr is multiplied and the other 256 cr
  // is added as cr after the shift. With Y = 100 and cr = 72 that is 172 + (7544 >> 8) = 201.
  const auto red =
      hn::Add(hn::Add(y, cr), hn::ShiftRight<8>(hn::Add(hn::Mul(cr, hn::Set(d16, 103)), rounding)));
  // 454 is taken as 512 - 58: 2 cb is added whole and 58 cb is subtracted under the shift. With Y
  // = 100 and cb = -28 that is 44 + (1752 >> 8) = 50.
  const auto blue = hn::Add(hn::Add(y, hn::Add(cb, cb)),
                            hn::ShiftRight<8>(hn::Sub(rounding, hn::Mul(cb, hn::Set(d16, 58)))));
  StoreClamped(d16, red, r);
  StoreClamped(d16, Green(d16, y, cb, cr), g);
  StoreClamped(d16, blue, b);
}

template <bool kCrFirst, class D16>
HWY_INLINE void GreenStep(D16 d16, const uint8_t* HWY_RESTRICT luma,
                          const uint8_t* HWY_RESTRICT chroma, uint16_t* HWY_RESTRICT g) {
  hn::Vec<D16> y, cb, cr;
  LoadPixels<kCrFirst>(d16, luma, chroma, y, cb, cr);
  StoreClamped(d16, Green(d16, y, cb, cr), g);
}

// Whole vectors run first, then the last w % lanes pixels go through the same step with a one-lane
// tag. Nothing is read or written past pixel w - 1, and tail pixels get the same arithmetic as the
// rest. Chroma advances two bytes per pixel, hence 2 * i.
template <bool kCrFirst>
HWY_INLINE void RgbRow(const uint8_t* HWY_RESTRICT luma, const uint8_t* HWY_RESTRICT chroma,
                       uint16_t* HWY_RESTRICT r, uint16_t* HWY_RESTRICT g, uint16_t* HWY_RESTRICT b,
                       size_t w) {
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= w; i += lanes) {
    RgbStep<kCrFirst>(d, luma + i, chroma + 2 * i, r + i, g + i, b + i);
  }
  const hn::CappedTag<int16_t, 1> d1;
  for (; i < w; ++i) RgbStep<kCrFirst>(d1, luma + i, chroma + 2 * i, r + i, g + i, b + i);
}

template <bool kCrFirst>
HWY_INLINE void GreenRow(const uint8_t* HWY_RESTRICT luma, const uint8_t* HWY_RESTRICT chroma,
                         uint16_t* HWY_RESTRICT g, size_t w) {
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= w; i += lanes) GreenStep<kCrFirst>(d, luma + i, chroma + 2 * i, g + i);
  const hn::CappedTag<int16_t, 1> d1;
  for (; i < w; ++i) GreenStep<kCrFirst>(d1, luma + i, chroma + 2 * i, g + i);
}

static void YuvToRgbRow(const uint8_t* HWY_RESTRICT luma, const uint8_t* HWY_RESTRICT chroma,
                        uint16_t* HWY_RESTRICT r, uint16_t* HWY_RESTRICT g,
                        uint16_t* HWY_RESTRICT b, int32_t width, uint32_t chroma_order) {
  // This must come before the cast, since a negative width would turn into a huge size_t.
  if (width <= 0) return;
  const size_t w = static_cast<size_t>(width);
  // Only 0 means Cr first; every other value is read as Cb first, as in the scalar reference.
  if (chroma_order == 0) {
    RgbRow<true>(luma, chroma, r, g, b, w);
  } else {
    RgbRow<false>(luma, chroma, r, g, b, w);
  }
}

static void YuvToGreenRow(const uint8_t* HWY_RESTRICT luma, const uint8_t* HWY_RESTRICT chroma,
                          uint16_t* HWY_RESTRICT g, int32_t width, uint32_t chroma_order) {
  if (width <= 0) return;
  const size_t w = static_cast<size_t>(width);
  if (chroma_order == 0) {
    GreenRow<true>(luma, chroma, g, w);
  } else {
    GreenRow<false>(luma, chroma, g, w);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {
namespace {

// Expects a Q8 sum that already holds its rounding term. The shift comes before the clamp: -45824
// gives -179 and then 0, and 123066 gives 480 and then 255.
uint16_t ClampShifted(int32_t sum) {
  const int32_t v = sum >> 8;  // arithmetic: floor division by 256
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// Evaluates the unsplit Q8 formulas in 32 bits, which makes it an independent check on the split
// 16-bit lanes. A width of zero or less writes nothing.
void YuvToRgb(const uint8_t* luma, const uint8_t* chroma, uint16_t* r, uint16_t* g, uint16_t* b,
              int32_t width, uint32_t chroma_order) {
  for (int32_t i = 0; i < width; ++i) {
    const int32_t y = luma[i];
    const int32_t cr = chroma[2 * i + (chroma_order == 0 ? 0 : 1)];
    const int32_t cb = chroma[2 * i + (chroma_order == 0 ? 1 : 0)];
    // The constants fold in the chroma bias of 128 and the rounding half: -359 * 128 + 128 =
    // -45824, (88 + 183) * 128 + 128 = 34816 and -454 * 128 + 128 = -57984. So cr and cb here are
    // the raw bytes, not centred ones.
    r[i] = ClampShifted(256 * y + 359 * cr - 45824);
    g[i] = ClampShifted(256 * y - 88 * cb - 183 * cr + 34816);
    b[i] = ClampShifted(256 * y + 454 * cb - 57984);
  }
}

void YuvToGreen(const uint8_t* luma, const uint8_t* chroma, uint16_t* g, int32_t width,
                uint32_t chroma_order) {
  for (int32_t i = 0; i < width; ++i) {
    const int32_t y = luma[i];
    const int32_t cr = chroma[2 * i + (chroma_order == 0 ? 0 : 1)];
    const int32_t cb = chroma[2 * i + (chroma_order == 0 ? 1 : 0)];
    g[i] = ClampShifted(256 * y - 88 * cb - 183 * cr + 34816);
  }
}

}  // namespace ref

// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks at run time. It
// belongs in the HWY_ONCE part, after every target has been compiled.
HWY_EXPORT(YuvToRgbRow);
HWY_EXPORT(YuvToGreenRow);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void YuvToRgb(const uint8_t* luma, const uint8_t* chroma, uint16_t* r, uint16_t* g, uint16_t* b,
              int32_t width, uint32_t chromaOrder) {
  HWY_DYNAMIC_DISPATCH(YuvToRgbRow)(luma, chroma, r, g, b, width, chromaOrder);
}

void YuvToGreen(const uint8_t* luma, const uint8_t* chroma, uint16_t* g, int32_t width,
                uint32_t chromaOrder) {
  HWY_DYNAMIC_DISPATCH(YuvToGreenRow)(luma, chroma, g, width, chromaOrder);
}

}  // namespace hdr

// C linkage keeps the exported name unmangled. The arguments pass through unchanged, so the width
// and chroma order rules of YuvToRgbRow hold for callers here too.
extern "C" HDR_API void hdrYuvtorgb(const uint8_t* luma, const uint8_t* chroma, uint16_t* r,
                                    uint16_t* g, uint16_t* b, int32_t width, uint32_t chromaOrder) {
  hdr::YuvToRgb(luma, chroma, r, g, b, width, chromaOrder);
}

extern "C" HDR_API void hdrYuvtog(const uint8_t* luma, const uint8_t* chroma, uint16_t* g,
                                  int32_t width, uint32_t chromaOrder) {
  hdr::YuvToGreen(luma, chroma, g, width, chromaOrder);
}
#endif  // HWY_ONCE
