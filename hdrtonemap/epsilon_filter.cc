// Edge-preserving smoothing of a 16-bit plane: each sample moves by a tenth
// of the sum of its differences to its four direct neighbours, counting only
// the differences smaller in magnitude than the threshold. Not used by either
// pipeline; exported for callers that want it.
//
// A neighbour outside the plane contributes nothing; the vector rows read the
// sample itself in its place, whose difference is 0 and adds nothing either.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "hdrtonemap/epsilon_filter.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrtonemap/epsilon_filter.h"
#include "taviro_hdr.h"

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The difference d = neighbour - v where |d| < epsilon, else 0. Samples are
// signed 16-bit, so |d| <= 65535 in 32-bit lanes.
template <class V>
HWY_INLINE V Qualified(V neighbour, V v, V epsilon) {
  const auto diff = hn::Sub(neighbour, v);
  return hn::IfThenElseZero(hn::Lt(hn::Abs(diff), epsilon), diff);
}

// Lanes(d) samples of one row, each neighbour row or column given by its own
// pointer at the first sample.
template <class D>
HWY_INLINE void SmoothStep(D d, const int16_t* here, const int16_t* left, const int16_t* right,
                           const int16_t* above, const int16_t* below, hn::Vec<D> epsilon,
                           int16_t* out) {
  const hn::Rebind<int16_t, D> d16;
  const auto v = hn::PromoteTo(d, hn::LoadU(d16, here));
  auto sum = Qualified(hn::PromoteTo(d, hn::LoadU(d16, above)), v, epsilon);
  sum = hn::Add(sum, Qualified(hn::PromoteTo(d, hn::LoadU(d16, left)), v, epsilon));
  sum = hn::Add(sum, Qualified(hn::PromoteTo(d, hn::LoadU(d16, right)), v, epsilon));
  sum = hn::Add(sum, Qualified(hn::PromoteTo(d, hn::LoadU(d16, below)), v, epsilon));
  // |sum| <= 4 * 65535: 3277 * sum fits 32 bits. v + step lies between the
  // sample and its farthest qualifying neighbour, so the saturating
  // narrowing keeps exactly its low 16 bits.
  const auto step = hn::ShiftRight<15>(hn::Add(hn::Mul(sum, hn::Set(d, 3277)), hn::Set(d, 16384)));
  hn::StoreU(hn::DemoteTo(d16, hn::Add(v, step)), d16, out);
}

static void SmoothRows(const int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                       int32_t pitch, int32_t epsilon) {
  const size_t width = static_cast<size_t>(cols);
  const hn::ScalableTag<int32_t> d;
  const hn::CappedTag<int32_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  const auto eps = hn::Set(d, epsilon);
  const auto eps1 = hn::Set(d1, epsilon);
  for (int32_t r = 0; r < rows; ++r) {
    const int16_t* here = scratch + static_cast<size_t>(r) * width;
    const int16_t* above = r > 0 ? here - width : here;
    const int16_t* below = r + 1 < rows ? here + width : here;
    int16_t* out = image + static_cast<ptrdiff_t>(r) * pitch;
    // Column 0 and the columns from which a whole vector would reach past
    // the last one take one lane, with the sample itself for a missing
    // left or right neighbour.
    SmoothStep(d1, here, here, cols > 1 ? here + 1 : here, above, below, eps1, out);
    size_t c = 1;
    for (; c + lanes < width; c += lanes) {
      SmoothStep(d, here + c, here + c - 1, here + c + 1, above + c, below + c, eps, out + c);
    }
    for (; c < width; ++c) {
      const size_t right = c + 1 < width ? c + 1 : c;
      SmoothStep(d1, here + c, here + c - 1, here + right, above + c, below + c, eps1, out + c);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace hdr {
namespace {

// Every neighbour is read from this copy, so the pass uses input values only.
void CopyToScratch(int16_t* scratch, const int16_t* image, int32_t rows, size_t width,
                   int32_t pitch) {
  for (int32_t r = 0; r < rows; ++r) {
    memcpy(scratch + static_cast<size_t>(r) * width, image + static_cast<ptrdiff_t>(r) * pitch,
           width * sizeof(int16_t));
  }
}

inline int32_t QualifiedDifference(int32_t neighbour, int32_t v, int32_t epsilon) {
  const int32_t difference = neighbour - v;
  const int32_t magnitude = difference < 0 ? -difference : difference;
  return magnitude < epsilon ? difference : 0;
}

}  // namespace

namespace ref {

void EpsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                         int32_t pitch, int32_t epsilon) {
  if (rows <= 0 || cols <= 0) return;
  const size_t width = static_cast<size_t>(cols);
  CopyToScratch(scratch, image, rows, width, pitch);
  for (int32_t r = 0; r < rows; ++r) {
    const int16_t* here = scratch + static_cast<size_t>(r) * width;
    int16_t* out = image + static_cast<ptrdiff_t>(r) * pitch;
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t v = here[c];
      int32_t sum = 0;
      if (r > 0) sum += QualifiedDifference(here[c - static_cast<ptrdiff_t>(width)], v, epsilon);
      if (c > 0) sum += QualifiedDifference(here[c - 1], v, epsilon);
      if (c + 1 < cols) sum += QualifiedDifference(here[c + 1], v, epsilon);
      if (r + 1 < rows) sum += QualifiedDifference(here[c + width], v, epsilon);
      // |sum| <= 4 * 65535, so 3277 * sum stays within 32 bits; 3277 / 2^15
      // is a tenth, and 2^14 rounds it half up.
      const int32_t step = (3277 * sum + 16384) >> 15;
      out[c] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v + step)));
    }
  }
}

}  // namespace ref

HWY_EXPORT(SmoothRows);

namespace {
void DispatchSmoothRows(const int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                        int32_t pitch, int32_t epsilon) {
  HWY_DYNAMIC_DISPATCH(SmoothRows)(scratch, image, rows, cols, pitch, epsilon);
}
}  // namespace

void EpsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows, int32_t cols,
                         int32_t pitch, int32_t epsilon) {
  if (rows <= 0 || cols <= 0) return;
  CopyToScratch(scratch, image, rows, static_cast<size_t>(cols), pitch);
  DispatchSmoothRows(scratch, image, rows, cols, pitch, epsilon);
}

}  // namespace hdr

extern "C" HDR_API void epsilonFilterSmooth(int16_t* scratch, int16_t* image, int32_t rows,
                                            int32_t cols, int32_t pitch, int32_t epsilon) {
  hdr::EpsilonFilterSmooth(scratch, image, rows, cols, pitch, epsilon);
}
#endif  // HWY_ONCE
