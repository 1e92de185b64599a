// Edge-preserving smoothing of a 16-bit plane: each sample moves by a tenth
// of the sum of its differences to its four direct neighbours, counting only
// the differences smaller in magnitude than the threshold. Not used by either
// pipeline; exported for callers that want it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "taviro_hdr.h"

namespace hdr {
namespace {

inline int32_t Qualified(int32_t difference, int32_t epsilon) {
  const int32_t magnitude = difference < 0 ? -difference : difference;
  return magnitude < epsilon ? difference : 0;
}

}  // namespace
}  // namespace hdr

extern "C" HDR_API void epsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows,
                                            int32_t cols, int32_t pitch, int32_t epsilon) {
  if (rows <= 0 || cols <= 0) return;
  const size_t width = static_cast<size_t>(cols);
  // Every neighbour is read from this copy, so the pass uses input values only.
  for (int32_t r = 0; r < rows; ++r) {
    memcpy(scratch + static_cast<size_t>(r) * width, image + static_cast<ptrdiff_t>(r) * pitch,
           width * sizeof(int16_t));
  }
  for (int32_t r = 0; r < rows; ++r) {
    const int16_t* above = r > 0 ? scratch + static_cast<size_t>(r - 1) * width : nullptr;
    const int16_t* here = scratch + static_cast<size_t>(r) * width;
    const int16_t* below = r + 1 < rows ? scratch + static_cast<size_t>(r + 1) * width : nullptr;
    int16_t* out = image + static_cast<ptrdiff_t>(r) * pitch;
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t v = here[c];
      int32_t sum = 0;
      if (above != nullptr) sum += hdr::Qualified(above[c] - v, epsilon);
      if (c > 0) sum += hdr::Qualified(here[c - 1] - v, epsilon);
      if (c + 1 < cols) sum += hdr::Qualified(here[c + 1] - v, epsilon);
      if (below != nullptr) sum += hdr::Qualified(below[c] - v, epsilon);
      // |sum| <= 4 * 65535, so 3277 * sum stays within 32 bits; 3277 / 2^15
      // is a tenth, and 2^14 rounds it half up.
      const int32_t step = (3277 * sum + 16384) >> 15;
      out[c] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v + step)));
    }
  }
}
