// Second, independent check of the motion-estimation stages: each stage is
// written out here again as a slow, literal step-by-step oracle (its own
// square root, band table, plane-fit table and reconstruction by widest
// paths), and the exported functions must agree with it on seeded random
// inputs, on every SIMD target where the function dispatches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace {

// ---------------------------------------------------------------------------
// Exposure ratio.

struct RatioOut {
  // The estimate is in sixteenths, so 16 stands for equal brightness. The bounds are compared with
  // sums of 16 pixels, not with single pixels.
  uint32_t estimate, low, high;
};

// Walks 4 x 4 blocks without a partial block at the edges, so width and height must be multiples
// of 4 or the inner loops read past the frame.
RatioOut RatioOracle(const std::vector<uint16_t>& f1, const std::vector<uint16_t>& f2,
                     uint32_t width, uint32_t height, const std::vector<uint32_t>& g) {
  RatioOut out;
  // A table entry is a per-pixel level. Shifting by 4 turns it into the sum of a 16-pixel block at
  // that level, so an entry of 5 gives the bound 80.
  out.low = g[20] << 4;
  out.high = g[220] << 4;
  uint64_t accumulator = 0, count = 0;
  for (uint32_t y = 0; y < height; y += 4) {
    for (uint32_t x = 0; x < width; x += 4) {
      uint32_t s1 = 0, s2 = 0;
      for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) s1 += f1[(y + r) * width + x + c];
      }
      // A block counts when its sum lies strictly between the bounds in both frames. If low is not
      // below high, as with entries 900 and 10 (14400 and 160), no block can pass.
      if (s1 <= out.low || s1 >= out.high) continue;
      for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) s2 += f2[(y + r) * width + x + c];
      }
      if (s2 <= out.low || s2 >= out.high) continue;
      // s2 is above low here, so it is at least 1 and the division is defined. Each quotient is
      // truncated before it is added: s1 = 1600 and s2 = 1067 give 204800 / 1067 = 191, and 191 /
      // 8 is 23. With 16-bit pixels s1 * 128 is at most 134215680, which fits 32 bits.
      accumulator += s1 * 128u / s2;
      count += 1;
    }
  }
  if (count == 0) {
    // With no usable block the result is the cap itself, not the neutral 16.
    out.estimate = 63;
  } else {
    // The factor 128 carries three more fraction bits than the result. They are dropped here,
    // after averaging, and the cap of 63 stands for just under four times.
    const uint64_t e = accumulator / count / 8;
    out.estimate = static_cast<uint32_t>(e > 63 ? 63 : e);
  }
  return out;
}

struct RatioCase {
  const char* name;
  uint32_t width, height;
  uint16_t lo, hi;     // frame-1 pixel range
  uint32_t gain16;     // frame 2 ~ frame 1 * 16 / gain16, with noise
  uint32_t g20, g220;  // inverse-gamma entries 20 and 220
  uint32_t seed;
};
// The suite takes its test names from this printer, so the case names must be unique and contain
// only characters that gtest allows in a name.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

// ManyAtThresholds draws pixels from 9 to 12 against bounds of 160 and 176, so block sums average
// 168 and often fall on or beside a bound.
const RatioCase kRatioCases[] = {
    {"EqualWithNoise", 64, 48, 20, 1000, 16, 5, 950, 1},
    {"Brighter1p5", 96, 32, 50, 1023, 24, 8, 1000, 2},
    {"NearTwo", 40, 40, 100, 1023, 31, 12, 1010, 3},
    {"Darker", 128, 16, 10, 600, 9, 3, 1020, 4},
    {"FourTimesClamps", 32, 64, 200, 1023, 70, 2, 1023, 5},
    {"ManyAtThresholds", 48, 48, 9, 12, 16, 10, 11, 6},
    {"WideTableValues", 80, 20, 0, 65535, 20, 200, 60000, 7},
    {"TableNotIncreasing", 16, 16, 0, 1023, 16, 900, 10, 8},
};

class RatioConformance : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioConformance, MatchesTheLiteralSteps) {
  const RatioCase& c = GetParam();
  std::mt19937 rng(c.seed);
  const size_t n = size_t{c.width} * c.height;
  std::vector<uint16_t> f1(n), f2(n);
  std::uniform_int_distribution<uint32_t> value(c.lo, c.hi), noise(0, 40);
  for (size_t i = 0; i < n; ++i) {
    f1[i] = static_cast<uint16_t>(value(rng));
    // Dividing by gain16 / 16 makes the expected estimate come out near gain16, before noise: 1000
    // * 16 / 24 = 666, and 1000 / 666 is about 24 sixteenths.
    const uint32_t scaled = f1[i] * 16u / c.gain16 + noise(rng);
    f2[i] = static_cast<uint16_t>(std::min<uint32_t>(scaled, 65535));
  }
  // Whole blocks pinned to a threshold exactly: both bounds are strict.
  std::vector<uint32_t> g(256, 0);
  // The other entries stay 0, so thresholds taken from a wrong index would differ from the
  // oracle's.
  g[20] = c.g20;
  g[220] = c.g220;
  // The first block of frame 1 sums to exactly low and the second to exactly high, so a comparison
  // that admitted equality would count them. Frame 2 keeps the values derived before this step.
  for (uint32_t x = 0; x < 4; ++x) {
    for (uint32_t y = 0; y < 4; ++y) {
      f1[y * c.width + x] = static_cast<uint16_t>(c.g20);
      f1[y * c.width + 4 + x] = static_cast<uint16_t>(std::min<uint32_t>(c.g220, 65535));
    }
  }
  hdrParams params{};
  params.frame1Linear = f1.data();
  params.frame2Linear = f2.data();
  params.width = c.width;
  params.height = c.height;
  params.invGammaG = g.data();
  // Arbitrary input value. The check at the end shows that the estimate goes to the output
  // argument and that this field is left as it was.
  params.lumaRatio = 5;
  // Above the cap of 63, so an output that was never written cannot pass for an estimate.
  uint32_t got = 999;
  hdrTwoFrameGetRatio(&params, &got);
  const RatioOut want = RatioOracle(f1, f2, c.width, c.height, g);
  EXPECT_EQ(got, want.estimate);
  EXPECT_EQ(params.ratioLowThreshold, want.low);
  EXPECT_EQ(params.ratioHighThreshold, want.high);
  EXPECT_EQ(params.lumaRatio, 5u);
}

INSTANTIATE_TEST_SUITE_P(Frames, RatioConformance, ::testing::ValuesIn(kRatioCases),
                         ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Band projections.

// Nine boundaries of the eight bands (or stripes) of a length.
void Boundaries(uint32_t length, uint32_t end, uint32_t b[9]) {
  // Length 1300 gives c = 163, q = 325 and h2 = 650, hence the starts 0, 163, 325, 489, 650, 813,
  // 975 and 1139. For short lengths a span can be empty: 18 gives 9 for both boundaries 3 and 4.
  const uint32_t c = (length + 7) / 8, q = length / 4, h2 = length / 2;
  const uint32_t values[9] = {0, c, q, 3 * c, h2, h2 + c, h2 + q, h2 + 3 * c, end};
  std::copy(values, values + 9, b);
}

// cols: 8 arrays of width, rows: 8 arrays of height, both updated in place.
void ProjectionOracle(const std::vector<uint16_t>& frame, uint32_t width, uint32_t height,
                      uint32_t frame_number, uint32_t ratio, std::vector<uint32_t>& cols,
                      std::vector<uint32_t>& rows) {
  uint32_t bands[9], stripes[9];
  Boundaries(height, height, bands);
  // Stripes end at the last whole pixel pair. In an odd width the final column belongs to no
  // stripe and adds to neither kind of sum.
  Boundaries(width, 2 * (width / 2), stripes);
  if (frame_number == 1 || frame_number == 2) {
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t y = bands[k]; y < bands[k + 1]; ++y) {
        for (uint32_t s = 0; s < 8; ++s) {
          uint32_t sum = 0;
          for (uint32_t x = stripes[s]; x < stripes[s + 1]; ++x) {
            uint32_t v = frame[size_t{y} * width + x];
            if (frame_number == 2) {
              // The ratio is in sixteenths and its low 16 bits count. The largest product, 65535 *
              // 65535, still leaves room for the 8 that rounds to nearest. A value of 100 at ratio
              // 37 gives 3708 >> 4 = 231.
              const uint32_t product = v * (ratio & 0xFFFFu);
              v = std::min<uint32_t>((product + 8) >> 4, 1023);
            }
            cols[size_t{k} * width + x] += v;
            sum += v;
          }
          rows[size_t{s} * height + y] += sum;
        }
      }
    }
  }
  // Runs for any frame number, even when nothing was added above. Going upwards in k adds entry k
  // + 1 before that entry is merged itself; going downwards would build running totals instead.
  // Entry 7 has no partner and stays as it is.
  for (uint32_t x = 0; x < width; ++x) {
    for (uint32_t k = 0; k < 7; ++k) cols[size_t{k} * width + x] += cols[size_t{k + 1} * width + x];
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t k = 0; k < 7; ++k)
      rows[size_t{k} * height + y] += rows[size_t{k + 1} * height + y];
  }
}

struct ProjectionCase {
  const char* name;
  uint32_t width, height, frame, ratio;
  uint16_t hi;  // pixel values 0 .. hi
};
void PrintTo(const ProjectionCase& c, std::ostream* os) { *os << c.name; }

// The smallest case has height 18, where bands 3 and 7 are empty. In the case with high ratio
// bits, 0x7001F must act like 0x1F, which is 31.
const ProjectionCase kProjectionCases[] = {
    {"Frame1Smallest", 82, 18, 1, 16, 1023},
    {"Frame1Width1300", 1300, 100, 1, 16, 4095},
    {"Frame2OddHeight", 130, 53, 2, 37, 1023},
    {"Frame2LimitedValues", 262, 101, 2, 63, 65535},
    {"Frame2HighRatioBitsIgnored", 96, 64, 2, 0x7001Fu, 2000},
    {"Frame2FullGain", 90, 24, 2, 0xFFFFu, 65535},
    {"OtherFrameMergesOnly", 200, 40, 3, 16, 1023},
};

class ProjectionConformance : public ::testing::TestWithParam<ProjectionCase> {};

// The sets start from random sums (the stage adds to them, wrapping).
TEST_P(ProjectionConformance, MatchesTheLiteralSteps) {
  const ProjectionCase& c = GetParam();
  const std::vector<uint16_t> frame =
      hdr::test::RandomU16(size_t{c.width} * c.height, c.width * 31 + c.height, 0, c.hi);
  // Fills the frame slot that is not under test, so that projecting the wrong frame gives
  // different sums.
  const std::vector<uint16_t> decoy(size_t{c.width} * c.height, 7);
  const std::vector<uint32_t> cols0 = hdr::test::RandomU32(8 * size_t{c.width}, c.width);
  const std::vector<uint32_t> rows0 = hdr::test::RandomU32(8 * size_t{c.height}, c.height);
  std::vector<uint32_t> want_cols = cols0, want_rows = rows0;
  // The expected sums are computed once. Each target then starts from its own copy of the same
  // random sums, because the stage updates them in place.
  ProjectionOracle(frame, c.width, c.height, c.frame, c.ratio, want_cols, want_rows);
  hdr::test::ForEachSimdTarget([&] {
    std::vector<uint32_t> cols = cols0, rows = rows0;
    hdrProjectionSet set;
    for (int k = 0; k < 8; ++k) {
      // The eight profiles lie back to back, as in the oracle's arrays, so one vector comparison
      // covers them all.
      set.bandColumnSums[k] = cols.data() + k * size_t{c.width};
      set.stripeRowSums[k] = rows.data() + k * size_t{c.height};
    }
    hdrParams params{};
    params.width = c.width;
    params.height = c.height;
    params.frame1Linear = const_cast<uint16_t*>(c.frame == 1 ? frame.data() : decoy.data());
    params.frame2Linear = const_cast<uint16_t*>(c.frame == 1 ? decoy.data() : frame.data());
    params.lumaRatio = c.ratio;
    hdrTwoFrameProjections(&params, &set, c.frame);
    EXPECT_EQ(cols, want_cols);
    EXPECT_EQ(rows, want_rows);
  });
}

INSTANTIATE_TEST_SUITE_P(Frames, ProjectionConformance, ::testing::ValuesIn(kProjectionCases),
                         ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Normalisation and correlation.

uint32_t SqrtOracle(uint64_t x) {  // largest r with r * r <= x, by bisection
  // Throughout the loop lo * lo <= x < hi * hi. The start value 2^32 is above the root of any
  // 64-bit number, and an input of 0 ends with 0.
  uint64_t lo = 0, hi = uint64_t{1} << 32;
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    // mid < 2^32, so its square fits in 64 bits.
    if (mid * mid <= x)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<uint32_t>(lo);
}

// Rounds towards minus infinity, where plain division would round towards zero: -1 gives -1, -256
// gives -1 and -257 gives -2.
int64_t FloorDiv256(int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Returns s, or -1 for a zero variance (no meaningful result).
int64_t NormalizeOracle(const std::vector<uint32_t>& v, std::vector<int64_t>& out) {
  // The input must not be empty, since the length is a divisor below.
  const uint32_t n = static_cast<uint32_t>(v.size());
  uint64_t sum = 0, sum_sq = 0;
  for (uint32_t x : v) {
    sum += x;
    // Full-range input can wrap this sum modulo 2^64. The arithmetic is unsigned, so the wrapped
    // value is well defined and takes part in the comparison.
    sum_sq += uint64_t{x} * x;
  }
  const uint32_t mean = static_cast<uint32_t>(sum / n);
  const uint64_t mean_sq = sum_sq / n;
  // The variance is divided by 1024, with the mean divided by 32 to match before squaring. Both
  // truncate, so the values 0 and 3 have mean 1 and mean square 4 and count as zero variance.
  const uint64_t var = mean_sq / 1024 - uint64_t{mean / 32} * (mean / 32);
  out.assign(n, 0);
  if (var == 0) return -1;
  // The variance is at least 1 here, so the root is not 0. A root above 2^20 makes s 0 and the
  // whole output 0, which is a valid result and distinct from -1.
  const uint32_t s = (uint32_t{1} << 20) / SqrtOracle(var);
  for (uint32_t i = 0; i < n; ++i) {
    // The difference is taken modulo 2^32 and then read as signed, so a value more than 2^31 - 1
    // above the mean turns negative. One standard deviation maps to about 2^17: for 3200 the root
    // is 100, s is 10485 and the output is 131062.
    const int32_t centred = static_cast<int32_t>(v[i] - mean);
    out[i] = FloorDiv256(int64_t{centred} * int64_t{s});
  }
  return s;
}

int32_t CorrelationOracle(const std::vector<uint32_t>& p1, const std::vector<uint32_t>& p2,
                          uint32_t range) {
  const uint32_t length = static_cast<uint32_t>(p1.size());
  // The shift is the bit width of the length, held between 8 and 13. It is applied to each term,
  // so a square below 2^p adds nothing to the score.
  const uint32_t p = length <= 255    ? 8
                     : length <= 511  ? 9
                     : length <= 1023 ? 10
                     : length <= 2047 ? 11
                     : length <= 4095 ? 12
                                      : 13;
  std::vector<int64_t> n1, n2;
  // The return values are not needed: a window of zero variance becomes all zeros. If both are
  // zero, each shift scores 0, the first one wins and the result is range.
  NormalizeOracle(p1, n1);
  NormalizeOracle(p2, n2);
  uint32_t best = 0xFFFFFFFFu, best_t = 0;
  for (uint32_t t = 0; t <= 2 * range; ++t) {
    // One window starts late and the other at 0, so every shift compares the same number of pairs,
    // length - range. With range 15, t = 12 pairs n1[k] with n2[k + 3] and stands for the shift 3.
    // When range equals length there are no pairs and every score is 0.
    const uint32_t a0 = t > range ? t - range : 0, b0 = range > t ? range - t : 0;
    uint32_t sum = 0;
    for (uint32_t k = 0; k + range < length; ++k) {
      // Division truncates towards zero, so -15 / 8 is -1. An arithmetic shift would give -2 and a
      // different square.
      const int64_t q = (n1[a0 + k] - n2[b0 + k]) / 8;
      sum += static_cast<uint32_t>((static_cast<uint64_t>(q) * static_cast<uint64_t>(q)) >> p);
    }
    // The strict comparison keeps the earliest t among equal scores, which is the largest shift.
    if (sum < best) {
      best = sum;
      best_t = t;
    }
  }
  return static_cast<int32_t>(range) - static_cast<int32_t>(best_t);
}

// kPeriodic*: period 7 plus a little noise, so that several shifts score
// nearly alike and the term shift, the truncation of /8 and the tie rule
// pick the winner (two spreads, as terms near 2^p differ between them).
enum class Window { kProfile, kOffsetNarrow, kTiny, kFull, kPeriodicFine, kPeriodicCoarse };

// Two windows of one kind: the second is the first moved by `move` with
// independent noise (for kFull, unrelated).
void MakeWindows(Window kind, uint32_t length, int move, uint32_t seed, std::vector<uint32_t>& a,
                 std::vector<uint32_t>& b) {
  std::mt19937 rng(seed);
  uint32_t lo = 0, hi = 0, jitter = 0;
  switch (kind) {
    case Window::kProfile: lo = 100000, hi = 767250, jitter = 5000; break;
    // A small spread on a large offset makes truncation matter. With a mean of 5000100, mean / 32
    // loses 0.125, which adds about 39000 to a scaled variance of about 3.
    case Window::kOffsetNarrow: lo = 5000000, hi = 5000200, jitter = 20; break;
    case Window::kTiny: lo = 0, hi = 3, jitter = 1; break;
    case Window::kFull: lo = 0, hi = 0xFFFFFFFFu, jitter = 0; break;
    case Window::kPeriodicFine: lo = 0, hi = 25000, jitter = 1; break;
    case Window::kPeriodicCoarse: lo = 0, hi = 1500, jitter = 3; break;
  }
  std::uniform_int_distribution<uint32_t> value(lo, hi), noise(0, jitter);
  // Margin on both sides of the window, so that the moved copy still reads inside base.
  const uint32_t pad = 64;
  std::vector<uint32_t> base(length + 2 * pad);
  for (uint32_t& x : base) x = value(rng);
  const bool periodic = kind == Window::kPeriodicFine || kind == Window::kPeriodicCoarse;
  if (periodic) {
    // The first seven random values are kept and repeated through the rest, so shifts that differ
    // by 7 score nearly alike.
    for (size_t i = 7; i < base.size(); ++i) base[i] = base[i % 7];
  }
  a.assign(base.begin() + pad, base.begin() + pad + length);
  if (periodic) {
    // Here both windows get noise; for the other kinds the first window is an exact copy of base.
    for (uint32_t& x : a) x += noise(rng);
  }
  b.resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    b[i] = kind == Window::kFull ? value(rng) : base[pad + i - move] + noise(rng);  // |move| < pad
  }
}

TEST(NormalizeConformance, MatchesTheLiteralSteps) {
  uint32_t seed = 1;
  for (Window kind : {Window::kProfile, Window::kOffsetNarrow, Window::kTiny, Window::kFull,
                      Window::kPeriodicFine, Window::kPeriodicCoarse}) {
    for (uint32_t length : {1u, 2u, 3u, 4u, 7u, 64u, 257u, 750u, 1000u}) {
      std::vector<uint32_t> a, b;
      MakeWindows(kind, length, 0, seed++, a, b);
      std::vector<int64_t> want;
      const int64_t s = NormalizeOracle(a, want);
      // A nonzero fill shows whether the zeros for a window without variance are really written.
      std::vector<int64_t> got(length, 0x5A5A5A5A);
      const int32_t result = hdrTwoFrameNormalizeProjections(a.data(), got.data(), length);
      EXPECT_EQ(got, want) << "kind " << static_cast<int>(kind) << " length " << length;
      // Without variance just the output is compared, not the return value.
      if (s >= 0) {
        EXPECT_EQ(result, s) << "kind " << static_cast<int>(kind) << " length " << length;
      }
    }
  }
}

struct CorrelationCase {
  // range is the largest shift tried in either direction and may not exceed the length.
  uint32_t length, range;
  int move;
};

// Lengths on both sides of every switch of the term shift, the driver's
// 4000 x 3000 windows, and ranges up to the length.
const CorrelationCase kCorrelationCases[] = {
    {5, 5, 1},      {9, 4, -2},     {40, 13, 3},     {255, 15, 2},  {256, 15, -2},  {511, 15, 4},
    {512, 15, -4},  {1023, 15, 1},  {1024, 15, -1},  {2047, 15, 2}, {2048, 15, -2}, {4095, 15, 1},
    {4096, 15, -1}, {750, 100, 37}, {1000, 75, -61}, {120, 120, 0}, {300, 299, 9},
};

TEST(CorrelationConformance, MatchesTheLiteralSteps) {
  hdr::test::ForEachSimdTarget([] {
    // Declared inside the callback, so each target gets the same windows. The failure message
    // prints seed - 1 because the counter has already moved on.
    uint32_t seed = 1000;
    for (const CorrelationCase& c : kCorrelationCases) {
      // Near-ties are decided by rounding details only now and then: several
      // periodic windows per geometry.
      std::vector<Window> kinds = {Window::kProfile, Window::kOffsetNarrow, Window::kTiny,
                                   Window::kFull};
      // Resizing appends ten copies of the kind, then ten of the next, which makes 24 windows per
      // geometry.
      kinds.resize(kinds.size() + 10, Window::kPeriodicFine);
      kinds.resize(kinds.size() + 10, Window::kPeriodicCoarse);
      for (Window kind : kinds) {
        std::vector<uint32_t> a, b;
        MakeWindows(kind, c.length, c.move, seed++, a, b);
        // Outside the range of every case, so a result that was never written is noticed.
        int32_t shift = 12345;
        ASSERT_EQ(hdrTwoFrameCorrelation(a.data(), b.data(), c.length, c.range, &shift), 0u);
        EXPECT_EQ(shift, CorrelationOracle(a, b, c.range))
            << "length " << c.length << " range " << c.range << " kind " << static_cast<int>(kind)
            << " seed " << seed - 1;
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Motion-vector correction, in signed 32-bit arithmetic throughout.

void CorrectionOracle(const hdrMotionGrid& raw, hdrMotionGrid& out) {
  // Weights, in units of 1/4096, of the least-squares plane through a 3 x 3 window: entry (k, i)
  // is what input k contributes to the fitted value at i. s adds the products of the column and
  // row offsets from the centre; s = 0 gives 455 and s = 2 gives 1820.
  int32_t m[81];
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      const int s = (i % 3 - 1) * (j % 3 - 1) + (i / 3 - 1) * (j / 3 - 1);
      // 4096 (1/9 + s/6) = 2048 (2 + 3 s) / 9, never a half: round to nearest.
      const int num = 2048 * (2 + 3 * s);
      m[9 * i + j] = num >= 0 ? (num + 4) / 9 : -((-num + 4) / 9);
    }
  }
  const auto fit = [&](const int32_t in[9], int32_t f[9]) {
    for (int i = 0; i < 9; ++i) {
      int32_t sum = 0;
      for (int k = 0; k < 9; ++k) sum += m[9 * k + i] * in[k];
      // Adding half a unit before the arithmetic shift rounds to nearest, with halves going up for
      // negative sums too.
      f[i] = (sum + 2048) >> 12;
    }
  };
  const auto largest = [](const int32_t a[9], const int32_t f[9], int* at) {
    int32_t best = -1;
    for (int i = 0; i < 9; ++i) {
      const int32_t r = a[i] > f[i] ? a[i] - f[i] : f[i] - a[i];
      // The strict comparison picks the first cell among equal residuals. Starting from -1 makes
      // sure an index is set even when the fit is exact.
      if (r > best) {
        best = r;
        *at = i;
      }
    }
    return best;
  };
  // Converts quarter pixels to whole ones, with halves going away from zero: 2 gives 1, -2 gives
  // -1 and -1 gives 0.
  const auto pixels = [](int32_t f) { return f > 0 ? (f + 2) >> 2 : (f + 1) >> 2; };
  int32_t* const vert = out.vertical;
  int32_t* const hori = out.horizontal;
  for (int i = 0; i < 49; ++i) vert[i] = hori[i] = 0;
  // Nine 3 x 3 windows placed two cells apart, so neighbours share rows or columns 2 and 4 of the
  // 7 x 7 grid.
  for (int r0 = 0; r0 <= 4; r0 += 2) {
    for (int c0 = 0; c0 <= 4; c0 += 2) {
      int32_t v[9], h[9], fv[9], fh[9];
      for (int i = 0; i < 9; ++i) {
        const int cell = 7 * (r0 + i / 3) + c0 + i % 3;
        // Scaling by 4 keeps two fraction bits through the fits.
        v[i] = 4 * raw.vertical[cell];
        h[i] = 4 * raw.horizontal[cell];
      }
      fit(v, fv);
      fit(h, fh);
      // Each round replaces one value, the worst of both components together, by its fitted value.
      // The second round must see the new fit, because removing the first outlier changes the
      // other residuals.
      for (int step = 0; step < 2; ++step) {
        int iv = 0, ih = 0;
        const int32_t rv = largest(v, fv, &iv), rh = largest(h, fh, &ih);
        // Equal residuals go to the horizontal component.
        if (rv > rh)
          v[iv] = fv[iv];
        else
          h[ih] = fh[ih];
        fit(v, fv);
        fit(h, fh);
      }
      for (int i = 0; i < 9; ++i) {
        const int cell = 7 * (r0 + i / 3) + c0 + i % 3;
        // Rounding comes before adding, so shared cells average whole-pixel values.
        vert[cell] += pixels(fv[i]);
        hori[cell] += pixels(fh[i]);
      }
    }
  }
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const bool shared_r = r == 2 || r == 4, shared_c = c == 2 || c == 4;
      // A cell on shared lines in both directions lies in four windows, in one direction in two.
      // The integer division truncates towards zero: a sum of -3 over two windows gives -1.
      const int32_t d = shared_r && shared_c ? 4 : (shared_r || shared_c ? 2 : 1);
      vert[7 * r + c] /= d;
      hori[7 * r + c] /= d;
    }
  }
}

TEST(CorrectionConformance, MatchesTheLiteralSteps) {
  std::mt19937 rng(44);
  for (int rep = 0; rep < 400; ++rep) {
    // Noise of a few sizes, on a plane, with a few outliers up to the search
    // range of a 4000 x 3000 frame at divisor 9.
    const int noise = (rep % 4 == 0) ? 1 : (rep % 4 == 1) ? 4 : (rep % 4 == 2) ? 30 : 450;
    std::uniform_int_distribution<int> small(-noise, noise), slope(-20, 20), wild(-444, 444);
    const int v0 = small(rng), vr = slope(rng), vc = slope(rng);
    const int h0 = small(rng), hr = slope(rng), hc = slope(rng);
    hdrMotionGrid raw;
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        raw.vertical[7 * r + c] = std::clamp(v0 + vr * r + vc * c + small(rng), -444, 444);
        raw.horizontal[7 * r + c] = std::clamp(h0 + hr * r + hc * c + small(rng), -444, 444);
      }
    }
    // Up to three outliers, which may be more than the two replacements per window can remove.
    for (int k = rng() % 4; k > 0; --k) {
      (rng() % 2 ? raw.vertical : raw.horizontal)[rng() % 49] = wild(rng);
    }
    hdrMotionGrid want, got;
    // Cells that the function fails to write would keep this pattern and break the comparison.
    std::memset(&got, 0x5A, sizeof(got));
    CorrectionOracle(raw, want);
    hdrTwoFrameCorrectMotionVector(&raw, &got);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << "grid " << rep;
  }
}

// ---------------------------------------------------------------------------
// Reconstruction: with the driver's set-up, interior pixel p gets the largest
// v for which a 4-connected path from the inner ring to p has mask >= v at
// every pixel. Found here by a widest-path flood taken level by level.

std::vector<uint8_t> WidestPaths(const std::vector<uint8_t>& k, uint32_t rows, uint32_t cols) {
  // The image has two extra cells on each side: an outer border and, inside it, the ring from
  // which the flood starts.
  const uint32_t w = cols + 4;
  // -1 means not reached yet. It lies below every level, so even a pixel of mask 0 is accepted
  // once.
  std::vector<int> best(k.size(), -1);
  std::vector<std::vector<uint32_t>> level(256);
  const auto inner = [&](uint32_t y, uint32_t x) {
    return y >= 2 && y <= rows + 1 && x >= 2 && x <= cols + 1;
  };
  for (uint32_t y = 1; y <= rows + 2; ++y) {
    for (uint32_t x = 1; x <= cols + 2; ++x) {
      if (!inner(y, x)) {
        best[y * w + x] = 255;
        level[255].push_back(y * w + x);
      }
    }
  }
  // A step never raises the level, so pushes go to the current list or a lower one. When a list is
  // empty, the pixels of that level are final.
  for (int v = 255; v >= 0; --v) {
    while (!level[v].empty()) {
      const uint32_t p = level[v].back();
      level[v].pop_back();
      // A pixel raised after it was first queued leaves its old entry in a lower list, and that
      // entry is skipped here.
      if (best[p] != v) continue;
      const uint32_t y = p / w, x = p % w;
      const uint32_t next[4][2] = {{y, x - 1}, {y - 1, x}, {y + 1, x}, {y, x + 1}};
      for (const auto& n : next) {
        if (!inner(n[0], n[1])) continue;
        const uint32_t q = n[0] * w + n[1];
        // A path is worth its lowest pixel: from level 200, a mask of 120 gives 120, and a
        // following mask of 250 still gives 120.
        const int candidate = std::min<int>(v, k[q]);
        if (candidate > best[q]) {
          best[q] = candidate;
          level[candidate].push_back(q);
        }
      }
    }
  }
  std::vector<uint8_t> out;
  for (uint32_t y = 2; y <= rows + 1; ++y) {
    for (uint32_t x = 2; x <= cols + 1; ++x) out.push_back(static_cast<uint8_t>(best[y * w + x]));
  }
  return out;
}

enum class Shape { kNoise, kTwoLevel, kSerpentine, kNestedRings };

std::vector<uint8_t> MakeInterior(Shape shape, uint32_t rows, uint32_t cols, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(size_t{rows} * cols);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      uint8_t v = 0;
      switch (shape) {
        case Shape::kNoise: v = static_cast<uint8_t>(rng()); break;
        case Shape::kTwoLevel: v = rng() % 3 ? 255 : 0; break;
        case Shape::kSerpentine: {
          // Walls of 0 on odd rows with one gap at alternating ends, an outer
          // wall with a single opening at the top left: one long corridor of
          // random levels whose result is the running minimum along it.
          const bool outer = y == 0 || x == 0 || y == rows - 1 || x == cols - 1;
          // Rows count from 0, so the walls are the even rows. Row 2 opens at the right end, row 4
          // at the left, and so on.
          const bool wall_row = y % 2 == 0;
          const bool gap = (y / 2) % 2 ? x == cols - 2 : x == 1;
          // Tested before the outer wall, since this opening lies on it. Without it the ring could
          // not reach the corridor and the result would be 0 throughout.
          if (y == 0 && x == 1) {
            v = 250;
          } else if (outer || (wall_row && !gap)) {
            v = 0;
          } else {
            v = static_cast<uint8_t>(60 + rng() % 196);
          }
          break;
        }
        case Shape::kNestedRings: {
          // Rings of 10 levels, each a barrier lower than the one inside it.
          const uint32_t d = std::min({y, x, rows - 1 - y, cols - 1 - x});
          // Barriers sit at depths 3, 7, 11 and so on, with levels 200, 190, 180; pixels between
          // them are at least 230. A pixel behind a barrier ends at the lowest barrier on its way
          // in, so depth 8 gets 190.
          v = static_cast<uint8_t>(d % 4 == 3 ? 200 - 10 * (d / 4) : 230 + rng() % 26);
          break;
        }
      }
      m[size_t{y} * cols + x] = v;
    }
  }
  return m;
}

struct ReconstructionCase {
  const char* name;
  Shape shape;
  uint32_t rows, cols, seed;
};
void PrintTo(const ReconstructionCase& c, std::ostream* os) { *os << c.name; }

// In the single-row and single-pixel cases each pixel touches the ring, so the result equals the
// mask.
const ReconstructionCase kReconstructionCases[] = {
    {"Noise", Shape::kNoise, 45, 77, 1},
    {"TwoLevel", Shape::kTwoLevel, 90, 61, 2},
    {"SerpentineWide", Shape::kSerpentine, 41, 120, 3},
    {"SerpentineTall", Shape::kSerpentine, 151, 19, 4},
    {"NestedRings", Shape::kNestedRings, 80, 80, 5},
    {"SingleRow", Shape::kNoise, 1, 33, 6},
    {"SinglePixel", Shape::kNoise, 1, 1, 7},
};

class ReconstructionConformance : public ::testing::TestWithParam<ReconstructionCase> {};

// On every target: the raster passes are vector code.
TEST_P(ReconstructionConformance, EqualsWidestPaths) {
  const ReconstructionCase& c = GetParam();
  const uint32_t w = c.cols + 4, h = c.rows + 4;
  const std::vector<uint8_t> interior = MakeInterior(c.shape, c.rows, c.cols, c.seed);
  std::vector<uint8_t> mask0(size_t{w} * h, 0), marker0(size_t{w} * h, 0);
  for (uint32_t y = 1; y + 1 < h; ++y) {
    for (uint32_t x = 1; x + 1 < w; ++x) {
      // The ring is 255 in both images and the marker is 0 inside it. The outermost cells stay 0
      // in both.
      const bool ring = y == 1 || x == 1 || y == h - 2 || x == w - 2;
      mask0[y * w + x] = ring ? 255 : interior[size_t{y - 2} * c.cols + (x - 2)];
      marker0[y * w + x] = ring ? 255 : 0;
    }
  }
  const std::vector<uint8_t> want = WidestPaths(mask0, c.rows, c.cols);
  // The result comes back packed without borders in the first rows * cols bytes of the mask; the
  // bytes after it must be unchanged.
  const size_t n = want.size();
  hdr::test::ForEachSimdTarget([&] {
    std::vector<uint8_t> mask = mask0, marker = marker0;
    // Takes the interior size, not the padded one, and works in place, hence the fresh copies for
    // each target.
    ASSERT_EQ(hdrReconstruct(mask.data(), marker.data(), c.rows, c.cols), 0);
    EXPECT_EQ(std::vector<uint8_t>(mask.begin(), mask.begin() + n), want) << "compact result";
    EXPECT_TRUE(std::equal(mask.begin() + n, mask.end(), mask0.begin() + n)) << "rest of mask";
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool outer = y == 0 || x == 0 || y == h - 1 || x == w - 1;
        const bool ring = !outer && (y == 1 || x == 1 || y == h - 2 || x == w - 2);
        // Unlike the mask, the marker keeps the padded layout, with the reconstructed values
        // inside an untouched ring and border.
        const uint8_t expected = outer ? 0 : ring ? 255 : want[size_t{y - 2} * c.cols + (x - 2)];
        ASSERT_EQ(marker[y * w + x], expected) << "marker (" << y << "," << x << ")";
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Masks, ReconstructionConformance,
                         ::testing::ValuesIn(kReconstructionCases),
                         ::testing::PrintToStringParamName());

}  // namespace
