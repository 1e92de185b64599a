// Exposure-ratio estimation on frames built from uniform 4 x 4 blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "taviro_hdr.h"

namespace hdr {
namespace {

// Thresholds: block sums 16 * 10 = 160 and 16 * 900 = 14400, so a uniform
// block of value v counts when 10 < v < 900.
std::vector<uint32_t> GreenTable() {
  std::vector<uint32_t> table(256, 0);
  table[20] = 10;
  table[220] = 900;
  return table;
}

void FillBlock(std::vector<uint16_t>& frame, uint32_t width, uint32_t bx, uint32_t by,
               uint16_t value) {
  for (uint32_t y = 4 * by; y < 4 * by + 4; ++y) {
    for (uint32_t x = 4 * bx; x < 4 * bx + 4; ++x) frame[y * width + x] = value;
  }
}

uint32_t Estimate(std::vector<uint16_t>& frame1, std::vector<uint16_t>& frame2, uint32_t width,
                  uint32_t height, hdrParams* params) {
  static const std::vector<uint32_t> table = GreenTable();
  *params = hdrParams{};
  params->frame1Linear = frame1.data();
  params->frame2Linear = frame2.data();
  params->width = width;
  params->height = height;
  params->invGammaG = table.data();
  params->lumaRatio = 77;
  uint32_t ratio = 12345;
  hdrTwoFrameGetRatio(params, &ratio);
  return ratio;
}

// Two side-by-side blocks per frame (8 x 4 pixels).
struct RatioCase {
  const char* name;
  uint16_t frame1[2];
  uint16_t frame2[2];
  uint32_t expected;
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

constexpr RatioCase kRatioCases[] = {
    {"IdenticalFrames", {100, 100}, {100, 100}, 16},
    {"TwiceAsBright", {200, 400}, {100, 200}, 32},
    {"FourTimesIsLimitedTo63", {800, 800}, {200, 200}, 63},
    {"DarkerFrame1", {50, 50}, {100, 100}, 8},
    {"MuchDarkerFrame1GivesZero", {11, 11}, {899, 899}, 0},
    {"Ratio199TruncatesTo31", {199, 199}, {100, 100}, 31},  // q = 254 each
    {"MeanOfBlockRatios", {100, 200}, {100, 100}, 24},      // (128 + 256) / 2 / 8
    {"JustInsideBothThresholds", {11, 899}, {11, 899}, 16},
    {"Frame1AtLowThresholdExcluded", {100, 10}, {100, 100}, 16},
    {"Frame1AtHighThresholdExcluded", {100, 900}, {100, 100}, 16},
    {"Frame2SaturatedExcluded", {100, 100}, {100, 900}, 16},
    {"Frame2DarkExcluded", {100, 100}, {100, 10}, 16},
    {"AllBlackGives63", {0, 0}, {0, 0}, 63},
    {"AllSaturatedGives63", {1000, 1000}, {1000, 1000}, 63},
};

class RatioTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioTest, EstimatesFromUsableBlocks) {
  const RatioCase& c = GetParam();
  std::vector<uint16_t> frame1(8 * 4), frame2(8 * 4);
  for (uint32_t b = 0; b < 2; ++b) {
    FillBlock(frame1, 8, b, 0, c.frame1[b]);
    FillBlock(frame2, 8, b, 0, c.frame2[b]);
  }
  hdrParams params;
  EXPECT_EQ(Estimate(frame1, frame2, 8, 4, &params), c.expected);
  EXPECT_EQ(params.ratioLowThreshold, 160u);
  EXPECT_EQ(params.ratioHighThreshold, 14400u);
  EXPECT_EQ(params.lumaRatio, 77u) << "the estimate goes to the result word only";
}

std::string CaseName(const ::testing::TestParamInfo<RatioCase>& c) { return c.param.name; }
INSTANTIATE_TEST_SUITE_P(Blocks, RatioTest, ::testing::ValuesIn(kRatioCases), CaseName);

// Sizes that are not multiples of 4: the partial blocks at the right and
// bottom edges are ignored (their values would pull the estimate to 32), and
// the frames are allocated to their exact size so that a read past them is
// caught by the address sanitizer.
TEST(RatioEdges, PartialBlocksAreSkipped) {
  struct Size {
    uint32_t width, height;
  };
  for (const Size size : {Size{10, 4}, Size{8, 7}, Size{11, 9}}) {
    const uint32_t width = size.width, height = size.height;
    std::vector<uint16_t> frame1(width * height, 200), frame2(width * height, 100);
    for (uint32_t by = 0; by < height / 4; ++by) {
      for (uint32_t bx = 0; bx < width / 4; ++bx) FillBlock(frame2, width, bx, by, 200);
    }
    hdrParams params;
    EXPECT_EQ(Estimate(frame1, frame2, width, height, &params), 16u) << width << " x " << height;
  }
}

}  // namespace
}  // namespace hdr
