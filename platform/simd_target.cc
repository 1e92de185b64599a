// The target a dispatched kernel runs on: one function compiled for every
// target, like the kernels, that names the target it was compiled for.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/simd_target.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {

static const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "platform/simd_target.h"

namespace hdr {

HWY_EXPORT(TargetName);

const char* SimdTargetName() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace hdr
#endif  // HWY_ONCE
