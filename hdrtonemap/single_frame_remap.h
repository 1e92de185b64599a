// Internal declarations of the single-frame remap: the stripe that the
// exported hdrSingleFrameEqualize remaps, its record check and the scalar
// oracle that the tests compare the vector form with.
#ifndef TAVIRO_HDRTONEMAP_SINGLE_FRAME_REMAP_H_
#define TAVIRO_HDRTONEMAP_SINGLE_FRAME_REMAP_H_

#include <stdint.h>

#include "image/frame_layout.h"
#include "taviro_hdr.h"

namespace hdr {

// Allocation site of the per-call column tables.
constexpr const char* kSingleFrameRemapTablesSite = "hdrSingleFrameEqualize.tables";

// Block position of one coordinate (a column or a row): the first block
// index, the second (first + 1, or 7 at the last block) and the fraction
// 0..31 that weighs the second block (the first weighs 32 - fraction).
struct BlockPosition {
  uint32_t first;
  uint32_t second;
  uint32_t fraction;
};

// 2^19 / dimension rounded up, in wrapping 32-bit arithmetic.
inline uint32_t BlockScale(uint32_t dimension) { return (0x7FFFFu + dimension) / dimension; }

// Position of coordinate t: p = ((32 t scale) >> 16) - 15, clamped at 0,
// 32 positions per block.
inline BlockPosition LocateBlock(uint32_t t, uint32_t scale) {
  int32_t p = static_cast<int32_t>((t * 32u * scale) >> 16) - 15;
  if (p < 0) p = 0;
  const uint32_t first = static_cast<uint32_t>(p) >> 5;
  return {first, first >= 7 ? 7u : first + 1, static_cast<uint32_t>(p) & 31u};
}

// True when every coordinate below `dimension` falls in block 0..7: the
// position product of LocateBlock does not wrap there, so positions rise
// with the coordinate and the last one decides. The one rule of the block
// grid's size limit, for both pipelines.
inline bool FitsBlockGrid(uint32_t dimension) {
  if (dimension == 0) return false;
  const uint32_t scale = BlockScale(dimension);
  if (uint64_t{dimension - 1} * 32u * scale > 0xFFFFFFFFu) return false;
  return LocateBlock(dimension - 1, scale).first <= 7;
}

// One validated stripe: planes with their row strides, dimensions and the
// rows [row_begin, row_end) with row_end <= height. `columns` is scratch of
// `width` words, `gains` of `width` bytes.
struct SingleFrameRemapStripe {
  uint8_t* luma;
  size_t luma_stride;
  uint8_t* chroma;
  size_t chroma_stride;
  const uint32_t* grid;  // 64 blocks x 1024 curve values
  uint32_t* columns;
  uint8_t* gains;
  uint32_t* compact;  // 64 x 256 words of scratch for the vector rows
  uint32_t width;
  uint32_t height;
  uint32_t chroma_format;
  uint32_t row_begin;
  uint32_t row_end;
  // Where the luma is read: null, `luma` itself (in place); otherwise rows
  // of their own at `source_stride`, which share no byte with the output.
  const uint8_t* source_luma = nullptr;
  size_t source_stride = 0;
};

// HDR_SUCCESS when the record can be remapped within its planes and its
// block grid: non-null planes and grid, an even non-zero width, a non-zero
// height, a chroma format 0..3, planes below 2^32 bytes, and a last column
// and last row that still fall in block 7 (very large dimensions would
// address an eighth block column or row past the grid). HDR_FAILURE else.
int32_t CheckSingleFrameRemapRecord(const hdrParams* params);

// The stage behind hdrSingleFrameEqualize, same checks, writes and results.
int32_t RemapSingleFrameRecord(hdrParams* params);

// The remap of rows [row_begin, min(row_end, height)) of a checked frame
// (even width, chroma format 0..3, inside the block grid) through `grid`, in
// place: 0, or -2 with nothing written when its tables cannot be obtained.
int32_t RemapSingleFrameRows(const Frame8& frame, const uint32_t* grid, uint32_t row_begin,
                             uint32_t row_end);
// The same with the luma read from `source_luma` (the frame's own luma plane
// for in place, or a plane of the same size sharing no byte with the frame)
// and written to the frame: the chroma is the frame's, in place.
int32_t RemapSingleFrameRows(const ConstPlane8& source_luma, const Frame8& frame,
                             const uint32_t* grid, uint32_t row_begin, uint32_t row_end);

namespace ref {
// Scalar oracle of one stripe: the four curve reads and the bilinear blend
// per pixel, the chroma gain, output luma limited to 255. Fills
// stripe.columns with its own column table first.
void RemapSingleFrameStripe(const SingleFrameRemapStripe& stripe);

// hdrSingleFrameEqualize and RemapSingleFrameRows with the oracle in place
// of the vector rows: same checks, same allocation, same results.
int32_t RemapSingleFrameRecord(hdrParams* params);
int32_t RemapSingleFrameRows(const Frame8& frame, const uint32_t* grid, uint32_t row_begin,
                             uint32_t row_end);
int32_t RemapSingleFrameRows(const ConstPlane8& source_luma, const Frame8& frame,
                             const uint32_t* grid, uint32_t row_begin, uint32_t row_end);
}  // namespace ref

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_SINGLE_FRAME_REMAP_H_
