// Slow, step-by-step transcriptions of the single-frame pipeline's arithmetic
// (tone-curve primitives, histogram stage, chroma preprocessing,
// equalisation, stripes) and of the epsilon filter, written apart from the
// library's code so that conformance tests compare the exported functions
// with a second reading. Plain loops, widths spelled out, no shortcuts.
#ifndef TAVIRO_TESTS_SUPPORT_SINGLE_FRAME_ORACLE_H_
#define TAVIRO_TESTS_SUPPORT_SINGLE_FRAME_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/frame_layout.h"

namespace hdr {
namespace test {
namespace oracle {

// Recomputes the single-frame tone mapping on the caller's planes, in place. Preprocess damps
// chroma in dark areas, FilteredGrid turns luma into an 8 x 8 grid of 1024-entry curves, and
// Equalize interpolates between those curves to rewrite luma and then scale chroma by the
// resulting gain. SingleFrame fixes that order: the first two steps need the original luma, which
// Equalize overwrites, and Equalize expects the chroma encoding Preprocess leaves. Epsilon is a
// separate filter that shares only FloorShift.
constexpr uint32_t kBins = 1024;
constexpr size_t kGrid = 64 * 1024;

// floor(v / 2^n) for signed v, without relying on the shift of negatives.
inline int64_t FloorShift(int64_t v, int n) {
  const int64_t d = int64_t{1} << n;
  // Division truncates toward zero, so negatives are rounded up in magnitude first: v = -5, n = 1
  // gives -((5 + 1) / 2) = -3, where -5 / 2 would give -2.
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

inline uint32_t Recip(uint32_t i) { return (1u << 20) / (i + 1); }

// The limiter's allowance table, 128 entries from 1024 down to 4.
inline const uint32_t* CurveNew() {
  static const uint32_t kTable[128] = {
      1024, 1023, 1022, 1019, 1016, 1011, 1006, 999, 992, 984, 974, 964, 953, 941, 929, 915,
      901,  887,  871,  856,  839,  822,  805,  787, 769, 750, 731, 712, 693, 674, 654, 635,
      615,  596,  576,  557,  538,  518,  500,  481, 462, 444, 426, 409, 391, 375, 358, 342,
      326,  311,  296,  282,  268,  254,  241,  229, 217, 205, 194, 183, 173, 163, 153, 144,
      136,  127,  120,  112,  105,  98,   92,   86,  80,  75,  70,  65,  61,  57,  53,  49,
      46,   42,   39,   37,   34,   32,   29,   27,  25,  23,  22,  20,  19,  18,  16,  15,
      14,   13,   12,   12,   11,   10,   10,   9,   9,   8,   8,   7,   7,   7,   6,   6,
      6,    6,    6,    5,    5,    5,    5,    5,   5,   5,   5,   5,   4,   4,   4,   4};
  return kTable;
}

inline std::vector<uint32_t> LimitTable() {
  std::vector<uint32_t> l(kBins);
  for (uint32_t i = 0; i < kBins; ++i) {
    // The bound i < 512 keeps i / 4 inside the 128 entries. Limits fall from 1536 + 1024 = 2560 at
    // bin 0 to 6 + 1024 = 1030 at bin 511, then stay at 1024, the mean bin height after Norm.
    l[i] = i < 512 ? ((24u * CurveNew()[i / 4]) >> 4) + 1024u : 1024u;
  }
  return l;
}

inline uint32_t Norm(uint32_t* h) {
  uint64_t s = 0;
  for (uint32_t i = 0; i < kBins; ++i) s += h[i];
  // An empty histogram would divide by zero; with s = 1 its bins simply stay 0.
  if (s == 0) s = 1;
  // Scales the total to about 2^20: f carries 8 extra bits that the rounded shift below removes. A
  // single bin of 4096 gives f = 65536 and becomes 2^20. As no bin exceeds s, the product is at
  // most 2^28.
  const uint32_t f = static_cast<uint32_t>((uint64_t{1} << 28) / s);
  for (uint32_t i = 0; i < kBins; ++i) {
    const uint32_t product = f * h[i];  // modulo 2^32
    h[i] = (product + 128u) >> 8;
  }
  return f;
}

inline void Filter(uint32_t* h) {
  // Neighbours must be read unfiltered, hence the copy.
  const std::vector<uint32_t> s(h, h + kBins);
  h[0] = s[0];
  h[1023] = s[1023];
  // 341 / 1024 stands for a third and 205 / 1024 for a fifth, so flat input drifts slightly: bins
  // of 1024 become 1023 here and 1025 in the five-tap loop.
  h[1] = (341u * (s[0] + s[1] + s[2]) + 512u) >> 10;
  h[1022] = (341u * (s[1021] + s[1022] + s[1023]) + 512u) >> 10;
  for (uint32_t i = 2; i <= 1021; ++i) {
    h[i] = (205u * (s[i - 2] + s[i - 1] + s[i] + s[i + 1] + s[i + 2]) + 512u) >> 10;
  }
}

// One pass of the limiter: forward over i = 0..1023 or backward over
// j = 1023..0, the share with a true division above 4095.
inline void LimiterPass(uint32_t* a, const uint32_t* limit, bool forward) {
  // Excess clipped so far and not yet handed out. Whatever is left after the last bin is dropped,
  // which is why ContrastControl normalises again.
  uint32_t e = 0;
  for (uint32_t n = 0; n < kBins; ++n) {
    const uint32_t i = forward ? n : 1023 - n;
    if (a[i] > limit[i]) {
      e = e + (a[i] - limit[i]);
      a[i] = limit[i];
    } else if (e > 0) {
      uint32_t share;
      if (forward) {
        // Spreads e over the bins still to visit, this one included. The 4095 bound keeps the
        // product in 32 bits: Recip(0) is 2^20, and 2^20 * 4096 would wrap to 0.
        share = e > 4095 ? e / (1024 - i) : (Recip(1023 - i) * e) >> 20;
      } else {
        share = e > 4095 ? e / (i + 1) : (Recip(i) * e) >> 20;
      }
      // Cannot underflow, because this branch has a[i] <= limit[i]. Capping at the room keeps
      // refilled bins within the limit.
      const uint32_t room = limit[i] - a[i];
      const uint32_t add = share < room ? share : room;
      a[i] += add;
      e -= add;
    }
  }
}

inline void ContrastControl(uint32_t* h, const uint32_t* limit) {
  // Both passes must start from the same histogram. Each pushes excess only in its own direction,
  // and averaging them balances that.
  std::vector<uint32_t> a(h, h + kBins), b(h, h + kBins);
  LimiterPass(a.data(), limit, true);
  LimiterPass(b.data(), limit, false);
  for (uint32_t i = 0; i < kBins; ++i) h[i] = (a[i] + b[i]) >> 1;
  Norm(h);
  // Ascending order makes this a running sum, ending near 2^20; the shift below brings the curve's
  // end to about 1024.
  for (uint32_t i = 1; i < kBins; ++i) h[i] = h[i] + h[i - 1];
  for (uint32_t i = 0; i < kBins; ++i) h[i] = (h[i] >> 10) & 0x1FFFFu;
}

inline void Three(const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out) {
  for (uint32_t i = 0; i < kBins; ++i) out[i] = (341u * (a[i] + b[i] + c[i]) + 512u) >> 10;
}

inline void Five(const uint32_t* a, const uint32_t* b, const uint32_t* c, const uint32_t* d,
                 const uint32_t* e, uint32_t* out) {
  for (uint32_t i = 0; i < kBins; ++i) {
    out[i] = (205u * (a[i] + b[i] + c[i] + d[i] + e[i]) + 512u) >> 10;
  }
}

// Raw block histograms of an even-width luma plane, blocks in closed form.
inline std::vector<uint32_t> RawHistograms(const uint8_t* luma, uint32_t height, uint32_t width) {
  std::vector<uint32_t> grid(kGrid, 0);
  // Rounding up keeps the block index at 7 or less: height 100 gives 13 rows per block and 9 in
  // the last.
  const uint32_t sy = (height + 7) / 8, sx = (width + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t r = y / sy;
    for (uint32_t x = 0; x < width; x += 2) {
      // A pair goes wholly to its left pixel's block: with sx = 13, pixels 12 and 13 both count in
      // column 0. Widths up to 8 place successive pairs in successive columns instead.
      const uint32_t c = sx >= 2 ? x / sx : x / 2;
      for (uint32_t k = 0; k < 2; ++k) {
        grid[(8 * r + c) * kBins + 4u * luma[size_t{y} * width + x + k]] += 1;
      }
    }
  }
  return grid;
}

// The filtered grid of the histogram stage.
inline std::vector<uint32_t> FilteredGrid(const uint8_t* luma, uint32_t height, uint32_t width) {
  std::vector<uint32_t> raw = RawHistograms(luma, height, width);
  const std::vector<uint32_t> limit = LimitTable();
  for (uint32_t b = 0; b < 64; ++b) {
    uint32_t* h = raw.data() + size_t{b} * kBins;
    for (int n = 0; n < 4; ++n) Filter(h);
    Norm(h);
    ContrastControl(h, limit.data());
  }
  // A separate output keeps every neighbour unsmoothed while it is still being read.
  std::vector<uint32_t> out(kGrid);
  auto R = [&](uint32_t r, uint32_t c) { return raw.data() + (8 * r + c) * kBins; };
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t* o = out.data() + (8 * r + c) * kBins;
      // Corners are copied, and border blocks average only with neighbours along the same border.
      const bool top_bottom = r == 0 || r == 7, left_right = c == 0 || c == 7;
      if (top_bottom && left_right) {
        for (uint32_t i = 0; i < kBins; ++i) o[i] = R(r, c)[i];
      } else if (top_bottom) {
        Three(R(r, c), R(r, c - 1), R(r, c + 1), o);
      } else if (left_right) {
        Three(R(r, c), R(r - 1, c), R(r + 1, c), o);
      } else {
        Five(R(r, c), R(r - 1, c), R(r + 1, c), R(r, c - 1), R(r, c + 1), o);
      }
    }
  }
  return out;
}

struct PreprocessArgs {
  uint32_t rows, samples, step, rows_per;
};
inline PreprocessArgs ArgsFor(uint32_t format, uint32_t width, uint32_t height) {
  const ChromaLayout layout = ChromaLayoutOf(format);
  return {ChromaRows(format, height), ChromaSamplesPerRow(format, width), layout.step_x,
          layout.step_y};
}

inline void Preprocess(const uint8_t* luma, uint8_t* chroma, const PreprocessArgs& a) {
  // Luma rows are taken as packed at exactly this many bytes.
  const size_t luma_row = size_t{a.samples} * a.step;
  for (uint32_t r = 0; r < a.rows; ++r) {
    for (uint32_t c = 0; c < a.samples; ++c) {
      const uint32_t y = luma[size_t{r} * a.rows_per * luma_row + size_t{c} * a.step];
      for (uint32_t k = 0; k < 2; ++k) {
        uint8_t& v = chroma[(size_t{r} * a.samples + c) * 2 + k];
        const int32_t centred = static_cast<int32_t>(v) - 128;
        int64_t out = centred;
        if (y < 20) {
          // Ramps from 0 at y = 0 to just under 1024, so dark chroma fades to neutral: y = 10
          // gives 512, and a byte of 100 (centred -28) becomes -14.
          const uint32_t f = (52429u * y + 512u) >> 10;
          out = FloorShift(int64_t{centred} * f, 10);
        }
        // The byte now holds a signed value around 0, not 128. ChromaByte relies on this, so this
        // step must run exactly once.
        v = static_cast<uint8_t>(static_cast<uint64_t>(out) & 0xFF);
      }
    }
  }
}

struct Position {
  uint32_t first, second, fraction;
};
inline Position Locate(uint32_t t, uint32_t scale) {
  const uint32_t product = t * 32u * scale;  // modulo 2^32
  // Positions count 1/32 of a block; subtracting 15 shifts by about half a block so that curves
  // apply at block centres. For height 800, scale is 656 and t = 400 gives 128 - 15 = 113: block
  // 3, fraction 17.
  int32_t p = static_cast<int32_t>(product >> 16) - 15;
  if (p < 0) p = 0;
  const uint32_t first = static_cast<uint32_t>(p) >> 5;
  return {first, first >= 7 ? 7u : first + 1, static_cast<uint32_t>(p) & 31u};
}

inline uint8_t ChromaByte(uint8_t byte, uint32_t g) {
  const int32_t s = static_cast<int8_t>(byte);
  const int32_t t = static_cast<int32_t>(g) * (4 * s * 257);
  // A gain of 64 is about unity and 192 about triple: s = 10 gives 10 or 30, stored as 138 or 158.
  int64_t u = FloorShift(int64_t{t} + 32768, 16) + 128;
  if (u < 0) u = 0;
  if (u > 255) u = 255;
  return static_cast<uint8_t>(u);
}

// One stripe of the equalisation; output luma above 255 is limited to 255.
inline void Equalize(uint8_t* luma, uint8_t* chroma, const uint32_t* grid, uint32_t width,
                     uint32_t height, uint32_t format, uint32_t start, uint32_t end) {
  const uint32_t scale_y = (0x7FFFFu + height) / height;
  const uint32_t scale_x = (0x7FFFFu + width) / width;
  std::vector<uint32_t> bx(width), bx1(width), wx(width);
  for (uint32_t x = 0; x < width; ++x) {
    const Position p = Locate(x, scale_x);
    bx[x] = p.first;
    bx1[x] = p.second;
    wx[x] = 32 - p.fraction;
  }
  auto C = [grid](uint32_t r, uint32_t c, uint32_t k) { return grid[(8 * r + c) * kBins + k]; };
  // The second stripe's end can lie past the image.
  const uint32_t stop = end < height ? end : height;
  for (uint32_t y = start; y < stop; ++y) {
    const Position row = Locate(y, scale_y);
    const uint32_t by = row.first, by1 = row.second, fy = row.fraction;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t& pixel = luma[size_t{y} * width + x];
      const uint32_t k = 4u * pixel;
      const uint32_t t = C(by, bx[x], k) * wx[x] + C(by, bx1[x], k) * (32 - wx[x]);
      const uint32_t b = C(by1, bx[x], k) * wx[x] + C(by1, bx1[x], k) * (32 - wx[x]);
      const uint32_t s = t * (32 - fy) + b * fy;
      // Weights total 32 * 32, so this yields a quarter of the curve value: 1024 becomes 256,
      // hence the limit below.
      uint32_t yout = s >> 12;
      if (yout > 255) yout = 255;
      pixel = static_cast<uint8_t>(yout);

      size_t at = 0;
      // Each chroma pair is scaled once, at the last luma pixel it covers, using that pixel's
      // gain.
      bool carries = false;
      switch (format) {
        case 0:
          carries = (x & 1) && (y & 1);
          at = size_t{y / 2} * width + 2 * size_t{x / 2};
          break;
        case 1:
          carries = (x & 1) != 0;
          at = size_t{y} * width + 2 * size_t{x / 2};
          break;
        case 2:
          carries = (y & 1) != 0;
          at = size_t{y / 2} * 2 * width + 2 * size_t{x};
          break;
        case 3:
          carries = true;
          at = size_t{y} * 2 * width + 2 * size_t{x};
          break;
        default: break;
      }
      if (!carries) continue;
      // The reciprocal form fits 32 bits from k = 16, the next multiple of 4 above 15, but at k =
      // 12 a yout of 255 would overflow, so small k divides directly.
      uint32_t g = k > 15 ? (yout * (255u * Recip(k)) + 0x80000u) >> 20 : 255u * yout / (k + 1);
      if (g < 64) g = 64;
      if (g > 192) g = 192;
      chroma[at] = ChromaByte(chroma[at], g);
      chroma[at + 1] = ChromaByte(chroma[at + 1], g);
    }
  }
}

// Stripe ends of the driver: stripeEnd = (stripeStart + 1 + m) & ~1.
inline void StripeEnds(uint32_t height, uint32_t* e0, uint32_t* e1) {
  // Height 101 gives m = 51 and ends 52 and 104. Even ends keep two luma rows that share a chroma
  // row in one stripe.
  const uint32_t m = (height + 1) / 2;
  *e0 = (0 + 1 + m) & ~1u;
  *e1 = (*e0 + 1 + m) & ~1u;
}

// The whole single-frame call on a supported record.
inline void SingleFrame(uint8_t* luma, uint8_t* chroma, uint32_t width, uint32_t height,
                        uint32_t format) {
  Preprocess(luma, chroma, ArgsFor(format, width, height));
  const std::vector<uint32_t> grid = FilteredGrid(luma, height, width);
  uint32_t e0, e1;
  StripeEnds(height, &e0, &e1);
  // The stripes must not overlap, since a row equalised twice would be remapped twice.
  Equalize(luma, chroma, grid.data(), width, height, format, 0, e0);
  Equalize(luma, chroma, grid.data(), width, height, format, e0, e1);
}

// The epsilon filter over a plane with row pitch `pitch`.
inline void Epsilon(int16_t* image, int32_t rows, int32_t cols, int32_t pitch, int32_t eps) {
  if (rows <= 0 || cols <= 0) return;
  // Results overwrite the image, so differences are taken from this copy.
  std::vector<int16_t> s(static_cast<size_t>(rows) * cols);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) s[size_t(r) * cols + c] = image[ptrdiff_t(r) * pitch + c];
  }
  auto at = [&](int32_t r, int32_t c) { return int32_t{s[size_t(r) * cols + c]}; };
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t v = at(r, c);
      const int32_t d[4] = {r > 0 ? at(r - 1, c) - v : 0, c > 0 ? at(r, c - 1) - v : 0,
                            c + 1 < cols ? at(r, c + 1) - v : 0,
                            r + 1 < rows ? at(r + 1, c) - v : 0};
      int32_t sum = 0;
      for (int32_t di : d) {
        // Differences of eps or more count as edges and are ignored; eps <= 0 leaves the plane
        // unchanged.
        if ((di < 0 ? -di : di) < eps) sum += di;
      }
      // Adds about a tenth of the sum: v = 100 with four neighbours of 110 and eps 20 has sum 40,
      // step 4, result 104.
      const int64_t step = FloorShift(int64_t{3277} * sum + 16384, 15);
      image[ptrdiff_t(r) * pitch + c] =
          static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v + step)));
    }
  }
}

}  // namespace oracle
}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_SINGLE_FRAME_ORACLE_H_
