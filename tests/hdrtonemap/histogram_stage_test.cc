// Single-frame histogram stage: block geometry, the fast counter against the
// incremental-border reference, the limit table, the filtered grid and the
// stage's failure paths, and the stage shared between two threads by block
// rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/tone_curve.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

using Grid = std::vector<uint32_t>;

hdrParams RecordFor(const std::vector<uint8_t>& luma) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = const_cast<uint8_t*>(luma.data());
  return p;
}

// Pixels counted per block for a plane of ones.
std::vector<uint32_t> BlockCounts(uint32_t width, uint32_t height) {
  std::vector<uint8_t> luma(size_t{width} * height, 1);
  const hdrParams p = RecordFor(luma);
  Grid grid(kGridValues, 0);
  hdrSingleFrameHistogram(&p, grid.data(), height, width);
  std::vector<uint32_t> counts(64);
  for (uint32_t b = 0; b < 64; ++b) counts[b] = grid[b * 1024 + 4];
  return counts;
}

struct GeometryCase {
  const char* name;
  uint32_t width, height;
  std::vector<uint32_t> col_widths, row_heights;  // per block, empty ones as 0
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }
class BlockGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(BlockGeometryTest, BlocksCoverTheStatedColumnsAndRows) {
  const GeometryCase& c = GetParam();
  const std::vector<uint32_t> counts = BlockCounts(c.width, c.height);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t col = 0; col < 8; ++col) {
      EXPECT_EQ(counts[r * 8 + col], c.row_heights[r] * c.col_widths[col])
          << "block " << r << "," << col;
    }
  }
}

// clang-format off
const GeometryCase kGeometryCases[] = {
    // A border at an odd column moves to the next even one.
    {"Width100Height100", 100, 100, {14, 12, 14, 12, 14, 12, 14, 8},
     {13, 13, 13, 13, 13, 13, 13, 9}},
    {"Vga", 640, 480, {80, 80, 80, 80, 80, 80, 80, 80}, {60, 60, 60, 60, 60, 60, 60, 60}},
    // sx = 1: pair x sits in block column x / 2; sy = 1 per row.
    {"Width8Height3", 8, 3, {2, 2, 2, 2, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0}},
    {"Width2Height1", 2, 1, {2, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"Width6Height9", 6, 9, {2, 2, 2, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 1, 0, 0, 0}},
    // sx = 2 from width 9 up: width 10 gives columns of 2 pixels, last 0.
    {"Width10Height17", 10, 17, {2, 2, 2, 2, 2, 0, 0, 0}, {3, 3, 3, 3, 3, 2, 0, 0}},
    {"Width4000Height3000", 4000, 3000, {500, 500, 500, 500, 500, 500, 500, 500},
     {375, 375, 375, 375, 375, 375, 375, 375}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Cases, BlockGeometryTest, ::testing::ValuesIn(kGeometryCases));

TEST(SingleFrameHistogramTest, UniformPlaneFillsOnlyBinFourY) {
  for (uint8_t y : {0, 77, 255}) {
    std::vector<uint8_t> luma(64 * 48, y);
    const hdrParams p = RecordFor(luma);
    Grid grid(kGridValues, 0);
    hdrSingleFrameHistogram(&p, grid.data(), 48, 64);
    for (uint32_t b = 0; b < 64; ++b) {
      for (uint32_t k = 0; k < 1024; ++k) {
        ASSERT_EQ(grid[b * 1024 + k], k == 4u * y ? 48u : 0u) << b << " " << k;
      }
    }
  }
}

// The fast counter against the pair-by-pair reference on random planes,
// odd widths included (whose last pair takes the next row's first pixel and
// must not read past the plane: the vector is sized exactly).
TEST(SingleFrameHistogramTest, EqualsIncrementalBorderReference) {
  const uint32_t sizes[][2] = {{2, 1},     {4, 3},    {8, 8},    {10, 7},   {16, 9},   {18, 1},
                               {100, 100}, {102, 63}, {126, 17}, {640, 33}, {1283, 5}, {7, 3},
                               {9, 2},     {1, 4},    {0, 5},    {12, 0}};
  for (const auto& s : sizes) {
    const uint32_t width = s[0], height = s[1];
    const std::vector<uint8_t> luma =
        test::RandomBytes(size_t{width} * height, width * 131 + height);
    const hdrParams p = RecordFor(luma);
    Grid expect(kGridValues, 0), got(kGridValues, 0);
    ref::SingleFrameHistogram(luma.data(), expect.data(), height, width);
    hdrSingleFrameHistogram(&p, got.data(), height, width);
    ASSERT_EQ(got, expect) << width << "x" << height;
    const uint64_t total = std::accumulate(got.begin(), got.end(), uint64_t{0});
    // An odd width counts one extra pixel per row but the last.
    const uint64_t extra = (width & 1) && height > 0 ? height - 1 : 0;
    EXPECT_EQ(total, uint64_t{width} * height + extra) << width << "x" << height;
  }
}

TEST(LimitTableTest, WorkedValues) {
  std::vector<uint32_t> limit(1024);
  BuildLimitTable(limit.data());
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2560},   {3, 2560},   {4, 2558},
                                                 {100, 2149}, {400, 1040}, {508, 1030},
                                                 {511, 1030}, {512, 1024}, {1023, 1024}};
  for (const auto& c : cases) EXPECT_EQ(limit[c.first], c.second) << c.first;
  EXPECT_EQ(curveNew[0], 1024u);
  EXPECT_EQ(curveNew[65], 127u);
  EXPECT_EQ(curveNew[127], 4u);
  for (uint32_t i = 1; i < 128; ++i) ASSERT_LE(curveNew[i], curveNew[i - 1]) << i;
}

// The curves of the raw grid, computed with the primitives in the stage's
// order, for comparison with the filtered grid.
Grid RawCurves(const std::vector<uint8_t>& luma, uint32_t width, uint32_t height) {
  Grid raw(kGridValues, 0);
  ref::SingleFrameHistogram(luma.data(), raw.data(), height, width);
  std::vector<uint32_t> a(1024), b(1024), limit(1024);
  BuildLimitTable(limit.data());
  for (uint32_t blk = 0; blk < 64; ++blk) {
    uint32_t* h = raw.data() + blk * 1024;
    for (int i = 0; i < 4; ++i) hdrTonemapIntraFilterHistogram(h, a.data());
    hdrTonemapHistogramNorm(h);
    hdrTonemapContrastControl(h, a.data(), b.data(), limit.data());
  }
  return raw;
}

class HistogramProcessTest : public test::SeamTest {};

TEST_F(HistogramProcessTest, SmoothsCurvesCornersThreeAndFiveBlockAverages) {
  const uint32_t width = 96, height = 80;
  std::vector<uint8_t> luma(width * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      luma[y * width + x] = static_cast<uint8_t>((x * 2 + y + ((x * 7 + y * 13) % 23)) & 0xFF);
    }
  }
  const Grid raw = RawCurves(luma, width, height);
  const hdrParams p = RecordFor(luma);
  Grid filtered(kGridValues, 0xABCD);
  ASSERT_EQ(hdrHistogramProcess(&p, filtered.data(), height, width), HDR_SUCCESS);
  auto R = [&](uint32_t r, uint32_t c, uint32_t k) { return raw[(r * 8 + c) * 1024 + k]; };
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      for (uint32_t k = 0; k < 1024; ++k) {
        const bool er = r == 0 || r == 7, ec = c == 0 || c == 7;
        uint32_t expect;
        if (er && ec) {
          expect = R(r, c, k);
        } else if (er) {
          expect = (341u * (R(r, c, k) + R(r, c - 1, k) + R(r, c + 1, k)) + 512u) >> 10;
        } else if (ec) {
          expect = (341u * (R(r, c, k) + R(r - 1, c, k) + R(r + 1, c, k)) + 512u) >> 10;
        } else {
          expect = (205u * (R(r, c, k) + R(r - 1, c, k) + R(r + 1, c, k) + R(r, c - 1, k) +
                            R(r, c + 1, k)) +
                    512u) >>
                   10;
        }
        ASSERT_EQ(filtered[(r * 8 + c) * 1024 + k], expect) << r << "," << c << " " << k;
      }
    }
  }
  // A real picture gives non-trivial, rising curves ending near white.
  for (uint32_t k = 1; k < 1024; ++k) ASSERT_LE(filtered[k - 1], filtered[k]);
  EXPECT_GE(filtered[1023], 1000u);
}

TEST_F(HistogramProcessTest, EqualRawCurvesDifferOnlyByAverageRounding) {
  // A uniform plane gives every block the same curve.
  std::vector<uint8_t> luma(64 * 64, 90);
  const hdrParams p = RecordFor(luma);
  Grid filtered(kGridValues);
  ASSERT_EQ(hdrHistogramProcess(&p, filtered.data(), 64, 64), HDR_SUCCESS);
  const uint32_t* corner = filtered.data();
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      const bool border = r == 0 || r == 7 || c == 0 || c == 7;
      const bool corner_block = (r == 0 || r == 7) && (c == 0 || c == 7);
      for (uint32_t k = 0; k < 1024; ++k) {
        const uint32_t v = corner[k];
        const uint32_t expect = corner_block ? v
                                : border     ? (1023u * v + 512u) >> 10
                                             : (1025u * v + 512u) >> 10;
        ASSERT_EQ(filtered[(r * 8 + c) * 1024 + k], expect) << r << "," << c << " " << k;
      }
    }
  }
}

TEST_F(HistogramProcessTest, EachAllocationFailureGivesNoMemoryAndLeavesGridUntouched) {
  const char* sites[] = {"hdrHistogramProcess.raw", "hdrHistogramProcess.scratchA",
                         "hdrHistogramProcess.scratchB", "hdrHistogramProcess.limit"};
  std::vector<uint8_t> luma(32 * 16, 3);
  const hdrParams p = RecordFor(luma);
  for (const char* site : sites) {
    SCOPED_TRACE(site);
    const int64_t live = seams::LiveAllocations();
    seams::FailAllocation(site, 1);
    Grid filtered(kGridValues, 0x5A5A5A5Au);
    EXPECT_EQ(hdrHistogramProcess(&p, filtered.data(), 16, 32), HDR_NO_MEMORY);
    EXPECT_EQ(seams::AllocationCalls(site), 1);
    EXPECT_EQ(seams::LiveAllocations(), live);
    EXPECT_EQ(filtered, Grid(kGridValues, 0x5A5A5A5Au));
    seams::ClearFaults();
  }
}

struct RejectCase {
  const char* name;
  bool null_params, null_grid, null_luma;
  uint32_t width, height;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
class HistogramProcessRejectTest : public test::SeamTest,
                                   public ::testing::WithParamInterface<RejectCase> {};

TEST_P(HistogramProcessRejectTest, RejectsBeforeAllocatingOrWriting) {
  const RejectCase& c = GetParam();
  std::vector<uint8_t> luma(64, 9);
  hdrParams p = RecordFor(luma);
  if (c.null_luma) p.frame1Luma = nullptr;
  Grid filtered(kGridValues, 7);
  seams::FailAllocation(nullptr, 1000000);  // only to count the allocation calls
  EXPECT_EQ(hdrHistogramProcess(c.null_params ? nullptr : &p,
                                c.null_grid ? nullptr : filtered.data(), c.height, c.width),
            HDR_FAILURE);
  EXPECT_EQ(seams::AllocationCalls(nullptr), 0);
  EXPECT_EQ(filtered, Grid(kGridValues, 7));
}

const RejectCase kRejectCases[] = {
    {"NullParams", true, false, false, 8, 8},
    {"NullGrid", false, true, false, 8, 8},
    {"NullLuma", false, false, true, 8, 8},
    {"NullLumaOfAnEmptyImage", false, false, true, 16, 0},
    {"OddWidth", false, false, false, 7, 8},
    {"PlaneBeyond32Bits", false, false, false, 65536, 65536},
};
INSTANTIATE_TEST_SUITE_P(Cases, HistogramProcessRejectTest, ::testing::ValuesIn(kRejectCases));

// The driver shares the stage's block rows between two threads, each with
// its own scratch; whichever thread takes which rows, in whatever order, the
// grid must be the one the stage alone gives.
struct ShareCase {
  const char* name;
  uint32_t width, height;
  uint32_t first_rows;  // block rows the first claimant takes before the second starts
  bool threads;         // both claim at once on two threads
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }
class HistogramShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(HistogramShareTest, AnySplitOfBlockRowsGivesTheStagesGrid) {
  const ShareCase& c = GetParam();
  const std::vector<uint8_t> luma =
      test::RandomBytes(size_t{c.width} * c.height, c.width + c.height);
  const hdrParams p = RecordFor(luma);
  Grid expect(kGridValues, 0);
  ASSERT_EQ(hdrHistogramProcess(&p, expect.data(), c.height, c.width), HDR_SUCCESS);

  Grid got(kGridValues, 0x5A5A5A5Au);
  HistogramJob job;
  ASSERT_EQ(BeginHistogram(&job), HDR_SUCCESS);
  HistogramShare share;
  share.next_row.store(0);
  share.raw = job.raw;
  share.limit = job.limit;
  const CountGeometry g = MakeCountGeometry(c.height, c.width);
  const ConstPlane8 plane = PackedPlane(luma.data(), c.width, c.height);
  std::vector<uint32_t> a(kCurveBins), b(kCurveBins);
  if (c.threads) {
    std::thread other([&] { CurveBlockRows(plane, g, &share, a.data(), b.data()); });
    CurveBlockRows(plane, g, &share, job.scratch_a, job.scratch_b);
    other.join();
  } else {
    // The first claimant's rows by hand (as CurveBlockRows takes them),
    // then the second takes the rest.
    for (uint32_t r = 0; r < c.first_rows; ++r) {
      const uint32_t row = share.next_row.fetch_add(1);
      CountBlockRowInto(plane, g, row, share.raw);
      BuildBlockRowCurves(share.raw, row, job.scratch_a, job.scratch_b, share.limit);
    }
    CurveBlockRows(plane, g, &share, a.data(), b.data());
  }
  EXPECT_EQ(share.next_row.load(), c.threads ? 10u : 9u)
      << "every claimant stops after one empty claim";
  FinishHistogram(&job, got.data());
  EXPECT_TRUE(got == expect);
}

const ShareCase kShareCases[] = {
    {"SecondTakesAll", 64, 48, 0, false},    {"FirstTakesThree", 96, 80, 3, false},
    {"FirstTakesAll", 96, 80, 8, false},     {"FewerRowsThanBlocks", 40, 5, 2, false},
    {"OddBlockBorders", 100, 100, 5, false}, {"TwoThreads", 640, 480, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, HistogramShareTest, ::testing::ValuesIn(kShareCases));

}  // namespace
}  // namespace hdr
