// hdrSingleFrameEqualize called directly on a record made from the fuzz
// bytes: any size and chromaFormat, any stripe bounds (past the height and
// reversed included), tone curves of any values, a null grid or plane. The
// stage either refuses the record (-1, nothing written) or rewrites exactly
// what the step-by-step transcription rewrites.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/single_frame_oracle.h"
#include "tests/support/synthetic_scene.h"

namespace {

using hdr::fuzz::Reader;

using hdr::kGridValues;  // 64 blocks of 1024 curve entries

// Tone curves: the documented 0..1024 range or any 32-bit values.
std::vector<uint32_t> Grid(Reader* in) {
  std::vector<uint32_t> grid(kGridValues);
  const uint8_t mode = in->Byte();
  hdr::fuzz::Fill<uint32_t>(grid.data(), grid.size(), mode >> 1, in->U32(), in->rest(),
                            in->rest_size(), (mode & 1) ? 0xFFFFFFFFu : 1024);
  return grid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint32_t width = in.SmallOr16(), height = in.SmallOr16();
  const uint8_t format_byte = in.Byte();
  const uint32_t format = format_byte == 0xFF ? in.U32() : format_byte % 5;
  const uint8_t nulls = in.Byte();
  const uint32_t start = in.SmallOr32(), end = in.SmallOr32();
  const uint64_t luma_bytes = uint64_t{width} * height;
  const uint64_t chroma_bytes =
      format <= 3 ? hdr::test::ChromaBytes(format, width, height) : 2 * luma_bytes;
  if (luma_bytes > (1u << 21) || chroma_bytes > (1u << 22)) return 0;

  std::vector<uint32_t> grid = Grid(&in);
  const hdr::fuzz::ContentSpec luma_content = hdr::fuzz::ReadContent(&in);
  const hdr::fuzz::ContentSpec chroma_content = hdr::fuzz::ReadContent(&in);
  std::vector<uint8_t> luma = hdr::fuzz::Bytes(luma_bytes, luma_content, in);
  std::vector<uint8_t> chroma = hdr::fuzz::Bytes(chroma_bytes, chroma_content, in);
  hdrParams p = hdr::fuzz::ArbitraryRecord(&in);
  p.frame1Luma = (nulls & 0xE0) == 0xE0 ? nullptr : hdr::fuzz::NonNull(luma);
  p.frame1Chroma = (nulls & 0xE0) == 0xC0 ? nullptr : hdr::fuzz::NonNull(chroma);
  p.histograms = (nulls & 0xE0) == 0xA0 ? nullptr : grid.data();
  p.width = width;
  p.height = height;
  p.chromaFormat = format;
  p.stripeStart = start;
  p.stripeEnd = end;
  const hdrParams before = hdr::fuzz::Snapshot(p);
  const std::vector<uint8_t> luma_in = luma, chroma_in = chroma;
  const std::vector<uint32_t> grid_in = grid;

  const int32_t status = hdrSingleFrameEqualize(&p);
  FUZZ_CHECK(hdr::fuzz::SameRecord(p, before));
  FUZZ_CHECK(grid == grid_in);
  const bool plain =
      (nulls & 0xE0) < 0xA0 && width != 0 && width % 2 == 0 && height != 0 && format <= 3;
  if (plain && width < 30000 && height < 30000) FUZZ_CHECK(status == HDR_SUCCESS);
  if (status != HDR_SUCCESS) {
    FUZZ_CHECK(status == HDR_FAILURE);
    FUZZ_CHECK(luma == luma_in && chroma == chroma_in);
    return 0;
  }
  FUZZ_CHECK(plain);
  std::vector<uint8_t> want_luma = luma_in, want_chroma = chroma_in;
  hdr::test::oracle::Equalize(want_luma.data(), hdr::fuzz::NonNull(want_chroma), grid.data(), width,
                              height, format, start, end);
  FUZZ_CHECK(luma == want_luma);
  FUZZ_CHECK(chroma == want_chroma);
  return 0;
}
