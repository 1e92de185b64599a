// The vector recipe of the block curves against the primitives one after
// another, on every target: real histograms, flat and empty ones, bins so
// large that sums wrap and the limiter's excess leaves its fast ranges, and
// block counts odd and even, below eight and above (the blocks go eight at a
// time in vector lanes, then two at a time).
#include "hdrtonemap/block_curve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/tone_curve.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

using Blocks = std::vector<uint32_t>;

struct CurveCase {
  const char* name;
  uint32_t count;
  Blocks (*make)(uint32_t count, uint32_t seed);
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

// Counts of a block of pixels: every fourth bin, as the counting leaves it.
Blocks Counted(uint32_t count, uint32_t seed) {
  Blocks b(size_t{count} * kCurveBins, 0);
  const std::vector<uint32_t> v = test::RandomU32(b.size() / 4, seed, 0, 900);
  for (size_t i = 0; i < v.size(); ++i) b[4 * i] = v[i] * (i % 7 == 0 ? 9 : 1);
  return b;
}
// One value per block, spikes between: the limiter clips at every spike.
Blocks Spiky(uint32_t count, uint32_t seed) {
  Blocks b = test::RandomU32(size_t{count} * kCurveBins, seed, 0, 40);
  for (size_t i = 0; i < b.size(); i += 97) b[i] = 3000000;
  return b;
}
Blocks Zero(uint32_t count, uint32_t) { return Blocks(size_t{count} * kCurveBins, 0); }
Blocks Flat(uint32_t count, uint32_t) { return Blocks(size_t{count} * kCurveBins, 1); }
// Any 32-bit value: the filter's sums wrap and the normalisation's factor
// is 0 or tiny.
Blocks Wild(uint32_t count, uint32_t seed) {
  Blocks b = test::RandomU32(size_t{count} * kCurveBins, seed);
  b[0] = 0xFFFFFFFFu;
  b[b.size() - 1] = 0xFFFFFFFFu;
  return b;
}
// One huge bin among empty ones: the excess after it is far above 2^21.
Blocks OneHugeBin(uint32_t count, uint32_t seed) {
  Blocks b(size_t{count} * kCurveBins, 0);
  for (uint32_t k = 0; k < count; ++k)
    b[size_t{k} * kCurveBins + (seed * 131 + k * 7) % 1024] = 1u << 27;
  return b;
}

// clang-format off
const CurveCase kCases[] = {
    {"OneCountedBlock", 1, Counted}, {"BlockRowCounted", 8, Counted},
    {"ThreeCounted", 3, Counted},    {"WholeGridCounted", 64, Counted},
    {"SpikyOdd", 5, Spiky},          {"ZeroPair", 2, Zero},
    {"FlatSingle", 1, Flat},         {"WildOdd", 7, Wild},
    {"WildPair", 2, Wild},           {"OneHugeBin", 3, OneHugeBin},
    // Eight blocks and more go in vector lanes side by side: every kind once
    // more there, with a remainder after the groups.
    {"WildGroup", 8, Wild},          {"HugeBinGroupAndOne", 9, OneHugeBin},
    {"SpikyGroupsAndOne", 17, Spiky}, {"FlatGroup", 8, Flat},
    {"ZeroGroup", 8, Zero},
};
// clang-format on

class BlockCurveTest : public ::testing::TestWithParam<CurveCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, BlockCurveTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(BlockCurveTest, MatchesThePrimitivesOnEveryTarget) {
  const CurveCase& c = GetParam();
  std::vector<uint32_t> limit(kCurveBins);
  BuildLimitTable(limit.data());
  test::ForEachSimdTarget([&] {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const Blocks input = c.make(c.count, seed);
      Blocks oracle = input;
      Blocks scratch_a(kCurveBins), scratch_b(kCurveBins);
      for (uint32_t k = 0; k < c.count; ++k) {
        ref::BuildBlockCurve(oracle.data() + size_t{k} * kCurveBins, scratch_a.data(),
                             scratch_b.data(), limit.data());
      }
      // A guard value after the blocks and after each scratch.
      Blocks simd = input;
      simd.push_back(0x5A5A5A5Au);
      Blocks a(kCurveBins + 1, 0x5A5A5A5Au), b(kCurveBins + 1, 0x5A5A5A5Au);
      BuildBlockCurves(simd.data(), c.count, a.data(), b.data(), limit.data());
      ASSERT_EQ(simd.back(), 0x5A5A5A5Au) << "wrote past the blocks";
      ASSERT_EQ(a.back(), 0x5A5A5A5Au) << "wrote past scratch a";
      ASSERT_EQ(b.back(), 0x5A5A5A5Au) << "wrote past scratch b";
      simd.pop_back();
      ASSERT_EQ(simd, oracle) << "seed " << seed;
    }
  });
}

}  // namespace
}  // namespace hdr
