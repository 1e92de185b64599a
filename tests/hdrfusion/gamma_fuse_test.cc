// The fusion's blend and gamma lookups in vector lanes against the
// per-pixel oracle on every target: weights all 255 (the direct path for
// whole vectors), all 0, mixed, and single blends among full ones; levels at
// their limits; awkward row lengths; a guard after every output; with and
// without the floor of weight-0 pixels where frame 1 clips.
#include "hdrfusion/gamma_fuse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint16_t kGuard = 0xA5A5;

struct WeightCase {
  const char* name;
  uint8_t (*weight)(uint32_t i, uint32_t random);
};
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

const WeightCase kWeights[] = {
    {"AllFull", [](uint32_t, uint32_t) -> uint8_t { return 255; }},
    {"AllZero", [](uint32_t, uint32_t) -> uint8_t { return 0; }},
    {"Random", [](uint32_t, uint32_t r) -> uint8_t { return static_cast<uint8_t>(r); }},
    {"OneBlendInSeventy",
     [](uint32_t i, uint32_t r) -> uint8_t {
       return i % 70 == 69 ? static_cast<uint8_t>(r % 255) : 255;
     }},
    {"FullOrEmpty", [](uint32_t, uint32_t r) -> uint8_t { return (r & 1) ? 255 : 0; }},
};

class GammaFuseTest : public ::testing::TestWithParam<WeightCase> {};
INSTANTIATE_TEST_SUITE_P(Weights, GammaFuseTest, ::testing::ValuesIn(kWeights),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(GammaFuseTest, MatchesTheOracleOnEveryTarget) {
  const WeightCase& wc = GetParam();
  // Tables as the stage builds them: levels up to 1023, gamma levels up to
  // 1023, the top entries at their limits.
  std::vector<uint16_t> linear[3], direct[3];
  std::vector<uint32_t> gamma[3];
  for (int c = 0; c < 3; ++c) {
    gamma[c] = test::RandomU32(4096, 40 + c, 0, 1023);
    gamma[c][4095] = 1023;
    linear[c].resize(256);
    direct[c].resize(256);
    for (uint32_t v = 0; v < 256; ++v) {
      linear[c][v] = static_cast<uint16_t>(v == 255 ? 1023 : (v * v * 1023u) / 65025u + c);
      direct[c][v] = static_cast<uint16_t>(gamma[c][linear[c][v]]);
    }
  }
  GammaFuseTables t = {{linear[0].data(), linear[1].data(), linear[2].data()},
                       {direct[0].data(), direct[1].data(), direct[2].data()},
                       {gamma[0].data(), gamma[1].data(), gamma[2].data()}};
  // Without the floor, and with the robust blend's (about 7 % of the random
  // pixels have a channel at 250 or above; 1 floors every weight-0 pixel).
  for (const uint16_t floor_code : {0, 250, 1})
    test::ForEachSimdTarget([&] {
      t.floor_code = floor_code;
      SCOPED_TRACE("floor code " + std::to_string(floor_code));
      uint32_t seed = 5;
      for (uint32_t n : test::AwkwardWidths(1, 1283)) {
        SCOPED_TRACE("count " + std::to_string(n));
        const std::vector<uint32_t> random = test::RandomU32(n, ++seed);
        std::vector<uint8_t> w(n);
        for (uint32_t i = 0; i < n; ++i) w[i] = wc.weight(i, random[i]);
        std::vector<uint16_t> planes[3], seconds[3];
        for (int c = 0; c < 3; ++c) {
          const std::vector<uint8_t> codes = test::RandomBytes(n, ++seed);
          planes[c].assign(codes.begin(), codes.end());
          seconds[c] = test::RandomU16(n, ++seed, 0, 4095);
          if (n > 1) {
            planes[c][0] = 255;
            seconds[c][n - 1] = 4095;
          }
          planes[c].push_back(kGuard);
        }
        std::vector<uint16_t> oracle[3] = {planes[0], planes[1], planes[2]};
        FuseToGammaRow(w.data(), planes[0].data(), planes[1].data(), planes[2].data(),
                       seconds[0].data(), seconds[1].data(), seconds[2].data(), n, t);
        ref::FuseToGammaRow(w.data(), oracle[0].data(), oracle[1].data(), oracle[2].data(),
                            seconds[0].data(), seconds[1].data(), seconds[2].data(), n, t);
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(planes[c], oracle[c]) << "channel " << c;
          ASSERT_EQ(planes[c][n], kGuard) << "channel " << c;
        }
      }
    });
}

}  // namespace
}  // namespace hdr
