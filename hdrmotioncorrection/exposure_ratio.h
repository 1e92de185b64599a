// Exposure ratio of frame 1 to frame 2 (the exported hdrTwoFrameGetRatio
// wraps it).
#ifndef TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_
#define TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_

#include <stdint.h>

#include "image/plane.h"

namespace hdr {

// The estimate with what it rests on.
struct RatioEstimate {
  uint32_t ratio;      // sixteenths, 0..63
  uint64_t blocks;     // 4 x 4 blocks usable in both frames; 0: the ratio is 63 by default
  bool limited;        // the mean of the blocks' ratios came out above 63
  uint32_t low, high;  // the block-sum thresholds: 16 x invGammaG[20] and [220]
};

// The ratio of two linear frames of the same size, from their 4 x 4 blocks
// that are neither dark nor near saturation in both (thresholds from the
// green inverse-gamma table).
RatioEstimate EstimateExposureRatio(const ConstPlane16& frame1, const ConstPlane16& frame2,
                                    const uint32_t* invGammaG);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_EXPOSURE_RATIO_H_
