// The robust grid's pieces: the measured correlation gives the plain
// correlation's shift bit for bit with its curve's measures, the curve and
// window measures tell clear, flat, repeated and clipped windows apart, and
// the grid rules decide which cells stand and what the others take; the
// ratio on the overlap finds the true ratio of a shifted pair, in parts too.
#include "hdrmotioncorrection/robust_motion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdrmotioncorrection/overlap_ratio.h"
#include "hdrmotioncorrection/projection_correlation.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"

namespace hdr {
namespace {

// --- the measured correlation ------------------------------------------------

struct ShiftCase {
  const char* name;
  uint32_t length, range;
  uint32_t lo, hi;  // profile values
};
void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class MeasuredShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(MeasuredShiftTest, SameShiftAsThePlainCorrelation) {
  const ShiftCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // Frame 2's profile is frame 1's moved by a few values, plus noise, so
    // that both clear and unclear minima come up.
    const auto p1 = test::RandomU32(c.length + 4, seed, c.lo, c.hi);
    std::vector<uint32_t> p2(p1.size());
    const auto noise = test::RandomU32(p1.size(), seed + 100, 0, (c.hi - c.lo) / 4);
    for (size_t i = 0; i < p1.size(); ++i) p2[i] = p1[(i + seed % 5) % p1.size()] / 2 + noise[i];
    int32_t plain = 12345;
    ASSERT_EQ(hdrTwoFrameCorrelation(p1.data(), p2.data(), c.length, c.range, &plain), 0u);
    CurveMeasure m;
    ASSERT_EQ(MeasureCorrelation(p1.data(), p2.data(), c.length, c.range, &m), 0u);
    EXPECT_EQ(m.shift, plain) << "seed " << seed;
    EXPECT_LE(m.best, m.rival) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MeasuredShiftTest,
    ::testing::Values(ShiftCase{"CellWindow224Range10", 224, 10, 0, 120000},
                      ShiftCase{"OddWindow81Range9", 81, 9, 0, 60000},
                      ShiftCase{"RangeAsLongAsTheWindow", 16, 16, 0, 1000},
                      ShiftCase{"RangeZero", 50, 0, 0, 1000},
                      ShiftCase{"WideValuesTakeTheScalarScorer", 64, 8, 0, 0xFFFFFFF0u},
                      ShiftCase{"WholeFrame896Range19", 896, 19, 1000, 500000}),
    [](const ::testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.name); });

// --- what the curve and the windows say ---------------------------------------

std::vector<uint32_t> Profile(uint32_t length, uint32_t (*value)(uint32_t)) {
  std::vector<uint32_t> p(length + 4);
  for (uint32_t i = 0; i < p.size(); ++i) p[i] = value(i);
  return p;
}

uint32_t Textured(uint32_t i) { return 20000 + (i * 2654435761u >> 20) % 20000; }
uint32_t TexturedMoved(uint32_t i) { return Textured(i + 3); }
uint32_t Flat(uint32_t i) { return 50000 + (i * 2654435761u >> 28) % 3; }
uint32_t FlatOther(uint32_t i) { return 50000 + (i * 40503u >> 12) % 3; }
uint32_t Bars(uint32_t i) { return i % 6 < 3 ? 10000 : 40000; }
uint32_t BarsMoved(uint32_t i) { return Bars(i + 2); }

TEST(CurveMeasures, AClearMatchIsConfidentAndAFlatOrRepeatedOneIsNot) {
  CurveMeasure clear, flat, bars;
  const auto t1 = Profile(224, Textured), t2 = Profile(224, TexturedMoved);
  const auto f1 = Profile(224, Flat), f2 = Profile(224, FlatOther);
  const auto b1 = Profile(224, Bars), b2 = Profile(224, BarsMoved);
  ASSERT_EQ(MeasureCorrelation(t1.data(), t2.data(), 224, 10, &clear), 0u);
  ASSERT_EQ(MeasureCorrelation(f1.data(), f2.data(), 224, 10, &flat), 0u);
  ASSERT_EQ(MeasureCorrelation(b1.data(), b2.data(), 224, 10, &bars), 0u);
  EXPECT_EQ(clear.shift, -3);
  EXPECT_EQ(clear.texture, 256u);
  EXPECT_GE(CellConfidence(clear, 0), kStrongCell);
  // A flat window: spread far below 1/32 of its level.
  EXPECT_LT(flat.texture, 8u);
  EXPECT_LT(CellConfidence(flat, 0), kConfidentCell);
  // Bars repeat every 6 values: a rival minimum as deep as the best one.
  EXPECT_EQ(bars.texture, 256u);
  EXPECT_LT(CurveDistinctness(bars), 8u);
  EXPECT_LT(CellConfidence(bars, 0), kConfidentCell);
  // The same clear window, clipped: confidence falls with the clipped share.
  EXPECT_LT(CellConfidence(clear, 192), CellConfidence(clear, 64));
  EXPECT_EQ(CellConfidence(clear, 256), 0);
}

TEST(CellClippedShares, EachCellCountsItsTwoByTwoEighths) {
  // 64 x 48 mask: the top-left eighth-block fully clipped (0), the
  // bottom-right one half (128 is about half of 255 taken), the rest kept.
  constexpr uint32_t kW4 = 64, kH4 = 48;
  const size_t pitch = kW4 + 4;
  std::vector<uint8_t> mask(pitch * kH4, 255);
  for (uint32_t y = 0; y < kH4 / 8; ++y) {
    for (uint32_t x = 0; x < kW4 / 8; ++x) mask[y * pitch + x] = 0;
  }
  for (uint32_t y = kH4 * 7 / 8; y < kH4; ++y) {
    for (uint32_t x = kW4 * 7 / 8; x < kW4; ++x) mask[y * pitch + x] = 127;
  }
  // Bytes past each row (the pitch) must not count.
  for (uint32_t y = 0; y < kH4; ++y) {
    for (size_t x = kW4; x < pitch; ++x) mask[y * pitch + x] = 0;
  }
  uint32_t shares[49];
  CellClippedShares(mask.data(), pitch, kW4, kH4, shares);
  EXPECT_EQ(shares[0], 64u);  // one of four eighths fully clipped
  EXPECT_EQ(shares[1], 0u);
  EXPECT_EQ(shares[7], 0u);
  // A quarter of cell 48's window at 128 / 255 dark: 256 / 4 x 128 / 255.
  EXPECT_EQ(shares[48], 32u);
  for (int i = 2; i < 48; ++i) {
    if (i != 7) {
      EXPECT_EQ(shares[i], 0u) << i;
    }
  }
}

// --- the grid rules -----------------------------------------------------------

struct GridCase {
  const char* name;
  // Changes to a grid whose every cell is the global shift 3 with
  // confidence 200: {cell, value, confidence}.
  std::vector<std::vector<int32_t>> changes;
  std::vector<std::vector<int32_t>> want;  // {cell, value} expected; the others 3
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class RobustGridRuleTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(RobustGridRuleTest, CellsStandOrTakeTheirNeighboursOrTheGlobalShift) {
  const GridCase& c = GetParam();
  hdrMotionGrid raw{};
  MotionConfidence confidence{};
  for (int i = 0; i < 49; ++i) {
    raw.horizontal[i] = 3;
    confidence.horizontal[i] = 200;
    raw.vertical[i] = -2;
    confidence.vertical[i] = 200;
  }
  for (const auto& ch : c.changes) {
    raw.horizontal[ch[0]] = ch[1];
    confidence.horizontal[ch[0]] = static_cast<uint8_t>(ch[2]);
  }
  GlobalShift global;
  global.horizontal = 3;
  global.vertical = -2;
  hdrMotionGrid out{};
  RobustGrid(raw, confidence, global, &out);
  std::vector<int32_t> want(49, 3);
  for (const auto& w : c.want) want[w[0]] = w[1];
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(out.horizontal[i], want[i]) << "cell " << i;
    EXPECT_EQ(out.vertical[i], -2) << "cell " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RobustGridRuleTest,
    ::testing::Values(
        GridCase{"AgreeingCellsStand", {{10, 4, 200}, {11, 2, 70}}, {{10, 4}, {11, 2}}},
        GridCase{"AnUnsureCellTakesItsNeighbours", {{24, -9, 40}}, {}},
        GridCase{"ALoneStrongOutlierIsReplaced", {{24, 12, 255}}, {}},
        // 25 lets 24 stand, but itself is neither near the global shift nor strong.
        GridCase{"ASupportedStrongOutlierStands", {{24, 12, 255}, {25, 11, 90}}, {{24, 12}}},
        GridCase{"AWeakOutlierIsReplacedEvenWhenSupported", {{24, 12, 150}, {25, 12, 150}}, {}},
        // Cell 0's neighbours 1, 7, 8: two of them unsure leaves one
        // standing, too few, so it takes the global shift, not the 4.
        GridCase{"TooFewStandingNeighboursTakeTheGlobalShift",
                 {{0, -20, 10}, {1, -20, 10}, {7, 4, 200}, {8, -20, 10}},
                 {{7, 4}}},
        // Cell 24 unsure among neighbours that stand at 2 and 4: their median.
        GridCase{"TheMedianOfTheStandingNeighbours",
                 {{24, 30, 0}, {16, 4, 100}, {17, 4, 100}, {18, 4, 100}, {23, 4, 100}},
                 {{16, 4}, {17, 4}, {18, 4}, {23, 4}, {24, 4}}}),
    [](const ::testing::TestParamInfo<GridCase>& i) { return std::string(i.param.name); });

// --- the ratio on the overlap ----------------------------------------------

// Frame 2 shows frame 1's pixel (x, y) at (x + dx, y + dy) at half its level
// (frame 1's levels even, so every block's ratio is exactly 2); elsewhere it
// holds noise.
struct ShiftedPair {
  uint32_t width = 200, height = 124;
  std::vector<uint16_t> frame1, frame2;
  std::vector<uint32_t> inverse;
  ShiftedPair(int32_t dx, int32_t dy) {
    // An 8-pixel checkerboard of dark and bright squares with some noise.
    frame1 = test::RandomU16(size_t{width} * height, 91, 0, 20);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t& v = frame1[size_t{y} * width + x];
        v = static_cast<uint16_t>(2 * (v + ((x / 8 + y / 8) % 2 ? 380 : 100)));
      }
    }
    frame2 = test::RandomU16(size_t{width} * height, 92, 100, 400);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const int64_t x2 = int64_t{x} + dx, y2 = int64_t{y} + dy;
        if (x2 < 0 || y2 < 0 || x2 >= width || y2 >= height) continue;
        frame2[size_t(y2) * width + size_t(x2)] = frame1[size_t{y} * width + x] / 2;
      }
    }
    inverse.resize(256);
    for (uint32_t v = 0; v < 256; ++v) inverse[v] = 4 * v;  // blocks of mean 80 to 880 count
  }
  ConstPlane16 One() const { return PackedPlane(frame1.data(), width, height); }
  ConstPlane16 Two() const { return PackedPlane(frame2.data(), width, height); }
};

TEST(OverlapRatio, TheShiftedPartnerGivesTheTrueRatioInPartsAsWhole) {
  for (const auto& [dx, dy] : {std::pair<int32_t, int32_t>{0, 0}, {6, -3}, {-10, 4}}) {
    SCOPED_TRACE(std::to_string(dx) + ", " + std::to_string(dy));
    const ShiftedPair p(dx, dy);
    for (uint32_t step : {1u, 2u}) {
      const RatioEstimate e =
          EstimateOverlapRatio(p.One(), p.Two(), p.inverse.data(), dx, dy, step);
      EXPECT_EQ(e.ratio, 32u);  // 2 in sixteenths
      EXPECT_GT(e.blocks, 100u);
      // Parts over consecutive rows add up to the whole, wherever it is split.
      const OverlapSums whole =
          SumOverlapBlocks(p.One(), p.Two(), p.inverse.data(), dx, dy, step, 0, p.height);
      const uint32_t half = OverlapSplitRow(p.height, step);
      EXPECT_GT(half, 0u);
      EXPECT_LT(half, p.height);
      for (uint32_t split : {half, 4 * step, 0u, p.height}) {
        const OverlapSums a =
            SumOverlapBlocks(p.One(), p.Two(), p.inverse.data(), dx, dy, step, 0, split);
        const OverlapSums b =
            SumOverlapBlocks(p.One(), p.Two(), p.inverse.data(), dx, dy, step, split, p.height);
        EXPECT_EQ(a.accumulator + b.accumulator, whole.accumulator) << "split " << split;
        EXPECT_EQ(a.count + b.count, whole.count) << "split " << split;
      }
    }
  }
}

}  // namespace
}  // namespace hdr
