// Where the two remapping workers of either pipeline split the rows: the one
// rule the single-frame driver and the two-frame tone map share.
#ifndef TAVIRO_HDRTONEMAP_STRIPES_H_
#define TAVIRO_HDRTONEMAP_STRIPES_H_

#include <stdint.h>

namespace hdr {

// End row (exclusive) of the remapping stripe that starts at `start`: half
// the rows plus one further, rounded down to even, so that a stripe started
// at 0 ends on an even row and each 4:2:0 chroma row belongs to one stripe.
// The second stripe's end may pass `height` by up to 3; the remaps
// clamp it. 32-bit arithmetic, as in the record's fields.
inline uint32_t RemapStripeEnd(uint32_t start, uint32_t height) {
  return (start + 1 + (height + 1) / 2) & ~1u;
}

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_STRIPES_H_
