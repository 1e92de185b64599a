// Internal declarations of the two-frame remap: the column runs, the
// record check shared with the tone-map stage, the typed entries the stage
// calls, and the scalar oracle of the chroma kernel.
#ifndef TAVIRO_HDRTONEMAP_TWO_FRAME_REMAP_H_
#define TAVIRO_HDRTONEMAP_TWO_FRAME_REMAP_H_

#include <stdint.h>

#include "hdrtonemap/tone_curve.h"
#include "image/frame_layout.h"
#include "taviro_hdr.h"

namespace hdr {

// Allocation site of the per-call block of column runs, row curves and gains.
constexpr const char* kFusedRemapTablesSite = "hdrTwoFrameEqualize.tables";

// Curve and histogram index of a fused luma sample: 10-bit levels index
// directly; larger samples, which the pipeline never makes, index as 1023.
constexpr uint32_t kMaxFusedLevel = 1023;
inline uint32_t FusedLevel(uint16_t sample) {
  return sample > kMaxFusedLevel ? kMaxFusedLevel : sample;
}

// End (exclusive) of the rows a stripe remaps: stripeEnd, clamped to the
// image (the tone map's second stripe may end up to 2 rows past it).
inline uint32_t StripeRowEnd(uint32_t stripe_end, uint32_t height) {
  return stripe_end < height ? stripe_end : height;
}

// Chroma gain in 1/64 of a pixel at level v (0..1023) with output luma out
// (0..255): ((255 recipTable[v]) out + 2^19) >> 20 above level 15, else
// floor(255 out / (v + 1)); about 255 out / (v + 1), so 64 keeps the chroma
// scale. Not yet limited to 64..192 (the chroma kernel does that). With
// out <= 255 the product stays below 255 * 61680 * 255 + 2^19 < 2^32, and
// the quotient of the darkest levels below 2^16.
inline uint16_t ChromaGain(uint32_t v, uint32_t out) {
  if (v > 15) return static_cast<uint16_t>(((255u * recipTable[v]) * out + 0x80000u) >> 20);
  return static_cast<uint16_t>((255u * out) / (v + 1));
}

// A maximal run of columns sharing one block position: from `start` up to
// the next run's start, blending block columns lo (weight `weight`, 1..32)
// and hi (weight 32 - weight). The entry after the last run has start =
// width and no meaning otherwise.
struct ColumnRun {
  uint32_t start;
  uint32_t lo;
  uint32_t hi;
  uint32_t weight;
};

// Number of runs of a row of `width` columns (at least 1 for width >= 1).
uint32_t CountColumnRuns(uint32_t width);
// Writes CountColumnRuns(width) runs and the end mark into `runs`.
void BuildColumnRuns(uint32_t width, ColumnRun* runs);

// HDR_SUCCESS when the fused 16-bit planes and the 8-bit output planes of a
// record can be remapped within their bounds: non-null and 16-bit aligned
// input planes, non-null output planes, a non-zero even width and height,
// planes addressable in size_t, and both dimensions inside the block grid.
// The block grid pointer is not looked at. HDR_FAILURE otherwise.
int32_t CheckTwoFrameRecord(const hdrParams* params);

// One checked stripe: planes (the fused input packed, the output with its
// row strides), the block grid, the call's column runs and scratch, and the
// rows [row_begin, row_end) with row_end <= height.
struct FusedRemapStripe {
  const uint16_t* luma_in;
  const int16_t* chroma_in;
  uint8_t* luma_out;
  size_t luma_out_stride;
  uint8_t* chroma_out;
  size_t chroma_out_stride;
  const uint32_t* grid;   // 64 blocks x 1024 curve values
  const ColumnRun* runs;  // run_count runs and the end mark
  uint32_t run_count;
  uint32_t* columns;         // width words
  uint32_t* curves;          // 2 x 8 x 1024 words of row curves
  const uint32_t* gain_mul;  // 1024 words: 255 recipTable[v]
  uint16_t* gains;           // width / 2
  uint32_t width;
  uint32_t height;
  uint32_t row_begin;
  uint32_t row_end;
};

// hdrTwoFrameEqualize under its internal name.
int32_t RemapFusedRecord(hdrParams* params);

// The remap of rows [row_begin, min(row_end, height)) of the fused planes
// (packed; sizes that pass CheckTwoFrameRecord) through `grid` into the
// 8-bit 4:2:0 frame `out` (row_begin even): 0, or -2 with nothing written
// when its tables cannot be obtained.
int32_t RemapFusedRows(const ConstPlane16& luma, const ConstPlaneS16& chroma, const Frame8& out,
                       const uint32_t* grid, uint32_t row_begin, uint32_t row_end);

// hdrTwoFrameChromaProcess on the best SIMD target.
void TwoFrameChromaProcess(const int16_t* chromaIn, uint8_t* chromaOut, const uint16_t* gains,
                           int32_t count);

namespace ref {
// Scalar oracle of the rows of one stripe: run by run, two row-curve reads
// per pixel, then the gains and the scalar chroma.
void RemapFusedStripe(const FusedRemapStripe& stripe);

// hdrTwoFrameEqualize and RemapFusedRows with the oracle rows: same checks,
// same allocation.
int32_t RemapFusedRecord(hdrParams* params);
int32_t RemapFusedRows(const ConstPlane16& luma, const ConstPlaneS16& chroma, const Frame8& out,
                       const uint32_t* grid, uint32_t row_begin, uint32_t row_end);

// The per-value arithmetic of hdrTwoFrameChromaProcess, one value at a time.
void TwoFrameChromaProcess(const int16_t* chromaIn, uint8_t* chromaOut, const uint16_t* gains,
                           int32_t count);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_TWO_FRAME_REMAP_H_
