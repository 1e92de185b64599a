// Inverse-gamma and gamma lookups, the highlight weight and its block mean.
// The exported kernels (hdrInvGammaRGB, hdrInvGammaGreen,
// hdrInvGammaGreenScale, hdrDownsampleScale16, hdrGammaConvert and the
// table scalematrix) are declared in the public header; this header adds
// the pieces the frame converters and the tests share.
#ifndef TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_
#define TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// Last valid index of scalematrix: a linear level above 1023 (a caller table
// out of its range) still maps to the table's last entry.
constexpr uint32_t kScaleMatrixLast = 256;

// Highlight weight of the largest linear level of a pixel's channels.
inline uint8_t HighlightWeight(uint32_t max_level) {
  uint32_t index = (max_level + 2) >> 2;  // quarter level, rounded
  if (index > kScaleMatrixLast) index = kScaleMatrixLast;
  return scalematrix[index];
}

namespace ref {
// Scalar reference of hdrDownsampleScale16 (the exported form is a vector
// kernel): dst[j] = sum of the 4 x 4 bytes in columns 4j..4j+3 >> 4.
void DownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_
