// Internal pieces of the mask reconstruction, for its tests and benchmark:
// the work queue, the two raster passes and one level of the flood
// (dispatching form and scalar reference).
#ifndef TAVIRO_HDRMOTIONCORRECTION_MASK_RECONSTRUCTION_H_
#define TAVIRO_HDRMOTIONCORRECTION_MASK_RECONSTRUCTION_H_

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// The backward pass's seeds: byte indices into the bordered image, pushed
// at most once per swept pixel, so one entry per swept pixel never
// overflows. (Take reads them first in, first out.)
struct ReconstructQueue {
  uint32_t* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t read = 0;
  uint32_t write = 0;
  uint32_t count = 0;

  void Push(uint32_t p) {
    entries[write] = p;
    write = write + 1 == capacity ? 0 : write + 1;
    ++count;
  }
  // Counts n entries already written from the write position on (the
  // caller keeps them inside the capacity).
  void Advance(uint32_t n) {
    write += n;
    if (write == capacity) write = 0;
    count += n;
  }
  uint32_t Take() {
    const uint32_t p = entries[read];
    read = read + 1 == capacity ? 0 : read + 1;
    --count;
    return p;
  }
};

// Both passes sweep rows 1 .. rows + 2 and columns 1 .. stride - 2 of images
// with row stride `stride` (cols + 4), reading the ring around that area.
// Forward: m = min(k, max(m, m above, m left)) in raster order.
void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t stride);
// Backward: m = min(k, max(m, m below, m right)) in reverse raster order, and
// every pixel whose new value can still raise the pixel below or to its right
// is pushed, right to left within a row, bottom row first. The vector form
// writes a whole block's slots from the write position, so the queue must
// start empty with room for one entry per swept pixel.
void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, ReconstructQueue* queue,
                             uint32_t rows, uint32_t stride);

// The flood after the passes: spreads from the seeds, one grey level at a
// time from 255 down, raising each 4-neighbour q of a level-v pixel to
// min(v, mask) when that is above it. Each swept pixel is raised at most
// once. The outer ring's marker must be 255 (so that it is never raised);
// `work` holds ReconstructFloodEntries(seeds->capacity) entries, any content.
// Sorts and then empties `seeds`. Returns how many raises it made.
constexpr uint32_t kReconstructChunkEntries = 64;
size_t ReconstructFloodEntries(uint32_t swept);
uint32_t ReconstructPropagate(const uint8_t* mask, uint8_t* marker, ReconstructQueue* seeds,
                              uint32_t* work, uint32_t stride);

// One level v of that flood. fifo[0 .. *count) (at least one entry) holds
// swept pixels whose marker is v, each once, and the outer ring's marker is
// 255; every 4-neighbour q of a pixel taken is raised to min(v, mask) when
// that is above it, those raised to v join the end (and are taken in turn)
// and those raised lower are stored downwards from fifo[top - 1]. Sets
// *count to the end and returns the low end. `top` must exceed by
// kReconstructFloodSpare the pixels that can be in the queue (those given
// and those that can rise): the whole-vector writes of the vector form then
// stay off live entries. The marker, and which pixels end in each part, are
// the same for every target; the order within a part is not.
constexpr uint32_t kReconstructFloodSpare = 8;

// One raise of that flood at level `level`: q rises to max(m, min(level, k));
// raised to the level it goes on at fifo[*write], raised lower under
// fifo[*low]. Both slots are written whether or not q rose, and sign bits
// stand in for comparisons, which compilers turn into branches: on noise the
// raise test is a coin toss that a branch would mispredict half the time.
inline void FloodRaise(const uint8_t* k, uint8_t* m, int32_t level, uint32_t q, uint32_t* fifo,
                       uint32_t* write, uint32_t* low) {
  const int32_t over = int32_t{k[q]} - level;            // >= 0: q can take the level
  const int32_t raised = level + (over & (over >> 31));  // min(k, level)
  const int32_t gain = raised - int32_t{m[q]};           // > 0: q rises
  const uint32_t up = static_cast<uint32_t>(-gain) >> 31;
  m[q] = static_cast<uint8_t>(raised - (gain & (gain >> 31)));  // max(m, min(k, level))
  const uint32_t same = up & (static_cast<uint32_t>(~over) >> 31);
  fifo[*write] = q;
  *write += same;
  fifo[*low - 1] = q;
  *low -= up - same;
}

// Takes the pixels fifo[*read .. end) in turn, raising the four neighbours
// of each (left, above, below, right) with FloodRaise.
inline void FloodTake(const uint8_t* k, uint8_t* m, int32_t level, uint32_t stride, uint32_t* fifo,
                      uint32_t end, uint32_t* read, uint32_t* write, uint32_t* low) {
  do {
    const uint32_t p = fifo[(*read)++];
    FloodRaise(k, m, level, p - 1, fifo, write, low);
    FloodRaise(k, m, level, p - stride, fifo, write, low);
    FloodRaise(k, m, level, p + stride, fifo, write, low);
    FloodRaise(k, m, level, p + 1, fifo, write, low);
  } while (*read != end);
}
uint32_t ReconstructFloodLevel(const uint8_t* mask, uint8_t* marker, uint32_t* fifo,
                               uint32_t* count, uint32_t top, uint32_t stride, uint32_t v);

// The whole reconstruction, same arguments and results as hdrReconstruct.
int32_t Reconstruct(uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t cols);

namespace ref {
void ReconstructForwardPass(const uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t stride);
void ReconstructBackwardPass(const uint8_t* mask, uint8_t* marker, ReconstructQueue* queue,
                             uint32_t rows, uint32_t stride);
uint32_t ReconstructFloodLevel(const uint8_t* mask, uint8_t* marker, uint32_t* fifo,
                               uint32_t* count, uint32_t top, uint32_t stride, uint32_t v);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_MASK_RECONSTRUCTION_H_
