// Inverse-gamma and gamma lookups, the highlight weight through scalematrix,
// and the 4 x 4 block mean (every SIMD target against its reference).
#include "hdrcolorgamma/gamma_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

// Feeds small hand-built tables and rows to the lookup entry points and compares the results with
// values worked out in the cases. The conversions overwrite their input rows, so tests keep the
// codes or a copy from before the call, and an extra element after the count shows any write past
// it. The weight cases rest on the ramp pinned down here. The block mean has fixed blocks first,
// then a sweep of widths on every SIMD target against the scalar reference.
TEST(ScaleMatrix, FlatThenRampThenZero) {
  // sizeof counts bytes, so 257 equals the number of entries only while an entry is one byte wide.
  static_assert(sizeof(scalematrix) == 257, "one entry per quarter level 0..256");
  for (int i = 0; i <= 256; ++i) {
    int want;
    // The ramp meets the flat part without a jump: the formula below also gives 255 at entry 185.
    // Entry 186 is (2550 - 88 + 5) / 10 = 246 and entry 213 is (2550 - 2464 + 5) / 10 = 9.
    if (i <= 185) {
      want = 255;
    } else if (i >= 214) {
      // Zero needs its own branch because the ramp formula turns negative from entry 215 on: 2550
      // - 2640 + 5 = -85.
      want = 0;
    } else {
      // 255 - 8.8 (i - 185) rounded to nearest, in tenths.
      want = (2550 - 88 * (i - 185) + 5) / 10;
    }
    ASSERT_EQ(scalematrix[i], want) << "entry " << i;
  }
}

// A 256-entry table holding the given entries, 0 elsewhere.
std::vector<uint32_t> TableWith(std::initializer_list<std::pair<int, uint32_t>> entries) {
  std::vector<uint32_t> t(256, 0);
  // Indices are not range checked and must lie in 0..255. If an index is listed twice, the later
  // entry wins.
  for (const auto& e : entries) t[e.first] = e.second;
  return t;
}

// The levels are full 32-bit table entries, so a case can set bits above the 16 that count as a
// level.
struct WeightCase {
  const char* name;
  uint32_t r, g, b;  // linear levels from the tables
  uint8_t weight;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in messages
// instead of the raw bytes of the struct.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class HighlightWeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(HighlightWeightTest, LargestChannelPicksTheWeight) {
  const WeightCase& c = GetParam();
  // The three channels use different codes (10, 20, 30) and the other entries are 0, so reading a
  // channel through the wrong table yields level 0 rather than the case's level.
  const std::vector<uint32_t> tr = TableWith({{10, c.r}});
  const std::vector<uint32_t> tg = TableWith({{20, c.g}});
  const std::vector<uint32_t> tb = TableWith({{30, c.b}});
  std::vector<uint16_t> r(3, 10), g(3, 20), b(3, 30);
  // The fourth byte is a guard: the count is 3, so 0x5A must survive.
  std::vector<uint8_t> weight(4, 0x5A);
  hdrInvGammaGreenScale(r.data(), g.data(), b.data(), weight.data(), tr.data(), tg.data(),
                        tb.data(), 3);
  EXPECT_EQ(weight, (std::vector<uint8_t>{c.weight, c.weight, c.weight, 0x5A}));
  // Green is the one row converted in place, from code 20 to its level.
  const uint16_t green = static_cast<uint16_t>(c.g & 0xFFFF);
  EXPECT_EQ(g, std::vector<uint16_t>(3, green));
  EXPECT_EQ(r, std::vector<uint16_t>(3, 10)) << "R is read only";
  EXPECT_EQ(b, std::vector<uint16_t>(3, 30)) << "B is read only";
}

// The expected weights fit a scalematrix index of (largest level + 2) / 4: 741 gives 185 and
// weight 255, 742 gives 186 and 246, 853 gives 213 and 9, 854 gives 214 and 0. In
// LowSixteenBitsOnly the full 32-bit entry would land past the ramp and give 0, so 255 shows that
// the upper bits were dropped.
INSTANTIATE_TEST_SUITE_P(
    Levels, HighlightWeightTest,
    ::testing::Values(WeightCase{"Dark", 0, 0, 0, 255}, WeightCase{"Level741", 741, 0, 0, 255},
                      WeightCase{"Level742", 0, 742, 0, 246}, WeightCase{"Level853", 0, 0, 853, 9},
                      WeightCase{"Level854", 854, 12, 3, 0},
                      WeightCase{"Level1023", 5, 1023, 700, 0},
                      WeightCase{"LargestOfThree", 700, 742, 741, 246},
                      // Out-of-range entries must stay inside scalematrix.
                      WeightCase{"EntryAbove1023", 0, 60000, 0, 0},
                      WeightCase{"LowSixteenBitsOnly", 0x10000u + 741u, 0, 0, 255}),
    [](const ::testing::TestParamInfo<WeightCase>& i) { return std::string(i.param.name); });

TEST(HighlightWeight, ClampsTheIndexToTheLastEntry) {
  EXPECT_EQ(HighlightWeight(1023), scalematrix[256]);
  // 0xFFFFFFFD is the largest 32-bit level to which 2 can be added without wrapping to 0, so this
  // reaches the clamp with the biggest index the rounding can produce.
  EXPECT_EQ(HighlightWeight(0xFFFFFFFDu), scalematrix[256]);
}

struct InvGammaCase {
  const char* name;
  int32_t mode;
  uint16_t ratio;
  uint32_t entry;     // table entry of the code in every channel
  uint16_t expected;  // converted value
};
void PrintTo(const InvGammaCase& c, std::ostream* os) { *os << c.name; }

class InvGammaRgbTest : public ::testing::TestWithParam<InvGammaCase> {};

TEST_P(InvGammaRgbTest, ConvertsEachChannelThroughItsTable) {
  const InvGammaCase& c = GetParam();
  // Each channel has its own table; the code 77 maps to the case's entry in
  // the table of its own channel and to junk in the other two.
  const std::vector<uint32_t> tr = TableWith({{77, c.entry}, {78, 999}});
  const std::vector<uint32_t> tg = TableWith({{77, c.entry}, {79, 999}});
  const std::vector<uint32_t> tb = TableWith({{77, c.entry}, {80, 999}});
  // The third pixel holds codes 78, 79 and 80, which map to 999 in their own tables. The count
  // passed is 2, so in a converting mode an overrun would change these values.
  std::vector<uint16_t> r = {77, 77, 78}, g = {77, 77, 79}, b = {77, 77, 80};
  hdrInvGammaRGB(r.data(), g.data(), b.data(), tr.data(), tg.data(), tb.data(), 2, c.mode, c.ratio);
  const std::vector<uint16_t> want = {c.expected, c.expected};
  EXPECT_EQ(std::vector<uint16_t>(r.begin(), r.begin() + 2), want);
  EXPECT_EQ(std::vector<uint16_t>(g.begin(), g.begin() + 2), want);
  EXPECT_EQ(std::vector<uint16_t>(b.begin(), b.begin() + 2), want);
  EXPECT_EQ(r[2], 78) << "beyond the count";
  EXPECT_EQ(g[2], 79);
  EXPECT_EQ(b[2], 80);
}

// Mode 2 results follow (entry * ratio + 8) >> 4, cut to 12 bits, so the ratio counts in
// sixteenths and 16 leaves the entry as it is. For ratio 17 and entry 100 that is 1708 >> 4 = 106.
// Modes other than 1 and 2 leave the code 77 in place.
INSTANTIATE_TEST_SUITE_P(
    Modes, InvGammaRgbTest,
    ::testing::Values(InvGammaCase{"Mode1", 1, 0, 512, 512},
                      InvGammaCase{"Mode1UsesLow16Bits", 1, 0, 0x30000u + 100u, 100},
                      InvGammaCase{"Mode2Ratio16IsMode1", 2, 16, 512, 512},
                      InvGammaCase{"Mode2Ratio32Doubles", 2, 32, 100, 200},
                      InvGammaCase{"Mode2Ratio17Rounds", 2, 17, 100, 106},
                      InvGammaCase{"Mode2Ratio17Top", 2, 17, 1023, 1087},
                      InvGammaCase{"Mode2Ratio63Top", 2, 63, 1023, 4028},
                      // (1023 * 100 + 8) >> 4 = 6394, kept to 12 bits.
                      InvGammaCase{"Mode2KeepsTwelveBits", 2, 100, 1023, 2298},
                      // 65535 * 65535 + 8 still fits 32 bits: 0x0FFFE000.
                      InvGammaCase{"Mode2LargestProduct", 2, 65535, 65535, 0},
                      InvGammaCase{"Mode2Ratio0", 2, 0, 1023, 0},
                      InvGammaCase{"Mode3LeavesRows", 3, 16, 512, 77},
                      InvGammaCase{"Mode0LeavesRows", 0, 16, 512, 77},
                      InvGammaCase{"NegativeModeLeavesRows", -1, 16, 512, 77}),
    [](const ::testing::TestParamInfo<InvGammaCase>& i) { return std::string(i.param.name); });

TEST(InvGamma, NonPositiveCountConvertsNothing) {
  const std::vector<uint32_t> t = TableWith({{5, 700}});
  std::vector<uint16_t> r = {5}, g = {5}, b = {5};
  std::vector<uint8_t> weight = {0x5A};
  hdrInvGammaRGB(r.data(), g.data(), b.data(), t.data(), t.data(), t.data(), 0, 1, 16);
  // A negative count has to be compared as signed; read as unsigned it would run far past these
  // one-element rows.
  hdrInvGammaRGB(r.data(), g.data(), b.data(), t.data(), t.data(), t.data(), -4, 2, 16);
  hdrInvGammaGreen(g.data(), t.data(), 0);
  hdrInvGammaGreenScale(r.data(), g.data(), b.data(), weight.data(), t.data(), t.data(), t.data(),
                        -1);
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(g[0], 5);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(weight[0], 0x5A);
  // The same table with count 1 does change the code, which proves that the unchanged values above
  // come from the count and not from the table.
  hdrInvGammaGreen(g.data(), t.data(), 1);
  EXPECT_EQ(g[0], 700);
}

TEST(GammaConvert, ConvertsRowsTimesWidthOfEachPlane) {
  std::vector<uint32_t> tr(4096), tg(4096), tb(4096);
  for (uint32_t i = 0; i < 4096; ++i) {
    // The three tables differ in shape, so a plane sent through another plane's table gives wrong
    // levels. They have 4096 entries because the codes here go up to 4095.
    tr[i] = i / 4;
    tg[i] = 1023 - i / 4;
    tb[i] = 0xABC0000u + (i % 1024);  // only the low 16 bits are a level
  }
  constexpr uint32_t kRows = 16, kWidth = 8, kCount = kRows * kWidth;
  std::vector<uint16_t> planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c] = test::RandomU16(kCount + 1, 40 + c, 0, 4095);
    // 4095 is a valid code that maps to 1023, 0 and 1023 in the three tables, so converting one
    // element too many would be visible.
    planes[c][kCount] = 4095;  // the element after the plane
  }
  // The planes are converted in place, so the expected levels have to be computed from copies of
  // the codes.
  const std::vector<uint16_t> before[3] = {planes[0], planes[1], planes[2]};
  hdrGammaConvert(tr.data(), tg.data(), tb.data(), planes[0].data(), planes[1].data(),
                  planes[2].data(), kRows, kWidth);
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(planes[0][i], before[0][i] / 4) << i;
    ASSERT_EQ(planes[1][i], 1023 - before[1][i] / 4) << i;
    ASSERT_EQ(planes[2][i], before[2][i] % 1024) << i;
  }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c][kCount], 4095) << "plane " << c;
  // Nothing when either dimension is 0.
  hdrGammaConvert(tr.data(), tg.data(), tb.data(), planes[0].data(), planes[1].data(),
                  planes[2].data(), 0, kWidth);
  hdrGammaConvert(tr.data(), tg.data(), tb.data(), planes[0].data(), planes[1].data(),
                  planes[2].data(), kRows, 0);
  // The planes already hold levels here, and another pass would convert them again: code 4000
  // became 1000 and would now become 250.
  EXPECT_EQ(planes[0][0], before[0][0] / 4);
}

struct BlockCase {
  const char* name;
  std::vector<uint8_t> rows;  // four rows of 4 bytes
  uint8_t mean;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class DownsampleScale16Test : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DownsampleScale16Test, TruncatingMeanOfTheBlock) {
  const BlockCase& c = GetParam();
  uint8_t out[2] = {0x11, 0x22};
  // The last argument is the width and also the distance between rows, so the 16 bytes of the case
  // are read as four adjacent rows of 4.
  hdrDownsampleScale16(c.rows.data(), out, 4);
  EXPECT_EQ(out[0], c.mean);
  EXPECT_EQ(out[1], 0x22) << "one byte per four columns";
}

// OneZero sums to 15 * 255 = 3825, and 3825 / 16 = 239.06 gives 239. Truncates tells truncation
// from rounding, which would give 8.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DownsampleScale16Test,
    ::testing::Values(
        BlockCase{"All255", std::vector<uint8_t>(16, 255), 255},
        BlockCase{"All0", std::vector<uint8_t>(16, 0), 0},
        BlockCase{"OneZero",
                  {255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                  239},
        // 0 + 1 + ... + 15 = 120, 120 / 16 = 7.5 truncated.
        BlockCase{"Truncates", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 7}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST(DownsampleScale16, BlocksFollowTheirColumns) {
  // Width 8: block 0 is columns 0..3, block 1 columns 4..7 of each row.
  std::vector<uint8_t> rows(32, 0);
  for (int row = 0; row < 4; ++row) {
    // Only columns 4..7 are filled, so block 1 averages 16 * 160 / 16 = 160. Code that took 16
    // consecutive bytes as a block would mix both halves and give 80.
    for (int col = 4; col < 8; ++col) rows[row * 8 + col] = 160;
  }
  uint8_t out[3] = {1, 2, 3};
  hdrDownsampleScale16(rows.data(), out, 8);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 160);
  EXPECT_EQ(out[2], 3);
}

TEST(DownsampleScale16, EveryTargetMatchesTheReference) {
  test::ForEachSimdTarget([] {
    for (uint32_t w : test::AwkwardWidths(4, 4099, 4)) {
      const std::vector<uint8_t> src = test::RandomBytes(4 * w, 9 * w);
      // Both buffers start with the same fill and have 16 spare bytes, so the comparison below
      // covers the tail as well as the w / 4 results.
      std::vector<uint8_t> got(w / 4 + 16, 0xA5), want(w / 4 + 16, 0xA5);
      hdrDownsampleScale16(src.data(), got.data(), w);
      ref::DownsampleScale16(src.data(), want.data(), w);
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size())) << "width " << w;
      // The tail is checked on its own because the comparison alone would pass if both versions
      // wrote the same bytes past the end.
      for (size_t i = w / 4; i < got.size(); ++i) ASSERT_EQ(got[i], 0xA5) << "width " << w;
    }
  });
}

}  // namespace
}  // namespace hdr
