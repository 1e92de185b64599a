// The library's gamma presets by their names in the binding.
#ifndef TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_
#define TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_

#include <stdint.h>

#include <string>

namespace hdrpy {

constexpr int kInverseEntries = 256;   // 8-bit code to linear 0..1023
constexpr int kForwardEntries = 4096;  // linear 0..4095 to 10-bit 0..1023

// Fills the two tables of a preset ("srgb" or "power2.2"), the library's
// own (hdrGammaPreset); false for any other name. Both tables are shared by
// R, G and B.
bool GammaPreset(const std::string& name, uint32_t* inverse, uint32_t* forward);

}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_GAMMA_PRESETS_H_
