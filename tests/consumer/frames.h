/* The frames the consumer programs and their in-tree reference fill, the
 * same bytes in each: a room-like gradient with a saturated window and some
 * noise (frame 1), and the same scene 2.5 times darker, seen 3 pixels left
 * and 2 down (frame 2); and the hash the outputs are compared by. C99 that
 * also compiles as strict C++ (its casts through one macro). */
#ifndef TAVIRO_TESTS_CONSUMER_FRAMES_H_
#define TAVIRO_TESTS_CONSUMER_FRAMES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CONSUMER_U8(v) static_cast<uint8_t>(v)
#else
#define CONSUMER_U8(v) ((uint8_t)(v))
#endif

/* Light of scene point (x, y) on frame 1's scale: a dark room brightening
 * to the right, a window up to 420 in the top right (frame 1 clips it at
 * 255), and -7..8 of noise from a hash of the point. */
static uint32_t SceneLevel(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint32_t noise = (x * 73856093u) ^ (y * 19349663u);
  uint32_t level = 30u + 150u * x / w + 40u * y / h;
  noise = (noise ^ (noise >> 13)) * 1274126177u;
  if (x > w / 2 && y < h / 3) level += 200u;
  return level + (noise >> 28) - 7u;
}

/* A frame of w x h in 4:2:0 with rows at the given strides: frame 1 when
 * `darker` is 0, else frame 2 (the scene shifted by (3, 2), its light / 2.5). */
static void FillFrame(uint8_t* luma, size_t luma_stride, uint8_t* chroma, size_t chroma_stride,
                      uint32_t w, uint32_t h, int darker) {
  uint32_t x, y;
  for (y = 0; y < h; ++y) {
    for (x = 0; x < w; ++x) {
      uint32_t v = darker ? SceneLevel(x + 3u, y + 2u, w + 3u, h + 2u) * 2u / 5u
                          : SceneLevel(x, y, w + 3u, h + 2u);
      luma[y * luma_stride + x] = CONSUMER_U8(v > 255u ? 255u : v);
    }
  }
  for (y = 0; y < h / 2; ++y) {
    for (x = 0; x < w / 2; ++x) {
      chroma[y * chroma_stride + 2 * x] = CONSUMER_U8(128u + (x * 7u + y * 3u) % 23u);
      chroma[y * chroma_stride + 2 * x + 1] = CONSUMER_U8(120u + (x * 5u + y * 11u) % 17u);
    }
  }
}

/* FNV-1a over the rows' bytes, padding left out. */
static uint32_t HashRows(const uint8_t* plane, size_t stride, size_t rows, size_t row_bytes,
                         uint32_t h) {
  size_t r, i;
  for (r = 0; r < rows; ++r) {
    for (i = 0; i < row_bytes; ++i) h = (h ^ plane[r * stride + i]) * 16777619u;
  }
  return h;
}

#endif /* TAVIRO_TESTS_CONSUMER_FRAMES_H_ */
