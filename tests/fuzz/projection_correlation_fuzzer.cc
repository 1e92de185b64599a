// hdrTwoFrameCorrelation as a direct caller may call it: any window length
// (0 included), any search range (beyond the window included), profiles of
// any content held in buffers of exactly `length` values. The displacement
// stays within the range limited to the window and equals the plain search
// over the normalised windows.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "hdrmotioncorrection/projection_correlation.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hdr::fuzz::Reader in(data, size);
  const uint32_t length = in.U16() % 2049;
  const uint8_t range_byte = in.Byte();
  const uint32_t range = range_byte >= 0xF0 ? in.U32() : range_byte;
  std::vector<uint32_t> profile1(length), profile2(length);
  for (std::vector<uint32_t>* profile : {&profile1, &profile2}) {
    const uint8_t mode = in.Byte();
    const uint32_t seed = in.U32();
    // Narrow profiles as real sums are, or values up to 2^32 - 1.
    const uint32_t max_value = (mode & 0x80) ? 0xFFFFFFFFu : (1u << (mode & 31)) - 1;
    hdr::fuzz::Fill<uint32_t>(profile->data(), length, mode >> 3, seed, in.rest(), in.rest_size(),
                              max_value == 0 ? 1 : max_value);
  }
  int32_t shift = 0x7EADBEEF;
  const uint32_t status = hdrTwoFrameCorrelation(
      hdr::fuzz::NonNull(profile1), hdr::fuzz::NonNull(profile2), length, range, &shift);
  FUZZ_CHECK(status == 0);
  const int64_t limit = range < length ? range : length;
  FUZZ_CHECK(shift >= -limit && shift <= limit);
  if (length == 0) {
    FUZZ_CHECK(shift == 0);
    return 0;
  }
  std::vector<int64_t> n1(length), n2(length);
  hdrTwoFrameNormalizeProjections(profile1.data(), n1.data(), length);
  hdrTwoFrameNormalizeProjections(profile2.data(), n2.data(), length);
  FUZZ_CHECK(shift ==
             hdr::ref::SearchBestShift(n1.data(), n2.data(), length, static_cast<uint32_t>(limit)));
  return 0;
}
