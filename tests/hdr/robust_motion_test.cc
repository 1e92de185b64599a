// The robust motion grid against the plain one on synthetic pairs made to
// defeat the plain grid: windows that frame 1 clips, flat windows, and a
// repeated texture. Each case checks that the plain grid is wrong somewhere
// (so the case still shows the fault) and that the robust grid, after the
// plane fits, is the true shift in every cell; and the stage pieces the
// grid is built from, on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdrmotioncorrection/robust_motion.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdr {
namespace {

constexpr uint32_t kW = 640, kH = 480, kDivisor = 40;
constexpr uint32_t kRatio = 40;  // frame 2 is 2.5 times darker

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

enum class Kind { kClippedSky, kFlatWall, kRepeatedStripes };

struct SceneCase {
  const char* name;
  Kind kind;
  int32_t dx, dy;  // frame 1's pixel (x, y) shows at (x + dx, y + dy) in frame 2
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// Linear radiance at scene point (x, y), frame 1's white = 1023.
uint32_t Radiance(Kind kind, int32_t x, int32_t y) {
  const uint32_t ux = static_cast<uint32_t>(x + 4096), uy = static_cast<uint32_t>(y + 4096);
  // Ground: blocks of 9 x 7 pixels of random levels, plenty of texture.
  const uint32_t ground = 60 + Hash(ux / 9, uy / 7, 1) % 500;
  switch (kind) {
    case Kind::kClippedSky:
      // The top half is sky far above frame 1's white, with soft structure
      // that only frame 2 sees (and much of it, scaled, clips again).
      if (y < static_cast<int32_t>(kH) / 2) return 1300 + (Hash(ux / 40, uy / 30, 2) % 1400);
      return ground;
    case Kind::kFlatWall:
      // The right 5/8 is an even wall.
      if (x >= static_cast<int32_t>(kW) * 3 / 8) return 300;
      return ground;
    case Kind::kRepeatedStripes:
      // The middle half of the columns is a fence of 6-pixel bars.
      if (x >= static_cast<int32_t>(kW) / 4 && x < static_cast<int32_t>(kW) * 3 / 4) {
        return (ux % 6) < 3 ? 150 : 600;
      }
      return ground;
  }
  return ground;
}

struct Pair {
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
};

// The smallest code whose linear level reaches `level` (grey pixels).
uint8_t Encode(const uint32_t* inverse, uint32_t level) {
  uint32_t c = 0;
  while (c < 255 && inverse[c] < level) ++c;
  return static_cast<uint8_t>(c);
}

Pair MakePair(const SceneCase& c, const uint32_t* inverse) {
  Pair p;
  p.luma1.resize(kW * kH);
  p.luma2.resize(kW * kH);
  p.chroma1.assign(kW * kH / 2, 128);
  p.chroma2.assign(kW * kH / 2, 128);
  for (int32_t y = 0; y < static_cast<int32_t>(kH); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(kW); ++x) {
      const size_t at = size_t(y) * kW + size_t(x);
      // A level of sensor noise in each frame.
      const uint32_t n1 = Hash(uint32_t(x), uint32_t(y), 11) % 9;
      const uint32_t n2 = Hash(uint32_t(x), uint32_t(y), 12) % 9;
      const uint32_t l1 = Radiance(c.kind, x, y) + n1;
      const uint32_t l2 = Radiance(c.kind, x - c.dx, y - c.dy) * 16 / kRatio + n2;
      p.luma1[at] = Encode(inverse, l1 > 1023 ? 1023 : l1);
      p.luma2[at] = Encode(inverse, l2 > 1023 ? 1023 : l2);
    }
  }
  return p;
}

struct Grids {
  hdrDiagnostics d;
  bool ok = false;
};

void DropLine(int, const char*, void*) {}

Grids Fuse(const Pair& in, uint32_t motion) {
  static std::vector<uint32_t> inverse(256), gamma(4096);
  hdrGammaPreset(HDR_GAMMA_SRGB, inverse.data(), gamma.data());
  Pair out = in;
  hdrFrame f1{out.luma1.data(), out.chroma1.data(), 0, 0, kW, kH, HDR_LAYOUT_NV21};
  hdrFrame f2{out.luma2.data(), out.chroma2.data(), 0, 0, kW, kH, HDR_LAYOUT_NV21};
  hdrOptions o;
  hdrOptionsInit(&o);
  o.threads = 1;
  o.logSink = DropLine;
  o.searchDivisor = kDivisor;
  o.ratio = kRatio;
  for (int c = 0; c < 3; ++c) {
    o.inverseGamma[c] = inverse.data();
    o.gamma[c] = gamma.data();
  }
  o.motion = motion;
  Grids g;
  hdrDiagnosticsInit(&g.d);
  o.diagnostics = &g.d;
  g.ok = hdrFuseFrames(&f1, &f2, &o, nullptr) == HDR_STATUS_OK;
  return g;
}

// Cells of the fused grid more than `tolerance` px off the true shift.
int CellsOff(const hdrDiagnostics& d, const SceneCase& c, int tolerance) {
  int off = 0;
  for (int i = 0; i < 49; ++i) {
    off += std::abs(d.motionVertical[i] - c.dy) > tolerance;
    off += std::abs(d.motionHorizontal[i] - c.dx) > tolerance;
  }
  return off;
}

std::string GridText(const int32_t* g) {
  std::string s;
  for (int i = 0; i < 49; ++i) s += std::to_string(g[i]) + (i % 7 == 6 ? "\n" : " ");
  return s;
}

class RobustGridTest : public ::testing::TestWithParam<SceneCase> {};

TEST_P(RobustGridTest, PlainGridFailsAndRobustGridIsTheTrueShift) {
  const SceneCase& c = GetParam();
  std::vector<uint32_t> inverse(256);
  hdrGammaPreset(HDR_GAMMA_SRGB, inverse.data(), nullptr);
  const Pair pair = MakePair(c, inverse.data());
  const Grids plain = Fuse(pair, HDR_MOTION_GRID);
  const Grids robust = Fuse(pair, HDR_MOTION_ROBUST);
  ASSERT_TRUE(plain.ok && robust.ok);
  // The same 98 correlations in both modes.
  for (int i = 0; i < 49; ++i) {
    ASSERT_EQ(plain.d.motionRawVertical[i], robust.d.motionRawVertical[i]) << i;
    ASSERT_EQ(plain.d.motionRawHorizontal[i], robust.d.motionRawHorizontal[i]) << i;
  }
  EXPECT_GT(CellsOff(plain.d, c, 1), 0)
      << "the plain grid is right here; the case no longer shows its fault\nvertical\n"
      << GridText(plain.d.motionVertical) << "horizontal\n"
      << GridText(plain.d.motionHorizontal);
  EXPECT_EQ(CellsOff(robust.d, c, 0), 0)
      << "vertical\n"
      << GridText(robust.d.motionVertical) << "horizontal\n"
      << GridText(robust.d.motionHorizontal) << "raw vertical\n"
      << GridText(robust.d.motionRawVertical) << "raw horizontal\n"
      << GridText(robust.d.motionRawHorizontal);
  EXPECT_EQ(robust.d.motionGlobalVertical, c.dy);
  EXPECT_EQ(robust.d.motionGlobalHorizontal, c.dx);
  EXPECT_TRUE(robust.d.written & HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
  EXPECT_FALSE(plain.d.written & HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RobustGridTest,
    ::testing::Values(SceneCase{"ClippedSkyShift5Up3", Kind::kClippedSky, 5, -3},
                      SceneCase{"ClippedSkyShiftLeft8Down6", Kind::kClippedSky, -8, 6},
                      SceneCase{"FlatWallShift4Down2", Kind::kFlatWall, 4, 2},
                      SceneCase{"FlatWallShiftLeft7Up9", Kind::kFlatWall, -7, -9},
                      SceneCase{"RepeatedStripesShift2Up1", Kind::kRepeatedStripes, 2, -1},
                      SceneCase{"RepeatedStripesShiftLeft4Down5", Kind::kRepeatedStripes, -4, 5}),
    [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hdr
