// Full-range BT.601 YCbCr to 8-bit R, G, B in 16-bit elements: the
// dispatching kernels the library calls (the exported hdrYuvtorgb and
// hdrYuvtog wrap them) and their scalar references, the tests' oracle.
#ifndef TAVIRO_HDRCOLORGAMMA_YUV_TO_RGB_H_
#define TAVIRO_HDRCOLORGAMMA_YUV_TO_RGB_H_

#include <stdint.h>

namespace hdr {

void YuvToRgb(const uint8_t* luma, const uint8_t* chroma, uint16_t* r, uint16_t* g, uint16_t* b,
              int32_t width, uint32_t chroma_order);
void YuvToGreen(const uint8_t* luma, const uint8_t* chroma, uint16_t* g, int32_t width,
                uint32_t chroma_order);

namespace ref {

// luma: width bytes; chroma: width pairs (Cr first when chroma_order is 0).
void YuvToRgb(const uint8_t* luma, const uint8_t* chroma, uint16_t* r, uint16_t* g, uint16_t* b,
              int32_t width, uint32_t chroma_order);
void YuvToGreen(const uint8_t* luma, const uint8_t* chroma, uint16_t* g, int32_t width,
                uint32_t chroma_order);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_YUV_TO_RGB_H_
