// Band projections of a linear frame: the frame-level stage the library
// calls (the exported hdrTwoFrameProjections and hdrFreeProjections wrap
// it) and the pieces shared by the row kernels, the stage and their tests.
#ifndef TAVIRO_HDRMOTIONCORRECTION_BAND_PROJECTIONS_H_
#define TAVIRO_HDRMOTIONCORRECTION_BAND_PROJECTIONS_H_

#include <cstdint>

#include "image/plane.h"
#include "taviro_hdr.h"

namespace hdr {

// How a frame's values enter its profiles: frame 1's as they are, frame 2's
// scaled by the exposure ratio and limited to 1023.
enum class Exposure { kReference, kScaled };

// The 16 profiles of a linear frame added into `set` (whose arrays hold
// zeros for a fresh set), then its bands and stripes merged in pairs; the
// ratio (sixteenths, low 16 bits) scales a kScaled frame.
void ProjectFrame(const ConstPlane16& linear, Exposure exposure, uint32_t ratio,
                  hdrProjectionSet* set);
// The merging step alone, over arrays of `width` and `height` values.
void MergeProjections(uint32_t width, uint32_t height, hdrProjectionSet* set);
// Same arguments and writes as hdrFreeProjections.
void FreeProjections(hdrProjectionSet* set1, hdrProjectionSet* set2);

// Eight consecutive spans that cut `length` rows (or columns) into bands
// about an eighth high, laid out as c, q - c, 3c - q, h2 - 3c twice over
// (c = (length + 7) / 8, q = length / 4, h2 = length / 2), the last one
// ending at `end` (the height for bands; for stripes the pixels a row
// kernel takes, 2 h2, where the nominal last stripe ends anyway). Walked
// from 0, a span that would run backwards is empty and none runs past `end`;
// that only matters below 18 rows or columns, where the nominal spans
// overlap or overrun.
struct EightSpans {
  uint32_t start[8];
  uint32_t size[8];
};

inline EightSpans SplitIntoEight(uint32_t length, uint32_t end) {
  const int64_t c = (int64_t{length} + 7) / 8;
  const int64_t q = length / 4;
  const int64_t h2 = length / 2;
  const int64_t nominal[8] = {c, q - c, 3 * c - q, h2 - 3 * c,
                              c, q - c, 3 * c - q, int64_t{end} - (h2 + 3 * c)};
  EightSpans spans{};
  int64_t pos = 0;
  for (int s = 0; s < 8; ++s) {
    int64_t size = nominal[s] < 0 ? 0 : nominal[s];
    if (size > int64_t{end} - pos) size = int64_t{end} - pos;
    spans.start[s] = static_cast<uint32_t>(pos);
    spans.size[s] = static_cast<uint32_t>(size);
    pos += size;
  }
  return spans;
}

// Pixels one row kernel call consumes: whole pixel pairs.
inline uint32_t RowPixels(int32_t width) {
  return width > 0 ? (static_cast<uint32_t>(width) / 2) * 2 : 0;
}

namespace ref {

// Scalar references of hdrTwoFrameCalculateProjectionsFirstFrame /
// ...SecondFrame, same arguments (stripes: R[0][y] .. R[7][y]).
const uint16_t* ProjectRowFirstFrame(const uint16_t* row, uint32_t* column_sums,
                                     uint32_t* const stripes[8], int32_t width);
const uint16_t* ProjectRowSecondFrame(const uint16_t* row, uint32_t* column_sums,
                                      uint32_t* const stripes[8], int32_t width, uint32_t ratio);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_BAND_PROJECTIONS_H_
