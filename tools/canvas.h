// A small RGB drawing surface for the debug pictures and the overview:
// lines, arrows, dots, boxes, scaled copies and a 5 x 7 pixel font.
#ifndef TAVIRO_HDR_TOOLS_CANVAS_H_
#define TAVIRO_HDR_TOOLS_CANVAS_H_

#include <cstdint>
#include <string>

#include "tools/frame.h"

namespace tool {

struct Color {
  uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, Color fill);
  explicit Canvas(Rgb rgb) : rgb_(std::move(rgb)) {}

  uint32_t width() const { return rgb_.width; }
  uint32_t height() const { return rgb_.height; }
  const Rgb& rgb() const { return rgb_; }

  void Put(int32_t x, int32_t y, Color c);  // ignores points outside
  void Box(int32_t x, int32_t y, int32_t w, int32_t h, Color c);
  // Darkens the box to alpha / 256 of its brightness (a backdrop for text).
  void Shade(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t alpha);
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, Color c);
  void Arrow(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, Color c);
  void Dot(int32_t x, int32_t y, int32_t radius, Color c);
  // Upper-case text, digits and + - , . : = ( ) / |; `scale` pixels per dot.
  // Returns the text's width in pixels.
  int32_t Text(int32_t x, int32_t y, const std::string& text, int32_t scale, Color c);
  static int32_t TextWidth(const std::string& text, int32_t scale) {
    return static_cast<int32_t>(text.size()) * 6 * scale;
  }
  // A labelled caption on a dark backdrop at the top-left corner of a box.
  void Caption(int32_t x, int32_t y, const std::string& text, int32_t scale);
  // Copies `src` into the box (x, y, w, h), averaging the source pixels that
  // fall on each target pixel (any reduction, no enlargement beyond 1:1).
  void Paste(const Rgb& src, int32_t x, int32_t y, uint32_t w, uint32_t h);

 private:
  Rgb rgb_;
};

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_CANVAS_H_
