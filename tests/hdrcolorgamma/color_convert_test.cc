// R, G, B to 16-bit YCbCr 4:2:0: worked blocks (sums, rounding, both chroma
// orders, the 16-bit block sums), and every SIMD target against the scalar
// reference on random planes of awkward widths with guard elements around
// both outputs.
#include "hdrcolorgamma/color_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint16_t kGuard = 0xBEEF;
constexpr size_t kGuardElements = 16;

// One 2 x 2 block: pixels in the order top-left, top-right, bottom-left,
// bottom-right.
struct BlockCase {
  const char* name;
  uint16_t r[4], g[4], b[4];
  uint32_t chroma_order;
  uint16_t y[4];
  int16_t first, second;  // the chroma pair as stored
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
constexpr BlockCase kBlocks[] = {
    {"GreyKeepsItsLevel", {700, 700, 700, 700}, {700, 700, 700, 700}, {700, 700, 700, 700}, 0,
     {700, 700, 700, 700}, 0, 0},
    {"WhiteKeepsItsLevel", {1023, 1023, 1023, 1023}, {1023, 1023, 1023, 1023},
     {1023, 1023, 1023, 1023}, 0, {1023, 1023, 1023, 1023}, 0, 0},
    // Y = 78899 >> 8; Cr = 524288 >> 10; Cb = -175444 >> 10 = floor(-171.3).
    {"Red", {1023, 1023, 1023, 1023}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {308, 308, 308, 308}, 512,
     -172},
    {"RedCbFirst", {1023, 1023, 1023, 1023}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1,
     {308, 308, 308, 308}, -172, 512},
    {"AnyNonZeroOrderIsCbFirst", {1023, 1023, 1023, 1023}, {0, 0, 0, 0}, {0, 0, 0, 0},
     0xFFFFFFFFu, {308, 308, 308, 308}, -172, 512},
    // Cr = -85420 >> 10 = floor(-83.4).
    {"Blue", {0, 0, 0, 0}, {0, 0, 0, 0}, {1023, 1023, 1023, 1023}, 0, {116, 116, 116, 116}, -84,
     512},
    {"Cyan", {0, 0, 0, 0}, {1023, 1023, 1023, 1023}, {1023, 1023, 1023, 1023}, 0,
     {715, 715, 715, 715}, -511, 172},
    // The block mean 255.75 is converted and rounded once: 131456 >> 10 and
    // -43477 >> 10.
    {"OneRedPixel", {1023, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {308, 0, 0, 0}, 128, -43},
    // 150 * 8 + 29 * 16 = 1664 = 6.5 * 256 rounds up. Chroma floors:
    // Cr = -680 >> 10 = -1, Cb = 1880 >> 10 = 1.
    {"LumaTiesRoundUp", {0, 0, 0, 0}, {8, 0, 0, 0}, {16, 0, 0, 0}, 0, {7, 0, 0, 0}, -1, 1},
    // 4 x 16383 = 65532 still fits the 16-bit block sum.
    {"HighestExactLevel", {16383, 16383, 16383, 16383}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0,
     {4928, 4928, 4928, 4928}, 8192, -2752},
    // 4 x 16384 wraps the 16-bit block sum to 0; luma is per pixel and exact.
    {"BlockSumWrapsAbove16383", {16384, 16384, 16384, 16384}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0,
     {4928, 4928, 4928, 4928}, 0, 0},
};
// clang-format on

class ColorConvertBlockTest : public ::testing::TestWithParam<BlockCase> {};

// The block is tiled over 2 x 40 pixels so that full vectors and the tail
// both see it, on every target and in the reference.
TEST_P(ColorConvertBlockTest, GivesWorkedValues) {
  const BlockCase& c = GetParam();
  constexpr int32_t kWidth = 40;
  std::vector<uint16_t> r(2 * kWidth), g(2 * kWidth), b(2 * kWidth);
  for (int32_t i = 0; i < 2 * kWidth; ++i) {
    const int pixel = (i / kWidth) * 2 + (i % 2);
    r[i] = c.r[pixel];
    g[i] = c.g[pixel];
    b[i] = c.b[pixel];
  }
  auto check = [&](uint16_t* luma, int16_t* chroma) {
    for (int32_t i = 0; i < 2 * kWidth; ++i) {
      ASSERT_EQ(luma[i], c.y[(i / kWidth) * 2 + (i % 2)]) << "luma element " << i;
    }
    for (int32_t k = 0; k < kWidth / 2; ++k) {
      ASSERT_EQ(chroma[2 * k], c.first) << "pair " << k;
      ASSERT_EQ(chroma[2 * k + 1], c.second) << "pair " << k;
    }
  };
  std::vector<uint16_t> luma(2 * kWidth);
  std::vector<int16_t> chroma(kWidth);
  ref::ColorConvertH2V2(luma.data(), chroma.data(), r.data(), g.data(), b.data(), 2, kWidth,
                        c.chroma_order);
  check(luma.data(), chroma.data());
  test::ForEachSimdTarget([&] {
    std::fill(luma.begin(), luma.end(), kGuard);
    std::fill(chroma.begin(), chroma.end(), 0);
    hdrColorConvertH2V2(luma.data(), chroma.data(), r.data(), g.data(), b.data(), 2, kWidth,
                        c.chroma_order);
    check(luma.data(), chroma.data());
  });
}

INSTANTIATE_TEST_SUITE_P(Blocks, ColorConvertBlockTest, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<BlockCase>& i) {
                           return std::string(i.param.name);
                         });

// The smallest image: two rows of four pixels, one chroma row of two pairs,
// each pair from its own block.
TEST(ColorConvert, SmallestImageConvertsEachBlockOnItsOwn) {
  // Columns 0-1 red, 2-3 blue, on both rows.
  const std::vector<uint16_t> r = {1023, 1023, 0, 0, 1023, 1023, 0, 0};
  const std::vector<uint16_t> g(8, 0);
  const std::vector<uint16_t> b = {0, 0, 1023, 1023, 0, 0, 1023, 1023};
  std::vector<uint16_t> luma(8 + kGuardElements, kGuard);
  std::vector<int16_t> chroma(4 + kGuardElements, static_cast<int16_t>(kGuard));
  hdrColorConvertH2V2(luma.data(), chroma.data(), r.data(), g.data(), b.data(), 2, 4, 0);
  const std::vector<uint16_t> want_luma = {308, 308, 116, 116, 308, 308, 116, 116};
  EXPECT_EQ(std::vector<uint16_t>(luma.begin(), luma.begin() + 8), want_luma);
  EXPECT_EQ(std::vector<int16_t>(chroma.begin(), chroma.begin() + 4),
            (std::vector<int16_t>{512, -172, -84, 512}));
  for (size_t i = 8; i < luma.size(); ++i) EXPECT_EQ(luma[i], kGuard) << "luma guard " << i;
  for (size_t i = 4; i < chroma.size(); ++i) {
    EXPECT_EQ(chroma[i], static_cast<int16_t>(kGuard)) << "chroma guard " << i;
  }
}

// Output buffers with guard elements before and after the converted area.
struct GuardedPlanes {
  GuardedPlanes(size_t luma_elements, size_t chroma_elements)
      : luma(luma_elements + 2 * kGuardElements, kGuard),
        chroma(chroma_elements + 2 * kGuardElements, static_cast<int16_t>(kGuard)) {}
  uint16_t* Luma() { return luma.data() + kGuardElements; }
  int16_t* Chroma() { return chroma.data() + kGuardElements; }
  std::vector<uint16_t> luma;
  std::vector<int16_t> chroma;
};

struct SweepCase {
  const char* name;
  int32_t rows;
  uint16_t max_level;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

constexpr SweepCase kSweeps[] = {
    {"TwoRowsTenBit", 2, 1023},
    {"SixRowsFullRange", 6, 65535},
    // The odd last row is neither read nor written.
    {"OddRowCountFullRange", 3, 65535},
};

class ColorConvertSweepTest : public ::testing::TestWithParam<SweepCase> {};

// Even widths from 2 up, non-multiples of the vector length and large ones
// included; both chroma orders. Every element outside rows / 2 row pairs
// keeps its guard.
TEST_P(ColorConvertSweepTest, EveryTargetMatchesReference) {
  const SweepCase& c = GetParam();
  std::vector<uint32_t> widths = test::AwkwardWidths(2, 4099, 2);
  widths.insert(widths.end(), {1282u, 4000u, 4098u});
  for (uint32_t width : widths) {
    SCOPED_TRACE("width " + std::to_string(width));
    const size_t n = static_cast<size_t>(c.rows) * width;
    const size_t written_rows = static_cast<size_t>(c.rows / 2) * 2;
    const std::vector<uint16_t> r = test::RandomU16(n, width * 3 + 1, 0, c.max_level);
    const std::vector<uint16_t> g = test::RandomU16(n, width * 3 + 2, 0, c.max_level);
    const std::vector<uint16_t> b = test::RandomU16(n, width * 3 + 3, 0, c.max_level);
    for (uint32_t order : {0u, 1u}) {
      GuardedPlanes want(n, n / 2);
      ref::ColorConvertH2V2(want.Luma(), want.Chroma(), r.data(), g.data(), b.data(), c.rows,
                            static_cast<int32_t>(width), order);
      // Only whole row pairs are written, nothing around them.
      const size_t luma_end = kGuardElements + written_rows * width;
      const size_t chroma_end = kGuardElements + written_rows / 2 * width;
      for (size_t i = 0; i < want.luma.size(); ++i) {
        if (i < kGuardElements || i >= luma_end) {
          ASSERT_EQ(want.luma[i], kGuard) << i;
        }
      }
      for (size_t i = 0; i < want.chroma.size(); ++i) {
        if (i < kGuardElements || i >= chroma_end) {
          ASSERT_EQ(want.chroma[i], static_cast<int16_t>(kGuard)) << i;
        }
      }
      test::ForEachSimdTarget([&] {
        GuardedPlanes got(n, n / 2);
        hdrColorConvertH2V2(got.Luma(), got.Chroma(), r.data(), g.data(), b.data(), c.rows,
                            static_cast<int32_t>(width), order);
        ASSERT_EQ(
            0, std::memcmp(got.luma.data(), want.luma.data(), got.luma.size() * sizeof(uint16_t)))
            << "luma, chroma order " << order;
        ASSERT_EQ(0, std::memcmp(got.chroma.data(), want.chroma.data(),
                                 got.chroma.size() * sizeof(int16_t)))
            << "chroma, chroma order " << order;
      });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ColorConvertSweepTest, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hdr
