// The tone-mapping stages against a second, step-by-step transcription of
// their arithmetic (tests/support/single_frame_oracle.h) on seeded random
// inputs: primitives, constant tables, histogram stage, preprocessing,
// equalisation and the epsilon filter, on every SIMD target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrtonemap/tone_curve.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"
#include "tests/support/single_frame_oracle.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

namespace oracle = test::oracle;
using Bins = std::vector<uint32_t>;

// recipTable has 1024 entries and curveNew 128. The index is streamed after each check, so a
// mismatch names the first wrong entry.
TEST(ConstantTablesConformance, RecipTableAndCurveNewEntryByEntry) {
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(recipTable[i], oracle::Recip(i)) << i;
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(curveNew[i], oracle::CurveNew()[i]) << i;
}

// Histograms of several kinds, each run through the block recipe by the
// exported primitives and by the oracle, compared after every step.
struct HistogramKind {
  const char* name;
  // Builds 1024 bins from the seed alone, so a failing seed reproduces the same histogram.
  Bins (*make)(uint32_t seed);
};
// googletest finds this by argument-dependent lookup and prints the kind's name instead of the raw
// bytes of two pointers.
void PrintTo(const HistogramKind& k, std::ostream* os) { *os << k.name; }

Bins BlockCounts(uint32_t seed) {
  // A block of a picture: a few hundred levels, counts on every fourth bin.
  std::mt19937 rng(seed);
  Bins h(1024, 0);
  const uint32_t centre = rng() % 256, spread = 1 + rng() % 60;
  for (uint32_t n = 0; n < 40000; ++n) {
    // The sum is signed because centre - spread can fall below zero. With centre 3 and spread 10,
    // y runs from -7 to 12, and the clamp piles the negative levels into bin 0. At the other end,
    // level 255 lands in bin 1020, the highest one used.
    const int32_t y = static_cast<int32_t>(centre) + static_cast<int32_t>(rng() % (2 * spread)) -
                      static_cast<int32_t>(spread);
    h[4 * static_cast<uint32_t>(y < 0 ? 0 : y > 255 ? 255 : y)] += 1;
  }
  return h;
}
Bins Spikes(uint32_t seed) {
  // A few levels only: large clipped excesses, divisions above 4095.
  std::mt19937 rng(seed);
  Bins h(1024, 0);
  // The three draws may hit the same bin and then add up. The worst case is 6000000, which still
  // fits 32 bits.
  for (int n = 0; n < 3; ++n) h[4 * (rng() % 256)] += 1 + rng() % 2000000;
  return h;
}
Bins SmallCounts(uint32_t seed) { return test::RandomU32(1024, seed, 0, 40); }
// No range is passed here, unlike SmallCounts, so sums over these bins can wrap modulo 2^32 and
// both sides have to wrap alike.
Bins Words(uint32_t seed) { return test::RandomU32(1024, seed); }

const HistogramKind kKinds[] = {
    {"BlockCounts", &BlockCounts},
    {"Spikes", &Spikes},
    {"SmallCounts", &SmallCounts},
    {"Words", &Words},
};

class PrimitivesConformanceTest : public ::testing::TestWithParam<HistogramKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, PrimitivesConformanceTest, ::testing::ValuesIn(kKinds));

// The order is that of a block in the histogram stage: four filter passes, normalisation, then the
// limiter. Each step works in place on the result of the one before, and got and want are compared
// after each, so a failure points at the step that diverged.
TEST_P(PrimitivesConformanceTest, BlockRecipeEqualsTheStepsOneByOne) {
  const Bins limit = oracle::LimitTable();
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bins got = GetParam().make(seed), want = got;
    Bins a(1024), b(1024);
    for (int n = 0; n < 4; ++n) {
      // The second argument is scratch for the exported primitive. The oracle needs none, so only
      // the bins are compared.
      hdrTonemapIntraFilterHistogram(got.data(), a.data());
      oracle::Filter(want.data());
      ASSERT_EQ(got, want) << "filter " << n;
    }
    // The limiter once on the raw bins (wide excess) and once normalised.
    Bins raw_got = got, raw_want = got;
    // Random limits, unlike the real table, follow no curve. The limiter runs on copies here, so
    // the main chain goes on from the filtered bins.
    const Bins random_limit = test::RandomU32(1024, seed + 1000, 0, 1u << 22);
    hdrTonemapContrastControl(raw_got.data(), a.data(), b.data(), random_limit.data());
    oracle::ContrastControl(raw_want.data(), random_limit.data());
    ASSERT_EQ(raw_got, raw_want) << "limiter on raw bins";

    // Both calls rescale their bins in place and also return a value. The macro evaluates each
    // argument once, so the bins are normalised exactly once, and the next line compares them.
    ASSERT_EQ(hdrTonemapHistogramNorm(got.data()), oracle::Norm(want.data()));
    ASSERT_EQ(got, want) << "norm";
    hdrTonemapContrastControl(got.data(), a.data(), b.data(), limit.data());
    oracle::ContrastControl(want.data(), limit.data());
    ASSERT_EQ(got, want) << "limiter";

    // The seed offsets keep the blocks different from one another. Two of them are arbitrary
    // words, so the sums in the averages can wrap. raw_got serves as the fifth block, already
    // shown equal to raw_want.
    const Bins c = GetParam().make(seed + 77), d = Words(seed + 78), e = Words(seed + 79);
    Bins out3(1024), out5(1024), want3(1024), want5(1024);
    hdrAverageHistogramThreeBlocks(got.data(), c.data(), d.data(), out3.data());
    oracle::Three(got.data(), c.data(), d.data(), want3.data());
    hdrAverageHistogramFiveBlocks(got.data(), c.data(), d.data(), e.data(), raw_got.data(),
                                  out5.data());
    oracle::Five(got.data(), c.data(), d.data(), e.data(), raw_got.data(), want5.data());
    ASSERT_EQ(out3, want3);
    ASSERT_EQ(out5, want5);
  }
}

// ------------------------------------------------------- histogram stage

struct Size {
  uint32_t width, height;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Every width is even, since hdrHistogramProcess rejects odd ones. Sizes below eight blocks leave
// some blocks empty: a width of 6 fills three block columns of two pixels. Height 1 leaves a
// format with halved chroma rows no chroma at all.
const Size kSizes[] = {{2, 1},  {4, 3},   {6, 5},     {8, 8},   {10, 17},   {16, 2},
                       {18, 9}, {24, 31}, {100, 100}, {98, 37}, {640, 480}, {1282, 19}};

hdrParams RecordFor(uint8_t* luma, uint8_t* chroma, uint32_t width, uint32_t height,
                    uint32_t format) {
  hdrParams p;
  // Zeroing first leaves the fields not set below, such as histograms and the stripe bounds, null
  // or zero until a test fills them. The record only borrows the planes, so they must outlive it.
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = luma;
  p.frame1Chroma = chroma;
  p.width = width;
  p.height = height;
  p.chromaFormat = format;
  return p;
}

class HistogramStageConformanceTest : public ::testing::TestWithParam<Size> {};
INSTANTIATE_TEST_SUITE_P(Sizes, HistogramStageConformanceTest, ::testing::ValuesIn(kSizes));

TEST_P(HistogramStageConformanceTest, RawAndFilteredGridsEqualTheSteps) {
  const Size s = GetParam();
  test::Frame f = test::SyntheticScene(s.width, s.height, 0, s.width * 7 + s.height);
  hdrParams p = RecordFor(f.luma.data(), f.chroma.data(), s.width, s.height, 0);
  Bins raw(oracle::kGrid, 0);
  // Height comes before width here, the reverse of Size and RecordFor. Swapped arguments would
  // still compile.
  hdrSingleFrameHistogram(&p, raw.data(), s.height, s.width);
  ASSERT_EQ(raw, oracle::RawHistograms(f.luma.data(), s.height, s.width));
  // The nonzero fill makes a grid entry that the stage failed to write show up as a difference.
  Bins filtered(oracle::kGrid, 0xCDCDCDCDu);
  ASSERT_EQ(hdrHistogramProcess(&p, filtered.data(), s.height, s.width), HDR_SUCCESS);
  ASSERT_EQ(filtered, oracle::FilteredGrid(f.luma.data(), s.height, s.width));
}

// ------------------------------------------- preprocessing, equalisation

// Luma crowded around the attenuation threshold, and chroma of all values.
test::Frame DarkFrame(uint32_t width, uint32_t height, uint32_t format, uint32_t seed) {
  test::Frame f;
  f.width = width;
  f.height = height;
  f.format = format;
  f.luma = test::RandomBytes(size_t{width} * height, seed, 0, 30);
  const std::vector<uint8_t> any = test::RandomBytes(f.luma.size(), seed + 1);
  // Every third pixel takes any value, so pixels on both sides of the threshold sit next to each
  // other. Attenuation starts below luma 20: a chroma offset of 100 stays 100 at luma 20 and
  // becomes 95 at 19.
  for (size_t i = 0; i < f.luma.size(); i += 3) f.luma[i] = any[i];
  f.chroma = test::RandomBytes(test::ChromaBytes(format, width, height), seed + 2);
  return f;
}

class PipelineStageConformanceTest : public ::testing::TestWithParam<Size> {};
INSTANTIATE_TEST_SUITE_P(Sizes, PipelineStageConformanceTest, ::testing::ValuesIn(kSizes));

TEST_P(PipelineStageConformanceTest, PreprocessingEqualsTheStepsInEveryFormat) {
  const Size s = GetParam();
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    const test::Frame input = DarkFrame(s.width, s.height, format, s.width + 31 * format);
    test::Frame want = input;
    const oracle::PreprocessArgs a = oracle::ArgsFor(format, s.width, s.height);
    oracle::Preprocess(want.luma.data(), want.chroma.data(), a);
    test::ForEachSimdTarget([&] {
      test::Frame got = input;
      hdrSingleFramePreprocess(got.luma.data(), got.chroma.data(), a.rows, a.samples, a.step,
                               a.rows_per);
      // A failed ASSERT leaves only this lambda, not the test body around it.
      ASSERT_TRUE(got.chroma == want.chroma);
      // Preprocessing reads luma but must not change it, so luma is compared with the input rather
      // than with the oracle's frame.
      ASSERT_TRUE(got.luma == input.luma);
    });
  }
}

// Grids of tone curves whose blends cross 255, and grids of arbitrary words
// whose products wrap.
Bins CurveGrid(uint32_t seed) {
  std::mt19937 rng(seed);
  Bins g(oracle::kGrid);
  for (uint32_t b = 0; b < 64; ++b) {
    // The last entry of a curve lies between 900 and 1151: top is 900 to 1149, plus a jitter of 0
    // to 2. The jitter can also make an entry smaller than the one before it, so the curves are
    // not strictly rising.
    const uint32_t top = 900 + rng() % 250;
    for (uint32_t k = 0; k < 1024; ++k) g[b * 1024 + k] = top * (k + 1) / 1024 + rng() % 3;
  }
  return g;
}

TEST_P(PipelineStageConformanceTest, EqualisationStripesEqualTheStepsInEveryFormat) {
  const Size s = GetParam();
  uint32_t e0, e1;
  oracle::StripeEnds(s.height, &e0, &e1);
  for (uint32_t format = 0; format < 4; ++format) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE("format " + std::to_string(format) + (kind ? " words" : " curves"));
      const uint32_t seed = s.width * 3 + s.height + 17 * format + kind;
      test::Frame input = DarkFrame(s.width, s.height, format, seed);
      // DarkFrame supplies the planes and the chroma, but its luma is mostly dark, so it is
      // replaced by bytes without a range. The offset 5 avoids the seeds DarkFrame used, which are
      // seed to seed + 2.
      input.luma = test::RandomBytes(input.luma.size(), seed + 5);
      const Bins grid = kind ? test::RandomU32(oracle::kGrid, seed) : CurveGrid(seed);
      test::Frame want = input;
      // The oracle runs once per grid, outside the target loop. Its second stripe continues on the
      // frame the first has already changed, just as the two calls below do.
      oracle::Equalize(want.luma.data(), want.chroma.data(), grid.data(), s.width, s.height, format,
                       0, e0);
      oracle::Equalize(want.luma.data(), want.chroma.data(), grid.data(), s.width, s.height, format,
                       e0, e1);
      test::ForEachSimdTarget([&] {
        test::Frame got = input;
        uint8_t none = 0;  // a one-row 4:2:0 frame has no chroma byte
        // data() of an empty vector may be null, so the record gets the address of a real byte
        // instead.
        uint8_t* chroma = got.chroma.empty() ? &none : got.chroma.data();
        hdrParams p = RecordFor(got.luma.data(), chroma, s.width, s.height, format);
        // The field is not const, hence the cast. All targets share this grid, so equalisation
        // must leave it unchanged.
        p.histograms = const_cast<uint32_t*>(grid.data());
        p.stripeStart = 0;
        p.stripeEnd = e0;
        ASSERT_EQ(hdrSingleFrameEqualize(&p), HDR_SUCCESS);
        // The second stripe starts where the first ended, on the same record and planes, so no row
        // is processed twice.
        p.stripeStart = e0;
        p.stripeEnd = e1;
        ASSERT_EQ(hdrSingleFrameEqualize(&p), HDR_SUCCESS);
        ASSERT_TRUE(got.luma == want.luma);
        ASSERT_TRUE(got.chroma == want.chroma);
      });
    }
  }
}

// ------------------------------------------------------------ epsilon

// 3277 sum / 2^15 lands exactly on a half only for sums of odd multiples of
// 16384: +16384 rounds up to 1639 and -16384 up to -1638.
TEST(EpsilonFilterConformance, ExactHalvesRoundUpwards) {
  test::ForEachSimdTarget([&] {
    std::vector<int16_t> image = {0, 16384};
    std::vector<int16_t> scratch(2);
    // Both samples must use the old values. Had the second seen the updated 1639, its difference
    // would be -14745 and the result 14909 instead of 14746.
    epsilonFilterSmooth(scratch.data(), image.data(), 1, 2, 2, 65536);
    EXPECT_EQ(image, (std::vector<int16_t>{1639, 14746}));
  });
}

TEST(EpsilonFilterConformance, FullRangeSamplesEqualTheSteps) {
  // A neighbour counts only if its difference is below the threshold. Zero and negative values
  // therefore admit none, 65535 excludes only the largest 16-bit difference, and 65536 admits all.
  const int32_t thresholds[] = {-70000, 0, 1, 2, 9, 10, 11, 1000, 40000, 65535, 65536, 70000};
  test::ForEachSimdTarget([&] {
    // The seed restarts inside the lambda, so every target sees the same images.
    uint32_t seed = 900;
    for (int32_t cols : {1, 2, 3, 7, 8, 9, 16, 17, 31, 33, 64, 65, 130}) {
      for (int32_t rows : {1, 2, 4}) {
        // The gap is 0, 1 or 2 samples: 9 columns give pitch 9, and 8 give 10. Gap samples are
        // part of the final comparison, so a write into them is caught, while scratch is sized
        // without any gap.
        const int32_t pitch = cols + (cols % 3);
        const std::vector<int16_t> input = test::RandomI16(size_t(rows) * pitch, ++seed);
        for (int32_t eps : thresholds) {
          SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " pitch " +
                       std::to_string(pitch) + " eps " + std::to_string(eps));
          std::vector<int16_t> got = input, want = input;
          std::vector<int16_t> scratch(size_t(rows) * cols);
          epsilonFilterSmooth(scratch.data(), got.data(), rows, cols, pitch, eps);
          oracle::Epsilon(want.data(), rows, cols, pitch, eps);
          ASSERT_EQ(got, want);
        }
      }
    }
  });
}

}  // namespace
}  // namespace hdr
