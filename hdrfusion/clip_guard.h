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

// Whether frame 2 shows something that moved into frame 1's highlight on
// any of n pixels: weights[i] == 0, g[i] >= clipped_code and
// 8 g2[i] < 7 linear_g[g[i]], with g[i] a code 0..255, g2[i] <= 4095 and
// every linear_g entry (a 256-entry table) at most 1023; clipped_code > 0.
bool ShowsMovedIntoClip(const uint8_t* weights, const uint16_t* g, const uint16_t* g2, size_t n,
                        const uint16_t* linear_g, uint16_t clipped_code);

namespace ref {

bool ShowsMovedIntoClip(const uint8_t* weights, const uint16_t* g, const uint16_t* g2, size_t n,
                        const uint16_t* linear_g, uint16_t clipped_code);
void GuardClippedWeights(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* weights,
                         size_t n, uint16_t clipped_code);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_CLIP_GUARD_H_
