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

RatioEstimate EstimateExposureRatio(const ConstPlane16& frame1, const ConstPlane16& frame2,
                                    const uint32_t* invGammaG) {
  RatioEstimate e{kMaxRatio, 0, false, invGammaG[20] << 4, invGammaG[220] << 4};
  const uint32_t low = e.low, high = e.high;
  const size_t width = frame1.width;
  const size_t height = frame1.height;
  uint64_t accumulator = 0;
  uint64_t count = 0;
  for (size_t y = 0; y + kBlockSide <= height; y += kBlockSide) {
    const uint16_t* row1 = frame1.Row(y);
    const uint16_t* row2 = frame2.Row(y);
    for (size_t x = 0; x + kBlockSide <= width; x += kBlockSide) {
      const uint32_t s1 = BlockSum(row1 + x, frame1.stride);
      if (s1 <= low || s1 >= high) continue;
      const uint32_t s2 = BlockSum(row2 + x, frame2.stride);
      if (s2 <= low || s2 >= high) continue;
      accumulator += (s1 * 128u) / s2;
      ++count;
    }
  }
  e.blocks = count;
  if (count != 0) {
    const uint64_t estimate = accumulator / count / 8;  // 1/128 units to sixteenths, truncated
    e.limited = estimate > kMaxRatio;
    e.ratio = estimate > kMaxRatio ? kMaxRatio : static_cast<uint32_t>(estimate);
  }
  return e;
}

}  // namespace hdr

extern "C" HDR_API void hdrTwoFrameGetRatio(hdrParams* params, uint32_t* ratio) {
  const hdr::RatioEstimate e = hdr::EstimateExposureRatio(
      hdr::PackedPlane<const uint16_t>(params->frame1Linear, params->width, params->height),
      hdr::PackedPlane<const uint16_t>(params->frame2Linear, params->width, params->height),
      params->invGammaG);
  params->ratioLowThreshold = e.low;
  params->ratioHighThreshold = e.high;
  *ratio = e.ratio;
}
