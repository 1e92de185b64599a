// 2x upsampling of interleaved 4:2:0 chroma rows, each byte of a pair on its
// own. Source pair k sits midway between outputs 2k and 2k+1, so output 2k
// leans 3:1 on pair k against pair k-1 and output 2k+1 3:1 against pair k+1;
// the two-row form blends the near and far chroma rows 3:1 as well.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrcolorgamma/chroma_upsample.cc"  // path from the source root
#include <hwy/foreach_target.h>                                // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/chroma_upsample.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes(d) source pairs k.. (with their neighbours at prev = k-1 and
// next = k+1) give output pairs 2k, 2k+1, ...: even outputs E, odd outputs O,
// stored as E.first E.second O.first O.second per source pair. The last
// source pair of an odd width has no odd output (write_odd false).
template <class D16>
HWY_INLINE void StoreOutputs(D16 d16, hn::Vec<D16> ea, hn::Vec<D16> eb, hn::Vec<D16> oa,
                             hn::Vec<D16> ob, bool write_odd, uint8_t* HWY_RESTRICT dst) {
  const hn::Rebind<uint8_t, D16> d8;
  (void)d16;
  if (write_odd) {
    hn::StoreInterleaved4(hn::DemoteTo(d8, ea), hn::DemoteTo(d8, eb), hn::DemoteTo(d8, oa),
                          hn::DemoteTo(d8, ob), d8, dst);
  } else {
    hn::StoreInterleaved2(hn::DemoteTo(d8, ea), hn::DemoteTo(d8, eb), d8, dst);
  }
}

template <class D16>
HWY_INLINE void LoadPairs(D16 d16, const uint8_t* HWY_RESTRICT p, hn::Vec<D16>& a,
                          hn::Vec<D16>& b) {
  const hn::Rebind<uint8_t, D16> d8;
  hn::Vec<decltype(d8)> a8, b8;
  hn::LoadInterleaved2(d8, p, a8, b8);
  a = hn::PromoteTo(d16, a8);
  b = hn::PromoteTo(d16, b8);
}

// The sums before the shifts, p + 3c + 2 <= 1022 and 3p + 9c + q + 3r + 8
// <= 4088, fit 16-bit lanes.
template <class D16>
HWY_INLINE void HoriStep(D16 d16, const uint8_t* HWY_RESTRICT prev, const uint8_t* HWY_RESTRICT cur,
                         const uint8_t* HWY_RESTRICT next, bool write_odd,
                         uint8_t* HWY_RESTRICT dst) {
  hn::Vec<D16> pa, pb, ca, cb, na, nb;
  LoadPairs(d16, prev, pa, pb);
  LoadPairs(d16, cur, ca, cb);
  LoadPairs(d16, next, na, nb);
  const auto two = hn::Set(d16, 2);
  const auto three = hn::Set(d16, 3);
  const auto ca3 = hn::Mul(ca, three);
  const auto cb3 = hn::Mul(cb, three);
  const auto ea = hn::ShiftRight<2>(hn::Add(hn::Add(pa, ca3), two));
  const auto eb = hn::ShiftRight<2>(hn::Add(hn::Add(pb, cb3), two));
  const auto oa = hn::ShiftRight<2>(hn::Add(hn::Add(ca3, na), two));
  const auto ob = hn::ShiftRight<2>(hn::Add(hn::Add(cb3, nb), two));
  StoreOutputs(d16, ea, eb, oa, ob, write_odd, dst);
}

template <class D16>
HWY_INLINE void TwoRowStep(D16 d16, const uint8_t* HWY_RESTRICT near_row,
                           const uint8_t* HWY_RESTRICT far_row, size_t prev, size_t cur,
                           size_t next, bool write_odd, uint8_t* HWY_RESTRICT dst) {
  hn::Vec<D16> apa, apb, aca, acb, ana, anb, bpa, bpb, bca, bcb, bna, bnb;
  LoadPairs(d16, near_row + 2 * prev, apa, apb);
  LoadPairs(d16, near_row + 2 * cur, aca, acb);
  LoadPairs(d16, near_row + 2 * next, ana, anb);
  LoadPairs(d16, far_row + 2 * prev, bpa, bpb);
  LoadPairs(d16, far_row + 2 * cur, bca, bcb);
  LoadPairs(d16, far_row + 2 * next, bna, bnb);
  const auto eight = hn::Set(d16, 8);
  const auto three = hn::Set(d16, 3);
  const auto nine = hn::Set(d16, 9);
  // 9A[k] + 3B[k] is shared by both outputs of pair k.
  const auto centre_a = hn::Add(hn::Add(hn::Mul(aca, nine), hn::Mul(bca, three)), eight);
  const auto centre_b = hn::Add(hn::Add(hn::Mul(acb, nine), hn::Mul(bcb, three)), eight);
  const auto ea = hn::ShiftRight<4>(hn::Add(centre_a, hn::Add(hn::Mul(apa, three), bpa)));
  const auto eb = hn::ShiftRight<4>(hn::Add(centre_b, hn::Add(hn::Mul(apb, three), bpb)));
  const auto oa = hn::ShiftRight<4>(hn::Add(centre_a, hn::Add(hn::Mul(ana, three), bna)));
  const auto ob = hn::ShiftRight<4>(hn::Add(centre_b, hn::Add(hn::Mul(anb, three), bnb)));
  StoreOutputs(d16, ea, eb, oa, ob, write_odd, dst);
}

// Vector steps cover source pairs 1 .. pairs-2, whose neighbours both exist;
// pair 0, the last pair and the remainder go one pair at a time with the
// neighbours replicated at the ends.
static void ChromaUpsampleHoriRow(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst,
                                  int32_t width) {
  if (width <= 0) return;
  const size_t w = static_cast<size_t>(width);
  const size_t pairs = (w + 1) / 2;
  const hn::CappedTag<int16_t, 1> d1;
  HoriStep(d1, src, src, src + 2 * (pairs > 1 ? 1 : 0), w > 1, dst);
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t k = 1;
  for (; k + lanes < pairs; k += lanes) {
    HoriStep(d, src + 2 * (k - 1), src + 2 * k, src + 2 * (k + 1), true, dst + 4 * k);
  }
  for (; k < pairs; ++k) {
    const size_t next = k + 1 < pairs ? k + 1 : k;
    HoriStep(d1, src + 2 * (k - 1), src + 2 * k, src + 2 * next, 2 * k + 1 < w, dst + 4 * k);
  }
}

static void ChromaUpsample2dRow(const uint8_t* HWY_RESTRICT near_row,
                                const uint8_t* HWY_RESTRICT far_row, uint8_t* HWY_RESTRICT dst,
                                int32_t width) {
  if (width <= 0) return;
  const size_t w = static_cast<size_t>(width);
  const size_t pairs = (w + 1) / 2;
  const hn::CappedTag<int16_t, 1> d1;
  TwoRowStep(d1, near_row, far_row, 0, 0, pairs > 1 ? 1 : 0, w > 1, dst);
  const hn::ScalableTag<int16_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t k = 1;
  for (; k + lanes < pairs; k += lanes) {
    TwoRowStep(d, near_row, far_row, k - 1, k, k + 1, true, dst + 4 * k);
  }
  for (; k < pairs; ++k) {
    const size_t next = k + 1 < pairs ? k + 1 : k;
    TwoRowStep(d1, near_row, far_row, k - 1, k, next, 2 * k + 1 < w, dst + 4 * k);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

namespace {

// The source pair that output n blends with its own pair n / 2: even outputs
// lean on pair k-1, odd ones on pair k+1, replicated at the ends.
int32_t OtherPair(int32_t n, int32_t width) {
  const int32_t last = (width + 1) / 2 - 1;  // last source pair
  const int32_t k = n / 2;
  int32_t other = (n % 2 == 0) ? k - 1 : k + 1;
  if (other < 0) other = 0;
  if (other > last) other = last;
  return other;
}

}  // namespace

void ChromaUpsampleHori(const uint8_t* src, uint8_t* dst, int32_t width) {
  if (width <= 0) return;
  for (int32_t n = 0; n < width; ++n) {
    const int32_t k = n / 2;
    const int32_t other = OtherPair(n, width);
    for (int32_t byte = 0; byte < 2; ++byte) {
      const uint32_t c = src[2 * k + byte];
      const uint32_t o = src[2 * other + byte];
      dst[2 * n + byte] = static_cast<uint8_t>((o + 3 * c + 2) >> 2);
    }
  }
}

void ChromaUpsample2d(const uint8_t* near_row, const uint8_t* far_row, uint8_t* dst,
                      int32_t width) {
  if (width <= 0) return;
  for (int32_t n = 0; n < width; ++n) {
    const int32_t k = n / 2;
    const int32_t other = OtherPair(n, width);
    for (int32_t byte = 0; byte < 2; ++byte) {
      const uint32_t ac = near_row[2 * k + byte];
      const uint32_t ao = near_row[2 * other + byte];
      const uint32_t bc = far_row[2 * k + byte];
      const uint32_t bo = far_row[2 * other + byte];
      dst[2 * n + byte] = static_cast<uint8_t>((9 * ac + 3 * ao + 3 * bc + bo + 8) >> 4);
    }
  }
}

}  // namespace ref

HWY_EXPORT(ChromaUpsampleHoriRow);
HWY_EXPORT(ChromaUpsample2dRow);

// Dispatch from inside namespace hdr: the static (ARMv7) form names the
// target's namespace relative to the caller.
void ChromaUpsampleHori(const uint8_t* src, uint8_t* dst, int32_t width) {
  HWY_DYNAMIC_DISPATCH(ChromaUpsampleHoriRow)(src, dst, width);
}

void ChromaUpsample2d(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
  HWY_DYNAMIC_DISPATCH(ChromaUpsample2dRow)(nearRow, farRow, dst, width);
}

}  // namespace hdr

extern "C" HDR_API void hdrChromaUpsampleHori(const uint8_t* src, uint8_t* dst, int32_t width) {
  hdr::ChromaUpsampleHori(src, dst, width);
}

extern "C" HDR_API void hdrChromaUpsample2d(const uint8_t* nearRow, const uint8_t* farRow,
                                            uint8_t* dst, int32_t width) {
  hdr::ChromaUpsample2d(nearRow, farRow, dst, width);
}
#endif  // HWY_ONCE
