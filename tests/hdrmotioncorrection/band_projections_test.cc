// Band projections: band and stripe geometry, the whole stage on constant
// frames, frame-2 scaling, merging, and the SIMD row kernels against their
// scalar references on every compiled target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hdrmotioncorrection/band_projections.h"
#include "taviro_hdr.h"
#include "platform/platform.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

struct SpanCase {
  const char* name;
  uint32_t length;
  uint32_t end;
  uint32_t sizes[8];
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

constexpr SpanCase kSpanCases[] = {
    {"Bands100Rows", 100, 100, {13, 12, 14, 11, 13, 12, 14, 11}},
    {"Bands3000Rows", 3000, 3000, {375, 375, 375, 375, 375, 375, 375, 375}},
    {"Stripes1300Columns", 1300, 1300, {163, 162, 164, 161, 163, 162, 164, 161}},
    {"OddHeightLastBandTakesTheRest", 101, 101, {13, 12, 14, 11, 13, 12, 14, 12}},
    {"OddWidthStripesStopAtThePair", 101, 100, {13, 12, 14, 11, 13, 12, 14, 11}},
};

class SpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanTest, SizesAndConsecutiveStarts) {
  const SpanCase& c = GetParam();
  const EightSpans spans = SplitIntoEight(c.length, c.end);
  uint32_t pos = 0;
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(spans.size[s], c.sizes[s]) << "span " << s;
    EXPECT_EQ(spans.start[s], pos) << "span " << s;
    pos += spans.size[s];
  }
  EXPECT_EQ(pos, c.end);
}

std::string SpanName(const ::testing::TestParamInfo<SpanCase>& c) { return c.param.name; }
INSTANTIATE_TEST_SUITE_P(Geometry, SpanTest, ::testing::ValuesIn(kSpanCases), SpanName);

// Lengths too small for real frames: the nominal spans overlap and overrun
// there, but no span may reach past the end.
TEST(SpanGeometry, TinyLengthsStayInside) {
  for (uint32_t length = 0; length <= 40; ++length) {
    const EightSpans spans = SplitIntoEight(length, length);
    for (int s = 0; s < 8; ++s) {
      EXPECT_LE(uint64_t{spans.start[s]} + spans.size[s], length) << length << " span " << s;
    }
  }
}

// A projection set with its two blocks, as the two-frame driver lays it out.
struct Set {
  Set(uint32_t width, uint32_t height) : columns(8 * size_t{width}), rows(8 * size_t{height}) {
    for (int k = 0; k < 8; ++k) {
      set.bandColumnSums[k] = columns.data() + k * size_t{width};
      set.stripeRowSums[k] = rows.data() + k * size_t{height};
    }
  }
  std::vector<uint32_t> columns, rows;
  hdrProjectionSet set;
};

struct StageCase {
  const char* name;
  uint32_t frame;
  uint16_t value;
  uint32_t ratio;
  uint32_t projected;  // what each pixel adds
};
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

constexpr StageCase kStageCases[] = {
    {"Frame1Unscaled", 1, 7, 40, 7},         {"Frame1IsNeverLimited", 1, 2000, 16, 2000},
    {"Frame2Scaled", 2, 100, 24, 150},       {"Frame2Limited", 2, 2000, 16, 1023},
    {"OtherFrameOnlyMerges", 3, 100, 16, 0},
};

class StageTest : public ::testing::TestWithParam<StageCase> {};

// A constant frame of 1300 x 100: B[k][x] = value x rows of bands k and k + 1,
// R[k][y] = value x pixels of stripes k and k + 1, the last ones alone.
TEST_P(StageTest, ConstantFrameGivesBandAndStripeSizes) {
  const StageCase& c = GetParam();
  constexpr uint32_t kWidth = 1300, kHeight = 100;
  constexpr uint32_t kBands[9] = {13, 12, 14, 11, 13, 12, 14, 11, 0};
  constexpr uint32_t kStripes[9] = {163, 162, 164, 161, 163, 162, 164, 161, 0};
  std::vector<uint16_t> frame(kWidth * kHeight, c.value);
  std::vector<uint16_t> other(kWidth * kHeight, 1);
  hdrParams params{};
  params.width = kWidth;
  params.height = kHeight;
  params.frame1Linear = c.frame == 1 ? frame.data() : other.data();
  params.frame2Linear = c.frame == 1 ? other.data() : frame.data();
  params.lumaRatio = c.ratio;
  Set s(kWidth, kHeight);
  hdrTwoFrameProjections(&params, &s.set, c.frame);
  for (int k = 0; k < 8; ++k) {
    const uint32_t band_rows = kBands[k] + kBands[k + 1];
    const uint32_t stripe_pixels = kStripes[k] + kStripes[k + 1];
    for (uint32_t x = 0; x < kWidth; ++x) {
      ASSERT_EQ(s.set.bandColumnSums[k][x], c.projected * band_rows) << "band " << k << " x " << x;
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
      ASSERT_EQ(s.set.stripeRowSums[k][y], c.projected * stripe_pixels)
          << "stripe " << k << " y " << y;
    }
  }
}

std::string StageName(const ::testing::TestParamInfo<StageCase>& c) { return c.param.name; }
INSTANTIATE_TEST_SUITE_P(Frames, StageTest, ::testing::ValuesIn(kStageCases), StageName);

// Merging pairs each profile with its neighbour as it was before that
// neighbour's own merge.
TEST(StageMerge, UsesTheNeighbourBeforeItsMerge) {
  Set s(90, 20);
  for (int k = 0; k < 8; ++k) {
    for (uint32_t x = 0; x < 90; ++x) s.set.bandColumnSums[k][x] = k + 1;
    for (uint32_t y = 0; y < 20; ++y) s.set.stripeRowSums[k][y] = 10 * (k + 1);
  }
  hdrParams params{};
  params.width = 90;
  params.height = 20;
  hdrTwoFrameProjections(&params, &s.set, 0);
  for (int k = 0; k < 8; ++k) {
    const uint32_t want = k < 7 ? 2 * k + 3 : 8;
    EXPECT_EQ(s.set.bandColumnSums[k][0], want);
    EXPECT_EQ(s.set.bandColumnSums[k][89], want);
    EXPECT_EQ(s.set.stripeRowSums[k][19], 10 * want);
  }
}

struct ScaleCase {
  uint16_t value;
  uint32_t ratio;
  uint32_t scaled;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.value << "x" << c.ratio; }

constexpr ScaleCase kScaleCases[] = {
    {100, 24, 150},       {1, 8, 1},           {1, 7, 0}, {1023, 32, 1023}, {2000, 16, 1023},
    {65535, 65535, 1023}, {100, 0x10018, 150},  // high bits ignored
};

class SecondFrameScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// One row of 96 pixels through the exported kernel: every column sum gets
// the scaled value, every stripe its pixel count times it.
TEST_P(SecondFrameScaleTest, ScalesRoundsAndLimits) {
  const ScaleCase& c = GetParam();
  const std::vector<uint16_t> row(96, c.value);
  std::vector<uint32_t> columns(96, 0);
  uint32_t stripes[8] = {};
  const uint16_t* end = hdrTwoFrameCalculateProjectionsSecondFrame(
      row.data(), columns.data(), &stripes[0], &stripes[1], &stripes[2], &stripes[3], &stripes[4],
      &stripes[5], &stripes[6], &stripes[7], 96, c.ratio);
  EXPECT_EQ(end, row.data() + 96);
  for (uint32_t x = 0; x < 96; ++x) ASSERT_EQ(columns[x], c.scaled) << "x " << x;
  for (int s = 0; s < 8; ++s) EXPECT_EQ(stripes[s], 12 * c.scaled) << "stripe " << s;
}

INSTANTIATE_TEST_SUITE_P(Values, SecondFrameScaleTest, ::testing::ValuesIn(kScaleCases));

// The exported (dispatching) kernels equal the scalar references on every
// compiled target, for every awkward width (odd ones included: the kernels
// take whole pixel pairs), on random pixels with 0 and 65535 forced in and
// random starting sums that make the 32-bit additions wrap. A guard element
// after the row's column sums must stay untouched.
TEST(RowKernels, MatchScalarReferenceOnEveryTarget) {
  test::ForEachSimdTarget([] {
    for (uint32_t width : test::AwkwardWidths(0, 4099)) {
      const std::vector<uint16_t> row = test::RandomU16(width, width * 7 + 1);
      const std::vector<uint32_t> start = test::RandomU32(width + 1, width * 11 + 3);
      const std::vector<uint32_t> stripe_start = test::RandomU32(8, width * 13 + 5);
      const int32_t w = static_cast<int32_t>(width);
      // ratio < 0: the first-frame kernel; otherwise the second with it.
      for (int64_t ratio : {int64_t{-1}, int64_t{0}, int64_t{16}, int64_t{23}, int64_t{63},
                            int64_t{0xFFFF}, int64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << " ratio " << ratio);
        std::vector<uint32_t> want_cols = start, got_cols = start;
        std::vector<uint32_t> want_rows = stripe_start, got_rows = stripe_start;
        uint32_t* want_stripes[8];
        for (int s = 0; s < 8; ++s) want_stripes[s] = &want_rows[s];
        uint32_t* g = got_rows.data();
        const uint16_t* want_end;
        const uint16_t* got_end;
        if (ratio >= 0) {
          const uint32_t r = static_cast<uint32_t>(ratio);
          want_end = ref::ProjectRowSecondFrame(row.data(), want_cols.data(), want_stripes, w, r);
          got_end = hdrTwoFrameCalculateProjectionsSecondFrame(row.data(), got_cols.data(), g,
                                                               g + 1, g + 2, g + 3, g + 4, g + 5,
                                                               g + 6, g + 7, w, r);
        } else {
          want_end = ref::ProjectRowFirstFrame(row.data(), want_cols.data(), want_stripes, w);
          got_end = hdrTwoFrameCalculateProjectionsFirstFrame(
              row.data(), got_cols.data(), g, g + 1, g + 2, g + 3, g + 4, g + 5, g + 6, g + 7, w);
        }
        ASSERT_EQ(got_end, want_end);
        ASSERT_EQ(got_end, row.data() + (width / 2) * 2);
        ASSERT_EQ(0, std::memcmp(want_cols.data(), got_cols.data(), 4 * (width + 1)));
        ASSERT_EQ(got_cols[width], start[width]) << "guard after the row";
        ASSERT_EQ(0, std::memcmp(want_rows.data(), got_rows.data(), 4 * 8));
      }
    }
  });
}

// The whole stage through the dispatching kernels equals one made of the
// scalar references, on a random frame of awkward size.
TEST(StageRandom, MatchesScalarStage) {
  constexpr uint32_t kWidth = 262, kHeight = 53;
  const std::vector<uint16_t> frame = test::RandomU16(kWidth * kHeight, 99);
  hdrParams params{};
  params.width = kWidth;
  params.height = kHeight;
  params.frame1Linear = const_cast<uint16_t*>(frame.data());
  params.frame2Linear = const_cast<uint16_t*>(frame.data());
  params.lumaRatio = 37;
  for (uint32_t f : {1u, 2u}) {
    Set got(kWidth, kHeight), want(kWidth, kHeight);
    hdrTwoFrameProjections(&params, &got.set, f);
    const EightSpans bands = SplitIntoEight(kHeight, kHeight);
    for (int k = 0; k < 8; ++k) {
      for (uint32_t y = bands.start[k]; y < bands.start[k] + bands.size[k]; ++y) {
        uint32_t* stripes[8];
        for (int s = 0; s < 8; ++s) stripes[s] = want.set.stripeRowSums[s] + y;
        const uint16_t* row = frame.data() + y * kWidth;
        if (f == 1) {
          ref::ProjectRowFirstFrame(row, want.set.bandColumnSums[k], stripes, kWidth);
        } else {
          ref::ProjectRowSecondFrame(row, want.set.bandColumnSums[k], stripes, kWidth, 37);
        }
      }
    }
    for (int k = 0; k < 7; ++k) {
      for (uint32_t x = 0; x < kWidth; ++x)
        want.set.bandColumnSums[k][x] += want.set.bandColumnSums[k + 1][x];
      for (uint32_t y = 0; y < kHeight; ++y)
        want.set.stripeRowSums[k][y] += want.set.stripeRowSums[k + 1][y];
    }
    EXPECT_EQ(got.columns, want.columns) << "frame " << f;
    EXPECT_EQ(got.rows, want.rows) << "frame " << f;
  }
}

class FreeProjectionsTest : public test::SeamTest {};

// Both blocks of both sets are released through entries 0 and 8 and those
// entries nulled (the fixture fails the test on a leak); a second call is a
// no-op, and the other entries keep their stale values.
TEST_F(FreeProjectionsTest, ReleasesBothBlocksOfBothSets) {
  hdrProjectionSet sets[2];
  for (hdrProjectionSet& s : sets) {
    auto* columns = static_cast<uint32_t*>(Allocate(8 * 4 * 100, "test.columns"));
    auto* rows = static_cast<uint32_t*>(Allocate(8 * 4 * 50, "test.rows"));
    for (int k = 0; k < 8; ++k) {
      s.bandColumnSums[k] = columns + k * 100;
      s.stripeRowSums[k] = rows + k * 50;
    }
  }
  const uint32_t* stale = sets[1].stripeRowSums[3];
  hdrFreeProjections(&sets[0], &sets[1]);
  for (const hdrProjectionSet& s : sets) {
    EXPECT_EQ(s.bandColumnSums[0], nullptr);
    EXPECT_EQ(s.stripeRowSums[0], nullptr);
  }
  EXPECT_EQ(sets[1].stripeRowSums[3], stale);
  hdrFreeProjections(&sets[0], &sets[1]);
}

// A caller's own blocks from malloc and calloc are released like the
// driver's: they go back to the C heap (the C library or a sanitizer would
// stop a release into any other allocator, and a leak checker a block kept).
TEST(FreeProjections, ReleasesBlocksOfTheCHeap) {
  hdrProjectionSet sets[2];
  std::memset(sets, 0, sizeof(sets));
  sets[0].bandColumnSums[0] = static_cast<uint32_t*>(malloc(8 * 4 * 100));
  sets[0].stripeRowSums[0] = static_cast<uint32_t*>(calloc(8 * 50, 4));
  sets[1].stripeRowSums[0] = static_cast<uint32_t*>(malloc(8 * 4 * 50));
  ASSERT_NE(sets[0].bandColumnSums[0], nullptr);
  ASSERT_NE(sets[0].stripeRowSums[0], nullptr);
  ASSERT_NE(sets[1].stripeRowSums[0], nullptr);
  hdrFreeProjections(&sets[0], &sets[1]);
  for (const hdrProjectionSet& s : sets) {
    EXPECT_EQ(s.bandColumnSums[0], nullptr);
    EXPECT_EQ(s.stripeRowSums[0], nullptr);
  }
}

}  // namespace
}  // namespace hdr
