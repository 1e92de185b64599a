// The frame layouts in one place: for each chroma format code (the record's
// chromaFormat) how many luma pixels a chroma sample covers across and down,
// and what follows from it (rows, row bytes, plane bytes); and the frame
// view the stages take, a luma plane with its interleaved chroma plane.
#ifndef TAVIRO_IMAGE_FRAME_LAYOUT_H_
#define TAVIRO_IMAGE_FRAME_LAYOUT_H_

#include <stdint.h>

#include "image/plane.h"

namespace hdr {

constexpr uint32_t kChromaFormats = 4;  // codes 0..3

struct ChromaLayout {
  uint32_t step_x;  // luma columns per chroma sample: 2 for H2V2 and H2V1
  uint32_t step_y;  // luma rows per chroma row: 2 for H2V2 and H1V2
};

// The layout of a code 0..3 (H2V2, H2V1, H1V2, H1V1); a code above 3 has no
// layout and gets steps of 0.
constexpr ChromaLayout ChromaLayoutOf(uint32_t format) {
  return format >= kChromaFormats ? ChromaLayout{0, 0}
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

// Chroma format codes by name: 4:2:0, 4:2:2, 4:4:0, 4:4:4.
constexpr uint32_t kH2V2 = 0, kH2V1 = 1, kH1V2 = 2, kH1V1 = 3;

// One YCbCr frame: its luma plane (width x height bytes) and its chroma plane
// of interleaved pairs (ChromaRows rows of ChromaRowBytes bytes), each with
// its own row stride, in one chroma format.
template <class T>
struct FrameView {
  PlaneView<T> luma;
  PlaneView<T> chroma;
  uint32_t chroma_format = kH2V2;

  uint32_t width() const { return luma.width; }
  uint32_t height() const { return luma.height; }

  template <class U = T, class = std::enable_if_t<!std::is_const<U>::value>>
  operator FrameView<const U>() const {
    return FrameView<const U>{luma, chroma, chroma_format};
  }
};
using Frame8 = FrameView<uint8_t>;
using ConstFrame8 = FrameView<const uint8_t>;

// A frame whose rows lie back to back (the record's planes). Sizes whose
// chroma rows exceed 32 bits are not addressed this way (the drivers refuse
// them first).
template <class T>
constexpr FrameView<T> PackedFrame(T* luma, T* chroma, uint32_t width, uint32_t height,
                                   uint32_t chroma_format) {
  return FrameView<T>{
      PackedPlane(luma, width, height),
      PackedPlane(chroma, static_cast<uint32_t>(ChromaRowBytes(chroma_format, width)),
                  ChromaRows(chroma_format, height)),
      chroma_format};
}

}  // namespace hdr

#endif  // TAVIRO_IMAGE_FRAME_LAYOUT_H_
