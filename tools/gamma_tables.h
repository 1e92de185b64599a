// Gamma tables for the two-frame pipeline: built-in presets and a plain-text
// file format for custom tables.
//
// File format: whitespace-separated decimal integers, '#' starts a comment
// that runs to the end of the line. A keyword starts each table:
//   inverse     256 values, 8-bit code to linear level, for R, G and B
//   inverse-r, inverse-g, inverse-b   the same for one channel
//   gamma       4096 values, linear level to 10-bit code, for R, G and B
//   gamma-r, gamma-g, gamma-b         the same for one channel
// Every value is 0..1023 and each table is non-decreasing; each channel
// needs both tables, given once.
#ifndef TAVIRO_HDR_TOOLS_GAMMA_TABLES_H_
#define TAVIRO_HDR_TOOLS_GAMMA_TABLES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace tool {

struct GammaTables {
  std::array<std::vector<uint32_t>, 3> inverse;  // R, G, B: 256 entries each
  std::array<std::vector<uint32_t>, 3> gamma;    // R, G, B: 4096 entries each
  void Attach(hdrParams* params) const;          // points the six fields at these
};

// "srgb" or "power2.2": inverse tables map codes to 0..1023 (frame 1's
// white); gamma tables encode the whole fused range 0..4095 into 0..1023.
bool PresetGamma(const std::string& name, GammaTables* tables);

// A preset name, or else a file in the format above (at most
// kMaxGammaFileBytes; a directory or a file with a NUL byte is refused).
// *usage tells that the word names neither a preset nor a file that opens,
// a wrong command line rather than a bad file.
bool LoadGamma(const std::string& preset_or_path, GammaTables* tables, std::string* error,
               bool* usage);
// Content errors name the line: "NAME:LINE: what".
bool ParseGammaText(const std::string& text, const std::string& name, GammaTables* tables,
                    std::string* error);

// The tables as a file that LoadGamma reads back.
std::string FormatGamma(const GammaTables& tables);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_GAMMA_TABLES_H_
