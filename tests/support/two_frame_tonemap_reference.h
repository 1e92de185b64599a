// Slow, literal readings of the two-frame tone map for the tests: block
// histograms with incremental borders, the curve primitives of the
// single-frame oracle, the smoothing, and the remap with four curve reads
// per pixel. No runs, no row curves, 64-bit chroma arithmetic.
#ifndef TAVIRO_TESTS_SUPPORT_TWO_FRAME_TONEMAP_REFERENCE_H_
#define TAVIRO_TESTS_SUPPORT_TWO_FRAME_TONEMAP_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/single_frame_oracle.h"

namespace hdr {
namespace test {
namespace tonemap_ref {

constexpr uint32_t kBins = 1024;

inline uint32_t Clamp1023(uint32_t v) { return v > 1023 ? 1023 : v; }

// Adds rows first .. min(end, height) - 1: the block row starts at first / bh
// and moves on each time y reaches the next border; the pair at even x moves
// on each time x reaches the next multiple of bw.
inline void Histogram(const uint16_t* luma, uint32_t* grid, uint32_t height, uint32_t width,
                      uint32_t first, uint32_t end) {
  const uint32_t bh = (height + 7) >> 3;
  const uint32_t bw = (width + 7) >> 3;
  if (end > height) end = height;
  uint32_t r = first / bh;
  uint32_t row_border = first + bh;
  for (uint32_t y = first; y < end; ++y) {
    if (y >= row_border) {
      ++r;
      row_border += bh;
    }
    uint32_t c = 0, col_border = bw;
    for (uint32_t x = 0; x < width; x += 2) {
      if (x >= col_border) {
        ++c;
        col_border += bw;
      }
      for (uint32_t k = 0; k < 2; ++k) {
        grid[(8 * r + c) * kBins + Clamp1023(luma[size_t{y} * width + x + k])] += 1;
      }
    }
  }
}

inline void Smooth(const uint32_t* a, uint32_t* b) {
  auto A = [a](uint32_t r, uint32_t c) { return a + (8 * r + c) * kBins; };
  auto B = [b](uint32_t r, uint32_t c) { return b + (8 * r + c) * kBins; };
  for (uint32_t r : {0u, 7u}) {
    for (uint32_t c : {0u, 7u}) {
      for (uint32_t i = 0; i < kBins; ++i) B(r, c)[i] = A(r, c)[i];
    }
  }
  for (uint32_t k = 1; k <= 6; ++k) {
    oracle::Three(A(0, k - 1), A(0, k), A(0, k + 1), B(0, k));
    oracle::Three(A(7, k - 1), A(7, k), A(7, k + 1), B(7, k));
    oracle::Three(A(k - 1, 0), A(k, 0), A(k + 1, 0), B(k, 0));
    oracle::Three(A(k - 1, 7), A(k, 7), A(k + 1, 7), B(k, 7));
  }
  for (uint32_t r = 1; r <= 6; ++r) {
    for (uint32_t c = 1; c <= 6; ++c) {
      oracle::Five(A(r, c), A(r - 1, c), A(r + 1, c), A(r, c - 1), A(r, c + 1), B(r, c));
    }
  }
}

struct Position {
  uint32_t lo, hi, f;
};
inline Position Locate(uint32_t t, uint32_t dimension) {
  const uint32_t s = (dimension + 0x7FFFFu) / dimension;
  int32_t p = static_cast<int32_t>((s * (t * 32u)) >> 16) - 15;
  if (p < 0) p = 0;
  const uint32_t lo = static_cast<uint32_t>(p) >> 5;
  return {lo, lo + 1 < 7 ? lo + 1 : 7, static_cast<uint32_t>(p) & 31u};
}

inline uint8_t Chroma(int16_t c, uint32_t gain) {
  const int64_t g = gain < 64 ? 64 : gain > 192 ? 192 : gain;
  const int64_t t = int64_t{c} * 257 * g;
  int64_t u = t + 32768;
  u = u >= 0 ? u / 65536 : -((-u + 65535) / 65536);  // floor
  const int64_t o = u + 128;
  return static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
}

// Rows start .. min(height, end) - 1 of the fused image into the 8-bit
// planes; the chroma row y / 2 after each odd row y.
inline void Equalize(const uint16_t* luma_in, const int16_t* chroma_in, uint8_t* luma_out,
                     uint8_t* chroma_out, const uint32_t* grid, uint32_t width, uint32_t height,
                     uint32_t start, uint32_t end) {
  auto C = [grid](uint32_t r, uint32_t c, uint32_t v) { return grid[(8 * r + c) * kBins + v]; };
  std::vector<uint32_t> gains(width / 2);
  for (uint32_t y = start; y < end && y < height; ++y) {
    const Position row = Locate(y, height);
    const uint32_t fy = row.f;
    for (uint32_t x = 0; x < width; ++x) {
      const Position col = Locate(x, width);
      const uint32_t a = 32 - col.f, fx = col.f;
      const uint32_t v = Clamp1023(luma_in[size_t{y} * width + x]);
      const uint32_t s = C(row.hi, col.hi, v) * (fx * fy) + C(row.hi, col.lo, v) * (a * fy) +
                         C(row.lo, col.lo, v) * (a * (32 - fy)) +
                         C(row.lo, col.hi, v) * (fx * (32 - fy));
      uint32_t out = s >> 12;
      if (out > 255) out = 255;
      luma_out[size_t{y} * width + x] = static_cast<uint8_t>(out);
      if ((y & 1) && (x & 1)) {
        gains[x / 2] =
            v > 15 ? ((255u * oracle::Recip(v)) * out + 0x80000u) >> 20 : (255u * out) / (v + 1);
      }
    }
    if (y & 1) {
      for (uint32_t i = 0; i < width; ++i) {
        const size_t at = size_t{y / 2} * width + i;
        chroma_out[at] = Chroma(chroma_in[at], gains[i / 2] & 0xFFFFu);
      }
    }
  }
}

// The whole stage: counts in two stripes of four block rows, curves, grid B,
// and the remap in the two stripes ending at (start + 1 + (h + 1) / 2) & ~1.
inline void Tonemap(const uint16_t* luma_in, const int16_t* chroma_in, uint8_t* luma_out,
                    uint8_t* chroma_out, uint32_t width, uint32_t height) {
  std::vector<uint32_t> a(64 * kBins, 0), b(64 * kBins, 0);
  const uint32_t bh = (height + 7) >> 3;
  uint32_t start = 0;
  for (int i = 0; i < 2; ++i) {
    const uint32_t end = start + 4 * bh < height ? start + 4 * bh : height;
    Histogram(luma_in, a.data(), height, width, start, end);
    start = end;
  }
  const std::vector<uint32_t> limit = oracle::LimitTable();
  for (uint32_t k = 0; k < 64; ++k) {
    uint32_t* h = a.data() + size_t{k} * kBins;
    for (int pass = 0; pass < 4; ++pass) oracle::Filter(h);
    oracle::Norm(h);
    oracle::ContrastControl(h, limit.data());
  }
  Smooth(a.data(), b.data());
  start = 0;
  for (int i = 0; i < 2; ++i) {
    const uint32_t end = (start + 1 + (height + 1) / 2) & ~1u;
    Equalize(luma_in, chroma_in, luma_out, chroma_out, b.data(), width, height, start, end);
    start = end;
  }
}

}  // namespace tonemap_ref
}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_TWO_FRAME_TONEMAP_REFERENCE_H_
