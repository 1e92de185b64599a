// hdrSingleFrameCore on a record made from the fuzz bytes: any width, height
// and chromaFormat (planes sized to match), null planes, arbitrary words in
// every other field, any plane content. The call either rejects the record
// (-1, nothing touched, one "record rejected" line) or processes it exactly
// as the step-by-step transcription does, printing nothing.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hdr/single_frame_core.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/single_frame_oracle.h"
#include "tests/support/synthetic_scene.h"

namespace {

using hdr::fuzz::Reader;

// Planes above this are not allocated: such frames take too long to be worth
// an input, unless the record is one that must be rejected for its size.
constexpr uint64_t kMaxPlaneBytes = uint64_t{1} << 22;
constexpr uint64_t kMaxAddressable = 0xFFFFFFFFu;

uint32_t Dimension(Reader* in, bool wide) { return wide ? in->U16() : in->Byte(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t shape = in.Byte();
  const uint32_t width = Dimension(&in, (shape & 1) != 0);
  const uint32_t height = Dimension(&in, (shape & 2) != 0);
  const uint8_t format_byte = in.Byte();
  const uint32_t format = format_byte == 0xFF ? in.U32() : format_byte % 5;
  const bool null_luma = (shape & 0x1C) == 0x1C;
  const bool null_chroma = (shape & 0x70) == 0x70;

  const uint64_t luma_bytes = uint64_t{width} * height;
  const uint64_t chroma_bytes =
      format <= 3 ? hdr::test::ChromaBytes(format, width, height) : 2 * luma_bytes;
  // Frames too large to address must be rejected before any byte is read,
  // so their planes can be a single byte; other large frames are skipped.
  const bool beyond_32_bits = luma_bytes > kMaxAddressable || chroma_bytes > kMaxAddressable;
  if (!beyond_32_bits && (luma_bytes > kMaxPlaneBytes || chroma_bytes > kMaxPlaneBytes)) return 0;

  const hdr::fuzz::ContentSpec luma_content = hdr::fuzz::ReadContent(&in);
  const hdr::fuzz::ContentSpec chroma_content = hdr::fuzz::ReadContent(&in);
  hdrParams p = hdr::fuzz::ArbitraryRecord(&in);
  std::vector<uint8_t> luma = hdr::fuzz::Bytes(beyond_32_bits ? 1 : luma_bytes, luma_content, in);
  std::vector<uint8_t> chroma =
      hdr::fuzz::Bytes(beyond_32_bits ? 1 : chroma_bytes, chroma_content, in);
  p.frame1Luma = null_luma ? nullptr : hdr::fuzz::NonNull(luma);
  p.frame1Chroma = null_chroma ? nullptr : hdr::fuzz::NonNull(chroma);
  p.width = width;
  p.height = height;
  p.chromaFormat = format;
  const hdrParams before = hdr::fuzz::Snapshot(p);
  const std::vector<uint8_t> luma_in = luma, chroma_in = chroma;

  int32_t result = 12345;
  hdr::seams::StartConsoleCapture();
  hdrSingleFrameCore(&p, &result);
  const std::string console = hdr::seams::StopConsoleCapture();

  const bool supported = !null_luma && !null_chroma && width != 0 && width % 2 == 0 &&
                         height != 0 && format <= 3 &&
                         hdr::SingleFrameRejection(before) == hdr::Rejection::kNone;
  // The smallest frames the block-grid rule could refuse are far larger
  // than any this target processes.
  if (!beyond_32_bits && !null_luma && !null_chroma && width != 0 && width % 2 == 0 &&
      height != 0 && format <= 3 && width < 30835 && height < 30835) {
    FUZZ_CHECK(supported);
  }
  if (!supported) {
    FUZZ_CHECK(result == HDR_FAILURE);
    FUZZ_CHECK(hdr::fuzz::SameRecord(p, before));
    FUZZ_CHECK(luma == luma_in && chroma == chroma_in);
    FUZZ_CHECK(console.rfind("hdrSingleFrameCore: record rejected, ", 0) == 0);
    FUZZ_CHECK(console.find('\n') == console.size() - 1);
    return 0;
  }

  FUZZ_CHECK(result == HDR_SUCCESS);
  FUZZ_CHECK(console.empty());
  std::vector<uint8_t> want_luma = luma_in, want_chroma = chroma_in;
  hdr::test::oracle::SingleFrame(hdr::fuzz::NonNull(want_luma), hdr::fuzz::NonNull(want_chroma),
                                 width, height, format);
  FUZZ_CHECK(luma == want_luma);
  FUZZ_CHECK(chroma == want_chroma);
  // Only the driver's scratch words change.
  hdrParams want = hdr::fuzz::Snapshot(before);
  uint32_t e0 = 0, e1 = 0;
  hdr::test::oracle::StripeEnds(height, &e0, &e1);
  want.histograms = nullptr;
  want.stripeStart = e1;
  want.stripeEnd = e1;
  FUZZ_CHECK(hdr::fuzz::SameRecord(p, want));
  return 0;
}
