// Exposure ratio of frame 1 to frame 2 from their linear planes: the mean of
// the per-block brightness ratios over 4 x 4 blocks that are neither dark nor
// near saturation in either frame.
#include "hdrmotioncorrection/exposure_ratio.h"

#include <cstddef>
#include <cstdint>

#include "taviro_hdr.h"

namespace hdr {
namespace {

constexpr uint32_t kBlockSide = 4;
// The estimate is in sixteenths and must fit the six bits of lumaRatio.
constexpr uint32_t kMaxRatio = 63;

uint32_t BlockSum(const uint16_t* top_left, size_t pitch) {
  uint32_t sum = 0;  // 16 values below 2^16: below 2^20, no overflow
  for (uint32_t r = 0; r < kBlockSide; ++r) {
    const uint16_t* row = top_left + r * pitch;
    sum += uint32_t{row[0]} + row[1] + row[2] + row[3];
  }
  return sum;
}

}  // namespace

void TwoFrameGetRatio(hdrParams* params, uint32_t* ratio) {
  // Thresholds are block sums: 16 pixels all at gamma codes 20 and 220.
  const uint32_t low = params->invGammaG[20] << 4;
  const uint32_t high = params->invGammaG[220] << 4;
  params->ratioLowThreshold = low;
  params->ratioHighThreshold = high;

  const size_t width = params->width;
  const size_t height = params->height;
  const uint16_t* frame1 = params->frame1Linear;
  const uint16_t* frame2 = params->frame2Linear;
  uint64_t accumulator = 0;
  uint64_t count = 0;
  // Only whole blocks: a partial block at the right or bottom edge would read
  // past the frame, so it is left out.
  for (size_t y = 0; y + kBlockSide <= height; y += kBlockSide) {
    for (size_t x = 0; x + kBlockSide <= width; x += kBlockSide) {
      const size_t at = y * width + x;
      const uint32_t s1 = BlockSum(frame1 + at, width);
      if (s1 <= low || s1 >= high) continue;
      const uint32_t s2 = BlockSum(frame2 + at, width);
      if (s2 <= low || s2 >= high) continue;
      // s2 > low >= 0, so the division is safe; s1 * 128 < 2^27.
      accumulator += (s1 * 128u) / s2;
      ++count;
    }
  }
  uint64_t estimate = kMaxRatio;
  if (count != 0) {
    estimate = accumulator / count / 8;  // 1/128 units to sixteenths, truncated
    if (estimate > kMaxRatio) estimate = kMaxRatio;
  }
  *ratio = static_cast<uint32_t>(estimate);
}

}  // namespace hdr

extern "C" HDR_API void hdrTwoFrameGetRatio(hdrParams* params, uint32_t* ratio) {
  hdr::TwoFrameGetRatio(params, ratio);
}
