#include "hdrcolorgamma/gamma_presets.h"

#include <math.h>

namespace hdr {
namespace {

double DecodeSrgb(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
double EncodeSrgb(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}
double DecodePower22(double v) { return pow(v, 2.2); }
double EncodePower22(double x) { return pow(x, 1.0 / 2.2); }

// Rounds half up; both curves stay within 0..1, so the entries within 0..1023.
uint32_t Level(double unit) { return static_cast<uint32_t>(floor(1023.0 * unit + 0.5)); }

GammaPresetTables Build(double (*decode)(double), double (*encode)(double)) {
  GammaPresetTables t;
  for (uint32_t c = 0; c < kInverseGammaTableEntries; ++c) t.inverse[c] = Level(decode(c / 255.0));
  for (uint32_t l = 0; l < kGammaTableEntries; ++l) t.gamma[l] = Level(encode(l / 4095.0));
  return t;
}

}  // namespace

const GammaPresetTables& GammaPreset(GammaCurve curve) {
  static const GammaPresetTables srgb = Build(DecodeSrgb, EncodeSrgb);
  static const GammaPresetTables power = Build(DecodePower22, EncodePower22);
  return curve == GammaCurve::kSrgb ? srgb : power;
}

}  // namespace hdr
