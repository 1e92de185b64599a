/*
 * Builds a preset's two gamma tables by sampling a decoding and an encoding curve evenly over 0..1
 * and rounding to 0..1023, with the curves chosen by name.
 */
#include "gamma_presets.h"

#include <cmath>

namespace hdrpy {
namespace {

double DecodeSrgb(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double EncodeSrgb(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}
double DecodePower22(double v) { return std::pow(v, 2.2); }
double EncodePower22(double x) { return std::pow(x, 1.0 / 2.2); }

// Rounds half up; both curves stay within 0..1, so the entries within 0..1023.
uint32_t Level(double unit) { return static_cast<uint32_t>(std::floor(1023.0 * unit + 0.5)); }

}  // namespace

bool GammaPreset(const std::string& name, uint32_t* inverse, uint32_t* forward) {
  double (*decode)(double) = nullptr;
  double (*encode)(double) = nullptr;
  if (name == "srgb") {
    decode = DecodeSrgb;
    encode = EncodeSrgb;
  } else if (name == "power2.2") {
    decode = DecodePower22;
    encode = EncodePower22;
  } else {
    // Neither table has been touched at this point.
    return false;
  }
  // For srgb, code 10 is 0.0392, on the linear part, and gives floor(3.10 + 0.5) = 3.
  for (int c = 0; c < kInverseEntries; ++c) inverse[c] = Level(decode(c / 255.0));
  for (int l = 0; l < kForwardEntries; ++l) forward[l] = Level(encode(l / 4095.0));
  return true;
}

}  // namespace hdrpy
