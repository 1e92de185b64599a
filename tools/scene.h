// The demo's synthetic scene: a dark textured room with a bright window,
// a bird crossing the window, photographed twice a known exposure ratio
// apart with a small camera shift in between.
#ifndef TAVIRO_HDR_TOOLS_SCENE_H_
#define TAVIRO_HDR_TOOLS_SCENE_H_

#include <cstdint>

#include "tools/frame.h"

namespace tool {

struct ScenePair {
  Rgb longExposure;   // frame 1, the reference: the room exposed, the window blown out
  Rgb shortExposure;  // frame 2: `ratio` times less light, the window readable
  double ratio = 2.5;
  int32_t shiftX = 0,
          shiftY = 0;  // camera shift: frame 1's pixel (x, y) is frame 2's (x + shiftX, y + shiftY)
  int32_t birdMoveX = 0, birdMoveY = 0;  // the bird's own move between the frames, in pixels
};

// Same seed, same pictures. width and height of at least 64.
void MakeScenePair(uint32_t width, uint32_t height, uint32_t seed, ScenePair* out);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_SCENE_H_
