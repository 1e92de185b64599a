// hdrTwoFrameEqualize called directly on a record made from the fuzz bytes:
// any size, any stripe bounds, fused samples above the 10-bit range, tone
// curves of any values, misaligned 16-bit planes, a null grid or plane. The
// stage either refuses the record (-1, nothing written) or writes exactly
// what the step-by-step transcription writes, samples above 1023 read as
// 1023.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/two_frame_oracle.h"

namespace {

using hdr::fuzz::Reader;

using hdr::kGridValues;  // 64 blocks of 1024 curve entries

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint32_t width = in.SmallOr16(), height = in.SmallOr16();
  const uint8_t flags = in.Byte();
  const uint32_t start = in.SmallOr32(), end = in.SmallOr32();
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > (1u << 20)) return 0;
  const size_t n = static_cast<size_t>(pixels), chroma_n = size_t{width} * (height / 2);

  std::vector<uint32_t> grid(kGridValues);
  const uint8_t grid_mode = in.Byte();
  hdr::fuzz::Fill<uint32_t>(grid.data(), grid.size(), grid_mode >> 1, in.U32(), in.rest(),
                            in.rest_size(), (grid_mode & 1) ? 0xFFFFFFFFu : 1024);
  // The fused planes as bytes (from operator new, so aligned to 8), so that
  // a misaligned start can be passed.
  const bool misaligned = (flags & 3) == 3;
  std::vector<uint8_t> luma_bytes(2 * n + 1), chroma_bytes(2 * chroma_n + 1);
  const uint8_t luma_mode = in.Byte(), chroma_mode = in.Byte();
  const uint16_t luma_max = (luma_mode & 1) ? 0xFFFF : 1023;
  std::vector<uint16_t> fused_luma(n);
  std::vector<int16_t> fused_chroma(chroma_n);
  hdr::fuzz::Fill<uint16_t>(fused_luma.data(), n, luma_mode >> 1, in.U32(), in.rest(),
                            in.rest_size(), luma_max);
  // Signed chroma over the whole 16-bit range (int16_t and uint16_t may
  // alias).
  hdr::fuzz::Fill<uint16_t>(reinterpret_cast<uint16_t*>(fused_chroma.data()), chroma_n, chroma_mode,
                            in.U32(), in.rest(), in.rest_size(), 0xFFFF);
  if (n != 0) std::memcpy(luma_bytes.data() + (misaligned ? 1 : 0), fused_luma.data(), 2 * n);
  if (chroma_n != 0) {
    std::memcpy(chroma_bytes.data() + (misaligned ? 1 : 0), fused_chroma.data(), 2 * chroma_n);
  }

  std::vector<uint8_t> out_luma(n, 0x5A), out_chroma(chroma_n, 0xA5);
  hdrParams p = hdr::fuzz::ArbitraryRecord(&in);
  p.frame2Luma = (flags & 0xE0) == 0xE0 ? nullptr : luma_bytes.data() + (misaligned ? 1 : 0);
  p.frame2Chroma = chroma_bytes.data() + (misaligned ? 1 : 0);
  p.frame1Luma = (flags & 0xE0) == 0xC0 ? nullptr : hdr::fuzz::NonNull(out_luma);
  p.frame1Chroma = hdr::fuzz::NonNull(out_chroma);
  p.histograms = (flags & 0xE0) == 0xA0 ? nullptr : grid.data();
  p.width = width;
  p.height = height;
  p.stripeStart = start;
  p.stripeEnd = end;
  const hdrParams before = hdr::fuzz::Snapshot(p);
  const std::vector<uint8_t> luma_in = luma_bytes, chroma_in = chroma_bytes;
  const std::vector<uint32_t> grid_in = grid;

  const int32_t status = hdrTwoFrameEqualize(&p);
  FUZZ_CHECK(hdr::fuzz::SameRecord(p, before));
  FUZZ_CHECK(grid == grid_in && luma_bytes == luma_in && chroma_bytes == chroma_in);
  const bool plain = (flags & 0xE0) < 0xA0 && !misaligned && width != 0 && width % 2 == 0 &&
                     height != 0 && height % 2 == 0;
  if (plain && width < 29000 && height < 30000) FUZZ_CHECK(status == HDR_SUCCESS);
  if (status != HDR_SUCCESS) {
    FUZZ_CHECK(status == HDR_FAILURE);
    FUZZ_CHECK(out_luma == std::vector<uint8_t>(n, 0x5A));
    FUZZ_CHECK(out_chroma == std::vector<uint8_t>(chroma_n, 0xA5));
    return 0;
  }
  FUZZ_CHECK(plain);
  // The transcription indexes the curves with the sample itself.
  for (uint16_t& v : fused_luma) v = v > 1023 ? 1023 : v;
  std::vector<uint8_t> want_luma(n, 0x5A), want_chroma(chroma_n, 0xA5);
  hdrParams oracle_record = hdr::fuzz::Snapshot(before);
  oracle_record.frame2Luma = reinterpret_cast<uint8_t*>(fused_luma.data());
  oracle_record.frame2Chroma = reinterpret_cast<uint8_t*>(fused_chroma.data());
  oracle_record.frame1Luma = want_luma.data();
  oracle_record.frame1Chroma = want_chroma.data();
  hdr::test::two_frame_oracle::Equalize(oracle_record);
  FUZZ_CHECK(out_luma == want_luma);
  FUZZ_CHECK(out_chroma == want_chroma);
  return 0;
}
