// The two-frame tone map against a second, step-by-step transcription
// (tests/support/two_frame_oracle.h) on seeded inputs, compared exactly on
// every SIMD target: the chroma kernel for every count, the block histograms
// of a row range, the remapping of one stripe (column runs, bilinear blend of
// four curves, gains) and the whole stage with its two pairs of workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"
#include "tests/support/single_frame_oracle.h"
#include "tests/support/two_frame_oracle.h"

namespace hdr {
namespace {

namespace oracle = test::two_frame_oracle;
using Bins = std::vector<uint32_t>;

// Spare bytes placed after the kernel's output. The comparison runs over the whole vector, so a
// write past the count changes one of them and fails.
constexpr size_t kGuards = 8;
// Also fills the output planes of the stripe and stage tests. Rows outside a stripe must still
// hold it, because those planes are compared whole.
constexpr uint8_t kGuard8 = 0xA5;

TEST(TwoFrameTableConformance, CurveNewTwoFrameEqualsCurveNewEntryByEntry) {
  for (uint32_t i = 0; i < 128; ++i) {
    ASSERT_EQ(curveNewTwoFrame[i], test::oracle::CurveNew()[i]) << i;
  }
}

// ---------------------------------------------------------- chroma kernel

struct ChromaCase {
  const char* name;
  int16_t lo, hi;
};
// gtest finds this overload through the type's namespace and prints the case name in failures;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ChromaCase& c, std::ostream* os) { *os << c.name; }
const ChromaCase kChroma[] = {
    {"FusedRange", -511, 512},
    {"AnyValue", -32768, 32767},
};

class ChromaKernelConformance : public ::testing::TestWithParam<ChromaCase> {};
INSTANTIATE_TEST_SUITE_P(Values, ChromaKernelConformance, ::testing::ValuesIn(kChroma),
                         [](const ::testing::TestParamInfo<ChromaCase>& i) {
                           // The name becomes the suffix of the test name, so gtest needs it
                           // unique within the table and made of letters and digits.
                           return std::string(i.param.name);
                         });

TEST_P(ChromaKernelConformance, WritesExactlyCountBytes) {
  const ChromaCase c = GetParam();
  std::vector<uint32_t> counts = test::AwkwardWidths(1, 4099);
  // Count 0 goes in by hand. Both outputs are then nothing but spare bytes, so a single stray
  // write shows.
  counts.insert(counts.begin(), 0u);
  for (uint32_t n : counts) {
    SCOPED_TRACE("count " + std::to_string(n));
    const std::vector<int16_t> in = test::RandomI16(n, n * 3 + 1, c.lo, c.hi);
    // One gain serves two samples. Adding 1 after the halving covers the lone last sample of an
    // odd count: 5 samples need gains 0, 1 and 2, and 5 / 2 + 1 is 3. An even count has one gain
    // to spare.
    std::vector<uint16_t> gains = test::RandomU16(n / 2 + 1, n * 3 + 2);
    // The clamp's edges, spread over the pairs.
    const uint16_t edges[] = {0, 63, 64, 65, 128, 191, 192, 193, 1000, 65535};
    // Slots 0, 3, 6 and so on take the edges in turn, and slot 30 starts again at the first. The
    // two gains in between stay random.
    for (size_t j = 0; j < gains.size(); j += 3) gains[j] = edges[(j / 3) % 10];
    std::vector<uint8_t> want(n + kGuards, kGuard8);
    oracle::ChromaProcess(in.data(), want.data(), gains.data(), static_cast<int32_t>(n));
    test::ForEachSimdTarget([&] {
      std::vector<uint8_t> got(n + kGuards, kGuard8);
      hdrTwoFrameChromaProcess(in.data(), got.data(), gains.data(), static_cast<int32_t>(n));
      ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()));
    });
  }
}

// ------------------------------------------------------------- histograms

struct HistogramCase {
  const char* name;
  uint32_t width, height, first, end;
};
void PrintTo(const HistogramCase& c, std::ostream* os) { *os << c.name; }
// The 1082-row frame is cut at 544 here, while the remap cases below cut it at 542, so the two
// steps do not share one border. A width of 1080 gives eight blocks of 135 columns, an odd number.
// Empty must leave the grid as it was.
const HistogramCase kHistograms[] = {
    {"UpperHalf1080", 64, 1080, 0, 540},    {"LowerHalf1080", 64, 1080, 540, 1080},
    {"UpperHalf1082", 62, 1082, 0, 544},    {"LowerHalf1082", 62, 1082, 544, 1082},
    {"OddBlockWidth1080", 1080, 12, 0, 12}, {"Whole132", 132, 132, 0, 132},
    {"StartOffBorder", 100, 38, 7, 31},     {"Empty", 128, 128, 64, 64},
};

class HistogramConformance : public ::testing::TestWithParam<HistogramCase> {};
INSTANTIATE_TEST_SUITE_P(Ranges, HistogramConformance, ::testing::ValuesIn(kHistograms),
                         [](const ::testing::TestParamInfo<HistogramCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_P(HistogramConformance, AddsTheRangeToTheGrid) {
  const HistogramCase c = GetParam();
  const std::vector<uint16_t> luma =
      test::RandomU16(size_t{c.width} * c.height, c.width + c.height, 0, 1023);
  // Counts already in the grid stay and are added to.
  const Bins start = test::RandomU32(test::oracle::kGrid, c.first + 5, 0, 1000);
  Bins want = start;
  oracle::Histogram(luma.data(), want.data(), c.height, c.width, c.first, c.end);
  test::ForEachSimdTarget([&] {
    // A fresh copy for each target; reusing one grid would add the range's counts once more on
    // every pass.
    Bins got = start;
    hdrTwoFrameHistogram(luma.data(), got.data(), c.height, c.width, c.first, c.end);
    ASSERT_TRUE(got == want);
  });
}

// --------------------------------------------------------------- remapping

enum class GridKind { kCurves, kWords };

// kCurves takes block curves from CurveGrid. kWords takes arbitrary 32-bit words and also widens
// the chroma beyond the -511..512 of a fused frame.
struct EqualizeCase {
  const char* name;
  uint32_t width, height, start, end;
  GridKind grid;
};
void PrintTo(const EqualizeCase& c, std::ostream* os) { *os << c.name; }
// Bottom1082EndClamped ends at 1084, two rows past the frame. The planes hold 1082 rows, so both
// sides have to stop there. Middle640x480 starts and ends inside the frame, which leaves untouched
// rows above and below the stripe.
const EqualizeCase kEqualize[] = {
    {"Top1080", 64, 1080, 0, 540, GridKind::kCurves},
    {"Bottom1080", 64, 1080, 540, 1080, GridKind::kCurves},
    {"Top1082", 64, 1082, 0, 542, GridKind::kCurves},
    {"Bottom1082EndClamped", 64, 1082, 542, 1084, GridKind::kCurves},
    {"Runs1080Wide", 1080, 16, 0, 16, GridKind::kCurves},
    {"Middle640x480", 640, 480, 200, 330, GridKind::kCurves},
    {"Small132Words", 132, 132, 0, 68, GridKind::kWords},
    {"Narrow100x38Words", 100, 38, 20, 40, GridKind::kWords},
};

// Block curves whose top entries pass 1024, so the four-curve blend crosses
// 255 and the limit on output luma is used.
Bins CurveGrid(uint32_t seed) {
  std::mt19937 rng(seed);
  Bins g(test::oracle::kGrid);
  for (uint32_t b = 0; b < 64; ++b) {
    const uint32_t top = 900 + rng() % 250;
    // The ramp reaches top exactly at k = 1023, and noise of 0..2 is added to it. Where the ramp
    // is flat an entry can be lower than the one before, so code that needs sorted curves cannot
    // rely on this grid.
    for (uint32_t k = 0; k < 1024; ++k) g[b * 1024 + k] = top * (k + 1) / 1024 + rng() % 3;
  }
  return g;
}

struct Fused {
  std::vector<uint16_t> luma;
  std::vector<int16_t> chroma;
};

// A fused 16-bit frame: gradients and texture at every level 0..1023, with
// signed chroma around 0.
Fused FusedFrame(uint32_t width, uint32_t height, uint32_t seed) {
  Fused f;
  f.luma.resize(size_t{width} * height);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The two gradients reach 998 at most and the noise adds -30..30, so the sum can leave
      // 0..1023 at both ends and is limited below.
      int32_t v = static_cast<int32_t>(x * 700 / width + y * 300 / height) +
                  static_cast<int32_t>(rng() % 61) - 30;
      if (rng() % 97 == 0) v = (rng() & 1) ? 1023 : 0;
      f.luma[size_t{y} * width + x] = static_cast<uint16_t>(v < 0 ? 0 : v > 1023 ? 1023 : v);
    }
  }
  f.chroma = test::RandomI16(size_t{width} * (height / 2), seed + 1, -511, 512);
  return f;
}

// The fused input goes in the frame2 fields and the 8-bit result in the frame1 fields. The record
// only borrows these pointers, so the frame and the planes must outlive it. The input pointers are
// typed as bytes though the samples are 16 bits wide.
hdrParams RemapRecord(Fused& in, uint8_t* luma, uint8_t* chroma, uint32_t width, uint32_t height) {
  hdrParams p;
  // Fields not set below are zero or null; the stripe test has to add the grid and the row range
  // itself.
  std::memset(&p, 0, sizeof(p));
  p.frame2Luma = reinterpret_cast<uint8_t*>(in.luma.data());
  p.frame2Chroma = reinterpret_cast<uint8_t*>(in.chroma.data());
  p.frame1Luma = luma;
  p.frame1Chroma = chroma;
  p.width = width;
  p.height = height;
  p.reserved5 = 0xFEEDFACEu;
  return p;
}

class EqualizeConformance : public ::testing::TestWithParam<EqualizeCase> {};
INSTANTIATE_TEST_SUITE_P(Stripes, EqualizeConformance, ::testing::ValuesIn(kEqualize),
                         [](const ::testing::TestParamInfo<EqualizeCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_P(EqualizeConformance, StripeEqualsTheSteps) {
  const EqualizeCase c = GetParam();
  const uint32_t seed = c.width * 31 + c.height + c.start;
  Fused in = FusedFrame(c.width, c.height, seed);
  if (c.grid == GridKind::kWords) in.chroma = test::RandomI16(in.chroma.size(), seed + 9);
  Bins grid = c.grid == GridKind::kCurves ? CurveGrid(seed + 2)
                                          : test::RandomU32(test::oracle::kGrid, seed + 2);
  const size_t pixels = size_t{c.width} * c.height;
  std::vector<uint8_t> want_luma(pixels, kGuard8), want_chroma(pixels / 2, kGuard8);
  hdrParams p = RemapRecord(in, want_luma.data(), want_chroma.data(), c.width, c.height);
  p.histograms = grid.data();
  p.stripeStart = c.start;
  p.stripeEnd = c.end;
  oracle::Equalize(p);
  test::ForEachSimdTarget([&] {
    std::vector<uint8_t> got_luma(pixels, kGuard8), got_chroma(pixels / 2, kGuard8);
    // The copy keeps the input, grid and stripe of the oracle's record. Just the two output
    // pointers change, so the oracle's planes stay as the expected result.
    hdrParams q = p;
    q.frame1Luma = got_luma.data();
    q.frame1Chroma = got_chroma.data();
    ASSERT_EQ(hdrTwoFrameEqualize(&q), HDR_SUCCESS);
    ASSERT_EQ(0, std::memcmp(got_luma.data(), want_luma.data(), pixels)) << "luma";
    ASSERT_EQ(0, std::memcmp(got_chroma.data(), want_chroma.data(), pixels / 2)) << "chroma";
  });
}

// -------------------------------------------------------------- whole stage

struct TonemapCase {
  const char* name;
  uint32_t width, height;
};
void PrintTo(const TonemapCase& c, std::ostream* os) { *os << c.name; }
const TonemapCase kTonemaps[] = {
    {"Smallest128", 128, 128}, {"Odd132", 132, 132},      {"Rows1080", 64, 1080},
    {"Rows1082", 64, 1082},    {"Columns1080", 1080, 16}, {"Vga640x480", 640, 480},
    {"Narrow100x38", 100, 38},
};

void IgnoreLog(int, const char*, const char*, void*) {}

// The stage's profiling lines are not what these tests look at.
class TonemapConformance : public ::testing::TestWithParam<TonemapCase> {
 protected:
  void SetUp() override { hdrSetLogCallback(&IgnoreLog, nullptr); }
  void TearDown() override { hdrSetLogCallback(nullptr, nullptr); }
};
INSTANTIATE_TEST_SUITE_P(Sizes, TonemapConformance, ::testing::ValuesIn(kTonemaps),
                         [](const ::testing::TestParamInfo<TonemapCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_P(TonemapConformance, StageEqualsTheSteps) {
  const TonemapCase c = GetParam();
  Fused in = FusedFrame(c.width, c.height, c.width * 17 + c.height);
  const size_t pixels = size_t{c.width} * c.height;
  std::vector<uint8_t> want_luma(pixels, kGuard8), want_chroma(pixels / 2, kGuard8);
  hdrParams p = RemapRecord(in, want_luma.data(), want_chroma.data(), c.width, c.height);
  // Both sides start from a reversed row range, 77 down to 3, and from the null histograms pointer
  // left by RemapRecord. The stripe test, in contrast, fills these three fields with real values.
  p.stripeStart = 77;
  p.stripeEnd = 3;
  oracle::Tonemap(p);
  test::ForEachSimdTarget([&] {
    std::vector<uint8_t> got_luma(pixels, kGuard8), got_chroma(pixels / 2, kGuard8);
    // Each target starts from the same record. The stage gets a pointer, so a field it changed
    // would otherwise carry over to the next pass.
    hdrParams q = p;
    q.frame1Luma = got_luma.data();
    q.frame1Chroma = got_chroma.data();
    ASSERT_EQ(hdrTwoFrameTonemap(&q), HDR_SUCCESS);
    ASSERT_EQ(0, std::memcmp(got_luma.data(), want_luma.data(), pixels)) << "luma";
    ASSERT_EQ(0, std::memcmp(got_chroma.data(), want_chroma.data(), pixels / 2)) << "chroma";
  });
}

}  // namespace
}  // namespace hdr
