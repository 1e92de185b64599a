// Internal declarations of the single-frame histogram stage: block geometry,
// the contrast limiter's limit table and the scalar oracle of the counting.
#ifndef TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
#define TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_

#include <stdint.h>

#include <atomic>

#include "taviro_hdr.h"

namespace hdr {

// 8 x 8 blocks of 1024 bins: 65536 values, 262,144 bytes.
constexpr uint32_t kGridBlocks = 64;
constexpr uint32_t kGridValues = kGridBlocks * 1024;
constexpr uint32_t kBlocksPerSide = 8;

// limit[i] = ((24 * curveNew[i / 4]) >> 4) + 1024 below 512, else 1024.
void BuildLimitTable(uint32_t* limit);

// Pixel columns [begin, end) of each of the 8 block columns for `width`
// (pairs never split; unused block columns get empty ranges), and pixel rows
// [begin, end) of each of the 8 block rows for `height`.
struct BlockSpans {
  uint32_t begin[8];
  uint32_t end[8];
};
BlockSpans BlockColumnSpans(uint32_t width);
BlockSpans BlockRowSpans(uint32_t height);

// The stage cut into the 8 block rows, so that two threads can share it:
// a block row is counted and turned into its 8 curves by whichever thread
// claims it, in its own scratch, so any split gives the same grid.
struct CountGeometry {
  uint32_t width, height;
  BlockSpans rows, cols;
};
CountGeometry MakeCountGeometry(uint32_t height, uint32_t width);
// Adds the luma of block row r into the 8 blocks of that row of `grid`
// (bin 4Y counts value Y).
void CountBlockRow(const uint8_t* luma, const CountGeometry& g, uint32_t r, uint32_t* grid);
// The 8 histograms of block row r of `raw` into their tone curves.
void BuildBlockRowCurves(uint32_t* raw, uint32_t r, uint32_t* scratch_a, uint32_t* scratch_b,
                         const uint32_t* limit);

// What the threads share: the claim counter, the raw grid they fill and
// the limiter's table (read only).
struct HistogramShare {
  std::atomic<uint32_t> next_row;
  uint32_t* raw;
  const uint32_t* limit;
};
// Claims block rows through share->next_row until none is left; counts
// each and builds its curves, with this thread's two 1024-value scratches.
void CurveBlockRows(const uint8_t* luma, const CountGeometry& g, HistogramShare* share,
                    uint32_t* scratch_a, uint32_t* scratch_b);

// hdrHistogramProcess in steps, for a driver that runs it on two threads:
// Begin checks and allocates (same results and allocation sites as the
// exported stage), CurveBlockRows fills job.raw with curves, Finish
// averages them into `filtered` and releases; Release only releases.
struct HistogramJob {
  uint32_t* raw = nullptr;
  uint32_t* scratch_a = nullptr;
  uint32_t* scratch_b = nullptr;
  uint32_t* limit = nullptr;
};
int32_t BeginHistogram(const hdrParams* params, const uint32_t* filtered, uint32_t height,
                       uint32_t width, HistogramJob* job);
void FinishHistogram(HistogramJob* job, uint32_t* filtered);
void ReleaseHistogram(HistogramJob* job);

// The stages behind hdrSingleFrameHistogram and hdrHistogramProcess, same
// arguments and results.
void SingleFrameHistogram(const hdrParams* params, uint32_t* grid, uint32_t height,
                          uint32_t width);
int32_t HistogramProcess(const hdrParams* params, uint32_t* filtered, uint32_t height,
                         uint32_t width);

namespace ref {
// Counting with the incremental borders, pixel pair by pixel pair: the oracle
// of the fast counter in hdrSingleFrameHistogram.
void SingleFrameHistogram(const uint8_t* luma, uint32_t* grid, uint32_t height,
                          uint32_t width);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
