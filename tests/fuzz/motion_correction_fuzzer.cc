// hdrTwoFrameMotionCorrection, the fusion of one stripe, called directly on
// a record made from the fuzz bytes: sizes around the supported minimum, any
// divisor and ratio, any motion grid (values far beyond the frame
// included), any mask, the driver's stripes or arbitrary ones, gamma tables
// valid or not. The stage either refuses the record (-1, nothing written)
// or writes exactly the stripe rows the step-by-step transcription writes.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "hdrfusion/fusion_stripe.h"
#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/two_frame_oracle.h"

namespace {

using hdr::fuzz::Reader;

constexpr uint64_t kMaxPixels = 300 * 300;

// A table of n entries: a straight valid curve, valid entries from the fuzz
// bytes, or the curve with one entry above 1023.
std::vector<uint32_t> Table(size_t n, Reader* in) {
  std::vector<uint32_t> t(n);
  const uint8_t mode = in->Byte();
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint32_t>(i * 1023 / (n - 1));
  if ((mode & 3) == 1) {
    hdr::fuzz::Fill<uint32_t>(t.data(), n, in->Byte(), in->U32(), in->rest(), in->rest_size(),
                              1023);
  } else if ((mode & 3) == 2) {
    t[in->U16() % n] = 1024 + in->Byte();
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint32_t width = in.NearSmallestFusedSize(), height = in.NearSmallestFusedSize();
  if (uint64_t{width} * height > kMaxPixels) return 0;
  const uint32_t divisor = in.Byte();
  const uint32_t ratio = in.Byte() < 0xF0 ? in.Byte() % 64 : in.U32();
  const uint32_t chroma_order = in.Byte();
  const uint8_t stripe_mode = in.Byte();
  const std::vector<uint32_t> inv = Table(256, &in), gam = Table(4096, &in);
  const std::vector<uint32_t> inv_b = Table(256, &in), gam_b = Table(4096, &in);

  // The grid: whole pixels within a few pixels, within the frame, or any
  // 32-bit value.
  int32_t grid[98];
  const uint8_t grid_mode = in.Byte();
  const uint32_t grid_span = grid_mode % 3 == 0 ? 9 : grid_mode % 3 == 1 ? 2 * 300 + 1 : 0;
  for (int32_t& v : grid) {
    const uint32_t raw = in.U32();
    v = grid_span == 0
            ? static_cast<int32_t>(raw)
            : static_cast<int32_t>(raw % grid_span) - static_cast<int32_t>(grid_span / 2);
  }

  hdr::fuzz::ContentSpec content[5];
  for (hdr::fuzz::ContentSpec& c : content) c = hdr::fuzz::ReadContent(&in);
  const size_t pixels = size_t{width} * height, chroma_bytes = size_t{width} * (height / 2);
  std::vector<uint8_t> luma1 = hdr::fuzz::Bytes(pixels, content[0], in);
  std::vector<uint8_t> chroma1 = hdr::fuzz::Bytes(chroma_bytes, content[1], in);
  std::vector<uint8_t> luma2 = hdr::fuzz::Bytes(pixels, content[2], in);
  std::vector<uint8_t> chroma2 = hdr::fuzz::Bytes(chroma_bytes, content[3], in);
  std::vector<uint8_t> mask = hdr::fuzz::Bytes(size_t{width / 4} * (height / 4), content[4], in);

  hdrParams p = hdr::fuzz::ArbitraryRecord(&in);
  p.frame1Luma = hdr::fuzz::NonNull(luma1);
  p.frame1Chroma = hdr::fuzz::NonNull(chroma1);
  p.frame2Luma = hdr::fuzz::NonNull(luma2);
  p.frame2Chroma = hdr::fuzz::NonNull(chroma2);
  p.width = width;
  p.height = height;
  p.mvRangeDivisor = divisor;
  p.lumaRatio = ratio;
  p.chromaOrder = chroma_order;
  p.invGammaR = inv.data();
  p.invGammaG = inv.data();
  p.invGammaB = inv_b.data();
  p.gammaR = gam.data();
  p.gammaG = gam.data();
  p.gammaB = gam_b.data();
  p.motionVectors = grid;
  p.mask = hdr::fuzz::NonNull(mask);
  const hdr::FusionGeometry geometry =
      hdr::ComputeFusionGeometry(width, height, divisor < 9 ? 9 : divisor);
  const uint32_t s0 = geometry.first_stripe_rows;
  switch (stripe_mode % 4) {
    case 0:
      p.stripeStart = 0;
      p.stripeRows = s0;
      break;
    case 1:
      p.stripeStart = s0;
      p.stripeRows = height - s0;
      break;
    case 2:
      p.stripeStart = 4 * (in.Byte() % 80u);
      p.stripeRows = 4 * (in.Byte() % 80u);
      break;
    default:
      p.stripeStart = in.U32();
      p.stripeRows = in.U32();
      break;
  }

  // Every word outside the stripe's rows keeps this pattern.
  std::vector<uint16_t> out_luma(pixels, 0xBEEF), out_chroma(pixels, 0xCAFE);
  std::vector<uint16_t> want_luma = out_luma, want_chroma = out_chroma;
  p.frame1Linear = hdr::fuzz::NonNull(out_luma);
  p.frame2Linear = hdr::fuzz::NonNull(out_chroma);
  const hdrParams before = hdr::fuzz::Snapshot(p);

  const int32_t status = hdrTwoFrameMotionCorrection(&p);
  FUZZ_CHECK(hdr::fuzz::SameRecord(p, before));
  bool all_in_range = true;
  for (const std::vector<uint32_t>* t : {&inv, &gam, &inv_b, &gam_b}) {
    for (uint32_t v : *t) all_in_range = all_in_range && v <= 1023;
  }
  // The driver's stripes of a frame the driver accepts are supported.
  if (stripe_mode % 4 < 2 && width >= 124 && width <= 268 && height >= 124 && height <= 268 &&
      width % 4 == 0 && height % 4 == 0 && divisor >= 36 && all_in_range) {
    FUZZ_CHECK(status == HDR_SUCCESS);
  }
  if (status != HDR_SUCCESS) {
    FUZZ_CHECK(status == HDR_FAILURE);
    FUZZ_CHECK(out_luma == want_luma && out_chroma == want_chroma);
    return 0;
  }
  FUZZ_CHECK(all_in_range);
  hdrParams oracle_record = hdr::fuzz::Snapshot(before);
  oracle_record.frame1Linear = want_luma.data();
  oracle_record.frame2Linear = want_chroma.data();
  hdr::test::two_frame_oracle::MotionCorrection(oracle_record);
  FUZZ_CHECK(out_luma == want_luma);
  FUZZ_CHECK(out_chroma == want_chroma);
  return 0;
}
