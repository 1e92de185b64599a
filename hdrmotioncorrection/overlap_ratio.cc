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

OverlapSums SumOverlapBlocks(const ConstPlane16& frame1, const ConstPlane16& frame2,
                             const uint32_t* invGammaG, int32_t dx, int32_t dy, uint32_t row_step,
                             uint32_t y_begin, uint32_t y_end) {
  const uint32_t low = invGammaG[20] << 4, high = invGammaG[220] << 4;
  const int64_t width = frame1.width, height = frame1.height;
  const int64_t end = y_end < height ? y_end : height;
  OverlapSums sums;
  const int64_t step = int64_t{kBlockSide} * (row_step == 0 ? 1 : row_step);
  for (int64_t y = y_begin; y + kBlockSide <= end; y += step) {
    const int64_t y2 = y + dy;
    if (y2 < 0 || y2 + kBlockSide > height) continue;
    const uint16_t* row1 = frame1.Row(static_cast<size_t>(y));
    const uint16_t* row2 = frame2.Row(static_cast<size_t>(y2));
    for (int64_t x = 0; x + kBlockSide <= width; x += kBlockSide) {
      const int64_t x2 = x + dx;
      if (x2 < 0 || x2 + kBlockSide > width) continue;
      const uint32_t s1 = BlockSum(row1 + x, frame1.stride);
      if (s1 <= low || s1 >= high) continue;
      const uint32_t s2 = BlockSum(row2 + x2, frame2.stride);
      if (s2 <= low || s2 >= high) continue;
      sums.accumulator += (s1 * 128u) / s2;
      ++sums.count;
    }
  }
  return sums;
}

RatioEstimate OverlapRatioOf(const OverlapSums& sums, const uint32_t* invGammaG) {
  RatioEstimate e{kMaxRatio, 0, false, invGammaG[20] << 4, invGammaG[220] << 4};
  e.blocks = sums.count;
  if (sums.count != 0) {
    const uint64_t estimate = (sums.accumulator / sums.count + 4) / 8;  // 1/128 to sixteenths
    e.limited = estimate > kMaxRatio;
    e.ratio = estimate > kMaxRatio ? kMaxRatio : static_cast<uint32_t>(estimate);
  }
  return e;
}

uint32_t OverlapSplitRow(uint32_t height, uint32_t row_step) {
  const uint32_t step = kBlockSide * (row_step == 0 ? 1 : row_step);
  const uint32_t block_rows = height < kBlockSide ? 0 : (height - kBlockSide) / step + 1;
  return block_rows / 2 * step;
}

RatioEstimate EstimateOverlapRatio(const ConstPlane16& frame1, const ConstPlane16& frame2,
                                   const uint32_t* invGammaG, int32_t dx, int32_t dy,
                                   uint32_t row_step) {
  return OverlapRatioOf(
      SumOverlapBlocks(frame1, frame2, invGammaG, dx, dy, row_step, 0, frame1.height), invGammaG);
}

}  // namespace hdr
