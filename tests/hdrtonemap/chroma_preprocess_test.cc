// Chroma preprocessing: worked bytes, the addressing of each chroma format,
// and the vector kernel against its scalar reference on every target.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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
      {19, 228, 95}, {19, 28, -96}, {20, 228, 100}, {20, 28, -100},  {0, 228, 0},
      {0, 28, 0},    {0, 0, 0},     {255, 0, -128}, {255, 255, 127}, {10, 0, -64},
      {1, 255, 6},   {1, 0, -7},    {128, 128, 0},  {19, 128, 0},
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

// Also with padded rows: the kernel walks both planes by their own strides
// and leaves the padding alone.
TEST(SingleFramePreprocessTest, VectorKernelEqualsReferenceOnAwkwardWidths) {
  for (const FormatArgs& f : kFormats) {
    SCOPED_TRACE(f.name);
    for (uint32_t width : test::AwkwardWidths(2, 1400, 2)) {
      for (const size_t pad : {size_t{0}, size_t{13}}) {
        const uint32_t height = 5;
        const uint32_t rows = height / f.rows_div, samples = width / f.samples_div;
        const size_t luma_stride = width + pad, chroma_stride = size_t{samples} * 2 + pad / 2;
        // Luma concentrated around the threshold so both branches meet in a vector.
        std::vector<uint8_t> luma = test::RandomBytes(luma_stride * height, width, 0, 40);
        const std::vector<uint8_t> noise = test::RandomBytes(luma.size(), width + 7);
        for (size_t i = 0; i < luma.size(); i += 5) luma[i] = noise[i];
        const size_t bytes = size_t{rows} * chroma_stride;
        const std::vector<uint8_t> input = test::RandomBytes(bytes + 1, width * 3 + 1);
        std::vector<uint8_t> expect = input;
        ref::SingleFramePreprocess(luma.data(), luma_stride, expect.data(), chroma_stride, rows,
                                   samples, f.step, f.rows_per);
        ASSERT_EQ(expect[bytes], input[bytes]);
        for (size_t r = 0; r < rows; ++r) {
          for (size_t i = size_t{samples} * 2; i < chroma_stride; ++i) {
            ASSERT_EQ(expect[r * chroma_stride + i], input[r * chroma_stride + i]) << "padding";
          }
        }
        test::ForEachSimdTarget([&] {
          std::vector<uint8_t> got = input;  // last byte: guard after the plane
          SingleFramePreprocess(luma.data(), luma_stride, got.data(), chroma_stride, rows, samples,
                                f.step, f.rows_per);
          ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), got.size()))
              << "width " << width << " pad " << pad;
        });
      }
    }
  }
}

// Bytes that end where a page that cannot be read begins, so that a read one
// byte past them faults.
class PageEndBytes {
 public:
  explicit PageEndBytes(size_t n) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    span_ = ((n + page_ - 1) / page_ + 1) * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) base_ = nullptr;
    if (base_ != nullptr) mprotect(base_ + span_ - page_, page_, PROT_NONE);
    data_ = base_ != nullptr ? base_ + span_ - page_ - n : nullptr;
  }
  ~PageEndBytes() {
    if (base_ != nullptr) munmap(base_, span_);
  }
  PageEndBytes(const PageEndBytes&) = delete;
  PageEndBytes& operator=(const PageEndBytes&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t page_, span_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// A luma plane that ends at the last sample's pixel: the kernel reads no byte
// past it, on any target, and still gives the reference's values.
struct EndCase {
  const char* name;
  uint32_t rows, samples, step, rows_per;
};
constexpr EndCase kEndCases[] = {
    {"StepTwoOneRowPerRowLanesMultiple", 3, 32, 2, 1},
    {"StepTwoTwoRowsPerRow", 3, 32, 2, 2},
    {"StepTwoOddSamples", 2, 37, 2, 1},
    {"StepTwoOneSample", 1, 1, 2, 1},
    {"StepOne", 3, 33, 1, 2},
};

TEST(SingleFramePreprocessTest, ReadsNoLumaPastTheLastSamplesPixel) {
  for (const EndCase& e : kEndCases) {
    SCOPED_TRACE(e.name);
    const size_t row = size_t{e.samples} * e.step;
    const size_t luma_bytes = (e.rows - 1) * e.rows_per * row + (e.samples - 1) * e.step + 1;
    PageEndBytes luma(luma_bytes);
    ASSERT_NE(luma.data(), nullptr);
    const std::vector<uint8_t> values = test::RandomBytes(luma_bytes, e.samples, 0, 40);
    std::memcpy(luma.data(), values.data(), luma_bytes);
    const std::vector<uint8_t> input = test::RandomBytes(size_t{e.rows} * e.samples * 2, 9);
    std::vector<uint8_t> expect = input;
    ref::SingleFramePreprocess(values.data(), row, expect.data(), size_t{e.samples} * 2, e.rows,
                               e.samples, e.step, e.rows_per);
    test::ForEachSimdTarget([&] {
      std::vector<uint8_t> got = input;
      hdrSingleFramePreprocess(luma.data(), got.data(), e.rows, e.samples, e.step, e.rows_per);
      ASSERT_EQ(got, expect);
    });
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
