// Table lookups between gamma-encoded and linear light, and the highlight
// weight of the frame-1 mask. Every lookup here goes through a caller table
// indexed by a per-pixel value, so the kernels stay scalar: a gather is no
// faster than a load per lane on the targets we ship for.
#include "hdrcolorgamma/gamma_lookup.h"

#include <stdint.h>

// 255 up to index 185, then 255 - 8.8 * (i - 185) rounded to nearest for
// 186..213 (no entry lies halfway), then 0 through 256 = 1024 / 4.
extern "C" HDR_API const uint8_t scalematrix[257] = {
    // 0..185: no channel near saturation.
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 16
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 32
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 48
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 64
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 80
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 96
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 112
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 128
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 144
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 160
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255,                                // 176..185
    // 186..213: the ramp.
    246, 237, 229, 220, 211, 202, 193, 185, 176, 167, 158, 149, 141, 132,  // 186..199
    123, 114, 105, 97, 88, 79, 70, 61, 53, 44, 35, 26, 17, 9,              // 200..213
    // 214..256: saturated.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 214..235
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 236..256
};

namespace hdr {
namespace {

// Entries are levels below 65536; only their low 16 bits are a level.
inline uint32_t Level(const uint32_t* table, uint16_t code) { return table[code] & 0xFFFFu; }

}  // namespace
}  // namespace hdr

extern "C" HDR_API void hdrInvGammaRGB(uint16_t* r, uint16_t* g, uint16_t* b,
                                       const uint32_t* invGammaR, const uint32_t* invGammaG,
                                       const uint32_t* invGammaB, int32_t count, int32_t mode,
                                       uint16_t ratio) {
  if (mode == 1) {
    for (int32_t i = 0; i < count; ++i) {
      r[i] = static_cast<uint16_t>(hdr::Level(invGammaR, r[i]));
      g[i] = static_cast<uint16_t>(hdr::Level(invGammaG, g[i]));
      b[i] = static_cast<uint16_t>(hdr::Level(invGammaB, b[i]));
    }
  } else if (mode == 2) {
    // level < 2^16 and ratio < 2^16, so level * ratio + 8 < 2^32.
    const uint32_t k = ratio;
    for (int32_t i = 0; i < count; ++i) {
      r[i] = static_cast<uint16_t>(((hdr::Level(invGammaR, r[i]) * k + 8) >> 4) & 4095u);
      g[i] = static_cast<uint16_t>(((hdr::Level(invGammaG, g[i]) * k + 8) >> 4) & 4095u);
      b[i] = static_cast<uint16_t>(((hdr::Level(invGammaB, b[i]) * k + 8) >> 4) & 4095u);
    }
  }
}

extern "C" HDR_API void hdrInvGammaGreen(uint16_t* g, const uint32_t* invGammaG, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    g[i] = static_cast<uint16_t>(hdr::Level(invGammaG, g[i]));
  }
}

extern "C" HDR_API void hdrInvGammaGreenScale(const uint16_t* r, uint16_t* g, const uint16_t* b,
                                              uint8_t* weight, const uint32_t* invGammaR,
                                              const uint32_t* invGammaG,
                                              const uint32_t* invGammaB, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t lr = hdr::Level(invGammaR, r[i]);
    const uint32_t lg = hdr::Level(invGammaG, g[i]);
    const uint32_t lb = hdr::Level(invGammaB, b[i]);
    g[i] = static_cast<uint16_t>(lg);
    uint32_t m = lr > lg ? lr : lg;
    if (lb > m) m = lb;
    weight[i] = hdr::HighlightWeight(m);
  }
}

extern "C" HDR_API void hdrGammaConvert(const uint32_t* gammaR, const uint32_t* gammaG,
                                        const uint32_t* gammaB, uint16_t* r, uint16_t* g,
                                        uint16_t* b, uint32_t rows, uint32_t width) {
  // Row by row, so that rows * width never has to fit in one word.
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t offset = static_cast<size_t>(y) * width;
    uint16_t* pr = r + offset;
    uint16_t* pg = g + offset;
    uint16_t* pb = b + offset;
    for (uint32_t x = 0; x < width; ++x) {
      pr[x] = static_cast<uint16_t>(hdr::Level(gammaR, pr[x]));
      pg[x] = static_cast<uint16_t>(hdr::Level(gammaG, pg[x]));
      pb[x] = static_cast<uint16_t>(hdr::Level(gammaB, pb[x]));
    }
  }
}
