/*
 * Checks the chroma kernel, the gain formula and the column runs against worked numbers, then
 * compares the kernel and whole stripes with reference versions on every SIMD target. Frame owns
 * the planes and the curve grid and lends them to the library through an hdrParams record, so it
 * must outlive that record. In the stripe test the reference fills one Frame, and
 * hdrTwoFrameEqualize then runs on a copy whose outputs were reset to the guard byte. The last
 * tests pass refused records and a failing allocation, after which the outputs must still hold
 * that byte.
 */
#include "hdrtonemap/two_frame_remap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/single_frame_remap.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/case_name.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_tonemap_reference.h"

namespace hdr {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// ---------------------------------------------------------------------------
// The chroma kernel.

struct ChromaCase {
  const char* name;
  int16_t c;
  uint16_t gain;
  uint8_t out;
};
// The values fit 128 + c * gain / 256 with the gain held to 64..192, so a gain of 64 just divides
// the sample by 4. For 100 and 1000 that is 100 * 192 / 256 = 75, hence 203. For -600 it is -450 +
// 128, which is limited to 0.
const ChromaCase kChromaCases[] = {
    {"UnityGainTo8Bit", 100, 64, 153},       {"NegativeUnityGain", -100, 64, 103},
    {"GainAbove192Limited", 100, 1000, 203}, {"GainBelow64Limited", 100, 0, 153},
    {"SaturatesHigh", 400, 192, 255},        {"SaturatesLow", -600, 192, 0},
    {"ExtremeHigh", 32767, 65535, 255},      {"ExtremeLow", -32768, 65535, 0},
};

// Runs the reference through the same table as the exported kernel, since the next test takes the
// reference as its measure.
TEST(TwoFrameChromaProcessTest, WorkedValues) {
  using Fn = void (*)(const int16_t*, uint8_t*, const uint16_t*, int32_t);
  const std::pair<const char*, Fn> impls[] = {{"exported", &hdrTwoFrameChromaProcess},
                                              {"reference", &ref::TwoFrameChromaProcess}};
  for (const auto& impl : impls) {
    for (const ChromaCase& c : kChromaCases) {
      SCOPED_TRACE(std::string(impl.first) + " " + c.name);
      // Pair 1 holds the case in both places; pairs 0 and 2 keep gain 64 and
      // show that every value takes its own pair's gain.
      const int16_t in[6] = {100, -100, c.c, c.c, 100, -100};
      const uint16_t gains[3] = {64, c.gain, 64};
      uint8_t out[6] = {};
      impl.second(in, out, gains, 6);
      const uint8_t expected[6] = {153, 103, c.out, c.out, 153, 103};
      EXPECT_EQ(0, memcmp(out, expected, 6));
    }
  }
}

TEST(TwoFrameChromaProcessTest, MatchesReferenceAtEveryCountOnEveryTarget) {
  std::vector<int32_t> counts;
  // Negative counts belong to the range: like 0 they make empty inputs and must leave the output
  // as it was.
  for (int32_t n = -3; n <= 70; ++n) counts.push_back(n);
  for (int32_t n : {1283, 4000, 4099}) counts.push_back(n);
  test::ForEachSimdTarget([&] {
    for (int32_t n : counts) {
      SCOPED_TRACE("count " + std::to_string(n));
      const size_t values = n > 0 ? static_cast<size_t>(n) : 0;
      const std::vector<int16_t> in = test::RandomI16(values, 11 + values);
      // Rounded up, so the lone last sample of an odd count has a gain: 5 samples take 3. There is
      // no spare entry behind the last one.
      std::vector<uint16_t> gains = test::RandomU16((values + 1) / 2, 29 + values, 0, 260);
      // The gain limits and full-range gains in between.
      for (size_t j = 0; j < gains.size(); j += 5) gains[j] = (j / 5) % 3 == 0 ? 65535 : 63;
      std::vector<uint8_t> got(values + 2 * kGuard, kGuardByte), want = got;
      hdrTwoFrameChromaProcess(in.data(), got.data() + kGuard, gains.data(), n);
      ref::TwoFrameChromaProcess(in.data(), want.data() + kGuard, gains.data(), n);
      ASSERT_EQ(got, want);  // includes the guard bytes on both sides
      // Comparing the two buffers would miss an overrun that both kernels share, so the bytes
      // behind the output are also checked against the guard value itself.
      for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(got[kGuard + values + i], kGuardByte);
    }
  });
}

// ---------------------------------------------------------------------------
// Gains.

struct GainCase {
  const char* name;
  uint32_t v, out;
  uint16_t gain;
};
// The gain is close to 255 * out / (v + 1), and 64 means that the brightness is kept. Level 400 to
// 150 gives 38250 / 401 = 95.4, so 95. Levels below 16 divide and truncate; from 16 on a rounded
// reciprocal is used. The largest result, 255 * 255 / 1 = 65025, still fits the 16-bit gain.
const GainCase kGainCases[] = {
    {"BlackToBlack", 0, 0, 0},           // the kernel lifts it to 64
    {"DarkestDivide", 15, 4, 63},        // (255 * 4) / 16, truncated
    {"MidGreyUnchanged", 512, 128, 64},  // ((255 * 2044) * 128 + 2^19) >> 20
    {"FirstReciprocalLevel", 16, 255, 3825},
    {"BlackLifted", 0, 255, 65025},
    {"Brightened", 400, 150, 95},
    {"DarkDividesNotReciprocal", 7, 3, 95},  // the reciprocal form would give 96
};

TEST(TwoFrameEqualizeTest, ChromaGains) {
  for (const GainCase& c : kGainCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChromaGain(c.v, c.out), c.gain);
  }
}

// ---------------------------------------------------------------------------
// Column runs.

TEST(TwoFrameEqualizeTest, ColumnRunsOf640) {
  // scale 820: p = ((26240 x) >> 16) - 15, clamped at 0.
  std::vector<ColumnRun> runs(CountColumnRuns(640) + 1);
  // CountColumnRuns has to come first to size the vector. BuildColumnRuns writes one entry more
  // than that count, the end mark.
  BuildColumnRuns(640, runs.data());
  // Walks to the last run that starts at or before x. The end mark stops the walk, so x has to be
  // below the width.
  auto run_of = [&](uint32_t x) {
    size_t k = 0;
    while (runs[k + 1].start <= x) ++k;
    return runs[k];
  };
  struct Expected {
    uint32_t x, start, lo, hi, weight;
  };
  // Position p counts in 32nds of a block: lo is p / 32, the weight of lo is 32 minus the
  // remainder, and hi is the next block, held to 7. Column 200 would give (5248000 >> 16) - 15 =
  // 65, so lo 2, hi 3 and weight 31.
  const Expected cases[] = {
      {0, 0, 0, 1, 32},                          // column 0 .. 39 at p = 0: block column 0 alone
      {39, 0, 0, 1, 32},    {40, 40, 0, 1, 31},  // p = 1
      {117, 115, 0, 1, 1},   // p = 31 (columns 115..117), the last position of block 0
      {118, 118, 1, 2, 32},  // p = 32: block 1 alone, left of its centre
      {639, 637, 7, 7, 16},  // p = 240 (637..639): lo = hi = 7
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE("column " + std::to_string(e.x));
    const ColumnRun r = run_of(e.x);
    EXPECT_EQ(r.start, e.start);
    EXPECT_EQ(r.lo, e.lo);
    EXPECT_EQ(r.hi, e.hi);
    EXPECT_EQ(r.weight, e.weight);
  }
  EXPECT_EQ(runs.back().start, 640u);
}

TEST(TwoFrameEqualizeTest, ColumnRunsAreMaximalAndFollowTheBlockRule) {
  for (uint32_t width : {2u, 4u, 62u, 640u, 1080u, 4000u, 29104u, 29106u, 30000u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const uint32_t n = CountColumnRuns(width);
    // One entry more than the runs and the end mark need, filled with a marker so that a write too
    // far is noticed.
    std::vector<ColumnRun> runs(n + 2, ColumnRun{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD});
    BuildColumnRuns(width, runs.data());
    EXPECT_EQ(runs[n].start, width);
    EXPECT_EQ(runs[n + 1].start, 0xDEADu) << "wrote past the end mark";
    EXPECT_EQ(runs[0].start, 0u);
    for (uint32_t k = 0; k < n; ++k) {
      // Strictly rising starts, with the first at 0 and the end mark at the width, put each column
      // in exactly one run.
      ASSERT_LT(runs[k].start, runs[k + 1].start);
      for (uint32_t x = runs[k].start; x < runs[k + 1].start; ++x) {
        const test::tonemap_ref::Position p = test::tonemap_ref::Locate(x, width);
        ASSERT_EQ(runs[k].lo, p.lo);
        ASSERT_EQ(runs[k].hi, p.hi);
        ASSERT_EQ(runs[k].weight, 32 - p.f);
      }
      if (k > 0) {
        // hi follows from lo and needs no comparison. Neighbours with equal lo and weight would
        // blend alike and should have been one run.
        const bool same = runs[k].lo == runs[k - 1].lo && runs[k].weight == runs[k - 1].weight;
        ASSERT_FALSE(same) << "run " << k << " is not maximal";
      }
    }
    // The widths on both sides of the step from 255 to 256 runs are tried, since a count of 256 no
    // longer fits a byte.
    if (width <= 29104) {
      EXPECT_LE(n, 255u);
    }
  }
  EXPECT_EQ(CountColumnRuns(29106), 256u);  // 257 entries with the end mark
}

// ---------------------------------------------------------------------------
// The stripe remap against the four-read reference.

// Fused input and 8-bit output planes, outputs with guard bytes around them.
struct Frame {
  Frame(uint32_t w, uint32_t h)
      : width(w),
        height(h),
        luma_in(size_t{w} * h),
        chroma_in(size_t{w} * (h / 2)),
        luma_out(size_t{w} * h + 2 * kGuard, kGuardByte),
        chroma_out(size_t{w} * (h / 2) + 2 * kGuard, kGuardByte),
        grid(kGridValues, 0) {}

  uint8_t* luma() { return luma_out.data() + kGuard; }
  uint8_t* chroma() { return chroma_out.data() + kGuard; }

  // The record points into this Frame's vectors. A copied Frame has vectors of its own, so it
  // needs its own record, and replacing or growing a vector afterwards can leave the record's
  // pointers stale.
  hdrParams Record(uint32_t start, uint32_t end) {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame2Luma = reinterpret_cast<uint8_t*>(luma_in.data());
    p.frame2Chroma = reinterpret_cast<uint8_t*>(chroma_in.data());
    p.frame1Luma = luma();
    p.frame1Chroma = chroma();
    p.width = width;
    p.height = height;
    p.histograms = grid.data();
    p.stripeStart = start;
    p.stripeEnd = end;
    return p;
  }

  void Reference(uint32_t start, uint32_t end) {
    test::tonemap_ref::Equalize(luma_in.data(), chroma_in.data(), luma(), chroma(), grid.data(),
                                width, height, start, end);
  }

  uint32_t width, height;
  std::vector<uint16_t> luma_in;
  std::vector<int16_t> chroma_in;
  std::vector<uint8_t> luma_out, chroma_out;
  std::vector<uint32_t> grid;
};

// Non-decreasing curves whose tops reach 960..1100, so that some blends
// pass 1023 and are written as 255.
void FillCurves(std::vector<uint32_t>* grid, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t b = 0; b < 64; ++b) {
    const uint32_t top = 960 + rng() % 141;
    uint32_t level = 0;
    for (uint32_t k = 0; k < 1024; ++k) {
      const uint32_t target = static_cast<uint32_t>((uint64_t{top} * (k + 1)) / 1024);
      // The noise lowers a target by up to 39, and the test for more than 40 keeps the unsigned
      // subtraction above zero. The maximum with the previous level keeps the curve from falling:
      // after 500, a noisy 480 is stored as 500.
      level = std::max<uint32_t>(level, target > 40 ? target - rng() % 40 : target);
      (*grid)[b * 1024 + k] = level;
    }
  }
}

enum class Curves {
  kNearIdentity,  // tops at 960..1100
  kDarkLifted,    // the darks raised up to three times: gains across 64..192
  kWrapping,      // arbitrary words: every product wraps modulo 2^32
};

struct StripeCase {
  const char* name;
  uint32_t width, height, start, end;
  Curves curves;
};
void PrintTo(const StripeCase& c, std::ostream* os) { *os << c.name; }

// A stripe end past the height, such as 100 for 98 rows, must be cut to the frame. StartPastHeight
// has no row to write, and OddStart begins on the second of two luma rows that share a chroma row.
// Width 29106 is the one that needs 256 column runs.
const StripeCase kStripeCases[] = {
    {"WholeSmall", 16, 12, 0, 12, Curves::kNearIdentity},
    {"Tiny", 2, 2, 0, 2, Curves::kNearIdentity},
    {"UpperStripe", 130, 98, 0, 50, Curves::kNearIdentity},
    {"LowerStripeEndPastHeight", 130, 98, 50, 100, Curves::kNearIdentity},
    {"OddStart", 62, 40, 7, 31, Curves::kNearIdentity},
    {"StartPastHeight", 62, 40, 40, 44, Curves::kNearIdentity},
    {"DarkLifted", 94, 30, 0, 30, Curves::kDarkLifted},
    {"WrappingCurves", 100, 62, 0, 62, Curves::kWrapping},
    {"TwoHundredFiftySixRuns", 29106, 4, 0, 4, Curves::kNearIdentity},
    {"LastRowsOf1080", 1080, 1080, 1060, 1082, Curves::kNearIdentity},
};

class TwoFrameEqualizeStripeTest : public ::testing::TestWithParam<StripeCase> {};

TEST_P(TwoFrameEqualizeStripeTest, MatchesFourReadReferenceOnEveryTarget) {
  const StripeCase& c = GetParam();
  Frame want(c.width, c.height);
  want.luma_in = test::RandomU16(want.luma_in.size(), c.width * 7 + c.height, 0, 1023);
  // A few samples above the 10-bit range read the curves' top entry.
  for (size_t i = 3; i < want.luma_in.size(); i += 97) want.luma_in[i] = 1024 + (i & 0xFFF);
  want.chroma_in = test::RandomI16(want.chroma_in.size(), c.height * 5 + 1, -700, 700);
  switch (c.curves) {
    case Curves::kNearIdentity: FillCurves(&want.grid, c.width + c.height); break;
    case Curves::kDarkLifted:
      FillCurves(&want.grid, c.width + c.height);
      for (size_t i = 0; i < kGridValues; ++i) {
        // Level 10 becomes 3 * 11 = 33 in block 0, then 32 and 31 in the next two, so neighbouring
        // blocks differ slightly. A curve value of 33 is luma 8 with gain 255 * 8 / 11 = 185, just
        // below the limit of 192. The smallest lifted value is 3 - 2 = 1, so the unsigned
        // subtraction cannot wrap.
        const uint32_t lifted = 3 * (static_cast<uint32_t>(i % 1024) + 1) - (i / 1024) % 3;
        want.grid[i] = std::max(want.grid[i], std::min<uint32_t>(lifted, 1024));
      }
      // Mostly dark pixels.
      for (auto& v : want.luma_in) v = v % 40;
      break;
    case Curves::kWrapping: want.grid = test::RandomU32(kGridValues, 5); break;
  }
  want.Reference(c.start, c.end);
  test::ForEachSimdTarget([&] {
    Frame got = want;
    // The copy arrives holding the reference's answer. Without resetting both planes here, a remap
    // that writes nothing would pass.
    std::fill(got.luma_out.begin(), got.luma_out.end(), kGuardByte);
    std::fill(got.chroma_out.begin(), got.chroma_out.end(), kGuardByte);
    hdrParams p = got.Record(c.start, c.end);
    const hdrParams before = p;
    ASSERT_EQ(hdrTwoFrameEqualize(&p), HDR_SUCCESS);
    EXPECT_EQ(0, memcmp(&p, &before, sizeof(p))) << "a record field was written";
    EXPECT_TRUE(got.luma_out == want.luma_out);
    EXPECT_TRUE(got.chroma_out == want.chroma_out);
  });
}

INSTANTIATE_TEST_SUITE_P(Stripes, TwoFrameEqualizeStripeTest, ::testing::ValuesIn(kStripeCases),
                         test::CaseName());

// A uniform frame through uniform curves: luma 400 -> C[400] / 4 = 150 with
// gain 95; the top level 1023 through curves at 1100 blends to 275, written
// as 255 (not 275 & 255 = 19) with the gain of 255.
TEST(TwoFrameEqualizeTest, WorkedPixels) {
  struct Case {
    const char* name;
    uint16_t v;
    uint32_t curve;
    uint8_t luma;
    uint8_t chroma[2];  // of +100 and -100
  };
  // For Brightened, 600 / 4 = 150 has gain 95, and 100 * 95 / 256 = 37.1 gives 128 + 37 = 165 and
  // 128 - 37 = 91. The negative product goes to -37; a plain right shift would round it down to
  // -38 and give 90.
  const Case cases[] = {
      {"Brightened", 400, 600, 150, {165, 91}},
      {"DarkLevelDivides", 7, 12, 3, {165, 91}},  // gain 765 / 8 = 95, not 96
      {"MidGreyKeepsScale", 512, 512, 128, {153, 103}},
      {"BlackLiftedTo64", 0, 0, 0, {153, 103}},
      {"TopLimitedTo255", 1023, 1100, 255, {153, 103}},
      {"AboveTenBitsReadsTop", 4000, 1100, 255, {153, 103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 4);
    std::fill(f.luma_in.begin(), f.luma_in.end(), c.v);
    for (size_t i = 0; i < f.chroma_in.size(); ++i) f.chroma_in[i] = (i & 1) ? -100 : 100;
    // Only the entry at the pixel's level is set, in all 64 blocks. Blending equal values gives
    // that value back at every position, while reading another level would give 0.
    for (size_t b = 0; b < 64; ++b) f.grid[b * 1024 + std::min<uint32_t>(c.v, 1023)] = c.curve;
    hdrParams p = f.Record(0, 4);
    ASSERT_EQ(hdrTwoFrameEqualize(&p), HDR_SUCCESS);
    for (size_t i = 0; i < f.luma_in.size(); ++i) ASSERT_EQ(f.luma()[i], c.luma) << i;
    for (size_t i = 0; i < f.chroma_in.size(); ++i) ASSERT_EQ(f.chroma()[i], c.chroma[i & 1]) << i;
  }
}

// ---------------------------------------------------------------------------
// Records outside the supported input: nothing is touched.

struct RejectCase {
  const char* name;
  std::function<void(hdrParams*)> spoil;
};

class TwoFrameEqualizeRejectTest : public test::SeamTest {};

TEST_F(TwoFrameEqualizeRejectTest, RejectsWithoutTouchingAnything) {
  // clang-format off
  const RejectCase cases[] = {
      {"NullHistograms", [](hdrParams* p) { p->histograms = nullptr; }},
      {"NullFusedLuma", [](hdrParams* p) { p->frame2Luma = nullptr; }},
      {"NullFusedChroma", [](hdrParams* p) { p->frame2Chroma = nullptr; }},
      {"NullOutputLuma", [](hdrParams* p) { p->frame1Luma = nullptr; }},
      {"NullOutputChroma", [](hdrParams* p) { p->frame1Chroma = nullptr; }},
      {"MisalignedFusedLuma", [](hdrParams* p) { p->frame2Luma += 1; }},
      {"MisalignedFusedChroma", [](hdrParams* p) { p->frame2Chroma += 1; }},
      {"ZeroWidth", [](hdrParams* p) { p->width = 0; }},
      {"OddWidth", [](hdrParams* p) { p->width = 15; }},
      {"ZeroHeight", [](hdrParams* p) { p->height = 0; }},
      {"OddHeight", [](hdrParams* p) { p->height = 7; }},
      // Planes big enough are not needed: the check runs before any read.
      {"WidthPastTheGrid", [](hdrParams* p) { p->width = 30836; p->height = 2; }},
      {"HeightPastTheGrid", [](hdrParams* p) { p->width = 2; p->height = 30836; }},
  };
  // clang-format on
  seams::FailAllocation(nullptr, 1000000);  // armed only to count calls
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(16, 8);
    hdrParams p = f.Record(0, 8);
    c.spoil(&p);
    const hdrParams before = p;
    const int64_t calls = seams::AllocationCalls(nullptr);
    EXPECT_EQ(hdrTwoFrameEqualize(&p), HDR_FAILURE);
    EXPECT_EQ(seams::AllocationCalls(nullptr), calls) << "allocated before rejecting";
    EXPECT_EQ(0, memcmp(&p, &before, sizeof(p)));
    EXPECT_TRUE(std::all_of(f.luma_out.begin(), f.luma_out.end(),
                            [](uint8_t b) { return b == kGuardByte; }));
    EXPECT_TRUE(std::all_of(f.chroma_out.begin(), f.chroma_out.end(),
                            [](uint8_t b) { return b == kGuardByte; }));
  }
  // The null record stands apart from the table because spoil needs a record to change.
  EXPECT_EQ(hdrTwoFrameEqualize(nullptr), HDR_FAILURE);
}

TEST_F(TwoFrameEqualizeRejectTest, OutOfMemoryTouchesNothing) {
  Frame f(16, 8);
  hdrParams p = f.Record(0, 8);
  // Fails one allocation at the site of the remap's tables. They have to be in place before the
  // first output byte is written, or HDR_NO_MEMORY would leave a half-finished frame.
  seams::FailAllocation(kFusedRemapTablesSite, 1);
  EXPECT_EQ(hdrTwoFrameEqualize(&p), HDR_NO_MEMORY);
  EXPECT_TRUE(
      std::all_of(f.luma_out.begin(), f.luma_out.end(), [](uint8_t b) { return b == kGuardByte; }));
  EXPECT_TRUE(std::all_of(f.chroma_out.begin(), f.chroma_out.end(),
                          [](uint8_t b) { return b == kGuardByte; }));
  EXPECT_EQ(hdrTwoFrameEqualize(&p), HDR_SUCCESS);  // the fault fired once
}

}  // namespace
}  // namespace hdr
