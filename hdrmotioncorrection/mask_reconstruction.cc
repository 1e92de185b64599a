// Grayscale reconstruction by dilation (4-connectivity) of the bordered
// quarter-resolution ghost mask: one forward and one backward raster pass,
// then a flood from the pixels the backward pass left able to raise a
// neighbour, taken one grey level at a time from 255 down.
//
// Taking the highest level first settles every pixel the first time the
// flood raises it: a level-v pixel raises a neighbour to min(v, mask), and
// no later, lower level can lift it further. So the flood raises each swept
// pixel at most once and its work is linear in the pixels whatever the mask
// shows, where a first-in first-out flood can raise the same pixel once for
// every level that reaches it along a longer path (noise, or winding feeds
// of rising levels into one long path, cost hundreds of times a realistic
// mask). The result is the same: the reconstruction is unique. The outer
// ring is never raised, so the flood stays inside the bordered image
// whatever the images hold. Work, whatever the content: the passes are two
// sweeps; the flood takes each seed once and each raised pixel once (at
// most 2 * (rows + 2) * (cols + 2) pixels taken, four raise tests each), plus
// 256 levels of bookkeeping.
#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrmotioncorrection/mask_reconstruction.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "hdrmotioncorrection/mask_reconstruction.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Byte shuffles of four 32-bit lanes: for each 4-bit lane set, the chosen
// lanes in order at the bottom (`low`), at the top (`high`), or highest lane
// first at the bottom (`down`).
struct PackTables {
  uint8_t low[16][16];
  uint8_t high[16][16];
  uint8_t down[16][16];
};
constexpr PackTables MakePackTables() {
  PackTables t{};
  for (int bits = 0; bits < 16; ++bits) {
    int n = 0;
    for (int i = 0; i < 4; ++i) n += (bits >> i) & 1;
    int lo = 0, hi = 4 - n, dn = n - 1;
    for (int i = 0; i < 4; ++i) {
      if (((bits >> i) & 1) == 0) continue;
      for (int b = 0; b < 4; ++b) {
        t.low[bits][4 * lo + b] = static_cast<uint8_t>(4 * i + b);
        t.high[bits][4 * hi + b] = static_cast<uint8_t>(4 * i + b);
        t.down[bits][4 * dn + b] = static_cast<uint8_t>(4 * i + b);
      }
      ++lo;
      ++hi;
      --dn;
    }
  }
  return t;
}
alignas(16) static constexpr PackTables kPack = MakePackTables();

// The shuffles place bytes by their memory order within 32-bit lanes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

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
                                    ReconstructQueue* queue) {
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
    uint32_t word = 0;
    for (size_t b = 0; b < sizeof(bits); ++b) word |= uint32_t{bits[b]} << (8 * b);
    // Highest lane first, every lane's slot written and only the seeds
    // counted: on noisy masks a branch per seed is a coin toss. The slots
    // stay inside the queue: each lane here is a swept pixel not yet pushed.
    uint32_t* slot = queue->entries + queue->write;
    uint32_t pushed = 0;
    if constexpr (kLanes == 16 && kLittleEndian) {
      // Four lanes at a time, highest group first, each packed highest lane
      // first by one shuffle: the same slots as the loop below.
      const hn::Repartition<uint32_t, D> d32;
      const auto lanes = hn::Add(hn::Set(d32, index), hn::Iota(d32, 0));
      for (uint32_t g = 4; g-- > 0;) {
        const uint32_t nibble = (word >> (4 * g)) & 0xFu;
        const auto indices = hn::BitCast(d, hn::Add(lanes, hn::Set(d32, 4 * g)));
        const auto packed = hn::TableLookupBytes(indices, hn::Load(d, kPack.down[nibble]));
        hn::StoreU(hn::BitCast(d32, packed), d32, slot + pushed);
        pushed += static_cast<uint32_t>(hwy::PopCount(nibble));
      }
    } else {
      for (size_t i = kLanes; i-- > 0;) {
        slot[pushed] = index + static_cast<uint32_t>(i);
        pushed += (word >> i) & 1u;
      }
    }
    queue->Advance(pushed);
  }
  return hn::TableLookupBytes(out, hn::Zero(d));
}

static void ForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t stride) {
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
    for (; x + kLanes <= last + 1; x += kLanes)
      carry = ForwardBlock(d, k + x, m + x, up + x, carry);
    auto carry1 = hn::Set(d1, m[x - 1]);
    for (; x <= last; ++x) carry1 = ForwardBlock(d1, k + x, m + x, up + x, carry1);
  }
}

static void BackwardPass(const uint8_t* mask, uint8_t* marker, ReconstructQueue* queue,
                         uint32_t rows, uint32_t stride) {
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
                            queue);
    }
    auto carry1 = hn::Set(d1, m[x + 1]);
    for (; x >= 1; --x) {
      carry1 =
          BackwardBlock(d1, k + x, k + stride + x, m + x, m + stride + x, carry1, row + x, queue);
    }
  }
}

// One level of the flood, as ref::ReconstructFloodLevel, with the four
// neighbours of each pixel taken as the first four lanes of one vector: the
// raise test and the new values lane by lane, then the neighbours raised to
// the level packed onto the end of the queue and those raised below it
// packed under the low end, one table shuffle and one store each. On noise
// the flood's loads are independent of the raises just made, so it is bound
// by the instructions per pixel taken (in cache as much as out of it), and
// this form has fewer; on a short queue (a path one pixel wide) it is bound
// by the chain from one raise to the next, which the scalar form keeps
// shorter. (Bytes go into 32-bit lanes by their memory order: little-endian
// targets only; the others, and the scalar target, take the reference.)
#if HWY_TARGET == HWY_SCALAR || !defined(__BYTE_ORDER__) || \
    __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
static uint32_t FloodLevel(const uint8_t* mask, uint8_t* marker, uint32_t* fifo, uint32_t* count,
                           uint32_t top, uint32_t stride, uint32_t v) {
  return ref::ReconstructFloodLevel(mask, marker, fifo, count, top, stride, v);
}
#else
static uint32_t FloodLevel(const uint8_t* k, uint8_t* m, uint32_t* fifo, uint32_t* count,
                           uint32_t top, uint32_t stride, uint32_t v) {
  const hn::CappedTag<uint32_t, 4> d32;
  const hn::Repartition<uint8_t, decltype(d32)> d8;
  static_assert(hn::MaxLanes(d32) == 4, "four neighbours, four lanes");
  const auto level = hn::Set(d8, static_cast<uint8_t>(v));
  // Lane (byte) i of the packed neighbours: left, above, right, below.
  alignas(16) const uint32_t offsets[4] = {0u - 1u, 0u - stride, 1u, stride};
  const auto around = hn::LoadU(d32, offsets);
  const auto first4 = hn::FirstN(d8, 4);
  uint32_t read = 0, write = *count, low = top;
  const int32_t lv = static_cast<int32_t>(v);
  // Batches of the pixels waiting now, each taken whole in one form: fewer
  // than 16 (a path, or the end of a level) in the scalar form, more in the
  // vector form. Deciding per batch keeps the branch off each pixel.
  do {
    const uint32_t end = write;
    if (end - read < 16) {
      FloodTake(k, m, lv, stride, fifo, end, &read, &write, &low);  // as the reference does
      continue;
    }
    do {
      const uint32_t p = fifo[read++];
      // Bytes p - 1 .. p + 2 in one load (p + 2 is at most the first byte of
      // the outer ring's next row), then the pixels above and below.
      uint32_t kx, mx;
      memcpy(&kx, k + p - 1, 4);
      memcpy(&mx, m + p - 1, 4);
      kx = (kx & 0x00FF00FFu) | uint32_t{k[p - stride]} << 8 | uint32_t{k[p + stride]} << 24;
      mx = (mx & 0x00FF00FFu) | uint32_t{m[p - stride]} << 8 | uint32_t{m[p + stride]} << 24;
      const auto kv = hn::BitCast(d8, hn::Set(d32, kx));
      const auto mv = hn::BitCast(d8, hn::Set(d32, mx));
      const auto raised = hn::Min(kv, level);  // min(k, v)
      const auto next = hn::Max(raised, mv);   // max(m, min(k, v))
      const uint32_t nx = hn::GetLane(hn::BitCast(d32, next));
      m[p - 1] = static_cast<uint8_t>(nx);
      m[p - stride] = static_cast<uint8_t>(nx >> 8);
      m[p + 1] = static_cast<uint8_t>(nx >> 16);
      m[p + stride] = static_cast<uint8_t>(nx >> 24);
      // Every 32-bit lane holds the same four bytes: lanes 0 .. 3 say which
      // neighbours rose to the level, lanes 4 .. 7 which rose at all.
      const auto up = hn::Not(hn::Eq(next, mv));
      const auto at_level = hn::And(up, hn::Eq(raised, level));
      uint8_t bits[2];
      hn::StoreMaskBits(d8, hn::Or(hn::And(first4, at_level), hn::AndNot(first4, up)), bits);
      const uint32_t same = bits[0] & 0xFu;
      const uint32_t lower = (bits[0] >> 4) & ~same;
      const auto q = hn::BitCast(d8, hn::Add(hn::Set(d32, p), around));
      // Every slot is written whatever the lanes hold: at least eight free
      // slots always lie between the two ends (see the header).
      hn::StoreU(hn::BitCast(d32, hn::TableLookupBytes(q, hn::Load(d8, kPack.low[same]))), d32,
                 fifo + write);
      write += static_cast<uint32_t>(hwy::PopCount(same));
      hn::StoreU(hn::BitCast(d32, hn::TableLookupBytes(q, hn::Load(d8, kPack.high[lower]))), d32,
                 fifo + low - 4);
      low -= static_cast<uint32_t>(hwy::PopCount(lower));
    } while (read != end);
  } while (read != write);
  *count = write;
  return low;
}
#endif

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

constexpr uint32_t kNoChunk = 0xFFFFFFFFu;

// Pixels raised to a level below the one being flooded wait for their level
// in a stack of fixed-size chunks per level, all from one pool; they are
// filed there between levels, away from the flood's inner loop.
struct Waiting {
  uint32_t* pool;   // chunk c's entries start at pool[c * kReconstructChunkEntries]
  uint32_t* below;  // the chunk under chunk c in its stack, or the next free chunk
  uint32_t free_chunk;
  uint32_t fresh_chunk;  // chunks from here on were never used
  uint32_t top[256];     // each level's top chunk, kNoChunk when it has none
  uint32_t fill[256];    // entries in it
};

void File(Waiting* w, uint8_t level, uint32_t q) {
  uint32_t c = w->top[level];
  if (c == kNoChunk || w->fill[level] == kReconstructChunkEntries) {
    uint32_t fresh = w->free_chunk;
    if (fresh == kNoChunk) {
      fresh = w->fresh_chunk++;
    } else {
      w->free_chunk = w->below[fresh];
    }
    w->below[fresh] = c;
    w->top[level] = c = fresh;
    w->fill[level] = 0;
  }
  w->pool[size_t{c} * kReconstructChunkEntries + w->fill[level]++] = q;
}

// Moves every pixel waiting at `level` to `out` and returns how many.
uint32_t Drain(Waiting* w, uint8_t level, uint32_t* out) {
  uint32_t n = 0;
  uint32_t c = w->top[level];
  uint32_t fill = w->fill[level];
  while (c != kNoChunk) {
    memcpy(out + n, w->pool + size_t{c} * kReconstructChunkEntries, fill * sizeof(uint32_t));
    n += fill;
    const uint32_t under = w->below[c];
    w->below[c] = w->free_chunk;
    w->free_chunk = c;
    c = under;
    fill = kReconstructChunkEntries;  // every chunk under the top is full
  }
  w->top[level] = kNoChunk;
  return n;
}

size_t WaitingChunks(uint32_t swept) {
  // Each pixel is raised at most once, so at most `swept` wait, and each
  // level's stack has at most one chunk that is not full.
  return size_t{swept} / kReconstructChunkEntries + 257;
}

// Saves the outer ring of `image` into `saved` and sets it to 255, or puts
// the saved values back.
void SwapOuterRing(uint8_t* image, uint8_t* saved, uint32_t w, uint32_t h, bool hold) {
  auto visit = [&](uint8_t* px) {
    if (hold) {
      *saved = *px;
      *px = 255;
    } else {
      *px = *saved;
    }
    ++saved;
  };
  for (uint32_t x = 0; x < w; ++x) {
    visit(image + x);
    visit(image + size_t{h - 1} * w + x);
  }
  for (uint32_t y = 1; y + 1 < h; ++y) {
    visit(image + size_t{y} * w);
    visit(image + size_t{y} * w + w - 1);
  }
}

// Sorts the seeds by their marker value, keeping the passes' order within a
// level (through `scratch`, count entries), and returns the start of each
// level's range in `start` (257 entries). The passes push in raster order, so
// each level's flood starts on a sweep through memory rather than a scatter.
void SortSeedsByLevel(const uint8_t* m, uint32_t* seeds, uint32_t count, uint32_t* scratch,
                      uint32_t* start) {
  for (int l = 0; l <= 256; ++l) start[l] = 0;
  for (uint32_t i = 0; i < count; ++i) ++start[m[seeds[i]] + 1];
  for (int l = 0; l < 256; ++l) start[l + 1] += start[l];
  uint32_t fill[256];
  for (int l = 0; l < 256; ++l) fill[l] = start[l];
  for (uint32_t i = 0; i < count; ++i) scratch[fill[m[seeds[i]]]++] = seeds[i];
  memcpy(seeds, scratch, size_t{count} * sizeof(uint32_t));
}

}  // namespace

size_t ReconstructFloodEntries(uint32_t swept) {
  return WaitingChunks(swept) * (kReconstructChunkEntries + 1) + size_t{swept} +
         kReconstructFloodSpare;
}

uint32_t ReconstructPropagate(const uint8_t* mask, uint8_t* marker, ReconstructQueue* seeds,
                              uint32_t* work, uint32_t stride) {
  const uint32_t swept = seeds->capacity;
  const size_t chunks = WaitingChunks(swept);
  uint32_t start[257];
  SortSeedsByLevel(marker, seeds->entries, seeds->count,
                   work + chunks * (kReconstructChunkEntries + 1), start);
  Waiting waiting;
  waiting.pool = work;
  waiting.below = work + chunks * kReconstructChunkEntries;
  waiting.free_chunk = kNoChunk;
  waiting.fresh_chunk = 0;
  for (int l = 0; l < 256; ++l) {
    waiting.top[l] = kNoChunk;
    waiting.fill[l] = 0;
  }
  uint32_t* const fifo = waiting.below + chunks;
  const uint32_t top = swept + kReconstructFloodSpare;
  uint32_t raises = 0;
  // Level 0 raises nothing.
  for (int level = 255; level >= 1; --level) {
    const uint8_t v = static_cast<uint8_t>(level);
    const uint32_t seeded = start[level + 1] - start[level];
    if (seeded == 0 && waiting.top[level] == kNoChunk) continue;
    // A seed raised since the passes has spread from its higher level
    // already, so spreading this level from it again changes nothing.
    memcpy(fifo, seeds->entries + start[level], seeded * sizeof(uint32_t));
    const uint32_t queued = seeded + Drain(&waiting, v, fifo + seeded);
    uint32_t count = queued;
    const uint32_t low = ReconstructFloodLevel(mask, marker, fifo, &count, top, stride, v);
    raises += (count - queued) + (top - low);
    // Raised to its own mask value, a pixel never rises again.
    for (uint32_t i = low; i < top; ++i) File(&waiting, marker[fifo[i]], fifo[i]);
  }
  seeds->count = 0;
  return raises;
}

namespace ref {

// One level v of the flood. fifo[0 .. *count) holds the pixels to spread at
// v; the pixels raised to v join them at the end, and those raised to a lower
// level (their own mask value) go below fifo[top], downwards; returns the
// lowest of those. First in, first out: the next pixel to spread was written
// long before, so its loads never wait for the raises just made, and every
// slot is written whether or not the pixel was raised (on noise the raise
// test is a coin toss that a branch would mispredict half the time). A pixel
// is raised at most once, so both ends together never hold more than the
// swept pixels; the spare slots keep the unconditional writes off live ones.
// After the passes the marker is at most the mask on the swept area, and
// raising keeps it so: m = max(m, min(v, k)) raises q exactly when
// min(v, k) > m. The outer ring's marker is held at 255, so it is never
// raised.
uint32_t ReconstructFloodLevel(const uint8_t* k, uint8_t* m, uint32_t* fifo, uint32_t* count,
                               uint32_t top, uint32_t stride, uint32_t v) {
  uint32_t read = 0, write = *count, low = top;
  // Pixels raised to v join the end while it is being taken.
  do {
    FloodTake(k, m, static_cast<int32_t>(v), stride, fifo, write, &read, &write, &low);
  } while (read != write);
  *count = write;
  return low;
}

// Row-major order gives the same values as any order that visits the pixel
// above and the pixel to the left first.
void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t stride) {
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

void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, ReconstructQueue* queue,
                             uint32_t rows, uint32_t stride) {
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
        queue->Push(y * stride + x);
      }
    }
  }
}

}  // namespace ref

HWY_EXPORT(ForwardPass);
HWY_EXPORT(BackwardPass);
HWY_EXPORT(FloodLevel);

void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t stride) {
  HWY_DYNAMIC_DISPATCH(ForwardPass)(mask, marker, rows, stride);
}

void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, ReconstructQueue* queue,
                             uint32_t rows, uint32_t stride) {
  HWY_DYNAMIC_DISPATCH(BackwardPass)(mask, marker, queue, rows, stride);
}

uint32_t ReconstructFloodLevel(const uint8_t* mask, uint8_t* marker, uint32_t* fifo,
                               uint32_t* count, uint32_t top, uint32_t stride, uint32_t v) {
  return HWY_DYNAMIC_DISPATCH(FloodLevel)(mask, marker, fifo, count, top, stride, v);
}

}  // namespace hdr

namespace hdr {

int32_t Reconstruct(uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t cols) {
  const uint64_t height = uint64_t{rows} + 4;
  const uint64_t stride = uint64_t{cols} + 4;
  const uint64_t pixels = height * stride;
  const uint64_t swept = (uint64_t{rows} + 2) * (uint64_t{cols} + 2);
  // Queue entries are 32-bit byte indices; an image they cannot address is
  // treated like a queue that cannot be obtained.
  if (pixels > UINT32_MAX) return HDR_NO_MEMORY;
  const uint64_t flood = hdr::ReconstructFloodEntries(static_cast<uint32_t>(swept));
  const uint64_t ring = 2 * (height + stride);  // the outer ring's marker, kept aside
  const uint64_t bytes = (swept + flood) * sizeof(uint32_t) + ring;
  if (bytes > SIZE_MAX) return HDR_NO_MEMORY;
  void* block = hdr::Allocate(static_cast<size_t>(bytes), "hdrReconstruct.queue");
  if (block == nullptr) return HDR_NO_MEMORY;

  hdr::ReconstructQueue queue;
  queue.entries = static_cast<uint32_t*>(block);
  queue.capacity = static_cast<uint32_t>(swept);
  uint32_t* work = queue.entries + swept;
  uint8_t* saved_ring = reinterpret_cast<uint8_t*>(work + flood);
  const uint32_t w = static_cast<uint32_t>(stride);
  const uint32_t h = static_cast<uint32_t>(height);
  hdr::ReconstructForwardPass(mask, marker, rows, w);
  hdr::ReconstructBackwardPass(mask, marker, &queue, rows, w);
  // The outer ring's marker values have done their part as seeds of the
  // passes; at 255 the flood can never raise them (nor step past them).
  hdr::SwapOuterRing(marker, saved_ring, w, h, true);
  hdr::ReconstructPropagate(mask, marker, &queue, work, w);
  hdr::SwapOuterRing(marker, saved_ring, w, h, false);

  // The interior, compacted to row stride cols at the start of the mask.
  for (uint32_t y = 0; y < rows; ++y) {
    memcpy(mask + size_t{y} * cols, marker + (size_t{y} + 2) * w + 2, cols);
  }
  hdr::Release(block);
  return HDR_SUCCESS;
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrReconstruct(uint8_t* mask, uint8_t* marker, uint32_t rows,
                                          uint32_t cols) {
  return hdr::Reconstruct(mask, marker, rows, cols);
}
#endif  // HWY_ONCE
