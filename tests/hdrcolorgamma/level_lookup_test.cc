// The conversion's vector lookups against the per-pixel oracle on every
// target (permutes, table instructions, gathers and their one-lane tails):
// every code in every channel, tables with entries beyond 16 bits (only the
// low 16 bits are a level), levels across the whole weight ramp and beyond
// it, awkward row lengths, and a guard after every output.
#include "hdrcolorgamma/level_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdrcolorgamma/gamma_lookup.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint16_t kGuard16 = 0xA5A5;
constexpr uint8_t kGuard8 = 0x5A;

struct TableCase {
  const char* name;
  // Entry v of channel c.
  uint32_t (*entry)(int c, uint32_t v, uint32_t seed);
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

const TableCase kTables[] = {
    // A gamma-like curve to 1023: every weight of the ramp is met.
    {"PowerCurve", [](int c, uint32_t v, uint32_t) { return (v * v * (1023 - 40 * c)) / 65025; }},
    // Levels reaching the 16-bit top, so the largest lies far past the ramp.
    {"FullSixteenBits", [](int c, uint32_t v, uint32_t) { return (v * 257u) ^ (c * 0x1111u); }},
    // Entries with bits above 16, which the lookups drop.
    {"HighBitsDropped",
     [](int c, uint32_t v, uint32_t seed) {
       return (seed * 2654435761u + v * 40503u + c) | 0x10000u;
     }},
    // Levels just around the ramp's ends (741/742, 853/854).
    {"AroundTheRamp", [](int c, uint32_t v, uint32_t) { return 730 + (v + 7 * c) % 140; }},
};

class LevelLookupTest : public ::testing::TestWithParam<TableCase> {};
INSTANTIATE_TEST_SUITE_P(Tables, LevelLookupTest, ::testing::ValuesIn(kTables),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(LevelLookupTest, MatchesTheOracleOnEveryTarget) {
  const TableCase& tc = GetParam();
  std::vector<uint32_t> raw[3];
  for (int c = 0; c < 3; ++c) {
    raw[c].resize(256);
    for (uint32_t v = 0; v < 256; ++v) raw[c][v] = tc.entry(c, v, 11);
  }
  LevelTables t;
  BuildLevelTables(raw[0].data(), raw[1].data(), raw[2].data(), &t);
  for (int c = 0; c < 3; ++c) {
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(t.level[c][v], raw[c][v] & 0xFFFFu);
  }
  test::ForEachSimdTarget([&] {
    uint32_t seed = 3;
    for (uint32_t n : test::AwkwardWidths(1, 1283)) {
      SCOPED_TRACE("count " + std::to_string(n));
      // Every code shows up in every channel on the longer rows.
      std::vector<uint16_t> r(n + 1, kGuard16), g(n + 1, kGuard16), b(n + 1, kGuard16);
      const std::vector<uint8_t> cr = test::RandomBytes(n, ++seed),
                                 cb = test::RandomBytes(n, ++seed);
      for (uint32_t i = 0; i < n; ++i) {
        r[i] = cr[i];
        g[i] = static_cast<uint16_t>((i * 7) & 255);
        b[i] = cb[i];
      }
      if (n > 2) {
        r[0] = 255;
        g[1] = 0;
        b[n - 1] = 255;
      }
      std::vector<uint16_t> g_ref = g, g_green = g, g_green_ref = g;
      std::vector<uint8_t> w(n + 1, kGuard8), w_ref(n + 1, kGuard8);
      LevelsAndWeights(r.data(), g.data(), b.data(), w.data(), t, static_cast<int32_t>(n));
      ref::LevelsAndWeights(r.data(), g_ref.data(), b.data(), w_ref.data(), t,
                            static_cast<int32_t>(n));
      ASSERT_EQ(g, g_ref);
      ASSERT_EQ(w, w_ref);
      ASSERT_EQ(g[n], kGuard16);
      ASSERT_EQ(w[n], kGuard8);
      GreenLevels(g_green.data(), t, static_cast<int32_t>(n));
      ref::GreenLevels(g_green_ref.data(), t, static_cast<int32_t>(n));
      ASSERT_EQ(g_green, g_green_ref);
      ASSERT_EQ(g_green[n], kGuard16);
    }
  });
}

// The weight the vector rows compute equals the table for every 16-bit
// level: one channel carries the level, the two others level 0.
TEST(LevelLookupWeightTest, ComputedWeightIsTheTableForEveryLevel) {
  test::ForEachSimdTarget([&] {
    for (uint32_t base = 0; base < 65536; base += 256) {
      std::vector<uint32_t> ramp(256), zero(256, 0);
      for (uint32_t v = 0; v < 256; ++v) ramp[v] = base + v;
      LevelTables t;
      BuildLevelTables(ramp.data(), zero.data(), zero.data(), &t);
      std::vector<uint16_t> r(256), g(256, 0), b(256, 0);
      for (uint32_t v = 0; v < 256; ++v) r[v] = static_cast<uint16_t>(v);
      std::vector<uint8_t> w(256);
      LevelsAndWeights(r.data(), g.data(), b.data(), w.data(), t, 256);
      for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(w[v], HighlightWeight(base + v)) << base + v;
    }
  });
}

}  // namespace
}  // namespace hdr
