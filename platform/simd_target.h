// Which SIMD target the library's kernels dispatch to, by name.
#ifndef TAVIRO_PLATFORM_SIMD_TARGET_H_
#define TAVIRO_PLATFORM_SIMD_TARGET_H_

namespace hdr {

// The name Highway gives the target ("AVX2", "NEON", "SCALAR", ...) that a
// dispatched kernel runs on now: this file is compiled for the same targets
// as every kernel and dispatched the same way, so it lands on the same one.
const char* SimdTargetName();

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_SIMD_TARGET_H_
