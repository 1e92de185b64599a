/*
 * Holds a picture as a luma plane plus interleaved chroma pairs and converts it to and from RGB,
 * between chroma layouts and to smaller sizes. Plane sizes and strides derive from the subsampling
 * steps, which are asked of the library so that both sides agree on the layout. A frame's size and
 * chroma layout must be set before it is allocated, since the buffer sizes are computed from them.
 * Size arithmetic is checked for overflow, and conversions that cannot represent a size throw
 * instead of working on short buffers.
 */
#include "tools/frame.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace tool {

uint32_t LayoutOf(Chroma c, bool cbFirst) {
  switch (c) {
    case Chroma::k420: return cbFirst ? HDR_LAYOUT_NV12 : HDR_LAYOUT_NV21;
    case Chroma::k422: return cbFirst ? HDR_LAYOUT_NV16 : HDR_LAYOUT_NV61;
    case Chroma::k440: return cbFirst ? HDR_LAYOUT_SP440_CBCR : HDR_LAYOUT_SP440_CRCB;
    // 4:4:4 leaves the switch for the final return, so every path through the function yields a
    // layout.
    case Chroma::k444: break;
  }
  return cbFirst ? HDR_LAYOUT_NV24 : HDR_LAYOUT_NV42;
}

// A 2 x 2 frame holds one chroma row per luma row when the layout is not
// subsampled down, and one pair (2 bytes) per pixel when not across.
uint32_t ChromaStepX(Chroma c) {
  size_t row_bytes = 0;
  hdrPlaneBytes(LayoutOf(c, false), 2, 2, nullptr, nullptr, nullptr, &row_bytes);
  // A 2-pixel row takes 2 bytes when its pixels share one pair, giving step 2, and 4 bytes when
  // each has its own, giving step 1.
  return row_bytes == 2 ? 2 : 1;
}

uint32_t ChromaStepY(Chroma c) {
  size_t rows = 0;
  hdrPlaneBytes(LayoutOf(c, false), 2, 2, nullptr, nullptr, &rows, nullptr);
  return rows == 1 ? 2 : 1;
}

const char* ChromaName(Chroma c) {
  switch (c) {
    case Chroma::k420: return "420";
    case Chroma::k422: return "422";
    case Chroma::k440: return "440";
    case Chroma::k444: return "444";
  }
  return "?";
}

// Only the exact names match, so "4:2:0" is refused; on failure *out keeps its old value.
bool ParseChroma(const std::string& text, Chroma* out) {
  for (Chroma c : {Chroma::k420, Chroma::k422, Chroma::k440, Chroma::k444}) {
    if (text == ChromaName(c)) {
      *out = c;
      return true;
    }
  }
  return false;
}

bool CheckedMul(size_t a, size_t b, size_t* out) {
  size_t r;
  // The product goes to a local first, so *out is untouched when the multiplication overflows.
  if (__builtin_mul_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

bool CheckedAdd(size_t a, size_t b, size_t* out) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

// For 1920x1080 in 4:2:0 this gives 2073600 luma bytes and 960 * 540 * 2 = 1036800 pair bytes. Odd
// sizes round down to whole samples. After a false return *lumaBytes may already be set, so
// neither output should be used.
bool FrameBytes(uint32_t width, uint32_t height, Chroma chroma, size_t* lumaBytes,
                size_t* pairBytes) {
  size_t samples = 0;
  return CheckedMul(width, height, lumaBytes) &&
         CheckedMul(width / ChromaStepX(chroma), height / ChromaStepY(chroma), &samples) &&
         CheckedMul(samples, 2, pairBytes);
}

size_t Frame::PairBytes() const {
  size_t lumaBytes = 0, pairBytes = 0;
  // SIZE_MAX stands for an overflow. It exceeds what a vector can hold, so passing it on to assign
  // throws rather than allocating too little.
  return FrameBytes(width, height, chroma, &lumaBytes, &pairBytes) ? pairBytes : SIZE_MAX;
}

void Frame::Allocate() {
  size_t lumaBytes = 0, pairBytes = 0;
  if (!FrameBytes(width, height, chroma, &lumaBytes, &pairBytes)) throw std::bad_alloc();
  luma.assign(lumaBytes, 0);
  // 128 is the zero point of Cb and Cr, so a fresh frame is colourless.
  pairs.assign(pairBytes, 128);
}

namespace {

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }

// Q8 BT.601 with the library's coefficients; Cb and Cr offsets folded into
// the constants exactly as the library's converter has them.
void ToRgb(int32_t y, int32_t cb, int32_t cr, uint8_t* rgb) {
  // Each constant combines the 128 offset of the chroma with 128 for rounding: 359 * 128 - 128 =
  // 45824. With y = 100 and neutral chroma the sum is 25728, which shifts down to 100.
  rgb[0] = Clamp255((256 * y + 359 * cr - 45824) >> 8);
  rgb[1] = Clamp255((256 * y - 88 * cb - 183 * cr + 34816) >> 8);
  rgb[2] = Clamp255((256 * y + 454 * cb - 57984) >> 8);
}

}  // namespace

void RgbToFrame(const Rgb& rgb, Chroma chroma, bool cbFirst, Frame* out) {
  // An odd last column or row is dropped, so 1921 becomes 1920. Reads from rgb must therefore keep
  // using rgb.width as the stride, not the cropped width.
  out->width = rgb.width & ~1u;
  out->height = rgb.height & ~1u;
  out->chroma = chroma;
  out->cbFirst = cbFirst;
  out->Allocate();
  const uint32_t w = out->width, h = out->height;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* p = &rgb.data[(size_t{y} * rgb.width) * 3];
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      // The weights add up to 256, so white gives exactly 255 and no clamp is needed.
      out->luma[size_t{y} * w + x] =
          static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
  }
  const uint32_t sx = ChromaStepX(chroma), sy = ChromaStepY(chroma);
  // n = sx * sy pixels per sample: a shift of 8 + log2(n) divides the Q8 sum
  // by 256 n, and half of that rounds it.
  const int32_t shift = 8 + (sx == 2) + (sy == 2);
  const int32_t half = 1 << (shift - 1);
  const uint32_t cols = out->SamplesX(), rows = out->SamplesY();
  for (uint32_t cy = 0; cy < rows; ++cy) {
    for (uint32_t cx = 0; cx < cols; ++cx) {
      int32_t sr = 0, sg = 0, sb = 0;
      for (uint32_t dy = 0; dy < sy; ++dy) {
        for (uint32_t dx = 0; dx < sx; ++dx) {
          const uint8_t* p = &rgb.data[((size_t{cy * sy + dy}) * rgb.width + cx * sx + dx) * 3];
          sr += p[0];
          sg += p[1];
          sb += p[2];
        }
      }
      // Each row of weights sums to zero, so any grey yields exactly 128. Saturated colours can
      // overshoot: four pure red pixels give sr = 1020 and 128 + (131072 >> 10) = 256, which
      // Clamp255 brings back to 255.
      const int32_t cr = 128 + ((128 * sr - 107 * sg - 21 * sb + half) >> shift);
      const int32_t cb = 128 + ((-43 * sr - 85 * sg + 128 * sb + half) >> shift);
      uint8_t* pair = &out->pairs[(size_t{cy} * cols + cx) * 2];
      pair[cbFirst ? 0 : 1] = Clamp255(cb);
      pair[cbFirst ? 1 : 0] = Clamp255(cr);
    }
  }
}

void FrameToRgb(const Frame& frame, Rgb* out) {
  const uint32_t w = frame.width, h = frame.height;
  out->width = w;
  out->height = h;
  size_t pixels = 0, bytes = 0;
  if (!CheckedMul(w, h, &pixels) || !CheckedMul(pixels, 3, &bytes)) throw std::bad_alloc();
  out->data.assign(bytes, 0);
  const int cbIndex = frame.cbFirst ? 0 : 1, crIndex = 1 - cbIndex;
  // 4:2:0 goes through the library's own upsampler and converter; the other layouts take the loop
  // at the end, where each pixel simply uses the pair covering it.
  if (frame.chroma == Chroma::k420 && w >= 2 && h >= 2) {
    std::vector<uint8_t> up(size_t{w} * 2);
    std::vector<uint16_t> r(w), g(w), b(w);
    const uint32_t chromaRows = h / 2;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* nearRow = &frame.pairs[size_t{y / 2} * w];
      // The first and last rows have no second chroma row on their outer side, so they are
      // interpolated horizontally only.
      if (y == 0 || y == h - 1) {
        hdrChromaUpsampleHori(nearRow, up.data(), static_cast<int32_t>(w));
      } else {
        // The second chroma row is the one on the pixel row's other side: row 4 uses chroma rows 2
        // and 1, row 5 uses 2 and 3. The minimum keeps the index within the plane.
        const uint32_t far = (y & 1) ? std::min(y / 2 + 1, chromaRows - 1) : y / 2 - 1;
        hdrChromaUpsample2d(nearRow, &frame.pairs[size_t{far} * w], up.data(),
                            static_cast<int32_t>(w));
      }
      hdrYuvtorgb(&frame.luma[size_t{y} * w], up.data(), r.data(), g.data(), b.data(),
                  static_cast<int32_t>(w), frame.cbFirst ? 1u : 0u);
      uint8_t* dst = &out->data[size_t{y} * w * 3];
      for (uint32_t x = 0; x < w; ++x) {
        // The converter delivers 16-bit channels and the cast keeps only the low byte, so this
        // relies on values of at most 255.
        dst[3 * x] = static_cast<uint8_t>(r[x]);
        dst[3 * x + 1] = static_cast<uint8_t>(g[x]);
        dst[3 * x + 2] = static_cast<uint8_t>(b[x]);
      }
    }
    return;
  }
  const uint32_t sx = ChromaStepX(frame.chroma), sy = ChromaStepY(frame.chroma);
  const uint32_t cols = frame.SamplesX();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* pair = &frame.pairs[(size_t{y / sy} * cols + x / sx) * 2];
      ToRgb(frame.luma[size_t{y} * w + x], pair[cbIndex], pair[crIndex],
            &out->data[(size_t{y} * w + x) * 3]);
    }
  }
}

void ConvertChroma(const Frame& in, Chroma chroma, bool cbFirst, Frame* out) {
  // Built in a local and moved out at the end, so out may point to the input frame itself.
  Frame result;
  result.width = in.width;
  result.height = in.height;
  result.chroma = chroma;
  result.cbFirst = cbFirst;
  result.luma = in.luma;
  result.pairs.assign(result.PairBytes(), 128);
  const uint32_t isx = ChromaStepX(in.chroma), isy = ChromaStepY(in.chroma);
  const uint32_t osx = ChromaStepX(chroma), osy = ChromaStepY(chroma);
  const uint32_t icols = in.SamplesX(), ocols = result.SamplesX(), orows = result.SamplesY();
  const uint32_t n = osx * osy;
  for (uint32_t cy = 0; cy < orows; ++cy) {
    for (uint32_t cx = 0; cx < ocols; ++cx) {
      uint32_t sum[2] = {0, 0};
      for (uint32_t dy = 0; dy < osy; ++dy) {
        for (uint32_t dx = 0; dx < osx; ++dx) {
          const uint32_t px = cx * osx + dx, py = cy * osy + dy;
          // Walks the pixels an output sample covers and looks up the input pair for each, so one
          // loop serves every combination: going to a finer layout repeats pairs, going to a
          // coarser one averages them.
          const uint8_t* pair = &in.pairs[(size_t{py / isy} * icols + px / isx) * 2];
          sum[0] += pair[0];
          sum[1] += pair[1];
        }
      }
      uint8_t* dst = &result.pairs[(size_t{cy} * ocols + cx) * 2];
      const bool swap = in.cbFirst != cbFirst;
      // Adding n / 2 rounds to nearest: 10, 10, 11 and 11 sum to 42, and (42 + 2) / 4 = 11. The
      // sums follow the input's byte order, so swap exchanges the destinations when the orders
      // differ.
      dst[swap ? 1 : 0] = static_cast<uint8_t>((sum[0] + n / 2) / n);
      dst[swap ? 0 : 1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
    }
  }
  *out = std::move(result);
}

// Keeps the top-left corner. The new size must not exceed the old one, because rows are copied
// without a bounds check.
void CropFrame(Frame* frame, uint32_t width, uint32_t height) {
  if (width == frame->width && height == frame->height) return;
  Frame out;
  out.width = width;
  out.height = height;
  out.chroma = frame->chroma;
  out.cbFirst = frame->cbFirst;
  out.Allocate();
  for (uint32_t y = 0; y < height; ++y) {
    std::copy_n(&frame->luma[size_t{y} * frame->width], width, &out.luma[size_t{y} * width]);
  }
  // Chroma rows have their own strides. Cropping 4:2:0 from 1922 to 1920 wide copies 1920 of every
  // 1922 bytes.
  const size_t inRow = size_t{2} * frame->SamplesX(), outRow = size_t{2} * out.SamplesX();
  for (uint32_t cy = 0; cy < out.SamplesY(); ++cy) {
    std::copy_n(&frame->pairs[cy * inRow], outRow, &out.pairs[cy * outRow]);
  }
  *frame = std::move(out);
}

}  // namespace tool
