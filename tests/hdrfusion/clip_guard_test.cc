// The robust blend's guard: the kernel on every SIMD target against its
// scalar reference at awkward counts, and the fusion stage's rule checked
// pixel by pixel: a clipped frame-1 pixel takes frame 2 (never below frame
// 1's level) whatever its mask, every other pixel blends as without the
// guard; where frame 2 is far below frame 1's clip (something moved in),
// the run takes the levels on either side of it.
#include "hdrfusion/clip_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdrcolorgamma/gamma_presets.h"
#include "hdrfusion/fusion_stripe.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr size_t kGuards = 16;
constexpr uint8_t kGuardByte = 0xA7;

struct GuardCase {
  const char* name;
  uint16_t code;
  uint16_t lo, hi;  // range of the codes
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardKernelTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardKernelTest, EveryTargetMatchesTheReferenceAndWritesNothingPastTheEnd) {
  const GuardCase& c = GetParam();
  test::ForEachSimdTarget([&] {
    for (uint32_t n : test::AwkwardWidths(1, 1100)) {
      const auto r = test::RandomU16(n, 3 * n + 1, c.lo, c.hi);
      const auto g = test::RandomU16(n, 3 * n + 2, c.lo, c.hi);
      const auto b = test::RandomU16(n, 3 * n + 3, c.lo, c.hi);
      std::vector<uint8_t> want = test::RandomBytes(n, n + 7);
      want.resize(n + kGuards, kGuardByte);
      std::vector<uint8_t> got = want;
      ref::GuardClippedWeights(r.data(), g.data(), b.data(), want.data(), n, c.code);
      GuardClippedWeights(r.data(), g.data(), b.data(), got.data(), n, c.code);
      ASSERT_EQ(got, want) << "n = " << n;
      for (size_t i = 0; i < n; ++i) {
        const bool clipped = r[i] >= c.code || g[i] >= c.code || b[i] >= c.code;
        if (clipped) {
          ASSERT_EQ(want[i], 0) << i;
        }
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Codes, GuardKernelTest,
    ::testing::Values(GuardCase{"TheLibrarysCodeAroundTheTop", kClippedCode, 240, 255},
                      GuardCase{"FullCodeRange", kClippedCode, 0, 255},
                      GuardCase{"CodeZeroClipsEverything", 0, 0, 255},
                      GuardCase{"CodeOneLeavesOnlyZeros", 1, 0, 2},
                      GuardCase{"TopCodeOnly", 255, 250, 255},
                      GuardCase{"CodesPast8Bits", 1000, 900, 1100}),
    [](const ::testing::TestParamInfo<GuardCase>& i) { return std::string(i.param.name); });

// The move check: every target against the reference on random rows, and a
// single moving pixel at every place of short rows (the vector body and the
// tail both find it).
struct MoveCase {
  const char* name;
  uint16_t code;
  uint32_t zero_in;  // one weight in zero_in is 0
  uint16_t g_lo, g2_lo, g2_hi;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveKernelTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveKernelTest, EveryTargetMatchesTheReference) {
  const MoveCase& c = GetParam();
  std::vector<uint16_t> linear(256);
  for (uint32_t v = 0; v < 256; ++v) linear[v] = static_cast<uint16_t>(v * 1023 / 255);
  test::ForEachSimdTarget([&] {
    int found = 0;
    for (uint32_t n : test::AwkwardWidths(1, 700)) {
      for (uint32_t seed = 0; seed < 4; ++seed) {
        const auto pick = test::RandomU32(n, 5 * n + seed);
        std::vector<uint8_t> w(n);
        for (uint32_t i = 0; i < n; ++i) w[i] = pick[i] % c.zero_in == 0 ? 0 : 1 + pick[i] % 255;
        const auto g = test::RandomU16(n, 7 * n + seed, c.g_lo, 255);
        const auto g2 = test::RandomU16(n, 11 * n + seed, c.g2_lo, c.g2_hi);
        const bool want =
            ref::ShowsMovedIntoClip(w.data(), g.data(), g2.data(), n, linear.data(), c.code);
        ASSERT_EQ(ShowsMovedIntoClip(w.data(), g.data(), g2.data(), n, linear.data(), c.code), want)
            << "n = " << n;
        found += want;
      }
    }
    EXPECT_GT(found, 0) << "no row showed a move";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MoveKernelTest,
    ::testing::Values(MoveCase{"AroundTheBound", kClippedCode, 2, 240, 760, 1023},
                      MoveCase{"RareMoves", kClippedCode, 50, 200, 800, 4095},
                      MoveCase{"EveryCodeClips", 1, 3, 0, 0, 4095},
                      MoveCase{"TopCodeOnly", 255, 2, 250, 850, 920}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST(MoveKernelTest, FindsOneMovingPixelAnywhere) {
  std::vector<uint16_t> linear(256);
  for (uint32_t v = 0; v < 256; ++v) linear[v] = static_cast<uint16_t>(v * 1023 / 255);
  test::ForEachSimdTarget([&] {
    for (uint32_t n = 1; n <= 80; ++n) {
      for (uint32_t at = 0; at < n; ++at) {
        // Weight 0 under a clipped green everywhere, frame 2 agreeing with
        // frame 1 but at `at`, where it is far below.
        std::vector<uint8_t> w(n, 0);
        std::vector<uint16_t> g(n, 255), g2(n, 1023);
        g2[at] = 100;
        ASSERT_TRUE(
            ShowsMovedIntoClip(w.data(), g.data(), g2.data(), n, linear.data(), kClippedCode))
            << n << " " << at;
        w[at] = 1;  // weighted: not a move
        ASSERT_FALSE(
            ShowsMovedIntoClip(w.data(), g.data(), g2.data(), n, linear.data(), kClippedCode))
            << n << " " << at;
      }
    }
  });
}

// --- The stage: 128 x 128, divisor 36, a zero grid --------------------------

constexpr uint32_t kW = 128, kH = 128, kDivisor = 36;
constexpr uint32_t kRatio = 32;  // frame 2 half as bright

enum class Frame1Pixel { kClipped, kOpen };
// Scaled, above frame 1's white, or a little below it (above 7/8 of it, the
// level from which frame 2 is taken to show something that moved).
enum class Frame2Pixel { kBright, kJustBelow };

struct Frames {
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
  std::vector<Frame1Pixel> kind1;
  std::vector<Frame2Pixel> kind2;
};

// Grey pixels (neutral chroma, so R = G = B = Y per pixel): frame 1 either
// saturated or mid-grey, frame 2 either bright enough that twice its level
// passes frame 1's white or just below it, in a hashed pattern.
Frames MakeFrames(uint32_t seed) {
  Frames f;
  f.luma1.resize(kW * kH);
  f.luma2.resize(kW * kH);
  f.chroma1.assign(kW * kH / 2, 128);
  f.chroma2.assign(kW * kH / 2, 128);
  const std::vector<uint8_t> noise = test::RandomBytes(2 * kW * kH, seed);
  for (size_t i = 0; i < kW * kH; ++i) {
    const bool clipped = noise[2 * i] % 3 != 0;
    const bool bright = noise[2 * i + 1] % 2 == 0;
    f.kind1.push_back(clipped ? Frame1Pixel::kClipped : Frame1Pixel::kOpen);
    f.kind2.push_back(bright ? Frame2Pixel::kBright : Frame2Pixel::kJustBelow);
    f.luma1[i] = clipped ? 255 : static_cast<uint8_t>(90 + noise[2 * i] % 100);
    f.luma2[i] = bright ? static_cast<uint8_t>(235 + noise[2 * i + 1] % 16)
                        : static_cast<uint8_t>(178 + noise[2 * i + 1] % 9);
  }
  return f;
}

struct Fused {
  std::vector<uint16_t> luma;
  std::vector<int16_t> chroma;
};

Fused RunStage(const Frames& f, const std::vector<uint8_t>& mask, bool guard) {
  const GammaPresetTables& t = GammaPreset(GammaCurve::kSrgb);
  std::vector<int32_t> grid(98, 0);
  Fused out;
  out.luma.assign(kW * kH, 0xFFFF);
  out.chroma.assign(kW * kH / 2, -1);
  FusionInputs in;
  in.frame1 = PackedFrame<const uint8_t>(f.luma1.data(), f.chroma1.data(), kW, kH, kH2V2);
  in.frame2 = PackedFrame<const uint8_t>(f.luma2.data(), f.chroma2.data(), kW, kH, kH2V2);
  for (int c = 0; c < 3; ++c) {
    in.inverse_gamma[c] = t.inverse;
    in.gamma[c] = t.gamma;
  }
  in.ratio = kRatio;
  in.divisor = kDivisor;
  in.motion = grid.data();
  in.mask = mask.data();
  in.fused_luma = PackedPlane(out.luma.data(), kW, kH);
  in.fused_chroma = PackedPlane(out.chroma.data(), kW, kH / 2);
  in.guard_clipped = guard;
  const uint32_t s0 = ComputeFusionGeometry(kW, kH, kDivisor).first_stripe_rows;
  EXPECT_EQ(FuseStripe(in, 0, s0), HDR_SUCCESS);
  EXPECT_EQ(FuseStripe(in, s0, kH - s0), HDR_SUCCESS);
  return out;
}

std::vector<uint8_t> Mask(uint8_t value) { return std::vector<uint8_t>(kW / 4 * (kH / 4), value); }

class GuardedStageTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::vector<uint8_t> TheMask() const {
    const std::string kind = GetParam();
    if (kind == "AllFrame1") return Mask(255);
    if (kind == "AllFrame2") return Mask(0);
    if (kind == "Half") return Mask(128);
    return test::RandomBytes(kW / 4 * (kH / 4), 41);
  }
};

TEST_P(GuardedStageTest, ClippedPixelsIgnoreTheMaskAndTheRestBlendAsBefore) {
  const Frames f = MakeFrames(7);
  const std::vector<uint8_t> mask = TheMask();
  const Fused guarded = RunStage(f, mask, true);
  const Fused plain = RunStage(f, mask, false);
  // Without the guard, weight 0 is frame 2 alone and weight 255 frame 1 alone.
  const Fused frame2_alone = RunStage(f, Mask(0), false);
  const Fused frame1_alone = RunStage(f, Mask(255), false);
  size_t clipped_bright = 0, clipped_dark = 0;
  for (size_t i = 0; i < kW * kH; ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i % kW) + ", " + std::to_string(i / kW));
    if (f.kind1[i] == Frame1Pixel::kOpen) {
      ASSERT_EQ(guarded.luma[i], plain.luma[i]);
    } else if (f.kind2[i] == Frame2Pixel::kBright) {
      // Frame 2 passes frame 1's white: it alone.
      ASSERT_EQ(guarded.luma[i], frame2_alone.luma[i]);
      ++clipped_bright;
    } else {
      // Frame 2 below frame 1's white: raised to it, which is frame 1's level.
      ASSERT_EQ(guarded.luma[i], frame1_alone.luma[i]);
      ++clipped_dark;
    }
  }
  EXPECT_GT(clipped_bright, 1000u);
  EXPECT_GT(clipped_dark, 1000u);
}

TEST_P(GuardedStageTest, AClippedBlockTakesFrameTwoAloneInItsChromaToo) {
  // A 2 x 2 block of clipped frame-1 pixels over bright frame-2 pixels has
  // frame 2's chroma, whatever the mask.
  Frames f = MakeFrames(9);
  for (size_t i = 0; i < kW * kH; ++i) {
    f.luma1[i] = 255;
    f.kind1[i] = Frame1Pixel::kClipped;
    f.luma2[i] = static_cast<uint8_t>(236 + i % 19);
  }
  for (size_t i = 0; i < f.chroma2.size(); ++i) f.chroma2[i] = static_cast<uint8_t>(120 + i % 17);
  const Fused guarded = RunStage(f, TheMask(), true);
  const Fused frame2_alone = RunStage(f, Mask(0), false);
  EXPECT_EQ(guarded.chroma, frame2_alone.chroma);
  EXPECT_EQ(guarded.luma, frame2_alone.luma);
}

// Grey codes give R = G = B, whose fused luma is the gamma level itself.
uint32_t GammaOfFrame2(uint8_t code) {
  const GammaPresetTables& t = GammaPreset(GammaCurve::kSrgb);
  return t.gamma[(t.inverse[code] * kRatio + 8) >> 4];
}

TEST_P(GuardedStageTest, ARunOfMovedPixelsTakesTheLevelsOnEitherSide) {
  Frames f = MakeFrames(11);
  for (size_t i = 0; i < kW * kH; ++i) {
    f.luma1[i] = 255;
    f.luma2[i] = 240;
  }
  constexpr uint32_t kRow = 40;
  uint8_t* row = f.luma2.data() + kRow * kW;
  uint8_t* row1 = f.luma1.data() + kRow * kW;
  for (uint32_t x = 0; x < 5; ++x) row[x] = 40;    // at the row's start: one side only
  for (uint32_t x = 50; x < 60; ++x) row[x] = 40;  // between 240 and 252
  for (uint32_t x = 60; x < 80; ++x) row[x] = 252;
  // Frame 1 open from column 48: the run widens over clipped pixels only.
  row1[48] = 200;
  row1[49] = 200;
  const Fused guarded = RunStage(f, TheMask(), true);
  const Fused plain = RunStage(f, TheMask(), false);
  const GammaPresetTables& t = GammaPreset(GammaCurve::kSrgb);
  const uint16_t* out = guarded.luma.data() + kRow * kW;
  // Columns 0 .. 7 (the run and 3 more) take the mean of columns 8 .. 11.
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(out[x], GammaOfFrame2(240)) << x;
  // Columns 50 .. 62 (the run and 3 more on the right; on the left frame 1
  // is open at 48 and 49): from the mean of 46 .. 49 (two levels of frame 2,
  // two where frame 1 is open) to the mean of 63 .. 66.
  const uint32_t open1 = plain.luma[kRow * kW + 48] == guarded.luma[kRow * kW + 48] ? 1 : 0;
  EXPECT_EQ(open1, 1u) << "an open frame-1 pixel next to the run is not the run's";
  // Where frame 1 is open the fused level is the blend; read it back from
  // the plain run (grey: the luma is the gamma level, and the table is
  // strictly increasing up to there).
  auto level_of = [&](uint32_t x) {
    uint32_t l = 0;
    while (l < 4095 && t.gamma[l] < plain.luma[kRow * kW + x]) ++l;
    return l;
  };
  const int64_t left =
      (int64_t{(t.inverse[240] * kRatio + 8) >> 4} * 2 + level_of(48) + level_of(49)) / 4;
  const int64_t right = (t.inverse[252] * kRatio + 8) >> 4;
  for (uint32_t x = 50; x < 63; ++x) {
    const int64_t level = left + (right - left) * (int64_t{x} - 49) / 14;
    // The widening only raises: 60 .. 62 keep their own, brighter level.
    const uint32_t want = x < 60 ? t.gamma[level] : GammaOfFrame2(252);
    EXPECT_NEAR(out[x], want, 1) << x;
  }
  EXPECT_EQ(out[63], GammaOfFrame2(252));
  // The rows around are untouched by it.
  EXPECT_EQ(guarded.luma[(kRow - 1) * kW + 55], GammaOfFrame2(240));
  EXPECT_EQ(guarded.luma[(kRow + 1) * kW + 55], GammaOfFrame2(240));
}

TEST_P(GuardedStageTest, FrameTwoAFewPercentBelowTheClipIsRaisedNotReplaced) {
  // Noise leaves frame 2 a little under frame 1's white where the scene is
  // just at it: those pixels keep their place, raised to frame 1's level.
  Frames f = MakeFrames(13);
  for (size_t i = 0; i < kW * kH; ++i) {
    f.luma1[i] = 255;
    f.luma2[i] = 240;
  }
  // 2 x inverse(186) is about 0.96 of frame 1's white: below it, above 7/8.
  for (uint32_t x = 70; x < 80; ++x) f.luma2[40 * kW + x] = 186;
  const GammaPresetTables& t = GammaPreset(GammaCurve::kSrgb);
  const uint32_t level = (t.inverse[186] * kRatio + 8) >> 4;
  ASSERT_LT(level, 1023u);
  ASSERT_GE(8 * level, 7u * 1023);
  const Fused guarded = RunStage(f, TheMask(), true);
  for (uint32_t x = 70; x < 80; ++x) EXPECT_EQ(guarded.luma[40 * kW + x], t.gamma[1023]) << x;
}

INSTANTIATE_TEST_SUITE_P(Masks, GuardedStageTest,
                         ::testing::Values("AllFrame1", "AllFrame2", "Half", "Random"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

}  // namespace
}  // namespace hdr
