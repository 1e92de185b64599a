// Table lookups between gamma-encoded and linear light, and the highlight
// weight of the frame-1 mask. Every lookup here goes through a caller table
// indexed by a per-pixel value, so the kernels stay scalar: a gather is no
// faster than a load per lane on the targets we ship for.
#include "hdrcolorgamma/gamma_lookup.h"

#include <stddef.h>
#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {
namespace {

// Entries are levels below 65536; only their low 16 bits are a level.
inline uint32_t Level(const uint32_t* table, uint16_t code) { return table[code] & 0xFFFFu; }

}  // namespace

void InvGammaRgb(uint16_t* r, uint16_t* g, uint16_t* b, const uint32_t* inv_gamma_r,
                 const uint32_t* inv_gamma_g, const uint32_t* inv_gamma_b, int32_t count,
                 int32_t mode, uint16_t ratio) {
  if (mode == 1) {
    for (int32_t i = 0; i < count; ++i) {
      r[i] = static_cast<uint16_t>(Level(inv_gamma_r, r[i]));
      g[i] = static_cast<uint16_t>(Level(inv_gamma_g, g[i]));
      b[i] = static_cast<uint16_t>(Level(inv_gamma_b, b[i]));
    }
  } else if (mode == 2) {
    // level < 2^16 and ratio < 2^16, so level * ratio + 8 < 2^32.
    const uint32_t k = ratio;
    for (int32_t i = 0; i < count; ++i) {
      r[i] = static_cast<uint16_t>(((Level(inv_gamma_r, r[i]) * k + 8) >> 4) & 4095u);
      g[i] = static_cast<uint16_t>(((Level(inv_gamma_g, g[i]) * k + 8) >> 4) & 4095u);
      b[i] = static_cast<uint16_t>(((Level(inv_gamma_b, b[i]) * k + 8) >> 4) & 4095u);
    }
  }
}

void InvGammaGreen(uint16_t* g, const uint32_t* inv_gamma_g, int32_t count) {
  for (int32_t i = 0; i < count; ++i) g[i] = static_cast<uint16_t>(Level(inv_gamma_g, g[i]));
}

void InvGammaGreenScale(const uint16_t* r, uint16_t* g, const uint16_t* b, uint8_t* weight,
                        const uint32_t* inv_gamma_r, const uint32_t* inv_gamma_g,
                        const uint32_t* inv_gamma_b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t lr = Level(inv_gamma_r, r[i]);
    const uint32_t lg = Level(inv_gamma_g, g[i]);
    const uint32_t lb = Level(inv_gamma_b, b[i]);
    g[i] = static_cast<uint16_t>(lg);
    uint32_t m = lr > lg ? lr : lg;
    if (lb > m) m = lb;
    weight[i] = HighlightWeight(m);
  }
}

void GammaConvert(const uint32_t* gamma_r, const uint32_t* gamma_g, const uint32_t* gamma_b,
                  uint16_t* r, uint16_t* g, uint16_t* b, uint32_t rows, uint32_t width) {
  // Row by row, so that rows * width never has to fit in one word.
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t offset = static_cast<size_t>(y) * width;
    uint16_t* pr = r + offset;
    uint16_t* pg = g + offset;
    uint16_t* pb = b + offset;
    for (uint32_t x = 0; x < width; ++x) {
      pr[x] = static_cast<uint16_t>(Level(gamma_r, pr[x]));
      pg[x] = static_cast<uint16_t>(Level(gamma_g, pg[x]));
      pb[x] = static_cast<uint16_t>(Level(gamma_b, pb[x]));
    }
  }
}

}  // namespace hdr

extern "C" HDR_API void hdrInvGammaRGB(uint16_t* r, uint16_t* g, uint16_t* b,
                                       const uint32_t* invGammaR, const uint32_t* invGammaG,
                                       const uint32_t* invGammaB, int32_t count, int32_t mode,
                                       uint16_t ratio) {
  hdr::InvGammaRgb(r, g, b, invGammaR, invGammaG, invGammaB, count, mode, ratio);
}

extern "C" HDR_API void hdrInvGammaGreen(uint16_t* g, const uint32_t* invGammaG, int32_t count) {
  hdr::InvGammaGreen(g, invGammaG, count);
}

extern "C" HDR_API void hdrInvGammaGreenScale(const uint16_t* r, uint16_t* g, const uint16_t* b,
                                              uint8_t* weight, const uint32_t* invGammaR,
                                              const uint32_t* invGammaG, const uint32_t* invGammaB,
                                              int32_t count) {
  hdr::InvGammaGreenScale(r, g, b, weight, invGammaR, invGammaG, invGammaB, count);
}

extern "C" HDR_API void hdrGammaConvert(const uint32_t* gammaR, const uint32_t* gammaG,
                                        const uint32_t* gammaB, uint16_t* r, uint16_t* g,
                                        uint16_t* b, uint32_t rows, uint32_t width) {
  hdr::GammaConvert(gammaR, gammaG, gammaB, r, g, b, rows, width);
}
