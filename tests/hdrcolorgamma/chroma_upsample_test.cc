// 2x chroma upsampling: hand-worked rows, the ends, the independence of the
// two bytes of a pair, and every SIMD target against the scalar reference
// with guard bytes after the output.
#include "hdrcolorgamma/chroma_upsample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

// Output of `width` pairs followed by guard bytes.
std::vector<uint8_t> GuardedOutput(int32_t width) {
  return std::vector<uint8_t>(2 * static_cast<size_t>(width) + kGuardBytes, kGuard);
}

void ExpectGuardsIntact(const std::vector<uint8_t>& out, int32_t width) {
  for (size_t i = 2 * static_cast<size_t>(width); i < out.size(); ++i) {
    ASSERT_EQ(out[i], kGuard) << "written past the row at byte " << i;
  }
}

struct HoriCase {
  const char* name;
  std::vector<uint8_t> src;  // (width + 1) / 2 pairs
  int32_t width;
  std::vector<uint8_t> expected;  // width pairs
};
void PrintTo(const HoriCase& c, std::ostream* os) { *os << c.name; }

class ChromaUpsampleHoriTest : public ::testing::TestWithParam<HoriCase> {};

TEST_P(ChromaUpsampleHoriTest, GivesWorkedValues) {
  const HoriCase& c = GetParam();
  std::vector<uint8_t> out = GuardedOutput(c.width);
  hdrChromaUpsampleHori(c.src.data(), out.data(), c.width);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 2 * c.width), c.expected);
  ExpectGuardsIntact(out, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChromaUpsampleHoriTest,
    ::testing::Values(HoriCase{"SinglePairIsCopied", {17, 201}, 1, {17, 201}},
                      HoriCase{"TwoOutputsCopyTheOnlyPair", {17, 201}, 2, {17, 201, 17, 201}},
                      // (P[k-1] + 3 P[k] + 2) >> 2 and (3 P[k] + P[k+1] + 2) >> 2.
                      HoriCase{"EvenWidthEndsAreCopies",
                               {0, 10, 100, 20, 200, 30},
                               6,
                               {0, 10, 25, 13, 75, 18, 125, 23, 175, 28, 200, 30}},
                      // Odd width: the last output (n = 4 = 2k) blends P[1] and P[2].
                      HoriCase{"OddWidthLastOutputBlends",
                               {0, 10, 100, 20, 200, 30},
                               5,
                               {0, 10, 25, 13, 75, 18, 125, 23, 175, 28}},
                      // One byte alternating 0 / 255 leaves the other byte flat.
                      HoriCase{"BytesOfAPairAreIndependent",
                               {0, 50, 255, 50, 0, 50},
                               6,
                               {0, 50, 64, 50, 191, 50, 191, 50, 64, 50, 0, 50}}),
    [](const ::testing::TestParamInfo<HoriCase>& i) { return std::string(i.param.name); });

TEST(ChromaUpsample2d, EndsAreTheVerticalBlendAlone) {
  const std::vector<uint8_t> a = {10, 200, 40, 0, 90, 255};
  const std::vector<uint8_t> b = {250, 0, 0, 60, 30, 255};
  // W = 1: (3 A[0] + B[0] + 2) >> 2 per byte.
  std::vector<uint8_t> out = GuardedOutput(1);
  hdrChromaUpsample2d(a.data(), b.data(), out.data(), 1);
  EXPECT_EQ(out[0], (3 * 10 + 250 + 2) >> 2);
  EXPECT_EQ(out[1], (3 * 200 + 0 + 2) >> 2);
  ExpectGuardsIntact(out, 1);
  // W = 2: both outputs are that blend.
  out = GuardedOutput(2);
  hdrChromaUpsample2d(a.data(), b.data(), out.data(), 2);
  EXPECT_EQ(out[2], out[0]);
  EXPECT_EQ(out[3], out[1]);
  ExpectGuardsIntact(out, 2);
  // W = 6: output 5 is the blend of the last pairs; W = 5: output 4 blends
  // columns 1 and 2 of both rows.
  out = GuardedOutput(6);
  hdrChromaUpsample2d(a.data(), b.data(), out.data(), 6);
  EXPECT_EQ(out[10], (3 * 90 + 30 + 2) >> 2);
  EXPECT_EQ(out[11], (3 * 255 + 255 + 2) >> 2);
  out = GuardedOutput(5);
  hdrChromaUpsample2d(a.data(), b.data(), out.data(), 5);
  EXPECT_EQ(out[8], (3 * 40 + 9 * 90 + 0 + 3 * 30 + 8) >> 4);
  EXPECT_EQ(out[9], (3 * 0 + 9 * 255 + 60 + 3 * 255 + 8) >> 4);
  ExpectGuardsIntact(out, 5);
}

// With both rows equal, (9a + 3a' + 3a + a' + 8) >> 4 = (3a + a' + 2) >> 2:
// the two-row form must then agree with the horizontal one everywhere.
TEST(ChromaUpsample2d, EqualRowsGiveTheHorizontalUpsampling) {
  for (uint32_t w : test::AwkwardWidths(1, 4099)) {
    const int32_t width = static_cast<int32_t>(w);
    const std::vector<uint8_t> src = test::RandomBytes(2 * ((w + 1) / 2), w);
    std::vector<uint8_t> hori = GuardedOutput(width);
    std::vector<uint8_t> two = GuardedOutput(width);
    hdrChromaUpsampleHori(src.data(), hori.data(), width);
    hdrChromaUpsample2d(src.data(), src.data(), two.data(), width);
    ASSERT_EQ(hori, two) << "width " << w;
  }
}

TEST(ChromaUpsample, NonPositiveWidthWritesNothing) {
  const std::vector<uint8_t> src = {1, 2};
  std::vector<uint8_t> out(kGuardBytes, kGuard);
  hdrChromaUpsampleHori(src.data(), out.data(), 0);
  hdrChromaUpsample2d(src.data(), src.data(), out.data(), -3);
  ExpectGuardsIntact(out, 0);
}

TEST(ChromaUpsample, EveryTargetMatchesTheReference) {
  test::ForEachSimdTarget([] {
    for (uint32_t w : test::AwkwardWidths(1, 4099)) {
      const int32_t width = static_cast<int32_t>(w);
      const size_t pairs = (w + 1) / 2;
      // Inputs exactly as long as the kernels may read, so that an overread
      // shows under the address sanitizer.
      const std::vector<uint8_t> a = test::RandomBytes(2 * pairs, 3 * w + 1);
      const std::vector<uint8_t> b = test::RandomBytes(2 * pairs, 3 * w + 2);
      std::vector<uint8_t> got = GuardedOutput(width);
      std::vector<uint8_t> want = GuardedOutput(width);
      hdrChromaUpsampleHori(a.data(), got.data(), width);
      ref::ChromaUpsampleHori(a.data(), want.data(), width);
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size())) << "hori, width " << w;
      got = GuardedOutput(width);
      want = GuardedOutput(width);
      hdrChromaUpsample2d(a.data(), b.data(), got.data(), width);
      ref::ChromaUpsample2d(a.data(), b.data(), want.data(), width);
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size())) << "2d, width " << w;
      ExpectGuardsIntact(got, width);
    }
  });
}

}  // namespace
}  // namespace hdr
