// Two-frame tone-map stage: block histograms of the fused 10-bit luma on two
// workers, contrast-limited tone curves and their smoothing on the calling
// thread, then two workers remapping the fused 16-bit image into the 8-bit
// output planes.
#include "hdrtonemap/two_frame_tonemap.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/stripes.h"
#include "hdrtonemap/tone_curve.h"
#include "hdrtonemap/two_frame_equalize.h"
#include "platform/platform.h"


namespace hdr {
namespace {

constexpr size_t kTableBytes = size_t{kCurveBins} * sizeof(uint32_t);

// Even pixels of the pairs go to `even`, odd ones to `odd`: runs of one
// level then alternate between two counters instead of queueing on one.
inline void CountPairs(const uint16_t* p, size_t n, uint32_t* even, uint32_t* odd) {
  for (size_t i = 0; i < n; i += 2) {
    ++even[FusedLevel(p[i])];
    ++odd[FusedLevel(p[i + 1])];
  }
}

void* CountStripe(void* arg) {
  const hdrParams* p = static_cast<const hdrParams*>(arg);
  TwoFrameHistogram(reinterpret_cast<const uint16_t*>(p->frame2Luma), p->histograms, p->height,
                    p->width, p->stripeStart, p->stripeEnd);
  return nullptr;
}

// A remap worker's record copy with the status slot that only the stage's
// start routine fills and only the stage reads, after the join.
struct RemapWorker {
  hdrParams copy;
  int32_t status;
};

void* RemapWorkerEntry(void* arg) {
  RemapWorker* worker = static_cast<RemapWorker*>(arg);
  worker->status = TwoFrameEqualize(&worker->copy);
  return nullptr;
}

// -1 wins over -2 when both workers failed.
int32_t CombineStatus(int32_t a, int32_t b) {
  if (a == HDR_FAILURE || b == HDR_FAILURE) return HDR_FAILURE;
  if (a != HDR_SUCCESS || b != HDR_SUCCESS) return HDR_NO_MEMORY;
  return HDR_SUCCESS;
}

template <class T>
T* Block(T* grid, uint32_t r, uint32_t c) {
  return grid + (size_t{r} * 8 + c) * kCurveBins;
}

// Grid A's counts to contrast-limited tone curves, in place.
void BuildCurves(uint32_t* grid, uint32_t* scratch1, uint32_t* scratch2, const uint32_t* limit) {
  for (uint32_t b = 0; b < kGridBlocks; ++b) {
    uint32_t* block = grid + size_t{b} * kCurveBins;
    for (int pass = 0; pass < 4; ++pass) TonemapIntraFilterHistogram(block, scratch1);
    TonemapHistogramNorm(block);
    TonemapContrastControl(block, scratch1, scratch2, limit);
  }
}

}  // namespace

TonemapStripes TwoFrameTonemapStripes(uint32_t height) {
  TonemapStripes s;
  const uint64_t band = 4 * ((uint64_t{height} + 7) >> 3);  // four block rows
  uint64_t start = 0;
  for (int i = 0; i < 2; ++i) {
    const uint64_t end = start + band < height ? start + band : height;
    s.histogram[i] = {static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
    start = end;
  }
  const uint32_t end0 = RemapStripeEnd(0, height);
  s.remap[0] = {0, end0};
  s.remap[1] = {end0, RemapStripeEnd(end0, height)};
  return s;
}

void TwoFrameHistogram(const uint16_t* luma, uint32_t* histograms, uint32_t height,
                       uint32_t width, uint32_t first_row, uint32_t end_row) {
  // An odd width would pair a row's last pixel with the next row's first.
  if (luma == nullptr || histograms == nullptr || width == 0 || (width & 1) != 0) return;
  if (end_row > height) end_row = height;
  if (first_row >= end_row) return;
  // Block rows start at first_row / bh and advance every bh rows from
  // first_row; they stay below (height - 1) / bh + 1 <= 8.
  const uint64_t bh = (uint64_t{height} + 7) >> 3;
  const BlockSpans cols = BlockColumnSpans(width);
  uint32_t odd[8][kCurveBins];  // 32 KiB: the band's odd pixels
  uint64_t block_row = first_row / bh;
  for (uint64_t y0 = first_row; y0 < end_row; y0 += bh, ++block_row) {
    const uint64_t y1 = y0 + bh < end_row ? y0 + bh : end_row;
    memset(odd, 0, sizeof(odd));
    uint32_t* even = histograms + static_cast<size_t>(block_row) * 8 * kCurveBins;
    for (uint64_t y = y0; y < y1; ++y) {
      const uint16_t* row = luma + static_cast<size_t>(y) * width;
      for (uint32_t c = 0; c < 8; ++c) {
        CountPairs(row + cols.begin[c], cols.end[c] - cols.begin[c], even + c * kCurveBins,
                   odd[c]);
      }
    }
    for (uint32_t c = 0; c < 8; ++c) {
      for (uint32_t v = 0; v < kCurveBins; ++v) even[c * kCurveBins + v] += odd[c][v];
    }
  }
}

// The edges in the order top, bottom, left, right; every average reads grid
// A only, so the order of the writes does not matter.
void SmoothCurves(const uint32_t* a, uint32_t* b) {
  memcpy(Block(b, 0, 0), Block(a, 0, 0), kTableBytes);
  memcpy(Block(b, 0, 7), Block(a, 0, 7), kTableBytes);
  memcpy(Block(b, 7, 0), Block(a, 7, 0), kTableBytes);
  memcpy(Block(b, 7, 7), Block(a, 7, 7), kTableBytes);
  for (uint32_t k = 1; k <= 6; ++k) {
    AverageHistogramThreeBlocks(Block(a, 0, k - 1), Block(a, 0, k), Block(a, 0, k + 1),
                                Block(b, 0, k));
    AverageHistogramThreeBlocks(Block(a, 7, k - 1), Block(a, 7, k), Block(a, 7, k + 1),
                                Block(b, 7, k));
    AverageHistogramThreeBlocks(Block(a, k - 1, 0), Block(a, k, 0), Block(a, k + 1, 0),
                                Block(b, k, 0));
    AverageHistogramThreeBlocks(Block(a, k - 1, 7), Block(a, k, 7), Block(a, k + 1, 7),
                                Block(b, k, 7));
  }
  for (uint32_t r = 1; r <= 6; ++r) {
    for (uint32_t c = 1; c <= 6; ++c) {
      AverageHistogramFiveBlocks(Block(a, r, c), Block(a, r - 1, c), Block(a, r + 1, c),
                                 Block(a, r, c - 1), Block(a, r, c + 1), Block(b, r, c));
    }
  }
}

int32_t TwoFrameTonemap(hdrParams* params, int64_t call_start) {
  if (CheckTwoFrameRecord(params) != HDR_SUCCESS) return HDR_FAILURE;

  uint32_t* grid_a =
      static_cast<uint32_t*>(AllocateZeroed(kGridValues, sizeof(uint32_t), kTonemapGridASite));
  uint32_t* grid_b =
      static_cast<uint32_t*>(AllocateZeroed(kGridValues, sizeof(uint32_t), kTonemapGridBSite));
  uint32_t* scratch1 = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapScratch1Site));
  uint32_t* scratch2 = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapScratch2Site));
  uint32_t* limit = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapLimitSite));
  if (grid_a == nullptr || grid_b == nullptr || scratch1 == nullptr || scratch2 == nullptr ||
      limit == nullptr) {
    Release(grid_a);
    Release(grid_b);
    Release(scratch1);
    Release(scratch2);
    Release(limit);
    return HDR_NO_MEMORY;
  }
  BuildLimitTable(limit);

  const TonemapStripes stripes = TwoFrameTonemapStripes(params->height);
  hdrParams counters[2];
  pthread_t counting[2];
  params->histograms = grid_a;
  for (int i = 0; i < 2; ++i) {
    params->stripeStart = stripes.histogram[i].start;
    params->stripeEnd = stripes.histogram[i].end;
    counters[i] = *params;
    if (StartThread(&counting[i], CountStripe, &counters[i], kTonemapHistogramThreadSite) != 0) {
      LogError("hdrTwoFrameCore: histogram thread create failed %d\n", i);
      if (i == 1) JoinThread(counting[0]);
      Release(grid_a);
      Release(grid_b);
      Release(scratch1);
      Release(scratch2);
      Release(limit);
      return HDR_FAILURE;
    }
  }
  JoinThread(counting[0]);
  JoinThread(counting[1]);
  LogError("Profiling: HDR  Compute histogram %ld microseconds\n",
           static_cast<long>(ProfileLap(call_start)));

  BuildCurves(grid_a, scratch1, scratch2, limit);
  Release(scratch1);
  Release(scratch2);
  Release(limit);
  SmoothCurves(grid_a, grid_b);
  Release(grid_a);
  LogError("Profiling: HDR  Histogram processing done %ld microseconds\n",
           static_cast<long>(ProfileLap(call_start)));

  RemapWorker workers[2];
  pthread_t remapping[2];
  params->histograms = grid_b;
  for (int i = 0; i < 2; ++i) {
    params->stripeStart = stripes.remap[i].start;
    params->stripeEnd = stripes.remap[i].end;
    workers[i].copy = *params;
    workers[i].status = HDR_SUCCESS;
    if (StartThread(&remapping[i], RemapWorkerEntry, &workers[i], kTonemapEqualizeThreadSite) !=
        0) {
      LogError("hdrTwoFrameCore: equalize thread create failed %d\n", i);
      if (i == 1) JoinThread(remapping[0]);
      Release(grid_b);
      return HDR_FAILURE;
    }
  }
  JoinThread(remapping[0]);
  JoinThread(remapping[1]);
  Release(grid_b);
  return CombineStatus(workers[0].status, workers[1].status);
}

}  // namespace hdr

extern "C" {

HDR_API void hdrTwoFrameHistogram(const uint16_t* luma, uint32_t* histograms, uint32_t height,
                                  uint32_t width, uint32_t firstRow, uint32_t endRow) {
  hdr::TwoFrameHistogram(luma, histograms, height, width, firstRow, endRow);
}

HDR_API void* hdrTwoframeHistogramThread(void* arg) {
  if (arg != nullptr) hdr::CountStripe(arg);
  return nullptr;
}

HDR_API void* hdrTwoframeEqualizeThread(void* arg) {
  hdr::TwoFrameEqualize(static_cast<hdrParams*>(arg));
  return nullptr;
}

HDR_API int32_t hdrTwoFrameTonemap(hdrParams* params) {
  return hdr::TwoFrameTonemap(params, hdr::ProfileLastStart());
}

}  // extern "C"
