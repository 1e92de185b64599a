// Two-frame tone-map stage, its per-pixel parts: the block histograms of the
// fused 10-bit luma and where the stage's workers split the rows. The stage
// itself (its workers, the curves and their smoothing) runs beside the
// two-frame driver, in hdr/two_frame_tonemap.cc.
#include "hdrtonemap/two_frame_tonemap.h"

#include <stddef.h>
#include <string.h>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/stripes.h"
#include "hdrtonemap/tone_curve.h"
#include "hdrtonemap/two_frame_remap.h"

namespace hdr {
namespace {

// Even pixels of the pairs go to `even`, odd ones to `odd`: runs of one
// level then alternate between two counters instead of queueing on one.
inline void CountPairs(const uint16_t* p, size_t n, uint32_t* even, uint32_t* odd) {
  for (size_t i = 0; i < n; i += 2) {
    ++even[FusedLevel(p[i])];
    ++odd[FusedLevel(p[i + 1])];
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

void CountFusedHistograms(const ConstPlane16& luma, uint32_t* histograms, uint32_t first_row,
                          uint32_t end_row) {
  const uint32_t width = luma.width, height = luma.height;
  // An odd width would pair a row's last pixel with the next row's first.
  if (luma.data == nullptr || histograms == nullptr || width == 0 || (width & 1) != 0) return;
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
      const uint16_t* row = luma.Row(static_cast<size_t>(y));
      for (uint32_t c = 0; c < 8; ++c) {
        CountPairs(row + cols.begin[c], cols.end[c] - cols.begin[c], even + c * kCurveBins, odd[c]);
      }
    }
    for (uint32_t c = 0; c < 8; ++c) {
      for (uint32_t v = 0; v < kCurveBins; ++v) even[c * kCurveBins + v] += odd[c][v];
    }
  }
}

}  // namespace hdr

extern "C" {

HDR_API void hdrTwoFrameHistogram(const uint16_t* luma, uint32_t* histograms, uint32_t height,
                                  uint32_t width, uint32_t firstRow, uint32_t endRow) {
  hdr::CountFusedHistograms(hdr::PackedPlane(luma, width, height), histograms, firstRow, endRow);
}

HDR_API void* hdrTwoframeHistogramThread(void* arg) {
  const hdrParams* p = static_cast<const hdrParams*>(arg);
  if (p != nullptr) {
    hdr::CountFusedHistograms(
        hdr::PackedPlane(reinterpret_cast<const uint16_t*>(p->frame2Luma), p->width, p->height),
        p->histograms, p->stripeStart, p->stripeEnd);
  }
  return nullptr;
}

HDR_API void* hdrTwoframeEqualizeThread(void* arg) {
  hdr::RemapFusedRecord(static_cast<hdrParams*>(arg));  // its result is not reported
  return nullptr;
}

}  // extern "C"
