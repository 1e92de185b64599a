// Seeded random test data with the extremes forced in, so that saturation
// and wrap-around paths are always exercised.
#ifndef TAVIRO_TESTS_SUPPORT_RANDOM_DATA_H_
#define TAVIRO_TESTS_SUPPORT_RANDOM_DATA_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdr {
namespace test {

// `count` values uniform in [lo, hi]; the first two (when present) are lo and
// hi, and a few more extremes are scattered through the rest.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed, uint8_t lo = 0, uint8_t hi = 255);
std::vector<uint16_t> RandomU16(size_t count, uint32_t seed, uint16_t lo = 0, uint16_t hi = 65535);
std::vector<int16_t> RandomI16(size_t count, uint32_t seed, int16_t lo = -32768,
                               int16_t hi = 32767);
std::vector<uint32_t> RandomU32(size_t count, uint32_t seed, uint32_t lo = 0,
                                uint32_t hi = 0xFFFFFFFFu);

// Widths that catch tail handling: 1..70 and a few large non-multiples of 16,
// limited to [min_width, max_width] and to multiples of `step`.
std::vector<uint32_t> AwkwardWidths(uint32_t min_width = 1, uint32_t max_width = 4099,
                                    uint32_t step = 1);

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_RANDOM_DATA_H_
