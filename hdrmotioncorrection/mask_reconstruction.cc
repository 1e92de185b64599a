// Grayscale reconstruction by dilation (4-connectivity) of the bordered
// quarter-resolution ghost mask: one forward and one backward raster pass,
// then a first-in first-out flood from the pixels the backward pass left
// able to raise a neighbour.
//
// Every pixel of the swept area (interior and inner ring) is in the queue at
// most once at a time, marked by a per-pixel flag, so a circular queue of one
// entry per swept pixel can never overflow and the flood always runs to the
// exact reconstruction. The outer ring is never raised or queued, so the
// flood stays inside the bordered image whatever the images hold.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrmotioncorrection/mask_reconstruction.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "hdrmotioncorrection/mask_reconstruction.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Along a row each pixel's update is f(a) = min(k, max(t, a)) of its
// neighbour's new value a, with t = max(m, m of the row already done): a
// clamp of a to [min(t, k), k]. Clamps compose into clamps, so a block of
// lanes is solved by composing them in log2(lanes) steps, after which one
// clamp of the value carried in from the previous block gives every lane the
// same value as the pixel-by-pixel loop.

#if HWY_TARGET == HWY_SCALAR
// One lane: there is nothing to compose, and the right neighbour's new value
// is the carry. (Never called; the block templates skip them for one lane.)
template <size_t S, class D, class V>
HWY_INLINE void ComposeAfterLower(D, V&, V&) {}
template <size_t S, class D, class V>
HWY_INLINE void ComposeAfterHigher(D, V&, V&) {}
template <class D, class V>
HWY_INLINE V NextLaneOrCarry(D, V, V carry) {
  return carry;
}
#else
// Lane i's clamp applied after lane i - S's; lanes without one meet the
// identity clamp [0, 255].
template <size_t S, class D, class V>
HWY_INLINE void ComposeAfterLower(D d, V& lo, V& hi) {
  const V lo_prev = hn::ShiftLeftLanes<S>(d, lo);
  const V hi_prev = hn::Or(hn::ShiftLeftLanes<S>(d, hi), hn::VecFromMask(d, hn::FirstN(d, S)));
  const V new_lo = hn::Min(hn::Max(lo_prev, lo), hi);
  hi = hn::Min(hn::Max(hi_prev, lo), hi);
  lo = new_lo;
}

// Lane i's clamp applied after lane i + S's (right-to-left rows).
template <size_t S, class D, class V>
HWY_INLINE void ComposeAfterHigher(D d, V& lo, V& hi) {
  constexpr size_t kLanes = hn::MaxLanes(D());
  const V lo_next = hn::ShiftRightLanes<S>(d, lo);
  const V hi_next =
      hn::Or(hn::ShiftRightLanes<S>(d, hi), hn::VecFromMask(d, hn::Not(hn::FirstN(d, kLanes - S))));
  const V new_lo = hn::Min(hn::Max(lo_next, lo), hi);
  hi = hn::Min(hn::Max(hi_next, lo), hi);
  lo = new_lo;
}

// Each lane's right neighbour: the next lane, the carry for the last one.
template <class D, class V>
HWY_INLINE V NextLaneOrCarry(D d, V v, V carry) {
  constexpr size_t kLanes = hn::MaxLanes(D());
  if constexpr (kLanes == 1) {
    return carry;
  } else {
    return hn::IfThenElse(hn::FirstN(d, kLanes - 1), hn::ShiftRightLanes<1>(d, v), carry);
  }
}
#endif

// Pixels x .. x + lanes - 1 of a forward row; `carry` holds the new value of
// pixel x - 1 in every lane. Returns the new value of the last pixel, likewise.
template <class D>
HWY_INLINE hn::Vec<D> ForwardBlock(D d, const uint8_t* k, uint8_t* m, const uint8_t* up,
                                   hn::Vec<D> carry) {
  using V = hn::Vec<D>;
  constexpr size_t kLanes = hn::MaxLanes(D());
  static_assert(kLanes <= 16, "one 128-bit block at most");
  const V kv = hn::LoadU(d, k);
  const V t = hn::Max(hn::LoadU(d, m), hn::LoadU(d, up));
  // Where every lane is already at its mask from above, the carry cannot
  // matter: the common case inside wide regions that reach the border.
  if (hn::AllFalse(d, hn::Lt(t, kv))) {
    hn::StoreU(kv, d, m);
    return hn::TableLookupBytes(kv, hn::Set(d, static_cast<uint8_t>(kLanes - 1)));
  }
  V hi = kv;
  V lo = hn::Min(t, kv);
  if constexpr (kLanes > 1) ComposeAfterLower<1>(d, lo, hi);
  if constexpr (kLanes > 2) ComposeAfterLower<2>(d, lo, hi);
  if constexpr (kLanes > 4) ComposeAfterLower<4>(d, lo, hi);
  if constexpr (kLanes > 8) ComposeAfterLower<8>(d, lo, hi);
  const V out = hn::Min(hn::Max(carry, lo), hi);
  hn::StoreU(out, d, m);
  return hn::TableLookupBytes(out, hn::Set(d, static_cast<uint8_t>(kLanes - 1)));
}

// Pixels x .. x + lanes - 1 of a backward row; `carry` holds the new value of
// pixel x + lanes. Queues the pixels that can raise the one below or to the
// right, highest x first. Returns the new value of pixel x in every lane.
template <class D>
HWY_INLINE hn::Vec<D> BackwardBlock(D d, const uint8_t* k, const uint8_t* k_down, uint8_t* m,
                                    const uint8_t* down, hn::Vec<D> carry, uint32_t index,
                                    uint8_t* state, ReconstructQueue* queue) {
  using V = hn::Vec<D>;
  constexpr size_t kLanes = hn::MaxLanes(D());
  static_assert(kLanes <= 16, "one 128-bit block at most");
  const V kv = hn::LoadU(d, k);
  const V s = hn::LoadU(d, down);
  const V t = hn::Max(hn::LoadU(d, m), s);
  V out = kv;
  if (!hn::AllFalse(d, hn::Lt(t, kv))) {  // else every lane is at its mask already
    V hi = kv;
    V lo = hn::Min(t, kv);
    if constexpr (kLanes > 1) ComposeAfterHigher<1>(d, lo, hi);
    if constexpr (kLanes > 2) ComposeAfterHigher<2>(d, lo, hi);
    if constexpr (kLanes > 4) ComposeAfterHigher<4>(d, lo, hi);
    if constexpr (kLanes > 8) ComposeAfterHigher<8>(d, lo, hi);
    out = hn::Min(hn::Max(carry, lo), hi);
  }
  hn::StoreU(out, d, m);
  // New value to the right of each lane: the next lane's, the carry for the last.
  const V e = NextLaneOrCarry(d, out, carry);
  // Only a pixel above its lower or its right neighbour can raise one.
  if (hn::AllFalse(d, hn::Lt(hn::Min(s, e), out))) return hn::TableLookupBytes(out, hn::Zero(d));
  const auto seeds = hn::Or(hn::And(hn::Lt(s, out), hn::Gt(hn::LoadU(d, k_down), s)),
                            hn::And(hn::Lt(e, out), hn::Gt(hn::LoadU(d, k + 1), e)));
  if (!hn::AllFalse(d, seeds)) {
    uint8_t bits[(kLanes + 7) / 8];
    hn::StoreMaskBits(d, seeds, bits);
    for (size_t i = kLanes; i-- > 0;) {
      if ((bits[i / 8] >> (i % 8)) & 1) {
        state[index + i] |= kReconstructQueued;
        queue->Push(index + static_cast<uint32_t>(i));
      }
    }
  }
  return hn::TableLookupBytes(out, hn::Zero(d));
}

static void ForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows,
                        uint32_t stride) {
  const hn::CappedTag<uint8_t, 16> d;
  const hn::CappedTag<uint8_t, 1> d1;
  constexpr uint32_t kLanes = static_cast<uint32_t>(hn::MaxLanes(d));
  const uint32_t last = stride - 2;  // column cols + 2
  for (uint32_t y = 1; y <= rows + 2; ++y) {
    const uint8_t* k = mask + size_t{y} * stride;
    uint8_t* m = marker + size_t{y} * stride;
    const uint8_t* up = m - stride;
    uint32_t x = 1;
    auto carry = hn::Set(d, m[0]);
    for (; x + kLanes <= last + 1; x += kLanes) carry = ForwardBlock(d, k + x, m + x, up + x, carry);
    auto carry1 = hn::Set(d1, m[x - 1]);
    for (; x <= last; ++x) carry1 = ForwardBlock(d1, k + x, m + x, up + x, carry1);
  }
}

static void BackwardPass(const uint8_t* mask, uint8_t* marker, uint8_t* state,
                         ReconstructQueue* queue, uint32_t rows, uint32_t stride) {
  const hn::CappedTag<uint8_t, 16> d;
  const hn::CappedTag<uint8_t, 1> d1;
  constexpr uint32_t kLanes = static_cast<uint32_t>(hn::MaxLanes(d));
  const uint32_t last = stride - 2;
  for (uint32_t y = rows + 2; y >= 1; --y) {
    const uint32_t row = y * stride;
    const uint8_t* k = mask + row;
    uint8_t* m = marker + row;
    // x is the rightmost pixel not yet done.
    uint32_t x = last;
    auto carry = hn::Set(d, m[x + 1]);
    for (; x >= kLanes; x -= kLanes) {
      const uint32_t x0 = x - kLanes + 1;
      carry = BackwardBlock(d, k + x0, k + stride + x0, m + x0, m + stride + x0, carry, row + x0,
                            state, queue);
    }
    auto carry1 = hn::Set(d1, m[x + 1]);
    for (; x >= 1; --x) {
      carry1 = BackwardBlock(d1, k + x, k + stride + x, m + x, m + stride + x, carry1, row + x,
                             state, queue);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <string.h>

#include "platform/platform.h"
#include "taviro_hdr.h"

namespace hdr {
namespace {

inline uint8_t Max(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }

// After the passes the marker is at most the mask on the swept area, and
// raising keeps it so; min(v, k) > m is then the same as m < v and m != k.
inline void Raise(const uint8_t* k, uint8_t* m, uint8_t* state, ReconstructQueue* queue,
                  uint32_t q, uint8_t v) {
  const uint8_t raised = Min(v, k[q]);
  if (raised > m[q]) {
    m[q] = raised;
    if ((state[q] & kReconstructQueued) == 0) {
      state[q] |= kReconstructQueued;
      queue->Push(q);
    }
  }
}

// For inner-ring pixels, whose neighbours may lie in the outer ring.
inline void RaiseUnlessFixed(const uint8_t* k, uint8_t* m, uint8_t* state,
                             ReconstructQueue* queue, uint32_t q, uint8_t v) {
  if ((state[q] & kReconstructFixed) == 0) Raise(k, m, state, queue, q, v);
}

void Propagate(const uint8_t* k, uint8_t* m, uint8_t* state, ReconstructQueue* queue,
               uint32_t stride) {
  while (queue->count != 0) {
    const uint32_t p = queue->Take();
    const uint8_t flags = state[p];
    state[p] = static_cast<uint8_t>(flags & ~kReconstructQueued);
    const uint8_t v = m[p];
    if ((flags & kReconstructEdge) == 0) {
      Raise(k, m, state, queue, p - 1, v);
      Raise(k, m, state, queue, p - stride, v);
      Raise(k, m, state, queue, p + stride, v);
      Raise(k, m, state, queue, p + 1, v);
    } else {
      RaiseUnlessFixed(k, m, state, queue, p - 1, v);
      RaiseUnlessFixed(k, m, state, queue, p - stride, v);
      RaiseUnlessFixed(k, m, state, queue, p + stride, v);
      RaiseUnlessFixed(k, m, state, queue, p + 1, v);
    }
  }
}

}  // namespace

namespace ref {

// Row-major order gives the same values as any order that visits the pixel
// above and the pixel to the left first.
void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows,
                            uint32_t stride) {
  const uint32_t last = stride - 2;
  for (uint32_t y = 1; y <= rows + 2; ++y) {
    const uint8_t* k = mask + size_t{y} * stride;
    uint8_t* m = marker + size_t{y} * stride;
    const uint8_t* up = m - stride;
    uint8_t left = m[0];
    for (uint32_t x = 1; x <= last; ++x) {
      left = Min(k[x], Max(Max(m[x], up[x]), left));
      m[x] = left;
    }
  }
}

void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, uint8_t* state,
                             ReconstructQueue* queue, uint32_t rows, uint32_t stride) {
  const uint32_t last = stride - 2;
  for (uint32_t y = rows + 2; y >= 1; --y) {
    const uint8_t* k = mask + size_t{y} * stride;
    const uint8_t* k_down = k + stride;
    uint8_t* m = marker + size_t{y} * stride;
    const uint8_t* down = m + stride;
    uint8_t right = m[last + 1];
    for (uint32_t x = last; x >= 1; --x) {
      const uint8_t s = down[x];
      const uint8_t e = right;
      const uint8_t v = Min(k[x], Max(Max(m[x], s), e));
      m[x] = v;
      right = v;
      if ((s < v && k_down[x] > s) || (e < v && k[x + 1] > e)) {
        const uint32_t p = y * stride + x;
        state[p] |= kReconstructQueued;
        queue->Push(p);
      }
    }
  }
}

}  // namespace ref

HWY_EXPORT(ForwardPass);
HWY_EXPORT(BackwardPass);

void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows,
                            uint32_t stride) {
  HWY_DYNAMIC_DISPATCH(ForwardPass)(mask, marker, rows, stride);
}

void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, uint8_t* state,
                             ReconstructQueue* queue, uint32_t rows, uint32_t stride) {
  HWY_DYNAMIC_DISPATCH(BackwardPass)(mask, marker, state, queue, rows, stride);
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrReconstruct(uint8_t* mask, uint8_t* marker, uint32_t rows,
                                          uint32_t cols) {
  const uint64_t height = uint64_t{rows} + 4;
  const uint64_t stride = uint64_t{cols} + 4;
  const uint64_t pixels = height * stride;
  const uint64_t swept = (uint64_t{rows} + 2) * (uint64_t{cols} + 2);
  // Queue entries are 32-bit byte indices; an image they cannot address is
  // treated like a queue that cannot be obtained.
  const uint64_t bytes = swept * sizeof(uint32_t) + pixels;
  if (pixels > UINT32_MAX || bytes > SIZE_MAX) return HDR_NO_MEMORY;
  void* block = hdr::Allocate(static_cast<size_t>(bytes), "hdrReconstruct.queue");
  if (block == nullptr) return HDR_NO_MEMORY;

  hdr::ReconstructQueue queue;
  queue.entries = static_cast<uint32_t*>(block);
  queue.capacity = static_cast<uint32_t>(swept);
  uint8_t* state = reinterpret_cast<uint8_t*>(queue.entries + swept);
  const uint32_t w = static_cast<uint32_t>(stride);
  const uint32_t h = static_cast<uint32_t>(height);
  // Outer ring fixed, inner ring marked as its neighbour, the rest 0.
  memset(state, 0, static_cast<size_t>(pixels));
  memset(state, hdr::kReconstructFixed, w);
  memset(state + size_t{h - 1} * w, hdr::kReconstructFixed, w);
  memset(state + w + 1, hdr::kReconstructEdge, w - 2);
  memset(state + size_t{h - 2} * w + 1, hdr::kReconstructEdge, w - 2);
  for (uint32_t y = 1; y + 1 < h; ++y) {
    uint8_t* row = state + size_t{y} * w;
    row[0] = row[w - 1] = hdr::kReconstructFixed;
    row[1] = row[w - 2] = hdr::kReconstructEdge;
  }

  hdr::ReconstructForwardPass(mask, marker, rows, w);
  hdr::ReconstructBackwardPass(mask, marker, state, &queue, rows, w);
  hdr::Propagate(mask, marker, state, &queue, w);

  // The interior, compacted to row stride cols at the start of the mask.
  for (uint32_t y = 0; y < rows; ++y) {
    memcpy(mask + size_t{y} * cols, marker + (size_t{y} + 2) * w + 2, cols);
  }
  hdr::Release(block);
  return HDR_SUCCESS;
}
#endif  // HWY_ONCE
