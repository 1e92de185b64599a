// Tone-curve primitives: worked values of the limiter, the normalisation,
// the filter and the averages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hdrtonemap/tone_curve.h"
#include "taviro_hdr.h"

namespace hdr {
namespace {

using Curve = std::vector<uint32_t>;

Curve Filled(uint32_t v) { return Curve(kCurveBins, v); }

TEST(RecipTableTest, FloorOfTwoToTheTwentyOverIndexPlusOne) {
  const uint32_t first[] = {1048576, 524288, 349525, 262144, 209715, 174762};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(recipTable[i], first[i]) << i;
  EXPECT_EQ(recipTable[1020], 1027u);
  EXPECT_EQ(recipTable[1023], 1024u);
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    ASSERT_EQ(recipTable[i], (1u << 20) / (i + 1)) << i;
  }
}

struct NormCase {
  const char* name;
  uint32_t bin, value, others;
  uint32_t expect_bin, expect_others, expect_f;
};
void PrintTo(const NormCase& c, std::ostream* os) { *os << c.name; }
class HistogramNormTest : public ::testing::TestWithParam<NormCase> {};

TEST_P(HistogramNormTest, ScalesToTwoToTheTwenty) {
  const NormCase& c = GetParam();
  Curve h = Filled(c.others);
  h[c.bin] = c.value;
  EXPECT_EQ(hdrTonemapHistogramNorm(h.data()), c.expect_f);
  EXPECT_EQ(h[c.bin], c.expect_bin);
  EXPECT_EQ(h[(c.bin + 1) % kCurveBins], c.expect_others);
}

const NormCase kNormCases[] = {
    // (floor(2^28 / 3) * 3 + 128) >> 8
    {"SingleBinOfThree", 77, 3, 0, 1048576, 0, 89478485},
    {"AllZeroStaysZero", 0, 0, 0, 0, 0, 1u << 28},
    {"Flat", 5, 1, 1, 1024, 1024, 1u << 18},
    // A sum above 2^28 gives f = 0.
    {"SumBeyondTwoToThe28", 3, (1u << 28) + 1, 0, 0, 0, 0},
    {"SumBeyondTwoToThe28Spread", 3, 1u << 20, 1u << 18, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, HistogramNormTest, ::testing::ValuesIn(kNormCases));

TEST(IntraFilterTest, FiveTapsThreeAtTheEndsEndsKept) {
  Curve h(kCurveBins), s(kCurveBins, 0xDEADBEEF);
  for (uint32_t i = 0; i < kCurveBins; ++i) h[i] = (i * 2654435761u) >> 12;
  const Curve in = h;
  hdrTonemapIntraFilterHistogram(h.data(), s.data());
  EXPECT_EQ(s, in);  // the scratch receives the input
  EXPECT_EQ(h[0], in[0]);
  EXPECT_EQ(h[1023], in[1023]);
  EXPECT_EQ(h[1], (341u * (in[0] + in[1] + in[2]) + 512u) >> 10);
  EXPECT_EQ(h[1022], (341u * (in[1021] + in[1022] + in[1023]) + 512u) >> 10);
  for (uint32_t i = 2; i < 1022; ++i) {
    const uint32_t sum = in[i - 2] + in[i - 1] + in[i] + in[i + 1] + in[i + 2];
    ASSERT_EQ(h[i], (205u * sum + 512u) >> 10) << i;
  }
}

TEST(IntraFilterTest, WrapsModuloTwoToThe32LikeTheDirectSum) {
  Curve h = Filled(0xF0000000u), s(kCurveBins);
  hdrTonemapIntraFilterHistogram(h.data(), s.data());
  const uint32_t five = 5u * 0xF0000000u;
  EXPECT_EQ(h[500], (205u * five + 512u) >> 10);
}

// The forward pass's share at bin 1021 (three bins left): an excess of 4095
// goes through the reciprocal, (349525 * 4095) >> 20 = 1364; 4096 is divided
// exactly, 4096 / 3 = 1365.
struct ShareCase {
  const char* name;
  uint32_t excess, expect_1021, expect_1022, expect_1023;
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }
class SpreadExcessTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(SpreadExcessTest, ShareSwitchesFromReciprocalToDivisionAbove4095) {
  const ShareCase& c = GetParam();
  const Curve limit = Filled(8192);
  Curve a(kCurveBins, 0);
  a[1020] = 8192 + c.excess;
  SpreadExcessForward(a.data(), limit.data());
  EXPECT_EQ(a[1020], 8192u);
  EXPECT_EQ(a[1021], c.expect_1021);
  EXPECT_EQ(a[1022], c.expect_1022);
  EXPECT_EQ(a[1023], c.expect_1023);

  // The backward pass mirrors it: bin 2 has three bins left (2, 1, 0).
  Curve b(kCurveBins, 0);
  b[3] = 8192 + c.excess;
  SpreadExcessBackward(b.data(), limit.data());
  EXPECT_EQ(b[3], 8192u);
  EXPECT_EQ(b[2], c.expect_1021);
  EXPECT_EQ(b[1], c.expect_1022);
  EXPECT_EQ(b[0], c.expect_1023);
}

const ShareCase kShareCases[] = {
    // 4095: 1364, then 2731 * 524288 >> 20 = 1365, then 1366 with one bin left.
    {"ReciprocalAt4095", 4095, 1364, 1365, 1366},
    // 4096: exact 1365, then 2731 through the reciprocal 1365, then 1366.
    {"DivisionAt4096", 4096, 1365, 1365, 1366},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpreadExcessTest, ::testing::ValuesIn(kShareCases));

// The limiter's division of a large excess equals floor(E / d) for every
// divisor; sampled densely at the multiples of d, where a reciprocal that is
// off by one would first show, across and beyond the fast range.
TEST(DivideExcessTest, EqualsIntegerDivisionAtEveryBoundary) {
  for (uint32_t d = 1; d <= 1024; ++d) {
    const uint32_t top_q = ((1u << 21) + d) / d;
    const uint32_t step = top_q / 1500 + 1;
    for (uint32_t q = 4096 / d; q <= top_q + 2; q += (q + 64 > top_q ? 1 : step)) {
      for (uint32_t e : {q * d - 1, q * d, q * d + 1, q * d + d - 1}) {
        ASSERT_EQ(DivideExcess(e, d), e / d) << e << " / " << d;
      }
    }
    for (uint32_t e : {(1u << 21) - 1, 1u << 21, 0xFFFFFFFFu, 0x80000000u}) {
      ASSERT_EQ(DivideExcess(e, d), e / d) << e << " / " << d;
    }
  }
}

TEST(SpreadExcessTest, ShareNeverRaisesABinAboveItsLimit) {
  Curve limit = Filled(1000);
  limit[11] = 1005;  // room for 5 only
  Curve a(kCurveBins, 1000);
  a[10] = 1000 + 100000;  // share 100000 / 1013 = 98 at bin 11, room 5
  SpreadExcessForward(a.data(), limit.data());
  EXPECT_EQ(a[10], 1000u);
  EXPECT_EQ(a[11], 1005u);
  for (uint32_t i = 12; i < kCurveBins; ++i) ASSERT_EQ(a[i], 1000u) << i;  // excess dropped
}

TEST(SpreadExcessTest, BinAtItsLimitIsNeitherClippedNorRaised) {
  const Curve limit = Filled(2000);
  Curve a(kCurveBins, 0);
  a[0] = 2100;  // excess 100
  a[1] = 2000;  // at the limit: untouched while excess remains
  a[2] = 1990;
  SpreadExcessForward(a.data(), limit.data());
  EXPECT_EQ(a[1], 2000u);
  EXPECT_EQ(a[2], 1990u);  // 100 / 1022 bins rounds to 0 through the reciprocal
}

// A flat histogram through the block recipe (four filters, normalisation,
// limiter) gives the identity-like curve k + 1, for any limit >= 1024.
TEST(ContrastControlTest, FlatHistogramGivesCurveKPlusOne) {
  for (uint32_t limit_value : {1024u, 2560u, 100000u}) {
    Curve h = Filled(1), a(kCurveBins), b(kCurveBins);
    const Curve limit = Filled(limit_value);
    for (int i = 0; i < 4; ++i) hdrTonemapIntraFilterHistogram(h.data(), a.data());
    hdrTonemapHistogramNorm(h.data());
    hdrTonemapContrastControl(h.data(), a.data(), b.data(), limit.data());
    for (uint32_t k = 0; k < kCurveBins; ++k) ASSERT_EQ(h[k], k + 1) << k << " " << limit_value;
  }
}

TEST(ContrastControlTest, AllZeroGivesAllZeroCurve) {
  Curve h = Filled(0), a(kCurveBins), b(kCurveBins);
  const Curve limit = Filled(2560);
  for (int i = 0; i < 4; ++i) hdrTonemapIntraFilterHistogram(h.data(), a.data());
  hdrTonemapHistogramNorm(h.data());
  EXPECT_EQ(h, Filled(0));
  hdrTonemapContrastControl(h.data(), a.data(), b.data(), limit.data());
  EXPECT_EQ(h, Filled(0));
}

// A single spike is clipped at its limit and spread both ways; the curve is
// the normalised running sum of the mean of the two passes.
TEST(ContrastControlTest, SpikeIsClippedAndCurveRisesMonotonically) {
  Curve h(kCurveBins, 0), a(kCurveBins), b(kCurveBins);
  h[400] = 1u << 20;
  const Curve limit = Filled(2048);
  hdrTonemapContrastControl(h.data(), a.data(), b.data(), limit.data());
  for (uint32_t k = 1; k < kCurveBins; ++k) ASSERT_LE(h[k - 1], h[k]) << k;
  EXPECT_EQ(a[400], 2048u);
  EXPECT_EQ(b[400], 2048u);
  EXPECT_GT(a[401], 0u);  // forward pass fills above the spike
  EXPECT_EQ(a[399], 0u);
  EXPECT_GT(b[399], 0u);  // backward pass fills below it
  EXPECT_EQ(b[401], 0u);
  EXPECT_GE(h[1023], 1023u);
  EXPECT_LE(h[1023], 1025u);
}

struct AverageCase {
  const char* name;
  uint32_t value, expect_three, expect_five;
};
void PrintTo(const AverageCase& c, std::ostream* os) { *os << c.name; }
class AverageTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AverageTest, EqualInputsGiveTheRoundingOfTheWeights) {
  const AverageCase& c = GetParam();
  const Curve v = Filled(c.value);
  Curve out3(kCurveBins), out5(kCurveBins);
  hdrAverageHistogramThreeBlocks(v.data(), v.data(), v.data(), out3.data());
  hdrAverageHistogramFiveBlocks(v.data(), v.data(), v.data(), v.data(), v.data(), out5.data());
  EXPECT_EQ(out3, Filled(c.expect_three));
  EXPECT_EQ(out5, Filled(c.expect_five));
}

const AverageCase kAverageCases[] = {
    {"White", 1024, 1023, 1025},  // floor((1023 v + 512) / 1024), floor((1025 v + 512) / 1024)
    {"Zero", 0, 0, 0},
    {"Mid", 500, 500, 500},
    {"One", 1, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, AverageTest, ::testing::ValuesIn(kAverageCases));

TEST(AverageTest, ElementwiseOverDistinctInputs) {
  Curve a(kCurveBins), b(kCurveBins), c(kCurveBins), d(kCurveBins), e(kCurveBins);
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    a[i] = i;
    b[i] = 2 * i;
    c[i] = 1024 - i;
    d[i] = i ^ 0x155;
    e[i] = 7;
  }
  Curve o3(kCurveBins), o5(kCurveBins);
  hdrAverageHistogramThreeBlocks(a.data(), b.data(), c.data(), o3.data());
  hdrAverageHistogramFiveBlocks(a.data(), b.data(), c.data(), d.data(), e.data(), o5.data());
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    ASSERT_EQ(o3[i], (341u * (a[i] + b[i] + c[i]) + 512u) >> 10) << i;
    ASSERT_EQ(o5[i], (205u * (a[i] + b[i] + c[i] + d[i] + e[i]) + 512u) >> 10) << i;
  }
}

}  // namespace
}  // namespace hdr
