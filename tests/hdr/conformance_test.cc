// The whole single-frame call against a second, step-by-step transcription
// of the pipeline (tests/support/single_frame_oracle.h): preprocessing,
// histogram stage, the driver's two stripes and the equalisation, in every
// chroma format, on every SIMD target, with the record fields it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "taviro_hdr.h"
#include "tests/support/simd_targets.h"
#include "tests/support/single_frame_oracle.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

namespace oracle = test::oracle;

struct Size {
  uint32_t width, height;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class SingleFrameConformanceTest : public ::testing::TestWithParam<Size> {};
// The stripe heights 1, 3, 479, 480, 481; the smallest widths; a width whose
// block borders fall on odd columns.
INSTANTIATE_TEST_SUITE_P(Sizes, SingleFrameConformanceTest,
                         ::testing::Values(Size{2, 1}, Size{4, 3}, Size{8, 2}, Size{6, 7},
                                           Size{34, 479}, Size{34, 480}, Size{20, 481},
                                           Size{100, 100}, Size{320, 240}));

TEST_P(SingleFrameConformanceTest, CallEqualsTheStepsInEveryFormat) {
  const Size s = GetParam();
  uint32_t e0, e1;
  oracle::StripeEnds(s.height, &e0, &e1);
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    const test::Frame input = test::SyntheticScene(s.width, s.height, format, s.width + format);
    test::Frame want = input;
    uint8_t none = 0;  // a one-row 4:2:0 frame has no chroma byte
    oracle::SingleFrame(want.luma.data(), want.chroma.empty() ? &none : want.chroma.data(), s.width,
                        s.height, format);
    test::ForEachSimdTarget([&] {
      test::Frame got = input;
      hdrParams p;
      std::memset(&p, 0, sizeof(p));
      p.frame1Luma = got.luma.data();
      p.frame1Chroma = got.chroma.empty() ? &none : got.chroma.data();
      p.width = s.width;
      p.height = s.height;
      p.chromaFormat = format;
      p.stripeStart = 5;
      p.stripeEnd = 7;
      int32_t result = 99;
      hdrSingleFrameCore(&p, &result);
      ASSERT_EQ(result, HDR_SUCCESS);
      ASSERT_TRUE(got.luma == want.luma);
      ASSERT_TRUE(got.chroma == want.chroma);
      EXPECT_EQ(p.stripeStart, e1);
      EXPECT_EQ(p.stripeEnd, e1);
      EXPECT_EQ(p.histograms, nullptr);
    });
  }
}

}  // namespace
}  // namespace hdr
