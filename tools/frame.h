// The tool's in-memory frame: a luma plane and interleaved chroma pairs in
// one of the library's four subsamplings, plus the conversions between them
// and RGB. Geometry lives here only, so every reader and writer agrees on it.
#ifndef TAVIRO_HDR_TOOLS_FRAME_H_
#define TAVIRO_HDR_TOOLS_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Library chromaFormat codes.
enum class Chroma : uint32_t { k420 = 0, k422 = 1, k440 = 2, k444 = 3 };

// The library's hdrLayout of a subsampling and pair order.
uint32_t LayoutOf(Chroma c, bool cbFirst);

// Horizontal and vertical subsampling factors of a chroma layout, as the
// library's plane sizes (hdrPlaneBytes) give them.
uint32_t ChromaStepX(Chroma c);
uint32_t ChromaStepY(Chroma c);

// "420", "422", "440", "444" (what --format takes and what messages print).
const char* ChromaName(Chroma c);
bool ParseChroma(const std::string& text, Chroma* out);

// a * b and a + b in size_t; false (and *out untouched) when the result
// does not fit, so that no size the tool computes can wrap.
bool CheckedMul(size_t a, size_t b, size_t* out);
bool CheckedAdd(size_t a, size_t b, size_t* out);

// The bytes of a width x height frame's luma plane and chroma pairs; false
// when either does not fit size_t.
bool FrameBytes(uint32_t width, uint32_t height, Chroma chroma, size_t* lumaBytes,
                size_t* pairBytes);

struct Frame {
  uint32_t width = 0, height = 0;  // both even
  Chroma chroma = Chroma::k420;
  bool cbFirst = false;        // pair order: Cb, Cr (NV12 style) or Cr, Cb (NV21)
  std::vector<uint8_t> luma;   // width x height
  std::vector<uint8_t> pairs;  // (width / stepX) x (height / stepY) pairs

  uint32_t SamplesX() const { return width / ChromaStepX(chroma); }
  uint32_t SamplesY() const { return height / ChromaStepY(chroma); }
  // SIZE_MAX when the size does not fit size_t (no allocation can hold it).
  size_t PairBytes() const;
  // Allocates both planes for the current geometry (contents unspecified);
  // throws std::bad_alloc for a geometry whose bytes do not fit size_t.
  void Allocate();
};

// 8-bit RGB, three bytes per pixel, rows packed.
struct Rgb {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

// Full-range BT.601 with the library's Q8 coefficients. Chroma of a sample
// comes from the RGB sums over the pixels it covers, converted once.
void RgbToFrame(const Rgb& rgb, Chroma chroma, bool cbFirst, Frame* out);
// Back to RGB; 4:2:0 frames use the library's own chroma upsamplers and
// converter, the other layouts repeat each sample over its pixels.
void FrameToRgb(const Frame& frame, Rgb* out);

// Re-lays a frame's chroma in another subsampling (each sample spread over
// its pixels, then averaged over the new sample's pixels, rounded) and pair
// order. The luma is kept.
void ConvertChroma(const Frame& in, Chroma chroma, bool cbFirst, Frame* out);

// Keeps the top-left width x height pixels (both even, not larger).
void CropFrame(Frame* frame, uint32_t width, uint32_t height);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_FRAME_H_
