// hdrTwoFrameCore on a record made from the fuzz bytes: sizes around and
// beyond the supported range, any mvRangeDivisor, ratioMode, lumaRatio and
// chromaOrder, null planes and tables, gamma tables valid or with entries
// out of range, arbitrary words in every other field, any plane content.
// The call either rejects the record (-1, nothing touched, one "record
// rejected" line), refuses a given ratio above 63 (-1, planes untouched,
// record restored), or gives exactly what the step-by-step transcription
// gives, logging only its profiling lines.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "hdr/two_frame_core.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/two_frame_oracle.h"

namespace {

using hdr::fuzz::Reader;

// Frames the call would process above this many pixels are skipped: too
// slow to be worth an input.
constexpr uint64_t kMaxProcessedPixels = 300 * 300;

// A gamma table of n entries: a smooth valid curve, arbitrary valid entries,
// entries of 11 bits (mostly some above 1023), or the curve with one entry
// above 1023. Sets *valid when every entry is at most 1023.
std::vector<uint32_t> Table(size_t n, Reader* in, bool* valid) {
  std::vector<uint32_t> t(n);
  const uint8_t mode = in->Byte();
  const uint32_t k = in->Byte();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i, last = n - 1;
    t[i] = static_cast<uint32_t>((x * 1023 * k / last + x * x * 1023 / (last * last) * (255 - k)) /
                                 255);
  }
  switch (mode % 4) {
    case 1:
      hdr::fuzz::Fill<uint32_t>(t.data(), n, in->Byte(), in->U32(), in->rest(), in->rest_size(),
                                1023);
      break;
    case 2:
      hdr::fuzz::Fill<uint32_t>(t.data(), n, in->Byte(), in->U32(), in->rest(), in->rest_size(),
                                2047);
      break;
    case 3: t[in->U16() % n] = 1024 + in->Byte(); break;
    default: break;
  }
  for (uint32_t v : t) *valid = *valid && v <= 1023;
  return t;
}

hdr::fuzz::LogLines g_log;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hdrSetLogCallback(&hdr::fuzz::LogLines::Collect, &g_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint32_t width = in.NearSmallestFusedSize(), height = in.NearSmallestFusedSize();
  const uint8_t divisor_byte = in.Byte();
  const uint32_t divisor = divisor_byte == 0xFF ? in.U32() : divisor_byte;
  const uint32_t ratio_mode = in.Byte() % 4;
  const uint8_t ratio_byte = in.Byte();
  const uint32_t ratio = ratio_byte == 0xFF ? in.U32() : ratio_byte;
  const uint32_t chroma_order = in.Byte();
  const uint8_t nulls = in.Byte();
  hdr::fuzz::ContentSpec content[4];  // luma and chroma of frame 1, then of frame 2
  for (hdr::fuzz::ContentSpec& c : content) c = hdr::fuzz::ReadContent(&in);
  bool tables_valid = true;
  const std::vector<uint32_t> inv_r = Table(256, &in, &tables_valid);
  const std::vector<uint32_t> inv_g = Table(256, &in, &tables_valid);
  const std::vector<uint32_t> inv_b = Table(256, &in, &tables_valid);
  const std::vector<uint32_t> gam_r = Table(4096, &in, &tables_valid);
  const std::vector<uint32_t> gam_g = Table(4096, &in, &tables_valid);
  const std::vector<uint32_t> gam_b = Table(4096, &in, &tables_valid);

  hdrParams p = hdr::fuzz::ArbitraryRecord(&in);
  p.width = width;
  p.height = height;
  p.mvRangeDivisor = divisor;
  p.ratioMode = ratio_mode;
  p.lumaRatio = ratio;
  p.chromaOrder = chroma_order;
  // One null pointer in eight inputs that ask for one (bits 5..7 set).
  const int null_slot = (nulls & 0xE0) == 0xE0 ? nulls % 10 : -1;
  const uint32_t* const tables[6] = {inv_r.data(), inv_g.data(), inv_b.data(),
                                     gam_r.data(), gam_g.data(), gam_b.data()};
  const uint32_t** const table_fields[6] = {&p.invGammaR, &p.invGammaG, &p.invGammaB,
                                            &p.gammaR,    &p.gammaG,    &p.gammaB};
  for (int i = 0; i < 6; ++i) *table_fields[i] = null_slot == 4 + i ? nullptr : tables[i];

  // Whether the record passes is decided before the planes exist (the check
  // reads no plane), so that records refused for their size need none.
  static uint8_t stand_in;
  p.frame1Luma = p.frame1Chroma = p.frame2Luma = p.frame2Chroma = &stand_in;
  const bool rejected =
      hdr::TwoFrameCoreRejection(p) != hdr::TwoFrameRejection::kNone || null_slot >= 0;
  const uint64_t pixels = uint64_t{width} * height;
  if (!rejected && pixels > kMaxProcessedPixels) return 0;
  if (!rejected) FUZZ_CHECK(tables_valid && divisor >= 9);
  if (width >= 124 && width <= 268 && height >= 124 && height <= 268 && width % 4 == 0 &&
      height % 4 == 0 && divisor >= 36 && divisor < 0xFF && tables_valid && null_slot < 0) {
    FUZZ_CHECK(!rejected);
  }

  const size_t plane_bytes = pixels > kMaxProcessedPixels ? 1 : static_cast<size_t>(pixels);
  const size_t chroma_bytes = pixels > kMaxProcessedPixels ? 1 : size_t{width} * (height / 2);
  std::vector<uint8_t> luma1 = hdr::fuzz::Bytes(plane_bytes, content[0], in);
  std::vector<uint8_t> chroma1 = hdr::fuzz::Bytes(chroma_bytes, content[1], in);
  std::vector<uint8_t> luma2 = hdr::fuzz::Bytes(plane_bytes, content[2], in);
  std::vector<uint8_t> chroma2 = hdr::fuzz::Bytes(chroma_bytes, content[3], in);
  uint8_t* const planes[4] = {hdr::fuzz::NonNull(luma1), hdr::fuzz::NonNull(chroma1),
                              hdr::fuzz::NonNull(luma2), hdr::fuzz::NonNull(chroma2)};
  p.frame1Luma = null_slot == 0 ? nullptr : planes[0];
  p.frame1Chroma = null_slot == 1 ? nullptr : planes[1];
  p.frame2Luma = null_slot == 2 ? nullptr : planes[2];
  p.frame2Chroma = null_slot == 3 ? nullptr : planes[3];
  const hdrParams before = hdr::fuzz::Snapshot(p);
  const std::vector<uint8_t> luma1_in = luma1, chroma1_in = chroma1;
  const std::vector<uint8_t> luma2_in = luma2, chroma2_in = chroma2;

  g_log.Clear();
  int32_t result = 12345;
  hdrTwoFrameCore(&p, &result);

  FUZZ_CHECK(!g_log.foreign);
  FUZZ_CHECK(luma2 == luma2_in && chroma2 == chroma2_in);
  if (rejected) {
    FUZZ_CHECK(result == HDR_FAILURE);
    FUZZ_CHECK(hdr::fuzz::SameRecord(p, before));
    FUZZ_CHECK(luma1 == luma1_in && chroma1 == chroma1_in);
    FUZZ_CHECK(g_log.count == 1);
    FUZZ_CHECK(g_log.FirstStartsWith("hdrTwoFrameCore: record rejected, "));
    return 0;
  }

  // Past the check: the caller's words come back, the scratch words carry
  // what the call left, the library's own fields are null.
  FUZZ_CHECK(hdr::fuzz::SameRecord(p, hdr::test::two_frame_oracle::RecordAfterCall(before, p)));

  const bool given_ratio_too_large = ratio_mode != 1 && ratio != 0 && ratio >= 64;
  if (given_ratio_too_large) {
    FUZZ_CHECK(result == HDR_FAILURE);
    FUZZ_CHECK(p.lumaRatio == ratio);
    FUZZ_CHECK(luma1 == luma1_in && chroma1 == chroma1_in);
    FUZZ_CHECK(g_log.count == 2);  // the conversion's profiling line, then the refusal
    return 0;
  }

  FUZZ_CHECK(result == HDR_SUCCESS);
  FUZZ_CHECK(g_log.count == 8);  // one profiling line per phase and two of the tone map
  std::vector<uint8_t> want_luma = luma1_in, want_chroma = chroma1_in;
  hdrParams oracle_record = hdr::fuzz::Snapshot(before);
  oracle_record.frame1Luma = want_luma.data();
  oracle_record.frame1Chroma = want_chroma.data();
  const hdr::test::two_frame_oracle::CoreOutcome outcome =
      hdr::test::two_frame_oracle::TwoFrameCore(oracle_record);
  FUZZ_CHECK(outcome.result == HDR_SUCCESS);
  FUZZ_CHECK(p.lumaRatio == outcome.record.lumaRatio);
  FUZZ_CHECK(luma1 == want_luma);
  FUZZ_CHECK(chroma1 == want_chroma);
  return 0;
}
