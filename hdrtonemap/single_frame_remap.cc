// Single-frame remap: every luma value of a stripe is remapped through
// the tone curves of the four nearest blocks, blended bilinearly, and the
// chroma of the pixel is scaled by the luma gain, limited to 1..3.
//
// The vector rows do not read four curves per pixel. The blend is linear and
// wraps modulo 2^32 like the four-read form, so for one row
//   S = T (32 - fy) + B fy = wx V[bx][Y] + (32 - wx) V[bx1][Y]
// with the row curves V[c][Y] = C(by, c)[4Y] (32 - fy) + C(by1, c)[4Y] fy,
// rebuilt only when the row's block position changes (every ~12 rows on a
// 3000-row frame). The scalar oracle keeps the four-read form, which makes
// the tests check that identity too.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrtonemap/single_frame_remap.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/frame_layout.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/single_frame_remap.h"
#include "hdrtonemap/tone_curve.h"
#include "platform/platform.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr size_t kLevels = 256;  // 8-bit luma values

// Row curve of one block column at Lanes(d) levels: the vertical blend of
// the column's upper and lower block curves, read from the compact grid
// (curve level 4y of each block at 256 b + y).
template <class D>
HWY_INLINE hn::Vec<D> RowCurve(D d, const uint32_t* top, const uint32_t* bottom, uint32_t upper,
                               uint32_t lower) {
  return hn::Add(hn::Mul(hn::LoadU(d, top), hn::Set(d, upper)),
                 hn::Mul(hn::LoadU(d, bottom), hn::Set(d, lower)));
}

// Row curves of one row, as pairs: word 2 (256 c + Y) is V[c][Y] and the
// word after it V[c + 1][Y] (V[7][Y] again for c = 7), so that one 64-bit
// read per pixel fetches both curves it blends. This step fills levels
// y .. y + Lanes(d) - 1 of all eight block columns.
template <class D>
HWY_INLINE void BuildRowCurvesStep(D d, const uint32_t* top, const uint32_t* bottom, uint32_t upper,
                                   uint32_t lower, size_t y, uint32_t* pairs) {
  auto left = RowCurve(d, top + y, bottom + y, upper, lower);
  for (size_t c = 0; c < 8; ++c) {
    const auto right = c < 7 ? RowCurve(d, top + (c + 1) * kLevels + y,
                                        bottom + (c + 1) * kLevels + y, upper, lower)
                             : left;
    hn::StoreInterleaved2(left, right, d, pairs + 2 * (c * kLevels + y));
    left = right;
  }
}

static void BuildRowCurves(const uint32_t* compact, const BlockPosition& row, uint32_t* pairs) {
  const uint32_t* top = compact + 8 * size_t{row.first} * kLevels;
  const uint32_t* bottom = compact + 8 * size_t{row.second} * kLevels;
  const uint32_t lower = row.fraction;
  const uint32_t upper = 32u - lower;
  // 1, 4, 8 or 16 lanes on every target (vectors of 128-bit multiples), all
  // dividing the 256 levels.
  const hn::CappedTag<uint32_t, 16> d;
  const size_t lanes = hn::Lanes(d);
  for (size_t y = 0; y < kLevels; y += lanes) {
    BuildRowCurvesStep(d, top, bottom, upper, lower, y, pairs);
  }
}

// Every fourth bin of each of the 64 block curves (the levels 8-bit luma
// reads), once per stripe: a row's curves are rebuilt from it with plain
// loads, every ~12 rows on a 3000-row frame and every row on a small one.
static void CompactGrid(const uint32_t* grid, uint32_t* compact) {
  const hn::CappedTag<uint32_t, 16> d;
  const size_t lanes = hn::Lanes(d);
  for (size_t b = 0; b < kGridBlocks; ++b) {
    for (size_t y = 0; y < kLevels; y += lanes) {
      hn::Vec<decltype(d)> level, unused1, unused2, unused3;
      hn::LoadInterleaved4(d, grid + b * kCurveBins + 4 * y, level, unused1, unused2, unused3);
      hn::StoreU(level, d, compact + b * kLevels + y);
    }
  }
}

// left wx + right (32 - wx) = 32 right + (left - right) wx, modulo 2^32;
// limited to 255 (a blend of curve values reaching 1024 would otherwise
// spill into bit 8).
template <class D>
HWY_INLINE hn::Vec<D> BlendCurves(D d, hn::Vec<D> left, hn::Vec<D> right, hn::Vec<D> weight) {
  const auto s = hn::Add(hn::ShiftLeft<5>(right), hn::Mul(hn::Sub(left, right), weight));
  return hn::Min(hn::ShiftRight<12>(s), hn::Set(d, 255u));
}

// Luma gain in 1/64, limited to 64..192, of pixels with input y and output
// yout <= 255, with mul = 255 recip[4y]. For y >= 4: (yout mul + 2^19) >> 20,
// whose sum stays below 255 * 255 * 61680 + 2^19 < 2^32. For y < 4 the gain is
// floor(255 yout / (4y + 1)) with divisors 1, 5, 9, 13, taken as
// (yout * ceil(255 * 2^20 / d)) >> 20, exact while yout stays at or below
// 1, 4, 7, 10: past those the gain is at least 192 anyway, so yout is capped
// there and the product stays in 32 bits.
template <class D>
HWY_INLINE hn::Vec<D> Gain(D d, hn::Vec<D> y, hn::Vec<D> yout, hn::Vec<D> mul) {
  const hn::RebindToSigned<D> di;
  auto g = hn::ShiftRight<20>(hn::Add(hn::Mul(yout, mul), hn::Set(d, 0x80000u)));
  const auto yi = hn::BitCast(di, y);
  const auto dark = hn::Lt(yi, hn::Set(di, 4));
  if (HWY_UNLIKELY(!hn::AllFalse(di, dark))) {
    const auto y0 = hn::RebindMask(d, hn::Eq(yi, hn::Zero(di)));
    const auto y1 = hn::RebindMask(d, hn::Eq(yi, hn::Set(di, 1)));
    const auto y2 = hn::RebindMask(d, hn::Eq(yi, hn::Set(di, 2)));
    const auto m = hn::IfThenElse(
        y0, hn::Set(d, 267386880u),                // 255 * 2^20
        hn::IfThenElse(y1, hn::Set(d, 53477376u),  // 51 * 2^20
                       hn::IfThenElse(y2, hn::Set(d, 29709654u), hn::Set(d, 20568222u))));
    const auto cap = hn::IfThenElse(
        y0, hn::Set(d, 1u),
        hn::IfThenElse(y1, hn::Set(d, 4u), hn::IfThenElse(y2, hn::Set(d, 7u), hn::Set(d, 10u))));
    const auto small = hn::ShiftRight<20>(hn::Mul(hn::Min(yout, cap), m));
    g = hn::IfThenElse(hn::RebindMask(d, dark), small, g);
  }
  return hn::Min(hn::Max(g, hn::Set(d, 64u)), hn::Set(d, 192u));
}

// How a row's chroma samples hang on its pixels.
enum ChromaUse {
  kNoChroma = 0,       // rows without chroma samples (even rows of H2V2, H1V2)
  kSamplePerPair = 1,  // H2V2 odd rows, H2V1: one sample per pair, from its right pixel
  kSamplePerPixel = 2  // H1V2 odd rows, H1V1: one sample per pixel
};

// Per-call tables of the vector rows. A column word holds 256 bx (the pair
// index of its left block column's row curve at Y = 0) in bits 0..15 and
// the left weight wx (1..32) in bits 16..21. `gains` holds a row's gains
// (64..192), one byte per chroma byte of a pair sample or per pixel.
struct RowTables {
  const uint32_t* columns;
  const uint32_t* pairs;     // 8 x 256 row-curve pairs
  const uint32_t* gain_mul;  // 255 * recipTable[4Y], for Y >= 4
  uint8_t* gains;
};

#if HWY_TARGET != HWY_SCALAR
// Lanes(d) pixels starting at the even column x; Lanes(d) is even. The
// table reads are scalar, one 64-bit read per pixel for both row curves and
// one per gain, with indices formed from the luma bytes in scalar code: on
// the x86 cores we measured this beats hardware gathers of 32 or 64 bits by
// far, and elsewhere gathers are emulated the same way. For one sample per
// pair, chroma byte x + i belongs to lane i and takes the gain of the pair's
// right pixel, lane i | 1.
template <int kChroma, class D>
HWY_INLINE void RemapPixelGroup(D d, const RowTables& t, size_t x, const uint8_t* in,
                                uint8_t* luma) {
  const hn::Rebind<uint8_t, D> d8;
  const size_t n = hn::Lanes(d);
  const auto y = hn::PromoteTo(d, hn::LoadU(d8, in + x));
  const auto column = hn::LoadU(d, t.columns + x);

  alignas(64) uint32_t entries[HWY_MAX_BYTES / sizeof(uint32_t)];
  alignas(64) uint32_t curves[2 * HWY_MAX_BYTES / sizeof(uint32_t)];
  alignas(64) uint32_t mul[HWY_MAX_BYTES / sizeof(uint32_t)];
  for (size_t i = 0; i < n; ++i) entries[i] = (t.columns[x + i] & 0xFFFFu) + in[x + i];
  for (size_t i = 0; i < n; ++i) memcpy(curves + 2 * i, t.pairs + 2 * size_t{entries[i]}, 8);
  if (kChroma == kSamplePerPair) {
    for (size_t i = 0; i < n; i += 2) mul[i] = mul[i + 1] = t.gain_mul[in[x + i + 1]];
  } else if (kChroma == kSamplePerPixel) {
    for (size_t i = 0; i < n; ++i) mul[i] = t.gain_mul[in[x + i]];
  }
  const auto lo = hn::Load(d, curves);
  const auto hi = hn::Load(d, curves + n);
  const auto out = BlendCurves(d, hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo),
                               hn::ShiftRight<16>(column));
  // Output luma and gains lie in 0..255: the byte-taking narrowing is exact.
  hn::StoreU(hn::U8FromU32(out), d8, luma + x);
  if (kChroma == kSamplePerPair) {
    const auto g = Gain(d, hn::DupOdd(y), hn::DupOdd(out), hn::Load(d, mul));
    hn::StoreU(hn::U8FromU32(g), d8, t.gains + x);
  } else if (kChroma == kSamplePerPixel) {
    hn::StoreU(hn::U8FromU32(Gain(d, y, out, hn::Load(d, mul))), d8, t.gains + x);
  }
}
#endif  // HWY_TARGET != HWY_SCALAR

// One pixel pair (x, x + 1) in one-lane vectors: row tails and the scalar
// target, with the same table reads as whole vectors.
template <int kChroma, class D1>
HWY_INLINE void RemapPixelPair(D1 d1, const RowTables& t, size_t x, const uint8_t* in,
                               uint8_t* luma) {
  const hn::Rebind<uint8_t, D1> d8;
  const hn::RebindToSigned<D1> di;
  hn::Vec<D1> g_left = hn::Zero(d1);
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t level = in[x + i];
    const uint32_t column = t.columns[x + i];
    const size_t entry = (column & 0xFFFFu) + level;
    const auto out = BlendCurves(d1, hn::Set(d1, t.pairs[2 * entry]),
                                 hn::Set(d1, t.pairs[2 * entry + 1]), hn::Set(d1, column >> 16));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, out)), d8, luma + x + i);
    if (kChroma == kNoChroma) continue;
    const auto g = Gain(d1, hn::Set(d1, level), out, hn::Set(d1, t.gain_mul[level]));
    if (i == 0) {
      g_left = g;
      continue;
    }
    // A pair sample takes the right pixel's gain for both of its bytes.
    const auto first = kChroma == kSamplePerPair ? g : g_left;
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, first)), d8, t.gains + x);
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, g)), d8, t.gains + x + 1);
  }
}

// Chroma bytes back to offset binary with their gains g (64..192):
// u = ((g * 4 s * 257 + 32768) >> 16) + 128, limited to 0..255. g s lies in
// -24576..24384, inside int16, and (1028 P + 32768) >> 16 is
// (2 * 514 P + 32768) >> 16, the rounded Q15 product of P and 514. u lies in
// -257..514, so the saturating narrowing to bytes is the limit to 0..255.
template <class D16>
HWY_INLINE hn::Vec<D16> ScaleChroma(D16 d16, hn::Vec<D16> g, hn::Vec<D16> s) {
  return hn::Add(hn::MulFixedPoint15(hn::Mul(g, s), hn::Set(d16, 514)), hn::Set(d16, 128));
}

// Lanes(d16) chroma bytes from byte i (one sample per pair: byte i has gain
// i) or Lanes(d16) samples from sample i (one per pixel: gain i for both
// bytes of sample i).
template <int kChroma, class D16>
HWY_INLINE void ScaleChromaStep(D16 d16, const uint8_t* gains, size_t i, uint8_t* chroma) {
  const hn::Rebind<uint8_t, D16> du8;
  const hn::Rebind<int8_t, D16> di8;
  const hn::RebindToUnsigned<D16> du16;
  const auto g = hn::BitCast(d16, hn::PromoteTo(du16, hn::LoadU(du8, gains + i)));
  if (kChroma == kSamplePerPair) {
    const auto s = hn::PromoteTo(d16, hn::BitCast(di8, hn::LoadU(du8, chroma + i)));
    hn::StoreU(hn::DemoteTo(du8, ScaleChroma(d16, g, s)), du8, chroma + i);
  } else {
    hn::Vec<decltype(du8)> c0, c1;
    hn::LoadInterleaved2(du8, chroma + 2 * i, c0, c1);
    const auto u0 = ScaleChroma(d16, g, hn::PromoteTo(d16, hn::BitCast(di8, c0)));
    const auto u1 = ScaleChroma(d16, g, hn::PromoteTo(d16, hn::BitCast(di8, c1)));
    hn::StoreInterleaved2(hn::DemoteTo(du8, u0), hn::DemoteTo(du8, u1), du8, chroma + 2 * i);
  }
}

// `in` is the row's source luma: `luma` itself (in place), or a row of its
// own, read pixel by pixel before the output pixel is written.
template <int kChroma>
HWY_NOINLINE void RemapRow(const RowTables& tables, const uint8_t* in, uint8_t* luma,
                           uint8_t* chroma, size_t width) {
  // A local copy: the row stores cannot alias it, so its pointers stay in
  // registers.
  const RowTables t = tables;
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const size_t lanes = hn::Lanes(d);
  for (; x + lanes <= width; x += lanes) RemapPixelGroup<kChroma>(d, t, x, in, luma);
#endif
  const hn::CappedTag<uint32_t, 1> d1;
  for (; x < width; x += 2) RemapPixelPair<kChroma>(d1, t, x, in, luma);
  if (kChroma == kNoChroma) return;

  // Then the row's chroma, 16 bits per byte: `width` gains, one per chroma
  // byte (pair samples) or per sample.
  const hn::ScalableTag<int16_t> d16;
  const size_t lanes16 = hn::Lanes(d16);
  size_t i = 0;
  for (; i + lanes16 <= width; i += lanes16) ScaleChromaStep<kChroma>(d16, t.gains, i, chroma);
  const hn::CappedTag<int16_t, 1> d16_1;
  for (; i < width; ++i) ScaleChromaStep<kChroma>(d16_1, t.gains, i, chroma);
}

static void RemapSingleFrameStripe(const SingleFrameRemapStripe& s) {
  const size_t width = s.width;
  const uint32_t scale_x = BlockScale(s.width);
  for (uint32_t x = 0; x < s.width; ++x) {
    const BlockPosition col = LocateBlock(x, scale_x);
    s.columns[x] = (col.first * static_cast<uint32_t>(kLevels)) | ((32u - col.fraction) << 16);
  }
  alignas(64) uint32_t gain_mul[kLevels];
  for (size_t y = 0; y < kLevels; ++y) gain_mul[y] = y >= 4 ? 255u * recipTable[4 * y] : 0u;
  alignas(64) uint32_t pairs[2 * 8 * kLevels];
  const RowTables t = {s.columns, pairs, gain_mul, s.gains};

  const uint32_t scale_y = BlockScale(s.height);
  const ChromaLayout layout = ChromaLayoutOf(s.chroma_format);
  CompactGrid(s.grid, s.compact);
  uint32_t built = 0xFFFFFFFFu;  // block position of the row curves in `pairs`
  for (uint32_t y = s.row_begin; y < s.row_end; ++y) {
    const BlockPosition row = LocateBlock(y, scale_y);
    const uint32_t key = row.first | (row.second << 8) | (row.fraction << 16);
    if (key != built) {
      BuildRowCurves(s.compact, row, pairs);
      built = key;
    }
    uint8_t* luma = s.luma + size_t{y} * s.luma_stride;
    const uint8_t* in =
        s.source_luma != nullptr ? s.source_luma + size_t{y} * s.source_stride : luma;
    // A sample hangs on the lower row of a vertical pair and on the right
    // pixel of a horizontal one (the record check admits formats 0..3 only).
    uint8_t* chroma = s.chroma + size_t{y / layout.step_y} * s.chroma_stride;
    if (layout.step_y == 2 && (y & 1) == 0) {
      RemapRow<kNoChroma>(t, in, luma, nullptr, width);
    } else if (layout.step_x == 2) {
      RemapRow<kSamplePerPair>(t, in, luma, chroma, width);
    } else {
      RemapRow<kSamplePerPixel>(t, in, luma, chroma, width);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {

namespace {

int32_t RemapRowsWith(const ConstPlane8& source_luma, const Frame8& frame, const uint32_t* grid,
                      uint32_t row_begin, uint32_t row_end,
                      void (*rows)(const SingleFrameRemapStripe&)) {
  const uint32_t width = frame.width();
  // One block: the compact grid (64 x 256 words), then `width` column words
  // and `width` gain bytes.
  constexpr size_t kBytesPerColumn = sizeof(uint32_t) + 1;
  constexpr size_t kCompactBytes = size_t{kGridBlocks} * 256 * sizeof(uint32_t);
  if (uint64_t{width} > (SIZE_MAX - kCompactBytes) / kBytesPerColumn) return HDR_NO_MEMORY;
  uint32_t* compact = static_cast<uint32_t*>(
      Allocate(kCompactBytes + size_t{width} * kBytesPerColumn, kSingleFrameRemapTablesSite));
  if (compact == nullptr) return HDR_NO_MEMORY;
  uint32_t* columns = compact + kCompactBytes / sizeof(uint32_t);
  const uint32_t end = row_end < frame.height() ? row_end : frame.height();
  if (row_begin < end) {
    const SingleFrameRemapStripe stripe = {frame.luma.data,
                                           frame.luma.stride,
                                           frame.chroma.data,
                                           frame.chroma.stride,
                                           grid,
                                           columns,
                                           reinterpret_cast<uint8_t*>(columns + width),
                                           compact,
                                           width,
                                           frame.height(),
                                           frame.chroma_format,
                                           row_begin,
                                           end,
                                           source_luma.data,
                                           source_luma.stride};
    rows(stripe);
  }
  Release(compact);
  return HDR_SUCCESS;
}

// The exported stage on the record's packed planes.
int32_t RunRecordRemap(hdrParams* params, void (*rows)(const SingleFrameRemapStripe&)) {
  if (CheckSingleFrameRemapRecord(params) != HDR_SUCCESS) return HDR_FAILURE;
  const Frame8 frame = PackedFrame(params->frame1Luma, params->frame1Chroma, params->width,
                                   params->height, params->chromaFormat);
  return RemapRowsWith(frame.luma, frame, params->histograms, params->stripeStart,
                       params->stripeEnd, rows);
}

// Offset-binary chroma of one signed byte scaled by the gain g (64..192).
inline uint8_t ScaleChromaByte(uint8_t byte, uint32_t g) {
  const int32_t s = static_cast<int8_t>(byte);
  const int32_t t = static_cast<int32_t>(g) * (4 * s * 257);
  int32_t u = ((t + 32768) >> 16) + 128;
  if (u < 0) u = 0;
  if (u > 255) u = 255;
  return static_cast<uint8_t>(u);
}

}  // namespace

int32_t CheckSingleFrameRemapRecord(const hdrParams* params) {
  if (params == nullptr || params->frame1Luma == nullptr || params->frame1Chroma == nullptr ||
      params->histograms == nullptr) {
    return HDR_FAILURE;
  }
  const uint64_t w = params->width;
  const uint64_t h = params->height;
  if (w == 0 || (w & 1) != 0 || h == 0 || params->chromaFormat > 3) return HDR_FAILURE;
  if (w * h > 0xFFFFFFFFu ||
      ChromaPlaneBytes(params->chromaFormat, params->width, params->height) > 0xFFFFFFFFu) {
    return HDR_FAILURE;
  }
  if (!FitsBlockGrid(params->width) || !FitsBlockGrid(params->height)) return HDR_FAILURE;
  return HDR_SUCCESS;
}

namespace ref {

// Gain in 1/64 of a pixel at curve level k = 4 Y with output luma yout.
static uint32_t Gain(uint32_t k, uint32_t yout) {
  uint32_t g;
  if (k > 15) {
    const uint32_t mul = 255u * recipTable[k];
    g = (yout * mul + 0x80000u) >> 20;
  } else {
    g = 255u * yout / (k + 1);
  }
  if (g < 64) g = 64;
  if (g > 192) g = 192;
  return g;
}

void RemapSingleFrameStripe(const SingleFrameRemapStripe& s) {
  const uint32_t scale_x = BlockScale(s.width);
  // bx | bx1 << 8 | wx << 16: the three column tables in one word per column.
  for (uint32_t x = 0; x < s.width; ++x) {
    const BlockPosition col = LocateBlock(x, scale_x);
    s.columns[x] = col.first | (col.second << 8) | ((32u - col.fraction) << 16);
  }
  const uint32_t scale_y = BlockScale(s.height);
  for (uint32_t y = s.row_begin; y < s.row_end; ++y) {
    const BlockPosition row = LocateBlock(y, scale_y);
    const uint32_t fy = row.fraction;
    const uint32_t* top = s.grid + size_t{8} * row.first * kCurveBins;
    const uint32_t* bottom = s.grid + size_t{8} * row.second * kCurveBins;
    uint8_t* luma = s.luma + size_t{y} * s.luma_stride;
    const uint8_t* in =
        s.source_luma != nullptr ? s.source_luma + size_t{y} * s.source_stride : luma;
    const bool odd_row = (y & 1) != 0;
    for (uint32_t x = 0; x < s.width; ++x) {
      const uint32_t col = s.columns[x];
      const size_t bx = col & 0xFF;
      const size_t bx1 = (col >> 8) & 0xFF;
      const uint32_t wx = col >> 16;
      const uint32_t k = 4u * in[x];
      const uint32_t t = top[bx * kCurveBins + k] * wx + top[bx1 * kCurveBins + k] * (32 - wx);
      const uint32_t b =
          bottom[bx * kCurveBins + k] * wx + bottom[bx1 * kCurveBins + k] * (32 - wx);
      const uint32_t sum = t * (32 - fy) + b * fy;
      uint32_t yout = sum >> 12;
      if (yout > 255) yout = 255;
      luma[x] = static_cast<uint8_t>(yout);

      uint8_t* sample = nullptr;
      switch (s.chroma_format) {
        case 0:
          if (odd_row && (x & 1))
            sample = s.chroma + size_t{y / 2} * s.chroma_stride + 2 * size_t{x / 2};
          break;
        case 1:
          if (x & 1) sample = s.chroma + size_t{y} * s.chroma_stride + 2 * size_t{x / 2};
          break;
        case 2:
          if (odd_row) sample = s.chroma + size_t{y / 2} * s.chroma_stride + 2 * size_t{x};
          break;
        default: sample = s.chroma + size_t{y} * s.chroma_stride + 2 * size_t{x}; break;
      }
      if (sample != nullptr) {
        const uint32_t g = Gain(k, yout);
        sample[0] = ScaleChromaByte(sample[0], g);
        sample[1] = ScaleChromaByte(sample[1], g);
      }
    }
  }
}

int32_t RemapSingleFrameRecord(hdrParams* params) {
  return RunRecordRemap(params, &RemapSingleFrameStripe);
}

int32_t RemapSingleFrameRows(const Frame8& frame, const uint32_t* grid, uint32_t row_begin,
                             uint32_t row_end) {
  return RemapRowsWith(frame.luma, frame, grid, row_begin, row_end, &RemapSingleFrameStripe);
}

int32_t RemapSingleFrameRows(const ConstPlane8& source_luma, const Frame8& frame,
                             const uint32_t* grid, uint32_t row_begin, uint32_t row_end) {
  return RemapRowsWith(source_luma, frame, grid, row_begin, row_end, &RemapSingleFrameStripe);
}

}  // namespace ref

HWY_EXPORT(RemapSingleFrameStripe);

namespace {
void DispatchSingleFrameRemap(const SingleFrameRemapStripe& stripe) {
  HWY_DYNAMIC_DISPATCH(RemapSingleFrameStripe)(stripe);
}
}  // namespace

int32_t RemapSingleFrameRecord(hdrParams* params) {
  return RunRecordRemap(params, &DispatchSingleFrameRemap);
}

int32_t RemapSingleFrameRows(const Frame8& frame, const uint32_t* grid, uint32_t row_begin,
                             uint32_t row_end) {
  return RemapRowsWith(frame.luma, frame, grid, row_begin, row_end, &DispatchSingleFrameRemap);
}

int32_t RemapSingleFrameRows(const ConstPlane8& source_luma, const Frame8& frame,
                             const uint32_t* grid, uint32_t row_begin, uint32_t row_end) {
  return RemapRowsWith(source_luma, frame, grid, row_begin, row_end, &DispatchSingleFrameRemap);
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrSingleFrameEqualize(hdrParams* params) {
  return hdr::RemapSingleFrameRecord(params);
}
#endif  // HWY_ONCE
