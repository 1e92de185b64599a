// Two exposures of one synthetic scene, made in linear light and
// gamma-encoded with sRGB-like test tables: a dark room of textured
// furniture-like rectangles and a bright window (with dark bars) that
// saturates the longer exposure. Frame 2 is `ratio` times darker than
// frame 1 and may be shifted by whole pixels; both are 8-bit YCbCr 4:2:0
// (full-range BT.601) with interleaved chroma pairs in either order.
// Deterministic for given options (floating point only for the tables and
// the encoding, which every caller compares within one run).
#ifndef TAVIRO_TESTS_SUPPORT_SCENE_PAIR_H_
#define TAVIRO_TESTS_SUPPORT_SCENE_PAIR_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"

namespace hdr {
namespace test {

// One inverse-gamma table (8-bit code to linear 0..1023) and one gamma
// table (linear 0..4095 to 10-bit 0..1023), used for all three colours.
struct GammaTables {
  std::vector<uint32_t> inverse;  // 256 entries
  std::vector<uint32_t> gamma;    // 4096 entries
};

inline double SrgbDecode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double SrgbEncode(double v) {
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline GammaTables TestGammaTables() {
  GammaTables t;
  t.inverse.resize(256);
  t.gamma.resize(4096);
  for (uint32_t c = 0; c < 256; ++c) {
    t.inverse[c] = static_cast<uint32_t>(std::lround(1023.0 * SrgbDecode(c / 255.0)));
  }
  // The fused frame reaches 4 times frame 1's white; the gamma table folds
  // that range back into 10 bits.
  for (uint32_t l = 0; l < 4096; ++l) {
    t.gamma[l] = static_cast<uint32_t>(std::lround(1023.0 * SrgbEncode(l / 4095.0)));
  }
  return t;
}

struct ScenePairOptions {
  uint32_t width = 640, height = 480;
  double ratio = 2.5;   // exposure of frame 1 over frame 2
  int32_t shift_x = 0;  // content of frame 1 at (x, y) is in frame 2 at
  int32_t shift_y = 0;  // (x + shift_x, y + shift_y)
  uint32_t seed = 1;
  uint32_t chroma_order = 0;  // 0: Cr first
};

struct ScenePair {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
  // Window rectangle in frame 1 (columns x0 .. x1 - 1, rows y0 .. y1 - 1).
  uint32_t window_x0 = 0, window_x1 = 0, window_y0 = 0, window_y1 = 0;
};

namespace scene_detail {

constexpr int32_t kPad = 64;  // canvas margin: room for shifts up to 64 pixels

struct Canvas {
  int32_t width, height;       // padded
  std::vector<float> r, g, b;  // linear radiance, frame-1 white = 1023
};

inline uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

inline Canvas Paint(const ScenePairOptions& o, ScenePair* pair) {
  Canvas c;
  c.width = static_cast<int32_t>(o.width) + 2 * kPad;
  c.height = static_cast<int32_t>(o.height) + 2 * kPad;
  const size_t n = size_t(c.width) * size_t(c.height);
  c.r.assign(n, 60.f);
  c.g.assign(n, 55.f);
  c.b.assign(n, 50.f);
  uint32_t state = o.seed * 2654435761u + 12345u;
  auto next = [&state](uint32_t m) {
    state = state * 1664525u + 1013904223u;
    return m == 0 ? 0u : (state >> 8) % m;
  };
  auto fill = [&c](int32_t x0, int32_t y0, int32_t x1, int32_t y1, float r, float g, float b) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, c.width);
    y1 = std::min(y1, c.height);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        const size_t i = size_t(y) * size_t(c.width) + size_t(x);
        c.r[i] = r;
        c.g[i] = g;
        c.b[i] = b;
      }
    }
  };
  // Furniture: rectangles of every size, levels of a dim room (frame-1
  // linear 25..400), mildly tinted.
  const int32_t unit = static_cast<int32_t>(std::max<uint32_t>(o.width, o.height) / 64 + 1);
  const uint32_t count = 90;
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t rw = unit * int32_t(1 + next(12)), rh = unit * int32_t(1 + next(12));
    const int32_t x0 = int32_t(next(uint32_t(c.width))) - rw / 2;
    const int32_t y0 = int32_t(next(uint32_t(c.height))) - rh / 2;
    const float level = 25.f + float(next(376));
    const float tr = 0.85f + 0.003f * float(next(100)), tb = 0.85f + 0.003f * float(next(100));
    fill(x0, y0, x0 + rw, y0 + rh, level * tr, level, level * tb);
  }
  // The window: sky far above frame 1's white, split by two dark bars.
  const int32_t wx0 = kPad + int32_t(o.width) * 55 / 100, wx1 = kPad + int32_t(o.width) * 90 / 100;
  const int32_t wy0 = kPad + int32_t(o.height) * 10 / 100;
  const int32_t wy1 = kPad + int32_t(o.height) * 45 / 100;
  for (int32_t y = wy0; y < wy1; ++y) {
    for (int32_t x = wx0; x < wx1; ++x) {
      const size_t i = size_t(y) * size_t(c.width) + size_t(x);
      const float sky = 1700.f + 700.f * float(y - wy0) / float(wy1 - wy0) +
                        250.f * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.07f);
      c.r[i] = sky * 0.9f;
      c.g[i] = sky;
      c.b[i] = sky * 1.1f;
    }
  }
  const int32_t bar = std::max<int32_t>(2, unit / 2);
  fill((wx0 + wx1) / 2 - bar, wy0, (wx0 + wx1) / 2 + bar, wy1, 70.f, 65.f, 60.f);
  fill(wx0, (wy0 + wy1) / 2 - bar, wx1, (wy0 + wy1) / 2 + bar, 70.f, 65.f, 60.f);
  // Pixel texture fixed to the scene, so that a shifted frame shows it
  // shifted: +-8 %.
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const size_t i = size_t(y) * size_t(c.width) + size_t(x);
      const uint32_t noise = Hash(uint32_t(y) * 65537u + uint32_t(x)) & 1023;
      const float t = 0.92f + 0.16f * float(noise) / 1023.f;
      c.r[i] *= t;
      c.g[i] *= t;
      c.b[i] *= t;
    }
  }
  pair->window_x0 = uint32_t(wx0 - kPad);
  pair->window_x1 = uint32_t(wx1 - kPad);
  pair->window_y0 = uint32_t(wy0 - kPad);
  pair->window_y1 = uint32_t(wy1 - kPad);
  return c;
}

inline uint8_t Encode(float linear) {
  const double v = std::min(std::max(double(linear) / 1023.0, 0.0), 1.0);
  return static_cast<uint8_t>(std::lround(255.0 * SrgbEncode(v)));
}

inline uint8_t Clamp8(double v) {
  return static_cast<uint8_t>(std::lround(std::min(std::max(v, 0.0), 255.0)));
}

// One exposure: frame pixel (x, y) sees canvas pixel (x - dx, y - dy).
// Rows go in pairs, so only the chroma of two rows is held at a time.
inline void Expose(const Canvas& c, uint32_t width, uint32_t height, double gain, int32_t dx,
                   int32_t dy, uint32_t chroma_order, std::vector<uint8_t>* luma,
                   std::vector<uint8_t>* chroma) {
  luma->assign(size_t(width) * height, 0);
  chroma->assign(size_t(width) * (height / 2), 0);
  std::vector<double> cb(2 * size_t(width)), cr(2 * size_t(width));
  for (uint32_t y0 = 0; y0 + 1 < height; y0 += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t y = y0 + k;
      for (uint32_t x = 0; x < width; ++x) {
        const size_t i =
            size_t(int32_t(y) + kPad - dy) * size_t(c.width) + size_t(int32_t(x) + kPad - dx);
        const double r = Encode(float(c.r[i] * gain)), g = Encode(float(c.g[i] * gain)),
                     b = Encode(float(c.b[i] * gain));
        (*luma)[size_t(y) * width + x] = Clamp8(0.299 * r + 0.587 * g + 0.114 * b);
        cb[k * width + x] = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        cr[k * width + x] = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
      }
    }
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      const double mb = (cb[x] + cb[x + 1] + cb[width + x] + cb[width + x + 1]) / 4;
      const double mr = (cr[x] + cr[x + 1] + cr[width + x] + cr[width + x + 1]) / 4;
      uint8_t* pair = chroma->data() + size_t(y0 / 2) * width + x;
      pair[0] = Clamp8(chroma_order == 0 ? mr : mb);
      pair[1] = Clamp8(chroma_order == 0 ? mb : mr);
    }
  }
}

}  // namespace scene_detail

inline ScenePair MakeScenePair(const ScenePairOptions& o) {
  ScenePair pair;
  pair.width = o.width;
  pair.height = o.height;
  const scene_detail::Canvas canvas = scene_detail::Paint(o, &pair);
  scene_detail::Expose(canvas, o.width, o.height, 1.0, 0, 0, o.chroma_order, &pair.luma1,
                       &pair.chroma1);
  scene_detail::Expose(canvas, o.width, o.height, 1.0 / o.ratio, o.shift_x, o.shift_y,
                       o.chroma_order, &pair.luma2, &pair.chroma2);
  return pair;
}

// A two-frame record for the pair: planes, tables, divisor, chroma order;
// every other word 0.
inline hdrParams TwoFrameRecord(ScenePair& pair, const GammaTables& t, uint32_t divisor,
                                uint32_t chroma_order = 0) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = pair.luma1.data();
  p.frame1Chroma = pair.chroma1.data();
  p.frame2Luma = pair.luma2.data();
  p.frame2Chroma = pair.chroma2.data();
  p.width = pair.width;
  p.height = pair.height;
  p.ratioMode = 1;
  p.mvRangeDivisor = divisor;
  p.invGammaR = p.invGammaG = p.invGammaB = t.inverse.data();
  p.gammaR = p.gammaG = p.gammaB = t.gamma.data();
  p.chromaOrder = chroma_order;
  return p;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_SCENE_PAIR_H_
