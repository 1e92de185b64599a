// x4 mask upsampler: the worked blend of a 2 x 2 source, the band walk's
// row ranges with guard bytes around the destination, and every SIMD target
// against the scalar reference on random images of awkward widths.
#include "hdrcolorgamma/upsample_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr uint8_t kGuard = 0xA5;

// Source a = 200, b = 40 (top row), c = 100, d = 0 (bottom row). Top left:
// the full bilinear blend, truncated (e.g. (9a + 3b + 3c + d) / 16 = 138.75
// gives 138); top right: the vertical blend of b and d alone; bottom: the
// horizontal blend of c and d repeated; bottom right: d copied.
TEST(UpsampleScale2d, TwoByTwoSourceGivesWorkedBlocks) {
  const uint8_t src[4] = {200, 40, 100, 0};
  const uint8_t want[8][8] = {
      {200, 160, 120, 80, 40, 40, 40, 40}, {175, 138, 102, 66, 30, 30, 30, 30},
      {150, 117, 85, 52, 20, 20, 20, 20},  {125, 96, 67, 38, 10, 10, 10, 10},
      {100, 75, 50, 25, 0, 0, 0, 0},       {100, 75, 50, 25, 0, 0, 0, 0},
      {100, 75, 50, 25, 0, 0, 0, 0},       {100, 75, 50, 25, 0, 0, 0, 0},
  };
  uint8_t got[64];
  ASSERT_EQ(ref::UpsampleScale2d(src, got, 2, 2, 8, 8, 0, 8), 0u);
  EXPECT_EQ(0, std::memcmp(got, want, sizeof(got))) << "reference";
  test::ForEachSimdTarget([&] {
    std::memset(got, kGuard, sizeof(got));
    ASSERT_EQ(hdrUpsampleScale2d(src, got, 2, 2, 8, 8, 0, 8), 0u);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(got[8 * y + x], want[y][x]) << x << ", " << y;
    }
  });
}

// A flat source stays flat: the weights of every position sum to 16.
TEST(UpsampleScale2d, FlatSourceStaysFlat) {
  for (int v : {0, 1, 128, 254, 255}) {
    const std::vector<uint8_t> src(5 * 3, static_cast<uint8_t>(v));
    std::vector<uint8_t> dst(20 * 12, kGuard);
    hdrUpsampleScale2d(src.data(), dst.data(), 5, 3, 20, 12, 0, 12);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), static_cast<uint8_t>(v))) << "level " << v;
  }
}

struct WalkCase {
  const char* name;
  uint32_t dst_height, start_row, end_row;
  uint32_t first_written, end_written;  // rows [first, end) written
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

constexpr WalkCase kWalks[] = {
    {"WholeImage", 24, 0, 24, 0, 24},
    {"TopStripe", 24, 0, 16, 0, 16},
    {"MiddleBands", 24, 8, 16, 8, 16},
    {"BottomStripeWithLastBand", 24, 16, 24, 16, 24},
    {"LastBandAlone", 24, 20, 24, 20, 24},
    {"EndBeyondImageStopsAtItsEnd", 24, 16, 40, 16, 24},
    {"EndInsideBandFinishesTheBand", 24, 0, 6, 0, 8},
    {"SingleBandImage", 4, 0, 4, 0, 4},
    // An 8-row remainder as in the bottom stripe of a 1080-row frame.
    {"ShortLastBlock", 40, 32, 40, 32, 40},
    {"StartAtImageEndWritesNothing", 24, 24, 32, 24, 24},
    {"StartPastImageEndWritesNothing", 24, 28, 32, 28, 28},
};

class UpsampleWalkTest : public ::testing::TestWithParam<WalkCase> {};

// The destination pointer addresses startRow inside a whole-image buffer with
// guard rows above and below; exactly the expected rows change, and they
// equal the rows of a whole-image conversion.
TEST_P(UpsampleWalkTest, WritesExactlyTheAskedRows) {
  const WalkCase& c = GetParam();
  constexpr uint32_t kDstWidth = 44;  // 11 source columns
  constexpr uint32_t kSrcWidth = kDstWidth / 4;
  const uint32_t src_height = c.dst_height / 4;
  const std::vector<uint8_t> src = test::RandomBytes(kSrcWidth * src_height, c.dst_height);
  std::vector<uint8_t> whole(kDstWidth * c.dst_height);
  ref::UpsampleScale2d(src.data(), whole.data(), kSrcWidth, src_height, kDstWidth, c.dst_height, 0,
                       c.dst_height);
  constexpr uint32_t kGuardRows = 8;
  const uint32_t buffer_rows = kGuardRows + c.dst_height + 16 + kGuardRows;
  auto check = [&](const std::vector<uint8_t>& buffer) {
    for (uint32_t row = 0; row < buffer_rows; ++row) {
      const int64_t y = static_cast<int64_t>(row) - kGuardRows;
      const bool written = y >= c.first_written && y < c.end_written;
      for (uint32_t x = 0; x < kDstWidth; ++x) {
        const uint8_t want = written ? whole[y * kDstWidth + x] : kGuard;
        ASSERT_EQ(buffer[row * kDstWidth + x], want) << "row " << y << " column " << x;
      }
    }
  };
  std::vector<uint8_t> buffer(buffer_rows * kDstWidth, kGuard);
  uint8_t* dst = buffer.data() + (kGuardRows + c.start_row) * kDstWidth;
  ref::UpsampleScale2d(src.data(), dst, kSrcWidth, src_height, kDstWidth, c.dst_height, c.start_row,
                       c.end_row);
  {
    SCOPED_TRACE("reference");
    check(buffer);
  }
  test::ForEachSimdTarget([&] {
    std::fill(buffer.begin(), buffer.end(), kGuard);
    EXPECT_EQ(hdrUpsampleScale2d(src.data(), dst, kSrcWidth, src_height, kDstWidth, c.dst_height,
                                 c.start_row, c.end_row),
              0u);
    check(buffer);
  });
}

INSTANTIATE_TEST_SUITE_P(Walks, UpsampleWalkTest, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& i) {
                           return std::string(i.param.name);
                         });

// Source widths 1..70 and large non-multiples of 16, random bytes with 0 and
// 255 forced in; whole images and a stripe that ends at the last band.
TEST(UpsampleScale2d, EveryTargetMatchesReference) {
  constexpr uint32_t kDstHeight = 16;
  constexpr uint32_t kSrcHeight = kDstHeight / 4;
  constexpr size_t kGuardBytes = 64;
  for (uint32_t cols : test::AwkwardWidths(1, 4099)) {
    SCOPED_TRACE("source width " + std::to_string(cols));
    const uint32_t dst_width = 4 * cols;
    const std::vector<uint8_t> src = test::RandomBytes(cols * kSrcHeight, cols);
    for (uint32_t start : {0u, 8u}) {
      const size_t n = static_cast<size_t>(dst_width) * (kDstHeight - start);
      std::vector<uint8_t> want(n + 2 * kGuardBytes, kGuard);
      ref::UpsampleScale2d(src.data(), want.data() + kGuardBytes, cols, kSrcHeight, dst_width,
                           kDstHeight, start, kDstHeight);
      test::ForEachSimdTarget([&] {
        std::vector<uint8_t> got(n + 2 * kGuardBytes, kGuard);
        hdrUpsampleScale2d(src.data(), got.data() + kGuardBytes, cols, kSrcHeight, dst_width,
                           kDstHeight, start, kDstHeight);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size())) << "start " << start;
        for (size_t i = 0; i < kGuardBytes; ++i) {
          ASSERT_EQ(got[i], kGuard);
          ASSERT_EQ(got[got.size() - 1 - i], kGuard);
        }
      });
    }
  }
}

}  // namespace
}  // namespace hdr
