/*
 * Paints a test picture by arithmetic alone and encodes it as camera-like frames. MakeLinearScene
 * fills each pixel with 0..1023 light shaped by hashed noise, so size and seed decide the picture.
 * EncodeFrame only reads that scene, so one scene can be encoded repeatedly with other divisors
 * and shifts. PowerGamma builds its tables on its own, but from the same 2.2 exponent, and the two
 * have to change together.
 */
#include "bench/compare/scenes.h"

#include <algorithm>
#include <cmath>

namespace compare {
namespace {

// The products are formed before the xors and wrap modulo 2^32, so equal inputs give equal bits.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  return h;
}

// Smooth value noise in 0..1 with cells of `cell` pixels.
float ValueNoise(float x, float y, float cell, uint32_t seed) {
  const float fx = x / cell, fy = y / cell;
  // The cast acts as a floor only for coordinates from 0 up. With x = 135 and cell = 90, fx is
  // 1.5: halfway between lattice columns 1 and 2.
  const uint32_t ix = static_cast<uint32_t>(fx), iy = static_cast<uint32_t>(fy);
  const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
  auto at = [&](uint32_t a, uint32_t b) {
    return static_cast<float>(Hash(a, b, seed) >> 8) / 16777216.0f;
  };
  const float top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
  const float bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
  return top * (1 - ty) + bottom * ty;
}

uint8_t Clamp8(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

}  // namespace

LinearScene MakeLinearScene(uint32_t width, uint32_t height, uint32_t seed) {
  LinearScene s;
  s.width = width;
  s.height = height;
  s.rgb.resize(size_t{width} * height * 3);
  // Texture scales follow the frame so that every size shows the same room.
  const float scale = static_cast<float>(width) / 4000.0f;
  // Half the bar's thickness: 30 pixels at width 4000, while width 200 would give 1.5 and is
  // raised to 2.
  const float bar = std::max(2.0f, 30.0f * scale);
  for (uint32_t y = 0; y < height; ++y) {
    const float v = static_cast<float>(y) / static_cast<float>(height);
    for (uint32_t x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(width);
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      float r, g, b;
      const bool window = u > 0.55f && u < 0.85f && v > 0.12f && v < 0.5f;
      if (window) {
        // Sky and a far facade behind a cross of dark bars.
        const float wx = fx - 0.70f * static_cast<float>(width);
        const float wy = fy - 0.31f * static_cast<float>(height);
        const bool bars = std::fabs(wx) < bar || std::fabs(wy) < bar;
        float level =
            760.0f + 260.0f * (0.5f - v) + 120.0f * ValueNoise(fx, fy, 90 * scale + 1, seed + 7);
        if (u > 0.72f && v > 0.34f) level *= 0.62f;  // the facade
        // Set after the facade factor, so the bars keep one level across sky and facade.
        if (bars) level = 25.0f;
        r = level * 0.86f;
        g = level * 0.96f;
        b = level * 1.08f;
      } else {
        // Interior: light falls off away from the window and towards the floor.
        const float du = u - 0.70f, dv = v - 0.31f;
        // Before the factors below, 210 at the window's centre and about 65 in the bottom left
        // corner.
        float level = 40.0f + 170.0f / (1.0f + 6.0f * (du * du + dv * dv));
        level *= 0.75f + 0.5f * ValueNoise(fx, fy, 160 * scale + 1, seed);
        level *= 0.85f + 0.3f * ValueNoise(fx, fy, 9 * scale + 1, seed + 3);  // wall texture
        if (v > 0.78f) level *= 0.45f;                                        // floor
        if (u > 0.12f && u < 0.38f && v > 0.58f && v < 0.66f) level *= 0.3f;  // a table
        r = level * 1.12f;
        g = level;
        b = level * 0.78f;
      }
      // A factor within about 6.4% of 1, shared by the three channels so that it changes
      // brightness but not hue.
      const float noise =
          1.0f + (static_cast<float>(Hash(x, y, seed + 11) & 1023) - 511.5f) / 8000.0f;
      uint16_t* px = &s.rgb[(size_t{y} * width + x) * 3];
      // Bright sky can exceed 1023 in blue; the clamp also keeps values inside the 1024-entry
      // table that EncodeFrame indexes with them.
      px[0] = static_cast<uint16_t>(std::min(1023.0f, std::max(0.0f, r * noise)));
      px[1] = static_cast<uint16_t>(std::min(1023.0f, std::max(0.0f, g * noise)));
      px[2] = static_cast<uint16_t>(std::min(1023.0f, std::max(0.0f, b * noise)));
    }
  }
  return s;
}

Frame420 EncodeFrame(const LinearScene& scene, uint32_t divisor, int dx, int dy) {
  const uint32_t w = scene.width, h = scene.height;
  uint8_t code[1024];
  for (int i = 0; i < 1024; ++i) code[i] = Clamp8(255.0f * std::pow(i / 1023.0f, 1.0f / 2.2f));
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    // Reads backwards from the target row: with dy = 2, row 5 takes row 3, and rows 0 to 2 take
    // row 0. The signed casts let y - dy go negative before the clamp.
    const int sy = std::min<int>(static_cast<int>(h) - 1, std::max(0, static_cast<int>(y) - dy));
    for (uint32_t x = 0; x < w; ++x) {
      const int sx = std::min<int>(static_cast<int>(w) - 1, std::max(0, static_cast<int>(x) - dx));
      const uint16_t* in = &scene.rgb[(size_t(sy) * w + size_t(sx)) * 3];
      // The divisor must be at least 1. Light is divided before the gamma lookup: 1023 with
      // divisor 4 becomes 255, which encodes to 136.
      for (int c = 0; c < 3; ++c) rgb[(size_t{y} * w + x) * 3 + c] = code[in[c] / divisor];
    }
  }
  Frame420 f;
  f.width = w;
  f.height = h;
  f.luma.resize(size_t{w} * h);
  f.chroma.resize(size_t{w} * (h / 2));
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    f.luma[i] = Clamp8(0.299f * r + 0.587f * g + 0.114f * b);
  }
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      float r = 0, g = 0, b = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        // k walks the 2x2 block: k / 2 is the row and k % 2 the column.
        const size_t i = (size_t{y + k / 2} * w + x + k % 2) * 3;
        r += rgb[i];
        g += rgb[i + 1];
        b += rgb[i + 2];
      }
      r /= 4;
      g /= 4;
      b /= 4;
      uint8_t* pair = &f.chroma[size_t{y / 2} * w + x];
      // The weights of each line sum to 0, so grey gives 128; pure red reaches 255.5 and is
      // clamped.
      pair[0] = Clamp8(128.0f + 0.5f * r - 0.418688f * g - 0.081312f * b);  // Cr
      pair[1] = Clamp8(128.0f - 0.168736f * r - 0.331264f * g + 0.5f * b);  // Cb
    }
  }
  return f;
}

GammaTables PowerGamma() {
  GammaTables t;
  t.inverse.resize(256);
  t.forward.resize(4096);
  for (int i = 0; i < 256; ++i) {
    // Code 128 becomes 225 and code 255 becomes 1023.
    t.inverse[i] = static_cast<uint32_t>(std::lround(1023.0 * std::pow(i / 255.0, 2.2)));
  }
  for (int i = 0; i < 4096; ++i) {
    t.forward[i] = static_cast<uint32_t>(std::lround(1023.0 * std::pow(i / 4095.0, 1.0 / 2.2)));
  }
  return t;
}

}  // namespace compare
