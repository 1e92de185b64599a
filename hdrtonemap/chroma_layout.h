// The chroma plane of each chromaFormat code of the record, in one place:
// how many luma pixels a sample covers across and down, and what follows
// from it (rows, row bytes, plane bytes, the preprocessing's addressing).
#ifndef TAVIRO_HDRTONEMAP_CHROMA_LAYOUT_H_
#define TAVIRO_HDRTONEMAP_CHROMA_LAYOUT_H_

#include <stdint.h>

namespace hdr {

constexpr uint32_t kChromaFormats = 4;  // codes 0..3

struct ChromaLayout {
  uint32_t step_x;  // luma columns per chroma sample: 2 for H2V2 and H2V1
  uint32_t step_y;  // luma rows per chroma row: 2 for H2V2 and H1V2
};

// The layout of a code 0..3 (H2V2, H2V1, H1V2, H1V1); a code above 3 has no
// layout and gets steps of 0.
constexpr ChromaLayout ChromaLayoutOf(uint32_t format) {
  return format >= kChromaFormats
             ? ChromaLayout{0, 0}
             : ChromaLayout{(format == 0 || format == 1) ? 2u : 1u,
                            (format == 0 || format == 2) ? 2u : 1u};
}

// Chroma rows of a plane: divisions truncate, so with an odd height the last
// luma row of the vertically subsampled formats has no chroma row.
constexpr uint32_t ChromaRows(uint32_t format, uint32_t height) {
  return format >= kChromaFormats ? 0 : height / ChromaLayoutOf(format).step_y;
}

// Samples per chroma row (each sample is a pair of bytes).
constexpr uint32_t ChromaSamplesPerRow(uint32_t format, uint32_t width) {
  return format >= kChromaFormats ? 0 : width / ChromaLayoutOf(format).step_x;
}

constexpr uint64_t ChromaRowBytes(uint32_t format, uint32_t width) {
  return 2 * uint64_t{ChromaSamplesPerRow(format, width)};
}

constexpr uint64_t ChromaPlaneBytes(uint32_t format, uint32_t width, uint32_t height) {
  return ChromaRowBytes(format, width) * ChromaRows(format, height);
}

}  // namespace hdr

#endif  // TAVIRO_HDRTONEMAP_CHROMA_LAYOUT_H_
