// Inverse-gamma and gamma lookups, the highlight weight and its block mean:
// the kernels the library calls (the exported hdrInvGammaRGB,
// hdrInvGammaGreen, hdrInvGammaGreenScale, hdrDownsampleScale16 and
// hdrGammaConvert wrap them) and the highlight weight table, which the
// library reads from its own copy rather than the exported scalematrix.
#ifndef TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_
#define TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_

#include <stdint.h>

// The highlight weight per quarter linear level: 255 up to index 185, then
// 255 - 8.8 * (i - 185) rounded to nearest for 186..213 (no entry lies
// halfway), then 0 through 256 = 1024 / 4. The initialiser of the library's
// own table and of the exported scalematrix, which must stay equal.
// clang-format off
#define HDR_SCALE_MATRIX                                                                           \
  {                                                                                                \
    /* 0..185: no channel near saturation. */                                                      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 0 */       \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 16 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 32 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 48 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 64 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 80 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 96 */      \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 112 */     \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 128 */     \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 144 */     \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  /* 160 */     \
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255,                                /* 176..185 */\
    /* 186..213: the ramp. */                                                                      \
    246, 237, 229, 220, 211, 202, 193, 185, 176, 167, 158, 149, 141, 132,  /* 186..199 */          \
    123, 114, 105, 97, 88, 79, 70, 61, 53, 44, 35, 26, 17, 9,              /* 200..213 */          \
    /* 214..256: saturated. */                                                                     \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  /* 214..235 */              \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     /* 236..256 */              \
  }
// clang-format on

namespace hdr {

constexpr uint8_t kScaleMatrix[257] = HDR_SCALE_MATRIX;

// Last valid index of the table: a linear level above 1023 (a caller table
// out of its range) still maps to the table's last entry.
constexpr uint32_t kScaleMatrixLast = 256;

// Highlight weight of the largest linear level of a pixel's channels.
inline uint8_t HighlightWeight(uint32_t max_level) {
  uint32_t index = (max_level + 2) >> 2;  // quarter level, rounded
  if (index > kScaleMatrixLast) index = kScaleMatrixLast;
  return kScaleMatrix[index];
}

// Same arguments and values as the exported kernels of the same names.
void InvGammaRgb(uint16_t* r, uint16_t* g, uint16_t* b, const uint32_t* inv_gamma_r,
                 const uint32_t* inv_gamma_g, const uint32_t* inv_gamma_b, int32_t count,
                 int32_t mode, uint16_t ratio);
void InvGammaGreen(uint16_t* g, const uint32_t* inv_gamma_g, int32_t count);
void InvGammaGreenScale(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                        const uint32_t* inv_gamma_r, const uint32_t* inv_gamma_g,
                        const uint32_t* inv_gamma_b, int32_t count);
void GammaConvert(const uint32_t* gamma_r, const uint32_t* gamma_g, const uint32_t* gamma_b,
                  uint16_t* r, uint16_t* g, uint16_t* b, uint32_t rows, uint32_t width);
// The dispatching block mean behind hdrDownsampleScale16.
void DownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width);

namespace ref {
// Scalar reference of hdrDownsampleScale16 (the exported form is a vector
// kernel): dst[j] = sum of the 4 x 4 bytes in columns 4j..4j+3 >> 4.
void DownsampleScale16(const uint8_t* src, uint8_t* dst, uint32_t width);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_GAMMA_LOOKUP_H_
