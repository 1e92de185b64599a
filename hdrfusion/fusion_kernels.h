// Fusion kernels of the motion-compensated fusion stage: the two motion
// interpolators and the weighted three-plane combiner. The dispatching forms
// are what the library calls (the exported hdrTwoFrameInterpolateMv,
// hdrTwoFrameInterpolateMvRounded and hdrTwoFrameCombine wrap them); the
// scalar references are the tests' oracle and the benchmark's baseline.
#ifndef TAVIRO_HDRFUSION_FUSION_KERNELS_H_
#define TAVIRO_HDRFUSION_FUSION_KERNELS_H_

#include <stdint.h>

namespace hdr {

// Pixels whose four weights the combiner reads as one word.
constexpr int32_t kCombineGroup = 4;

// Dispatching forms, same arguments and values as the references below.
void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out);
void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out);
void Combine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
             const uint16_t* src0, const uint16_t* src1, const uint16_t* src2, int32_t count);

namespace ref {

// out[i] = start + i * step modulo 2^32, i = 0 .. count - 1.
void InterpolateMv(int32_t start, int32_t step, int32_t count, int32_t* out);
// out[i] = floor((v + 2^19) / 2^20) of v = start + i * step modulo 2^32.
void InterpolateMvRounded(int32_t start, int32_t step, int32_t count, int32_t* out);
// Groups of four pixels: all weights 255 skipped, all 0 copied, otherwise
// dst = low 16 bits of ((dst w + src (255 - w)) 257 + 32768) >> 16 with
// signed 16-bit samples. A trailing group of 1 to 3 pixels takes the same
// shortcuts on the weights it has.
void Combine(const uint8_t* weights, uint16_t* dst0, uint16_t* dst1, uint16_t* dst2,
             const uint16_t* src0, const uint16_t* src1, const uint16_t* src2, int32_t count);

}  // namespace ref
}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_FUSION_KERNELS_H_
