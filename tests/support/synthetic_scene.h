// A synthetic YCbCr frame that looks like a photograph for the tone mapping:
// a dark and a bright gradient side by side, a vertical ramp, and seeded
// pixel texture, with chroma that varies smoothly around neutral.
#ifndef TAVIRO_TESTS_SUPPORT_SYNTHETIC_SCENE_H_
#define TAVIRO_TESTS_SUPPORT_SYNTHETIC_SCENE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/frame_layout.h"

namespace hdr {
namespace test {

struct Frame {
  uint32_t width = 0, height = 0, format = 0;
  std::vector<uint8_t> luma, chroma;
};

// Bytes of the interleaved chroma plane of each format (0 H2V2, 1 H2V1,
// 2 H1V2, 3 H1V1).
inline size_t ChromaBytes(uint32_t format, uint32_t width, uint32_t height) {
  return static_cast<size_t>(ChromaPlaneBytes(format, width, height));
}

inline Frame SyntheticScene(uint32_t width, uint32_t height, uint32_t format, uint32_t seed = 1) {
  Frame f;
  f.width = width;
  f.height = height;
  f.format = format;
  f.luma.resize(size_t{width} * height);
  f.chroma.resize(ChromaBytes(format, width, height));
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t ramp_y = height > 1 ? y * 40 / (height - 1) : 0;
      const uint32_t ramp_x = width > 1 ? x * 60 / (width - 1) : 0;
      // Left: a shadow from 0 to ~100; right: a highlight from ~150 to 255.
      int32_t v = x < width / 2 ? static_cast<int32_t>(ramp_x + ramp_y)
                                : static_cast<int32_t>(150 + ramp_x + ramp_y / 2);
      v += static_cast<int32_t>(next() % 17) - 8;  // sensor-like texture
      if (((x / 7) + (y / 5)) % 9 == 0) v += 25;   // small bright details
      f.luma[size_t{y} * width + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (size_t i = 0; i < f.chroma.size(); ++i) {
    const int32_t wave = static_cast<int32_t>((i * 37 / (f.chroma.size() + 1)) % 200) - 100;
    int32_t v = 128 + ((i & 1) ? wave : -wave / 2) + static_cast<int32_t>(next() % 9) - 4;
    f.chroma[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return f;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_SYNTHETIC_SCENE_H_
