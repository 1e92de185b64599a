// The whole two-frame call against a second, step-by-step composition of the
// pipeline (tests/support/two_frame_oracle.h): the earlier stages in the
// driver's order with its arguments, the 98 correlation windows, the ring
// around the mask, the fusion stripes, the tone map and the pointer
// hand-over. Scene pairs with highlights, a darker and shifted second frame,
// both chroma orders, estimated and given ratios; the output planes and the
// record are compared exactly on every SIMD target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_oracle.h"

namespace hdr {
namespace {

namespace oracle = test::two_frame_oracle;

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               seed * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return v;
}

// Linear light of the scene at canvas point (x, y), 0 .. about 3300: a dark
// room with texture and bars, and a bright window well above frame 1's
// saturation with a dim frame inside it (a hole for the reconstruction).
uint32_t SceneLevel(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t seed) {
  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  int32_t level = 60 + 450 * x / W + 200 * y / H;
  const bool window = x > W / 2 && x < W * 7 / 8 && y > H / 8 && y < H / 2;
  const bool mullion = window && (std::abs(x - W * 11 / 16) < 2 || std::abs(y - H * 5 / 16) < 2);
  if (window && !mullion) level = 2400 + 900 * (x - W / 2) / W;
  if ((x / 23 + y / 31) % 5 == 0) level += 180;
  level += static_cast<int32_t>(Hash(x, y, seed) % 121) - 60;
  return static_cast<uint32_t>(level < 0 ? 0 : level);
}

uint8_t Encode(uint32_t linear) {
  const double l = (linear > 1023 ? 1023 : linear) / 1023.0;
  return static_cast<uint8_t>(std::lround(255.0 * std::pow(l, 1 / 2.2)));
}

struct Scene {
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
};

// Frame 2 sees the scene `darker` / 16 times darker and moved by
// (shift_x, shift_y): content at (x, y) of frame 1 lies at (x + shift_x,
// y + shift_y) of frame 2.
Scene ScenePair(uint32_t w, uint32_t h, int32_t shift_x, int32_t shift_y, uint32_t darker,
                uint32_t order, uint32_t seed) {
  Scene s;
  s.luma1.resize(size_t{w} * h);
  s.luma2.resize(size_t{w} * h);
  s.chroma1.resize(size_t{w} * (h / 2));
  s.chroma2.resize(size_t{w} * (h / 2));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
      s.luma1[size_t{y} * w + x] = Encode(SceneLevel(xi, yi, w, h, seed));
      s.luma2[size_t{y} * w + x] =
          Encode(SceneLevel(xi - shift_x, yi - shift_y, w, h, seed) * 16 / darker);
    }
  }
  auto chroma_at = [&](int32_t x, int32_t y, uint8_t* pair) {
    const bool window = x > static_cast<int32_t>(w) / 2 && y < static_cast<int32_t>(h) / 2;
    const int32_t noise = static_cast<int32_t>(Hash(x, y, seed + 1) % 11) - 5;
    const int32_t cb = 128 + (window ? 22 : -8) + noise, cr = 128 + (window ? -12 : 16) - noise;
    pair[order == 0 ? 1 : 0] = static_cast<uint8_t>(cb);
    pair[order == 0 ? 0 : 1] = static_cast<uint8_t>(cr);
  };
  for (uint32_t j = 0; j < h / 2; ++j) {
    for (uint32_t k = 0; k < w / 2; ++k) {
      const int32_t x = 2 * static_cast<int32_t>(k), y = 2 * static_cast<int32_t>(j);
      chroma_at(x, y, &s.chroma1[size_t{j} * w + 2 * k]);
      chroma_at(x - shift_x, y - shift_y, &s.chroma2[size_t{j} * w + 2 * k]);
    }
  }
  return s;
}

struct Tables {
  std::vector<uint32_t> inv[3], gamma[3];
};

// Slightly different curves per channel, so that a mixed-up table shows.
Tables MakeTables() {
  Tables t;
  const double exponent[3] = {2.1, 2.2, 2.3};
  for (int c = 0; c < 3; ++c) {
    t.inv[c].resize(256);
    t.gamma[c].resize(4096);
    for (uint32_t i = 0; i < 256; ++i) {
      t.inv[c][i] = static_cast<uint32_t>(std::lround(1023.0 * std::pow(i / 255.0, exponent[c])));
    }
    for (uint32_t l = 0; l < 4096; ++l) {
      t.gamma[c][l] =
          static_cast<uint32_t>(std::lround(1023.0 * std::pow(l / 4095.0, 1 / exponent[c])));
    }
  }
  return t;
}

struct CoreCase {
  const char* name;
  uint32_t width, height, divisor, order, ratio_mode, luma_ratio;
  int32_t shift_x, shift_y;
  uint32_t darker;
};
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

const CoreCase kCores[] = {
    {"Smallest128Estimated", 128, 128, 36, 0, 1, 200, 0, 0, 40},
    {"OddWindows132RatioZero", 132, 132, 36, 1, 0, 0, 3, -2, 36},
    {"Wide160x128Given", 160, 128, 36, 0, 0, 40, -2, 1, 40},
    {"Tall136x260", 136, 260, 27, 1, 1, 0, 2, 4, 48},
    {"Size256x200NearLimit", 256, 200, 27, 1, 1, 0, 4, 3, 44},
    {"Vga640x480CrFirst", 640, 480, 40, 0, 1, 0, 5, -3, 40},
    {"Vga640x480CbFirstGiven63", 640, 480, 40, 1, 0, 63, -4, 2, 36},
    {"Vga640x480SmallestDivisor", 640, 480, 27, 0, 1, 0, 9, -7, 44},
    {"Hd1920x1080", 1920, 1080, 90, 1, 1, 0, -6, 5, 40},
    {"RatioAbove63Rejected", 128, 128, 36, 0, 0, 64, 1, 1, 40},
};

hdrParams CallerRecord(Scene& s, const Tables& t, const CoreCase& c, hdrProjectionSet* dummy) {
  hdrParams p;
  std::memset(&p, 0x3C, sizeof(p));  // fields the caller need not set hold junk
  p.frame1Luma = s.luma1.data();
  p.frame1Chroma = s.chroma1.data();
  p.frame2Luma = s.luma2.data();
  p.frame2Chroma = s.chroma2.data();
  p.width = c.width;
  p.height = c.height;
  p.chromaFormat = 3;  // not read by this pipeline
  p.ratioMode = c.ratio_mode;
  p.mvRangeDivisor = c.divisor;
  p.lumaRatio = c.luma_ratio;
  p.invGammaR = t.inv[0].data();
  p.invGammaG = t.inv[1].data();
  p.invGammaB = t.inv[2].data();
  p.gammaR = t.gamma[0].data();
  p.gammaG = t.gamma[1].data();
  p.gammaB = t.gamma[2].data();
  p.chromaOrder = c.order;
  p.frameIndex = 9;
  p.projectionSet = dummy;
  p.reserved0 = 0x11111111u;
  p.reserved6 = 0x66666666u;
  p.reserved9 = 0x99999999u;
  return p;
}

// The fields that mean something after the call, or that the call must
// leave as the caller set them.
void ExpectRecord(const hdrParams& got, const hdrParams& want) {
  EXPECT_EQ(got.frame1Luma, want.frame1Luma);
  EXPECT_EQ(got.frame1Chroma, want.frame1Chroma);
  EXPECT_EQ(got.frame2Luma, want.frame2Luma);
  EXPECT_EQ(got.frame2Chroma, want.frame2Chroma);
  EXPECT_EQ(got.frame1Linear, nullptr);
  EXPECT_EQ(got.frame2Linear, nullptr);
  EXPECT_EQ(got.mask, nullptr);
  EXPECT_EQ(got.marker, nullptr);
  EXPECT_EQ(got.lumaRatio, want.lumaRatio);
  const uint32_t got_reserved[10] = {got.reserved0, got.reserved1, got.reserved2, got.reserved3,
                                     got.reserved4, got.reserved5, got.reserved6, got.reserved7,
                                     got.reserved8, got.reserved9};
  const uint32_t want_reserved[10] = {
      want.reserved0, want.reserved1, want.reserved2, want.reserved3, want.reserved4,
      want.reserved5, want.reserved6, want.reserved7, want.reserved8, want.reserved9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got_reserved[i], want_reserved[i]) << "reserved " << i;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.chromaFormat, want.chromaFormat);
  EXPECT_EQ(got.ratioMode, want.ratioMode);
  EXPECT_EQ(got.mvRangeDivisor, want.mvRangeDivisor);
  EXPECT_EQ(got.invGammaR, want.invGammaR);
  EXPECT_EQ(got.invGammaG, want.invGammaG);
  EXPECT_EQ(got.invGammaB, want.invGammaB);
  EXPECT_EQ(got.gammaR, want.gammaR);
  EXPECT_EQ(got.gammaG, want.gammaG);
  EXPECT_EQ(got.gammaB, want.gammaB);
  EXPECT_EQ(got.chromaOrder, want.chromaOrder);
  EXPECT_EQ(got.frameIndex, want.frameIndex);
  EXPECT_EQ(got.projectionSet, want.projectionSet);
}

void IgnoreLog(int, const char*, const char*, void*) {}

class CoreConformance : public ::testing::TestWithParam<CoreCase> {
 protected:
  void SetUp() override { hdrSetLogCallback(&IgnoreLog, nullptr); }
  void TearDown() override { hdrSetLogCallback(nullptr, nullptr); }
};
INSTANTIATE_TEST_SUITE_P(Scenes, CoreConformance, ::testing::ValuesIn(kCores),
                         [](const ::testing::TestParamInfo<CoreCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_P(CoreConformance, CallEqualsTheComposedSteps) {
  const CoreCase c = GetParam();
  const Tables tables = MakeTables();
  const Scene input =
      ScenePair(c.width, c.height, c.shift_x, c.shift_y, c.darker, c.order, c.width + c.height);
  hdrProjectionSet dummy;
  std::memset(&dummy, 0, sizeof(dummy));

  Scene want = input;
  const hdrParams want_caller = CallerRecord(want, tables, c, &dummy);
  const oracle::CoreOutcome expected = oracle::TwoFrameCore(want_caller);
  // The oracle's record carries the oracle's plane pointers; the call's must
  // carry the test's own.
  hdrParams want_record = expected.record;

  test::ForEachSimdTarget([&] {
    Scene got = input;
    hdrParams p = CallerRecord(got, tables, c, &dummy);
    want_record.frame1Luma = p.frame1Luma;
    want_record.frame1Chroma = p.frame1Chroma;
    want_record.frame2Luma = p.frame2Luma;
    want_record.frame2Chroma = p.frame2Chroma;
    int32_t result = 12345;
    hdrTwoFrameCore(&p, &result);
    ASSERT_EQ(result, expected.result);
    ASSERT_TRUE(got.luma1 == want.luma1) << "luma";
    ASSERT_TRUE(got.chroma1 == want.chroma1) << "chroma";
    ASSERT_TRUE(got.luma2 == input.luma2 && got.chroma2 == input.chroma2) << "frame 2 written";
    ExpectRecord(p, want_record);
  });
}

}  // namespace
}  // namespace hdr
