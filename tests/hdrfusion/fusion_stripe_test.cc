// The fusion stage, hdrTwoFrameMotionCorrection: its geometry and limits as
// the stage runs them, the fetch rules (weight 255, all-zero grid, the 3 / -2
// grid with its fallback rows and columns, the ring-window rule), a slow
// per-pixel model of the whole stage on small frames (both stripes, stripe 1
// with its prefill), failure paths through the platform seams and the
// rejection of unsupported records.
//
// The model takes the stage's definition pixel by pixel: frame-2 rows are
// converted in the bands the stage's schedule cuts (the prefill of M rows or
// of 16-row bands, then 16-row refills), frame-1 rows in its blocks; motion
// values come from the closed forms of the column and row segments, the
// weight from the bilinear formula of the upsampler, the blend, gamma and
// RGB-to-YCbCr from their formulas.
#include "hdrfusion/fusion_stripe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hdrcolorgamma/frame_converters.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/highlight_mask.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

// Marks output samples the stage has not written. With gamma entries up to 1023, luma stays within
// 0 .. 1023 and chroma within about +-512 in two's complement, so no genuine result equals this
// pattern.
constexpr uint16_t kLinearFill = 0xA5C3;

// --- Geometry ---------------------------------------------------------------

TEST(FusionGeometry, MarginPitchesAndFirstStripe) {
  // Margin is height / (divisor / 9) + 24 rounded down to 16, pitches are eighths rounded up, and
  // the first stripe is half the height plus 16, rounded down to 16: 540 + 16 = 556 gives 544.
  const FusionGeometry g = ComputeFusionGeometry(1920, 1080, 90);
  EXPECT_EQ(g.margin, 128u);  // 1080 / 10 + 24 = 132, down to a multiple of 16
  EXPECT_EQ(g.row_pitch, 135u);
  EXPECT_EQ(g.col_pitch, 240u);
  EXPECT_EQ(g.first_stripe_rows, 544u);
  EXPECT_EQ(ComputeFusionGeometry(640, 480, 40).first_stripe_rows, 256u);
  EXPECT_EQ(ComputeFusionGeometry(4000, 3000, 90).first_stripe_rows, 1504u);
  EXPECT_EQ(ComputeFusionGeometry(4000, 3000, 90).margin, 320u);  // 300 + 24 = 324
  EXPECT_EQ(ComputeFusionGeometry(4000, 3000, 27).margin, 1024u);
  EXPECT_EQ(ComputeFusionGeometry(160, 128, 36).margin, 48u);
  EXPECT_EQ(ComputeFusionGeometry(256, 200, 27).margin, 80u);
  // No division by zero below 9, no overflow at the top of the range.
  EXPECT_EQ(ComputeFusionGeometry(1920, 1080, 8).margin, 0u);
  // The pitch needs more than 32 bits on the way: 0xFFFFFFFC + 7 would wrap to 3 and give 0. For
  // the margin even the exact sum exceeds 32 bits, and the expected value is the largest 32-bit
  // multiple of 16.
  const FusionGeometry top = ComputeFusionGeometry(0xFFFFFFFCu, 0xFFFFFFFCu, 9);
  EXPECT_EQ(top.row_pitch, 0x20000000u);
  EXPECT_EQ(top.first_stripe_rows, 0x80000000u);
  EXPECT_EQ(top.margin, 0xFFFFFFF0u);
}

struct WalkCase {
  const char* name;
  uint32_t start, rows;
  // loop_blocks counts the full 16-row blocks before the last one. The last block is kept apart
  // and has 1 to 16 rows, so a stripe of exactly 16 rows has no loop blocks.
  uint32_t loop_blocks, last_start, last_rows;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
class StripeWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(StripeWalkTest, BlocksCoverTheStripeInSixteens) {
  const WalkCase& c = GetParam();
  const StripeWalk walk = WalkStripe(c.start, c.rows);
  EXPECT_EQ(walk.loop_blocks, c.loop_blocks);
  EXPECT_EQ(walk.last_start, c.last_start);
  EXPECT_EQ(walk.last_rows, c.last_rows);
  // Fatal, because the loop below relies on this count to tell the last block from the others.
  ASSERT_EQ(StripeBlockCount(walk), c.loop_blocks + 1);
  // row accumulates the block sizes, so equality with BlockStart proves there is no gap or
  // overlap, and the final check proves that the blocks end with the stripe. Height1080Stripe1:
  // 544 + 33 * 16 + 8 = 1080.
  uint32_t row = c.start;
  for (uint32_t b = 0; b < StripeBlockCount(walk); ++b) {
    EXPECT_EQ(BlockStart(walk, b), row);
    EXPECT_EQ(BlockRows(walk, b), b + 1 < StripeBlockCount(walk) ? 16u : c.last_rows);
    row += BlockRows(walk, b);
  }
  EXPECT_EQ(row, c.start + c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Stripes, StripeWalkTest,
    ::testing::Values(
        // 1080 rows: stripe 0 is 0 .. 543, 33 loop blocks (0 .. 512), last 528 .. 543.
        WalkCase{"Height1080Stripe0", 0, 544, 33, 528, 16},
        // Stripe 1 is 544 .. 1079, 33 loop blocks (544 .. 1056), last 1072 .. 1079.
        WalkCase{"Height1080Stripe1", 544, 536, 33, 1072, 8},
        WalkCase{"Height3000Stripe0", 0, 1504, 93, 1488, 16},
        WalkCase{"Height3000Stripe1", 1504, 1496, 93, 2992, 8},
        WalkCase{"SixteenRowsNoLoop", 32, 16, 0, 32, 16}, WalkCase{"TwentyRows", 0, 20, 1, 16, 4}),
    [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

TEST(RingRefill, RowsLeftToTheBottom) {
  // 1080 / 90: M = 128. Stripe 1's refill at 928 converts 16 rows, at 944
  // the 8 left (1080 - 1072), and from the block at 960 on nothing.
  EXPECT_EQ(RingRefillRows(0, 128, 1080), 16u);
  EXPECT_EQ(RingRefillRows(928, 128, 1080), 16u);
  EXPECT_EQ(RingRefillRows(944, 128, 1080), 8u);
  EXPECT_EQ(RingRefillRows(960, 128, 1080), 0u);
  EXPECT_EQ(RingRefillRows(1056, 128, 1080), 0u);
  EXPECT_EQ(RingRefillRows(0xFFFFFFF0u, 0xFFFFFFF0u, 1080), 0u);  // no wrap
}

struct LimitCase {
  const char* name;
  uint32_t width, height, divisor;
  // The first limit that applies, not a set. A record may break several limits, so the expected
  // value also fixes the order in which they are tested.
  FusionLimit limit;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
class FusionLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FusionLimitTest, FirstLimitFound) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(CheckFusionLimits(c.width, c.height, c.divisor), c.limit);
}

// The margin depends on divisor / 9 in whole numbers, so 26 and 27 lie on either side of a step.
// At 3000 rows, 26 gives 3000 / 2 + 24 = 1524, rounded to 1520, above the 1496 rows of stripe 1;
// 27 gives 1024, which fits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FusionLimitTest,
    ::testing::Values(
        LimitCase{"FullHd", 1920, 1080, 90, FusionLimit::kNone},
        LimitCase{"TwelveMegapixels", 4000, 3000, 90, FusionLimit::kNone},
        LimitCase{"TwelveMegapixelsDivisor27", 4000, 3000, 27, FusionLimit::kNone},
        LimitCase{"Divisor8", 1920, 1080, 8, FusionLimit::kDivisorBelowNine},
        LimitCase{"Divisor0", 1920, 1080, 0, FusionLimit::kDivisorBelowNine},
        LimitCase{"Smallest", 124, 124, 36, FusionLimit::kNone},
        LimitCase{"Width120", 120, 1080, 90, FusionLimit::kGridTooSmall},  // colPitch 15
        LimitCase{"Height120", 1920, 120, 90, FusionLimit::kGridTooSmall},
        LimitCase{"Tiny", 4, 4, 90, FusionLimit::kGridTooSmall},
        LimitCase{"Zero", 0, 0, 90, FusionLimit::kGridTooSmall},
        // rowPitch 17, 132 - 102 = 30; colPitch 16 but 128 - 96 = 32: fine.
        LimitCase{"Height132", 128, 132, 72, FusionLimit::kNone},
        // M = 3000 + 24 -> 3024 > 3000 - 1504.
        LimitCase{"Divisor9At3000", 4000, 3000, 9, FusionLimit::kMarginTooLarge},
        LimitCase{"Divisor26At3000", 4000, 3000, 26, FusionLimit::kMarginTooLarge},
        // 124 rows: M = 124 / 3 + 24 = 65 -> 64 > 124 - 64 = 60.
        LimitCase{"Smallest27", 124, 124, 27, FusionLimit::kMarginTooLarge},
        LimitCase{"Largest", 0xFFFFFFFCu, 0xFFFFFFFCu, 0xFFFFFFFFu, FusionLimit::kNone}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST(FusionLimit, GridCheckImpliesStripesOfSixteenRows) {
  // kStripeTooShort guards the stage; with the grid limits met it never
  // fires (S0 <= height - 46 from 121 rows on).
  for (uint32_t h = 4; h <= 4000; h += 4) {
    // A divisor of 900000 makes height / 100000 zero for every height tried, so the margin stays
    // at 24 rounded down to 16. Only the height itself then decides which limit is met.
    const FusionLimit l = CheckFusionLimits(1920, h, 900000);
    EXPECT_NE(l, FusionLimit::kStripeTooShort) << h;
    if (l == FusionLimit::kNone) {
      const FusionGeometry g = ComputeFusionGeometry(1920, h, 900000);
      EXPECT_GE(g.first_stripe_rows, 16u);
      EXPECT_GE(h - g.first_stripe_rows, 16u);
      EXPECT_TRUE(StripeSupported(h, g.margin, 0, g.first_stripe_rows));
      EXPECT_TRUE(StripeSupported(h, g.margin, g.first_stripe_rows, h - g.first_stripe_rows));
    }
  }
}

// --- Scenes and the model ---------------------------------------------------

struct Scene {
  // ratio and order go to the colour converter, and order also decides the output chroma order: 0
  // stores Cr first, otherwise Cb first.
  uint32_t width = 0, height = 0, divisor = 0, ratio = 16, order = 0;
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
  // One table per colour channel: inv has 256 entries for 8-bit input, gamma has 4096 entries
  // indexed by the linear value.
  std::vector<uint32_t> inv[3], gamma[3];
  std::vector<uint8_t> mask;  // (height / 4) x (width / 4), compact
  // Two 7 x 7 tables of whole-pixel displacements, row by row: entries 0 .. 48 are vertical, 49 ..
  // 97 horizontal. The base argument of ColumnValue and Displacement selects one of them.
  std::vector<int32_t> grid = std::vector<int32_t>(98, 0);
};

enum class MaskKind { kFull, kZero, kRandom, kHighlights };

// Everything follows from the arguments, so equal seeds give equal scenes. Odd and even seeds
// differ in chroma order, and the ratio runs over 16 .. 55. The grid is left at zero for the
// caller to fill.
Scene MakeScene(uint32_t width, uint32_t height, uint32_t divisor, MaskKind mask, uint32_t seed) {
  Scene s;
  s.width = width;
  s.height = height;
  s.divisor = divisor;
  s.ratio = 16 + seed % 40;
  s.order = seed % 2;
  const size_t pixels = size_t{width} * height;
  s.luma1 = test::RandomBytes(pixels, seed + 1);
  s.chroma1 = test::RandomBytes(pixels / 2, seed + 2);
  s.luma2 = test::RandomBytes(pixels, seed + 3);
  s.chroma2 = test::RandomBytes(pixels / 2, seed + 4);
  for (int c = 0; c < 3; ++c) {
    s.inv[c].resize(256);
    s.gamma[c].resize(4096);
    // Each channel gets its own exponent (2.0, 2.2, 2.4), so mixing up two tables changes the
    // output. Rounding keeps all entries within 0 .. 1023, the largest value the stage accepts.
    const double g = 2.0 + 0.2 * c;
    for (int i = 0; i < 256; ++i) s.inv[c][i] = std::lround(1023.0 * std::pow(i / 255.0, g));
    for (int i = 0; i < 4096; ++i) {
      s.gamma[c][i] = std::lround(1023.0 * std::pow(i / 4095.0, 1.0 / g));
    }
  }
  const uint32_t rows = height / 4, cols = width / 4;
  switch (mask) {
    case MaskKind::kFull: s.mask.assign(size_t{rows} * cols, 255); break;
    case MaskKind::kZero: s.mask.assign(size_t{rows} * cols, 0); break;
    case MaskKind::kRandom:
      s.mask = test::RandomBytes(size_t{rows} * cols, seed + 5);
      // Purely random bytes would hardly ever bring 255 or 0 into play. Every third entry is
      // therefore set to one of them in turn: entry 0 is 255, entry 3 is 0, entry 6 is 255.
      for (size_t i = 0; i < s.mask.size(); i += 3) s.mask[i] = (i / 3) % 2 == 0 ? 255 : 0;
      break;
    case MaskKind::kHighlights: s.mask = test::HighlightMask(rows, cols, 6, seed + 6); break;
  }
  return s;
}

struct Output {
  std::vector<uint16_t> luma;    // width x height
  std::vector<uint16_t> chroma;  // width x height / 2
};

// The record only borrows pointers into s and out. Both must outlive the call, and their vectors
// must not be resized between building the record and using it.
hdrParams Record(Scene& s, Output& out, uint32_t stripe_start, uint32_t stripe_rows) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = s.luma1.data();
  p.frame1Chroma = s.chroma1.data();
  p.frame2Luma = s.luma2.data();
  p.frame2Chroma = s.chroma2.data();
  // These two fields receive the results: the fused luma is written through frame1Linear and the
  // interleaved chroma through frame2Linear.
  p.frame1Linear = out.luma.data();
  p.frame2Linear = out.chroma.data();
  p.width = s.width;
  p.height = s.height;
  p.mvRangeDivisor = s.divisor;
  p.lumaRatio = s.ratio;
  p.invGammaR = s.inv[0].data();
  p.invGammaG = s.inv[1].data();
  p.invGammaB = s.inv[2].data();
  p.gammaR = s.gamma[0].data();
  p.gammaG = s.gamma[1].data();
  p.gammaB = s.gamma[2].data();
  p.motionVectors = s.grid.data();
  p.mask = s.mask.data();
  p.stripeStart = stripe_start;
  p.stripeRows = stripe_rows;
  p.chromaOrder = s.order;
  p.reserved0 = 0x1234;  // copied along, never read
  return p;
}

Output FreshOutput(const Scene& s) {
  const size_t pixels = size_t{s.width} * s.height;
  return {std::vector<uint16_t>(pixels, kLinearFill),
          std::vector<uint16_t>(pixels / 2, kLinearFill)};
}

// Recomputed here and not taken from ComputeFusionGeometry, so the model does not inherit an error
// of the stage's geometry. The divisor must be at least 9, or the inner division yields zero.
// Example: 128 / (36 / 9) + 24 = 56, rounded down to 48.
uint32_t Margin(const Scene& s) { return (s.height / (s.divisor / 9) + 24) & ~15u; }
uint32_t FirstStripe(const Scene& s) { return (s.height / 2 + 16) & ~15u; }

// Linear RGB planes of a whole frame, converted band by band.
struct Linear {
  std::vector<uint16_t> p[3];
};

// Uses the library's own converter, so these tests check how the stage calls it and not its colour
// arithmetic. The first row must be even: chroma has one interleaved row of width bytes for every
// two luma rows. A failed assertion leaves only this function, not the test.
void ConvertBand(const Scene& s, bool frame2, uint32_t first, uint32_t rows, Linear& to) {
  const size_t w = s.width;
  const auto& luma = frame2 ? s.luma2 : s.luma1;
  const auto& chroma = frame2 ? s.chroma2 : s.chroma1;
  ASSERT_EQ(hdrTwoColorGammaInverseH2V2(luma.data() + first * w, chroma.data() + first / 2 * w,
                                        s.inv[0].data(), s.inv[1].data(), s.inv[2].data(),
                                        to.p[0].data() + first * w, to.p[1].data() + first * w,
                                        to.p[2].data() + first * w, rows, s.width, frame2 ? 2 : 1,
                                        s.ratio, s.order),
            HDR_SUCCESS);
}

// Frame 2 as the stripe's ring holds it: the bands of the stage's schedule.
Linear Frame2Bands(const Scene& s, uint32_t stripe_start) {
  Linear f;
  for (auto& p : f.p) p.assign(size_t{s.width} * s.height, 0);
  const uint32_t m = Margin(s);
  // Stripe 1 begins M rows above its start, so stripe_start must be at least M or the subtraction
  // wraps. For 256 x 200 with divisor 27, M is 80 and stripe 1 starts at 112: bands run from row
  // 32 in steps of 16, and the last, at 192, has 8 rows.
  uint32_t row = stripe_start == 0 ? m : stripe_start - m;
  if (stripe_start == 0) ConvertBand(s, true, 0, m, f);
  // Runs to the bottom of the image even for stripe 0, further than that stripe's window reaches.
  // The extra rows do no harm, as a rule that respects the window does not point at them.
  for (; row < s.height; row += 16) ConvertBand(s, true, row, std::min(16u, s.height - row), f);
  return f;
}

// Frame 1 in the stripe's blocks.
Linear Frame1Blocks(const Scene& s, uint32_t stripe_start, uint32_t stripe_rows) {
  Linear f;
  for (auto& p : f.p) p.assign(size_t{s.width} * s.height, 0);
  const uint32_t end = stripe_start + stripe_rows;
  // The cuts are counted from the stripe's start, like the stage's blocks, so both sides hand the
  // converter the same rows per call. Rows outside the stripe stay 0.
  for (uint32_t row = stripe_start; row < end; row += 16) {
    ConvertBand(s, false, row, std::min(16u, end - row), f);  // the last block: the rest
  }
  return f;
}

// Weight of pixel (x, y): the bilinear x4 enlargement with the last source
// row and column repeated.
uint32_t Weight(const Scene& s, uint32_t x, uint32_t y) {
  const uint32_t cols = s.width / 4, rows = s.height / 4;
  const uint32_t j = x / 4, p = x % 4, k = y / 4, q = y % 4;
  // Clamping repeats the last mask column and row, so the last four pixels in each direction blend
  // a value with itself and stay constant.
  const uint32_t j1 = std::min(j + 1, cols - 1), k1 = std::min(k + 1, rows - 1);
  auto at = [&](uint32_t jj, uint32_t kk) { return uint32_t{s.mask[size_t{kk} * cols + jj]}; };
  // The four factors add up to 16 and the division truncates. Halfway between mask values 255 and
  // 0 (p = 2, q = 0) this gives 8 * 255 / 16 = 127; where p and q are 0 the mask value comes out
  // exactly.
  return ((4 - p) * (4 - q) * at(j, k) + p * (4 - q) * at(j1, k) + (4 - p) * q * at(j, k1) +
          p * q * at(j1, k1)) /
         16;
}

// Differences are formed in wrapping unsigned arithmetic and must be read as signed before
// dividing. -3 / 2 gives -1, truncated towards zero; dividing the unsigned pattern would give a
// huge positive step. den must be positive.
int32_t Div(uint32_t num, uint32_t den) {
  return static_cast<int32_t>(num) / static_cast<int32_t>(den);
}

// Column-table value (Q20) of grid column c of one component at image row y.
int32_t ColumnValue(const Scene& s, uint32_t base, uint32_t c, uint32_t y) {
  const uint32_t rp = (s.height + 7) / 8;
  auto g = [&](uint32_t k) { return static_cast<uint32_t>(s.grid[base + 7 * k + c]); };
  uint32_t start, to, i;
  if (y < 2 * rp) {
    // Starts one pitch before grid row 0. With rp = 16, g(0) = 4 and g(1) = 8 the start is 0, row
    // 16 gives 4 and row 32 gives 8, where the next segment takes over from g(1).
    start = (2 * g(0) - g(1)) << 20;
    to = g(0) << 20;
    i = y;
  } else if (y < 6 * rp) {
    const uint32_t k = y / rp;
    start = g(k - 1) << 20;
    to = g(k) << 20;
    i = y - k * rp;
  } else {
    start = g(5) << 20;
    to = g(6) << 20;
    i = y - 6 * rp;
  }
  // The step is truncated once and then multiplied, so small errors grow along the segment.
  // Interpolating each row exactly would differ from this in the low bits.
  return static_cast<int32_t>(start + i * static_cast<uint32_t>(Div(to - start, rp)));
}

// Whole-pixel displacement of one component at (x, y).
int32_t Displacement(const Scene& s, uint32_t base, uint32_t x, uint32_t y) {
  const uint32_t cp = (s.width + 7) / 8;
  auto t = [&](uint32_t k) { return static_cast<uint32_t>(ColumnValue(s, base, k, y)); };
  uint32_t start, step, i;
  if (x < 2 * cp) {
    start = 2 * t(0) - t(1);
    // Spans two pitches with a single division. t(1) - start equals 2 * (t(1) - t(0)), which can
    // wrap for extreme grids, so dividing t(1) - t(0) by one pitch is not an equal replacement.
    step = static_cast<uint32_t>(Div(t(1) - start, 2 * cp));
    i = x;
  } else if (x < 6 * cp) {
    const uint32_t k = x / cp - 1;
    start = t(k);
    step = static_cast<uint32_t>(Div(t(k + 1) - t(k), cp));
    i = x - (k + 1) * cp;
  } else {
    start = t(5);
    step = static_cast<uint32_t>(Div(t(6) - t(5), cp));
    i = x - 6 * cp;
  }
  // The sum wraps in 32 bits first and is then widened, so adding the half cannot overflow. Halves
  // round up: -0.5 becomes 0.
  const int64_t v = static_cast<int32_t>(start + i * step);
  return static_cast<int32_t>((v + 524288) >> 20);
}

struct Pos {
  uint32_t x, y;
};
// Where the compensated sample of pixel (x, y) of the block at y0 comes from.
using FetchRule = std::function<Pos(uint32_t x, uint32_t y, uint32_t y0)>;

// The grid's rule: displaced inside the image and the ring's window.
FetchRule GridRule(const Scene& s) {
  const int64_t m = Margin(s);
  // The lambda keeps a reference to s, so the scene must outlive the rule. The margin is signed
  // 64-bit, which lets y0 - m go below zero without wrapping.
  return [&s, m](uint32_t x, uint32_t y, uint32_t y0) -> Pos {
    const int64_t sx = int64_t{x} + Displacement(s, 49, x, y);
    const int64_t sy = int64_t{y} + Displacement(s, 0, x, y);
    // For a block at y0 the ring holds rows y0 - M .. y0 + M - 1. If either coordinate misses the
    // image or the window, both displacements are dropped together and the pixel is taken from its
    // own position.
    if (sx >= 0 && sx < s.width && sy >= 0 && sy < s.height && sy >= y0 - m && sy <= y0 + m - 1) {
      return {static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)};
    }
    return {x, y};
  };
}

uint16_t Blend(uint16_t d, uint16_t src, uint32_t w) {
  const int64_t t =
      int64_t{static_cast<int16_t>(d)} * w + int64_t{static_cast<int16_t>(src)} * (255 - w);
  // Multiplying by 257 and shifting by 16 stands for division by 255. Example: d = 1000, src = 0,
  // w = 128 gives 128000 * 257 + 32768 = 32928768, and the shift leaves 502. The half is added in
  // 64 bits, clear of the 32-bit limit.
  return static_cast<uint16_t>((static_cast<int32_t>(static_cast<uint32_t>(t) * 257u) + 32768ll) >>
                               16);
}

// The stage's output for the stripe, the rest of the planes filled.
Output Model(const Scene& s, uint32_t stripe_start, uint32_t stripe_rows, const FetchRule& rule) {
  const uint32_t w = s.width, end = stripe_start + stripe_rows;
  const Linear f1 = Frame1Blocks(s, stripe_start, stripe_rows);
  const Linear f2 = Frame2Bands(s, stripe_start);
  Output out = FreshOutput(s);
  std::vector<uint16_t> fused[3];
  for (auto& p : fused) p.assign(size_t{w} * 2, 0);
  // Two rows are fused at a time because each chroma pair needs the 2 x 2 pixels of both. The
  // fused buffers hold just these two rows and are overwritten on the next pass.
  for (uint32_t y = stripe_start; y < end; y += 2) {
    for (uint32_t dy = 0; dy < 2; ++dy) {
      const uint32_t row = y + dy;
      // Blocks are counted from the start of the stripe, not from row 0 of the image, so the ring
      // window moves in the same steps as in the stage.
      const uint32_t y0 = stripe_start + (row - stripe_start) / 16 * 16;
      for (uint32_t g = 0; g < w; g += 4) {
        uint32_t weights[4];
        // The shortcut is decided per group of four pixels. A full group keeps frame 1, a zero
        // group copies frame 2, and anything else blends all four pixels, including those with
        // weight 0 or 255.
        bool full = true, zero = true;
        for (uint32_t i = 0; i < 4; ++i) {
          weights[i] = Weight(s, g + i, row);
          full = full && weights[i] == 255;
          zero = zero && weights[i] == 0;
        }
        for (uint32_t i = 0; i < 4; ++i) {
          const uint32_t x = g + i;
          const size_t at = size_t{row} * w + x;
          for (int c = 0; c < 3; ++c) {
            uint16_t v = f1.p[c][at];
            if (!full) {
              // Fetched only where the weight is not 255.
              const Pos from = weights[i] == 255 ? Pos{x, row} : rule(x, row, y0);
              const uint16_t src = f2.p[c][size_t{from.y} * w + from.x];
              v = zero ? src : Blend(v, src, weights[i]);
            }
            fused[c][size_t{dy} * w + x] = static_cast<uint16_t>(s.gamma[c][v] & 0xFFFF);
          }
        }
      }
    }
    for (uint32_t dy = 0; dy < 2; ++dy) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = size_t{dy} * w + x;
        // The factors 77, 150 and 29 add up to 256, so a grey pixel keeps its value and the luma
        // does not exceed the largest gamma entry.
        out.luma[size_t{y + dy} * w + x] = static_cast<uint16_t>(
            (77 * fused[0][i] + 150 * fused[1][i] + 29 * fused[2][i] + 128) >> 8);
      }
    }
    for (uint32_t x = 0; x < w; x += 2) {
      int32_t sum[3];
      for (int c = 0; c < 3; ++c) {
        sum[c] = fused[c][x] + fused[c][x + 1] + fused[c][w + x] + fused[c][w + x + 1];
      }
      // The factors of each row add up to 0, so grey gives 0. The shift of 10 covers the scale of
      // 256 and the sum of four pixels. Pure red of 1000: sum 4000, Cr = 512512 >> 10 = 500, Cb =
      // -171488 >> 10 = -168, stored as 0xFF58.
      const int32_t cr = (128 * sum[0] - 107 * sum[1] - 21 * sum[2] + 512) >> 10;
      const int32_t cb = (-43 * sum[0] - 85 * sum[1] + 128 * sum[2] + 512) >> 10;
      uint16_t* pair = out.chroma.data() + size_t{y / 2} * w + x;
      pair[0] = static_cast<uint16_t>(s.order == 0 ? cr : cb);
      pair[1] = static_cast<uint16_t>(s.order == 0 ? cb : cr);
    }
  }
  return out;
}

// Runs the stage on one stripe; checks the record is left as it was.
Output RunStage(Scene& s, uint32_t stripe_start, uint32_t stripe_rows, int32_t* result) {
  Output out = FreshOutput(s);
  hdrParams p = Record(s, out, stripe_start, stripe_rows);
  // Taken before the call and compared byte by byte after it, so a changed pointer, size or
  // reserved field is noticed, not only a changed sample.
  const hdrParams before = p;
  *result = hdrTwoFrameMotionCorrection(&p);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0) << "the record was modified";
  return out;
}

// Goes over the complete planes and not just the stripe. Outside the stripe the model holds the
// fill value, so a write into rows of the other stripe fails here as well.
void ExpectSameOutput(const Output& got, const Output& want, uint32_t width) {
  for (size_t i = 0; i < want.luma.size(); ++i) {
    ASSERT_EQ(got.luma[i], want.luma[i]) << "luma row " << i / width << " col " << i % width;
  }
  for (size_t i = 0; i < want.chroma.size(); ++i) {
    ASSERT_EQ(got.chroma[i], want.chroma[i]) << "chroma row " << i / width << " col " << i % width;
  }
}

enum class GridKind { kZero, kSmall, kShift3Up2, kWild };

void FillGrid(Scene& s, GridKind kind, uint32_t seed) {
  const std::vector<uint32_t> r = test::RandomU32(98, seed);
  for (int i = 0; i < 98; ++i) {
    switch (kind) {
      case GridKind::kZero: s.grid[i] = 0; break;
      case GridKind::kSmall:  // a few pixels, a fraction of the margin
        // Gives -12 .. 12. The remainder is taken while the number is unsigned, since a signed
        // remainder could be negative and would widen the range.
        s.grid[i] = static_cast<int32_t>(r[i] % 25) - 12;
        break;
      case GridKind::kShift3Up2: s.grid[i] = i < 49 ? -2 : 3; break;
      case GridKind::kWild:  // beyond the window, beyond +-2047, any 32-bit value
        // i % 7 == 0 is the first column of both tables, which gets arbitrary 32-bit values. The
        // others span -4000 .. 4000, beyond the 12 bits that survive the shift, so the wrapping
        // arithmetic of the interpolation is exercised.
        s.grid[i] =
            i % 7 == 0 ? static_cast<int32_t>(r[i]) : static_cast<int32_t>(r[i] % 8001) - 4000;
        break;
    }
  }
}

struct StageCase {
  const char* name;
  uint32_t width, height, divisor;
  int stripe;  // 0 or 1
  MaskKind mask;
  GridKind grid;
  uint32_t seed;
};
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }
// SeamTest is already a test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second fixture base.
class StageModelTest : public test::SeamTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageModelTest, MatchesThePerPixelModelOnEveryTarget) {
  const StageCase& c = GetParam();
  Scene s = MakeScene(c.width, c.height, c.divisor, c.mask, c.seed);
  FillGrid(s, c.grid, c.seed + 9);
  // Guards the table of cases: a size the stage rejects would otherwise look like a failure of the
  // fusion itself.
  ASSERT_EQ(CheckFusionLimits(s.width, s.height, s.divisor), FusionLimit::kNone);
  const uint32_t s0 = FirstStripe(s);
  const uint32_t start = c.stripe == 0 ? 0 : s0;
  const uint32_t rows = c.stripe == 0 ? s0 : s.height - s0;
  // Computed once and compared with every target, because the model is slow and does not depend on
  // the target.
  const Output want = Model(s, start, rows, GridRule(s));
  test::ForEachSimdTarget([&] {
    int32_t result = 1;
    const Output got = RunStage(s, start, rows, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
    ExpectSameOutput(got, want, s.width);
  });
}

// The sizes give different last blocks. At 128 rows stripe 1 has 48 rows and ends on a full block,
// at 200 rows it has 88 and ends with 8, and at 124 rows it has 60 and ends with 12.
INSTANTIATE_TEST_SUITE_P(
    Frames, StageModelTest,
    ::testing::Values(
        StageCase{"Small160x128Stripe0", 160, 128, 36, 0, MaskKind::kRandom, GridKind::kSmall, 1},
        StageCase{"Small160x128Stripe1", 160, 128, 36, 1, MaskKind::kRandom, GridKind::kSmall, 2},
        StageCase{"Highlights160x128Stripe1", 160, 128, 72, 1, MaskKind::kHighlights,
                  GridKind::kSmall, 3},
        StageCase{"Frame256x200Stripe0", 256, 200, 27, 0, MaskKind::kRandom, GridKind::kSmall, 4},
        StageCase{"Frame256x200Stripe1", 256, 200, 27, 1, MaskKind::kRandom, GridKind::kSmall, 5},
        StageCase{"Frame256x200ZeroMaskStripe1", 256, 200, 27, 1, MaskKind::kZero, GridKind::kSmall,
                  6},
        StageCase{"WildGridStripe0", 256, 200, 27, 0, MaskKind::kZero, GridKind::kWild, 7},
        StageCase{"WildGridStripe1", 256, 200, 27, 1, MaskKind::kRandom, GridKind::kWild, 8},
        StageCase{"Smallest124Stripe1", 124, 124, 36, 1, MaskKind::kRandom, GridKind::kSmall, 9},
        StageCase{"Vga640x480Stripe1", 640, 480, 40, 1, MaskKind::kHighlights, GridKind::kSmall,
                  10}),
    [](const ::testing::TestParamInfo<StageCase>& i) { return std::string(i.param.name); });

// --- The fetch rules, each against an explicit rule ----------------------------

class FetchRuleTest : public test::SeamTest {
 protected:
  // Checks the stage against a rule written out by the test, so the expected fetch does not depend
  // on the grid interpolation in GridRule.
  void ExpectStage(Scene& s, int stripe, const FetchRule& rule) {
    const uint32_t s0 = FirstStripe(s);
    const uint32_t start = stripe == 0 ? 0 : s0;
    const uint32_t rows = stripe == 0 ? s0 : s.height - s0;
    const Output want = Model(s, start, rows, rule);
    int32_t result = 1;
    const Output got = RunStage(s, start, rows, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
    ExpectSameOutput(got, want, s.width);
  }
};

TEST_F(FetchRuleTest, Weight255KeepsFrameOneWhateverTheMotion) {
  for (int stripe = 0; stripe < 2; ++stripe) {
    Scene s = MakeScene(160, 128, 36, MaskKind::kFull, 20 + stripe);
    FillGrid(s, GridKind::kWild, 21);
    // Nothing is fetched: a rule that is ever asked fails the test.
    ExpectStage(s, stripe, [](uint32_t, uint32_t, uint32_t) -> Pos {
      ADD_FAILURE() << "fetched a pixel of weight 255";
      return {0, 0};
    });
    // And the luma is that of frame 1's RGB through the gamma tables.
    Output out = FreshOutput(s);
    hdrParams p = Record(s, out, 0, FirstStripe(s));
    ASSERT_EQ(hdrTwoFrameMotionCorrection(&p), HDR_SUCCESS);
    const Linear f1 = Frame1Blocks(s, 0, FirstStripe(s));
    // Pixel (91, 37), an arbitrary one inside stripe 0, which has 80 rows here. Its luma is worked
    // out without Model, so an error shared by the model and the stage in the choice of frame
    // would still show.
    const size_t at = size_t{37} * s.width + 91;
    EXPECT_EQ(out.luma[at], (77 * s.gamma[0][f1.p[0][at]] + 150 * s.gamma[1][f1.p[1][at]] +
                             29 * s.gamma[2][f1.p[2][at]] + 128) >>
                                8);
  }
}

TEST_F(FetchRuleTest, AllZeroGridIsAPlainBlend) {
  for (int stripe = 0; stripe < 2; ++stripe) {
    Scene s = MakeScene(256, 200, 27, MaskKind::kRandom, 30 + stripe);
    FillGrid(s, GridKind::kZero, 0);
    ExpectStage(s, stripe, [](uint32_t x, uint32_t y, uint32_t) { return Pos{x, y}; });
  }
}

TEST_F(FetchRuleTest, Shift3RightAnd2UpFallsBackInTheTopRowsAndLastColumns) {
  for (int stripe = 0; stripe < 2; ++stripe) {
    Scene s = MakeScene(160, 128, 36, MaskKind::kZero, 40 + stripe);
    FillGrid(s, GridKind::kShift3Up2, 0);
    // A constant grid must come out of the interpolation unchanged, first and last segments
    // included. The columns lie on both sides of the edge: 156 + 3 is the last column 159, and 157
    // + 3 is already outside.
    for (uint32_t y : {0u, 1u, 2u, 77u, 127u}) {
      for (uint32_t x : {0u, 156u, 157u, 159u}) {
        ASSERT_EQ(Displacement(s, 49, x, y), 3);
        ASSERT_EQ(Displacement(s, 0, x, y), -2);
      }
    }
    ExpectStage(s, stripe, [&s](uint32_t x, uint32_t y, uint32_t) {
      // The bounds are tested before the subtraction, as y - 2 would wrap in the top two rows. The
      // ring window plays no part, since 2 rows up is well within the margin of 48. In stripe 1
      // only the column condition can fail.
      return (y >= 2 && x + 3 < s.width) ? Pos{x + 3, y - 2} : Pos{x, y};
    });
  }
}

TEST_F(FetchRuleTest, RowsOutsideTheRingWindowTakeTheUndisplacedPixel) {
  // 160 x 128 / 36: M = 48. A vertical displacement of M - 8 = 40 reaches
  // the window's last row y0 + 47 from the block's row 7; rows 8 .. 15 of a
  // block would fetch rows the ring does not hold and take (x, y) instead.
  // Upwards, -(M - 4) from row 4 of a block leaves the window at its top.
  for (int32_t v : {40, -44, 47, -48, 48, -49, 200, -2047}) {
    for (int stripe = 0; stripe < 2; ++stripe) {
      SCOPED_TRACE("vertical " + std::to_string(v) + " stripe " + std::to_string(stripe));
      Scene s = MakeScene(160, 128, 36, MaskKind::kRandom, 50 + stripe);
      // The horizontal shift of 1 makes the fallback visible: a pixel whose source row is outside
      // must come from column x, not from x + 1.
      for (int i = 0; i < 98; ++i) s.grid[i] = i < 49 ? v : 1;
      const int64_t m = Margin(s);
      ExpectStage(s, stripe, [&s, v, m](uint32_t x, uint32_t y, uint32_t y0) {
        const int64_t sy = int64_t{y} + v;
        const bool in_window = sy >= int64_t{y0} - m && sy <= int64_t{y0} + m - 1;
        if (in_window && sy >= 0 && sy < s.height && x + 1 < s.width) {
          return Pos{x + 1, static_cast<uint32_t>(sy)};
        }
        return Pos{x, y};
      });
    }
  }
}

// --- Failures ---------------------------------------------------------------

class StageFailureTest : public test::SeamTest {};

TEST_F(StageFailureTest, EachOwnAllocationFailureGivesNoMemoryAndWritesNothing) {
  Scene s = MakeScene(256, 200, 27, MaskKind::kRandom, 60);
  FillGrid(s, GridKind::kSmall, 61);
  for (const char* site : {kFusionBlockSite, kFusionRingSite, kFusionTablesSite, kFusionRowsSite}) {
    for (int stripe = 0; stripe < 2; ++stripe) {
      SCOPED_TRACE(std::string(site) + " stripe " + std::to_string(stripe));
      // Taken as a baseline for each run, so the later comparison finds memory this run failed to
      // release on its error path.
      const int64_t live = seams::LiveAllocations();
      seams::FailAllocation(site, 1);
      seams::StartLogCapture();
      const uint32_t s0 = FirstStripe(s);
      int32_t result = 0;
      const Output out =
          RunStage(s, stripe == 0 ? 0 : s0, stripe == 0 ? s0 : s.height - s0, &result);
      seams::StopLogCapture();
      EXPECT_EQ(result, HDR_NO_MEMORY);
      // Exactly one call at the site: the stage neither tries again after the failure nor reaches
      // the site a second time.
      EXPECT_EQ(seams::AllocationCalls(site), 1);
      EXPECT_EQ(seams::LiveAllocations(), live);
      const Output untouched = FreshOutput(s);
      EXPECT_EQ(out.luma, untouched.luma);
      EXPECT_EQ(out.chroma, untouched.chroma);
      // Cleared at the end of each round, so a failure set for one site does not carry over to the
      // next.
      seams::ClearFaults();
    }
  }
}

TEST_F(StageFailureTest, AConverterFailureStopsTheStageWithNoMemory) {
  // The failure of any converter call inside the stage
  // reaches its result (-2), after releasing everything.
  Scene s = MakeScene(256, 200, 27, MaskKind::kRandom, 70);
  FillGrid(s, GridKind::kSmall, 71);
  const uint32_t s0 = FirstStripe(s);
  for (int stripe = 0; stripe < 2; ++stripe) {
    const uint32_t start = stripe == 0 ? 0 : s0;
    const uint32_t rows = stripe == 0 ? s0 : s.height - s0;
    // The failing call number is far beyond what the stage makes, so nothing fails and the site's
    // counter shows how many converter calls a successful run needs.
    seams::FailAllocation(kBandConverterChromaSite, 1000000);  // counts the calls
    int32_t result = 1;
    RunStage(s, start, rows, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
    const int64_t calls = seams::AllocationCalls(kBandConverterChromaSite);
    seams::ClearFaults();
    // 200 rows, M = 80, S0 = 112. The refill schedule: stripe 0 makes 1
    // prefill + 7 frame-1 blocks + 6 refills, stripe 1 10 prefill bands +
    // 6 blocks + 1 refill (8 rows); the stage converts only the frame-2
    // bands a fetch can read, so at most that many and more than the blocks.
    EXPECT_LE(calls, stripe == 0 ? 14 : 17);
    EXPECT_GT(calls, stripe == 0 ? 7 : 6);
    // Fails each converter call in turn, prefill, frame-1 blocks and refills alike. The call count
    // equal to nth shows that no conversion follows the failed one.
    for (int64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE("stripe " + std::to_string(stripe) + " call " + std::to_string(nth));
      const int64_t live = seams::LiveAllocations();
      seams::FailAllocation(kBandConverterChromaSite, static_cast<int>(nth));
      seams::StartLogCapture();
      RunStage(s, start, rows, &result);
      const std::string log = seams::StopLogCapture();
      EXPECT_EQ(result, HDR_NO_MEMORY);
      EXPECT_EQ(seams::AllocationCalls(kBandConverterChromaSite), nth) << "stops at the failure";
      EXPECT_NE(log.find("hdrTwoColorGammaInverseH2V2: Memory allocation failed"),
                std::string::npos);
      EXPECT_EQ(seams::LiveAllocations(), live);
      seams::ClearFaults();
    }
  }
}

TEST_F(StageFailureTest, FrameTwoIsConvertedOnlyWhereAFetchCanReadIt) {
  // Mask all 255: nothing is fetched, so only the frame-1 blocks are
  // converted (7 and 6 of them); a mask of 0 in the bottom rows alone needs
  // only the bands the stripe 1 fetches reach.
  Scene s = MakeScene(256, 200, 27, MaskKind::kFull, 90);
  FillGrid(s, GridKind::kSmall, 91);
  const uint32_t s0 = FirstStripe(s);
  for (int stripe = 0; stripe < 2; ++stripe) {
    seams::FailAllocation(kBandConverterChromaSite, 1000000);  // counts the calls
    int32_t result = 1;
    RunStage(s, stripe == 0 ? 0 : s0, stripe == 0 ? s0 : s.height - s0, &result);
    EXPECT_EQ(result, HDR_SUCCESS);
    EXPECT_EQ(seams::AllocationCalls(kBandConverterChromaSite), stripe == 0 ? 7 : 6);
    seams::ClearFaults();
  }
  // Zeroes the last four of the 50 mask rows, each with width / 4 entries. The weights begin to
  // drop just above them: row 180 still has 255, and row 181 has 3 * 255 / 4 = 191.
  for (size_t i = s.mask.size() - 4 * (s.width / 4); i < s.mask.size(); ++i) s.mask[i] = 0;
  seams::FailAllocation(kBandConverterChromaSite, 1000000);
  int32_t result = 1;
  const Output got = RunStage(s, s0, s.height - s0, &result);
  EXPECT_EQ(result, HDR_SUCCESS);
  // Rows 180 .. 199 have weights below 255 (mask rows 45 .. 49 and the
  // blend from row 44): the bands 176 .. 191 and 192 .. 199 hold their
  // sources (|DY| <= 12 reaches up to row 168, band 160 .. 175).
  EXPECT_LE(seams::AllocationCalls(kBandConverterChromaSite), 6 + 3);
  seams::ClearFaults();
  // The call count alone would also be met by skipping too much. Comparing with the model shows
  // that the bands left out were not needed.
  ExpectSameOutput(got, Model(s, s0, s.height - s0, GridRule(s)), s.width);
}

// --- Rejections -------------------------------------------------------------

struct RejectCase {
  const char* name;
  // Receives the scene as well as the record, because the table cases must change entries in the
  // vectors the record points to.
  std::function<void(hdrParams&, Scene&)> change;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
class StageRejectTest : public test::SeamTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(StageRejectTest, RejectsBeforeAllocatingOrWriting) {
  Scene s = MakeScene(160, 128, 36, MaskKind::kRandom, 80);
  FillGrid(s, GridKind::kSmall, 81);
  Output out = FreshOutput(s);
  // Stripe 1 of the 160 x 128 frame: the first stripe has 80 rows and 48 remain. Each case changes
  // this record in one respect or, where another limit would be hit first, in a few fields
  // together.
  hdrParams p = Record(s, out, 80, 48);
  GetParam().change(p, s);
  // Copied after the change, so the comparison below checks for writes by the stage and not for
  // the edit made by the case.
  const hdrParams before = p;
  // A null site counts allocations at any site. The zero expected below shows that the record is
  // judged before any buffer is requested.
  seams::FailAllocation(nullptr, 1000000);  // only to count the allocation calls
  EXPECT_EQ(hdrTwoFrameMotionCorrection(&p), HDR_FAILURE);
  EXPECT_EQ(seams::AllocationCalls(nullptr), 0);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
  const Output untouched = FreshOutput(s);
  EXPECT_EQ(out.luma, untouched.luma);
  EXPECT_EQ(out.chroma, untouched.chroma);
}

#define REJECT_NULL(field)                                          \
  RejectCase {                                                      \
    "Null_" #field, [](hdrParams& p, Scene&) { p.field = nullptr; } \
  }

// MarginTooLarge: 128 / 3 + 24 = 66, rounded down to 64, is more than the 48 rows of stripe 1. The
// remaining cases keep the other conditions met where they can, so the named one decides.
INSTANTIATE_TEST_SUITE_P(
    Records, StageRejectTest,
    ::testing::Values(
        REJECT_NULL(frame1Luma), REJECT_NULL(frame1Chroma), REJECT_NULL(frame2Luma),
        REJECT_NULL(frame2Chroma), REJECT_NULL(frame1Linear), REJECT_NULL(frame2Linear),
        REJECT_NULL(invGammaR), REJECT_NULL(invGammaG), REJECT_NULL(invGammaB), REJECT_NULL(gammaR),
        REJECT_NULL(gammaG), REJECT_NULL(gammaB), REJECT_NULL(motionVectors), REJECT_NULL(mask),
        RejectCase{"WidthNotMultipleOf4", [](hdrParams& p, Scene&) { p.width = 158; }},
        RejectCase{"HeightNotMultipleOf4", [](hdrParams& p, Scene&) { p.height = 126; }},
        RejectCase{"DivisorBelowNine", [](hdrParams& p, Scene&) { p.mvRangeDivisor = 8; }},
        RejectCase{"GridTooSmall", [](hdrParams& p, Scene&) { p.width = 120; }},
        RejectCase{"MarginTooLarge", [](hdrParams& p, Scene&) { p.mvRangeDivisor = 27; }},
        RejectCase{"PlaneBeyond32Bits",
                   [](hdrParams& p, Scene&) {
                     // 70000 * 70000 is 4.9e9, more than 32 bits can hold, while both sides are
                     // multiples of 4. The buffers are still those of the small frame, so the
                     // rejection must come before any sample is read.
                     p.width = 70000;
                     p.height = 70000;
                   }},
        RejectCase{"StripeOf12Rows", [](hdrParams& p, Scene&) { p.stripeRows = 12; }},
        RejectCase{"StripeStartNotMultipleOf4",
                   [](hdrParams& p, Scene&) {
                     p.stripeStart = 82;
                     p.stripeRows = 44;
                   }},
        RejectCase{"StripeRowsNotMultipleOf4", [](hdrParams& p, Scene&) { p.stripeRows = 46; }},
        RejectCase{"StripePastTheEnd", [](hdrParams& p, Scene&) { p.stripeRows = 52; }},
        RejectCase{"StripeEndWraps",
                   [](hdrParams& p, Scene&) {
                     // 0xFFFFFFF0 + 32 wraps to 16, which would pass a plain 32-bit comparison
                     // with the height of 128.
                     p.stripeStart = 0xFFFFFFF0u;
                     p.stripeRows = 32;
                   }},
        RejectCase{"PrefillAboveTheImage",
                   [](hdrParams& p, Scene&) {
                     p.stripeStart = 32;  // 32 - 48 < 0
                     p.stripeRows = 96;
                   }},
        RejectCase{"PrefillBelowTheImage",
                   [](hdrParams& p, Scene&) {
                     p.stripeStart = 96;  // 96 + 48 > 128
                     p.stripeRows = 32;
                   }},
        RejectCase{"InverseGammaEntryAbove1023",
                   [](hdrParams& p, Scene& s) {
                     s.inv[1][255] = 1024;
                     p.invGammaG = s.inv[1].data();
                   }},
        RejectCase{"GammaEntryAbove1023",
                   [](hdrParams& p, Scene& s) {
                     // The low 16 bits of 0x10000 are 0, so this entry is caught only if the full
                     // 32-bit value is checked. The vector keeps its storage, so the pointer set
                     // below is the one the record already had.
                     s.gamma[2][17] = 0x10000;
                     p.gammaB = s.gamma[2].data();
                   }}),
    [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.name); });

// Runs the unmodified record of the rejection cases. If it were refused as well, those tests would
// pass for a reason other than the change they make.
TEST(StageReject, TheBaseRecordOfTheRejectionsIsSupported) {
  Scene s = MakeScene(160, 128, 36, MaskKind::kRandom, 80);
  FillGrid(s, GridKind::kSmall, 81);
  int32_t result = 1;
  RunStage(s, 80, 48, &result);
  EXPECT_EQ(result, HDR_SUCCESS);
}

TEST(StageReject, NullRecord) { EXPECT_EQ(hdrTwoFrameMotionCorrection(nullptr), HDR_FAILURE); }

}  // namespace
}  // namespace hdr
