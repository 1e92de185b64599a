// Band projections: each linear frame becomes eight column-sum profiles (one
// per horizontal band of rows) and eight row-sum profiles (one per vertical
// stripe of columns), neighbours then merged in pairs.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file at this path once more for each further instruction set it
// builds for, so the path must stay equal to the file's own location; the #undef lets each pass
// set it again.
#define HWY_TARGET_INCLUDE "hdrmotioncorrection/band_projections.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "hdrmotioncorrection/band_projections.h"
#include "taviro_hdr.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled once per target, each time in a namespace
// of its own, so the kernels of different targets don't collide.
HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One group of pixels: widen to 32 bits, scale frame 2 to frame 1's
// exposure, add into the column sums and the stripe's running sum.
template <bool kScale, class D>
HWY_INLINE hn::Vec<D> ProjectStep(D d, const uint16_t* HWY_RESTRICT pixels,
                                  uint32_t* HWY_RESTRICT column_sums, hn::Vec<D> ratio,
                                  hn::Vec<D> stripe_sum) {
  // Has as many lanes as d at half the width, so the load reads exactly Lanes(d) pixels: one in
  // the remainder loop, which is what keeps it inside the stripe.
  const hn::Rebind<uint16_t, D> d16;
  hn::Vec<D> v = hn::PromoteTo(d, hn::LoadU(d16, pixels));
  // The ratio is in sixteenths and + 8 rounds to nearest. With a ratio of 40 (2.5 times), 100
  // becomes (4000 + 8) >> 4 = 250, while 600 becomes 1500 and is cut to 1023.
  if (kScale) {
    // value * ratio < 2^32 with both below 2^16, and + 8 still fits.
    v = hn::Min(hn::ShiftRight<4>(hn::Add(hn::Mul(v, ratio), hn::Set(d, 8u))), hn::Set(d, 1023u));
  }
  // Column sums build up over all rows of a band, hence load, add and store. The accesses are
  // unaligned because a stripe may start at any column.
  hn::StoreU(hn::Add(hn::LoadU(d, column_sums + 0), v), d, column_sums);
  return hn::Add(stripe_sum, v);
}

// Each pixel enters two profiles in one pass: the entry of its column in column_sums, and the one
// entry per stripe that stripes[s] points at for this row. Both are added to, not overwritten, so
// they must hold zeros or earlier sums on entry.
template <bool kScale>
HWY_INLINE const uint16_t* ProjectRow(const uint16_t* HWY_RESTRICT row,
                                      uint32_t* HWY_RESTRICT column_sums,
                                      uint32_t* const stripes[8], int32_t width, uint32_t ratio) {
  // An odd last column is left out. A width of 35 gives 34 pixels and stripes of 5, 3, 7, 2, 5, 3,
  // 7 and 2; a width of zero or less gives eight empty stripes, and nothing is touched.
  const uint32_t pixels = RowPixels(width);
  const EightSpans spans = SplitIntoEight(width > 0 ? static_cast<uint32_t>(width) : 0, pixels);
  const hn::ScalableTag<uint32_t> d;
  // A one-lane tag lets the remainder run through the same ProjectStep, so its rounding and limit
  // match the vector part exactly.
  const hn::CappedTag<uint32_t, 1> d1;
  const size_t lanes = hn::Lanes(d);
  const uint32_t gain = ratio & 0xFFFFu;  // only the low 16 bits scale
  const auto gain_v = hn::Set(d, gain);
  const auto gain_1 = hn::Set(d1, gain);
  for (int s = 0; s < 8; ++s) {
    size_t x = spans.start[s];
    const size_t end = x + spans.size[s];
    // Lanes are summed separately and folded together once per stripe. Addition modulo 2^32
    // doesn't depend on order, so the total equals that of the scalar reference for any vector
    // width.
    auto sum = hn::Zero(d);
    for (; x + lanes <= end; x += lanes) {
      sum = ProjectStep<kScale>(d, row + x, column_sums + x, gain_v, sum);
    }
    // The stripe's remainder one pixel at a time: nothing past the stripe
    // (and so past the row) is read or written.
    auto rest = hn::Zero(d1);
    for (; x < end; ++x) {
      rest = ProjectStep<kScale>(d1, row + x, column_sums + x, gain_1, rest);
    }
    *stripes[s] += hn::GetLane(hn::SumOfLanes(d, sum)) + hn::GetLane(rest);
  }
  // The position after the pixels consumed, which for an odd width is one short of the row's end.
  return row + pixels;
}

// A plain function around the template, as HWY_EXPORT needs a name that exists in each target's
// namespace. The ratio of 0 is never applied, since kScale is false.
static const uint16_t* ProjectRowFirstFrame(const uint16_t* row, uint32_t* column_sums,
                                            uint32_t* const stripes[8], int32_t width) {
  return ProjectRow<false>(row, column_sums, stripes, width, 0);
}

static const uint16_t* ProjectRowSecondFrame(const uint16_t* row, uint32_t* column_sums,
                                             uint32_t* const stripes[8], int32_t width,
                                             uint32_t ratio) {
  return ProjectRow<true>(row, column_sums, stripes, width, ratio);
}

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "platform/platform.h"

namespace hdr {
namespace ref {
namespace {

// Uses the same spans as the vector kernel but one pixel at a time, with `value` as the only
// difference between the two frames, so its results can be compared bit for bit.
template <class Value>
const uint16_t* ProjectRowWith(const uint16_t* row, uint32_t* column_sums,
                               uint32_t* const stripes[8], int32_t width, Value value) {
  const uint32_t pixels = RowPixels(width);
  const EightSpans spans = SplitIntoEight(width > 0 ? static_cast<uint32_t>(width) : 0, pixels);
  for (int s = 0; s < 8; ++s) {
    uint32_t sum = 0;
    for (uint32_t x = spans.start[s]; x < spans.start[s] + spans.size[s]; ++x) {
      const uint32_t v = value(row[x]);
      column_sums[x] += v;  // wraps modulo 2^32
      sum += v;
    }
    *stripes[s] += sum;
  }
  return row + pixels;
}

}  // namespace

const uint16_t* ProjectRowFirstFrame(const uint16_t* row, uint32_t* column_sums,
                                     uint32_t* const stripes[8], int32_t width) {
  return ProjectRowWith(row, column_sums, stripes, width, [](uint16_t p) { return uint32_t{p}; });
}

const uint16_t* ProjectRowSecondFrame(const uint16_t* row, uint32_t* column_sums,
                                      uint32_t* const stripes[8], int32_t width, uint32_t ratio) {
  const uint32_t gain = ratio & 0xFFFFu;
  return ProjectRowWith(row, column_sums, stripes, width, [gain](uint16_t p) {
    // A ratio of 16 leaves a value as it is, (16 p + 8) >> 4 = p, but the limit of 1023 still
    // applies.
    const uint32_t scaled = (uint32_t{p} * gain + 8u) >> 4;  // 16 x 16-bit product
    return scaled < 1023u ? scaled : 1023u;
  });
}

}  // namespace ref

// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks at run time; it
// belongs in the part compiled once.
HWY_EXPORT(ProjectRowFirstFrame);
HWY_EXPORT(ProjectRowSecondFrame);

namespace {

// B[k] += B[k + 1] for k ascending: each addition sees B[k + 1] before its
// own merge, so neighbouring profiles pair up into overlapping ones.
void MergeNeighbours(uint32_t* const profiles[8], size_t length) {
  // Band values 1, 2, 4 at the end of the list become 3, 6, 4. Going downwards would give 7, 6, 4,
  // since each sum would drag along all later ones. The last profile has no neighbour and stays
  // unmerged.
  for (int k = 0; k < 7; ++k) {
    uint32_t* HWY_RESTRICT to = profiles[k];
    const uint32_t* HWY_RESTRICT next = profiles[k + 1];
    for (size_t i = 0; i < length; ++i) to[i] += next[i];
  }
}

// Dispatch from inside the namespace, where the macros also resolve in
// static-dispatch builds.
const uint16_t* DispatchRowFirstFrame(const uint16_t* row, uint32_t* column_sums,
                                      uint32_t* const stripes[8], int32_t width) {
  return HWY_DYNAMIC_DISPATCH(ProjectRowFirstFrame)(row, column_sums, stripes, width);
}

const uint16_t* DispatchRowSecondFrame(const uint16_t* row, uint32_t* column_sums,
                                       uint32_t* const stripes[8], int32_t width, uint32_t ratio) {
  return HWY_DYNAMIC_DISPATCH(ProjectRowSecondFrame)(row, column_sums, stripes, width, ratio);
}

}  // namespace

// Band profiles have one entry per column and stripe profiles one per row, hence the two lengths.
// The merge works in place, so a second call on the same set would merge the merged profiles
// again.
void MergeProjections(uint32_t width, uint32_t height, hdrProjectionSet* set) {
  MergeNeighbours(set->bandColumnSums, width);
  MergeNeighbours(set->stripeRowSums, height);
}

void ProjectFrame(const ConstPlane16& linear, Exposure exposure, uint32_t ratio,
                  hdrProjectionSet* set) {
  const uint32_t width = linear.width;
  const uint32_t height = linear.height;
  // With the height as the end, the last band also takes an odd last row, unlike the stripes: 35
  // rows end in a band of 3 where 35 columns end in a stripe of 2.
  const EightSpans bands = SplitIntoEight(height, height);
  for (int k = 0; k < 8; ++k) {
    uint32_t* column_sums = set->bandColumnSums[k];
    for (uint32_t y = bands.start[k]; y < bands.start[k] + bands.size[k]; ++y) {
      const uint16_t* row = linear.Row(y);
      // Entry y of each stripe profile, so that the row's eight sums land at the row's own index.
      uint32_t* const stripes[8] = {set->stripeRowSums[0] + y, set->stripeRowSums[1] + y,
                                    set->stripeRowSums[2] + y, set->stripeRowSums[3] + y,
                                    set->stripeRowSums[4] + y, set->stripeRowSums[5] + y,
                                    set->stripeRowSums[6] + y, set->stripeRowSums[7] + y};
      if (exposure == Exposure::kReference) {
        DispatchRowFirstFrame(row, column_sums, stripes, static_cast<int32_t>(width));
      } else {
        DispatchRowSecondFrame(row, column_sums, stripes, static_cast<int32_t>(width), ratio);
      }
    }
  }
  // Has to wait until all rows are in: a row added after the merge would be missing from the
  // profile of the band before it.
  MergeProjections(width, height, set);
}

// Clearing the first pointer of each block marks it as released, so a repeated call, or the same
// set passed twice, releases nothing again. Both set pointers are dereferenced and must not be
// null.
void FreeProjections(hdrProjectionSet* set1, hdrProjectionSet* set2) {
  hdrProjectionSet* const sets[2] = {set1, set2};
  for (hdrProjectionSet* set : sets) {
    // Each block is reached through its first array; the other entries
    // point into it and keep their stale values.
    if (set->bandColumnSums[0] != nullptr) {
      Release(set->bandColumnSums[0]);
      set->bandColumnSums[0] = nullptr;
    }
    if (set->stripeRowSums[0] != nullptr) {
      Release(set->stripeRowSums[0]);
      set->stripeRowSums[0] = nullptr;
    }
  }
}

}  // namespace hdr

extern "C" {

HDR_API const uint16_t* hdrTwoFrameCalculateProjectionsFirstFrame(
    const uint16_t* row, uint32_t* columnSums, uint32_t* stripe0, uint32_t* stripe1,
    uint32_t* stripe2, uint32_t* stripe3, uint32_t* stripe4, uint32_t* stripe5, uint32_t* stripe6,
    uint32_t* stripe7, int32_t width) {
  // Each stripe argument addresses a single value, this row's entry in that stripe's profile; the
  // kernels take the eight as an array.
  uint32_t* const stripes[8] = {stripe0, stripe1, stripe2, stripe3,
                                stripe4, stripe5, stripe6, stripe7};
  return hdr::DispatchRowFirstFrame(row, columnSums, stripes, width);
}

HDR_API const uint16_t* hdrTwoFrameCalculateProjectionsSecondFrame(
    const uint16_t* row, uint32_t* columnSums, uint32_t* stripe0, uint32_t* stripe1,
    uint32_t* stripe2, uint32_t* stripe3, uint32_t* stripe4, uint32_t* stripe5, uint32_t* stripe6,
    uint32_t* stripe7, int32_t width, uint32_t ratio) {
  uint32_t* const stripes[8] = {stripe0, stripe1, stripe2, stripe3,
                                stripe4, stripe5, stripe6, stripe7};
  return hdr::DispatchRowSecondFrame(row, columnSums, stripes, width, ratio);
}

HDR_API void hdrTwoFrameProjections(const hdrParams* params, hdrProjectionSet* set,
                                    uint32_t frame) {
  const uint32_t w = params->width, h = params->height;
  if (frame == 1) {
    hdr::ProjectFrame(hdr::PackedPlane<const uint16_t>(params->frame1Linear, w, h),
                      hdr::Exposure::kReference, 0, set);
  } else if (frame == 2) {
    hdr::ProjectFrame(hdr::PackedPlane<const uint16_t>(params->frame2Linear, w, h),
                      hdr::Exposure::kScaled, params->lumaRatio, set);
  } else {
    // Any frame number other than 1 or 2 reads no pixels and only merges the set as it stands,
    // which completes profiles filled row by row through the two functions above.
    hdr::MergeProjections(w, h, set);
  }
}

HDR_API void hdrFreeProjections(hdrProjectionSet* set1, hdrProjectionSet* set2) {
  hdr::FreeProjections(set1, set2);
}

}  // extern "C"
#endif  // HWY_ONCE
