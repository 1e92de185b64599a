/*
 * Computes a procedural picture in linear light and takes two simulated photographs of it at
 * different exposures. MakeScenePair derives the layout from the picture size, then Shoot samples
 * Scene::At at the pixel centres, which chooses between window frame, Outdoors and Room. A colour
 * depends only on position, layout and seed, so the drawing threads share one const Scene without
 * a lock and both frames see the same textures. Light may exceed 1.0 until Shoot has applied the
 * exposure and clips it, which is why the window can be lost in one frame and readable in the
 * other.
 */
#include "tools/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace tool {

namespace {

// Linear light, not encoded values: 1.0 is where Shoot clips after exposure, and brighter values
// are legal before that.
struct Light {
  double r, g, b;
};

Light operator*(Light a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Light Mix(Light a, Light b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Integer hash of a lattice point: the same texture wherever the camera is.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  // The casts to unsigned make negative coordinates and overflowing products wrap in a defined
  // way.
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
               seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  return h ^ (h >> 15);
}
// Keeps the low 24 bits, so the result can be 0 but stays below 1.
double Unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

// Smooth value noise in 0..1.
double ValueNoise(double x, double y, uint32_t seed) {
  const int32_t ix = static_cast<int32_t>(std::floor(x)), iy = static_cast<int32_t>(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  // Smoothstep weights have zero slope at both ends, so neighbouring cells join without a crease.
  // A fraction of 0.25 becomes 0.0625 * 2.5 = 0.15625.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Unit(Hash(ix, iy, seed)), b = Unit(Hash(ix + 1, iy, seed));
  const double c = Unit(Hash(ix, iy + 1, seed)), d = Unit(Hash(ix + 1, iy + 1, seed));
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

struct Scene {
  double w, h;
  uint32_t seed;
  // The window in scene pixels.
  double wx0, wx1, wy0, wy1, frame;
  double birdX, birdY, birdR;

  // Half-open on both axes: a point on the right or bottom limit already belongs to the room.
  bool InWindow(double x, double y) const { return x >= wx0 && x < wx1 && y >= wy0 && y < wy1; }

  Light Outdoors(double x, double y) const {
    // Position as a fraction of the window, v growing downwards, so the view scales with the
    // window. The two sines keep the horizon between 0.53 and 0.71 of its height.
    const double v = (y - wy0) / (wy1 - wy0), u = (x - wx0) / (wx1 - wx0);
    const double horizon = 0.62 + 0.06 * std::sin(u * 5.0 + 1.0) + 0.03 * std::sin(u * 13.0);
    Light c;
    if (v < horizon) {
      c = Mix(Light{0.55, 0.85, 2.0}, Light{1.3, 1.45, 1.75}, v / horizon);
      const double cloud = ValueNoise(x / (0.05 * w), y / (0.03 * w), seed + 7) * 0.6 +
                           ValueNoise(x / (0.02 * w), y / (0.012 * w), seed + 8) * 0.4;
      // Cloud starts above a noise value of 0.55 and is full from about 0.88; a value of 0.75
      // gives a mix of 0.6.
      c = Mix(c, Light{2.1, 2.1, 2.15}, std::clamp((cloud - 0.55) * 3.0, 0.0, 1.0));
    } else {
      const double grass = 0.9 + 0.25 * ValueNoise(x / (0.004 * w), y / (0.004 * w), seed + 9);
      c = Light{0.55, 1.05, 0.32} * grass;
    }
    // A house on the hill: white wall, red roof, dark door.
    const double hx0 = wx0 + 0.58 * (wx1 - wx0), hx1 = wx0 + 0.80 * (wx1 - wx0);
    const double hy0 = wy0 + 0.56 * (wy1 - wy0), hy1 = wy0 + 0.72 * (wy1 - wy0);
    // Height above the top of the wall in roof units: 0 at the eaves, 1 at the ridge. The half
    // width shrinks by 1 - roof, so halfway up it is half of what it is at the eaves, which makes
    // a triangle.
    const double roof = (hy0 - y) / (0.10 * (wy1 - wy0));
    const double mid = 0.5 * (hx0 + hx1), half = 0.5 * (hx1 - hx0) + 0.02 * (wx1 - wx0);
    if (x >= hx0 && x < hx1 && y >= hy0 && y < hy1) {
      c = Light{1.8, 1.75, 1.6};
      const bool door = std::abs(x - mid) < 0.02 * (wx1 - wx0) && y > hy0 + 0.5 * (hy1 - hy0);
      if (door) c = Light{0.35, 0.2, 0.12};
    } else if (roof >= 0 && roof < 1 && std::abs(x - mid) < half * (1 - roof)) {
      c = Light{1.4, 0.32, 0.2};
    }
    // The bird: a dark body with wings.
    const double bx = (x - birdX) / birdR, by = (y - birdY) / birdR;
    const bool body = bx * bx + 2.5 * by * by < 1;
    // The band is centred on by = 0.1 - 0.35 * |bx|. At |bx| = 2 that is -0.6, higher in the
    // picture than the body, so both wings rise towards their tips.
    const bool wing = std::abs(bx) < 2.4 && std::abs(by + 0.35 * std::abs(bx) - 0.1) < 0.22;
    if (body || wing) c = Light{0.06, 0.05, 0.05};
    return c;
  }

  Light Room(double x, double y) const {
    const int32_t ix = static_cast<int32_t>(std::floor(x)),
                  iy = static_cast<int32_t>(std::floor(y));
    // Grain is looked up by whole scene pixel. The camera shift is a whole number of pixels too,
    // so both frames hit the same grain cells.
    const double grain = 0.85 + 0.3 * Unit(Hash(ix, iy, seed));
    // Light from the window falls off with distance.
    const double cx = 0.5 * (wx0 + wx1), cy = wy1;
    // Distance is measured from the middle of the window's lower edge, in units of 0.35 picture
    // widths. The gain is 3.2 there and about 1.81 one unit away.
    const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (0.35 * w * 0.35 * w);
    const double spill = 1.0 + 2.2 * std::exp(-d2);
    Light c;
    if (y > 0.78 * h) {
      // Floor planks, each a little different, with grain along the plank.
      const int32_t plank = static_cast<int32_t>(std::floor(y / (0.035 * h)));
      const double tone = 0.7 + 0.6 * Unit(Hash(plank, 0, seed + 3));
      const double stripes =
          0.85 + 0.15 * std::sin(x * 0.09 + 3 * ValueNoise(x * 0.01, y * 0.2, seed));
      c = Light{0.075, 0.042, 0.022} * (tone * stripes);
      // The first two pixels of each plank are darkened to form the joint.
      if (std::fmod(y, 0.035 * h) < 2.0) c = c * 0.4;
    } else if (x > 0.06 * w && x < 0.30 * w && y > 0.18 * h) {
      // A bookshelf: shelves and rows of coloured spines.
      const double shelf = (y - 0.18 * h) / (0.15 * h);
      const double within = shelf - std::floor(shelf);
      if (within < 0.08) {
        c = Light{0.05, 0.032, 0.02};
      } else {
        const int32_t book =
            static_cast<int32_t>(std::floor(x / (0.011 * w) + 7 * std::floor(shelf)));
        // One hash per book supplies height, colour and brightness, taken from different bits. The
        // remainder by 6 must match the number of entries in kSpines.
        const uint32_t hb = Hash(book, static_cast<int32_t>(shelf), seed + 5);
        const double top = 0.08 + 0.25 * Unit(hb >> 3);
        static const Light kSpines[] = {{0.09, 0.02, 0.02}, {0.02, 0.05, 0.09}, {0.03, 0.07, 0.03},
                                        {0.09, 0.07, 0.02}, {0.06, 0.06, 0.06}, {0.07, 0.03, 0.07}};
        c = within < top ? Light{0.012, 0.01, 0.008}
                         : kSpines[hb % 6] * (0.8 + 0.4 * Unit(hb >> 8));
      }
    } else {
      // Wallpaper: soft stripes with a small diamond motif.
      const double stripe = 0.88 + 0.12 * std::sin(x * 2 * M_PI / (0.02 * w));
      // Both axes use a cell of 0.04 * w, so the cells are square whatever the picture's
      // proportions. The sum of absolute offsets below 0.18 is a diamond around the cell's centre.
      const double px = std::fmod(x, 0.04 * w) / (0.04 * w) - 0.5,
                   py = std::fmod(y, 0.04 * w) / (0.04 * w) - 0.5;
      const double diamond = std::abs(px) + std::abs(py) < 0.18 ? 0.8 : 1.0;
      c = Light{0.06, 0.048, 0.036} * (stripe * diamond);
      // A framed picture on the wall.
      if (x > 0.36 * w && x < 0.46 * w && y > 0.24 * h && y < 0.46 * h) {
        const bool border = x < 0.365 * w || x > 0.455 * w || y < 0.25 * h || y > 0.45 * h;
        c = border
                ? Light{0.03, 0.02, 0.01}
                : Light{0.02, 0.04, 0.07} * (0.6 + 0.8 * ValueNoise(x / 12.0, y / 12.0, seed + 11));
      }
    }
    // Indoors gets about a twentieth of the light outdoors.
    return c * (0.55 * grain * spill);
  }

  Light At(double x, double y) const {
    if (InWindow(x, y)) {
      const bool mullion = std::abs(x - 0.5 * (wx0 + wx1)) < 0.5 * frame ||
                           std::abs(y - 0.5 * (wy0 + wy1)) < 0.5 * frame;
      // The frame is drawn inside the window's limits, so it hides part of the view and none of
      // the wall.
      const bool edge = x < wx0 + frame || x >= wx1 - frame || y < wy0 + frame || y >= wy1 - frame;
      if (mullion || edge) return Light{0.05, 0.035, 0.025} * 1.6;
      return Outdoors(x, y);
    }
    return Room(x, y);
  }
};

// Exposes, adds sensor noise (shot and read), clips and encodes to 8-bit
// sRGB. Rows are drawn on every core, each with its own noise seed, so the
// picture does not depend on the number of threads.
void Shoot(const Scene& scene, uint32_t width, uint32_t height, double exposure, int32_t dx,
           int32_t dy, uint32_t seed, Rgb* out) {
  out->width = width;
  out->height = height;
  out->data.resize(size_t{width} * height * 3);
  std::atomic<uint32_t> nextRow{0};
  auto rows = [&]() {
    // The counter hands each row to one thread, and rows occupy separate bytes of the output, so
    // the writes need no lock. A thread stops at its first number past the end.
    for (uint32_t y; (y = nextRow.fetch_add(1)) < height;) {
      uint32_t state = Hash(static_cast<int32_t>(y), 0, seed);
      auto uniform = [&]() {
        // The generator runs on along the row, so pixels must be visited left to right with four
        // draws each. The upper 24 bits are used because the low bits of such a generator repeat
        // quickly.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
      };
      for (uint32_t x = 0; x < width; ++x) {
        const Light l = scene.At(x + 0.5 + dx, y + 0.5 + dy) * exposure;
        // Four uniform values sum to a mean of 2 and a deviation of about 0.577; centred and
        // multiplied by 1.73 this is close to a normal value of deviation 1. One value serves all
        // three channels of the pixel.
        const double n = (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.73;
        uint8_t* p = &out->data[(size_t{y} * width + x) * 3];
        const double ch[3] = {l.r, l.g, l.b};
        for (int k = 0; k < 3; ++k) {
          // The noise deviation is 0.0015 in black and 0.0135 at a level of 1.0. Clipping comes
          // after the noise, so the conversion to a byte below stays within 0..255.
          const double v =
              std::clamp(ch[k] + n * (0.0015 + 0.012 * std::sqrt(std::max(ch[k], 0.0))), 0.0, 1.0);
          const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
          p[k] = static_cast<uint8_t>(std::lround(255 * e));
        }
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread draws rows as well. hardware_concurrency may return 0,
  // which the maximum turns into 1.
  for (uint32_t t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    threads.emplace_back(rows);
  rows();
  for (std::thread& t : threads) t.join();
}

}  // namespace

void MakeScenePair(uint32_t width, uint32_t height, uint32_t seed, ScenePair* out) {
  Scene s;
  s.w = width;
  s.h = height;
  s.seed = seed;
  s.wx0 = 0.52 * width;
  s.wx1 = 0.88 * width;
  s.wy0 = 0.10 * height;
  s.wy1 = 0.64 * height;
  s.frame = std::max(2.0, 0.012 * width);
  s.birdR = std::max(3.0, 0.012 * width);
  s.birdX = s.wx0 + 0.30 * (s.wx1 - s.wx0);
  s.birdY = s.wy0 + 0.28 * (s.wy1 - s.wy0);
  out->ratio = 2.5;
  // About 0.3 % of the width: a hand-held pair.
  out->shiftX = -static_cast<int32_t>(std::lround(0.003 * width));
  out->shiftY = static_cast<int32_t>(std::lround(0.002 * height));
  out->birdMoveX = static_cast<int32_t>(std::lround(0.02 * width));
  out->birdMoveY = static_cast<int32_t>(std::lround(0.01 * height));
  Shoot(s, width, height, 1.0, 0, 0, seed, &out->longExposure);
  // Frame 2 sees the scene moved by the camera shift, and the bird moved on.
  Scene later = s;
  later.birdX += out->birdMoveX;
  later.birdY += out->birdMoveY;
  // The shift is negated because Shoot adds it to the sampling position: with shiftX = -3, frame
  // 2's pixel 7 samples what frame 1's pixel 10 did. The other noise seed keeps the two frames'
  // noise from repeating.
  Shoot(later, width, height, 1.0 / out->ratio, -out->shiftX, -out->shiftY, seed + 1,
        &out->shortExposure);
}

}  // namespace tool
