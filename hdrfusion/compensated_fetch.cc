// The fetch of frame 2 through the motion field. The displacements come
// from a smooth grid, so along a row they stay the same for runs of many
// pixels: where a whole vector of pixels has one displacement and all its
// sources lie inside the image and the ring's window, its codes are one
// contiguous load and their levels a lookup in vector lanes (AVX-512 word
// permutes, word_lookup-inl.h). Every other vector, the pixels after the
// last whole one, and every pixel on other targets go one by one.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrfusion/compensated_fetch.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/word_lookup-inl.h"
#include "hdrfusion/compensated_fetch.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void FetchRow(const CompensatedRow& a) {
  size_t x = 0;
#if defined(HDR_WORD_LOOKUP_PERMUTES)
  {
    const hn::Full512<int32_t> di;
    const hn::Full256<uint8_t> d8;
    const WordTable sr(a.scaled[0]), sg(a.scaled[1]), sb(a.scaled[2]);
    const WordTable* const tables[3] = {&sr, &sg, &sb};
    constexpr size_t kLanes = 32;  // 16-bit lanes of a 512-bit vector
    for (; x + kLanes <= a.width; x += kLanes) {
      if (hn::AllTrue(d8, hn::Eq(hn::LoadU(d8, a.weights + x), hn::Set(d8, 255)))) continue;
      const int32_t dx0 = a.dx[x], dy0 = a.dy[x];
      const auto same = hn::And(hn::And(hn::Eq(hn::LoadU(di, a.dx + x), hn::Set(di, dx0)),
                                        hn::Eq(hn::LoadU(di, a.dx + x + 16), hn::Set(di, dx0))),
                                hn::And(hn::Eq(hn::LoadU(di, a.dy + x), hn::Set(di, dy0)),
                                        hn::Eq(hn::LoadU(di, a.dy + x + 16), hn::Set(di, dy0))));
      const int64_t sx = static_cast<int64_t>(x) + dx0;
      const uint32_t ry = static_cast<uint32_t>(a.yi + dy0 - a.lo);
      if (hn::AllTrue(di, same) && ry < a.len && sx >= 0 &&
          sx + static_cast<int64_t>(kLanes) <= static_cast<int64_t>(a.width)) {
        uint32_t slot = a.slot_lo + ry;
        if (slot >= a.ring_rows) slot -= a.ring_rows;
        const size_t at = size_t{slot} * a.width + static_cast<size_t>(sx);
        for (int c = 0; c < 3; ++c) {
          _mm512_storeu_si512(a.out[c] + x, tables[c]->Look(_mm512_loadu_si512(a.ring[c] + at)));
        }
      } else {
        ref::FetchCompensatedPixels(a, x, x + kLanes);
      }
    }
  }
#endif
  ref::FetchCompensatedPixels(a, x, a.width);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace ref {

void FetchCompensatedPixels(const CompensatedRow& a, size_t begin, size_t end) {
  for (size_t x = begin; x < end; ++x) {
    if (a.weights[x] == 255) continue;
    const int32_t sx = static_cast<int32_t>(x) + a.dx[x];
    const uint32_t ry = static_cast<uint32_t>(a.yi + a.dy[x] - a.lo);
    size_t at;
    if (ry < a.len && static_cast<uint32_t>(sx) < a.width) {
      uint32_t slot = a.slot_lo + ry;
      if (slot >= a.ring_rows) slot -= a.ring_rows;
      at = size_t{slot} * a.width + static_cast<uint32_t>(sx);
    } else {
      at = a.own + x;
    }
    for (int c = 0; c < 3; ++c) a.out[c][x] = a.scaled[c][a.ring[c][at]];
  }
}

void FetchCompensatedRow(const CompensatedRow& a) { FetchCompensatedPixels(a, 0, a.width); }

}  // namespace ref

HWY_EXPORT(FetchRow);

void FetchCompensatedRow(const CompensatedRow& row) { HWY_DYNAMIC_DISPATCH(FetchRow)(row); }

}  // namespace hdr
#endif  // HWY_ONCE
