// Projection correlation: square roots, normalisation, the term shift, the
// worked search cases, the optimised search against the straightforward one
// on random windows on every target, and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hdrmotioncorrection/projection_correlation.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

TEST(Sqrt32, Floors) {
  struct Case {
    uint64_t x;
    uint32_t root;
  };
  const Case cases[] = {
      {0, 0},
      {1, 1},
      {2, 1},
      {3, 1},
      {4, 2},
      {15, 3},
      {16, 4},
      {0xFFFFFFFFull, 65535},
      {0x100000000ull, 65536},
      {1ull << 40, 1u << 20},
      {0xFFFFFFFE00000001ull - 1, 0xFFFFFFFEu},  // (2^32 - 1)^2 - 1
      {0xFFFFFFFE00000001ull, 0xFFFFFFFFu},      // (2^32 - 1)^2
      {~0ull, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(hdrSqrt32(c.x), c.root) << c.x;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t x = rng() >> (rng() % 64);
    const uint64_t r = hdrSqrt32(x);
    ASSERT_LE(r * r, x) << x;
    ASSERT_GT((r + 1) * (r + 1), x) << x;  // r + 1 <= 2^32: no wrap below 2^64
  }
}

TEST(Normalize, WorkedWindow) {
  const uint32_t window[4] = {0, 64, 0, 64};  // mean 32, var 2 - 1 = 1, root 1
  int64_t out[4] = {1, 1, 1, 1};
  EXPECT_EQ(hdrTwoFrameNormalizeProjections(window, out, 4), 1 << 20);
  const int64_t want[4] = {-131072, 131072, -131072, 131072};
  EXPECT_EQ(0, std::memcmp(out, want, sizeof(want)));
}

TEST(Normalize, FlatWindowGivesZeros) {
  const std::vector<uint32_t> window(37, 123456);
  std::vector<int64_t> out(37, 9);
  hdrTwoFrameNormalizeProjections(window.data(), out.data(), 37);
  EXPECT_EQ(out, std::vector<int64_t>(37, 0));
}

// The scale comes from the truncated var, not from whether the window is
// flat: a flat window scores 0 everywhere whatever the scale.
struct ScaleCase {
  const char* name;
  uint32_t value, count;
  int32_t scale;
};
constexpr ScaleCase kScaleCases[] = {
    // var = floor(3969 / 1024) - floor(63 / 32)^2 = 3 - 1 = 2, root 1.
    {"FlatSixtyThreesHaveVarTwo", 63, 16, 1 << 20},
    // var = 0: the scale is 0.
    {"FlatSixtyFoursHaveVarZero", 64, 16, 0},
    // The squares add up to 2^64 + ..., which wraps; var, modulo 2^64, is
    // then about 2^64, its root above 2^20, so the scale is 0.
    {"SumOfSquaresWraps", 707395640, 251, 0},
};

TEST(Normalize, ScaleFollowsTheTruncatedVariance) {
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> window(c.count, c.value);
    std::vector<int64_t> out(c.count, 9);
    EXPECT_EQ(hdrTwoFrameNormalizeProjections(window.data(), out.data(), c.count), c.scale);
    EXPECT_EQ(out, std::vector<int64_t>(c.count, 0));
  }
}

TEST(Normalize, ScoresAreFlooredDivisions) {
  // mean 96, var floor(18432 / 1024) - 3^2 = 9, root 3, s = 349525:
  // -96 * s / 256 = -131071.875 floors to -131072, +96 * s / 256 to 131071.
  const uint32_t window[2] = {0, 192};
  int64_t out[2];
  EXPECT_EQ(hdrTwoFrameNormalizeProjections(window, out, 2), 349525);
  EXPECT_EQ(out[0], -131072);
  EXPECT_EQ(out[1], 131071);
}

TEST(TermShift, SwitchesAtPowersOfTwo) {
  struct Case {
    uint32_t length, p;
  };
  const Case cases[] = {{1, 8},     {255, 8},     {256, 9},         {511, 9},   {512, 10},
                        {1023, 10}, {1024, 11},   {2047, 11},       {2048, 12}, {4095, 12},
                        {4096, 13}, {100000, 13}, {0xFFFFFFFFu, 13}};
  for (const Case& c : cases) EXPECT_EQ(CorrelationTermShift(c.length), c.p) << c.length;
}

std::vector<uint32_t> Varied(uint32_t length, uint32_t seed) {
  return test::RandomU32(length, seed, 1000, 200000);
}

std::vector<uint32_t> Rotated(const std::vector<uint32_t>& v, uint32_t by) {
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[(i + by) % v.size()] = v[i];
  return out;
}

struct SearchCase {
  const char* name;
  std::vector<uint32_t> profile1, profile2;
  uint32_t range;
  int32_t shift;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<SearchCase> SearchCases() {
  const std::vector<uint32_t> v = Varied(64, 7);
  return {
      {"IdenticalWindows", v, v, 8, 0},
      {"FlatWindowsGiveFullRange", std::vector<uint32_t>(50, 9), std::vector<uint32_t>(50, 9), 6,
       6},
      {"RangeZeroTriesOnlyZero", v, Rotated(v, 3), 0, 0},
      {"RangeEqualsLengthComparesNothing", v, Rotated(v, 3), 64, 64},
      {"RangeBeyondLengthIsLimited", v, Rotated(v, 3), 1000, 64},
      {"RotatedByThree", v, Rotated(v, 3), 8, 3},
      {"RotatedBackByFive", v, Rotated(v, 64 - 5), 8, -5},
      {"LevelAndContrastIgnored", v,
       [&] {
         std::vector<uint32_t> w = Rotated(v, 2);
         for (uint32_t& x : w) x = 3 * x + 5000;
         return w;
       }(),
       8, 2},
  };
}

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

// Exact-size windows: a search that paired indexes outside them would be
// caught by the address sanitizer.
TEST_P(SearchTest, FindsTheShift) {
  const SearchCase& c = GetParam();
  int32_t shift = 12345;
  ASSERT_EQ(hdrTwoFrameCorrelation(c.profile1.data(), c.profile2.data(),
                                   static_cast<uint32_t>(c.profile1.size()), c.range, &shift),
            0u);
  EXPECT_EQ(shift, c.shift);
}

std::string SearchName(const ::testing::TestParamInfo<SearchCase>& c) { return c.param.name; }
INSTANTIATE_TEST_SUITE_P(Worked, SearchTest, ::testing::ValuesIn(SearchCases()), SearchName);

TEST(SearchEdge, EmptyWindowGivesZero) {
  const uint32_t none[1] = {0};
  int32_t shift = 7;
  EXPECT_EQ(hdrTwoFrameCorrelation(none, none, 0, 5, &shift), 0u);
  EXPECT_EQ(shift, 0);
}

// Normalised windows of a few kinds: scores near 2^30 (the vector path's
// limit), far beyond it (terms whose squares wrap: the scalar path), and a
// tiny alphabet (many equal sums, so the tie rule decides).
enum class Kind { kNarrow, kWide, kTies };

std::vector<int64_t> RandomScores(uint32_t length, uint32_t seed, Kind kind) {
  std::mt19937_64 rng(seed);
  int64_t lo = 0, hi = 0;
  switch (kind) {
    case Kind::kNarrow: lo = -(int64_t{1} << 30) + 1, hi = (int64_t{1} << 30) - 1; break;
    case Kind::kWide: lo = -(int64_t{1} << 43), hi = int64_t{1} << 43; break;
    case Kind::kTies: lo = -12, hi = 12; break;
  }
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  std::vector<int64_t> v(length);
  for (int64_t& x : v) x = dist(rng);
  if (length > 0) v[0] = lo;
  if (length > 1) v[length - 1] = hi;
  for (uint32_t i = 0; i < length / 16; ++i) v[rng() % length] = (i & 1) ? hi : lo;
  return v;
}

struct Geometry {
  uint32_t length, range;
};
const Geometry kGeometries[] = {{1, 0},   {1, 1},     {2, 1},     {3, 3},     {7, 2},
                                {17, 5},  {33, 16},   {64, 8},    {100, 99},  {257, 40},
                                {300, 0}, {750, 100}, {1000, 75}, {1029, 300}};

TEST(SearchRandom, OptimisedEqualsStraightforwardOnEveryTarget) {
  test::ForEachSimdTarget([] {
    uint32_t seed = 1;
    for (const Geometry& g : kGeometries) {
      for (Kind kind : {Kind::kNarrow, Kind::kWide, Kind::kTies}) {
        for (int rep = 0; rep < 3; ++rep, ++seed) {
          const std::vector<int64_t> n1 = RandomScores(g.length, seed * 2, kind);
          const std::vector<int64_t> n2 = RandomScores(g.length, seed * 2 + 1, kind);
          std::vector<int64_t> s1 = n1, s2 = n2;  // the search uses its inputs as scratch
          ASSERT_EQ(SearchBestShift(s1.data(), s2.data(), g.length, g.range),
                    ref::SearchBestShift(n1.data(), n2.data(), g.length, g.range))
              << "length " << g.length << " range " << g.range << " kind " << static_cast<int>(kind)
              << " seed " << seed;
        }
      }
    }
  });
}

// Every score of the vector scorer, not just the winner, on the largest
// narrow values (sum of magnitudes 2^31 - 2) and awkward pair counts.
TEST(SearchRandom, NarrowScoresEqualStraightforwardOnEveryTarget) {
  test::ForEachSimdTarget([] {
    uint32_t seed = 100;
    for (const Geometry& g : kGeometries) {
      const std::vector<int64_t> n1 = RandomScores(g.length, seed++, Kind::kNarrow);
      const std::vector<int64_t> n2 = RandomScores(g.length, seed++, Kind::kNarrow);
      const std::vector<int32_t> w1(n1.begin(), n1.end()), w2(n2.begin(), n2.end());
      const uint32_t p = CorrelationTermShift(g.length);
      const uint32_t shifts = 2 * g.range + 1;
      std::vector<uint32_t> got(shifts + 1, 0xDEADBEEF), want(shifts + 1, 0xDEADBEEF);
      ScoreShiftsNarrow(w1.data(), w2.data(), g.length, g.range, p, 0, shifts, got.data());
      for (uint32_t t = 0; t < shifts; ++t) {
        want[t] = ref::ShiftScore(n1.data(), n2.data(), g.length, g.range, p, t);
      }
      ASSERT_EQ(got, want) << "length " << g.length << " range " << g.range;
    }
  });
}

// Just inside and just outside the vector path's limit give the same shift.
TEST(SearchRandom, NarrowLimitBoundary) {
  for (int64_t top : {(int64_t{1} << 30) - 1, int64_t{1} << 30}) {
    std::vector<int64_t> n1 = RandomScores(200, 3, Kind::kNarrow);
    std::vector<int64_t> n2 = RandomScores(200, 4, Kind::kNarrow);
    n1[17] = top;
    n2[50] = -top;
    std::vector<int64_t> s1 = n1, s2 = n2;
    EXPECT_EQ(SearchBestShift(s1.data(), s2.data(), 200, 30),
              ref::SearchBestShift(n1.data(), n2.data(), 200, 30))
        << top;
  }
}

// The exported correlation on realistic profile windows (sums of a few
// hundred 10-bit values, with a shift and noise) equals normalisation plus
// the straightforward search, on every target.
TEST(SearchRandom, CorrelationEqualsReferenceOnProfiles) {
  test::ForEachSimdTarget([] {
    uint32_t seed = 500;
    for (const Geometry& g : kGeometries) {
      const std::vector<uint32_t> base = test::RandomU32(g.length + 8, seed++, 0, 767250);
      std::vector<uint32_t> p1(base.begin() + 4, base.begin() + 4 + g.length);
      std::vector<uint32_t> p2(base.begin() + 1, base.begin() + 1 + g.length);
      const std::vector<uint32_t> noise = test::RandomU32(g.length, seed++, 0, 3000);
      for (uint32_t i = 0; i < g.length; ++i) p2[i] += noise[i];
      std::vector<int64_t> n1(g.length), n2(g.length);
      hdrTwoFrameNormalizeProjections(p1.data(), n1.data(), g.length);
      hdrTwoFrameNormalizeProjections(p2.data(), n2.data(), g.length);
      int32_t shift = 0;
      ASSERT_EQ(hdrTwoFrameCorrelation(p1.data(), p2.data(), g.length, g.range, &shift), 0u);
      EXPECT_EQ(shift, ref::SearchBestShift(n1.data(), n2.data(), g.length, g.range))
          << "length " << g.length << " range " << g.range;
    }
  });
}

class CorrelationMemoryTest : public test::SeamTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(CorrelationMemoryTest, FailsWithOneAndKeepsNothing) {
  const std::vector<uint32_t> p = Varied(100, 3);
  seams::FailAllocation(GetParam(), 1);
  int32_t shift = 4242;
  EXPECT_EQ(hdrTwoFrameCorrelation(p.data(), p.data(), 100, 10, &shift), 1u);
  EXPECT_EQ(shift, 4242) << "the shift is not written on failure";
}

INSTANTIATE_TEST_SUITE_P(Sites, CorrelationMemoryTest,
                         ::testing::Values("hdrTwoFrameCorrelation.window1",
                                           "hdrTwoFrameCorrelation.window2"));

}  // namespace
}  // namespace hdr
