// Fusion kernels: the worked values and edge cases of the blend, the
// combiner's group shortcuts, and every SIMD target against the scalar
// reference at awkward counts with guard elements after the end.
#include "hdrfusion/fusion_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

// Elements past the requested count are preset to these patterns and compared afterwards, so a
// store that runs over the end shows up as a changed guard. The comparison cannot see a stray
// write of the very same value.
constexpr int32_t kGuard32 = 0x5A5A5A5A;
constexpr uint16_t kGuard16 = 0xBEEF;
// Sixteen guards catch an overrun of one full 512-bit vector of 32-bit values, or of 256 bits of
// 16-bit samples. A write landing further out is beyond the test's vectors and is not caught by
// the guard checks.
constexpr size_t kGuards = 16;

// Reduces an exact 64-bit value modulo 2^32 and reads it as signed, which gives the expected wrap
// without signed overflow in the test. Example: 0x7FFFFF00 + 4 * 0x40 = 0x80000000, which becomes
// INT32_MIN.
int32_t Wrapped(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// --- Interpolators ----------------------------------------------------------

struct SequenceCase {
  const char* name;
  // start and step are fixed point with 20 fraction bits, so 1 << 20 is one whole pixel. count is
  // signed on purpose of the interface: zero and negative values are legal and must produce no
  // output.
  int32_t start, step, count;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class InterpolateMvTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(InterpolateMvTest, WritesExactlyCountValuesOfTheSequence) {
  const SequenceCase& c = GetParam();
  // A negative count would turn into a huge size_t, so it is clamped to 0 here. The buffers then
  // consist of guards alone and the second loop checks that nothing was written.
  const size_t n = c.count > 0 ? static_cast<size_t>(c.count) : 0;
  test::ForEachSimdTarget([&] {
    // Both buffers are created inside the lambda, so each target starts from guard values and
    // cannot pass on results left by the target before it.
    std::vector<int32_t> out(n + kGuards, kGuard32), rounded(n + kGuards, kGuard32);
    hdrTwoFrameInterpolateMv(c.start, c.step, c.count, out.data());
    hdrTwoFrameInterpolateMvRounded(c.start, c.step, c.count, rounded.data());
    for (size_t i = 0; i < n; ++i) {
      // The expected value multiplies from start instead of adding step repeatedly. The 64-bit
      // product is exact even for step 0x7FFFFFFF, and the wrap to 32 bits happens once at the
      // end.
      const int32_t v = Wrapped(int64_t{c.start} + int64_t{c.step} * static_cast<int64_t>(i));
      ASSERT_EQ(out[i], v) << "i " << i;
      // Rounding applies to the value after it has wrapped, and the half (524288 = 2^19) is added
      // in 64 bits. In 32 bits, 0x7FFFFFFF plus the half would overflow; here it gives 2048.
      ASSERT_EQ(rounded[i], static_cast<int32_t>((int64_t{v} + 524288) >> 20)) << "i " << i;
    }
    for (size_t i = n; i < out.size(); ++i) {
      ASSERT_EQ(out[i], kGuard32) << "written past the count at " << i;
      ASSERT_EQ(rounded[i], kGuard32) << "written past the count at " << i;
    }
  });
}

// The counts fall on and around multiples of 8 and 16, so full vectors and tails of several
// lengths both run. In WrapsPast2To31 the fifth value wraps (index 4), in WrapsBelowMinus2To31
// also index 4: -0x7FFFFF00 - 4 * 0x41 becomes 0x7FFFFFFC. HugeStep reaches -2 at index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpolateMvTest,
    ::testing::Values(SequenceCase{"Count16", 5 << 20, 3 << 18, 16},
                      SequenceCase{"Count17", -(7 << 20), 12345, 17},
                      SequenceCase{"Count23", 1 << 20, -(1 << 17), 23},
                      SequenceCase{"Count24", 0, 1 << 18, 24},
                      SequenceCase{"NegativeStepDecreases", 100 << 20, -(3 << 20), 40},
                      SequenceCase{"WrapsPast2To31", 0x7FFFFF00, 0x40, 37},
                      SequenceCase{"WrapsBelowMinus2To31", -0x7FFFFF00, -0x41, 29},
                      SequenceCase{"HugeStep", 0, 0x7FFFFFFF, 33}, SequenceCase{"Count0", 1, 1, 0},
                      SequenceCase{"CountNegative", 1, 1, -5},
                      SequenceCase{"Count1", -524288, 7, 1}, SequenceCase{"Count3", 3, 5, 3},
                      SequenceCase{"Count7", 3, 5, 7}, SequenceCase{"Count9", 3, 5, 9},
                      SequenceCase{"Count15", 3, 5, 15},
                      SequenceCase{"Count500", -(40 << 20), 87381, 500}),
    [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// A step of 1 << 18 is a quarter pixel. Index 2 holds 0.5 and rounds to 1, index 6 holds 1.5 and
// rounds to 2, index 14 holds 3.5 and rounds to 4, so each half goes up and not to the even
// neighbour.
TEST(InterpolateMvRounded, QuarterStepsRoundHalfUp) {
  test::ForEachSimdTarget([] {
    std::vector<int32_t> out(24, kGuard32);
    hdrTwoFrameInterpolateMvRounded(0, 1 << 18, 16, out.data());
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 16),
              (std::vector<int32_t>{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4}));
  });
}

struct RoundCase {
  const char* name;
  int32_t value;
  int32_t rounded;
};
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class RoundedHalvesTest : public ::testing::TestWithParam<RoundCase> {};

// Adding the half and shifting right floors the sum, which sends -0.5 to 0 and -1.5 to -1.
// Rounding away from zero would give -1 and -2, so the negative halves are the cases that tell the
// two apart.
TEST_P(RoundedHalvesTest, HalvesRoundTowardsPlusInfinity) {
  const RoundCase& c = GetParam();
  test::ForEachSimdTarget([&] {
    // The same value in every lane of a full vector and in the tail.
    std::vector<int32_t> out(40, kGuard32);
    // With step 0 all outputs are equal, so a lane or tail path that rounds differently stands
    // out. The count 37 = 32 + 4 + 1 leaves a remainder for vectors of 2, 4, 8 or 16 lanes.
    hdrTwoFrameInterpolateMvRounded(c.value, 0, 37, out.data());
    for (int i = 0; i < 37; ++i) ASSERT_EQ(out[i], c.rounded) << "i " << i;
    EXPECT_EQ(out[37], kGuard32);
    int32_t one = kGuard32;
    // The scalar reference is held to the same table, because other tests use it as the expected
    // result for every target.
    ref::InterpolateMvRounded(c.value, 0, 1, &one);
    EXPECT_EQ(one, c.rounded) << "reference";
  });
}

// BelowMinusHalf is -524289: adding 524288 leaves -1, and the shift by 20 gives -1. Int32Min gives
// -2048 since -2048 + 0.5 is floored.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundedHalvesTest,
    ::testing::Values(RoundCase{"PlusHalf", 1 << 19, 1}, RoundCase{"MinusHalf", -(1 << 19), 0},
                      RoundCase{"BelowMinusHalf", -(1 << 19) - 1, -1},
                      RoundCase{"ThreeHalves", 3 << 19, 2},
                      RoundCase{"MinusThreeHalves", -(3 << 19), -1},
                      RoundCase{"JustBelowHalf", (1 << 19) - 1, 0}, RoundCase{"Zero", 0, 0},
                      RoundCase{"Int32Max", 0x7FFFFFFF, 2048},
                      RoundCase{"Int32Min", INT32_MIN, -2048}),
    [](const ::testing::TestParamInfo<RoundCase>& i) { return std::string(i.param.name); });

// --- Combiner -------------------------------------------------------------

struct Planes {
  // Weight of the destination out of 255, one per pixel and shared by the three planes. 255 keeps
  // d, 0 takes s.
  std::vector<uint8_t> w;
  // d is both input and output of the combiner, which is why the helpers below work on copies. All
  // seven vectors need at least count elements.
  std::vector<uint16_t> d[3], s[3];
};

// Runs the exported combiner on copies with guards after count, checks the
// guards, returns the three destination planes (count values each).
std::vector<std::vector<uint16_t>> CombineExported(const Planes& p, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  std::vector<uint16_t> d[3], s[3];
  std::vector<uint8_t> w(p.w.begin(), p.w.begin() + n);
  w.resize(n + kGuards, 0x11);  // weights past the end must not be read as a group's
  for (int k = 0; k < 3; ++k) {
    d[k].assign(p.d[k].begin(), p.d[k].begin() + n);
    s[k].assign(p.s[k].begin(), p.s[k].begin() + n);
    // The guards also serve as wrong input: a kernel that loads a whole vector may read them, but
    // the results it stores must stop at n.
    d[k].resize(n + kGuards, kGuard16);
    s[k].resize(n + kGuards, 0x0123);
  }
  hdrTwoFrameCombine(w.data(), d[0].data(), d[1].data(), d[2].data(), s[0].data(), s[1].data(),
                     s[2].data(), count);
  std::vector<std::vector<uint16_t>> out(3);
  for (int k = 0; k < 3; ++k) {
    for (size_t i = n; i < n + kGuards; ++i) {
      // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
      // in a function that returns the planes.
      EXPECT_EQ(d[k][i], kGuard16) << "plane " << k << " written past the count at " << i;
    }
    out[k].assign(d[k].begin(), d[k].begin() + n);
  }
  return out;
}

std::vector<std::vector<uint16_t>> CombineReference(const Planes& p, int32_t count) {
  // The reference blends in place too, so it gets its own copy and p can be passed to the exported
  // combiner with the same inputs, before or after this call.
  Planes q = p;
  ref::Combine(q.w.data(), q.d[0].data(), q.d[1].data(), q.d[2].data(), q.s[0].data(),
               q.s[1].data(), q.s[2].data(), count);
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  std::vector<std::vector<uint16_t>> out(3);
  for (int k = 0; k < 3; ++k) out[k].assign(q.d[k].begin(), q.d[k].begin() + n);
  return out;
}

Planes Uniform(std::vector<uint8_t> w, uint16_t d, uint16_t s) {
  Planes p;
  p.w = std::move(w);
  for (int k = 0; k < 3; ++k) {
    // Plane k is offset by k, so swapping or reusing a plane changes the result. The size comes
    // from p.w, since w was moved from above, and the cast wraps sums beyond 16 bits.
    p.d[k].assign(p.w.size(), static_cast<uint16_t>(d + k));
    p.s[k].assign(p.w.size(), static_cast<uint16_t>(s + k));
  }
  return p;
}

struct WorkedCase {
  const char* name;
  uint16_t dst, src;
  uint8_t w;
  uint16_t result;
};
void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.name; }

class CombineWorkedTest : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(CombineWorkedTest, BlendsByTheFixedPointDivisionBy255) {
  const WorkedCase& c = GetParam();
  // Three pixels of the case and one of weight 1 keep the group a blend.
  Planes p;
  // A group of four equal weights 255 or 0 would take a shortcut and skip the arithmetic under
  // test. The fourth weight of 1 rules both out, and that pixel blends 0 with 0, so its own result
  // is of no interest.
  p.w = {c.w, c.w, c.w, 1};
  for (int k = 0; k < 3; ++k) {
    p.d[k] = {c.dst, c.dst, c.dst, 0};
    p.s[k] = {c.src, c.src, c.src, 0};
  }
  test::ForEachSimdTarget([&] {
    const auto out = CombineExported(p, 4);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[k][i], c.result) << "plane " << k;
    }
  });
  const auto reference = CombineReference(p, 4);
  EXPECT_EQ(reference[0][0], c.result) << "reference";
}

// The quotient is (t * 257 + 32768) >> 16 with t = dst * w + src * (255 - w). HalfOf1000: t =
// 128000, times 257 is 32896000, plus 32768 and shifted gives 502. NegativeSamples: t = -128 - 254
// = -382, which gives -1, stored as 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Worked, CombineWorkedTest,
    ::testing::Values(WorkedCase{"HalfOf1000", 1000, 0, 128, 502},
                      WorkedCase{"Weight1", 100, 200, 1, 200},
                      WorkedCase{"FullWeightKeeps", 4095, 0, 255, 4095},
                      WorkedCase{"ZeroWeightTakes", 0, 4095, 0, 4095},
                      // Samples are signed 16-bit: 0x8000 blends as -32768.
                      WorkedCase{"Signed0x8000UnderFullWeight", 0x8000, 0, 255, 0x8001},
                      WorkedCase{"NegativeSamples", 0xFFFF, 0xFFFE, 128, 0xFFFF},
                      WorkedCase{"LargestPositive", 0x7FFF, 0x7FFF, 77, 0x7FFF}),
    [](const ::testing::TestParamInfo<WorkedCase>& i) { return std::string(i.param.name); });

struct ShortcutCase {
  const char* name;
  std::vector<uint8_t> w;
  uint16_t dst, src;
  // Only plane 0 is spelled out. Planes 1 and 2 hold the inputs plus 1 and plus 2, and are checked
  // through the comparison with the reference.
  std::vector<uint16_t> plane0;  // expected destination plane 0
};
void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }

class CombineShortcutTest : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(CombineShortcutTest, GroupsOfFourTakeTheirShortcut) {
  const ShortcutCase& c = GetParam();
  // Every pixel of a plane has the same dst and src, so differences between the expected values
  // within one case come from the weights alone.
  const Planes p = Uniform(c.w, c.dst, c.src);
  const int32_t count = static_cast<int32_t>(c.w.size());
  test::ForEachSimdTarget([&] {
    const auto out = CombineExported(p, count);
    EXPECT_EQ(out[0], c.plane0);
    EXPECT_EQ(out, CombineReference(p, count));
  });
}

// 0x8000 tells the shortcuts from the blend: a blend with weight 255 or 0
// turns it into 0x8001, the shortcut keeps or copies it unchanged.
INSTANTIATE_TEST_SUITE_P(
    Groups, CombineShortcutTest,
    ::testing::Values(
        ShortcutCase{"AllFullKeepsDestinationWhateverTheSource",
                     {255, 255, 255, 255},
                     1234,
                     0xDEAD,
                     {1234, 1234, 1234, 1234}},
        ShortcutCase{"AllFullKeeps0x8000",
                     {255, 255, 255, 255},
                     0x8000,
                     7,
                     {0x8000, 0x8000, 0x8000, 0x8000}},
        ShortcutCase{
            "AllZeroCopies0x8000", {0, 0, 0, 0}, 9, 0x8000, {0x8000, 0x8000, 0x8000, 0x8000}},
        ShortcutCase{
            "AlternatingFullAndZeroBlends", {255, 0, 255, 0}, 1000, 3000, {1000, 3000, 1000, 3000}},
        ShortcutCase{"MixedGroupBlends0x8000",
                     {255, 255, 255, 254},
                     0x8000,
                     0,
                     {0x8001, 0x8001, 0x8001, 0x8081}},
        ShortcutCase{"MixedGroupBlendsZeroWeights",
                     {0, 0, 0, 1},
                     5,
                     0x8000,
                     {0x8001, 0x8001, 0x8001, 0x8081}},
        ShortcutCase{
            "EightGroupsOfEveryKind",
            {255, 255, 255, 255, 0,   0,   0,   0,   128, 128, 128, 128, 255, 255, 255, 255,
             0,   0,   0,   0,   255, 255, 255, 255, 1,   2,   3,   4,   0,   0,   0,   0},
            1000,
            0,
            {1000, 1000, 1000, 1000, 0,    0,  0, 0, 502, 502,  502,
             502,  1000, 1000, 1000, 1000, 0,  0, 0, 0,   1000, 1000,
             1000, 1000, 4,    8,    12,   16, 0, 0, 0,   0}},
        // Counts that are not a multiple of 4: the trailing group takes the
        // shortcuts on the weights it has.
        ShortcutCase{"TrailingFullGroupKept",
                     {0, 0, 0, 0, 255, 255},
                     0x8000,
                     3,
                     {3, 3, 3, 3, 0x8000, 0x8000}},
        ShortcutCase{"TrailingZeroGroupCopied",
                     {255, 255, 255, 255, 0, 0, 0},
                     2,
                     0x8000,
                     {2, 2, 2, 2, 0x8000, 0x8000, 0x8000}},
        ShortcutCase{"TrailingMixedGroupBlended", {128, 0, 255}, 1000, 0, {502, 0, 1000}},
        ShortcutCase{"SinglePixel", {128}, 1000, 0, {502}}),
    [](const ::testing::TestParamInfo<ShortcutCase>& i) { return std::string(i.param.name); });

TEST(Combine, NothingForCountZeroOrNegative) {
  // The weights are ordinary blend weights, so processing even one group would alter the
  // destination. The guards checked inside CombineExported cover all three planes; the empty
  // result by itself proves little.
  const Planes p = Uniform({128, 128, 128, 128}, 1000, 0);
  test::ForEachSimdTarget([&] {
    for (int32_t count : {0, -4}) {
      const auto out = CombineExported(p, count);
      EXPECT_TRUE(out[0].empty());
    }
  });
}

// Weights in runs that make whole vectors of every kind and vectors that mix
// kinds, at every alignment.
std::vector<uint8_t> RunWeights(size_t n, uint32_t seed) {
  std::vector<uint8_t> w(n);
  const std::vector<uint8_t> random = test::RandomBytes(n, seed);
  // A small generator whose unsigned arithmetic wraps by definition, so a seed gives the same
  // weights on every platform. Run length and kind are taken from higher bits, as the low bits of
  // such a generator repeat after short periods.
  uint32_t state = seed * 2654435761u + 7;
  size_t i = 0;
  while (i < n) {
    state = state * 1664525u + 1013904223u;
    const size_t run = 1 + (state >> 10) % 37;
    const uint32_t kind = (state >> 20) % 4;
    for (size_t j = i; j < i + run && j < n; ++j) {
      // The last kind puts 255 at multiples of 3 and 0 elsewhere. Any four neighbours then contain
      // both values, so a group made of extreme weights only must still be blended and not
      // mistaken for a shortcut.
      w[j] = kind == 0 ? 255 : kind == 1 ? 0 : kind == 2 ? random[j] : (j % 3 == 0 ? 255 : 0);
    }
    i += run;
  }
  return w;
}

TEST(Combine, EveryTargetMatchesTheReferenceAtAwkwardCounts) {
  const std::vector<uint32_t> counts = test::AwkwardWidths(1, 4099);
  test::ForEachSimdTarget([&] {
    for (uint32_t count : counts) {
      SCOPED_TRACE("count " + std::to_string(count));
      Planes p;
      // The count doubles as the seed, so a failure reported with its count can be repeated from
      // that number alone.
      p.w = RunWeights(count, count);
      for (int k = 0; k < 3; ++k) {
        // Full 16-bit range: the signed and wrapping paths too.
        p.d[k] = test::RandomU16(count, 100 * count + k);
        p.s[k] = test::RandomU16(count, 200 * count + k);
      }
      ASSERT_EQ(CombineExported(p, static_cast<int32_t>(count)),
                CombineReference(p, static_cast<int32_t>(count)));
      // And the pipeline's range, 0..4095.
      for (int k = 0; k < 3; ++k) {
        p.d[k] = test::RandomU16(count, 300 * count + k, 0, 4095);
        p.s[k] = test::RandomU16(count, 400 * count + k, 0, 4095);
      }
      ASSERT_EQ(CombineExported(p, static_cast<int32_t>(count)),
                CombineReference(p, static_cast<int32_t>(count)));
    }
  });
}

TEST(InterpolateMv, EveryTargetMatchesTheReferenceAtAwkwardCounts) {
  const std::vector<uint32_t> counts = test::AwkwardWidths(1, 4099);
  const std::vector<uint32_t> seeds = test::RandomU32(2 * counts.size(), 77);
  test::ForEachSimdTarget([&] {
    for (size_t c = 0; c < counts.size(); ++c) {
      const int32_t count = static_cast<int32_t>(counts[c]);
      const int32_t start = static_cast<int32_t>(seeds[2 * c]);
      // The arithmetic shift keeps the sign and varies the size of the step with the index: shift
      // 0 gives any 32-bit step, which wraps quickly, and shift 23 gives -256 .. 255.
      const int32_t step = static_cast<int32_t>(seeds[2 * c + 1]) >> (c % 24);
      SCOPED_TRACE("count " + std::to_string(count));
      std::vector<int32_t> got(counts[c] + kGuards, kGuard32), want = got;
      hdrTwoFrameInterpolateMv(start, step, count, got.data());
      ref::InterpolateMv(start, step, count, want.data());
      // Whole vectors are compared, guards included, so one assertion covers both the values and
      // the end of the write.
      ASSERT_EQ(got, want);
      // Refilled between the two kernels; otherwise the guards would still be intact but the first
      // n elements would hold the results of the unrounded call.
      std::fill(got.begin(), got.end(), kGuard32);
      std::fill(want.begin(), want.end(), kGuard32);
      hdrTwoFrameInterpolateMvRounded(start, step, count, got.data());
      ref::InterpolateMvRounded(start, step, count, want.data());
      ASSERT_EQ(got, want);
    }
  });
}

}  // namespace
}  // namespace hdr
