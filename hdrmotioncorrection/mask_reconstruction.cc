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
#include <stdint.h>
#include <string.h>

#include "platform/platform.h"
#include "taviro_hdr.h"

namespace hdr {
namespace {

// Per-pixel queue state.
constexpr uint8_t kIdle = 0;
constexpr uint8_t kQueued = 1;
constexpr uint8_t kFixed = 2;  // outer ring: read as a boundary, never raised

inline uint8_t Max(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }

struct Queue {
  uint32_t* entries;
  uint32_t capacity;
  uint32_t read = 0;
  uint32_t write = 0;
  uint32_t count = 0;

  // Callers push only idle pixels of the swept area, and each is flagged
  // queued until it is taken, so count never exceeds capacity.
  void Push(uint32_t p) {
    entries[write] = p;
    write = write + 1 == capacity ? 0 : write + 1;
    ++count;
  }
  uint32_t Take() {
    const uint32_t p = entries[read];
    read = read + 1 == capacity ? 0 : read + 1;
    --count;
    return p;
  }
};

// m(y, x) = min(k, max(m, m above, m left)) in raster order. Row-major order
// gives the same values as any order that visits the pixel above and the
// pixel to the left first.
void ForwardPass(const uint8_t* k, uint8_t* m, uint32_t rows, uint32_t stride) {
  const uint32_t last = stride - 2;  // column cols + 2
  for (uint32_t y = 1; y <= rows + 2; ++y) {
    const uint8_t* krow = k + size_t{y} * stride;
    uint8_t* mrow = m + size_t{y} * stride;
    const uint8_t* up = mrow - stride;
    uint8_t left = mrow[0];
    for (uint32_t x = 1; x <= last; ++x) {
      left = Min(krow[x], Max(Max(mrow[x], up[x]), left));
      mrow[x] = left;
    }
  }
}

// The mirror pass; queues each pixel whose new value can still raise the
// pixel below or to the right of it.
void BackwardPass(const uint8_t* k, uint8_t* m, uint8_t* state, Queue* queue, uint32_t rows,
                  uint32_t stride) {
  const uint32_t last = stride - 2;
  for (uint32_t y = rows + 2; y >= 1; --y) {
    const uint8_t* krow = k + size_t{y} * stride;
    const uint8_t* kdown = krow + stride;
    uint8_t* mrow = m + size_t{y} * stride;
    const uint8_t* down = mrow + stride;
    uint8_t right = mrow[last + 1];
    for (uint32_t x = last; x >= 1; --x) {
      const uint8_t s = down[x];
      const uint8_t e = right;
      const uint8_t v = Min(krow[x], Max(Max(mrow[x], s), e));
      mrow[x] = v;
      right = v;
      if ((s < v && kdown[x] > s) || (e < v && krow[x + 1] > e)) {
        const uint32_t p = y * stride + x;
        state[p] = kQueued;
        queue->Push(p);
      }
    }
  }
}

inline void Raise(const uint8_t* k, uint8_t* m, uint8_t* state, Queue* queue, uint32_t q,
                  uint8_t v) {
  if (m[q] < v && k[q] != m[q] && state[q] != kFixed) {
    m[q] = Min(v, k[q]);
    if (state[q] == kIdle) {
      state[q] = kQueued;
      queue->Push(q);
    }
  }
}

void Propagate(const uint8_t* k, uint8_t* m, uint8_t* state, Queue* queue, uint32_t stride) {
  while (queue->count != 0) {
    const uint32_t p = queue->Take();
    state[p] = kIdle;
    const uint8_t v = m[p];
    Raise(k, m, state, queue, p - 1, v);
    Raise(k, m, state, queue, p - stride, v);
    Raise(k, m, state, queue, p + stride, v);
    Raise(k, m, state, queue, p + 1, v);
  }
}

}  // namespace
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

  hdr::Queue queue;
  queue.entries = static_cast<uint32_t*>(block);
  queue.capacity = static_cast<uint32_t>(swept);
  uint8_t* state = reinterpret_cast<uint8_t*>(queue.entries + swept);
  memset(state, hdr::kIdle, static_cast<size_t>(pixels));
  const uint32_t w = static_cast<uint32_t>(stride);
  const uint32_t h = static_cast<uint32_t>(height);
  memset(state, hdr::kFixed, w);
  memset(state + size_t{h - 1} * w, hdr::kFixed, w);
  for (uint32_t y = 1; y + 1 < h; ++y) {
    state[size_t{y} * w] = hdr::kFixed;
    state[size_t{y} * w + w - 1] = hdr::kFixed;
  }

  hdr::ForwardPass(mask, marker, rows, w);
  hdr::BackwardPass(mask, marker, state, &queue, rows, w);
  hdr::Propagate(mask, marker, state, &queue, w);

  // The interior, compacted to row stride cols at the start of the mask.
  for (uint32_t y = 0; y < rows; ++y) {
    memcpy(mask + size_t{y} * cols, marker + (size_t{y} + 2) * w + 2, cols);
  }
  hdr::Release(block);
  return HDR_SUCCESS;
}
