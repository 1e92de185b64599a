// 2x chroma upsampling of interleaved 4:2:0 chroma rows: the dispatching
// kernels the library calls (the exported hdrChromaUpsampleHori and
// hdrChromaUpsample2d wrap them) and their scalar references, the tests'
// oracle.
#ifndef TAVIRO_HDRCOLORGAMMA_CHROMA_UPSAMPLE_H_
#define TAVIRO_HDRCOLORGAMMA_CHROMA_UPSAMPLE_H_

#include <stdint.h>

namespace hdr {

void ChromaUpsampleHori(const uint8_t* src, uint8_t* dst, int32_t width);
void ChromaUpsample2d(const uint8_t* near_row, const uint8_t* far_row, uint8_t* dst, int32_t width);

namespace ref {

// src: (width + 1) / 2 pairs; dst: width pairs.
void ChromaUpsampleHori(const uint8_t* src, uint8_t* dst, int32_t width);
// near_row (weight 3/4), far_row (weight 1/4): (width + 1) / 2 pairs each.
void ChromaUpsample2d(const uint8_t* near_row, const uint8_t* far_row, uint8_t* dst, int32_t width);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_CHROMA_UPSAMPLE_H_
