// Interleaved RGB rows to and from 16-bit code rows, and 16-bit rows to
// bytes, for the colour helpers' row loops. Sixteen-bit lanes throughout, a
// byte row loaded or stored through a vector of half as many bytes.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further SIMD target, so the code down to
// HWY_AFTER_NAMESPACE is compiled several times, each pass in another HWY_NAMESPACE. A path that
// does not resolve from the include directories breaks the build.
#define HWY_TARGET_INCLUDE "python/src/rgb_rows.cc"  // path from the source root
#include <hwy/foreach_target.h>                      // IWYU pragma: keep
#include <hwy/highway.h>

#include "python/src/rgb_rows.h"

HWY_BEFORE_NAMESPACE();
namespace hdrpy {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Reads 3 * Lanes(d16) bytes and writes Lanes(d16) codes to each row. Rebind keeps the lane count,
// so d8 is a vector of half the size; with a one-lane tag the step handles exactly one pixel,
// which is how SplitRgbRow finishes a row.
template <class D16>
HWY_INLINE void SplitStep(D16 d16, const uint8_t* HWY_RESTRICT rgb, uint16_t* HWY_RESTRICT r,
                          uint16_t* HWY_RESTRICT g, uint16_t* HWY_RESTRICT b) {
  const hn::Rebind<uint8_t, D16> d8;
  hn::Vec<decltype(d8)> r8, g8, b8;
  hn::LoadInterleaved3(d8, rgb, r8, g8, b8);
  hn::StoreU(hn::PromoteTo(d16, r8), d16, r);
  hn::StoreU(hn::PromoteTo(d16, g8), d16, g);
  hn::StoreU(hn::PromoteTo(d16, b8), d16, b);
}

// DemoteTo from signed lanes saturates to 0..255.
template <class D16>
HWY_INLINE hn::Vec<hn::Rebind<uint8_t, D16>> Saturate(D16 d16, const uint16_t* HWY_RESTRICT in) {
  // The lanes are viewed as signed before narrowing, so codes from 0x8000 up count as negative:
  // 300 gives 255, while 65535 is read as -1 and gives 0. The int16_t casts in ref::JoinRgb and
  // ref::NarrowToBytes do the same.
  const hn::RebindToSigned<D16> di;
  const hn::Rebind<uint8_t, D16> d8;
  return hn::DemoteTo(d8, hn::BitCast(di, hn::LoadU(d16, in)));
}

// Writes 3 * Lanes(d16) bytes in the order R, G, B, with each colour clamped by Saturate before
// the interleaving.
template <class D16>
HWY_INLINE void JoinStep(D16 d16, const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                         const uint16_t* HWY_RESTRICT b, uint8_t* HWY_RESTRICT rgb) {
  const hn::Rebind<uint8_t, D16> d8;
  hn::StoreInterleaved3(Saturate(d16, r), Saturate(d16, g), Saturate(d16, b), d8, rgb);
}

template <class D16>
HWY_INLINE void NarrowStep(D16 d16, const uint16_t* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out) {
  const hn::Rebind<uint8_t, D16> d8;
  hn::StoreU(Saturate(d16, in), d8, out);
}

template <class DI>
HWY_INLINE void OffsetStep(DI di, const int16_t* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out) {
  const hn::Rebind<uint8_t, DI> d8;
  // A wrapping add would turn large positive chroma negative: 32700 + 128 would become -32708 and
  // narrow to 0. The saturating add stops at 32767, which narrows to 255; at the low end -200 +
  // 128 = -72 narrows to 0.
  const auto shifted = hn::SaturatedAdd(hn::LoadU(di, in), hn::Set(di, 128));
  hn::StoreU(hn::DemoteTo(d8, shifted), d8, out);
}

// 77 R + 150 G + 29 B + 128 <= 65408 fits unsigned 16-bit lanes.
template <class D16>
HWY_INLINE void LumaStep(D16 d16, const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                         const uint16_t* HWY_RESTRICT b, uint8_t* HWY_RESTRICT y) {
  const hn::RebindToSigned<D16> di;
  const hn::Rebind<uint8_t, D16> d8;
  // The bound needs codes of at most 255. White gives 256 * 255 + 128 = 65408, and 65408 >> 8 =
  // 255; larger codes could wrap the 16-bit sum.
  auto sum = hn::Add(hn::Mul(hn::LoadU(d16, r), hn::Set(d16, 77)),
                     hn::Mul(hn::LoadU(d16, g), hn::Set(d16, 150)));
  sum = hn::Add(sum, hn::Add(hn::Mul(hn::LoadU(d16, b), hn::Set(d16, 29)), hn::Set(d16, 128)));
  // After the shift a lane is at most 255, so its signed view is never negative and DemoteTo has
  // nothing to clamp.
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, hn::ShiftRight<8>(sum))), d8, y);
}

// Reads twice as many values as it writes. Splitting even from odd positions keeps the sums in
// order: 1 2 3 4 becomes even 1 3 and odd 2 4, giving 3 7.
template <class D16>
HWY_INLINE void PairSumStep(D16 d16, const uint16_t* HWY_RESTRICT in, uint16_t* HWY_RESTRICT out) {
  hn::Vec<D16> even, odd;
  hn::LoadInterleaved2(d16, in, even, odd);
  hn::StoreU(hn::Add(even, odd), d16, out);
}

// The products reach 128 x 510 in magnitude: 32-bit lanes.
template <int kShift, bool kCrFirst, class D32>
HWY_INLINE void ChromaStep(D32 d32, const uint16_t* HWY_RESTRICT sr,
                           const uint16_t* HWY_RESTRICT sg, const uint16_t* HWY_RESTRICT sb,
                           uint8_t* HWY_RESTRICT pairs) {
  const hn::Rebind<uint16_t, D32> d16;
  const hn::Rebind<uint8_t, D32> d8;
  const auto r = hn::PromoteTo(d32, hn::LoadU(d16, sr));
  const auto g = hn::PromoteTo(d32, hn::LoadU(d16, sg));
  const auto b = hn::PromoteTo(d32, hn::LoadU(d16, sb));
  // Half of the divisor makes the shift round to nearest: 128 for a shift of 8, 256 for a shift of
  // 9.
  const auto half = hn::Set(d32, 1 << (kShift - 1));
  const auto offset = hn::Set(d32, 128);
  // The weights 128 - 107 - 21 cancel, so grey gives 0 here and 128 after the offset. The lanes
  // must be signed because green and blue pull the sum below zero.
  auto cr = hn::Sub(hn::Mul(r, hn::Set(d32, 128)), hn::Mul(g, hn::Set(d32, 107)));
  cr = hn::ShiftRight<kShift>(hn::Add(hn::Sub(cr, hn::Mul(b, hn::Set(d32, 21))), half));
  // Cb is built in the same way, and 128 - 85 - 43 cancels too, so grey stays neutral in both
  // outputs.
  auto cb = hn::Sub(hn::Mul(b, hn::Set(d32, 128)), hn::Mul(g, hn::Set(d32, 85)));
  cb = hn::ShiftRight<kShift>(hn::Add(hn::Sub(cb, hn::Mul(r, hn::Set(d32, 43))), half));
  // The clamp is needed at the top end. Pure red with a shift of 8 gives (128 * 255 + 128) >> 8 =
  // 128, and 128 + 128 = 256 must become 255 instead of wrapping to 0.
  const auto cr8 = hn::DemoteTo(d8, hn::Add(cr, offset));
  const auto cb8 = hn::DemoteTo(d8, hn::Add(cb, offset));
  if (kCrFirst) {
    hn::StoreInterleaved2(cr8, cb8, d8, pairs);
  } else {
    hn::StoreInterleaved2(cb8, cr8, d8, pairs);
  }
}

// Runs whole vectors while they fit, then single lanes, so nothing is read or written past n
// pairs. With 8 lanes and n = 19, two vectors cover 0 to 15 and three single steps the rest; n = 0
// does nothing. Two bytes leave per input position, hence pairs + 2 * i.
template <int kShift, bool kCrFirst>
HWY_INLINE void ChromaRow(const uint16_t* HWY_RESTRICT sr, const uint16_t* HWY_RESTRICT sg,
                          const uint16_t* HWY_RESTRICT sb, uint8_t* HWY_RESTRICT pairs, size_t n) {
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    ChromaStep<kShift, kCrFirst>(d, sr + i, sg + i, sb + i, pairs + 2 * i);
  }
  const hn::CappedTag<int32_t, 1> d1;
  for (; i < n; ++i) ChromaStep<kShift, kCrFirst>(d1, sr + i, sg + i, sb + i, pairs + 2 * i);
}

// Same split into whole vectors and single lanes as ChromaRow, here with 16-bit lanes. An output
// depends on the inputs of its own index alone, so the place where the vector loop stops does not
// change the result.
static void LumaOfRgbRow(const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                         const uint16_t* HWY_RESTRICT b, uint8_t* HWY_RESTRICT y, size_t n) {
  const hn::ScalableTag<uint16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) LumaStep(d, r + i, g + i, b + i, y + i);
  const hn::CappedTag<uint16_t, 1> d1;
  for (; i < n; ++i) LumaStep(d1, r + i, g + i, b + i, y + i);
}

// n counts outputs, so the input must hold 2 * n values and advances twice as fast as the output.
static void SumPairsRow(const uint16_t* HWY_RESTRICT in, uint16_t* HWY_RESTRICT out, size_t n) {
  const hn::ScalableTag<uint16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) PairSumStep(d, in + 2 * i, out + i);
  const hn::CappedTag<uint16_t, 1> d1;
  for (; i < n; ++i) PairSumStep(d1, in + 2 * i, out + i);
}

// ShiftRight takes its count as a template argument, so the run-time choices are turned into one
// of four instantiations here. Any log2n other than 0 gets the shift of 9, so callers must keep to
// 0 or 1.
static void ChromaOfSumsRow(const uint16_t* HWY_RESTRICT sr, const uint16_t* HWY_RESTRICT sg,
                            const uint16_t* HWY_RESTRICT sb, uint8_t* HWY_RESTRICT pairs, size_t n,
                            int log2n, bool cr_first) {
  if (log2n == 0) {
    if (cr_first) {
      ChromaRow<8, true>(sr, sg, sb, pairs, n);
    } else {
      ChromaRow<8, false>(sr, sg, sb, pairs, n);
    }
  } else if (cr_first) {
    ChromaRow<9, true>(sr, sg, sb, pairs, n);
  } else {
    ChromaRow<9, false>(sr, sg, sb, pairs, n);
  }
}

static void SplitRgbRow(const uint8_t* HWY_RESTRICT rgb, uint16_t* HWY_RESTRICT r,
                        uint16_t* HWY_RESTRICT g, uint16_t* HWY_RESTRICT b, size_t n) {
  const hn::ScalableTag<uint16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) SplitStep(d, rgb + 3 * i, r + i, g + i, b + i);
  const hn::CappedTag<uint16_t, 1> d1;
  for (; i < n; ++i) SplitStep(d1, rgb + 3 * i, r + i, g + i, b + i);
}

static void JoinRgbRow(const uint16_t* HWY_RESTRICT r, const uint16_t* HWY_RESTRICT g,
                       const uint16_t* HWY_RESTRICT b, uint8_t* HWY_RESTRICT rgb, size_t n) {
  const hn::ScalableTag<uint16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) JoinStep(d, r + i, g + i, b + i, rgb + 3 * i);
  const hn::CappedTag<uint16_t, 1> d1;
  for (; i < n; ++i) JoinStep(d1, r + i, g + i, b + i, rgb + 3 * i);
}

static void NarrowRow(const uint16_t* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out, size_t n) {
  const hn::ScalableTag<uint16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) NarrowStep(d, in + i, out + i);
  const hn::CappedTag<uint16_t, 1> d1;
  for (; i < n; ++i) NarrowStep(d1, in + i, out + i);
}

// The tag is signed, unlike in the other 16-bit rows, because OffsetStep takes its saturating add
// from the tag's lane type.
static void OffsetChromaRow(const int16_t* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out, size_t n) {
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) OffsetStep(d, in + i, out + i);
  const hn::CappedTag<int16_t, 1> d1;
  for (; i < n; ++i) OffsetStep(d1, in + i, out + i);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdrpy
// Below here HWY_ONCE holds in a single pass, so the references, the dispatch tables and the
// public functions are defined once, while the row functions above exist for each compiled target.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdrpy {
namespace ref {
namespace {

uint8_t SaturateByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void SplitRgb(const uint8_t* rgb, uint16_t* r, uint16_t* g, uint16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    r[i] = rgb[3 * i];
    g[i] = rgb[3 * i + 1];
    b[i] = rgb[3 * i + 2];
  }
}

void JoinRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Without the int16_t cast 65535 would clamp to 255; with it the value is -1 and clamps to 0,
    // as in the vector code.
    rgb[3 * i] = SaturateByte(static_cast<int16_t>(r[i]));
    rgb[3 * i + 1] = SaturateByte(static_cast<int16_t>(g[i]));
    rgb[3 * i + 2] = SaturateByte(static_cast<int16_t>(b[i]));
  }
}

void NarrowToBytes(const uint16_t* in, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = SaturateByte(static_cast<int16_t>(in[i]));
}

void OffsetChroma(const int16_t* in, uint8_t* out, size_t n) {
  // The sum is formed in 32 bits, so 32767 + 128 does not overflow and clamps to 255, the byte the
  // vector code reaches by saturating.
  for (size_t i = 0; i < n; ++i) out[i] = SaturateByte(int32_t{in[i]} + 128);
}

void LumaOfRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* y, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    y[i] = static_cast<uint8_t>(
        (77 * uint32_t{r[i]} + 150 * uint32_t{g[i]} + 29 * uint32_t{b[i]} + 128) >> 8);
  }
}

void SumPairs(const uint16_t* in, uint16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[2 * i] + in[2 * i + 1]);
}

void ChromaOfSums(const uint16_t* sr, const uint16_t* sg, const uint16_t* sb, uint8_t* pairs,
                  size_t n, int log2n, bool cr_first) {
  const int shift = 8 + log2n;
  const int32_t half = 1 << (shift - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = sr[i], g = sg[i], b = sb[i];
    const int32_t cr = (128 * r - 107 * g - 21 * b + half) >> shift;  // arithmetic: floor
    const int32_t cb = (-43 * r - 85 * g + 128 * b + half) >> shift;
    // The two indexes are always the two bytes of pair i: with cr_first Cr goes to the even byte
    // and Cb to the odd one, otherwise the reverse.
    pairs[2 * i + (cr_first ? 0 : 1)] = SaturateByte(cr + 128);
    pairs[2 * i + (cr_first ? 1 : 0)] = SaturateByte(cb + 128);
  }
}

}  // namespace ref

// HWY_EXPORT builds a table of pointers to the named function, one for each compiled target, and
// HWY_DYNAMIC_DISPATCH picks the entry for the running CPU. A new row function needs its line here
// before the wrapper that dispatches to it.
HWY_EXPORT(LumaOfRgbRow);
HWY_EXPORT(SumPairsRow);
HWY_EXPORT(ChromaOfSumsRow);
HWY_EXPORT(SplitRgbRow);
HWY_EXPORT(JoinRgbRow);
HWY_EXPORT(NarrowRow);
HWY_EXPORT(OffsetChromaRow);

void SplitRgb(const uint8_t* rgb, uint16_t* r, uint16_t* g, uint16_t* b, size_t n) {
  HWY_DYNAMIC_DISPATCH(SplitRgbRow)(rgb, r, g, b, n);
}

void JoinRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, size_t n) {
  HWY_DYNAMIC_DISPATCH(JoinRgbRow)(r, g, b, rgb, n);
}

void NarrowToBytes(const uint16_t* in, uint8_t* out, size_t n) {
  HWY_DYNAMIC_DISPATCH(NarrowRow)(in, out, n);
}

void OffsetChroma(const int16_t* in, uint8_t* out, size_t n) {
  HWY_DYNAMIC_DISPATCH(OffsetChromaRow)(in, out, n);
}

void LumaOfRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* y, size_t n) {
  HWY_DYNAMIC_DISPATCH(LumaOfRgbRow)(r, g, b, y, n);
}

void SumPairs(const uint16_t* in, uint16_t* out, size_t n) {
  HWY_DYNAMIC_DISPATCH(SumPairsRow)(in, out, n);
}

void ChromaOfSums(const uint16_t* sr, const uint16_t* sg, const uint16_t* sb, uint8_t* pairs,
                  size_t n, int log2n, bool cr_first) {
  HWY_DYNAMIC_DISPATCH(ChromaOfSumsRow)(sr, sg, sb, pairs, n, log2n, cr_first);
}

}  // namespace hdrpy
#endif  // HWY_ONCE
