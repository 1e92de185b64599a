// hdrTwoFrameChromaProcess with any count (0, negative, odd, not a lane
// multiple) on buffers of exactly the documented sizes: count values in and
// out, (count + 1) / 2 gains. Every output byte equals the per-value
// arithmetic; a count of 0 or less writes nothing.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/two_frame_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hdr::fuzz::Reader in(data, size);
  const uint8_t shape = in.Byte();
  // Mostly small counts; sometimes any 32-bit value, which is negative or
  // too large to allocate half the time.
  int32_t count = static_cast<int32_t>(shape & 0x7F) * 7 + (in.Byte() & 7);
  if (shape >= 0xC0) count = -count;
  if (shape == 0xFF) count = static_cast<int32_t>(in.U32());
  if (count > (1 << 16)) return 0;
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  std::vector<int16_t> chroma(n);
  std::vector<uint16_t> gains((n + 1) / 2);
  hdr::fuzz::Fill<int16_t>(chroma.data(), n, in.Byte(), in.U32(), in.rest(), in.rest_size(),
                           static_cast<int16_t>(0x7FFF));
  // Signed samples over the whole 16-bit range, the fused chroma's
  // -511..512 included.
  const uint16_t offset = in.U16();
  for (int16_t& c : chroma) c = static_cast<int16_t>(static_cast<uint16_t>(c) * 2u + offset);
  hdr::fuzz::Fill<uint16_t>(gains.data(), gains.size(), in.Byte(), in.U32(), in.rest(),
                            in.rest_size(), 0xFFFF);
  std::vector<uint8_t> out(n, 0xA5), want(n, 0xA5);
  uint8_t untouched = 0xA5;  // the output of an empty count
  hdrTwoFrameChromaProcess(hdr::fuzz::NonNull(chroma), n == 0 ? &untouched : out.data(),
                           hdr::fuzz::NonNull(gains), count);
  hdr::test::two_frame_oracle::ChromaProcess(chroma.data(), want.data(), gains.data(), count);
  FUZZ_CHECK(out == want);
  FUZZ_CHECK(untouched == 0xA5);
  return 0;
}
