// The two-frame tone map's per-pixel parts: the worker stripes, the block
// histograms of the fused luma, and the smoothing of the block curves.
#include "hdrtonemap/two_frame_tonemap.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/two_frame_remap.h"
#include "platform/platform.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/case_name.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_tonemap_reference.h"

namespace hdr {
namespace {

// The byte comparison ties the two tables together. The two end values then pin the contents, so a
// change made to both tables alike at either end still shows.
TEST(TwoFrameTonemapTest, CurveNewTwoFrameEqualsCurveNew) {
  EXPECT_EQ(0, memcmp(curveNewTwoFrame, curveNew, sizeof(curveNew)));
  EXPECT_EQ(curveNewTwoFrame[0], 1024u);
  EXPECT_EQ(curveNewTwoFrame[127], 4u);
}

// ---------------------------------------------------------------------------
// Stripes.

struct StripeCase {
  uint32_t height;
  // Half-open row ranges, indexed by worker. The split falls after four block rows of ceil(height
  // / 8) rows: for height 100 that is 4 * 13 = 52.
  RowStripe histogram[2];
  // The split here is half the height rounded up to an even row, and the second end is twice that,
  // so it may pass the image: height 2 gives {2, 4}.
  RowStripe remap[2];
  uint32_t remapped_end;  // rows the second remap worker really covers
};

TEST(TwoFrameTonemapTest, WorkerStripes) {
  const StripeCase cases[] = {
      // bh 135: block rows 0..3 are rows 0..539.
      {1080, {{0, 540}, {540, 1080}}, {{0, 540}, {540, 1080}}, 1080},
      // bh 136; the second remap stripe ends at 1084, clamped to 1082.
      {1082, {{0, 544}, {544, 1082}}, {{0, 542}, {542, 1084}}, 1082},
      {100, {{0, 52}, {52, 100}}, {{0, 50}, {50, 100}}, 100},
      // Four block rows of one row cover the image: worker 1 gets nothing.
      {2, {{0, 2}, {2, 2}}, {{0, 2}, {2, 4}}, 2},
  };
  for (const StripeCase& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    const TonemapStripes s = TwoFrameTonemapStripes(c.height);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s.histogram[i].start, c.histogram[i].start);
      EXPECT_EQ(s.histogram[i].end, c.histogram[i].end);
      EXPECT_EQ(s.remap[i].start, c.remap[i].start);
      EXPECT_EQ(s.remap[i].end, c.remap[i].end);
    }
    // A chroma row serves two luma rows, so an odd split would hand one chroma row to both
    // workers. Half of 1082 is 541; splitting at 542 keeps rows 540 and 541 together.
    EXPECT_EQ(s.remap[0].end % 2, 0u) << "each chroma row belongs to one worker";
    EXPECT_EQ(StripeRowEnd(s.remap[1].end, c.height), c.remapped_end);
  }
}

// ---------------------------------------------------------------------------
// Counting.

struct Plane16 {
  // Samples start at zero, so every column a test leaves alone counts in bin 0. Rows are packed
  // with no padding, since the histogram call takes a width but no stride.
  Plane16(uint32_t w, uint32_t h) : width(w), height(h), values(size_t{w} * h, 0) {}
  uint16_t& at(uint32_t x, uint32_t y) { return values[size_t{y} * width + x]; }
  uint32_t width, height;
  std::vector<uint16_t> values;
};

// The grid holds 8 x 8 blocks in row order with 1024 bins each: block (4, 0), bin 77 is at 32 *
// 1024 + 77 = 32845.
uint32_t Bin(const std::vector<uint32_t>& grid, uint32_t r, uint32_t c, uint32_t v) {
  return grid[(8 * r + c) * 1024 + v];
}

TEST(TwoFrameHistogramTest, PairStraddlingABlockBorderCountsLeft) {
  // Width 1080, bw 135: the pair (134, 135) sits in block column 0 and
  // column 136 opens block column 1.
  Plane16 plane(1080, 8);
  plane.at(134, 0) = 700;
  plane.at(135, 0) = 701;
  plane.at(136, 0) = 900;
  std::vector<uint32_t> grid(kGridValues, 0);
  // Height comes before width in this call. With 8 rows a block is one row high, so the range 0..1
  // fills block row 0 only.
  hdrTwoFrameHistogram(plane.values.data(), grid.data(), 8, 1080, 0, 1);
  EXPECT_EQ(Bin(grid, 0, 0, 700), 1u);
  EXPECT_EQ(Bin(grid, 0, 0, 701), 1u);
  EXPECT_EQ(Bin(grid, 0, 1, 701), 0u);
  EXPECT_EQ(Bin(grid, 0, 1, 900), 1u);
  EXPECT_EQ(Bin(grid, 0, 0, 0), 134u);  // columns 0..133
  EXPECT_EQ(Bin(grid, 0, 1, 0), 133u);  // columns 137..269 (270 is even)
}

TEST(TwoFrameHistogramTest, AddsWithoutClearingAndReadsLargeSamplesAsTop) {
  Plane16 plane(16, 8);
  plane.at(0, 0) = 1023;
  plane.at(1, 0) = 1024;
  plane.at(2, 0) = 65535;
  // Starting every bin at 1 makes a cleared or overwritten bin visible; the expected values below
  // are this 1 plus the count.
  std::vector<uint32_t> grid(kGridValues, 1);
  hdrTwoFrameHistogram(plane.values.data(), grid.data(), 8, 16, 0, 8);
  EXPECT_EQ(Bin(grid, 0, 0, 1023), 1u + 2);  // (0, 0) and (1, 0); bw is 2
  // Block column 1 is columns 2 and 3: 65535 lands in the top bin, the untouched column 3 in bin
  // 0.
  EXPECT_EQ(Bin(grid, 0, 1, 1023), 1u + 1);
  // Both samples of this block went to the top bin, so bin 0 keeps its starting value.
  EXPECT_EQ(Bin(grid, 0, 0, 0), 1u);
  EXPECT_EQ(Bin(grid, 7, 7, 0), 1u + 2);
}

struct CountCase {
  const char* name;
  // Rows first..end - 1 are counted; the cases also pass ends beyond the height and ends before
  // the start.
  uint32_t width, height, first, end;
};

TEST(TwoFrameHistogramTest, MatchesIncrementalReference) {
  const CountCase cases[] = {
      {"Whole", 62, 40, 0, 40},
      {"WorkerStripe", 1080, 30, 16, 30},        // bh 4: rows 16.. in block row 4
      {"FirstRowOffTheBorder", 100, 80, 5, 25},  // block rows advance at 15
      {"EndPastHeight", 64, 20, 12, 1000},
      {"Empty", 64, 20, 12, 12},
      {"StartPastEnd", 64, 20, 15, 12},
      {"NarrowBlocks", 8, 6, 0, 6},        // bw 1: pairs count at x / 2
      {"OddBlockWidth", 1082, 10, 0, 10},  // bw 136
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The value range reaches past 1023, so the random planes also exercise samples that belong in
    // the top bin.
    const std::vector<uint16_t> luma =
        test::RandomU16(size_t{c.width} * c.height, c.width + c.height, 0, 1100);
    std::vector<uint32_t> want = test::RandomU32(kGridValues, 3, 0, 1000);
    // Copied before either call runs: both must add to the same nonzero starting counts for the
    // final comparison to mean anything.
    std::vector<uint32_t> got = want;
    test::tonemap_ref::Histogram(luma.data(), want.data(), c.height, c.width, c.first, c.end);
    hdrTwoFrameHistogram(luma.data(), got.data(), c.height, c.width, c.first, c.end);
    EXPECT_TRUE(got == want);
  }
}

TEST(TwoFrameHistogramTest, IgnoresArgumentsItCannotCount) {
  const std::vector<uint16_t> luma(64 * 8, 3);
  // One grid serves all the rejected calls, so a count left by any of them survives to the check
  // at the end. The call with a null grid only has to return.
  std::vector<uint32_t> grid(kGridValues, 0);
  hdrTwoFrameHistogram(nullptr, grid.data(), 8, 64, 0, 8);
  hdrTwoFrameHistogram(luma.data(), grid.data(), 8, 63, 0, 8);  // odd width
  hdrTwoFrameHistogram(luma.data(), grid.data(), 8, 0, 0, 8);
  hdrTwoFrameHistogram(luma.data(), nullptr, 8, 64, 0, 8);
  EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](uint32_t v) { return v == 0; }));
}

TEST(TwoFrameHistogramTest, ThreadEntryCountsItsStripe) {
  Plane16 plane(32, 16);
  for (auto& v : plane.values) v = 77;
  std::vector<uint32_t> grid(kGridValues, 0);
  hdrParams p;
  memset(&p, 0, sizeof(p));
  // The parameter block carries luma as a byte pointer, although the samples behind it are 16-bit.
  p.frame2Luma = reinterpret_cast<uint8_t*>(plane.values.data());
  p.histograms = grid.data();
  p.width = 32;
  p.height = 16;
  p.stripeStart = 8;  // block rows 4..7, two rows each
  p.stripeEnd = 16;
  EXPECT_EQ(hdrTwoframeHistogramThread(&p), nullptr);
  // Row 7, the last of block row 3, lies just before the stripe, so a start taken too early would
  // show here.
  EXPECT_EQ(Bin(grid, 3, 0, 77), 0u);
  // A block is 32 / 8 = 4 columns by 2 rows, hence 8 equal samples.
  EXPECT_EQ(Bin(grid, 4, 0, 77), 8u);
  EXPECT_EQ(Bin(grid, 7, 7, 77), 8u);
  EXPECT_EQ(hdrTwoframeHistogramThread(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Smoothing.

TEST(TwoFrameTonemapTest, SmoothingOfIdenticalCurves) {
  // Corners copied; an edge block (341 * 3000 + 512) >> 10 = 999; an interior
  // one (205 * 5000 + 512) >> 10 = 1001.
  const std::vector<uint32_t> a(kGridValues, 1000);
  std::vector<uint32_t> b(kGridValues, 0);
  // Flat curves do not come back unchanged: three weights of 341 sum to 1023 and five of 205 to
  // 1025, not 1024, so edge blocks lose one and interior blocks gain one.
  SmoothBlockCurves(a.data(), b.data());
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      const bool edge_r = r == 0 || r == 7, edge_c = c == 0 || c == 7;
      // Corners have to be tested first, as they also satisfy the edge condition; block (0, 3) is
      // an edge, (3, 3) interior.
      const uint32_t want = edge_r && edge_c ? 1000 : edge_r || edge_c ? 999 : 1001;
      for (uint32_t v : {0u, 511u, 1023u}) ASSERT_EQ(Bin(b, r, c, v), want) << r << "," << c;
    }
  }
}

TEST(TwoFrameTonemapTest, SmoothingMatchesReferenceOnRandomCurves) {
  // Unlike flat curves, random ones reveal a wrong neighbour or bin. With values up to 2^20, an
  // interior sum weighted by 205 stays near 1.07e9, within 32 bits.
  const std::vector<uint32_t> a = test::RandomU32(kGridValues, 17, 0, 1 << 20);
  std::vector<uint32_t> got(kGridValues, 0), want(kGridValues, 0);
  SmoothBlockCurves(a.data(), got.data());
  test::tonemap_ref::Smooth(a.data(), want.data());
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace hdr
