// Two-frame remap: the fused 16-bit image of one stripe of rows is
// remapped through the tone curves of the four nearest blocks into the 8-bit
// output planes, and each chroma pair is scaled by the luma gain of its
// bottom-right pixel (the vector kernel hdrTwoFrameChromaProcess).
//
// The rows do not read four curves per pixel. The blend is linear and wraps
// modulo 2^32 like the four-read form, so with a = the column's lo weight
// and fx = 32 - a
//   s = a V[lo][v] + fx V[hi][v],  V[c][v] = C(loY, c)[v] (32 - fy) + C(hiY, c)[v] fy,
// and the row curves V are rebuilt only when the row's block position
// changes (about every 12 rows on a 3000-row frame). The scalar oracle walks
// the column runs; the vector rows expand them once per call into one word
// per column and read both curves of a pixel with one 64-bit load.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrtonemap/two_frame_remap.cc"  // path from the source root
#include <hwy/foreach_target.h>                             // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrtonemap/single_frame_remap.h"
#include "hdrtonemap/tone_curve.h"
#include "hdrtonemap/two_frame_remap.h"
#include "platform/platform.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ((c 257 g + 32768) >> 16) + 128 for signed 16-bit c and g in 64..192.
// |c 257 g| <= 32768 * 257 * 192 = 1616904192, so neither the product nor
// the rounding addition leaves int32 (the wrap of the 32-bit product never
// happens), and the shifted value lies in -24672..24671: its 16-bit
// truncation and the 16-bit addition of 128 change nothing, and the
// saturating narrowing to bytes is the final limit to 0..255.
template <class D32>
HWY_INLINE hn::Vec<D32> ScaleChroma(D32 d32, hn::Vec<D32> c, hn::Vec<D32> g) {
  const auto t = hn::Mul(hn::Mul(c, hn::Set(d32, 257)), g);
  return hn::Add(hn::ShiftRight<16>(hn::Add(t, hn::Set(d32, 32768))), hn::Set(d32, 128));
}

template <class D32>
HWY_INLINE hn::Vec<D32> LimitedGains(D32 d32, const uint16_t* gains) {
  const hn::Rebind<uint16_t, D32> du16;
  const hn::RebindToUnsigned<D32> du32;
  const auto g = hn::Min(hn::Max(hn::LoadU(du16, gains), hn::Set(du16, 64)), hn::Set(du16, 192));
  return hn::BitCast(d32, hn::PromoteTo(du32, g));
}

// Lanes(d32) pairs: both values of pair j take gain j and keep their places.
template <class D32>
HWY_INLINE void ChromaPairs(D32 d32, const int16_t* in, const uint16_t* gains, uint8_t* out) {
  const hn::Rebind<int16_t, D32> d16;
  const hn::Rebind<uint8_t, D32> d8;
  hn::Vec<decltype(d16)> first, second;
  hn::LoadInterleaved2(d16, in, first, second);
  const auto g = LimitedGains(d32, gains);
  const auto out_first = ScaleChroma(d32, hn::PromoteTo(d32, first), g);
  const auto out_second = ScaleChroma(d32, hn::PromoteTo(d32, second), g);
  hn::StoreInterleaved2(hn::DemoteTo(d8, out_first), hn::DemoteTo(d8, out_second), d8, out);
}

// The first value of a pair alone (an odd count's last value).
template <class D1>
HWY_INLINE void ChromaValue(D1 d1, const int16_t* in, const uint16_t* gain, uint8_t* out) {
  const hn::Rebind<int16_t, D1> d16;
  const hn::Rebind<uint8_t, D1> d8;
  const auto c = hn::PromoteTo(d1, hn::LoadU(d16, in));
  hn::StoreU(hn::DemoteTo(d8, ScaleChroma(d1, c, LimitedGains(d1, gain))), d8, out);
}

static void ChromaProcess(const int16_t* HWY_RESTRICT in, uint8_t* HWY_RESTRICT out,
                          const uint16_t* HWY_RESTRICT gains, int32_t count) {
  if (count <= 0) return;
  const size_t values = static_cast<size_t>(count);
  const size_t pairs = values / 2;
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t j = 0;
  for (; j + lanes <= pairs; j += lanes) ChromaPairs(d, in + 2 * j, gains + j, out + 2 * j);
  // Tails in one-lane vectors: nothing past `count` is read or written.
  const hn::CappedTag<int32_t, 1> d1;
  for (; j < pairs; ++j) ChromaPairs(d1, in + 2 * j, gains + j, out + 2 * j);
  if (values & 1) ChromaValue(d1, in + 2 * j, gains + j, out + 2 * j);
}

// Names of their own, not the single-frame remap's: both files define their
// helpers in the same namespace, and two different bodies under one name
// would leave the linker to keep either where the compiler does not inline
// them (-O0 does not), which ran this file with the other's 256-level curves.
// Row curves as pairs: word 2 (1024 c + v) is V[c][v] and the word after it
// V[c + 1][v] (V[7][v] again for c = 7). This step fills levels
// v .. v + Lanes(d) - 1 of all eight block columns.
template <class D>
HWY_INLINE void BuildFusedRowCurvesStep(D d, const uint32_t* top, const uint32_t* bottom,
                                        uint32_t upper, uint32_t lower, size_t v, uint32_t* pairs) {
  const auto up = hn::Set(d, upper);
  const auto down = hn::Set(d, lower);
  auto left = hn::Add(hn::Mul(hn::LoadU(d, top + v), up), hn::Mul(hn::LoadU(d, bottom + v), down));
  for (size_t c = 0; c < 8; ++c) {
    const size_t next = (c + 1) * kCurveBins + v;
    const auto right = c < 7 ? hn::Add(hn::Mul(hn::LoadU(d, top + next), up),
                                       hn::Mul(hn::LoadU(d, bottom + next), down))
                             : left;
    hn::StoreInterleaved2(left, right, d, pairs + 2 * (c * kCurveBins + v));
    left = right;
  }
}

static void BuildRowCurvePairs(const uint32_t* grid, const BlockPosition& row, uint32_t* pairs) {
  const uint32_t* top = grid + size_t{row.first} * 8 * kCurveBins;
  const uint32_t* bottom = grid + size_t{row.second} * 8 * kCurveBins;
  const uint32_t lower = row.fraction;
  // 1, 2, 4 or 8 lanes on every target, all dividing the 1024 levels.
  const hn::CappedTag<uint32_t, 8> d;
  for (size_t v = 0; v < kCurveBins; v += hn::Lanes(d)) {
    BuildFusedRowCurvesStep(d, top, bottom, 32u - lower, lower, v, pairs);
  }
}

// Levels 0..255 of a blend a lo + (32 - a) hi = 32 hi + a (lo - hi), modulo
// 2^32 like the four-read form, limited to 255: a blend of curve tops
// reaching 1024 would spill into bit 8.
template <class D>
HWY_INLINE hn::Vec<D> BlendFusedCurves(D d, hn::Vec<D> lo, hn::Vec<D> hi, hn::Vec<D> a) {
  const auto s = hn::Add(hn::ShiftLeft<5>(hi), hn::Mul(hn::Sub(lo, hi), a));
  return hn::Min(hn::ShiftRight<12>(s), hn::Set(d, 255u));
}

// A column word holds 1024 lo (the pair index of its row curves at level 0)
// in bits 0..15 and its lo weight a (1..32) in bits 16..21.
#if HWY_TARGET != HWY_SCALAR
// Lanes(d) pixels from column x (Lanes(d) is even here). The table reads are
// scalar, one 64-bit read per pixel for both of its curves, with indices
// formed in vector code: on the x86 cores we measured this beats hardware
// gathers, and elsewhere gathers are emulated the same way.
template <class D>
HWY_INLINE void RemapPixels(D d, const uint16_t* in, const uint32_t* columns, const uint32_t* pairs,
                            uint8_t* out) {
  const hn::Rebind<uint16_t, D> d16;
  const hn::Rebind<uint8_t, D> d8;
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(uint32_t);
  const size_t n = hn::Lanes(d);
  const auto v = hn::Min(hn::PromoteTo(d, hn::LoadU(d16, in)), hn::Set(d, kMaxFusedLevel));
  const auto column = hn::LoadU(d, columns);
  alignas(64) uint32_t entries[kMaxLanes];
  alignas(64) uint32_t curves[2 * kMaxLanes];
  hn::Store(hn::Add(hn::And(column, hn::Set(d, 0xFFFFu)), v), d, entries);
  for (size_t i = 0; i < n; ++i) memcpy(curves + 2 * i, pairs + 2 * size_t{entries[i]}, 8);
  const auto first = hn::Load(d, curves);
  const auto second = hn::Load(d, curves + n);
  const auto level = BlendFusedCurves(d, hn::ConcatEven(d, second, first),
                                      hn::ConcatOdd(d, second, first), hn::ShiftRight<16>(column));
  // 0..255: the narrowing to bytes is exact.
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D>(), level)), d8, out);
}
#endif  // HWY_TARGET != HWY_SCALAR

// One pixel in one-lane vectors: row tails and the scalar target.
template <class D1>
HWY_INLINE void RemapPixel(D1 d1, const uint16_t* in, const uint32_t* columns,
                           const uint32_t* pairs, uint8_t* out) {
  const uint32_t column = columns[0];
  const uint32_t* pair = pairs + 2 * size_t{(column & 0xFFFFu) + FusedLevel(in[0])};
  const auto level =
      BlendFusedCurves(d1, hn::Set(d1, pair[0]), hn::Set(d1, pair[1]), hn::Set(d1, column >> 16));
  out[0] = static_cast<uint8_t>(hn::GetLane(level));
}

// Lanes(d) gains of the pairs starting at column 2 j: each from the
// bottom-right pixel (odd column) of its 2 x 2 group, with
// mul[v] = 255 recipTable[v]; the 16 darkest levels divide instead, one
// lane at a time (they are rare). Gains stay below 65026, so the narrowing
// to 16 bits is exact.
template <class D>
HWY_INLINE void GainStep(D d, const uint16_t* in, const uint8_t* out, const uint32_t* mul,
                         uint16_t* gains) {
  const hn::Rebind<uint16_t, D> d16;
  const hn::Rebind<uint8_t, D> d8;
  const hn::RebindToSigned<D> di;
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(uint32_t);
  hn::Vec<decltype(d16)> in_even, in_odd;
  hn::LoadInterleaved2(d16, in, in_even, in_odd);
  hn::Vec<decltype(d8)> out_even, out_odd;
  hn::LoadInterleaved2(d8, out, out_even, out_odd);
  const auto v = hn::Min(hn::PromoteTo(d, in_odd), hn::Set(d, kMaxFusedLevel));
  const auto o = hn::PromoteTo(d, out_odd);
  alignas(64) uint32_t levels[kMaxLanes];
  alignas(64) uint32_t factors[kMaxLanes];
  hn::Store(v, d, levels);
  const size_t n = hn::Lanes(d);
  for (size_t i = 0; i < n; ++i) factors[i] = mul[levels[i]];
  auto g = hn::ShiftRight<20>(hn::Add(hn::Mul(hn::Load(d, factors), o), hn::Set(d, 0x80000u)));
  if (HWY_UNLIKELY(!hn::AllFalse(d, hn::Lt(v, hn::Set(d, 16u))))) {
    alignas(64) uint32_t lane_gains[kMaxLanes];
    alignas(64) uint32_t outs[kMaxLanes];
    hn::Store(g, d, lane_gains);
    hn::Store(o, d, outs);
    for (size_t i = 0; i < n; ++i) {
      if (levels[i] <= 15) lane_gains[i] = ChromaGain(levels[i], outs[i]);
    }
    g = hn::Load(d, lane_gains);
  }
  hn::StoreU(hn::DemoteTo(d16, hn::BitCast(di, g)), d16, gains);
}

static void RemapFusedStripe(const FusedRemapStripe& s) {
  const size_t width = s.width;
  for (uint32_t k = 0; k < s.run_count; ++k) {
    const ColumnRun& run = s.runs[k];
    const uint32_t word = (run.lo * kCurveBins) | (run.weight << 16);
    for (uint32_t x = run.start; x < s.runs[k + 1].start; ++x) s.columns[x] = word;
  }
  const hn::ScalableTag<uint32_t> d;
  const hn::CappedTag<uint32_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  const uint32_t scale_y = BlockScale(s.height);
  uint32_t built = 0xFFFFFFFFu;  // row position of the curves in s.curves
  for (uint32_t y = s.row_begin; y < s.row_end; ++y) {
    const BlockPosition row = LocateBlock(y, scale_y);
    const uint32_t key = row.first | (row.second << 8) | (row.fraction << 16);
    if (key != built) {
      BuildRowCurvePairs(s.grid, row, s.curves);
      built = key;
    }
    const uint16_t* in = s.luma_in + size_t{y} * width;
    uint8_t* out = s.luma_out + size_t{y} * s.luma_out_stride;
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    for (; x + lanes <= width; x += lanes) RemapPixels(d, in + x, s.columns + x, s.curves, out + x);
#endif
    for (; x < width; ++x) RemapPixel(d1, in + x, s.columns + x, s.curves, out + x);
    if ((y & 1) == 0) continue;
    const size_t pairs = width / 2;
    size_t j = 0;
    for (; j + lanes <= pairs; j += lanes) {
      GainStep(d, in + 2 * j, out + 2 * j, s.gain_mul, s.gains + j);
    }
    for (; j < pairs; ++j) GainStep(d1, in + 2 * j, out + 2 * j, s.gain_mul, s.gains + j);
    ChromaProcess(s.chroma_in + size_t{y / 2} * width,
                  s.chroma_out + size_t{y / 2} * s.chroma_out_stride, s.gains,
                  static_cast<int32_t>(width));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {

namespace ref {

void TwoFrameChromaProcess(const int16_t* chromaIn, uint8_t* chromaOut, const uint16_t* gains,
                           int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint16_t g = gains[i / 2];
    if (g < 64) g = 64;
    if (g > 192) g = 192;
    const int32_t c = chromaIn[i];
    const uint32_t t = static_cast<uint32_t>(c * 257) * g;  // wraps in 32 bits
    // The rounding addition in 64 bits, then an arithmetic shift.
    const int64_t shifted = (int64_t{static_cast<int32_t>(t)} + 32768) >> 16;
    const uint16_t u = static_cast<uint16_t>(shifted);
    const uint16_t w = static_cast<uint16_t>(u + 128u);
    int32_t v = static_cast<int16_t>(w);
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    chromaOut[i] = static_cast<uint8_t>(v);
  }
}

}  // namespace ref

HWY_EXPORT(ChromaProcess);
HWY_EXPORT(RemapFusedStripe);

void TwoFrameChromaProcess(const int16_t* chromaIn, uint8_t* chromaOut, const uint16_t* gains,
                           int32_t count) {
  HWY_DYNAMIC_DISPATCH(ChromaProcess)(chromaIn, chromaOut, gains, count);
}

namespace {

constexpr size_t kRowCurveValues = size_t{8} * kCurveBins;  // one block row of curves

// Row curves of the eight block columns for one row position; the curves of
// block row r lie one after another from block 8 r on.
void BuildRowCurves(const uint32_t* grid, const BlockPosition& row, uint32_t* curves) {
  const uint32_t* top = grid + size_t{row.first} * kRowCurveValues;
  const uint32_t* bottom = grid + size_t{row.second} * kRowCurveValues;
  const uint32_t lower = row.fraction;
  const uint32_t upper = 32u - lower;
  for (size_t i = 0; i < kRowCurveValues; ++i) curves[i] = top[i] * upper + bottom[i] * lower;
}

int32_t RemapWith(const ConstPlane16& luma, const ConstPlaneS16& chroma, const Frame8& out,
                  const uint32_t* grid, uint32_t row_begin, uint32_t row_end,
                  void (*rows)(const FusedRemapStripe&)) {
  const uint32_t width = luma.width;
  const uint32_t height = luma.height;
  row_end = StripeRowEnd(row_end, height);
  if (row_begin >= row_end) return HDR_SUCCESS;

  // One block: the runs with their end mark, the column words, the row
  // curves, the gain factors and the gain row. Widths inside the block grid (the record check
  // admits no more than 185003) keep it below 1 MiB.
  const uint32_t run_count = CountColumnRuns(width);
  const size_t run_bytes = (size_t{run_count} + 1) * sizeof(ColumnRun);
  const size_t column_bytes = size_t{width} * sizeof(uint32_t);
  const size_t curve_bytes = 2 * kRowCurveValues * sizeof(uint32_t);
  const size_t mul_bytes = size_t{kCurveBins} * sizeof(uint32_t);
  const size_t gain_bytes = size_t{width / 2} * sizeof(uint16_t);
  uint8_t* block = static_cast<uint8_t*>(Allocate(
      run_bytes + column_bytes + curve_bytes + mul_bytes + gain_bytes, kFusedRemapTablesSite));
  if (block == nullptr) return HDR_NO_MEMORY;
  ColumnRun* runs = reinterpret_cast<ColumnRun*>(block);
  BuildColumnRuns(width, runs);
  uint8_t* columns = block + run_bytes;
  uint8_t* curves = columns + column_bytes;
  uint32_t* gain_mul = reinterpret_cast<uint32_t*>(curves + curve_bytes);
  for (uint32_t v = 0; v < kCurveBins; ++v) gain_mul[v] = 255u * recipTable[v];
  const FusedRemapStripe stripe = {luma.data,
                                   chroma.data,
                                   out.luma.data,
                                   out.luma.stride,
                                   out.chroma.data,
                                   out.chroma.stride,
                                   grid,
                                   runs,
                                   run_count,
                                   reinterpret_cast<uint32_t*>(columns),
                                   reinterpret_cast<uint32_t*>(curves),
                                   gain_mul,
                                   reinterpret_cast<uint16_t*>(gain_mul + kCurveBins),
                                   width,
                                   height,
                                   row_begin,
                                   row_end};
  rows(stripe);
  Release(block);
  return HDR_SUCCESS;
}

// The exported stage on the record: fused planes in frame2Luma and
// frame2Chroma, the output in frame 1's, all packed.
int32_t RunRecordRemap(hdrParams* params, void (*rows)(const FusedRemapStripe&)) {
  if (CheckTwoFrameRecord(params) != HDR_SUCCESS || params->histograms == nullptr) {
    return HDR_FAILURE;
  }
  const uint32_t w = params->width, h = params->height;
  return RemapWith(PackedPlane(reinterpret_cast<const uint16_t*>(params->frame2Luma), w, h),
                   PackedPlane(reinterpret_cast<const int16_t*>(params->frame2Chroma), w, h / 2),
                   PackedFrame(params->frame1Luma, params->frame1Chroma, w, h, kH2V2),
                   params->histograms, params->stripeStart, params->stripeEnd, rows);
}

void DispatchFusedRemap(const FusedRemapStripe& stripe) {
  HWY_DYNAMIC_DISPATCH(RemapFusedStripe)(stripe);
}

}  // namespace

namespace ref {

void RemapFusedStripe(const FusedRemapStripe& s) {
  const size_t width = s.width;
  const uint32_t scale_y = BlockScale(s.height);
  uint32_t built = 0xFFFFFFFFu;  // row position of the curves in s.curves
  for (uint32_t y = s.row_begin; y < s.row_end; ++y) {
    const BlockPosition row = LocateBlock(y, scale_y);
    const uint32_t key = row.first | (row.second << 8) | (row.fraction << 16);
    if (key != built) {
      BuildRowCurves(s.grid, row, s.curves);
      built = key;
    }
    const uint16_t* in = s.luma_in + size_t{y} * width;
    uint8_t* out = s.luma_out + size_t{y} * s.luma_out_stride;
    for (uint32_t k = 0; k < s.run_count; ++k) {
      const ColumnRun& run = s.runs[k];
      const uint32_t a = run.weight;
      const uint32_t fx = 32u - a;
      const uint32_t* lo = s.curves + size_t{run.lo} * kCurveBins;
      const uint32_t* hi = s.curves + size_t{run.hi} * kCurveBins;
      for (uint32_t x = run.start; x < s.runs[k + 1].start; ++x) {
        const uint32_t v = FusedLevel(in[x]);
        const uint32_t level = (a * lo[v] + fx * hi[v]) >> 12;
        out[x] = static_cast<uint8_t>(level > 255 ? 255 : level);
      }
    }
    if ((y & 1) == 0) continue;
    for (size_t j = 0; j < width / 2; ++j) {
      s.gains[j] = ChromaGain(FusedLevel(in[2 * j + 1]), out[2 * j + 1]);
    }
    TwoFrameChromaProcess(s.chroma_in + size_t{y / 2} * width,
                          s.chroma_out + size_t{y / 2} * s.chroma_out_stride, s.gains,
                          static_cast<int32_t>(width));
  }
}

int32_t RemapFusedRecord(hdrParams* params) { return RunRecordRemap(params, &RemapFusedStripe); }

int32_t RemapFusedRows(const ConstPlane16& luma, const ConstPlaneS16& chroma, const Frame8& out,
                       const uint32_t* grid, uint32_t row_begin, uint32_t row_end) {
  return RemapWith(luma, chroma, out, grid, row_begin, row_end, &RemapFusedStripe);
}

}  // namespace ref

uint32_t CountColumnRuns(uint32_t width) {
  const uint32_t scale = BlockScale(width);
  uint32_t runs = 0;
  uint32_t previous = 0xFFFFFFFFu;
  for (uint32_t x = 0; x < width; ++x) {
    const BlockPosition col = LocateBlock(x, scale);
    const uint32_t p = col.first * 32u + col.fraction;
    if (p != previous) ++runs;
    previous = p;
  }
  return runs;
}

void BuildColumnRuns(uint32_t width, ColumnRun* runs) {
  const uint32_t scale = BlockScale(width);
  uint32_t n = 0;
  uint32_t previous = 0xFFFFFFFFu;
  for (uint32_t x = 0; x < width; ++x) {
    const BlockPosition col = LocateBlock(x, scale);
    const uint32_t p = col.first * 32u + col.fraction;
    if (p != previous) runs[n++] = {x, col.first, col.second, 32u - col.fraction};
    previous = p;
  }
  runs[n] = {width, 0, 0, 0};
}

int32_t CheckTwoFrameRecord(const hdrParams* params) {
  if (params == nullptr || params->frame2Luma == nullptr || params->frame2Chroma == nullptr ||
      params->frame1Luma == nullptr || params->frame1Chroma == nullptr) {
    return HDR_FAILURE;
  }
  // The fused planes are read as 16-bit values.
  if ((reinterpret_cast<uintptr_t>(params->frame2Luma) & 1) != 0 ||
      (reinterpret_cast<uintptr_t>(params->frame2Chroma) & 1) != 0) {
    return HDR_FAILURE;
  }
  const uint32_t w = params->width;
  const uint32_t h = params->height;
  if (w == 0 || h == 0 || (w & 1) != 0 || (h & 1) != 0) return HDR_FAILURE;
  if (uint64_t{w} * h > SIZE_MAX / sizeof(uint16_t)) return HDR_FAILURE;
  if (!FitsBlockGrid(w) || !FitsBlockGrid(h)) return HDR_FAILURE;
  return HDR_SUCCESS;
}

int32_t RemapFusedRecord(hdrParams* params) { return RunRecordRemap(params, &DispatchFusedRemap); }

int32_t RemapFusedRows(const ConstPlane16& luma, const ConstPlaneS16& chroma, const Frame8& out,
                       const uint32_t* grid, uint32_t row_begin, uint32_t row_end) {
  return RemapWith(luma, chroma, out, grid, row_begin, row_end, &DispatchFusedRemap);
}

}  // namespace hdr

extern "C" {

HDR_API int32_t hdrTwoFrameEqualize(hdrParams* params) { return hdr::RemapFusedRecord(params); }

HDR_API void hdrTwoFrameChromaProcess(const int16_t* chromaIn, uint8_t* chromaOut,
                                      const uint16_t* gains, int32_t count) {
  hdr::TwoFrameChromaProcess(chromaIn, chromaOut, gains, count);
}

}  // extern "C"
#endif  // HWY_ONCE
