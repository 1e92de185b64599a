// hdrGammaPreset's tables pinned by their definition, recomputed here in
// double precision: inverse[c] = floor(1023 decode(c / 255) + 1/2) and
// gamma[l] = floor(1023 encode(l / 4095) + 1/2), sRGB and power 2.2. No
// entry may lie near a rounding boundary, so that every CPU's libm gives
// these same tables (CI runs this under qemu for ARMv7 and arm64 too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "taviro_hdr_api.h"

namespace hdr {
namespace {

double SrgbDecode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double SrgbEncode(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}
double PowerDecode(double v) { return std::pow(v, 2.2); }
double PowerEncode(double x) { return std::pow(x, 1.0 / 2.2); }

struct Curve {
  const char* name;
  uint32_t curve;
  double (*decode)(double);
  double (*encode)(double);
};
void PrintTo(const Curve& c, std::ostream* os) { *os << c.name; }

const Curve kCurves[] = {
    {"Srgb", HDR_GAMMA_SRGB, SrgbDecode, SrgbEncode},
    {"Power22", HDR_GAMMA_POWER_2_2, PowerDecode, PowerEncode},
};

// 1023 f(x) + 1/2 rounded down, and how far that sum lies from the nearest
// integer (a boundary of the rounding).
struct Level {
  uint32_t value;
  double margin;
};
Level LevelOf(double unit) {
  const double t = 1023.0 * unit + 0.5;
  const double f = std::floor(t);
  return {static_cast<uint32_t>(f), std::fmin(t - f, f + 1 - t)};
}

class GammaPresetTest : public ::testing::TestWithParam<Curve> {};

TEST_P(GammaPresetTest, TablesAreTheirDefinition) {
  const Curve& c = GetParam();
  std::vector<uint32_t> inverse(256 + 8, 0xEEEEEEEEu), gamma(4096 + 8, 0xEEEEEEEEu);
  ASSERT_EQ(hdrGammaPreset(c.curve, inverse.data(), gamma.data()), HDR_STATUS_OK);
  double closest = 1.0;
  for (uint32_t code = 0; code < 256; ++code) {
    const Level want = LevelOf(c.decode(code / 255.0));
    EXPECT_EQ(inverse[code], want.value) << "inverse[" << code << "]";
    closest = std::fmin(closest, want.margin);
  }
  for (uint32_t level = 0; level < 4096; ++level) {
    const Level want = LevelOf(c.encode(level / 4095.0));
    EXPECT_EQ(gamma[level], want.value) << "gamma[" << level << "]";
    closest = std::fmin(closest, want.margin);
  }
  // Far from every boundary: the same tables from any correct libm.
  EXPECT_GT(closest, 1e-5);
  for (size_t i = 256; i < inverse.size(); ++i) EXPECT_EQ(inverse[i], 0xEEEEEEEEu) << i;
  for (size_t i = 4096; i < gamma.size(); ++i) EXPECT_EQ(gamma[i], 0xEEEEEEEEu) << i;
  // Either table alone.
  std::vector<uint32_t> inverse_only(256, 0), gamma_only(4096, 0);
  ASSERT_EQ(hdrGammaPreset(c.curve, inverse_only.data(), nullptr), HDR_STATUS_OK);
  ASSERT_EQ(hdrGammaPreset(c.curve, nullptr, gamma_only.data()), HDR_STATUS_OK);
  EXPECT_TRUE(std::equal(inverse_only.begin(), inverse_only.end(), inverse.begin()));
  EXPECT_TRUE(std::equal(gamma_only.begin(), gamma_only.end(), gamma.begin()));
  EXPECT_EQ(hdrGammaPreset(c.curve, nullptr, nullptr), HDR_STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Curves, GammaPresetTest, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<Curve>& i) {
                           return std::string(i.param.name);
                         });

TEST(GammaPresetTest, UnknownCurvesAreRefusedWithNothingWritten) {
  for (uint32_t curve : {0u, 3u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::vector<uint32_t> inverse(256, 7), gamma(4096, 7);
    EXPECT_EQ(hdrGammaPreset(curve, inverse.data(), gamma.data()), HDR_STATUS_BAD_ARGUMENT)
        << curve;
    EXPECT_EQ(inverse, std::vector<uint32_t>(256, 7)) << curve;
    EXPECT_EQ(gamma, std::vector<uint32_t>(4096, 7)) << curve;
  }
}

}  // namespace
}  // namespace hdr
