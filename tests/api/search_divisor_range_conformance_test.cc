// hdrSearchDivisorRange against the record API's own acceptance: over a
// sweep of sizes, the record check refuses every divisor below the smallest
// and takes the smallest and every one above it; a size the range refuses is
// refused by the record whatever the divisor; the default is 45 or the
// smallest when that is larger. A few sizes also run the whole exported call
// at the smallest divisor and one below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/two_frame_core.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
#include "tests/support/scene_pair.h"

namespace hdr {
namespace {

// A record of the size that only the record check will see (its planes are
// never read when a record is refused, and this one is never run).
struct CheckOnlyRecord {
  test::GammaTables tables = test::TestGammaTables();
  uint8_t plane = 0;
  hdrParams record;

  CheckOnlyRecord() {
    memset(&record, 0, sizeof(record));
    record.frame1Luma = record.frame1Chroma = record.frame2Luma = record.frame2Chroma = &plane;
    record.invGammaR = record.invGammaG = record.invGammaB = tables.inverse.data();
    record.gammaR = record.gammaG = record.gammaB = tables.gamma.data();
    record.ratioMode = 1;
  }
  bool Takes(uint32_t width, uint32_t height, uint32_t divisor) {
    record.width = width;
    record.height = height;
    record.mvRangeDivisor = divisor;
    return TwoFrameCoreRejection(record) == TwoFrameRejection::kNone;
  }
};

// Sizes: the smallest frames, the limits of both sides, lopsided frames
// where the search range rather than the grid sets the smallest divisor,
// camera sizes, and a seeded spread of multiples of 4 in between.
std::vector<std::pair<uint32_t, uint32_t>> Sizes() {
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {124, 124},    {128, 124},   {124, 128},    {120, 124},     {124, 120},   {128, 128},
      {132, 132},    {136, 260},   {256, 200},    {320, 240},     {640, 480},   {1920, 1080},
      {4000, 3000},  {2048, 128},  {128, 2048},   {4096, 124},    {124, 4096},  {29104, 124},
      {29108, 124},  {124, 30832}, {124, 30836},  {29104, 30832}, {5664, 4248}, {8192, 8192},
      {16384, 2048}, {126, 124},   {124, 126},    {0, 124},       {124, 0},     {4, 4},
      {1000, 250},   {250, 1000},  {30000, 1000}, {1000, 30000},
  };
  uint32_t state = 12345;
  auto next = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int i = 0; i < 240; ++i) {
    // Mostly small and medium frames, some up to the limits.
    const uint32_t top = i % 8 == 0 ? 30840u : i % 2 == 0 ? 4200u : 1200u;
    sizes.push_back({4 * (28 + next(top / 4)), 4 * (28 + next(top / 4))});
  }
  return sizes;
}

TEST(SearchDivisorRangeTest, MatchesWhatTheRecordTakesOverASweepOfSizes) {
  CheckOnlyRecord check;
  uint32_t taken_sizes = 0, refused_sizes = 0;
  for (const auto& [w, h] : Sizes()) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    uint32_t smallest = 0xABCDu, chosen = 0xABCDu;
    const hdrStatus status = hdrSearchDivisorRange(w, h, &smallest, &chosen);
    if (status != HDR_STATUS_OK) {
      ++refused_sizes;
      EXPECT_EQ(status, HDR_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(smallest, 0xABCDu) << "written on refusal";
      EXPECT_EQ(chosen, 0xABCDu) << "written on refusal";
      // No divisor makes the record acceptable.
      for (uint32_t d : {9u, 27u, 45u, 100u, 1000u, 9 * h + 9, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_FALSE(check.Takes(w, h, d)) << "divisor " << d << " is taken";
      }
      for (uint32_t d = 0; d < 400; ++d) EXPECT_FALSE(check.Takes(w, h, d)) << "divisor " << d;
      continue;
    }
    ++taken_sizes;
    EXPECT_GE(smallest, 9u);
    EXPECT_EQ(chosen, smallest > 45 ? smallest : 45u);
    EXPECT_TRUE(check.Takes(w, h, smallest)) << "smallest " << smallest << " is refused";
    EXPECT_FALSE(check.Takes(w, h, smallest - 1)) << "one below the smallest is taken";
    // Every divisor from the smallest up: the next ones in turn, then
    // larger ones up to the largest a record holds.
    for (uint32_t d = smallest; d < smallest + 24; ++d) {
      EXPECT_TRUE(check.Takes(w, h, d)) << "divisor " << d << " is refused";
    }
    for (uint64_t d = smallest + 24; d <= 0xFFFFFFFFu; d = d * 3 + 1) {
      EXPECT_TRUE(check.Takes(w, h, static_cast<uint32_t>(d))) << "divisor " << d;
    }
    EXPECT_TRUE(check.Takes(w, h, 0xFFFFFFFFu));
    // And none below it (about 40 spread over them, the few just below all).
    const uint32_t step = smallest / 40 + 1;
    for (uint32_t d = 0; d + 1 < smallest; d += d + 8 >= smallest ? 1 : step) {
      EXPECT_FALSE(check.Takes(w, h, d)) << "divisor " << d << " below the smallest is taken";
    }
  }
  // The sweep saw both kinds.
  EXPECT_GT(taken_sizes, 150u);
  EXPECT_GT(refused_sizes, 10u);
}

TEST(SearchDivisorRangeTest, NullPointersAreNotWritten) {
  uint32_t smallest = 0, chosen = 0;
  EXPECT_EQ(hdrSearchDivisorRange(640, 480, &smallest, nullptr), HDR_STATUS_OK);
  EXPECT_EQ(hdrSearchDivisorRange(640, 480, nullptr, &chosen), HDR_STATUS_OK);
  EXPECT_EQ(hdrSearchDivisorRange(640, 480, nullptr, nullptr), HDR_STATUS_OK);
  EXPECT_EQ(smallest, 27u);  // the record API's documented smallest for 640 x 480
  EXPECT_EQ(chosen, 45u);
  EXPECT_EQ(hdrSearchDivisorRange(124, 124, &smallest, &chosen), HDR_STATUS_OK);
  EXPECT_EQ(smallest, 36u);  // and for 124 x 124
  EXPECT_EQ(hdrSearchDivisorRange(120, 120, nullptr, nullptr), HDR_STATUS_BAD_ARGUMENT);
}

void IgnoreLog(int, const char*, const char*, void*) {}

// The whole exported call on real frames: the smallest divisor fuses, one
// below is refused with the record check's line and nothing written.
TEST(SearchDivisorRangeTest, WholeCallTakesTheSmallestAndRefusesOneBelow) {
  struct Size {
    uint32_t width, height;
  };
  const test::GammaTables tables = test::TestGammaTables();
  for (const Size s : {Size{124, 124}, Size{2048, 128}, Size{128, 516}, Size{640, 480}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    uint32_t smallest = 0;
    ASSERT_EQ(hdrSearchDivisorRange(s.width, s.height, &smallest, nullptr), HDR_STATUS_OK);
    test::ScenePairOptions o;
    o.width = s.width;
    o.height = s.height;
    const test::ScenePair input = test::MakeScenePair(o);

    test::ScenePair below = input;
    hdrParams record = test::TwoFrameRecord(below, tables, smallest - 1);
    int32_t result = 12345;
    seams::StartLogCapture();
    hdrTwoFrameCore(&record, &result);
    const std::string lines = seams::StopLogCapture();
    EXPECT_EQ(result, HDR_FAILURE);
    EXPECT_EQ(lines.rfind("hdrTwoFrameCore: record rejected, ", 0), 0u) << lines;
    EXPECT_TRUE(below.luma1 == input.luma1 && below.chroma1 == input.chroma1);

    test::ScenePair at = input;
    record = test::TwoFrameRecord(at, tables, smallest);
    hdrSetLogCallback(IgnoreLog, nullptr);
    hdrTwoFrameCore(&record, &result);
    hdrSetLogCallback(nullptr, nullptr);
    EXPECT_EQ(result, HDR_SUCCESS);
  }
}

}  // namespace
}  // namespace hdr
