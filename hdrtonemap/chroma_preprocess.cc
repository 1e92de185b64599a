// Chroma preprocessing of the single-frame pipeline: offset-binary chroma to
// signed form, with the chroma of pixels darker than 20 faded towards 0.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrtonemap/chroma_preprocess.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One group of Lanes(d16) samples. Luma below 20 scales the signed chroma s
// by f / 1024 with f = (52429 Y + 512) >> 10, and 52429 = 51 * 1024 + 205
// gives f = 51 Y + ((205 Y + 512) >> 10) in 16 bits (205 * 255 + 512 <
// 2^16). (s * f) >> 10 = (64 s * f) >> 16: 64 s and f (at most 973) fit
// int16, so the signed high half of the 16-bit product floors exactly.
template <class D16, size_t kStep>
HWY_INLINE void PreprocessStep(D16 d16, const uint8_t* luma, const uint8_t* chroma, uint8_t* out) {
  const hn::Rebind<uint8_t, D16> d8;
  const hn::Rebind<int8_t, D16> di8;
  const hn::RebindToUnsigned<D16> du16;
  hn::Vec<decltype(d8)> y8, c0, c1;
  if (kStep == 1) {
    y8 = hn::LoadU(d8, luma);
  } else {
    hn::Vec<decltype(d8)> odd;
    hn::LoadInterleaved2(d8, luma, y8, odd);
  }
  hn::LoadInterleaved2(d8, chroma, c0, c1);

  const auto y = hn::PromoteTo(du16, y8);
  const auto dark = hn::RebindMask(d16, hn::Lt(y, hn::Set(du16, 20)));
  const auto f =
      hn::Add(hn::Mul(y, hn::Set(du16, 51)),
              hn::ShiftRight<10>(hn::Add(hn::Mul(y, hn::Set(du16, 205)), hn::Set(du16, 512))));
  const auto fi = hn::BitCast(d16, f);
  const auto k128 = hn::Set(d16, 128);

  const auto s0 = hn::Sub(hn::BitCast(d16, hn::PromoteTo(du16, c0)), k128);
  const auto s1 = hn::Sub(hn::BitCast(d16, hn::PromoteTo(du16, c1)), k128);
  const auto r0 = hn::IfThenElse(dark, hn::MulHigh(hn::ShiftLeft<6>(s0), fi), s0);
  const auto r1 = hn::IfThenElse(dark, hn::MulHigh(hn::ShiftLeft<6>(s1), fi), s1);
  // Both results lie in -128..127, so the saturating demotion is exact.
  hn::StoreInterleaved2(hn::BitCast(d8, hn::DemoteTo(di8, r0)),
                        hn::BitCast(d8, hn::DemoteTo(di8, r1)), d8, out);
}

// With a luma step of 2 a group also loads the odd byte after its last
// sample. The last row of the plane may end at its last sample's byte, so
// there the final samples are read one byte each. `out` is `chroma` itself
// (in place) or a row of its own: each group is read before it is written.
template <size_t kStep>
HWY_INLINE void PreprocessRow(const uint8_t* luma, const uint8_t* chroma, uint8_t* out,
                              size_t samples, bool last_row) {
  const hn::ScalableTag<int16_t> d16;
  const size_t lanes = hn::Lanes(d16);
  const size_t vector_end = kStep == 2 && last_row && samples != 0 ? samples - 1 : samples;
  size_t c = 0;
  for (; c + lanes <= vector_end; c += lanes) {
    PreprocessStep<decltype(d16), kStep>(d16, luma + c * kStep, chroma + 2 * c, out + 2 * c);
  }
  const hn::CappedTag<int16_t, 1> d1;
  for (; c < vector_end; ++c) {
    PreprocessStep<decltype(d1), kStep>(d1, luma + c * kStep, chroma + 2 * c, out + 2 * c);
  }
  for (; c < samples; ++c) {
    const uint8_t y_pair[2] = {luma[c * kStep], 0};
    PreprocessStep<decltype(d1), 1>(d1, y_pair, chroma + 2 * c, out + 2 * c);
  }
}

// Any other luma step (no chroma format uses one): per sample.
HWY_INLINE void PreprocessRowAnyStep(const uint8_t* luma, const uint8_t* chroma, uint8_t* out,
                                     size_t samples, size_t step) {
  const hn::CappedTag<int16_t, 1> d1;
  uint8_t y_pair[2];
  for (size_t c = 0; c < samples; ++c) {
    y_pair[0] = luma[c * step];
    y_pair[1] = 0;
    PreprocessStep<decltype(d1), 1>(d1, y_pair, chroma + 2 * c, out + 2 * c);
  }
}

static void PreprocessPlane(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                            size_t chroma_stride, uint8_t* out, size_t out_stride, uint32_t rows,
                            uint32_t samples, uint32_t luma_step,
                            uint32_t luma_rows_per_chroma_row) {
  const size_t luma_step_rows = luma_stride * luma_rows_per_chroma_row;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* l = luma + r * luma_step_rows;
    const uint8_t* ch = chroma + r * chroma_stride;
    uint8_t* o = out + r * out_stride;
    if (luma_step == 1) {
      PreprocessRow<1>(l, ch, o, samples, r + 1 == rows);
    } else if (luma_step == 2) {
      PreprocessRow<2>(l, ch, o, samples, r + 1 == rows);
    } else {
      PreprocessRowAnyStep(l, ch, o, samples, luma_step);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "hdrtonemap/chroma_preprocess.h"
#include "image/frame_layout.h"
#include "taviro_hdr.h"

namespace hdr {
namespace ref {

void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                           size_t chroma_stride, uint8_t* out, size_t out_stride, uint32_t rows,
                           uint32_t samples, uint32_t luma_step,
                           uint32_t luma_rows_per_chroma_row) {
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < samples; ++c) {
      const uint32_t y =
          luma[size_t{r} * luma_rows_per_chroma_row * luma_stride + size_t{c} * luma_step];
      const uint8_t* pair = chroma + size_t{r} * chroma_stride + size_t{c} * 2;
      uint8_t* to = out + size_t{r} * out_stride + size_t{c} * 2;
      for (int k = 0; k < 2; ++k) {
        const int32_t s = static_cast<int32_t>(pair[k]) - 128;
        int32_t v = s;
        if (y < 20) {
          const uint32_t f = (52429u * y + 512u) >> 10;
          v = (s * static_cast<int32_t>(f)) >> 10;  // arithmetic: floors
        }
        to[k] = static_cast<uint8_t>(v & 0xFF);
      }
    }
  }
}

void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, uint8_t* chroma,
                           size_t chroma_stride, uint32_t rows, uint32_t samples,
                           uint32_t luma_step, uint32_t luma_rows_per_chroma_row) {
  SingleFramePreprocess(luma, luma_stride, chroma, chroma_stride, chroma, chroma_stride, rows,
                        samples, luma_step, luma_rows_per_chroma_row);
}

}  // namespace ref

HWY_EXPORT(PreprocessPlane);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                           size_t chroma_stride, uint8_t* out, size_t out_stride, uint32_t rows,
                           uint32_t samples, uint32_t luma_step, uint32_t rows_per) {
  HWY_DYNAMIC_DISPATCH(PreprocessPlane)
  (luma, luma_stride, chroma, chroma_stride, out, out_stride, rows, samples, luma_step, rows_per);
}

void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, uint8_t* chroma,
                           size_t chroma_stride, uint32_t rows, uint32_t samples,
                           uint32_t luma_step, uint32_t rows_per) {
  SingleFramePreprocess(luma, luma_stride, chroma, chroma_stride, chroma, chroma_stride, rows,
                        samples, luma_step, rows_per);
}

void PreprocessChroma(const ConstPlane8& luma, const ConstPlane8& chroma, const Plane8& out,
                      uint32_t chroma_format) {
  // An unknown format has steps and rows of 0: no sample.
  const ChromaLayout layout = ChromaLayoutOf(chroma_format);
  SingleFramePreprocess(luma.data, luma.stride, chroma.data, chroma.stride, out.data, out.stride,
                        ChromaRows(chroma_format, luma.height),
                        ChromaSamplesPerRow(chroma_format, luma.width), layout.step_x,
                        layout.step_y);
}

void PreprocessChroma(const ConstPlane8& luma, const Plane8& chroma, uint32_t chroma_format) {
  PreprocessChroma(luma, chroma, chroma, chroma_format);
}

}  // namespace hdr

// The record's planes lie back to back: a luma row is the samples' pixels,
// a chroma row their pairs.
extern "C" HDR_API void hdrSingleFramePreprocess(const uint8_t* luma, uint8_t* chroma,
                                                 uint32_t rows, uint32_t samples, uint32_t lumaStep,
                                                 uint32_t lumaRowsPerChromaRow) {
  hdr::SingleFramePreprocess(luma, size_t{samples} * lumaStep, chroma, size_t{samples} * 2, rows,
                             samples, lumaStep, lumaRowsPerChromaRow);
}
#endif  // HWY_ONCE
