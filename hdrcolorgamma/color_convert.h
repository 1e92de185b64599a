// Gamma-encoded R, G, B planes to 16-bit YCbCr 4:2:0 (10-bit luma, signed
// chroma pairs centred on 0): the dispatching kernel the library calls (the
// exported hdrColorConvertH2V2 wraps it) and its scalar reference, the
// tests' oracle.
#ifndef TAVIRO_HDRCOLORGAMMA_COLOR_CONVERT_H_
#define TAVIRO_HDRCOLORGAMMA_COLOR_CONVERT_H_

#include <stdint.h>

namespace hdr {

void ColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r, const uint16_t* g,
                      const uint16_t* b, int32_t rows, int32_t width, uint32_t chroma_order);

namespace ref {

// Same arguments and arithmetic as hdrColorConvertH2V2.
void ColorConvertH2V2(uint16_t* luma, int16_t* chroma, const uint16_t* r, const uint16_t* g,
                      const uint16_t* b, int32_t rows, int32_t width, uint32_t chroma_order);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_COLOR_CONVERT_H_
