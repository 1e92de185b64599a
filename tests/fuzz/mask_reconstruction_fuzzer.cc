// hdrReconstruct on bordered images of any small size (an empty interior
// included) and any content: the driver's set-up (255 inner ring, marker
// interior 0, 0 outer ring) or arbitrary bytes everywhere, a marker above
// the mask included. The result is the largest value each pixel can reach
// from the seeds along a 4-connected path under the mask, computed here by
// plain repeated relaxation.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The reconstruction over the interior and the inner ring of the bordered
// images: start from min(marker, mask) and raise every pixel to
// min(mask, its largest neighbour) until nothing changes; the outer ring's
// marker values are fixed seeds.
std::vector<uint8_t> Reconstruction(const std::vector<uint8_t>& mask,
                                    const std::vector<uint8_t>& marker, uint32_t rows,
                                    uint32_t cols) {
  const size_t stride = size_t{cols} + 4, height = size_t{rows} + 4;
  std::vector<uint8_t> r = marker;
  auto inside = [&](size_t y, size_t x) {
    return y >= 1 && y + 1 < height && x >= 1 && x + 1 < stride;
  };
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < stride; ++x) {
      const size_t i = y * stride + x;
      if (inside(y, x) && r[i] > mask[i]) r[i] = mask[i];
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t y = 1; y + 1 < height; ++y) {
      for (size_t x = 1; x + 1 < stride; ++x) {
        const size_t i = y * stride + x;
        uint8_t best = r[i - 1];
        if (r[i + 1] > best) best = r[i + 1];
        if (r[i - stride] > best) best = r[i - stride];
        if (r[i + stride] > best) best = r[i + stride];
        if (best > mask[i]) best = mask[i];
        if (best > r[i]) {
          r[i] = best;
          changed = true;
        }
      }
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hdr::fuzz::Reader in(data, size);
  const uint32_t rows = in.Byte() % 48, cols = in.Byte() % 48;
  const uint8_t setup = in.Byte();
  const size_t stride = size_t{cols} + 4, bytes = stride * (size_t{rows} + 4);
  const hdr::fuzz::ContentSpec mask_content = hdr::fuzz::ReadContent(&in);
  const hdr::fuzz::ContentSpec marker_content = hdr::fuzz::ReadContent(&in);
  std::vector<uint8_t> mask = hdr::fuzz::Bytes(bytes, mask_content, in);
  std::vector<uint8_t> marker = hdr::fuzz::Bytes(bytes, marker_content, in);
  if ((setup & 1) != 0) {  // the two-frame driver's images
    std::memset(marker.data(), 0, bytes);
    for (std::vector<uint8_t>* image : {&mask, &marker}) {
      for (size_t y = 0; y < rows + 4u; ++y) {
        for (size_t x = 0; x < stride; ++x) {
          const bool outer = y == 0 || y == rows + 3u || x == 0 || x == cols + 3u;
          const bool ring = !outer && (y == 1 || y == rows + 2u || x == 1 || x == cols + 2u);
          if (outer) (*image)[y * stride + x] = 0;
          if (ring) (*image)[y * stride + x] = 255;
        }
      }
    }
  }
  const std::vector<uint8_t> want = Reconstruction(mask, marker, rows, cols);
  const std::vector<uint8_t> mask_in = mask;
  FUZZ_CHECK(hdrReconstruct(mask.data(), marker.data(), rows, cols) == HDR_SUCCESS);
  FUZZ_CHECK(marker == want);  // interior and inner ring reconstructed, outer ring kept
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < cols; ++x) {
      FUZZ_CHECK(mask[y * cols + x] == want[(y + 2) * stride + x + 2]);
    }
  }
  const size_t compact = size_t{rows} * cols;
  FUZZ_CHECK(std::memcmp(mask.data() + compact, mask_in.data() + compact, bytes - compact) == 0);
  return 0;
}
