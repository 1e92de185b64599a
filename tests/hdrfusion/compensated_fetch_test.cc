// The fetch through the motion field against the pixel-by-pixel oracle on
// every target: displacements constant over long runs (the contiguous
// vector path), changing every few pixels, pointing out of the image or
// out of the ring's window (the pixel's own place), a ring window that
// wraps, weights of 255 in runs and scattered; only pixels whose weight is
// not 255 are compared (the others are free to be written), a guard after
// every output.
#include "hdrfusion/compensated_fetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint16_t kGuard = 0xA5A5;

struct FetchCase {
  const char* name;
  int32_t (*dx)(uint32_t x, uint32_t random);
  int32_t (*dy)(uint32_t x, uint32_t random);
  uint8_t (*weight)(uint32_t x, uint32_t random);
};
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

const FetchCase kCases[] = {
    {"LongRuns", [](uint32_t x, uint32_t) { return static_cast<int32_t>(x / 97) - 3; },
     [](uint32_t x, uint32_t) { return static_cast<int32_t>(x / 211) - 2; },
     [](uint32_t, uint32_t r) -> uint8_t { return static_cast<uint8_t>(r % 200); }},
    {"ChangingEveryFewPixels", [](uint32_t x, uint32_t) { return static_cast<int32_t>(x % 5) - 2; },
     [](uint32_t x, uint32_t) { return static_cast<int32_t>(x % 3) - 1; },
     [](uint32_t, uint32_t r) -> uint8_t { return static_cast<uint8_t>(r % 250); }},
    {"OutOfTheImage", [](uint32_t, uint32_t) { return -40; }, [](uint32_t, uint32_t) { return 0; },
     [](uint32_t, uint32_t) -> uint8_t { return 7; }},
    {"OutOfTheWindow", [](uint32_t, uint32_t) { return 1; }, [](uint32_t, uint32_t) { return 30; },
     [](uint32_t, uint32_t) -> uint8_t { return 0; }},
    {"RandomWithRunsOfFull", [](uint32_t, uint32_t r) { return static_cast<int32_t>(r % 9) - 4; },
     [](uint32_t, uint32_t r) { return static_cast<int32_t>((r >> 8) % 7) - 3; },
     [](uint32_t x, uint32_t r) -> uint8_t {
       return (x / 40) % 2 ? 255 : static_cast<uint8_t>(r);
     }},
};

class CompensatedFetchTest : public ::testing::TestWithParam<FetchCase> {};
INSTANTIATE_TEST_SUITE_P(Fields, CompensatedFetchTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(CompensatedFetchTest, MatchesTheOracleOnEveryTarget) {
  const FetchCase& fc = GetParam();
  std::vector<uint16_t> scaled[3];
  for (int c = 0; c < 3; ++c) scaled[c] = test::RandomU16(256, 60 + c, 0, 4095);
  test::ForEachSimdTarget([&] {
    uint32_t seed = 9;
    for (uint32_t width : test::AwkwardWidths(1, 1283)) {
      SCOPED_TRACE("width " + std::to_string(width));
      // A ring of 24 rows; the window is 20 rows from image row 100 on,
      // held from slot 10, so that it wraps.
      const uint32_t ring_rows = 24;
      std::vector<uint16_t> ring[3];
      for (int c = 0; c < 3; ++c) {
        const std::vector<uint8_t> codes = test::RandomBytes(size_t{ring_rows} * width, ++seed);
        ring[c].assign(codes.begin(), codes.end());
      }
      const std::vector<uint32_t> random = test::RandomU32(width, ++seed);
      std::vector<int32_t> dx(width), dy(width);
      std::vector<uint8_t> w(width);
      for (uint32_t x = 0; x < width; ++x) {
        dx[x] = fc.dx(x, random[x]);
        dy[x] = fc.dy(x, random[x]);
        w[x] = fc.weight(x, random[x]);
      }
      std::vector<uint16_t> out[3], oracle[3];
      for (int c = 0; c < 3; ++c) {
        out[c].assign(width + 1, kGuard);
        oracle[c].assign(width + 1, kGuard);
      }
      CompensatedRow row = {w.data(),
                            dx.data(),
                            dy.data(),
                            {ring[0].data(), ring[1].data(), ring[2].data()},
                            {scaled[0].data(), scaled[1].data(), scaled[2].data()},
                            {out[0].data(), out[1].data(), out[2].data()},
                            width,
                            110,
                            100,
                            20,
                            10,
                            ring_rows,
                            size_t{(10 + 10) % ring_rows} * width};
      FetchCompensatedRow(row);
      for (int c = 0; c < 3; ++c) row.out[c] = oracle[c].data();
      ref::FetchCompensatedRow(row);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(out[c][width], kGuard) << "wrote past the row, channel " << c;
        for (uint32_t x = 0; x < width; ++x) {
          if (w[x] == 255) continue;
          ASSERT_EQ(out[c][x], oracle[c][x]) << "channel " << c << " pixel " << x;
        }
      }
    }
  });
}

}  // namespace
}  // namespace hdr
