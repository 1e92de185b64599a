// Internal declarations of the chroma preprocessing kernel.
#ifndef TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_
#define TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_

#include <stddef.h>
#include <stdint.h>

#include "image/plane.h"

namespace hdr {

// The dispatching kernel behind hdrSingleFramePreprocess, over planes with
// row strides of their own: chroma row r (samples pairs from chroma + r x
// chroma_stride) takes its luma from luma row r x luma_rows_per_chroma_row,
// sample c from the pixel at c x luma_step.
void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, uint8_t* chroma,
                           size_t chroma_stride, uint32_t rows, uint32_t samples,
                           uint32_t luma_step, uint32_t luma_rows_per_chroma_row);

// The same from a chroma plane that is only read into `out`, rows of its
// own; `out` may be `chroma` itself (in place), or must share no byte with
// it.
void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                           size_t chroma_stride, uint8_t* out, size_t out_stride, uint32_t rows,
                           uint32_t samples, uint32_t luma_step, uint32_t luma_rows_per_chroma_row);

// The whole chroma plane of a frame of `chroma_format` (codes 0..3; any other
// code touches nothing) against its luma plane, in place or into `out`.
void PreprocessChroma(const ConstPlane8& luma, const Plane8& chroma, uint32_t chroma_format);
void PreprocessChroma(const ConstPlane8& luma, const ConstPlane8& chroma, const Plane8& out,
                      uint32_t chroma_format);

namespace ref {
// Scalar oracles of both forms of SingleFramePreprocess, same arguments.
void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, uint8_t* chroma,
                           size_t chroma_stride, uint32_t rows, uint32_t samples,
                           uint32_t luma_step, uint32_t luma_rows_per_chroma_row);
void SingleFramePreprocess(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma,
                           size_t chroma_stride, uint8_t* out, size_t out_stride, uint32_t rows,
                           uint32_t samples, uint32_t luma_step, uint32_t luma_rows_per_chroma_row);
}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_
