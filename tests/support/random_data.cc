/*
 * Builds repeatable test inputs: seeded random values with the range limits planted among them,
 * and sorted lists of widths. The typed functions share one template that draws in Wide and
 * narrows to the element type. No state survives a call.
 */
#include "tests/support/random_data.h"

#include <algorithm>
#include <random>

namespace hdr {
namespace test {
namespace {

// Wide is separate from T because the standard distribution does not accept 8-bit types. Needs lo
// <= hi.
template <typename T, typename Wide>
std::vector<T> RandomValues(size_t count, uint32_t seed, Wide lo, Wide hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<Wide> dist(lo, hi);
  std::vector<T> v(count);
  for (auto& x : v) x = static_cast<T>(dist(rng));
  if (count > 0) v[0] = static_cast<T>(lo);
  if (count > 1) v[1] = static_cast<T>(hi);
  // A sprinkle of extremes at random places, about one in 16.
  std::uniform_int_distribution<size_t> where(0, count ? count - 1 : 0);
  // Alternates lo and hi, starting with lo: 40 values get one of each, fewer than 16 get none.
  // Places may repeat or hit the first two elements.
  for (size_t i = 0; i < count / 16; ++i) {
    v[where(rng)] = static_cast<T>((i & 1) ? hi : lo);
  }
  return v;
}

}  // namespace

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed, uint8_t lo, uint8_t hi) {
  return RandomValues<uint8_t, uint32_t>(count, seed, lo, hi);
}
std::vector<uint16_t> RandomU16(size_t count, uint32_t seed, uint16_t lo, uint16_t hi) {
  return RandomValues<uint16_t, uint32_t>(count, seed, lo, hi);
}
std::vector<int16_t> RandomI16(size_t count, uint32_t seed, int16_t lo, int16_t hi) {
  return RandomValues<int16_t, int32_t>(count, seed, lo, hi);
}
std::vector<uint32_t> RandomU32(size_t count, uint32_t seed, uint32_t lo, uint32_t hi) {
  return RandomValues<uint32_t, uint32_t>(count, seed, lo, hi);
}

std::vector<uint32_t> AwkwardWidths(uint32_t min_width, uint32_t max_width, uint32_t step) {
  std::vector<uint32_t> all;
  for (uint32_t w = 1; w <= 70; ++w) all.push_back(w);
  for (uint32_t w : {127u, 129u, 255u, 257u, 1283u, 4099u}) all.push_back(w);
  std::vector<uint32_t> out;
  for (uint32_t w : all) {
    if (w >= min_width && w <= max_width && (step <= 1 || w % step == 0)) out.push_back(w);
  }
  if (step > 1) {
    // Keep large cases even when the sweep's fixed values are not multiples.
    for (uint32_t w : {step * 81u + step, step * 321u}) {
      // The range limit still applies: step 16 offers 1312 and 5136, and a maximum of 4099 drops
      // the second.
      if (w >= min_width && w <= max_width) out.push_back(w);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace test
}  // namespace hdr
