// The fusion kernels and the fusion stripe stage against a second,
// step-by-step transcription (tests/support/two_frame_oracle.h) on seeded
// inputs, compared exactly on every SIMD target: motion sequences, the
// weighted blend with its group shortcuts, and whole stripes with zero,
// uniform, random, steep and out-of-ring motion grids under masks of 0, 255
// and everything between, in both chroma orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/highlight_mask.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_oracle.h"

namespace hdr {
namespace {

namespace oracle = test::two_frame_oracle;

// Outputs are compared together with these trailing elements, so a kernel that writes up to 8
// elements past its count fails the same memcmp that checks the values.
constexpr size_t kGuards = 8;
constexpr int32_t kGuard32 = 0x5A5A5A5A;
constexpr uint16_t kGuard16 = 0xA5A5;

// The explicit 0 checks the empty row: the buffers then hold nothing but guards, and a kernel that
// writes even one element fails.
std::vector<uint32_t> Counts() {
  std::vector<uint32_t> counts = test::AwkwardWidths(1, 4099);
  counts.insert(counts.begin(), 0u);
  return counts;
}

// ------------------------------------------------------ motion sequences

struct SequenceCase {
  const char* name;
  int32_t start, step;
};

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// Taking term i as start + i * step, WrapsPast2To31 leaves the int32_t range at i = 15 (kMax - 100
// + 105), WrapsBelowMinus2To31 at i = 2 (kMin + 5 - 6) and HugeSteps at i = 3. The kernels must
// agree with the oracle on those terms too. Against a unit of 1048576 = 2^20, a step of 1 << 18 is
// a quarter and -(1 << 19) is minus one half, which puts every other term on a rounding tie.
const SequenceCase kSequences[] = {
    {"Ascending", 5, 3},
    {"Descending", 1000, -17},
    {"Q20Motion", -3 * 1048576, 12345},
    {"QuarterPixelSteps", 0, 1 << 18},
    {"NegativeHalves", -(1 << 19), -(1 << 19)},
    {"WrapsPast2To31", kMax - 100, 7},
    {"WrapsBelowMinus2To31", kMin + 5, -3},
    {"HugeSteps", 123456789, -987654321},
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceConformance : public ::testing::TestWithParam<SequenceCase> {};
INSTANTIATE_TEST_SUITE_P(Sequences, SequenceConformance, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& i) {
                           // gtest needs these suffixes to be unique within the suite and made of
                           // letters, digits or underscores, which limits what a case may be
                           // called.
                           return std::string(i.param.name);
                         });

// The oracle runs once per count, outside the target loop, so all targets are held to one expected
// row. Both interpolators get the same start and step and differ just in the oracle they are
// compared with.
TEST_P(SequenceConformance, BothInterpolatorsWriteExactlyCountValues) {
  const SequenceCase c = GetParam();
  for (uint32_t n : Counts()) {
    SCOPED_TRACE("count " + std::to_string(n));
    const int32_t count = static_cast<int32_t>(n);
    // want_rounded copies the guard-filled want before either oracle call, so both start as guards
    // throughout.
    std::vector<int32_t> want(n + kGuards, kGuard32), want_rounded = want;
    oracle::InterpolateMv(c.start, c.step, count, want.data());
    oracle::InterpolateMvRounded(c.start, c.step, count, want_rounded.data());
    test::ForEachSimdTarget([&] {
      std::vector<int32_t> got(n + kGuards, kGuard32), got_rounded = got;
      hdrTwoFrameInterpolateMv(c.start, c.step, count, got.data());
      hdrTwoFrameInterpolateMvRounded(c.start, c.step, count, got_rounded.data());
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(int32_t)));
      ASSERT_EQ(0, std::memcmp(got_rounded.data(), want_rounded.data(),
                               got_rounded.size() * sizeof(int32_t)));
    });
  }
}

// ----------------------------------------------------------------- blend

enum class Weights { kRandom, kGroups, kNearEnds };
struct CombineCase {
  const char* name;
  Weights weights;
  // Upper bound for the random samples: 4095 matches the last index of the 4096-entry gamma tables
  // used below, while 65535 covers the whole uint16_t range, including values that would be
  // negative if read as signed.
  uint16_t max_sample;
};

const CombineCase kCombines[] = {
    {"RandomWeightsPipelineSamples", Weights::kRandom, 4095},
    {"RandomWeightsAnySample", Weights::kRandom, 65535},
    {"WholeGroupsPipelineSamples", Weights::kGroups, 4095},
    {"WholeGroupsAnySample", Weights::kGroups, 65535},
    {"WeightsNearTheEnds", Weights::kNearEnds, 65535},
};

// Weights by groups of four: all 255, all 0, alternating, or random bytes,
// so both shortcuts and their near misses occur side by side.
std::vector<uint8_t> MakeWeights(Weights kind, size_t n, uint32_t seed) {
  // These bytes are the final weights for kRandom; the other kinds overwrite all or some of them.
  // The generator is seeded from the same value, so a failing case repeats exactly.
  std::vector<uint8_t> w = test::RandomBytes(n, seed);
  std::mt19937 rng(seed);
  if (kind == Weights::kNearEnds) {
    const uint8_t pick[4] = {0, 1, 254, 255};
    // 1 and 254 sit one step from the weights the shortcuts look for, so a group such as 0, 0, 1,
    // 0 must not be treated as all 0.
    for (uint8_t& v : w) v = pick[rng() % 4];
  } else if (kind == Weights::kGroups) {
    for (size_t g = 0; g < n; g += 4) {
      // Of five equally weighted choices, two give all 255, one all 0, one the alternating
      // pattern, and choice 4 leaves the random bytes in place.
      const uint32_t choice = rng() % 5;
      for (size_t j = g; j < g + 4 && j < n; ++j) {
        if (choice == 0 || choice == 1) w[j] = 255;
        if (choice == 2) w[j] = 0;
        // Groups start at multiples of 4, so the pattern is 255, 0, 255, 0: both extremes are
        // present, yet neither whole-group shortcut applies.
        if (choice == 3) w[j] = (j & 1) ? 0 : 255;
      }
    }
  }
  return w;
}

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class CombineConformance : public ::testing::TestWithParam<CombineCase> {};
INSTANTIATE_TEST_SUITE_P(Blends, CombineConformance, ::testing::ValuesIn(kCombines),
                         [](const ::testing::TestParamInfo<CombineCase>& i) {
                           return std::string(i.param.name);
                         });

// The blend works in place: dst is both the first input and the output. The expected and actual
// planes must therefore start as copies of the same dst, taken afresh for each target.
TEST_P(CombineConformance, BlendsEveryPixelExactlyAndNothingElse) {
  const CombineCase c = GetParam();
  for (uint32_t n : Counts()) {
    SCOPED_TRACE("count " + std::to_string(n));
    // The count, weight kind and sample range all enter the seed. For n = 5, kGroups and 4095 it
    // is 35 + 1000 + 4095 = 5130, with dst planes from 5140 to 5142 and src planes from 5150 to
    // 5152.
    const uint32_t seed = n * 7 + static_cast<uint32_t>(c.weights) * 1000 + c.max_sample;
    const std::vector<uint8_t> weights = MakeWeights(c.weights, n, seed);
    std::vector<uint16_t> dst[3], src[3];
    for (int k = 0; k < 3; ++k) {
      dst[k] = test::RandomU16(n, seed + 10 + k, 0, c.max_sample);
      src[k] = test::RandomU16(n, seed + 20 + k, 0, c.max_sample);
      // Plants 32768, the first value with the top bit set, in both inputs, since random draws may
      // miss it. n > 2 keeps index 2 in range; at n = 3 both writes fall on the same pixel.
      if (c.max_sample > 32768 && n > 2) dst[k][2] = src[k][n - 1] = 32768;
      // The guards are appended after the samples are final, so n - 1 above still means the last
      // real pixel.
      dst[k].resize(n + kGuards, kGuard16);
      src[k].resize(n + kGuards, kGuard16);
    }
    std::vector<uint16_t> want[3] = {dst[0], dst[1], dst[2]};
    oracle::Combine(weights.data(), want[0].data(), want[1].data(), want[2].data(), src[0].data(),
                    src[1].data(), src[2].data(), static_cast<int32_t>(n));
    test::ForEachSimdTarget([&] {
      std::vector<uint16_t> got[3] = {dst[0], dst[1], dst[2]};
      // The source planes are inputs alone; comparing them whole, guards included, catches a
      // kernel that stores to the wrong plane.
      const std::vector<uint16_t> src_before[3] = {src[0], src[1], src[2]};
      hdrTwoFrameCombine(weights.data(), got[0].data(), got[1].data(), got[2].data(), src[0].data(),
                         src[1].data(), src[2].data(), static_cast<int32_t>(n));
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, std::memcmp(got[k].data(), want[k].data(), got[k].size() * 2))
            << "plane " << k;
        ASSERT_TRUE(src[k] == src_before[k]) << "source plane " << k << " written";
      }
    });
  }
}

// ----------------------------------------------------------- stripe stage

enum class Grid { kZero, kThreeRightTwoUp, kSmall, kBeyondWindow, kBeyondRing, kSteep, kWrapping };
enum class Mask { kHighlights, kAllKept, kAllReplaced, kRandom };

struct StageCase {
  const char* name;
  uint32_t width, height, divisor;
  Grid grid;
  Mask mask;
  uint32_t order, ratio;
  // extra_rows = 0 means no extra stripe, whatever extra_start holds.
  uint32_t extra_start, extra_rows;  // one more stripe besides the driver's two
};

// Divisors at or near the smallest the limits allow (M just fits below the
// second stripe's start) and a few larger ones.
const StageCase kStages[] = {
    {"Smallest128ZeroGrid", 128, 128, 36, Grid::kZero, Mask::kHighlights, 0, 37, 64, 16},
    {"Smallest128ThreeRightTwoUp", 128, 128, 36, Grid::kThreeRightTwoUp, Mask::kRandom, 1, 16, 0,
     0},
    {"Smallest128BeyondWindow", 128, 128, 36, Grid::kBeyondWindow, Mask::kHighlights, 1, 63, 0, 0},
    {"Smallest128AllReplaced", 128, 128, 36, Grid::kSmall, Mask::kAllReplaced, 0, 40, 0, 0},
    {"OddWindows132Small", 132, 132, 36, Grid::kSmall, Mask::kHighlights, 0, 24, 0, 0},
    {"OddWindows132BeyondRing", 132, 132, 36, Grid::kBeyondRing, Mask::kRandom, 1, 52, 0, 0},
    {"Wide160x128Steep", 160, 128, 36, Grid::kSteep, Mask::kHighlights, 1, 32, 0, 0},
    {"Wide160x128AllKept", 160, 128, 45, Grid::kBeyondRing, Mask::kAllKept, 0, 20, 0, 0},
    {"Size256x200NearLimit", 256, 200, 27, Grid::kBeyondWindow, Mask::kHighlights, 0, 45, 0, 0},
    {"Size256x200SmallMargin", 256, 200, 90, Grid::kBeyondWindow, Mask::kRandom, 1, 28, 0, 0},
    {"Tall136x260", 136, 260, 27, Grid::kSmall, Mask::kHighlights, 1, 50, 100, 36},
    {"Tall136x260Wrapping", 136, 260, 27, Grid::kWrapping, Mask::kRandom, 0, 33, 0, 0},
    {"Vga640x480Steep", 640, 480, 40, Grid::kSteep, Mask::kHighlights, 0, 40, 160, 100},
    {"Vga640x480BeyondWindow", 640, 480, 40, Grid::kBeyondWindow, Mask::kHighlights, 1, 38, 0, 0},
    {"Vga640x480SmallestDivisor", 640, 480, 27, Grid::kBeyondWindow, Mask::kRandom, 0, 44, 0, 0},
    // M = 128; the bottom stripe's last ring refill has 8 rows and its last block 8.
    {"Hd1920x1080", 1920, 1080, 90, Grid::kBeyondWindow, Mask::kHighlights, 1, 30, 0, 0},
};

// Builds the 98-entry field: 49 vertical components of a 7 x 7 grid, row by row, followed by the
// 49 horizontal ones in the same order. margin scales the grids meant to reach the window's or
// ring's edge.
std::vector<int32_t> MakeGrid(Grid kind, uint32_t margin, uint32_t seed) {
  std::vector<int32_t> g(98, 0);
  std::mt19937 rng(seed);
  auto uniform = [&rng](int32_t bound) {
    // The result lies in -bound .. bound: for 6 the remainder modulo 13 is 0 .. 12, shifted to -6
    // .. 6. The subtraction is done after the cast to signed, so negative results come out right.
    return static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(bound) + 1)) - bound;
  };
  const int32_t m = static_cast<int32_t>(margin);
  for (int32_t r = 0; r < 7; ++r) {
    for (int32_t c = 0; c < 7; ++c) {
      int32_t& v = g[static_cast<size_t>(7 * r + c)];
      int32_t& hz = g[static_cast<size_t>(49 + 7 * r + c)];
      switch (kind) {
        case Grid::kZero: break;
        case Grid::kThreeRightTwoUp:
          v = -2;
          hz = 3;
          break;
        case Grid::kSmall:
          v = uniform(6);
          hz = uniform(6);
          break;
        case Grid::kBeyondWindow:
          v = uniform(m + 24);
          hz = uniform(m);
          break;
        case Grid::kBeyondRing:
          v = uniform(3 * m);
          hz = uniform(300);
          break;
        case Grid::kSteep:
          // No randomness here: the vertical part runs from -27 to 27 down the rows and the
          // horizontal part from 20 to -22 across the columns, a constant slope between
          // neighbouring nodes.
          v = 9 * r - 27;
          hz = 20 - 7 * c;
          break;
        case Grid::kWrapping:
          v = uniform(100000);
          hz = uniform(100000);
          break;
      }
    }
  }
  return g;
}

std::vector<uint8_t> MakeMask(Mask kind, uint32_t rows, uint32_t cols, uint32_t seed) {
  const size_t n = size_t{rows} * cols;
  switch (kind) {
    case Mask::kAllKept: return std::vector<uint8_t>(n, 255);
    case Mask::kAllReplaced: return std::vector<uint8_t>(n, 0);
    case Mask::kRandom: return test::RandomBytes(n, seed);
    // Leaves the switch for the highlight mask built below; the other kinds have already returned.
    case Mask::kHighlights: break;
  }
  std::vector<uint8_t> m = test::HighlightMask(rows, cols, 6, seed);
  for (uint8_t& v : m) {
    if (v < 20) v = 0;  // saturated cores: whole groups of weight 0
  }
  return m;
}

// Owns the buffers the record points into, so it must outlive each hdrParams made from it, and its
// vectors must not be resized in between.
struct StageInputs {
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2, mask;
  std::vector<uint32_t> inv[3], gamma[3];
  std::vector<int32_t> grid;
};

// Fills what all stripes of a case share. The caller still has to set stripeStart, stripeRows and
// the two output pointers, which are null until then.
hdrParams StageRecord(StageInputs& in, const StageCase& c) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = in.luma1.data();
  p.frame1Chroma = in.chroma1.data();
  p.frame2Luma = in.luma2.data();
  p.frame2Chroma = in.chroma2.data();
  p.width = c.width;
  p.height = c.height;
  p.mvRangeDivisor = c.divisor;
  p.lumaRatio = c.ratio;
  p.invGammaR = in.inv[0].data();
  p.invGammaG = in.inv[1].data();
  p.invGammaB = in.inv[2].data();
  p.gammaR = in.gamma[0].data();
  p.gammaG = in.gamma[1].data();
  p.gammaB = in.gamma[2].data();
  p.chromaOrder = c.order;
  p.motionVectors = in.grid.data();
  p.mask = in.mask.data();
  p.reserved0 = 0xDEADBEEFu;
  // No case is taller than 1080 rows, so 12345 is not the end of any stripe here. The record
  // comparison in the test also shows whether the stage changes this field.
  p.stripeEnd = 12345;
  return p;
}

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class StageConformance : public ::testing::TestWithParam<StageCase> {};
INSTANTIATE_TEST_SUITE_P(Stripes, StageConformance, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<StageCase>& i) {
                           return std::string(i.param.name);
                         });

// For each stripe the oracle fills a full-size image once, then each target does the same into its
// own buffers from the same inputs. Comparing whole images checks both the stripe's values and
// that nothing outside it was touched.
TEST_P(StageConformance, EveryStripeEqualsTheSteps) {
  const StageCase c = GetParam();
  const oracle::FusionGeometry geo = oracle::GeometryFor(c.width, c.height, c.divisor);
  // The case must lie inside the supported input, or it proves nothing.
  ASSERT_LE(geo.margin, c.height - geo.stripe0_rows);
  // Six pitches lead to the last of the seven grid rows or columns; at least 16 pixels must remain
  // from there to the image's edge on both axes.
  ASSERT_GE(c.height - 6 * geo.row_pitch, 16u);
  ASSERT_GE(c.width - 6 * geo.col_pitch, 16u);

  // Offsets from this seed keep the inputs independent: 0 to 3 for the images, 4 to 6 and 8 to 10
  // for the tables, 12 for the grid, 13 for the mask. Smallest128ZeroGrid gives 129152 + 1664 + 36
  // + 0 = 130852.
  const uint32_t seed = c.width * 1009 + c.height * 13 + c.divisor + static_cast<uint32_t>(c.grid);
  const size_t pixels = size_t{c.width} * c.height;
  StageInputs in;
  in.luma1 = test::RandomBytes(pixels, seed);
  // Chroma is one byte pair per 2 x 2 block, hence half as many bytes as luma: 8192 for 128 x 128.
  in.chroma1 = test::RandomBytes(pixels / 2, seed + 1);
  in.luma2 = test::RandomBytes(pixels, seed + 2);
  in.chroma2 = test::RandomBytes(pixels / 2, seed + 3);
  for (int k = 0; k < 3; ++k) {
    // The tables are random rather than real curves, so neighbouring entries are unrelated and a
    // lookup that is off by one is likely to show. With the scaling used in clip_guard_test.cc,
    // the largest ratio here, 63, takes 1023 to (1023 * 63 + 8) >> 4 = 4028, inside the 4096 gamma
    // entries.
    in.inv[k] = test::RandomU32(256, seed + 4 + k, 0, 1023);
    in.gamma[k] = test::RandomU32(4096, seed + 8 + k, 0, 1023);
  }
  in.grid = MakeGrid(c.grid, geo.margin, seed + 12);
  in.mask = MakeMask(c.mask, c.height / 4, c.width / 4, seed + 13);

  struct Stripe {
    uint32_t start, rows;
  };
  // These two stripes meet at stripe0_rows and together cover the image; an extra stripe overlaps
  // them, which is harmless because each stripe gets fresh outputs.
  std::vector<Stripe> stripes = {{0, geo.stripe0_rows},
                                 {geo.stripe0_rows, c.height - geo.stripe0_rows}};
  if (c.extra_rows != 0) stripes.push_back({c.extra_start, c.extra_rows});

  for (const Stripe& s : stripes) {
    SCOPED_TRACE("stripe " + std::to_string(s.start) + " + " + std::to_string(s.rows));
    hdrParams p = StageRecord(in, c);
    p.stripeStart = s.start;
    p.stripeRows = s.rows;
    std::vector<uint16_t> want_luma(pixels, kGuard16), want_chroma(pixels, kGuard16);
    // The stage takes its outputs through these two fields: fused luma in frame1Linear and fused
    // chroma in frame2Linear.
    p.frame1Linear = want_luma.data();
    p.frame2Linear = want_chroma.data();
    oracle::MotionCorrection(p);
    test::ForEachSimdTarget([&] {
      std::vector<uint16_t> got_luma(pixels, kGuard16), got_chroma(pixels, kGuard16);
      hdrParams q = p;
      q.frame1Linear = got_luma.data();
      q.frame2Linear = got_chroma.data();
      hdrParams before;
      // Copied byte by byte so that any padding in the record matches as well; a plain struct copy
      // need not preserve it, and the memcmp after the call would then be unreliable.
      std::memcpy(&before, &q, sizeof(q));
      ASSERT_EQ(hdrTwoFrameMotionCorrection(&q), HDR_SUCCESS);
      ASSERT_EQ(0, std::memcmp(&before, &q, sizeof(q))) << "record modified";
      ASSERT_EQ(0, std::memcmp(got_luma.data(), want_luma.data(), pixels * 2)) << "luma";
      ASSERT_EQ(0, std::memcmp(got_chroma.data(), want_chroma.data(), pixels * 2)) << "chroma";
    });
  }
}

}  // namespace
}  // namespace hdr
