// Quarter-resolution masks drawn to make a reconstruction flood work hard:
// corridors of 255 between walls of 0, which the raster passes can follow
// for only a few pixels, so the flood has to carry the values along them.
#ifndef TAVIRO_TESTS_SUPPORT_HOSTILE_MASKS_H_
#define TAVIRO_TESTS_SUPPORT_HOSTILE_MASKS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdr {
namespace test {

// Winding feeds at rising levels into one long path, rows x cols bytes (row
// stride cols). The bottom third is one path that snakes row by row, away
// from the image edge. Above it, up to 249 feeds, each in its own strip of
// 3 columns: a gate pixel on the top row (the only contact with the edge)
// at level 6, 7, ... rising from left to right, a snake down its strip, then
// a straight run into the path. Feeds with higher gates snake longer, so a
// first-in first-out flood brings their levels to the path later and later
// and raises the whole path again for each of them. Needs rows >= 12 and
// cols >= 6.
inline std::vector<uint8_t> WindingFeedsMask(uint32_t rows, uint32_t cols) {
  std::vector<uint8_t> m(size_t{rows} * cols, 0);
  auto at = [&](uint32_t y, uint32_t x) -> uint8_t& { return m[size_t{y} * cols + x]; };
  const uint32_t path_top = rows * 2 / 3;
  const uint32_t feeds = std::min<uint32_t>(249, (cols - 2) / 4);
  const uint32_t max_turns = (path_top - 3) / 2;  // snake rows per feed at most
  for (uint32_t i = 0; i < feeds; ++i) {
    const uint32_t left = 1 + 4 * i, mid = left + 1, right = left + 2;
    at(0, mid) = static_cast<uint8_t>(6 + (feeds > 1 ? i * 248 / (feeds - 1) : 0));
    const uint32_t turns = feeds > 1 ? i * max_turns / (feeds - 1) : 0;
    uint32_t y = 1;
    for (uint32_t t = 0;; ++t) {
      for (uint32_t x = left; x <= right; ++x) at(y, x) = 255;
      if (t == turns) break;
      at(y + 1, t % 2 == 0 ? right : left) = 255;
      y += 2;
    }
    for (++y; y < path_top; ++y) at(y, mid) = 255;
  }
  for (uint32_t y = path_top, t = 0; y + 1 < rows; y += 2, ++t) {
    for (uint32_t x = 1; x + 1 < cols; ++x) at(y, x) = 255;
    if (y + 3 < rows) at(y + 1, t % 2 == 0 ? cols - 2 : 1) = 255;
  }
  return m;
}

// One path that snakes column by column over the whole mask, rows x cols
// bytes (row stride cols): 255 on every other column (1, 3, 5, ...) from
// row 1 to row rows - 2, joined alternately at the bottom and at the top,
// walls of 0 everywhere else, and a single gate pixel at 255 on the top row
// above column 1 (the only contact with the edge). The raster passes follow
// it for two columns at most; the flood has to carry 255 down and up every
// other column, each step one row stride away from the last. Needs rows >= 3
// and cols >= 3.
inline std::vector<uint8_t> SerpentineColumnsMask(uint32_t rows, uint32_t cols) {
  std::vector<uint8_t> m(size_t{rows} * cols, 0);
  auto at = [&](uint32_t y, uint32_t x) -> uint8_t& { return m[size_t{y} * cols + x]; };
  at(0, 1) = 255;
  for (uint32_t x = 1, t = 0; x + 1 < cols; x += 2, ++t) {
    for (uint32_t y = 1; y + 1 < rows; ++y) at(y, x) = 255;
    if (x + 3 < cols) at(t % 2 == 0 ? rows - 2 : 1, x + 1) = 255;
  }
  return m;
}

// Binary noise at the site-percolation threshold of 4-connectivity: each
// pixel 255 with probability 0.6, else 0 (rows x cols bytes, row stride cols,
// from `seed`). The clusters of 255 that reach the edge are as winding as
// noise can make them, with no lower levels to settle early.
inline std::vector<uint8_t> PercolationNoiseMask(uint32_t rows, uint32_t cols, uint32_t seed) {
  std::vector<uint8_t> m(size_t{rows} * cols);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : m) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = (x % 1000u) < 600u ? 255 : 0;
  }
  return m;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_HOSTILE_MASKS_H_
