// The library's gamma presets: the inverse-gamma and gamma tables of the
// sRGB curve and of a pure power 2.2, for callers of the two-frame pipeline
// that have no tables of their own.
#ifndef TAVIRO_HDRCOLORGAMMA_GAMMA_PRESETS_H_
#define TAVIRO_HDRCOLORGAMMA_GAMMA_PRESETS_H_

#include <stdint.h>

namespace hdr {

constexpr uint32_t kInverseGammaTableEntries = 256;  // 8-bit code to linear 0..1023
constexpr uint32_t kGammaTableEntries = 4096;        // linear 0..4095 to 10-bit 0..1023

enum class GammaCurve { kSrgb, kPower22 };

// One preset, shared by R, G and B:
//   inverse[c] = floor(1023 decode(c / 255) + 1/2),   c = 0..255
//   gamma[l]   = floor(1023 encode(l / 4095) + 1/2),  l = 0..4095
// sRGB:      decode(v) = v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4;
//            encode its inverse, 12.92 x up to 0.0031308.
// power 2.2: decode(v) = v^2.2, encode(x) = x^(1 / 2.2).
// The gamma table spans the whole fused range 0..4095 (frame 2 scaled by up
// to 63/16 reaches 4028), so highlights taken from frame 2 keep their detail
// instead of clipping at frame 1's white. No entry lies within 1e-5 of a
// rounding boundary, so any double-precision evaluation gives these tables
// on every CPU; the tests pin them.
struct GammaPresetTables {
  uint32_t inverse[kInverseGammaTableEntries];
  uint32_t gamma[kGammaTableEntries];
};
// Built once, on first use (thread-safe), and read only afterwards.
const GammaPresetTables& GammaPreset(GammaCurve curve);

}  // namespace hdr

#endif  // TAVIRO_HDRCOLORGAMMA_GAMMA_PRESETS_H_
