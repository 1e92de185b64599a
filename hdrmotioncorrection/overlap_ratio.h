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

// The same in parts: the blocks' sums over frame 1's rows y_begin up to
// y_end (y_begin a multiple of 4 row_step), which add up over consecutive
// parts; the ratio of their total; and a row that splits the block rows in
// two near-equal parts.
struct OverlapSums {
  uint64_t accumulator = 0;  // the blocks' ratios in 1/128
  uint64_t count = 0;
};
OverlapSums SumOverlapBlocks(const ConstPlane16& frame1, const ConstPlane16& frame2,
                             const uint32_t* invGammaG, int32_t dx, int32_t dy, uint32_t row_step,
                             uint32_t y_begin, uint32_t y_end);
RatioEstimate OverlapRatioOf(const OverlapSums& sums, const uint32_t* invGammaG);
uint32_t OverlapSplitRow(uint32_t height, uint32_t row_step);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_OVERLAP_RATIO_H_
