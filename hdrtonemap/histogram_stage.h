// Internal declarations of the single-frame histogram stage: block geometry,
// the contrast limiter's limit table, the recipe that turns a block's
// histogram into its tone curve and the smoothing across blocks (both
// pipelines build their grids with these two), and the scalar oracle of the
// counting.
#ifndef TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
#define TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_

#include <stdint.h>

#include <atomic>

#include "image/plane.h"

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
// (bin 4Y counts value Y). The rows are walked by the plane's stride; with
// an odd width (packed planes only) a row's last pair takes the next row's
// first pixel.
void CountBlockRow(const ConstPlane8& luma, const CountGeometry& g, uint32_t r, uint32_t* grid);
// The same into blocks that may hold anything: all 8 x 1024 bins of block
// row r are written (the counts, zeros elsewhere).
void CountBlockRowInto(const ConstPlane8& luma, const CountGeometry& g, uint32_t r, uint32_t* grid);

// One block's histogram into its tone curve, in place: four passes of the
// intra filter, the normalisation and the contrast limiter.
void BuildBlockCurve(uint32_t* block, uint32_t* scratch_a, uint32_t* scratch_b,
                     const uint32_t* limit);
// The 8 histograms of block row r of `raw` into their tone curves.
void BuildBlockRowCurves(uint32_t* raw, uint32_t r, uint32_t* scratch_a, uint32_t* scratch_b,
                         const uint32_t* limit);
// The grid of block curves averaged with their neighbours into `smoothed`:
// corners copied, border blocks with their two neighbours along the border,
// interior blocks with their four.
void SmoothBlockCurves(const uint32_t* curves, uint32_t* smoothed);

// What the threads share: the claim counter, the raw grid they fill and
// the limiter's table (read only). With `evict_rows` whoever counted a
// block row evicts its luma from the caches: the remap workers that rewrite
// it next then read it from memory instead of line by line from the cores
// that counted it, which is slower on machines whose cores hand lines over
// slowly (3.5 times slower remap stripes on a 15-vCPU EPYC guest).
struct HistogramShare {
  std::atomic<uint32_t> next_row;
  uint32_t* raw;
  const uint32_t* limit;
  bool evict_rows = false;
};
// Claims block rows through share->next_row until none is left; counts
// each and builds its curves, with this thread's two 1024-value scratches.
void CurveBlockRows(const ConstPlane8& luma, const CountGeometry& g, HistogramShare* share,
                    uint32_t* scratch_a, uint32_t* scratch_b);

// hdrHistogramProcess in steps, for a driver that runs it on two threads:
// Begin allocates (same allocation sites as the exported stage), CurveBlockRows
// fills job.raw with curves, Finish smooths them into `filtered` and
// releases; Release only releases.
struct HistogramJob {
  uint32_t* raw = nullptr;
  uint32_t* scratch_a = nullptr;
  uint32_t* scratch_b = nullptr;
  uint32_t* limit = nullptr;
};
[[nodiscard]] int32_t BeginHistogram(HistogramJob* job);
void FinishHistogram(HistogramJob* job, uint32_t* filtered);
void ReleaseHistogram(HistogramJob* job);

// The stages behind hdrSingleFrameHistogram and hdrHistogramProcess on a
// luma plane: the raw counts into `grid`, and the whole stage into the
// filtered grid (0, or -2 when its buffers cannot be obtained).
void SingleFrameHistogram(const ConstPlane8& luma, uint32_t* grid);
int32_t HistogramProcess(const ConstPlane8& luma, uint32_t* filtered);

namespace ref {
// Counting with the incremental borders, pixel pair by pixel pair: the oracle
// of the fast counter in hdrSingleFrameHistogram.
void SingleFrameHistogram(const uint8_t* luma, uint32_t* grid, uint32_t height, uint32_t width);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
