/*
 * Turns values taken from the tone-mapping and fusion stages into annotated PNG pictures. Each
 * writer builds a Canvas, blank or from an RGB picture, draws on it and ends in WriteRgbPng, whose
 * result and error text go back to the caller. No state is kept between calls. The arrow gain is
 * computed apart from the motion picture, over two grids at once, so that pictures of both can
 * share one scale.
 */
#include "tools/debug_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/canvas.h"
#include "tools/image_io.h"

namespace tool {

// Integer division steps the scale once per 640 pixels: 1920 wide gives 3, while 600 gives 0 and
// is raised to 1 so that text never vanishes.
int32_t CaptionScale(uint32_t width) {
  return std::max<int32_t>(1, static_cast<int32_t>(width / 640));
}

bool WriteCurveSheet(const std::string& path, const uint32_t* grid, const std::string& title,
                     std::string* error) {
  constexpr int32_t kCell = 120, kGap = 6, kTop = 40;
  // Eight cells with a gap on both sides of each: 8 * 120 + 9 * 6 = 1014 pixels.
  constexpr int32_t kSide = 8 * kCell + 9 * kGap;
  Canvas canvas(kSide, kTop + kSide, Color{12, 12, 14});
  canvas.Text(kGap, 12, title, 2, Color{235, 235, 235});
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      const int32_t x0 = kGap + c * (kCell + kGap), y0 = kTop + kGap + r * (kCell + kGap);
      canvas.Box(x0, y0, kCell, kCell, Color{34, 34, 40});
      canvas.Line(x0, y0 + kCell - 1, x0 + kCell - 1, y0, 1, Color{80, 80, 88});
      const uint32_t* curve = grid + (8 * r + c) * 1024;
      int32_t px = 0, py = 0;
      for (int32_t x = 0; x < kCell; ++x) {
        // Maps the 120 columns onto the 1024 inputs with both ends exact: x = 0 reads entry 0 and
        // x = 119 reads entry 1023. The cap at 1024 keeps the plot inside its cell.
        const uint32_t level = std::min<uint32_t>(curve[x * 1023 / (kCell - 1)], 1024);
        // Image rows grow downwards, so the level is subtracted from the cell's bottom row: 0
        // stays at y0 + 119 and 1024 lands on y0.
        const int32_t y = y0 + kCell - 1 - static_cast<int32_t>(level * (kCell - 1) / 1024);
        if (x > 0) canvas.Line(x0 + px, py, x0 + x, y, 2, Color{255, 196, 64});
        // px is relative to the cell but py is already an absolute row, which is why only px gets
        // x0 added when the segment is drawn.
        px = x;
        py = y;
      }
      canvas.Text(x0 + 4, y0 + 4, std::to_string(r) + "," + std::to_string(c), 1,
                  Color{140, 140, 150});
    }
  }
  return WriteRgbPng(path, canvas.rgb(), error);
}

bool WriteMaskPicture(const std::string& path, const uint8_t* quarterMask, uint32_t width,
                      uint32_t height, const std::string& title, std::string* error) {
  std::vector<uint8_t> full(size_t{width} * height);
  // The mask is read as width / 4 by height / 4 bytes, so quarterMask must hold at least that
  // many.
  hdrUpsampleScale2d(quarterMask, full.data(), width / 4, height / 4, width, height, 0, height);
  Rgb rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.data.resize(full.size() * 3);
  for (size_t i = 0; i < full.size(); ++i) {
    rgb.data[3 * i] = rgb.data[3 * i + 1] = rgb.data[3 * i + 2] = full[i];
  }
  Canvas canvas(std::move(rgb));
  const int32_t s = CaptionScale(width);
  canvas.Caption(4 * s, 4 * s, title, s);
  canvas.Caption(4 * s, 4 * s + 12 * s, "WHITE: FRAME 1 KEPT   BLACK: FRAME 2 USED", s);
  return WriteRgbPng(path, canvas.rgb(), error);
}

int32_t ArrowGain(uint32_t width, uint32_t height, const hdrMotionGrid& a, const hdrMotionGrid& b) {
  // Starting at 1 rather than 0 keeps the division below defined when both grids are all zero.
  int32_t longest = 1;
  for (const hdrMotionGrid* g : {&a, &b}) {
    for (int i = 0; i < 49; ++i)
      longest = std::max({longest, std::abs(g->vertical[i]), std::abs(g->horizontal[i])});
  }
  // The shorter pitch is the limit, rounded up as in WriteMotionPicture. At 1920x1080 the pitches
  // are 240 and 135, so half a cell is 67 and a longest component of 10 gives a gain of 6. Vectors
  // longer than half a cell still get 1, and tiny ones stop at 16.
  const int32_t cell = static_cast<int32_t>(std::min((height + 7) >> 3, (width + 7) >> 3));
  return std::clamp(cell / 2 / longest, 1, 16);
}

bool WriteMotionPicture(const std::string& path, const Rgb& frame1, const hdrMotionGrid& grid,
                        int32_t gain, const std::string& title, std::string* error) {
  Canvas canvas(frame1);
  canvas.Shade(0, 0, static_cast<int32_t>(frame1.width), static_cast<int32_t>(frame1.height), 150);
  // Grid row k sits at image row (k + 1) * rowPitch, column k likewise: the
  // inner corners of an 8 x 8 division of the frame.
  const int32_t rowPitch = static_cast<int32_t>((frame1.height + 7) >> 3);
  const int32_t colPitch = static_cast<int32_t>((frame1.width + 7) >> 3);
  const int32_t s = CaptionScale(frame1.width);
  const int32_t t = std::max(1, s);
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const int32_t x = (c + 1) * colPitch, y = (r + 1) * rowPitch;
      const int32_t dx = grid.horizontal[7 * r + c], dy = grid.vertical[7 * r + c];
      canvas.Dot(x, y, 2 * t, Color{255, 255, 255});
      // A zero vector has no direction to draw; its dot and its "+0,+0" label still show that the
      // point was measured.
      if (dx != 0 || dy != 0)
        canvas.Arrow(x, y, x + gain * dx, y + gain * dy, t, Color{255, 220, 40});
      // Only the plus sign is added by hand, since to_string already writes the minus.
      const std::string label = (dx >= 0 ? "+" : "") + std::to_string(dx) + "," +
                                (dy >= 0 ? "+" : "") + std::to_string(dy);
      canvas.Caption(x + 3 * t, y + 3 * t, label, std::max(1, s / 2 + (s > 1)));
    }
  }
  canvas.Caption(4 * s, 4 * s, title, s);
  canvas.Caption(
      4 * s, 4 * s + 12 * s,
      "ARROWS X" + std::to_string(gain) + ", LABELS DX,DY IN PIXELS (FRAME 1 TO FRAME 2)", s);
  return WriteRgbPng(path, canvas.rgb(), error);
}

bool WriteFusedPicture(const std::string& path, const std::vector<uint16_t>& luma,
                       const std::vector<uint16_t>& chroma, uint32_t width, uint32_t height,
                       bool cbFirst, const std::string& title, std::string* error) {
  Frame f;
  f.width = width;
  f.height = height;
  f.chroma = Chroma::k420;
  f.cbFirst = cbFirst;
  f.Allocate();
  // 10-bit luma and signed 10-bit chroma to 8 bits, rounded.
  for (size_t i = 0; i < f.luma.size(); ++i)
    f.luma[i] = static_cast<uint8_t>(std::min(255, (luma[i] + 2) >> 2));
  // The 16-bit words hold signed values, so they are reinterpreted before 128 recentres them.
  // Rounding can overshoot at the top: 511 becomes 128 + 128 = 256 and is clamped to 255, while
  // -512 becomes exactly 0.
  for (size_t i = 0; i < f.pairs.size(); ++i) {
    const int32_t c = static_cast<int16_t>(chroma[i]);
    f.pairs[i] = static_cast<uint8_t>(std::clamp(128 + ((c + 2) >> 2), 0, 255));
  }
  Rgb rgb;
  FrameToRgb(f, &rgb);
  Canvas canvas(std::move(rgb));
  const int32_t s = CaptionScale(width);
  canvas.Caption(4 * s, 4 * s, title, s);
  return WriteRgbPng(path, canvas.rgb(), error);
}

}  // namespace tool
