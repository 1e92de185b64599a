// x4 bilinear enlargement of a quarter-resolution byte image, one band of
// four destination rows at a time: the dispatching kernel the library calls
// (the exported hdrUpsampleScale2d wraps it) and its scalar reference, the
// tests' oracle.
#ifndef TAVIRO_HDRCOLORGAMMA_UPSAMPLE_SCALE_H_
#define TAVIRO_HDRCOLORGAMMA_UPSAMPLE_SCALE_H_

#include <stdint.h>

namespace hdr {

uint32_t UpsampleScale2d(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height,
                         uint32_t dst_width, uint32_t dst_height, uint32_t start_row,
                         uint32_t end_row);

namespace ref {

// Same arguments, band walk and arithmetic as hdrUpsampleScale2d.
uint32_t UpsampleScale2d(const uint8_t* src, uint8_t* dst, uint32_t src_width, uint32_t src_height,
                         uint32_t dst_width, uint32_t dst_height, uint32_t start_row,
                         uint32_t end_row);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_UPSAMPLE_SCALE_H_
