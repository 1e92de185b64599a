// Runs a test body once per SIMD target compiled into the library and usable
// on this CPU, so that a kernel's exported (dispatching) entry can be
// compared with its scalar reference on each of them.
//
// Dynamic-dispatch builds (x86-64, arm64): every target of
// hwy::SupportedAndGeneratedTargets() is forced in turn with
// hwy::SetSupportedTargetsForTest, so the library's own dispatch picks it.
// Static builds (ARMv7): the one compiled target is called directly; it must
// be a vector target, since the scalar one alone would prove nothing.
// An empty target list is a failure, never a silent pass.
#ifndef TAVIRO_TESTS_SUPPORT_SIMD_TARGETS_H_
#define TAVIRO_TESTS_SUPPORT_SIMD_TARGETS_H_

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hdr {
namespace test {

// Names of the targets ForEachSimdTarget visits, in visiting order.
inline std::vector<std::string> SimdTargetNames() {
  std::vector<std::string> names;
#if defined(HWY_COMPILE_ONLY_STATIC)
  names.push_back(hwy::TargetName(HWY_STATIC_TARGET));
#else
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) {
    names.push_back(hwy::TargetName(t));
  }
#endif
  return names;
}

// Calls body() once per target, with a SCOPED_TRACE naming it. `body` calls
// the library's exported function and compares with the scalar reference.
template <class Body>
void ForEachSimdTarget(const Body& body) {
#if defined(HWY_COMPILE_ONLY_STATIC)
  ASSERT_NE(HWY_STATIC_TARGET, HWY_SCALAR)
      << "static build without a vector target: nothing to compare";
  SCOPED_TRACE(std::string("target ") + hwy::TargetName(HWY_STATIC_TARGET));
  body();
#else
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty()) << "no SIMD target compiled and supported";
  for (int64_t t : targets) {
    hwy::SetSupportedTargetsForTest(t);
    {
      SCOPED_TRACE(std::string("target ") + hwy::TargetName(t));
      body();
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  hwy::SetSupportedTargetsForTest(0);
#endif
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_SIMD_TARGETS_H_
