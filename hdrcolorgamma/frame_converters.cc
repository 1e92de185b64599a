// Frame converters: walk a 4:2:0 frame (or a band of it) row by row, give
// each luma row its own upsampled chroma row just before converting it, and
// keep only a few rows of working memory whatever the height.
#include "hdrcolorgamma/frame_converters.h"

#include <stddef.h>
#include <stdint.h>

#include "hdrcolorgamma/chroma_upsample.h"
#include "hdrcolorgamma/gamma_lookup.h"
#include "hdrcolorgamma/level_lookup.h"
#include "hdrcolorgamma/yuv_to_rgb.h"
#include "platform/platform.h"
#include "taviro_hdr.h"

namespace hdr {
namespace {

// The upsampled chroma (width pairs) of luma row y of an image of 2 * chroma_rows
// rows. Chroma row i sits midway between luma rows 2i and 2i+1, so row 2i+1
// blends chroma row i (near) with i+1 (far) and row 2i+2 chroma row i+1 with
// i; the first and the last luma rows have no second chroma row to blend with.
void UpsampleChromaForRow(const ConstPlane8& chroma, uint32_t chroma_rows, uint32_t y, size_t width,
                          uint8_t* out) {
  const int32_t w = static_cast<int32_t>(width);
  const uint32_t last_row = 2 * chroma_rows - 1;
  if (y == 0 || y == last_row) {
    ChromaUpsampleHori(chroma.Row(y / 2), out, w);
  } else {
    const uint32_t near_row = y / 2;  // i for 2i+1, i+1 for 2i+2
    const uint32_t far_row = (y % 2 == 1) ? y / 2 + 1 : y / 2 - 1;
    ChromaUpsample2d(chroma.Row(near_row), chroma.Row(far_row), out, w);
  }
}

// Releases everything in `buffers` (null entries included).
template <size_t N>
void ReleaseAll(void* (&buffers)[N]) {
  for (void* p : buffers) Release(p);
}

}  // namespace
}  // namespace hdr

namespace hdr {

int32_t ConvertFrameRows(const ConstFrame8& frame, const uint32_t* invGammaR,
                         const uint32_t* invGammaG, const uint32_t* invGammaB, uint8_t* mask,
                         uint16_t* linearGreen, uint32_t frameIndex, uint32_t chromaOrder,
                         uint32_t first_row, uint32_t end_row) {
  const uint32_t width = frame.width();
  // Rows are walked in pairs; an odd last row has no chroma row of its own.
  const uint32_t chroma_rows = frame.height() / 2;
  if (chroma_rows == 0 || width == 0) return HDR_SUCCESS;
  const uint32_t last = 2 * chroma_rows - 1;
  if (end_row > last + 1) end_row = last + 1;
  if (first_row >= end_row) return HDR_SUCCESS;
  const size_t w = width;
  const bool with_mask = frameIndex == 1;

  void* buffers[4] = {nullptr, nullptr, nullptr, nullptr};
  buffers[0] = Allocate(2 * w, kMaskConverterChromaSite);
  bool ok = buffers[0] != nullptr;
  if (ok && with_mask) {
    buffers[1] = Allocate(w * sizeof(uint16_t), kMaskConverterRedSite);
    buffers[2] = Allocate(w * sizeof(uint16_t), kMaskConverterBlueSite);
    buffers[3] = Allocate(4 * w, kMaskConverterWeightsSite);
    ok = buffers[1] != nullptr && buffers[2] != nullptr && buffers[3] != nullptr;
  }
  if (!ok) {
    LogError("hdrTwoColorGammaInverseMaskH2V2: Memory allocation failed\n");
    ReleaseAll(buffers);
    return HDR_NO_MEMORY;
  }
  uint8_t* up = static_cast<uint8_t*>(buffers[0]);
  uint16_t* red = static_cast<uint16_t*>(buffers[1]);
  uint16_t* blue = static_cast<uint16_t*>(buffers[2]);
  uint8_t* weights = static_cast<uint8_t*>(buffers[3]);

  const int32_t wi = static_cast<int32_t>(width);
  // The caller's tables in the forms the vector lookups read; the YCbCr
  // conversion gives codes 0..255, which is all they cover.
  LevelTables tables;
  BuildLevelTables(invGammaR, invGammaG, invGammaB, &tables);
  // Block row r of the frame goes to mask row 2 + r, columns 2 .. w/4 + 1.
  const size_t mask_pitch = w / 4 + 4;
  uint8_t* mask_row = with_mask ? mask + (2 + first_row / 4) * mask_pitch + 2 : nullptr;
  for (uint32_t y = first_row; y < end_row; ++y) {
    UpsampleChromaForRow(frame.chroma, chroma_rows, y, w, up);
    uint16_t* green = linearGreen + y * w;
    if (!with_mask) {
      YuvToGreen(frame.luma.Row(y), up, green, wi, chromaOrder);
      GreenLevels(green, tables, wi);
      continue;
    }
    YuvToRgb(frame.luma.Row(y), up, red, green, blue, wi, chromaOrder);
    LevelsAndWeights(red, green, blue, weights + (y % 4) * w, tables, wi);
    if (y % 4 == 3 && y != last) {
      DownsampleScale16(weights, mask_row, width);
      mask_row += mask_pitch;
    }
  }
  if (with_mask && end_row == last + 1) {
    // The last block row. When the height is 2 more than a multiple of 4,
    // slots 0 and 1 hold the last two rows and slots 2 and 3 still the two
    // before them, so this block also covers the frame's last four rows.
    DownsampleScale16(weights, mask_row, width);
  }
  ReleaseAll(buffers);
  return HDR_SUCCESS;
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrTwoColorGammaInverseMaskH2V2(
    const uint8_t* luma, const uint8_t* chroma, const uint32_t* invGammaR,
    const uint32_t* invGammaG, const uint32_t* invGammaB, uint8_t* mask, uint16_t* linearGreen,
    uint32_t height, uint32_t width, uint32_t frameIndex, uint32_t chromaOrder) {
  const hdr::ConstFrame8 frame = hdr::PackedFrame(luma, chroma, width, height, hdr::kH2V2);
  return hdr::ConvertFrameRows(frame, invGammaR, invGammaG, invGammaB, mask, linearGreen,
                               frameIndex, chromaOrder, 0, height);
}

namespace hdr {
namespace {

// The band walk of hdrTwoColorGammaInverseH2V2; with `to_linear` false the
// rows keep the 8-bit codes of hdrYuvtorgb, as mode 0 would leave them.
int32_t ConvertBandRows(const ConstFrame8& band, const uint32_t* invGammaR,
                        const uint32_t* invGammaG, const uint32_t* invGammaB, uint16_t* r,
                        uint16_t* g, uint16_t* b, bool to_linear, int32_t mode, uint32_t ratio,
                        uint32_t chromaOrder) {
  const uint32_t width = band.width();
  const uint32_t chroma_rows = band.height() / 2;
  if (chroma_rows == 0 || width == 0) return HDR_SUCCESS;
  const size_t w = width;
  void* buffers[1] = {Allocate(2 * w, kBandConverterChromaSite)};
  if (buffers[0] == nullptr) {
    LogError("hdrTwoColorGammaInverseH2V2: Memory allocation failed\n");
    return HDR_NO_MEMORY;
  }
  uint8_t* up = static_cast<uint8_t*>(buffers[0]);
  const int32_t wi = static_cast<int32_t>(width);
  // Only the ratio's low 16 bits are a factor (at most 63 in the pipeline).
  const uint16_t ratio16 = static_cast<uint16_t>(ratio & 0xFFFFu);
  const uint32_t last = 2 * chroma_rows - 1;
  for (uint32_t y = 0; y <= last; ++y) {
    UpsampleChromaForRow(band.chroma, chroma_rows, y, w, up);
    const size_t offset = y * w;
    YuvToRgb(band.luma.Row(y), up, r + offset, g + offset, b + offset, wi, chromaOrder);
    if (to_linear) {
      InvGammaRgb(r + offset, g + offset, b + offset, invGammaR, invGammaG, invGammaB, wi, mode,
                  ratio16);
    }
  }
  ReleaseAll(buffers);
  return HDR_SUCCESS;
}

}  // namespace

int32_t ConvertBandToCodes(const ConstFrame8& band, uint16_t* r, uint16_t* g, uint16_t* b,
                           uint32_t chromaOrder) {
  return ConvertBandRows(band, nullptr, nullptr, nullptr, r, g, b, false, 0, 0, chromaOrder);
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrTwoColorGammaInverseH2V2(
    const uint8_t* luma, const uint8_t* chroma, const uint32_t* invGammaR,
    const uint32_t* invGammaG, const uint32_t* invGammaB, uint16_t* r, uint16_t* g, uint16_t* b,
    uint32_t rows, uint32_t width, int32_t mode, uint32_t ratio, uint32_t chromaOrder) {
  const hdr::ConstFrame8 band = hdr::PackedFrame(luma, chroma, width, rows, hdr::kH2V2);
  return hdr::ConvertBandRows(band, invGammaR, invGammaG, invGammaB, r, g, b, true, mode, ratio,
                              chromaOrder);
}
