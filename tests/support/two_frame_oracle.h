// Slow, step-by-step transcriptions of the two-frame pipeline, written apart
// from the library's code: the fusion kernels, the fusion stripe stage with
// its ring of frame-2 rows, the two-frame equalisation and chroma kernel, the
// two-frame tone map, and the whole call composed from them. The earlier
// stages (conversion, ratio, projections, correlation, grid correction,
// reconstruction) and the row kernels the fusion hands its planes to are the
// library's exported functions, which have conformance tests of their own.
// Plain loops, widths spelled out, no shortcuts beyond the documented ones.
#ifndef TAVIRO_TESTS_SUPPORT_TWO_FRAME_ORACLE_H_
#define TAVIRO_TESTS_SUPPORT_TWO_FRAME_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/single_frame_oracle.h"

namespace hdr {
namespace test {
namespace two_frame_oracle {

using oracle::FloorShift;
using oracle::Recip;

// The low 32 bits of v read as signed: the documented 32-bit wrap.
inline int32_t Wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// ------------------------------------------------------------ fusion kernels

inline int32_t SequenceValue(int32_t start, int32_t step, int32_t i) {
  return Wrap32(int64_t{start} + int64_t{i} * step);
}

inline void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = SequenceValue(start, step, i);
}

inline void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = SequenceValue(start, step, i);
    out[i] = static_cast<int32_t>(FloorShift(int64_t{v} + 524288, 20));
  }
}

// One sample of the blend: samples read as signed 16-bit, t in 32 bits, the
// product by 257 wrapped to 32 bits, the rounding addition made wide.
inline uint16_t Blend(uint16_t dst, uint16_t src, uint32_t w) {
  const int32_t t = int32_t{static_cast<int16_t>(dst)} * static_cast<int32_t>(w) +
                    int32_t{static_cast<int16_t>(src)} * static_cast<int32_t>(255 - w);
  const int32_t scaled = Wrap32(int64_t{t} * 257);
  return static_cast<uint16_t>(static_cast<uint64_t>(FloorShift(int64_t{scaled} + 32768, 16)));
}

// Groups of four pixels with the two whole-group shortcuts (all weights 255:
// untouched; all 0: copied); a partial last group takes the same shortcuts
// on the weights it has, the library's documented choice for such counts.
inline void Combine(const uint8_t* weights, uint16_t* d0, uint16_t* d1, uint16_t* d2,
                    const uint16_t* s0, const uint16_t* s1, const uint16_t* s2, int32_t count) {
  uint16_t* dst[3] = {d0, d1, d2};
  const uint16_t* src[3] = {s0, s1, s2};
  for (int32_t i = 0; i < count; i += 4) {
    const int32_t end = i + 4 < count ? i + 4 : count;
    bool all_full = true, all_empty = true;
    for (int32_t j = i; j < end; ++j) {
      all_full = all_full && weights[j] == 255;
      all_empty = all_empty && weights[j] == 0;
    }
    if (all_full) continue;
    for (int k = 0; k < 3; ++k) {
      for (int32_t j = i; j < end; ++j) {
        dst[k][j] = all_empty ? src[k][j] : Blend(dst[k][j], src[k][j], weights[j]);
      }
    }
  }
}

// ------------------------------------------------------ fusion stripe stage

struct FusionGeometry {
  uint32_t margin, row_pitch, col_pitch, stripe0_rows;
};

inline FusionGeometry GeometryFor(uint32_t width, uint32_t height, uint32_t divisor) {
  FusionGeometry g;
  g.margin = (height / (divisor / 9) + 24) & ~15u;
  g.row_pitch = (height + 7) >> 3;
  g.col_pitch = (width + 7) >> 3;
  g.stripe0_rows = (height / 2 + 16) & ~15u;
  return g;
}

// hdrTwoFrameMotionCorrection on the stripe stripeStart .. stripeStart +
// stripeRows - 1 of the record: writes the stripe's rows of frame1Linear and
// its chroma rows of frame2Linear, nothing else. A fetch is displaced only
// when its source row lies in the ring window of the block.
inline void MotionCorrection(const hdrParams& p) {
  const uint32_t w = p.width, h = p.height;
  const size_t W = w;
  const FusionGeometry geo = GeometryFor(w, h, p.mvRangeDivisor);
  const uint32_t M = geo.margin, rp = geo.row_pitch, cp = geo.col_pitch;
  const uint32_t start = p.stripeStart, end = p.stripeStart + p.stripeRows;

  std::vector<uint16_t> r1(16 * W), g1(16 * W), b1(16 * W);
  std::vector<uint16_t> r2(16 * W), g2(16 * W), b2(16 * W);
  std::vector<uint8_t> weight(16 * W);
  std::vector<uint16_t> qr(2 * size_t{M} * W, 0), qg(2 * size_t{M} * W, 0),
      qb(2 * size_t{M} * W, 0);
  std::vector<int32_t> tx(7 * size_t{h}), ty(7 * size_t{h}), dx(W), dy(W);

  auto convert = [&](const uint8_t* luma, const uint8_t* chroma, uint32_t row, uint32_t rows,
                     uint16_t* r, uint16_t* g, uint16_t* b, int32_t mode) {
    hdrTwoColorGammaInverseH2V2(luma + size_t{row} * W, chroma + size_t{row} * (W / 2), p.invGammaR,
                                p.invGammaG, p.invGammaB, r, g, b, rows, w, mode, p.lumaRatio,
                                p.chromaOrder);
  };
  auto frame2_into_ring = [&](uint32_t row, uint32_t rows, uint32_t ring_row) {
    const size_t at = size_t{ring_row} * W;
    convert(p.frame2Luma, p.frame2Chroma, row, rows, qr.data() + at, qg.data() + at, qb.data() + at,
            2);
  };
  auto slot = [&](uint32_t r) { return (r - start + M) % (2 * M); };

  // Ring prefill: rows above the image stay zero at stripe 0.
  if (start == 0) {
    frame2_into_ring(0, M, M);
  } else {
    for (uint32_t i = 0; i < 2 * M / 16; ++i) frame2_into_ring(start - M + 16 * i, 16, 16 * i);
  }
  convert(p.frame1Luma, p.frame1Chroma, start, 16, r1.data(), g1.data(), b1.data(), 1);
  hdrUpsampleScale2d(p.mask, weight.data(), w / 4, h / 4, w, h, start, start + 16);

  // Column tables: grid values in Q20, extended linearly past rows 0 and 6.
  const int32_t* grid = p.motionVectors;
  for (uint32_t c = 0; c < 7; ++c) {
    for (int component = 0; component < 2; ++component) {
      const uint32_t base = component == 0 ? 49 : 0;
      int32_t* t = (component == 0 ? tx.data() : ty.data()) + size_t{c} * h;
      auto q20 = [&](uint32_t k) { return Wrap32(int64_t{grid[base + 7 * k + c]} * 1048576); };
      auto step = [&](int32_t to, int32_t from) {
        return Wrap32(int64_t{to} - from) / static_cast<int32_t>(rp);
      };
      const int32_t first = Wrap32(2 * int64_t{q20(0)} - q20(1));
      InterpolateMv(first, step(q20(0), first), static_cast<int32_t>(2 * rp), t);
      for (uint32_t k = 2; k <= 5; ++k) {
        InterpolateMv(q20(k - 1), step(q20(k), q20(k - 1)), static_cast<int32_t>(rp),
                      t + size_t{k} * rp);
      }
      InterpolateMv(q20(5), step(q20(6), q20(5)), static_cast<int32_t>(h - 6 * rp),
                    t + size_t{6} * rp);
    }
  }

  auto row_displacements = [&](const std::vector<int32_t>& table, uint32_t y, int32_t* out) {
    int32_t t[7];
    for (uint32_t k = 0; k < 7; ++k) t[k] = table[size_t{k} * h + y];
    const int32_t icp = static_cast<int32_t>(cp);
    const int32_t first = Wrap32(2 * int64_t{t[0]} - t[1]);
    InterpolateMvRounded(first, Wrap32(int64_t{t[1]} - first) / (2 * icp), 2 * icp, out);
    for (uint32_t k = 1; k <= 4; ++k) {
      InterpolateMvRounded(t[k], Wrap32(int64_t{t[k + 1]} - t[k]) / icp, icp,
                           out + size_t{k + 1} * cp);
    }
    InterpolateMvRounded(t[5], Wrap32(int64_t{t[6]} - t[5]) / icp, static_cast<int32_t>(w - 6 * cp),
                         out + size_t{6} * cp);
  };

  auto process_block = [&](uint32_t y0, uint32_t rows) {
    for (uint32_t y = y0; y < y0 + rows; ++y) {
      row_displacements(tx, y, dx.data());
      row_displacements(ty, y, dy.data());
      const size_t row = size_t{y - y0} * W;
      for (uint32_t x = 0; x < w; ++x) {
        if (weight[row + x] == 255) continue;
        const int64_t sx = int64_t{x} + dx[x], sy = int64_t{y} + dy[x];
        const bool inside = sx >= 0 && sx < int64_t{w} && sy >= 0 && sy < int64_t{h};
        const bool in_ring = sy >= int64_t{y0} - M && sy <= int64_t{y0} + M - 1;
        size_t at = size_t{slot(y)} * W + x;
        if (inside && in_ring) {
          int64_t q = int64_t{slot(y)} + dy[x];
          if (q > int64_t{2 * M} - 1) {
            q -= 2 * M;
          } else if (q < 0) {
            q += 2 * M;
          }
          at = static_cast<size_t>(q) * W + static_cast<size_t>(sx);
        }
        r2[row + x] = qr[at];
        g2[row + x] = qg[at];
        b2[row + x] = qb[at];
      }
    }
    Combine(weight.data(), r1.data(), g1.data(), b1.data(), r2.data(), g2.data(), b2.data(),
            static_cast<int32_t>(rows * w));
    hdrGammaConvert(p.gammaR, p.gammaG, p.gammaB, r1.data(), g1.data(), b1.data(), rows, w);
    hdrColorConvertH2V2(p.frame1Linear + size_t{y0} * W,
                        reinterpret_cast<int16_t*>(p.frame2Linear) + size_t{y0 / 2} * W, r1.data(),
                        g1.data(), b1.data(), static_cast<int32_t>(rows), static_cast<int32_t>(w),
                        p.chromaOrder);
  };

  uint32_t y0 = start, n = 16;
  while (y0 < end - 16) {
    process_block(y0, 16);
    if (y0 + M < h) {
      const uint32_t rows = y0 + M + 16 > h ? h - (y0 + M) : 16;
      frame2_into_ring(y0 + M, rows, slot(y0 + M));
    }
    n = y0 + 16 > end - 16 ? end - 16 - y0 : 16;
    convert(p.frame1Luma, p.frame1Chroma, y0 + 16, n, r1.data(), g1.data(), b1.data(), 1);
    if (y0 + 16 < h) {
      hdrUpsampleScale2d(p.mask, weight.data(), w / 4, h / 4, w, h, y0 + 16,
                         y0 + 32 < h ? y0 + 32 : h);
    }
    y0 += 16;
  }
  process_block(y0, n);
}

// ------------------------------------------------- equalisation and chroma

inline void ChromaProcess(const int16_t* in, uint8_t* out, const uint16_t* gains, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint16_t g = gains[i / 2];
    if (g < 64) g = 64;
    if (g > 192) g = 192;
    const int32_t c257 = int32_t{in[i]} * 257;
    const int32_t t = Wrap32(int64_t{c257} * g);
    const uint16_t u =
        static_cast<uint16_t>(static_cast<uint64_t>(FloorShift(int64_t{t} + 32768, 16)));
    const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(u + 128u));
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

inline uint32_t BlockPosition(uint32_t t, uint32_t scale) {
  const uint32_t product = scale * (t * 32u);  // modulo 2^32
  const int32_t p = static_cast<int32_t>(product >> 16) - 15;
  return p < 0 ? 0u : static_cast<uint32_t>(p);
}

// hdrTwoFrameEqualize on the record's stripe: 16-bit frame2Luma /
// frame2Chroma through the grid at histograms into frame1Luma / frame1Chroma.
// Output luma above 255 is written as 255, and the gain uses that value.
inline void Equalize(const hdrParams& p) {
  const uint32_t w = p.width, h = p.height;
  const size_t W = w;
  const uint32_t y_scale = (h + 0x7FFFFu) / h, x_scale = (w + 0x7FFFFu) / w;
  std::vector<uint32_t> run_lo, run_hi, run_weight, run_start;
  uint32_t previous = 32767;
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t pos = BlockPosition(x, x_scale);
    if (pos != previous) {
      run_weight.push_back(32 - (pos & 31));
      run_lo.push_back(pos >> 5);
      run_hi.push_back((pos >> 5) + 1 < 7 ? (pos >> 5) + 1 : 7);
      run_start.push_back(x);
      previous = pos;
    }
  }
  run_start.push_back(w);

  const uint16_t* luma = reinterpret_cast<const uint16_t*>(p.frame2Luma);
  const int16_t* chroma = reinterpret_cast<const int16_t*>(p.frame2Chroma);
  const uint32_t* grid = p.histograms;
  auto C = [grid](uint32_t r, uint32_t c, uint32_t v) { return grid[(8 * r + c) * 1024 + v]; };
  const uint32_t stop = p.stripeEnd < h ? p.stripeEnd : h;
  std::vector<uint16_t> gains;
  for (uint32_t y = p.stripeStart; y < stop; ++y) {
    const uint32_t q = BlockPosition(y, y_scale);
    const uint32_t fy = q & 31, lo_y = q >> 5, hi_y = lo_y + 1 < 7 ? lo_y + 1 : 7;
    for (size_t r = 0; r + 1 < run_start.size(); ++r) {
      const uint32_t a = run_weight[r], fx = 32 - a, c_lo = run_lo[r], c_hi = run_hi[r];
      for (uint32_t x = run_start[r]; x < run_start[r + 1]; ++x) {
        const uint32_t v = luma[size_t{y} * W + x];
        const uint32_t s = C(hi_y, c_hi, v) * (fx * fy) + C(hi_y, c_lo, v) * (a * fy) +
                           C(lo_y, c_lo, v) * (a * (32 - fy)) + C(lo_y, c_hi, v) * (fx * (32 - fy));
        uint32_t out = s >> 12;
        if (out > 255) out = 255;
        p.frame1Luma[size_t{y} * W + x] = static_cast<uint8_t>(out);
        if ((y & 1) && (x & 1)) {
          const uint32_t g =
              v > 15 ? ((255u * Recip(v)) * out + 0x80000u) >> 20 : (255u * out) / (v + 1);
          gains.push_back(static_cast<uint16_t>(g));
        }
      }
    }
    if (y & 1) {
      ChromaProcess(chroma + size_t{y / 2} * W, p.frame1Chroma + size_t{y / 2} * W, gains.data(),
                    static_cast<int32_t>(w));
      gains.clear();
    }
  }
}

// ------------------------------------------------------------ tone map

// hdrTwoFrameHistogram: adds rows firstRow .. endRow - 1 to the grid.
inline void Histogram(const uint16_t* luma, uint32_t* grid, uint32_t height, uint32_t width,
                      uint32_t first_row, uint32_t end_row) {
  const uint32_t bh = (height + 7) >> 3, bw = (width + 7) >> 3;
  uint32_t block_row = first_row / bh, border = first_row + bh;
  for (uint32_t y = first_row; y < end_row; ++y) {
    if (y == border) {
      block_row += 1;
      border += bh;
    }
    for (uint32_t x = 0; x < width; x += 2) {
      const uint32_t c = x / bw;
      for (uint32_t k = 0; k < 2; ++k) {
        grid[(8 * block_row + c) * 1024 + luma[size_t{y} * width + x + k]] += 1;
      }
    }
  }
}

inline uint32_t HistogramSplit(uint32_t height) {
  const uint32_t four_block_rows = 4 * ((height + 7) >> 3);
  return four_block_rows < height ? four_block_rows : height;
}

// Stripe ends of the remapping workers: (start + 1 + (height + 1) / 2) & ~1.
inline uint32_t RemapEnd(uint32_t start, uint32_t height) {
  return (start + 1 + (height + 1) / 2) & ~1u;
}

// Curves and smoothing of the tone map from grid A (counts) into grid B.
inline std::vector<uint32_t> SmoothedCurves(std::vector<uint32_t> a) {
  std::vector<uint32_t> limit(1024);
  for (uint32_t i = 0; i < 1024; ++i) {
    limit[i] = i < 512 ? ((oracle::CurveNew()[i >> 2] * 24u) >> 4) + 1024u : 1024u;
  }
  for (uint32_t b = 0; b < 64; ++b) {
    uint32_t* block = a.data() + size_t{b} * 1024;
    for (int n = 0; n < 4; ++n) oracle::Filter(block);
    oracle::Norm(block);
    oracle::ContrastControl(block, limit.data());
  }
  std::vector<uint32_t> b(oracle::kGrid);
  auto A = [&a](uint32_t r, uint32_t c) { return a.data() + (8 * r + c) * 1024; };
  auto B = [&b](uint32_t r, uint32_t c) { return b.data() + (8 * r + c) * 1024; };
  for (uint32_t r : {0u, 7u}) {
    for (uint32_t c : {0u, 7u}) std::memcpy(B(r, c), A(r, c), 4096);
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
  return b;
}

// hdrTwoFrameTonemap: 16-bit frame2Luma / frame2Chroma into the 8-bit
// frame1Luma / frame1Chroma; the smoothed block curves the remap used go to
// `curves` when it is not null.
inline void Tonemap(const hdrParams& p, std::vector<uint32_t>* curves = nullptr) {
  std::vector<uint32_t> a(oracle::kGrid, 0);
  const uint16_t* luma = reinterpret_cast<const uint16_t*>(p.frame2Luma);
  const uint32_t split = HistogramSplit(p.height);
  const uint32_t split_end = split + 4 * ((p.height + 7) >> 3);
  Histogram(luma, a.data(), p.height, p.width, 0, split);
  Histogram(luma, a.data(), p.height, p.width, split, split_end < p.height ? split_end : p.height);
  std::vector<uint32_t> b = SmoothedCurves(std::move(a));
  if (curves != nullptr) *curves = b;
  hdrParams worker = p;
  worker.histograms = b.data();
  worker.stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    worker.stripeEnd = RemapEnd(worker.stripeStart, p.height);
    Equalize(worker);
    worker.stripeStart = worker.stripeEnd;
  }
}

// ---------------------------------------------------------- the whole call

// Correlation window geometry of the driver.
struct CorrelationGeometry {
  uint32_t lx, sx, ly, sy, range_y, range_x;
};
inline CorrelationGeometry CorrelationFor(uint32_t width, uint32_t height, uint32_t divisor) {
  CorrelationGeometry g;
  g.lx = width / 4;
  g.sx = (g.lx + 1) / 2;
  g.ly = height / 4;
  g.sy = (g.ly + 1) / 2;
  g.range_y = height / divisor;
  g.range_x = width / divisor;
  return g;
}

// The record that a call past the record check leaves: the caller's words
// (byte for byte, padding included), the driver's scratch words as the call
// wrote them (taken from `after`), and the fields the library owns null.
inline hdrParams RecordAfterCall(const hdrParams& before, const hdrParams& after) {
  hdrParams want;
  std::memcpy(&want, &before, sizeof(want));
  want.lumaRatio = after.lumaRatio;
  want.ratioLowThreshold = after.ratioLowThreshold;
  want.ratioHighThreshold = after.ratioHighThreshold;
  want.stripeStart = after.stripeStart;
  want.stripeEnd = after.stripeEnd;
  want.stripeRows = after.stripeRows;
  want.frame1Linear = want.frame2Linear = nullptr;
  want.mask = want.marker = nullptr;
  want.motionVectors = nullptr;
  want.histograms = nullptr;
  return want;
}

// hdrTwoFrameGetRatio's rule with what the estimate rests on: 4 x 4 blocks
// from the top-left corner whose 16-value sums lie strictly between
// invGammaG[20] << 4 and invGammaG[220] << 4 in both frames, each giving
// floor(128 S1 / S2); their mean in sixteenths, truncated. `mean` is that
// value before it is held at 63 (0 when no block counts).
struct RatioBlocks {
  uint64_t blocks = 0;
  uint64_t mean = 0;
  uint32_t ratio = 63;
};
inline RatioBlocks EstimateRatio(const uint16_t* linear1, const uint16_t* linear2, uint32_t width,
                                 uint32_t height, const uint32_t* inv_gamma_g) {
  const uint64_t low = uint64_t{inv_gamma_g[20]} << 4, high = uint64_t{inv_gamma_g[220]} << 4;
  auto block_sum = [width](const uint16_t* plane, uint32_t x, uint32_t y) {
    uint64_t s = 0;
    for (uint32_t r = 0; r < 4; ++r) {
      for (uint32_t c = 0; c < 4; ++c) s += plane[size_t{y + r} * width + x + c];
    }
    return s;
  };
  RatioBlocks out;
  uint64_t total = 0;
  for (uint32_t y = 0; y + 4 <= height; y += 4) {
    for (uint32_t x = 0; x + 4 <= width; x += 4) {
      const uint64_t s1 = block_sum(linear1, x, y), s2 = block_sum(linear2, x, y);
      if (s1 <= low || s1 >= high || s2 <= low || s2 >= high) continue;
      total += s1 * 128 / s2;
      ++out.blocks;
    }
  }
  if (out.blocks != 0) {
    out.mean = total / out.blocks / 8;
    out.ratio = out.mean > 63 ? 63u : static_cast<uint32_t>(out.mean);
  }
  return out;
}

// Where the ratio of a call came from, as the diagnostics name it.
enum class RatioSource { kGiven, kEstimated, kLimited, kNoEstimate };

// Everything of the call that a test compares besides the planes.
struct CoreOutcome {
  int32_t result = 0;
  hdrParams record;              // the caller's record as the call leaves it
  hdrMotionGrid raw, corrected;  // for diagnosis
  // What the call saw on the way, for a call that gets that far:
  // (width / 4) x (height / 4) masks before and after the fill, the ratio's
  // source (with its blocks when estimated), the fused planes before the
  // tone map (width x height luma, width x (height / 2) chroma) and the 64
  // smoothed block curves of the tone map.
  std::vector<uint8_t> mask_before, mask_after;
  RatioSource ratio_source = RatioSource::kGiven;
  RatioBlocks ratio_blocks;
  std::vector<uint16_t> fused_luma;
  std::vector<int16_t> fused_chroma;
  std::vector<uint32_t> tone_curves;
};

// hdrTwoFrameCore on a supported record: writes the result into the planes
// at frame1Luma / frame1Chroma and returns the record as the call leaves it.
// The fields that carry no meaning after the call (stripe fields, histograms,
// motionVectors) are left as this transcription happens to leave them.
inline CoreOutcome TwoFrameCore(const hdrParams& caller) {
  CoreOutcome out;
  hdrParams rec = caller;
  const uint32_t w = caller.width, h = caller.height;
  const size_t W = w, w4 = w / 4, h4 = h / 4;
  std::vector<uint16_t> lin1(W * h), lin2(W * h);
  std::vector<uint32_t> columns1(8 * W, 0), rows1(8 * size_t{h}, 0);
  std::vector<uint32_t> columns2(8 * W, 0), rows2(8 * size_t{h}, 0);
  hdrProjectionSet set1, set2;
  for (uint32_t k = 0; k < 8; ++k) {
    set1.bandColumnSums[k] = columns1.data() + k * W;
    set1.stripeRowSums[k] = rows1.data() + k * size_t{h};
    set2.bandColumnSums[k] = columns2.data() + k * W;
    set2.stripeRowSums[k] = rows2.data() + k * size_t{h};
  }
  const size_t pitch = w4 + 4;
  std::vector<uint8_t> mask(pitch * (h4 + 4), 0), marker(pitch * (h4 + 4), 0);
  rec.frame1Linear = lin1.data();
  rec.frame2Linear = lin2.data();
  rec.mask = mask.data();
  rec.marker = marker.data();

  hdrTwoColorGammaInverseMaskH2V2(rec.frame1Luma, rec.frame1Chroma, rec.invGammaR, rec.invGammaG,
                                  rec.invGammaB, rec.mask, rec.frame1Linear, h, w, 1,
                                  rec.chromaOrder);
  hdrTwoColorGammaInverseMaskH2V2(rec.frame2Luma, rec.frame2Chroma, rec.invGammaR, rec.invGammaG,
                                  rec.invGammaB, rec.mask, rec.frame2Linear, h, w, 2,
                                  rec.chromaOrder);
  out.mask_before.resize(w4 * h4);
  for (size_t y = 0; y < h4; ++y) {
    std::memcpy(&out.mask_before[y * w4], &mask[(y + 2) * pitch + 2], w4);
  }

  auto fail = [&](int32_t result) {
    out.result = result;
    out.record = rec;
    out.record.frame1Linear = nullptr;
    out.record.frame2Linear = nullptr;
    out.record.mask = nullptr;
    out.record.marker = nullptr;
    return out;
  };

  if (rec.ratioMode == 1 || rec.lumaRatio == 0) {
    uint32_t estimate = 0;
    hdrTwoFrameGetRatio(&rec, &estimate);
    rec.lumaRatio = estimate;
    out.ratio_blocks = EstimateRatio(lin1.data(), lin2.data(), w, h, rec.invGammaG);
    out.ratio_source = out.ratio_blocks.blocks == 0 ? RatioSource::kNoEstimate
                       : out.ratio_blocks.mean > 63 ? RatioSource::kLimited
                                                    : RatioSource::kEstimated;
  } else if (rec.lumaRatio >= 64) {
    return fail(HDR_FAILURE);
  }

  hdrParams first = rec;
  first.frameIndex = 1;
  first.projectionSet = &set1;
  hdrTwoFrameProjections(&first, &set1, 1);
  hdrTwoFrameProjections(&rec, &set2, 2);

  for (uint8_t* image : {mask.data(), marker.data()}) {
    for (size_t x = 1; x <= w4 + 2; ++x) {
      image[1 * pitch + x] = 255;
      image[(h4 + 2) * pitch + x] = 255;
    }
    for (size_t y = 1; y <= h4 + 2; ++y) {
      image[y * pitch + 1] = 255;
      image[y * pitch + w4 + 2] = 255;
    }
  }
  hdrReconstruct(mask.data(), marker.data(), static_cast<uint32_t>(h4), static_cast<uint32_t>(w4));
  out.mask_after.assign(mask.begin(), mask.begin() + static_cast<ptrdiff_t>(w4 * h4));

  const CorrelationGeometry cg = CorrelationFor(w, h, rec.mvRangeDivisor);
  int32_t* raw = reinterpret_cast<int32_t*>(&out.raw);
  uint32_t failed = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t b = 0; b < 7; ++b) {
      failed |= hdrTwoFrameCorrelation(set1.bandColumnSums[b] + k * cg.sx,
                                       set2.bandColumnSums[b] + k * cg.sx, cg.lx, cg.range_y,
                                       &raw[49 + 7 * b + k]);
    }
    for (uint32_t b = 0; b < 7; ++b) {
      failed |= hdrTwoFrameCorrelation(set1.stripeRowSums[b] + k * cg.sy,
                                       set2.stripeRowSums[b] + k * cg.sy, cg.ly, cg.range_x,
                                       &raw[7 * k + b]);
    }
  }
  if (failed != 0) return fail(HDR_FAILURE);
  hdrTwoFrameCorrectMotionVector(&out.raw, &out.corrected);

  rec.marker = nullptr;
  rec.motionVectors = reinterpret_cast<int32_t*>(&out.corrected);
  const uint32_t s0 = GeometryFor(w, h, rec.mvRangeDivisor).stripe0_rows;
  rec.stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    rec.stripeRows = i == 0 ? s0 : h - rec.stripeStart;
    MotionCorrection(rec);
    rec.stripeStart = rec.stripeRows;
  }

  out.fused_luma = lin1;
  out.fused_chroma.resize(W * (h / 2));
  std::memcpy(out.fused_chroma.data(), lin2.data(), out.fused_chroma.size() * sizeof(int16_t));
  rec.frame2Luma = reinterpret_cast<uint8_t*>(lin1.data());
  rec.frame2Chroma = reinterpret_cast<uint8_t*>(lin2.data());
  rec.frame1Luma = caller.frame1Luma;
  rec.frame1Chroma = caller.frame1Chroma;
  Tonemap(rec, &out.tone_curves);

  rec.frame2Luma = caller.frame2Luma;
  rec.frame2Chroma = caller.frame2Chroma;
  rec.frame1Linear = nullptr;
  rec.frame2Linear = nullptr;
  rec.mask = nullptr;
  out.result = HDR_SUCCESS;
  out.record = rec;
  return out;
}

}  // namespace two_frame_oracle
}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_TWO_FRAME_ORACLE_H_
