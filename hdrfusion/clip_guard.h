// The robust blend's guard: a frame-1 pixel with a clipped channel gets no
// weight, whatever the mask gives it.
#ifndef TAVIRO_HDRFUSION_CLIP_GUARD_H_
#define TAVIRO_HDRFUSION_CLIP_GUARD_H_

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// Frame-1 codes from which a channel counts as clipped: the top of the
// 8-bit range, less what the 4:2:0 chroma and its rounding take off a
// saturated pixel.
constexpr uint16_t kClippedCode = 250;

// weights[i] = 0 where max(r[i], g[i], b[i]) >= clipped_code (8-bit codes
// held in 16 bits), unchanged elsewhere; n pixels.
void GuardClippedWeights(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* weights,
                         size_t n, uint16_t clipped_code);

namespace ref {

void GuardClippedWeights(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* weights,
                         size_t n, uint16_t clipped_code);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_CLIP_GUARD_H_
