// Vector lookups of the conversion: each 8-bit code indexes a 256-entry
// table of levels (word_lookup-inl.h: AVX-512 word permutes, arm64 TBL on
// byte planes). Other targets, and the pixels after the last whole vector,
// look up one pixel at a time: 32-bit gathers measured no faster than that
// on AVX2 and slower where they are emulated. The highlight weight is computed, not looked up: its
// table is 255 up to quarter level 185, 255 - round(8.8 (i - 185)) up to 214 and 0 after, which is
// 255 - floor((88 c + 5) / 10) with c = clamp(i, 185, 214) - 185 (no entry lies halfway; 2557 / 10
// rounds to 255 at the end), and floor(x / 10) = (x 6554) >> 16 for every x below 2^14, since 6554
// / 2^16 overshoots 1/10 by less than 1/10 of a unit up there.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/level_lookup.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/gamma_lookup.h"
#include "hdrcolorgamma/level_lookup.h"
#include "hdrcolorgamma/word_lookup-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The weight of the largest level m, in lanes wide enough for 255 * 6554.
template <class D>
HWY_INLINE hn::Vec<D> Weight(D d, hn::Vec<D> m) {
  const auto index = hn::ShiftRight<2>(hn::Add(hn::Min(m, hn::Set(d, 1023)), hn::Set(d, 2)));
  const auto c =
      hn::Sub(hn::Min(hn::Max(index, hn::Set(d, 185)), hn::Set(d, 214)), hn::Set(d, 185));
  const auto x = hn::Add(hn::Mul(c, hn::Set(d, 88)), hn::Set(d, 5));
  return hn::Sub(hn::Set(d, 255), hn::ShiftRight<16>(hn::Mul(x, hn::Set(d, 6554))));
}

#if defined(HDR_WORD_LOOKUP_PERMUTES)
#define HDR_LEVEL_LOOKUP_WORDS 1
template <class D16>
HWY_INLINE hn::Vec<D16> Look(D16, const WordTable& table, const uint16_t* codes) {
  return hn::Vec<D16>{table.Look(_mm512_loadu_si512(codes))};
}
#elif defined(HDR_WORD_LOOKUP_BYTE_PLANES)
#define HDR_LEVEL_LOOKUP_BYTES 1
#endif

static void LevelsAndWeightsRow(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                                const LevelTables& t, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  size_t i = 0;
#if defined(HDR_LEVEL_LOOKUP_WORDS)
  {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Rebind<int16_t, decltype(d16)> di;
    const size_t lanes = hn::Lanes(d16);
    const WordTable tr(t.level[0]), tg(t.level[1]), tb(t.level[2]);
    for (; i + lanes <= n; i += lanes) {
      const auto lr = Look(d16, tr, r + i);
      const auto lg = Look(d16, tg, g + i);
      const auto lb = Look(d16, tb, b + i);
      hn::StoreU(lg, d16, g + i);
      // In 16-bit lanes: 88 c + 5 <= 2557, and its product's high half is
      // the shift by 16.
      const auto m = hn::Max(hn::Max(lr, lg), lb);
      const auto index =
          hn::ShiftRight<2>(hn::Add(hn::Min(m, hn::Set(d16, 1023)), hn::Set(d16, 2)));
      const auto c =
          hn::Sub(hn::Min(hn::Max(index, hn::Set(d16, 185)), hn::Set(d16, 214)), hn::Set(d16, 185));
      const auto x = hn::Add(hn::Mul(c, hn::Set(d16, 88)), hn::Set(d16, 5));
      const auto w = hn::Sub(hn::Set(d16, 255), hn::MulHigh(x, hn::Set(d16, 6554)));
      hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, w)), d8, weight + i);
    }
  }
#elif defined(HDR_LEVEL_LOOKUP_BYTES)
  {
    const hn::Full128<uint16_t> d16;
    const hn::Full128<uint32_t> d32;
    const hn::Full64<uint8_t> d8;
    const BytePlanes tr(t.low[0], t.high[0]), tg(t.low[1], t.high[1]), tb(t.low[2], t.high[2]);
    for (; i + 8 <= n; i += 8) {
      const uint16x8_t lr = tr.Look(vld1q_u16(r + i));
      const uint16x8_t lg = tg.Look(vld1q_u16(g + i));
      const uint16x8_t lb = tb.Look(vld1q_u16(b + i));
      vst1q_u16(g + i, lg);
      const auto m = hn::Vec128<uint16_t>{vmaxq_u16(vmaxq_u16(lr, lg), lb)};
      const auto w_low = Weight(d32, hn::PromoteTo(d32, hn::LowerHalf(m)));
      const auto w_high = Weight(d32, hn::PromoteTo(d32, hn::UpperHalf(hn::Full64<uint16_t>(), m)));
      const auto w16 = hn::Combine(
          d16, hn::DemoteTo(hn::Full64<uint16_t>(), hn::BitCast(hn::Full128<int32_t>(), w_high)),
          hn::DemoteTo(hn::Full64<uint16_t>(), hn::BitCast(hn::Full128<int32_t>(), w_low)));
      hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::Full128<int16_t>(), w16)), d8, weight + i);
    }
  }
#endif
  // The rest, and every pixel on targets without a fast form, one by one:
  // gathers measured no faster there (AVX2) or slower (emulated).
  ref::LevelsAndWeights(r + i, g + i, b + i, weight + i, t, static_cast<int32_t>(n - i));
}

static void GreenLevelsRow(uint16_t* g, const LevelTables& t, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  size_t i = 0;
#if defined(HDR_LEVEL_LOOKUP_WORDS)
  {
    const hn::ScalableTag<uint16_t> d16;
    const size_t lanes = hn::Lanes(d16);
    const WordTable tg(t.level[1]);
    for (; i + lanes <= n; i += lanes) hn::StoreU(Look(d16, tg, g + i), d16, g + i);
  }
#elif defined(HDR_LEVEL_LOOKUP_BYTES)
  {
    const BytePlanes tg(t.low[1], t.high[1]);
    for (; i + 8 <= n; i += 8) vst1q_u16(g + i, tg.Look(vld1q_u16(g + i)));
  }
#endif
  ref::GreenLevels(g + i, t, static_cast<int32_t>(n - i));
}

#undef HDR_LEVEL_LOOKUP_WORDS
#undef HDR_LEVEL_LOOKUP_BYTES

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {

void BuildLevelTables(const uint32_t* inv_gamma_r, const uint32_t* inv_gamma_g,
                      const uint32_t* inv_gamma_b, LevelTables* t) {
  const uint32_t* const tables[3] = {inv_gamma_r, inv_gamma_g, inv_gamma_b};
  for (int c = 0; c < 3; ++c) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t level = tables[c][v] & 0xFFFFu;  // only the low 16 bits are a level
      t->level[c][v] = static_cast<uint16_t>(level);
      t->low[c][v] = static_cast<uint8_t>(level);
      t->high[c][v] = static_cast<uint8_t>(level >> 8);
    }
  }
}

namespace ref {

void LevelsAndWeights(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                      const LevelTables& t, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t lr = t.level[0][r[i]], lg = t.level[1][g[i]], lb = t.level[2][b[i]];
    g[i] = static_cast<uint16_t>(lg);
    uint32_t m = lr > lg ? lr : lg;
    if (lb > m) m = lb;
    weight[i] = HighlightWeight(m);
  }
}

void GreenLevels(uint16_t* g, const LevelTables& t, int32_t count) {
  for (int32_t i = 0; i < count; ++i) g[i] = t.level[1][g[i]];
}

}  // namespace ref

HWY_EXPORT(LevelsAndWeightsRow);
HWY_EXPORT(GreenLevelsRow);

void LevelsAndWeights(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                      const LevelTables& t, int32_t count) {
  HWY_DYNAMIC_DISPATCH(LevelsAndWeightsRow)(r, g, b, weight, t, count);
}

void GreenLevels(uint16_t* g, const LevelTables& t, int32_t count) {
  HWY_DYNAMIC_DISPATCH(GreenLevelsRow)(g, t, count);
}

}  // namespace hdr
#endif  // HWY_ONCE
