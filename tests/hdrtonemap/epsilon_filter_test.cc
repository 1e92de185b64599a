#include "hdrtonemap/epsilon_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr int16_t kUntouched = 0x5A5A;

struct SmoothCase {
  const char* name;
  int32_t rows, cols, pitch, epsilon;
  std::vector<int16_t> image;     // rows x pitch samples
  std::vector<int16_t> expected;  // rows x pitch samples
};

void PrintTo(const SmoothCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int16_t> kPeak = {100, 100, 100, 100, 110, 100, 100, 100, 100};
const std::vector<int16_t> kPeakSmoothed = {100, 101, 100, 101, 106, 101, 100, 101, 100};

const SmoothCase kCases[] = {
    {"PeakBelowThreshold", 3, 3, 3, 20, kPeak, kPeakSmoothed},
    // A difference of exactly epsilon is an edge.
    {"PeakAtThreshold", 3, 3, 3, 10, kPeak, kPeak},
    {"PeakJustBelowThreshold", 3, 3, 3, 11, kPeak, kPeakSmoothed},
    {"ZeroThreshold", 3, 3, 3, 0, kPeak, kPeak},
    {"NegativeThreshold", 3, 3, 3, -5, kPeak, kPeak},
    // A tenth of +-50 rounds half up: 5 and -5.
    {"PairRoundsHalfUp", 1, 2, 2, 100, {0, 50}, {5, 45}},
    {"OneSample", 1, 1, 1, 1000, {-1234}, {-1234}},
    // Differences of the full 16-bit range need 32 bits.
    {"FullRangeDifferences", 1, 2, 2, 65536, {32767, -32768}, {26213, -26214}},
    // The step is (3277 sum + 16384) >> 15, not the exact rounded tenth:
    // the centre's sum 262140 moves it by 26216 to -6552 (a tenth: -6554).
    {"StepIsTheFixedPointTenth",
     3,
     3,
     3,
     65536,
     {0, 32767, 0, 32767, -32768, 32767, 0, 32767, 0},
     {6554, 19659, 6554, 19659, -6552, 19659, 6554, 19659, 6554}},
    // Some neighbours qualify, some are edges.
    {"MixedEdges", 2, 3, 3, 400, {-300, 7, 12, 900, -5, 3}, {-269, -24, 11, 900, -3, 3}},
    // Samples past cols are neither read (40 would qualify as a right
    // neighbour) nor written.
    {"PitchWiderThanCols", 2, 2, 3, 100, {0, 50, 40, 50, 0, 40}, {10, 40, 40, 40, 10, 40}},
    {"NoRows", 0, 3, 3, 100, {1, 2, 3}, {1, 2, 3}},
};

class EpsilonFilterTest : public ::testing::TestWithParam<SmoothCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, EpsilonFilterTest, ::testing::ValuesIn(kCases));

TEST_P(EpsilonFilterTest, SmoothsInPlace) {
  const SmoothCase& c = GetParam();
  std::vector<int16_t> image = c.image;
  const size_t plane = static_cast<size_t>(c.rows > 0 ? c.rows : 0) * static_cast<size_t>(c.cols);
  std::vector<int16_t> scratch(plane + 4, kUntouched);
  epsilonFilterSmooth(scratch.data(), image.data(), c.rows, c.cols, c.pitch, c.epsilon);
  EXPECT_EQ(image, c.expected);
  for (size_t i = plane; i < scratch.size(); ++i) EXPECT_EQ(scratch[i], kUntouched) << i;
}

// The vector rows equal the scalar oracle bit for bit on every target, for
// awkward widths, one to five rows, row pitches with a gap, and thresholds
// from none to all of the 16-bit range.
TEST(EpsilonFilterSimdTest, MatchesReferenceOnEveryTarget) {
  const int32_t thresholds[] = {-1, 0, 1, 300, 65536};
  test::ForEachSimdTarget([&] {
    uint32_t seed = 1;
    for (uint32_t cols : test::AwkwardWidths(1, 1283)) {
      for (int32_t rows = 1; rows <= 5; rows += 2) {
        for (int32_t gap : {0, 3}) {
          const int32_t pitch = static_cast<int32_t>(cols) + gap;
          // Narrow values so that many differences fall below the threshold,
          // with the 16-bit extremes forced in.
          std::vector<int16_t> input = test::RandomI16(size_t(rows) * pitch, ++seed, -400, 400);
          input[input.size() / 2] = -32768;
          input[input.size() / 3] = 32767;
          for (int32_t epsilon : thresholds) {
            SCOPED_TRACE("cols " + std::to_string(cols) + " rows " + std::to_string(rows) +
                         " pitch " + std::to_string(pitch) + " epsilon " + std::to_string(epsilon));
            std::vector<int16_t> simd = input, oracle = input;
            std::vector<int16_t> scratch(size_t(rows) * cols), scratch_ref(scratch.size());
            epsilonFilterSmooth(scratch.data(), simd.data(), rows, int32_t(cols), pitch, epsilon);
            ref::EpsilonFilterSmooth(scratch_ref.data(), oracle.data(), rows, int32_t(cols), pitch,
                                     epsilon);
            ASSERT_EQ(simd, oracle);
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace hdr
