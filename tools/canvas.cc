/*
 * Rasterises shapes, pixel-font text and scaled pictures into one packed RGB buffer, rgb_, without
 * anti-aliasing. Drawing funnels down to Put, which does the clipping: Arrow calls Line, Line and
 * Text stamp Box, and Box, Dot and Paste set single pixels. Shade is the exception: it reads
 * pixels back to scale them, so it clips its own rectangle. Each call changes the buffer at once,
 * so the order of calls is the stacking order.
 */
#include "tools/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tool {

namespace {

// Rows run from top to bottom. Text tests only the low five bits of each, so higher bits would
// have no effect.
struct Glyph {
  char c;
  uint8_t rows[7];  // five columns each, bit 4 leftmost
};

// clang-format off
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};
// clang-format on

const Glyph* Find(char c) {
  // The table has capitals only, so lower case is folded first. A null result makes Text leave a
  // gap.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

}  // namespace

Canvas::Canvas(uint32_t width, uint32_t height, Color fill) {
  rgb_.width = width;
  rgb_.height = height;
  // Widening before the first multiplication keeps the byte count from wrapping at 32 bits. The
  // size is a multiple of 3, which lets the fill loop write i + 2 unchecked.
  rgb_.data.resize(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb_.data.size(); i += 3) {
    rgb_.data[i] = fill.r;
    rgb_.data[i + 1] = fill.g;
    rgb_.data[i + 2] = fill.b;
  }
}

void Canvas::Put(int32_t x, int32_t y, Color c) {
  if (x < 0 || y < 0 || x >= static_cast<int32_t>(rgb_.width) ||
      y >= static_cast<int32_t>(rgb_.height)) {
    return;
  }
  // Three bytes per pixel, rows without padding: on a canvas 100 wide, (2, 1) starts at byte (1 *
  // 100 + 2) * 3 = 306.
  uint8_t* p = &rgb_.data[(size_t(y) * rgb_.width + size_t(x)) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

void Canvas::Box(int32_t x, int32_t y, int32_t w, int32_t h, Color c) {
  for (int32_t j = y; j < y + h; ++j) {
    for (int32_t i = x; i < x + w; ++i) Put(i, j, c);
  }
}

// Clips to the canvas before the loops because it indexes the buffer directly; a box wholly
// outside gives an empty range. Alpha should stay within 0 to 256, where 256 leaves pixels
// unchanged; a larger factor can wrap the byte. Shading twice darkens twice.
void Canvas::Shade(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t alpha) {
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min<int32_t>(x + w, static_cast<int32_t>(rgb_.width));
  const int32_t y1 = std::min<int32_t>(y + h, static_cast<int32_t>(rgb_.height));
  for (int32_t j = y0; j < y1; ++j) {
    for (int32_t i = x0; i < x1; ++i) {
      uint8_t* p = &rgb_.data[(size_t(j) * rgb_.width + size_t(i)) * 3];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((p[k] * alpha) >> 8);
    }
  }
}

void Canvas::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, Color c) {
  // One step per pixel of the longer axis, so the stamped boxes leave no gaps along it.
  const int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  const int32_t r = thickness / 2;
  for (int32_t s = 0; s <= steps; ++s) {
    // Multiplying before dividing makes the last step land exactly on the end point. From (0, 0)
    // to (4, 2), y runs 0, 0, 1, 1, 2. With both ends equal, steps is 0 and the test avoids
    // dividing by it, leaving a single box.
    const int32_t x = steps == 0 ? x0 : x0 + (x1 - x0) * s / steps;
    const int32_t y = steps == 0 ? y0 : y0 + (y1 - y0) * s / steps;
    Box(x - r, y - r, thickness, thickness, c);
  }
}

void Canvas::Arrow(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, Color c) {
  Line(x0, y0, x1, y1, thickness, c);
  const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  // Coinciding ends have no direction, and the unit vector below would divide by zero. The dot
  // drawn by Line remains.
  if (len < 1) return;
  // Two barbs at 25 degrees back from the tip, a third of the shaft long
  // (at least 5 pixels so that short vectors still show a direction).
  const double head = std::max(5.0, len / 3), a = 0.436;
  const double ux = dx / len, uy = dy / len;
  for (double s : {a, -a}) {
    // The reversed unit direction, rotated by plus and minus a. For a shaft from (0, 0) to (30,
    // 0), head is 10 and the barbs end at (21, -4) and (21, 4).
    const double bx = -(ux * std::cos(s) - uy * std::sin(s)),
                 by = -(ux * std::sin(s) + uy * std::cos(s));
    Line(x1, y1, x1 + static_cast<int32_t>(std::lround(bx * head)),
         y1 + static_cast<int32_t>(std::lround(by * head)), thickness, c);
  }
}

void Canvas::Dot(int32_t x, int32_t y, int32_t radius, Color c) {
  for (int32_t j = -radius; j <= radius; ++j) {
    for (int32_t i = -radius; i <= radius; ++i) {
      // Comparing squares avoids a root and includes the rim: radius 0 gives one pixel, radius 1 a
      // plus of five.
      if (i * i + j * j <= radius * radius) Put(x + i, y + j, c);
    }
  }
}

int32_t Canvas::Text(int32_t x, int32_t y, const std::string& text, int32_t scale, Color c) {
  int32_t cx = x;
  for (char ch : text) {
    if (const Glyph* g = Find(ch)) {
      for (int32_t row = 0; row < 7; ++row) {
        for (int32_t col = 0; col < 5; ++col) {
          // Column 0 tests bit 4, the leftmost dot. Clear bits are skipped, so the background
          // shows through.
          if (g->rows[row] & (0x10 >> col)) Box(cx + col * scale, y + row * scale, scale, scale, c);
        }
      }
    }
    // Five columns plus one blank. Characters without a glyph, such as a space, advance too, which
    // keeps the returned width equal to TextWidth.
    cx += 6 * scale;
  }
  return cx - x;
}

void Canvas::Caption(int32_t x, int32_t y, const std::string& text, int32_t scale) {
  const int32_t pad = 2 * scale;
  // TextWidth counts the blank column after the last character; subtracting scale drops it so the
  // margins match. Three characters at scale 2 give 36 + 8 - 2 = 42 by 14 + 8 = 22 pixels. The
  // shade must come before the text, or it would darken the letters too.
  Shade(x, y, TextWidth(text, scale) + 2 * pad - scale, 7 * scale + 2 * pad, 80);
  Text(x + pad, y + pad, text, scale, Color{255, 255, 255});
}

void Canvas::Paste(const Rgb& src, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  for (uint32_t j = 0; j < h; ++j) {
    const uint32_t sy0 = static_cast<uint32_t>(uint64_t{j} * src.height / h);
    // Each target row averages source rows sy0 to sy1 - 1. Neighbouring ranges meet without
    // overlap when reducing: 10 rows onto 4 give 0-1, 2-4, 5-6 and 7-9. The max keeps at least one
    // row, so n below cannot become zero when the target is larger than the source.
    const uint32_t sy1 = std::max(sy0 + 1, static_cast<uint32_t>(uint64_t{j + 1} * src.height / h));
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t sx0 = static_cast<uint32_t>(uint64_t{i} * src.width / w);
      const uint32_t sx1 =
          std::max(sx0 + 1, static_cast<uint32_t>(uint64_t{i + 1} * src.width / w));
      // A 32-bit sum holds about 16.8 million samples of 255, which bounds the source area behind
      // one target pixel.
      uint32_t sum[3] = {0, 0, 0};
      for (uint32_t sy = sy0; sy < sy1; ++sy) {
        for (uint32_t sx = sx0; sx < sx1; ++sx) {
          const uint8_t* p = &src.data[(size_t{sy} * src.width + sx) * 3];
          for (int k = 0; k < 3; ++k) sum[k] += p[k];
        }
      }
      // Adding n / 2 before dividing rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      const uint32_t n = (sy1 - sy0) * (sx1 - sx0);
      Put(x + static_cast<int32_t>(i), y + static_cast<int32_t>(j),
          Color{static_cast<uint8_t>((sum[0] + n / 2) / n),
                static_cast<uint8_t>((sum[1] + n / 2) / n),
                static_cast<uint8_t>((sum[2] + n / 2) / n)});
    }
  }
}

}  // namespace tool
