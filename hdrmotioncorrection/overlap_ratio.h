// Exposure ratio of frame 1 to frame 2 on the part of the scene both show,
// once the whole-frame shift between them is known.
#ifndef TAVIRO_HDRMOTIONCORRECTION_OVERLAP_RATIO_H_
#define TAVIRO_HDRMOTIONCORRECTION_OVERLAP_RATIO_H_

#include <stdint.h>

#include "hdrmotioncorrection/exposure_ratio.h"
#include "image/plane.h"

namespace hdr {

// As EstimateExposureRatio on the 4 x 4 blocks of every `row_step`-th block
// row (from the first), but each block of frame 1 at (x, y) is paired with
// frame 2's block at (x + dx, y + dy), where frame 1's pixel (x, y) shows
// (blocks whose partner leaves frame 2 are skipped), and the mean of the
// blocks' ratios is rounded to the nearest sixteenth.
RatioEstimate EstimateOverlapRatio(const ConstPlane16& frame1, const ConstPlane16& frame2,
                                   const uint32_t* invGammaG, int32_t dx, int32_t dy,
                                   uint32_t row_step);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_OVERLAP_RATIO_H_
