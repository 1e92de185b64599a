// Smoothing of the 7 x 7 motion grid (the exported
// hdrTwoFrameCorrectMotionVector wraps it) and its plane-fit matrix.
#ifndef TAVIRO_HDRMOTIONCORRECTION_MOTION_VECTOR_CORRECTION_H_
#define TAVIRO_HDRMOTIONCORRECTION_MOTION_VECTOR_CORRECTION_H_

#include <stdint.h>

#include "taviro_hdr.h"

// Least-squares projection onto planes a + b x + c y over a 3 x 3
// neighbourhood (cell i = 3 row + column, x = column - 1, y = row - 1), in
// 1/4096: 4096 (1/9 + x_i x_j / 6 + y_i y_j / 6) rounded to nearest.
// Symmetric; every row sums to 4095. The initialiser of the library's own
// table and of the exported correctMvMatrix, which must stay equal.
// clang-format off
#define HDR_CORRECT_MV_MATRIX                             \
  {                                                       \
    1820, 1138, 455,  1138, 455, -228, 455,  -228, -910,  \
    1138, 1138, 1138, 455,  455, 455,  -228, -228, -228,  \
    455,  1138, 1820, -228, 455, 1138, -910, -228, 455,   \
    1138, 455,  -228, 1138, 455, -228, 1138, 455,  -228,  \
    455,  455,  455,  455,  455, 455,  455,  455,  455,   \
    -228, 455,  1138, -228, 455, 1138, -228, 455,  1138,  \
    455,  -228, -910, 1138, 455, -228, 1820, 1138, 455,   \
    -228, -228, -228, 455,  455, 455,  1138, 1138, 1138,  \
    -910, -228, 455,  -228, 455, 1138, 455,  1138, 1820,  \
  }
// clang-format on

namespace hdr {

constexpr int32_t kCorrectMvMatrix[81] = HDR_CORRECT_MV_MATRIX;

// Same arguments and results as hdrTwoFrameCorrectMotionVector.
void CorrectMotionVector(const hdrMotionGrid* raw, hdrMotionGrid* corrected);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_MOTION_VECTOR_CORRECTION_H_
