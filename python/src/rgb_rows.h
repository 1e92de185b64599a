// Row kernels of the colour helpers that the library has no kernel for:
// interleaved 8-bit RGB to and from three 16-bit code rows, 16-bit rows
// narrowed to bytes, and the BT.601 luma and chroma of layouts other than
// 4:2:0 (whose chroma is the library's hdrColorConvertH2V2). Each dispatches to the best SIMD
// target of the CPU; the scalar references beside them are the tests' oracle.
#ifndef TAVIRO_HDR_PYTHON_RGB_ROWS_H_
#define TAVIRO_HDR_PYTHON_RGB_ROWS_H_

#include <stddef.h>
#include <stdint.h>

namespace hdrpy {

// n pixels of 3 bytes (R, G, B) to their codes, one 16-bit row each.
void SplitRgb(const uint8_t* rgb, uint16_t* r, uint16_t* g, uint16_t* b, size_t n);
// The reverse: each code taken as a signed 16-bit value and saturated to
// 0..255 (codes from hdrYuvtorgb are 0..255 already).
void JoinRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, size_t n);
// n values taken as signed 16-bit and saturated to 0..255.
void NarrowToBytes(const uint16_t* in, uint8_t* out, size_t n);
// n signed chroma values to bytes: c + 128 saturated to 0..255.
void OffsetChroma(const int16_t* in, uint8_t* out, size_t n);
// Full-range BT.601 luma of n pixels of 8-bit codes:
// (77 R + 150 G + 29 B + 128) >> 8, 0..255 (the weights sum to 256).
void LumaOfRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* y, size_t n);
// out[i] = in[2i] + in[2i + 1] for n outputs: the sums of pixel pairs.
void SumPairs(const uint16_t* in, uint16_t* out, size_t n);
// n chroma pairs from the sums SR, SG, SB of 2^log2n pixels each (log2n 0
// or 1: sums up to 510): Cr = (128 SR - 107 SG - 21 SB + h) >> s and
// Cb = (-43 SR - 85 SG + 128 SB + h) >> s, with s = 8 + log2n and h half of
// 2^s (arithmetic shifts), each plus 128 saturated to 0..255; Cr first when
// cr_first.
void ChromaOfSums(const uint16_t* sr, const uint16_t* sg, const uint16_t* sb, uint8_t* pairs,
                  size_t n, int log2n, bool cr_first);

namespace ref {

void SplitRgb(const uint8_t* rgb, uint16_t* r, uint16_t* g, uint16_t* b, size_t n);
void JoinRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, size_t n);
void NarrowToBytes(const uint16_t* in, uint8_t* out, size_t n);
void OffsetChroma(const int16_t* in, uint8_t* out, size_t n);
void LumaOfRgb(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* y, size_t n);
void SumPairs(const uint16_t* in, uint16_t* out, size_t n);
void ChromaOfSums(const uint16_t* sr, const uint16_t* sg, const uint16_t* sb, uint8_t* pairs,
                  size_t n, int log2n, bool cr_first);

}  // namespace ref
}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_RGB_ROWS_H_
