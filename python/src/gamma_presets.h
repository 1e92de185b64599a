// Gamma-table presets of the binding: the tables a caller of the two-frame
// pipeline would otherwise have to build by hand.
#ifndef TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_
#define TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_

#include <stdint.h>

#include <string>

namespace hdrpy {

constexpr int kInverseEntries = 256;   // 8-bit code to linear 0..1023
constexpr int kForwardEntries = 4096;  // linear 0..4095 to 10-bit 0..1023

// Fills the two tables of a preset ("srgb" or "power2.2"); false for any
// other name. Both tables are shared by R, G and B.
//
//   inverse[c] = floor(1023 * decode(c / 255) + 1/2),    c = 0..255
//   forward[l] = floor(1023 * encode(l / 4095) + 1/2),   l = 0..4095
//
// srgb:     decode(v) = v / 12.92 for v <= 0.04045, else ((v + 0.055) / 1.055)^2.4
//           encode(x) = 12.92 x for x <= 0.0031308, else 1.055 x^(1/2.4) - 0.055
// power2.2: decode(v) = v^2.2, encode(x) = x^(1/2.2)
//
// The forward table spans the whole fused range 0..4095 (frame 2 scaled by
// up to 63/16 reaches 4028), so highlights taken from frame 2 keep their
// detail instead of clipping at frame 1's white. No entry lies within 1e-5
// of a rounding boundary, so any double-precision evaluation of these
// formulas gives the same tables.
bool GammaPreset(const std::string& name, uint32_t* inverse, uint32_t* forward);

}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_
