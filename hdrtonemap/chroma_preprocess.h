// Internal declarations of the chroma preprocessing kernel.
#ifndef TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_
#define TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_

#include <stdint.h>

namespace hdr {

// The dispatching kernel behind hdrSingleFramePreprocess, same arguments.
void SingleFramePreprocess(const uint8_t* luma, uint8_t* chroma, uint32_t rows,
                           uint32_t samples, uint32_t luma_step,
                           uint32_t luma_rows_per_chroma_row);

namespace ref {
// Scalar oracle of hdrSingleFramePreprocess, same arguments.
void SingleFramePreprocess(const uint8_t* luma, uint8_t* chroma, uint32_t rows,
                           uint32_t samples, uint32_t luma_step,
                           uint32_t luma_rows_per_chroma_row);
}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_CHROMA_PREPROCESS_H_
