// hdrTwoFrameCorrectMotionVector on any raw grid: 32-bit extremes, values a
// correlation could measure, and planar grids. No value may overflow
// (UndefinedBehaviorSanitizer watches every signed operation), and a planar
// grid within +-512 comes back unchanged.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hdr::fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  hdrMotionGrid raw;
  int32_t* const cells[2] = {raw.vertical, raw.horizontal};
  bool planar = false;
  if (mode % 4 == 3) {  // v = a + b row + c column, every value within +-512
    planar = true;
    for (int32_t* component : cells) {
      const int32_t a = static_cast<int8_t>(in.Byte());
      const int32_t b = static_cast<int8_t>(in.Byte()) / 2, c = static_cast<int8_t>(in.Byte()) / 2;
      for (int32_t r = 0; r < 7; ++r) {
        for (int32_t k = 0; k < 7; ++k) component[7 * r + k] = a + b * (r - 3) + c * (k - 3);
      }
    }
  } else {
    for (int32_t* component : cells) {
      for (int i = 0; i < 49; ++i) {
        const uint32_t v = in.U32();
        component[i] = mode % 4 == 0 ? static_cast<int32_t>(v)
                       : mode % 4 == 1
                           ? static_cast<int32_t>(v % 4097) - 2048
                           : (v & 1 ? INT32_MAX : INT32_MIN) ^ static_cast<int32_t>(v >> 24);
      }
    }
  }
  hdrMotionGrid corrected;
  std::memset(&corrected, 0x5A, sizeof(corrected));
  const hdrMotionGrid raw_in = raw;
  hdrTwoFrameCorrectMotionVector(&raw, &corrected);
  FUZZ_CHECK(std::memcmp(&raw, &raw_in, sizeof(raw)) == 0);
  if (planar) FUZZ_CHECK(std::memcmp(&corrected, &raw, sizeof(raw)) == 0);
  return 0;
}
