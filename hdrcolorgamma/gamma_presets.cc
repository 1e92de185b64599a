#include "hdrcolorgamma/gamma_presets.h"

#include <pthread.h>

namespace hdr {
namespace {

// The powers the curves need, in double precision without the math library,
// so that a C program links the static archive with no -lm: x^e = exp(e ln
// x). Both series run far past double precision (relative error near 1e-15),
// and every table entry lies more than 1e-5 from a rounding boundary.
constexpr double kLn2 = 0.6931471805599453094172321;

double Ln(double x) {  // x > 0
  int k = 0;
  // Halving and doubling are exact: x = m 2^k with m in [1/sqrt 2, sqrt 2).
  while (x > 1.4142135623730951) {
    x *= 0.5;
    ++k;
  }
  while (x < 0.7071067811865476) {
    x *= 2.0;
    --k;
  }
  // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172: 12 odd terms
  // leave less than 1e-19.
  const double s = (x - 1.0) / (x + 1.0), s2 = s * s;
  double term = s, sum = 0.0;
  for (int n = 1; n <= 23; n += 2) {
    sum += term / n;
    term *= s2;
  }
  return 2.0 * sum + k * kLn2;
}

double Exp(double y) {
  // y = k ln 2 + r with |r| <= ln 2 / 2: 18 Taylor terms leave below 1e-19.
  const int k = static_cast<int>(y / kLn2 + (y >= 0 ? 0.5 : -0.5));
  const double r = y - k * kLn2;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 18; ++n) {
    term *= r / n;
    sum += term;
  }
  for (int i = 0; i < k; ++i) sum *= 2.0;
  for (int i = 0; i > k; --i) sum *= 0.5;
  return sum;
}

double Pow(double x, double e) { return x <= 0.0 ? 0.0 : Exp(e * Ln(x)); }

double DecodeSrgb(double v) { return v <= 0.04045 ? v / 12.92 : Pow((v + 0.055) / 1.055, 2.4); }
double EncodeSrgb(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * Pow(x, 1.0 / 2.4) - 0.055;
}
double DecodePower22(double v) { return Pow(v, 2.2); }
double EncodePower22(double x) { return Pow(x, 1.0 / 2.2); }

// Rounds half up; both curves stay within 0..1, so the entries within
// 0..1023, and the truncation of a non-negative value is its floor.
uint32_t Level(double unit) { return static_cast<uint32_t>(1023.0 * unit + 0.5); }

void Build(double (*decode)(double), double (*encode)(double), GammaPresetTables* t) {
  for (uint32_t c = 0; c < kInverseGammaTableEntries; ++c) t->inverse[c] = Level(decode(c / 255.0));
  for (uint32_t l = 0; l < kGammaTableEntries; ++l) t->gamma[l] = Level(encode(l / 4095.0));
}

// Built once by pthread_once rather than as function-local statics, whose
// guards would need the C++ runtime in a C program's static link.
GammaPresetTables g_srgb, g_power;
pthread_once_t g_built = PTHREAD_ONCE_INIT;

void BuildPresets() {
  Build(DecodeSrgb, EncodeSrgb, &g_srgb);
  Build(DecodePower22, EncodePower22, &g_power);
}

}  // namespace

const GammaPresetTables& GammaPreset(GammaCurve curve) {
  pthread_once(&g_built, BuildPresets);
  return curve == GammaCurve::kSrgb ? g_srgb : g_power;
}

}  // namespace hdr
