// Single-frame equalisation: every luma value of a stripe is remapped through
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
#define HWY_TARGET_INCLUDE "hdrtonemap/single_frame_equalize.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrtonemap/single_frame_equalize.h"
#include "hdrtonemap/tone_curve.h"
#include "platform/platform.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr size_t kLevels = 256;  // 8-bit luma values

// Row curves of one row, as pairs: word 2 (256 c + Y) is V[c][Y] and the
// word after it V[c + 1][Y] (V[7][Y] again for c = 7), so that one 64-bit
// read per pixel fetches both curves it blends. Levels y .. y + Lanes(d) - 1
// of all eight block columns.
template <class D>
HWY_INLINE hn::Vec<D> RowCurve(D d, const uint32_t* top, const uint32_t* bottom, uint32_t upper,
                               uint32_t lower) {
  hn::Vec<D> t, b, unused1, unused2, unused3;
  // Curve level 4y: every fourth bin of the block.
  hn::LoadInterleaved4(d, top, t, unused1, unused2, unused3);
  hn::LoadInterleaved4(d, bottom, b, unused1, unused2, unused3);
  return hn::Add(hn::Mul(t, hn::Set(d, upper)), hn::Mul(b, hn::Set(d, lower)));
}

template <class D>
HWY_INLINE void BuildRowCurvesStep(D d, const uint32_t* top, const uint32_t* bottom,
                                   uint32_t upper, uint32_t lower, size_t y, uint32_t* pairs) {
  auto left = RowCurve(d, top + 4 * y, bottom + 4 * y, upper, lower);
  for (size_t c = 0; c < 8; ++c) {
    const auto right =
        c < 7 ? RowCurve(d, top + (c + 1) * kCurveBins + 4 * y,
                         bottom + (c + 1) * kCurveBins + 4 * y, upper, lower)
              : left;
    hn::StoreInterleaved2(left, right, d, pairs + 2 * (c * kLevels + y));
    left = right;
  }
}

static void BuildRowCurves(const uint32_t* grid, const BlockPosition& row, uint32_t* pairs) {
  const uint32_t* top = grid + 8 * size_t{row.first} * kCurveBins;
  const uint32_t* bottom = grid + 8 * size_t{row.second} * kCurveBins;
  const uint32_t lower = row.fraction;
  const uint32_t upper = 32u - lower;
  // 1, 2, 4 or 8 lanes on every target (vectors of 128-bit multiples), all
  // dividing the 256 levels.
  const hn::CappedTag<uint32_t, 8> d;
  const size_t lanes = hn::Lanes(d);
  for (size_t y = 0; y < kLevels; y += lanes) {
    BuildRowCurvesStep(d, top, bottom, upper, lower, y, pairs);
  }
}

// Per-call tables of the vector rows. A column word holds 256 bx (the pair
// index of its left block column's row curve at Y = 0) in bits 0..15 and
// the left weight wx (1..32) in bits 16..21.
struct RowTables {
  const uint32_t* columns;
  const uint32_t* pairs;     // 8 x 256 row-curve pairs
  const uint32_t* gain_mul;  // 255 * recipTable[4Y], for Y >= 4
};

// left wx + right (32 - wx) = 32 right + (left - right) wx, modulo 2^32;
// limited to 255 (a blend of curve values reaching 1024 would otherwise
// spill into bit 8).
template <class D>
HWY_INLINE hn::Vec<D> BlendCurves(D d, hn::Vec<D> left, hn::Vec<D> right, hn::Vec<D> weight) {
  const auto s = hn::Add(hn::ShiftLeft<5>(right), hn::Mul(hn::Sub(left, right), weight));
  return hn::Min(hn::ShiftRight<12>(s), hn::Set(d, 255u));
}

// Luma gain in 1/64, limited to 64..192, of pixels with input y and output
// yout <= 255, with mul = 255 recip[4y]. For y >= 4: (yout mul + 2^19) >>
// 20, whose product
// stays below 255 * 255 * 61680 + 2^19 < 2^32. For y < 4 the gain is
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
        y0, hn::Set(d, 267386880u),  // 255 * 2^20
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

// Chroma bytes back to offset binary: u = ((g * 4 s * 257 + 32768) >> 16) +
// 128, limited to 0..255. g1028 = 1028 g <= 197376 and |s| <= 128, so the
// product stays below 2^25 in signed lanes.
template <class DI>
HWY_INLINE hn::Vec<DI> ScaleChroma(DI di, hn::Vec<DI> s, hn::Vec<DI> g1028) {
  const auto u = hn::Add(hn::ShiftRight<16>(hn::Add(hn::Mul(s, g1028), hn::Set(di, 32768))),
                         hn::Set(di, 128));
  return hn::Min(hn::Max(u, hn::Zero(di)), hn::Set(di, 255));
}

// Signed chroma bytes of `bytes` as 32-bit lanes.
template <class DI, class V8>
HWY_INLINE hn::Vec<DI> SignedLanes(DI di, V8 bytes) {
  const hn::Rebind<int8_t, DI> di8;
  return hn::PromoteTo(di, hn::BitCast(di8, bytes));
}

// How a row's chroma samples hang on its pixels.
enum ChromaUse {
  kNoChroma = 0,       // rows without chroma samples (even rows of H2V2, H1V2)
  kSamplePerPair = 1,  // H2V2 odd rows, H2V1: one sample per pair, from its right pixel
  kSamplePerPixel = 2  // H1V2 odd rows, H1V1: one sample per pixel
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
HWY_INLINE void EqualizePixels(D d, const RowTables& t, size_t x, uint8_t* luma,
                               uint8_t* chroma) {
  const hn::Rebind<uint8_t, D> d8;
  const hn::RebindToSigned<D> di;
  const size_t n = hn::Lanes(d);
  const auto y = hn::PromoteTo(d, hn::LoadU(d8, luma + x));
  const auto column = hn::LoadU(d, t.columns + x);

  alignas(64) uint32_t entries[HWY_MAX_BYTES / sizeof(uint32_t)];
  alignas(64) uint32_t curves[2 * HWY_MAX_BYTES / sizeof(uint32_t)];
  alignas(64) uint32_t mul[HWY_MAX_BYTES / sizeof(uint32_t)];
  for (size_t i = 0; i < n; ++i) entries[i] = (t.columns[x + i] & 0xFFFFu) + luma[x + i];
  for (size_t i = 0; i < n; ++i) memcpy(curves + 2 * i, t.pairs + 2 * size_t{entries[i]}, 8);
  if (kChroma == kSamplePerPair) {
    for (size_t i = 0; i < n; i += 2) mul[i] = mul[i + 1] = t.gain_mul[luma[x + i + 1]];
  } else if (kChroma == kSamplePerPixel) {
    for (size_t i = 0; i < n; ++i) mul[i] = t.gain_mul[luma[x + i]];
  }
  const auto lo = hn::Load(d, curves);
  const auto hi = hn::Load(d, curves + n);
  const auto out = BlendCurves(d, hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo),
                               hn::ShiftRight<16>(column));
  // Both results lie in 0..255: the byte-taking narrowing is exact.
  hn::StoreU(hn::U8FromU32(out), d8, luma + x);
  if (kChroma == kNoChroma) return;

  const auto k1028 = hn::Set(d, 1028u);
  if (kChroma == kSamplePerPair) {
    const auto g = Gain(d, hn::DupOdd(y), hn::DupOdd(out), hn::Load(d, mul));
    const auto u = ScaleChroma(di, SignedLanes(di, hn::LoadU(d8, chroma + x)),
                               hn::BitCast(di, hn::Mul(g, k1028)));
    hn::StoreU(hn::U8FromU32(hn::BitCast(d, u)), d8, chroma + x);
  } else {
    const auto g = hn::BitCast(di, hn::Mul(Gain(d, y, out, hn::Load(d, mul)), k1028));
    hn::Vec<decltype(d8)> c0, c1;
    hn::LoadInterleaved2(d8, chroma + 2 * x, c0, c1);
    const auto u0 = ScaleChroma(di, SignedLanes(di, c0), g);
    const auto u1 = ScaleChroma(di, SignedLanes(di, c1), g);
    hn::StoreInterleaved2(hn::DemoteTo(d8, u0), hn::DemoteTo(d8, u1), d8, chroma + 2 * x);
  }
}
#endif  // HWY_TARGET != HWY_SCALAR

// One pixel pair (x, x + 1) in one-lane vectors: row tails and the scalar
// target, with the same table reads as whole vectors.
template <int kChroma, class D1>
HWY_INLINE void EqualizePair(D1 d1, const RowTables& t, size_t x, uint8_t* luma,
                             uint8_t* chroma) {
  const hn::Rebind<uint8_t, D1> d8;
  const hn::RebindToSigned<D1> di;
  hn::Vec<D1> y[2], out[2], mul[2];
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t level = luma[x + i];
    const uint32_t column = t.columns[x + i];
    const size_t entry = (column & 0xFFFFu) + level;
    y[i] = hn::Set(d1, level);
    out[i] = BlendCurves(d1, hn::Set(d1, t.pairs[2 * entry]), hn::Set(d1, t.pairs[2 * entry + 1]),
                         hn::Set(d1, column >> 16));
    mul[i] = hn::Set(d1, t.gain_mul[level]);
  }
  for (size_t i = 0; i < 2; ++i) {
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, out[i])), d8, luma + x + i);
  }
  if (kChroma == kNoChroma) return;
  // One sample per pair: bytes x, x + 1 with the right pixel's gain. One per
  // pixel: bytes 2x, 2x + 1 (left gain) and 2x + 2, 2x + 3 (right gain).
  const size_t first = kChroma == kSamplePerPair ? 1 : 0;
  uint8_t* sample = kChroma == kSamplePerPair ? chroma + x : chroma + 2 * x;
  for (size_t i = first; i < 2; ++i) {
    const auto g = hn::BitCast(di, hn::Mul(Gain(d1, y[i], out[i], mul[i]), hn::Set(d1, 1028u)));
    for (size_t b = 0; b < 2; ++b) {
      uint8_t* byte = sample + 2 * (i - first) + b;
      const auto u = ScaleChroma(di, SignedLanes(di, hn::LoadU(d8, byte)), g);
      hn::StoreU(hn::DemoteTo(d8, u), d8, byte);
    }
  }
}

template <int kChroma>
HWY_NOINLINE void EqualizeRow(const RowTables& tables, uint8_t* luma, uint8_t* chroma,
                              size_t width) {
  // A local copy: the row stores cannot alias it, so its pointers stay in
  // registers.
  const RowTables t = tables;
  size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const size_t lanes = hn::Lanes(d);
  for (; x + lanes <= width; x += lanes) EqualizePixels<kChroma>(d, t, x, luma, chroma);
#endif
  const hn::CappedTag<uint32_t, 1> d1;
  for (; x < width; x += 2) EqualizePair<kChroma>(d1, t, x, luma, chroma);
}

static void EqualizeRows(const EqualizeStripe& s) {
  const size_t width = s.width;
  const uint32_t scale_x = BlockScale(s.width);
  for (uint32_t x = 0; x < s.width; ++x) {
    const BlockPosition col = LocateBlock(x, scale_x);
    s.columns[x] = (col.first * static_cast<uint32_t>(kLevels)) | ((32u - col.fraction) << 16);
  }
  alignas(64) uint32_t gain_mul[kLevels];
  for (size_t y = 0; y < kLevels; ++y) gain_mul[y] = y >= 4 ? 255u * recipTable[4 * y] : 0u;
  alignas(64) uint32_t pairs[2 * 8 * kLevels];
  const RowTables t = {s.columns, pairs, gain_mul};

  const uint32_t scale_y = BlockScale(s.height);
  uint32_t built = 0xFFFFFFFFu;  // block position of the row curves in `pairs`
  for (uint32_t y = s.row_begin; y < s.row_end; ++y) {
    const BlockPosition row = LocateBlock(y, scale_y);
    const uint32_t key = row.first | (row.second << 8) | (row.fraction << 16);
    if (key != built) {
      BuildRowCurves(s.grid, row, pairs);
      built = key;
    }
    uint8_t* luma = s.luma + size_t{y} * width;
    const bool odd = (y & 1) != 0;
    switch (s.chroma_format) {
      case 0:  // H2V2: the bottom-right pixel of each 2 x 2 group
        if (odd) {
          EqualizeRow<kSamplePerPair>(t, luma, s.chroma + size_t{y / 2} * width, width);
        } else {
          EqualizeRow<kNoChroma>(t, luma, nullptr, width);
        }
        break;
      case 1:  // H2V1: the right pixel of each pair
        EqualizeRow<kSamplePerPair>(t, luma, s.chroma + size_t{y} * width, width);
        break;
      case 2:  // H1V2: every pixel of the lower row
        if (odd) {
          EqualizeRow<kSamplePerPixel>(t, luma, s.chroma + size_t{y / 2} * 2 * width, width);
        } else {
          EqualizeRow<kNoChroma>(t, luma, nullptr, width);
        }
        break;
      default:  // H1V1 (the record check admits 0..3 only)
        EqualizeRow<kSamplePerPixel>(t, luma, s.chroma + size_t{y} * 2 * width, width);
        break;
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {

namespace {

// First block index of the last coordinate of a dimension, computed without
// wrapping: when the 32-bit product of LocateBlock would wrap, this is large.
uint64_t LastFirstBlock(uint32_t dimension) {
  const uint64_t p = ((uint64_t{dimension} - 1) * 32u * BlockScale(dimension)) >> 16;
  return p < 15 ? 0 : (p - 15) >> 5;
}

int32_t RunEqualize(hdrParams* params, void (*rows)(const EqualizeStripe&)) {
  if (CheckEqualizeRecord(params) != HDR_SUCCESS) return HDR_FAILURE;
  const uint32_t width = params->width;
  // One table of `width` words holds every per-column value of a call.
  if (uint64_t{width} > SIZE_MAX / sizeof(uint32_t)) return HDR_NO_MEMORY;
  uint32_t* columns =
      static_cast<uint32_t*>(Allocate(size_t{width} * sizeof(uint32_t), kEqualizeTablesSite));
  if (columns == nullptr) return HDR_NO_MEMORY;
  const uint32_t end = params->stripeEnd < params->height ? params->stripeEnd : params->height;
  if (params->stripeStart < end) {
    const EqualizeStripe stripe = {params->frame1Luma, params->frame1Chroma,
                                   params->histograms, columns,
                                   width,              params->height,
                                   params->chromaFormat, params->stripeStart,
                                   end};
    rows(stripe);
  }
  Release(columns);
  return HDR_SUCCESS;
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

int32_t CheckEqualizeRecord(const hdrParams* params) {
  if (params == nullptr || params->frame1Luma == nullptr || params->frame1Chroma == nullptr ||
      params->histograms == nullptr) {
    return HDR_FAILURE;
  }
  const uint64_t w = params->width;
  const uint64_t h = params->height;
  if (w == 0 || (w & 1) != 0 || h == 0 || params->chromaFormat > 3) return HDR_FAILURE;
  const uint64_t chroma_rows = (params->chromaFormat == 0 || params->chromaFormat == 2) ? h / 2 : h;
  const uint64_t chroma_row_bytes = params->chromaFormat >= 2 ? 2 * w : w;
  if (w * h > 0xFFFFFFFFu || chroma_rows * chroma_row_bytes > 0xFFFFFFFFu) return HDR_FAILURE;
  if (LastFirstBlock(params->width) > 7 || LastFirstBlock(params->height) > 7) return HDR_FAILURE;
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

void EqualizeRows(const EqualizeStripe& s) {
  const size_t width = s.width;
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
    uint8_t* luma = s.luma + size_t{y} * width;
    const bool odd_row = (y & 1) != 0;
    for (uint32_t x = 0; x < s.width; ++x) {
      const uint32_t col = s.columns[x];
      const size_t bx = col & 0xFF;
      const size_t bx1 = (col >> 8) & 0xFF;
      const uint32_t wx = col >> 16;
      const uint32_t k = 4u * luma[x];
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
          if (odd_row && (x & 1)) sample = s.chroma + size_t{y / 2} * width + 2 * size_t{x / 2};
          break;
        case 1:
          if (x & 1) sample = s.chroma + size_t{y} * width + 2 * size_t{x / 2};
          break;
        case 2:
          if (odd_row) sample = s.chroma + size_t{y / 2} * 2 * width + 2 * size_t{x};
          break;
        default:
          sample = s.chroma + size_t{y} * 2 * width + 2 * size_t{x};
          break;
      }
      if (sample != nullptr) {
        const uint32_t g = Gain(k, yout);
        sample[0] = ScaleChromaByte(sample[0], g);
        sample[1] = ScaleChromaByte(sample[1], g);
      }
    }
  }
}

int32_t SingleFrameEqualize(hdrParams* params) { return RunEqualize(params, &EqualizeRows); }

}  // namespace ref

HWY_EXPORT(EqualizeRows);

namespace {
void DispatchEqualizeRows(const EqualizeStripe& stripe) {
  HWY_DYNAMIC_DISPATCH(EqualizeRows)(stripe);
}
}  // namespace

}  // namespace hdr

extern "C" HDR_API int32_t hdrSingleFrameEqualize(hdrParams* params) {
  return hdr::RunEqualize(params, &hdr::DispatchEqualizeRows);
}
#endif  // HWY_ONCE
