// YCbCr to R, G, B: worked pixels, both chroma orders, every (Y, Cb, Cr)
// on every SIMD target against the 32-bit reference, and rows of awkward
// widths with guard elements after each output.
#include "hdrcolorgamma/yuv_to_rgb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint16_t kGuard = 0xBEEF;
constexpr size_t kGuardElements = 16;

struct PixelCase {
  const char* name;
  uint8_t y, first, second;  // luma and the two bytes of the chroma pair
  uint32_t chroma_order;
  uint16_t r, g, b;
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class YuvToRgbPixelTest : public ::testing::TestWithParam<PixelCase> {};

// W = 16 copies of the pixel, so the vector path runs as well as the tail.
TEST_P(YuvToRgbPixelTest, GivesWorkedValues) {
  const PixelCase& c = GetParam();
  constexpr int32_t kWidth = 16;
  const std::vector<uint8_t> luma(kWidth, c.y);
  std::vector<uint8_t> chroma;
  for (int32_t i = 0; i < kWidth; ++i) {
    chroma.push_back(c.first);
    chroma.push_back(c.second);
  }
  std::vector<uint16_t> r(kWidth), g(kWidth), b(kWidth), g_only(kWidth);
  hdrYuvtorgb(luma.data(), chroma.data(), r.data(), g.data(), b.data(), kWidth, c.chroma_order);
  hdrYuvtog(luma.data(), chroma.data(), g_only.data(), kWidth, c.chroma_order);
  EXPECT_EQ(r, std::vector<uint16_t>(kWidth, c.r));
  EXPECT_EQ(g, std::vector<uint16_t>(kWidth, c.g));
  EXPECT_EQ(b, std::vector<uint16_t>(kWidth, c.b));
  EXPECT_EQ(g_only, g);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, YuvToRgbPixelTest,
    ::testing::Values(PixelCase{"NeutralBlack", 0, 128, 128, 0, 0, 0, 0},
                      PixelCase{"NeutralGrey", 77, 128, 128, 1, 77, 77, 77},
                      PixelCase{"NeutralWhite", 255, 128, 128, 0, 255, 255, 255},
                      // R sum 111001 >> 8 = 433, clamped; G and B from Cb = 128.
                      PixelCase{"RedClampsHigh", 255, 255, 128, 0, 255, 164, 255},
                      // R sum -45824 >> 8 = -179, clamped.
                      PixelCase{"RedClampsLow", 0, 0, 128, 0, 0, 92, 0},
                      PixelCase{"CrFirst", 100, 200, 90, 0, 201, 62, 33},
                      PixelCase{"CbFirst", 100, 90, 200, 1, 201, 62, 33},
                      PixelCase{"AnyNonZeroOrderIsCbFirst", 100, 90, 200, 0xFFFFFFFFu, 201, 62, 33},
                      // B sum 123066 >> 8 = 480 and -57984 >> 8 = -227, clamped.
                      PixelCase{"BlueClampsHigh", 255, 255, 128, 1, 255, 211, 255},
                      PixelCase{"BlueClampsLow", 0, 0, 128, 1, 0, 44, 0}),
    [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

TEST(YuvToRgb, NeutralChromaGivesGreyForEveryLuma) {
  std::vector<uint8_t> luma(256), chroma(512, 128);
  for (int i = 0; i < 256; ++i) luma[i] = static_cast<uint8_t>(i);
  std::vector<uint16_t> r(256), g(256), b(256);
  hdrYuvtorgb(luma.data(), chroma.data(), r.data(), g.data(), b.data(), 256, 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(r[i], i);
    ASSERT_EQ(g[i], i);
    ASSERT_EQ(b[i], i);
  }
}

// The vector form splits the 32-bit sums into 16-bit parts; that is exact
// only if it holds for every input, so every (Y, Cb, Cr) is compared.
TEST(YuvToRgb, EveryTargetMatchesTheReferenceOnEveryInput) {
  std::vector<uint8_t> luma(256), chroma(512);
  for (int i = 0; i < 256; ++i) luma[i] = static_cast<uint8_t>(i);
  std::vector<uint16_t> got(3 * 256), want(3 * 256), got_g(256);
  test::ForEachSimdTarget([&] {
    for (uint32_t order : {0u, 1u}) {
      for (int cb = 0; cb < 256; ++cb) {
        for (int cr = 0; cr < 256; ++cr) {
          for (int i = 0; i < 256; ++i) {
            chroma[2 * i] = static_cast<uint8_t>(cr);
            chroma[2 * i + 1] = static_cast<uint8_t>(cb);
          }
          hdrYuvtorgb(luma.data(), chroma.data(), &got[0], &got[256], &got[512], 256, order);
          ref::YuvToRgb(luma.data(), chroma.data(), &want[0], &want[256], &want[512], 256, order);
          ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * 2))
              << "bytes " << cr << ", " << cb << ", order " << order;
          hdrYuvtog(luma.data(), chroma.data(), got_g.data(), 256, order);
          ASSERT_EQ(0, std::memcmp(got_g.data(), &want[256], 256 * 2))
              << "green, bytes " << cr << ", " << cb << ", order " << order;
        }
      }
    }
  });
}

TEST(YuvToRgb, EveryTargetWritesExactlyTheRow) {
  test::ForEachSimdTarget([] {
    for (uint32_t w : test::AwkwardWidths(1, 4099)) {
      const int32_t width = static_cast<int32_t>(w);
      // Inputs exactly as long as the kernel may read.
      const std::vector<uint8_t> luma = test::RandomBytes(w, 5 * w);
      const std::vector<uint8_t> chroma = test::RandomBytes(2 * w, 5 * w + 1);
      for (uint32_t order : {0u, 7u}) {
        std::vector<uint16_t> got[3], want[3];
        for (int c = 0; c < 3; ++c) {
          got[c].assign(w + kGuardElements, kGuard);
          want[c].assign(w + kGuardElements, kGuard);
        }
        hdrYuvtorgb(luma.data(), chroma.data(), got[0].data(), got[1].data(), got[2].data(), width,
                    order);
        ref::YuvToRgb(luma.data(), chroma.data(), want[0].data(), want[1].data(), want[2].data(),
                      width, order);
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(0, std::memcmp(got[c].data(), want[c].data(), got[c].size() * 2))
              << "plane " << c << ", width " << w << ", order " << order;
        }
        std::vector<uint16_t> g(w + kGuardElements, kGuard);
        hdrYuvtog(luma.data(), chroma.data(), g.data(), width, order);
        ASSERT_EQ(0, std::memcmp(g.data(), want[1].data(), g.size() * 2))
            << "green only, width " << w << ", order " << order;
        for (size_t i = w; i < w + kGuardElements; ++i) ASSERT_EQ(g[i], kGuard);
      }
    }
  });
}

}  // namespace
}  // namespace hdr
