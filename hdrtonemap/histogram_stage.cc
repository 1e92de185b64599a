// Single-frame histogram stage: 8 x 8 block histograms of the luma plane,
// turned into contrast-limited tone curves and smoothed across neighbouring
// blocks into the grid the remap reads.
#include "hdrtonemap/histogram_stage.h"

#include <stddef.h>
#include <string.h>

#include "hdrtonemap/block_curve.h"
#include "hdrtonemap/tone_curve.h"
#include "platform/platform.h"
#include "taviro_hdr.h"

namespace hdr {
namespace {

constexpr size_t kTableBytes = size_t{kCurveBins} * sizeof(uint32_t);

inline uint32_t RoundUpEven(uint64_t v) { return static_cast<uint32_t>((v + 1) & ~uint64_t{1}); }
inline uint32_t Min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Four sub-histograms per block column; a band of block rows is counted
// row by row across all eight block columns (32 KiB of counters), so the
// luma plane is read front to back as one stream.
constexpr int kSubHistograms = 4;
using BandCounters = uint32_t[8][kSubHistograms][256];

// Counts `n` bytes of one row into sub-histograms `sub[0..3]`: consecutive
// bytes go to different counters, so runs of one value do not serialise on
// a single counter's load-increment-store.
inline void CountRow(const uint8_t* p, size_t n, uint32_t (*sub)[256]) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    memcpy(&v, p + i, 8);  // byte order is irrelevant: every byte is counted
    ++sub[0][v & 0xFF];
    ++sub[1][(v >> 8) & 0xFF];
    ++sub[2][(v >> 16) & 0xFF];
    ++sub[3][(v >> 24) & 0xFF];
    ++sub[0][(v >> 32) & 0xFF];
    ++sub[1][(v >> 40) & 0xFF];
    ++sub[2][(v >> 48) & 0xFF];
    ++sub[3][v >> 56];
  }
  for (; i < n; ++i) ++sub[i & 3][p[i]];
}

}  // namespace

void BuildLimitTable(uint32_t* limit) {
  for (uint32_t i = 0; i < 512; ++i) limit[i] = ((24u * kLimiterAllowance[i / 4]) >> 4) + 1024u;
  for (uint32_t i = 512; i < kCurveBins; ++i) limit[i] = 1024u;
}

BlockSpans BlockColumnSpans(uint32_t width) {
  // Pairs (x, x + 1), x even, sit in block column floor(x / sx), or x / 2
  // when sx is 1; a pair is never split, so spans start and end on even
  // columns (an odd width's last pair ends one past the row).
  BlockSpans s;
  const uint32_t sx = (width + 7) / 8;
  const uint32_t padded = RoundUpEven(width);
  const uint32_t step = sx < 2 ? 2 : sx;
  for (uint32_t c = 0; c < kBlocksPerSide; ++c) {
    s.begin[c] = Min32(RoundUpEven(uint64_t{c} * step), padded);
    s.end[c] = Min32(RoundUpEven(uint64_t{c + 1} * step), padded);
  }
  return s;
}

BlockSpans BlockRowSpans(uint32_t height) {
  BlockSpans s;
  const uint32_t sy = (height + 7) / 8;
  for (uint32_t r = 0; r < kBlocksPerSide; ++r) {
    s.begin[r] = static_cast<uint32_t>(uint64_t{r} * sy < height ? uint64_t{r} * sy : height);
    s.end[r] = static_cast<uint32_t>(uint64_t{r + 1} * sy < height ? uint64_t{r + 1} * sy : height);
  }
  return s;
}

CountGeometry MakeCountGeometry(uint32_t height, uint32_t width) {
  return CountGeometry{width, height, BlockRowSpans(height), BlockColumnSpans(width)};
}

namespace {

// The sub-histograms of the eight blocks of rows y0 .. y1 - 1.
void CountBand(const ConstPlane8& luma, const CountGeometry& g, uint32_t y0, uint32_t y1,
               BandCounters sub) {
  memset(sub, 0, sizeof(BandCounters));
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = luma.Row(y);
    for (uint32_t c = 0; c < kBlocksPerSide; ++c) {
      const size_t start = g.cols.begin[c];
      size_t stop = g.cols.end[c];
      // An odd width's last pair on the plane's last row has no second pixel.
      if (y + 1 == g.height && stop > g.width) stop = g.width;
      if (stop > start) CountRow(row + start, stop - start, sub[c]);
    }
  }
}

}  // namespace

void CountBlockRow(const ConstPlane8& luma, const CountGeometry& g, uint32_t r, uint32_t* grid) {
  const uint32_t y0 = g.rows.begin[r], y1 = g.rows.end[r];
  if (y0 >= y1) return;
  BandCounters sub;
  CountBand(luma, g, y0, y1, sub);
  for (uint32_t c = 0; c < kBlocksPerSide; ++c) {
    if (g.cols.begin[c] == g.cols.end[c]) continue;
    uint32_t* bins = grid + (size_t{r} * 8 + c) * kCurveBins;
    for (uint32_t v = 0; v < 256; ++v) {
      bins[4 * v] += sub[c][0][v] + sub[c][1][v] + sub[c][2][v] + sub[c][3][v];
    }
  }
}

void CountBlockRowInto(const ConstPlane8& luma, const CountGeometry& g, uint32_t r,
                       uint32_t* grid) {
  const uint32_t y0 = g.rows.begin[r], y1 = g.rows.end[r];
  uint32_t* row_blocks = grid + size_t{r} * 8 * kCurveBins;
  if (y0 >= y1) {
    memset(row_blocks, 0, size_t{8} * kTableBytes);
    return;
  }
  BandCounters sub;
  CountBand(luma, g, y0, y1, sub);
  // Every bin of the eight blocks written: the counts at 4 Y, zeros between
  // (and in a block of no pixels), so the grid needs no clearing first.
  for (uint32_t c = 0; c < kBlocksPerSide; ++c) {
    uint32_t* bins = row_blocks + size_t{c} * kCurveBins;
    for (uint32_t v = 0; v < 256; ++v) {
      bins[4 * v] = sub[c][0][v] + sub[c][1][v] + sub[c][2][v] + sub[c][3][v];
      bins[4 * v + 1] = 0;
      bins[4 * v + 2] = 0;
      bins[4 * v + 3] = 0;
    }
  }
}

void BuildBlockCurve(uint32_t* block, uint32_t* scratch_a, uint32_t* scratch_b,
                     const uint32_t* limit) {
  BuildBlockCurves(block, 1, scratch_a, scratch_b, limit);
}

void BuildBlockRowCurves(uint32_t* raw, uint32_t r, uint32_t* scratch_a, uint32_t* scratch_b,
                         const uint32_t* limit) {
  BuildBlockCurves(raw + size_t{r} * 8 * kCurveBins, kBlocksPerSide, scratch_a, scratch_b, limit);
}

// The averages sum their inputs, so the order of the neighbours does not
// matter; every average reads `curves` only.
void SmoothBlockCurves(const uint32_t* curves, uint32_t* smoothed) {
  auto in = [curves](uint32_t r, uint32_t c) { return curves + (r * 8 + c) * kCurveBins; };
  auto out = [smoothed](uint32_t r, uint32_t c) { return smoothed + (r * 8 + c) * kCurveBins; };
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      const bool edge_row = r == 0 || r == 7;
      const bool edge_col = c == 0 || c == 7;
      if (edge_row && edge_col) {
        memcpy(out(r, c), in(r, c), kTableBytes);
      } else if (edge_row) {
        AverageHistogramThreeBlocks(in(r, c), in(r, c - 1), in(r, c + 1), out(r, c));
      } else if (edge_col) {
        AverageHistogramThreeBlocks(in(r, c), in(r - 1, c), in(r + 1, c), out(r, c));
      } else {
        AverageHistogramFiveBlocks(in(r, c), in(r - 1, c), in(r + 1, c), in(r, c - 1), in(r, c + 1),
                                   out(r, c));
      }
    }
  }
}

void CurveBlockRows(const ConstPlane8& luma, const CountGeometry& g, HistogramShare* share,
                    uint32_t* scratch_a, uint32_t* scratch_b) {
  for (;;) {
    const uint32_t r = share->next_row.fetch_add(1, std::memory_order_relaxed);
    if (r >= kBlocksPerSide) return;
    CountBlockRowInto(luma, g, r, share->raw);
    if (share->evict_rows)
      EvictRows(luma.data, luma.stride, g.width, g.rows.begin[r], g.rows.end[r]);
    BuildBlockRowCurves(share->raw, r, scratch_a, scratch_b, share->limit);
  }
}

int32_t BeginHistogram(HistogramJob* job) {
  *job = HistogramJob{};
  // Not cleared: each block row's claimant writes all of its eight blocks.
  uint32_t* raw = static_cast<uint32_t*>(
      Allocate(size_t{kGridValues} * sizeof(uint32_t), "hdrHistogramProcess.raw"));
  uint32_t* scratch_a =
      static_cast<uint32_t*>(Allocate(kTableBytes, "hdrHistogramProcess.scratchA"));
  uint32_t* scratch_b =
      static_cast<uint32_t*>(Allocate(kTableBytes, "hdrHistogramProcess.scratchB"));
  uint32_t* limit = static_cast<uint32_t*>(Allocate(kTableBytes, "hdrHistogramProcess.limit"));
  if (raw == nullptr || scratch_a == nullptr || scratch_b == nullptr || limit == nullptr) {
    Release(raw);
    Release(scratch_a);
    Release(scratch_b);
    Release(limit);
    return HDR_NO_MEMORY;
  }
  BuildLimitTable(limit);
  *job = HistogramJob{raw, scratch_a, scratch_b, limit};
  return HDR_SUCCESS;
}

void FinishHistogram(HistogramJob* job, uint32_t* filtered) {
  SmoothBlockCurves(job->raw, filtered);
  ReleaseHistogram(job);
}

void ReleaseHistogram(HistogramJob* job) {
  Release(job->raw);
  Release(job->scratch_a);
  Release(job->scratch_b);
  Release(job->limit);
  *job = HistogramJob{};
}

namespace ref {

void SingleFrameHistogram(const uint8_t* luma, uint32_t* grid, uint32_t height, uint32_t width) {
  const uint32_t sy = (height + 7) / 8;
  const uint32_t sx = (width + 7) / 8;
  const size_t plane = size_t{width} * height;
  uint32_t block_row = 0, row_border = sy;
  for (uint32_t y = 0; y < height; ++y) {
    if (y >= row_border) {
      ++block_row;
      row_border += sy;
    }
    uint32_t block_col = 0, col_border = sx;
    for (uint32_t x = 0; x < width; x += 2) {
      if (x >= col_border) {
        ++block_col;
        col_border += sx;
      }
      uint32_t* bins = grid + (size_t{block_row} * 8 + block_col) * kCurveBins;
      const size_t at = size_t{y} * width + x;
      bins[4u * luma[at]] += 1;
      // An odd width's last pair takes the next row's first pixel; the
      // plane's very last pair has no second pixel.
      if (at + 1 < plane) bins[4u * luma[at + 1]] += 1;
    }
  }
}

}  // namespace ref

void SingleFrameHistogram(const ConstPlane8& luma, uint32_t* grid) {
  const CountGeometry g = MakeCountGeometry(luma.height, luma.width);
  for (uint32_t r = 0; r < kBlocksPerSide; ++r) CountBlockRow(luma, g, r, grid);
}

int32_t HistogramProcess(const ConstPlane8& luma, uint32_t* filtered) {
  HistogramJob job;
  const int32_t status = BeginHistogram(&job);
  if (status != HDR_SUCCESS) return status;
  HistogramShare share;
  share.next_row.store(0, std::memory_order_relaxed);
  share.raw = job.raw;
  share.limit = job.limit;
  CurveBlockRows(luma, MakeCountGeometry(luma.height, luma.width), &share, job.scratch_a,
                 job.scratch_b);
  FinishHistogram(&job, filtered);
  return HDR_SUCCESS;
}

}  // namespace hdr

extern "C" {

HDR_API void hdrSingleFrameHistogram(const hdrParams* params, uint32_t* grid, uint32_t height,
                                     uint32_t width) {
  hdr::SingleFrameHistogram(hdr::PackedPlane<const uint8_t>(params->frame1Luma, width, height),
                            grid);
}

HDR_API int32_t hdrHistogramProcess(const hdrParams* params, uint32_t* filtered, uint32_t height,
                                    uint32_t width) {
  // Odd widths would read a byte past the plane; planes beyond 32-bit
  // offsets cannot be addressed by the block grid's callers. Refused for
  // every size, an empty image included: one rule for callers.
  if (params == nullptr || filtered == nullptr || params->frame1Luma == nullptr) {
    return HDR_FAILURE;
  }
  if ((width & 1u) != 0 || uint64_t{width} * height > 0xFFFFFFFFu) return HDR_FAILURE;
  return hdr::HistogramProcess(hdr::PackedPlane<const uint8_t>(params->frame1Luma, width, height),
                               filtered);
}

}  // extern "C"
