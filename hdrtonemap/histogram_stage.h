// Internal declarations of the single-frame histogram stage: block geometry,
// the contrast limiter's limit table and the scalar oracle of the counting.
#ifndef TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
#define TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// 8 x 8 blocks of 1024 bins: 65536 values, 262,144 bytes.
constexpr uint32_t kGridBlocks = 64;
constexpr uint32_t kGridValues = kGridBlocks * 1024;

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

namespace ref {
// Counting with the incremental borders, pixel pair by pixel pair: the oracle
// of the fast counter in hdrSingleFrameHistogram.
void SingleFrameHistogram(const uint8_t* luma, uint32_t* grid, uint32_t height,
                          uint32_t width);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_HISTOGRAM_STAGE_H_
