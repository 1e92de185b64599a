// A quarter-resolution highlight mask that looks like one of a real scene:
// 255 where the frame is well exposed, soft-edged blobs falling to 0 where it
// saturates, and holes of brighter mask values inside some blobs (a dark
// window in a bright sky) that the reconstruction must fill. Seeded, so the
// same arguments always give the same mask.
#ifndef TAVIRO_TESTS_SUPPORT_HIGHLIGHT_MASK_H_
#define TAVIRO_TESTS_SUPPORT_HIGHLIGHT_MASK_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdr {
namespace test {

// rows x cols bytes, row stride cols.
inline std::vector<uint8_t> HighlightMask(uint32_t rows, uint32_t cols, uint32_t blobs,
                                          uint32_t seed) {
  std::vector<uint8_t> mask(size_t{rows} * cols, 255);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return n == 0 ? 0 : (state >> 8) % n;
  };
  auto lower = [&](int64_t cy, int64_t cx, int64_t ry, int64_t rx, int64_t edge,
                   uint8_t floor_value, bool raise) {
    for (int64_t y = cy - ry - edge; y <= cy + ry + edge; ++y) {
      if (y < 0 || y >= int64_t{rows}) continue;
      for (int64_t x = cx - rx - edge; x <= cx + rx + edge; ++x) {
        if (x < 0 || x >= int64_t{cols}) continue;
        // Distance outside the ellipse, in pixels, roughly: 0 inside.
        const int64_t dy = (y - cy) * 1024 / (ry + 1), dx = (x - cx) * 1024 / (rx + 1);
        const int64_t d2 = dy * dy + dx * dx;  // 1024^2 on the rim
        int64_t value;
        if (d2 <= 1024 * 1024) {
          value = floor_value;
        } else {
          const int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(d2)));
          const int64_t out = (r - 1024) * (rx < ry ? rx + 1 : ry + 1) / 1024;
          if (out >= edge) continue;
          value = floor_value + (255 - floor_value) * out / edge;
        }
        uint8_t& m = mask[size_t(y) * cols + size_t(x)];
        if (raise ? value > m : value < m) m = static_cast<uint8_t>(value);
      }
    }
  };
  std::vector<int64_t> centres;
  for (uint32_t b = 0; b < blobs; ++b) {
    const int64_t ry = 3 + next(rows / 8 + 1), rx = 3 + next(cols / 8 + 1);
    const int64_t cy = next(rows), cx = next(cols);
    lower(cy, cx, ry, rx, 2 + next(6), static_cast<uint8_t>(next(40)), false);
    // Holes inside about half the blobs: brighter islands to be filled.
    if (next(2) == 0) {
      const uint32_t holes = 1 + next(4);
      for (uint32_t h = 0; h < holes; ++h) {
        const int64_t hy = cy + int64_t(next(uint32_t(ry))) - ry / 2;
        const int64_t hx = cx + int64_t(next(uint32_t(rx))) - rx / 2;
        lower(hy, hx, 1 + ry / 6, 1 + rx / 6, 1, static_cast<uint8_t>(120 + next(136)), true);
      }
    }
  }
  return mask;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_HIGHLIGHT_MASK_H_
