// Synthetic scenes for the side-by-side runs: a room with gradients, a
// textured wall, sensor noise and a bright window, as 4:2:0 frames. The
// two-frame pair is made in linear light and gamma-encoded twice, the second
// exposure darker by a known factor and shifted by a few pixels.
#ifndef TAVIRO_BENCH_COMPARE_SCENES_H_
#define TAVIRO_BENCH_COMPARE_SCENES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compare {

// One 4:2:0 frame: width x height luma bytes, then interleaved chroma pairs
// of (width / 2) x (height / 2) samples, Cr first (NV21).
struct Frame420 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> luma, chroma;
  size_t Bytes() const { return luma.size() + chroma.size(); }
};

// Linear light 0..1023 per pixel and channel (R, G, B interleaved).
struct LinearScene {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> rgb;
};

LinearScene MakeLinearScene(uint32_t width, uint32_t height, uint32_t seed);

// The scene gamma-encoded (power 1 / 2.2) after scaling the light by
// 1 / divisor and moving the content right by dx and down by dy pixels
// (edges repeat), then converted to full-range BT.601 4:2:0.
Frame420 EncodeFrame(const LinearScene& scene, uint32_t divisor, int dx, int dy);

// Tables of a pure power 2.2 for the two-frame call: 256 codes to linear
// 0..1023 and linear 0..4095 (the fused range) to 10-bit codes.
struct GammaTables {
  std::vector<uint32_t> inverse;  // 256
  std::vector<uint32_t> forward;  // 4096
};
GammaTables PowerGamma();

}  // namespace compare

#endif  // TAVIRO_BENCH_COMPARE_SCENES_H_
