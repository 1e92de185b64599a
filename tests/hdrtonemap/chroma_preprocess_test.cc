// Chroma preprocessing: worked bytes, the addressing of each chroma format,
// and the vector kernel against its scalar reference on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hdrtonemap/chroma_preprocess.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

struct ByteCase {
  uint8_t luma, chroma;
  int8_t expect;
};

TEST(SingleFramePreprocessTest, WorkedBytes) {
  const ByteCase cases[] = {
      {19, 228, 95},  {19, 28, -96},   {20, 228, 100}, {20, 28, -100},
      {0, 228, 0},    {0, 28, 0},      {0, 0, 0},      {255, 0, -128},
      {255, 255, 127}, {10, 0, -64},   {1, 255, 6},    {1, 0, -7},
      {128, 128, 0},  {19, 128, 0},
  };
  for (const ByteCase& c : cases) {
    test::ForEachSimdTarget([&] {
      const uint8_t luma[2] = {c.luma, 77};
      uint8_t chroma[2] = {c.chroma, c.chroma};
      hdrSingleFramePreprocess(luma, chroma, 1, 1, 1, 1);
      EXPECT_EQ(static_cast<int8_t>(chroma[0]), c.expect) << int{c.luma} << " " << int{c.chroma};
      EXPECT_EQ(static_cast<int8_t>(chroma[1]), c.expect);
    });
  }
}

// Arguments of the four chroma formats for a width x height frame.
struct FormatArgs {
  const char* name;
  uint32_t rows_div, samples_div, step, rows_per;
};
constexpr FormatArgs kFormats[] = {
    {"H2V2", 2, 2, 2, 2}, {"H2V1", 1, 2, 2, 1}, {"H1V2", 2, 1, 1, 2}, {"H1V1", 1, 1, 1, 1}};

// The pixel of each sample: the top-left of its group. A luma plane that is
// dark only on those pixels must attenuate every sample, one that is dark
// everywhere else none.
TEST(SingleFramePreprocessTest, EachFormatReadsTheTopLeftPixelOfItsGroup) {
  const uint32_t width = 10, height = 6;
  for (const FormatArgs& f : kFormats) {
    SCOPED_TRACE(f.name);
    const uint32_t rows = height / f.rows_div, samples = width / f.samples_div;
    for (bool dark_on_sample_pixels : {true, false}) {
      std::vector<uint8_t> luma(width * height);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const bool sample_pixel = y % f.rows_per == 0 && x % f.step == 0;
          luma[y * width + x] = (sample_pixel == dark_on_sample_pixels) ? 0 : 200;
        }
      }
      std::vector<uint8_t> chroma(rows * samples * 2, 228);
      hdrSingleFramePreprocess(luma.data(), chroma.data(), rows, samples, f.step, f.rows_per);
      for (size_t i = 0; i < chroma.size(); ++i) {
        ASSERT_EQ(chroma[i], dark_on_sample_pixels ? 0 : 100) << i;
      }
    }
  }
}

TEST(SingleFramePreprocessTest, VectorKernelEqualsReferenceOnAwkwardWidths) {
  for (const FormatArgs& f : kFormats) {
    SCOPED_TRACE(f.name);
    for (uint32_t width : test::AwkwardWidths(2, 1400, 2)) {
      const uint32_t height = 5;
      const uint32_t rows = height / f.rows_div, samples = width / f.samples_div;
      // Luma concentrated around the threshold so both branches meet in a vector.
      std::vector<uint8_t> luma = test::RandomBytes(size_t{width} * height, width, 0, 40);
      const std::vector<uint8_t> noise = test::RandomBytes(luma.size(), width + 7);
      for (size_t i = 0; i < luma.size(); i += 5) luma[i] = noise[i];
      const size_t bytes = size_t{rows} * samples * 2;
      const std::vector<uint8_t> input = test::RandomBytes(bytes + 1, width * 3 + 1);
      std::vector<uint8_t> expect = input;
      ref::SingleFramePreprocess(luma.data(), expect.data(), rows, samples, f.step, f.rows_per);
      ASSERT_EQ(expect[bytes], input[bytes]);
      test::ForEachSimdTarget([&] {
        std::vector<uint8_t> got = input;  // last byte: guard after the plane
        hdrSingleFramePreprocess(luma.data(), got.data(), rows, samples, f.step, f.rows_per);
        ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), got.size())) << "width " << width;
      });
    }
  }
}

TEST(SingleFramePreprocessTest, NoSamplesTouchesNothing) {
  const uint8_t luma[4] = {0, 0, 0, 0};
  uint8_t chroma[4] = {1, 2, 3, 4};
  hdrSingleFramePreprocess(luma, chroma, 0, 0, 0, 0);
  hdrSingleFramePreprocess(luma, chroma, 2, 0, 2, 2);
  const uint8_t same[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(chroma, same, 4));
}

}  // namespace
}  // namespace hdr
