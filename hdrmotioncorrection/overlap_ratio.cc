// Exposure ratio on the overlap: the blocks of the plain estimate, each
// compared with the block of frame 2 that shows the same part of the scene.
// Before the frames are aligned a block's partner shows other content, and
// the ratio comes out up to a third off on textured scenes.
#include "hdrmotioncorrection/overlap_ratio.h"

#include <stddef.h>
#include <stdint.h>

namespace hdr {
namespace {

constexpr uint32_t kBlockSide = 4;
constexpr uint32_t kMaxRatio = 63;

uint32_t BlockSum(const uint16_t* top_left, size_t pitch) {
  uint32_t sum = 0;  // 16 values below 2^16
  for (uint32_t r = 0; r < kBlockSide; ++r) {
    const uint16_t* row = top_left + r * pitch;
    sum += uint32_t{row[0]} + row[1] + row[2] + row[3];
  }
  return sum;
}

}  // namespace

RatioEstimate EstimateOverlapRatio(const ConstPlane16& frame1, const ConstPlane16& frame2,
                                   const uint32_t* invGammaG, int32_t dx, int32_t dy,
                                   uint32_t row_step) {
  RatioEstimate e{kMaxRatio, 0, false, invGammaG[20] << 4, invGammaG[220] << 4};
  const int64_t width = frame1.width, height = frame1.height;
  uint64_t accumulator = 0;
  uint64_t count = 0;
  const int64_t step = int64_t{kBlockSide} * (row_step == 0 ? 1 : row_step);
  for (int64_t y = 0; y + kBlockSide <= height; y += step) {
    const int64_t y2 = y + dy;
    if (y2 < 0 || y2 + kBlockSide > height) continue;
    const uint16_t* row1 = frame1.Row(static_cast<size_t>(y));
    const uint16_t* row2 = frame2.Row(static_cast<size_t>(y2));
    for (int64_t x = 0; x + kBlockSide <= width; x += kBlockSide) {
      const int64_t x2 = x + dx;
      if (x2 < 0 || x2 + kBlockSide > width) continue;
      const uint32_t s1 = BlockSum(row1 + x, frame1.stride);
      if (s1 <= e.low || s1 >= e.high) continue;
      const uint32_t s2 = BlockSum(row2 + x2, frame2.stride);
      if (s2 <= e.low || s2 >= e.high) continue;
      accumulator += (s1 * 128u) / s2;
      ++count;
    }
  }
  e.blocks = count;
  if (count != 0) {
    const uint64_t estimate = (accumulator / count + 4) / 8;  // 1/128 to sixteenths, rounded
    e.limited = estimate > kMaxRatio;
    e.ratio = estimate > kMaxRatio ? kMaxRatio : static_cast<uint32_t>(estimate);
  }
  return e;
}

}  // namespace hdr
