// The fusion's last per-pixel step in vector lanes: frame 1's codes blended
// with frame 2's compensated levels under the weights, then gamma-encoded.
#ifndef TAVIRO_HDRFUSION_GAMMA_FUSE_H_
#define TAVIRO_HDRFUSION_GAMMA_FUSE_H_

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// Per channel: frame 1's code (0..255) to its linear level (at most 1023)
// and to the gamma level of that level, and the 4096-entry gamma table
// (every entry at most 1023).
// floor_code, when not 0: a pixel of weight 0 with a channel at that code or
// above (frame 1 clips there) takes in each channel the larger of frame 1's
// level and frame 2's, since frame 1's clip is a lower bound of the scene.
struct GammaFuseTables {
  const uint16_t* linear[3];
  const uint16_t* direct[3];
  const uint32_t* gamma[3];
  uint16_t floor_code = 0;
};

// For i < n: a weight of 255 keeps frame 1, r[i] = direct(r[i]); otherwise
// r[i] = gamma(((linear(r[i]) w + r2[i] (255 - w)) 257 + 32768) >> 16) with
// r2[i] at most 4095, the same for g and b; with a floor code, r2[i] first
// becomes max(r2[i], linear(r[i])) where the floor applies. r2, g2, b2 are
// read at every index below n (weight 255 or not).
void FuseToGammaRow(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b,
                    const uint16_t* r2, const uint16_t* g2, const uint16_t* b2, size_t n,
                    const GammaFuseTables& t);

namespace ref {
void FuseToGammaRow(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b,
                    const uint16_t* r2, const uint16_t* g2, const uint16_t* b2, size_t n,
                    const GammaFuseTables& t);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_GAMMA_FUSE_H_
