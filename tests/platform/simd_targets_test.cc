// The per-target test loop itself: it must visit vector targets (never zero
// of them), and the dispatch it forces must really change which code runs.
// A small saturating kernel, compiled here for every target, shows it.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each target it compiles, so this path
// must lead back to this very file. The part above HWY_ONCE is then built once per target, each
// time in a different HWY_NAMESPACE, while the tests below are built once.
#define HWY_TARGET_INCLUDE "tests/platform/simd_targets_test.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace hdr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D>
HWY_INLINE void AddSatStep(D d, const uint8_t* a, const uint8_t* b, uint8_t* out) {
  hn::StoreU(hn::SaturatedAdd(hn::LoadU(d, a), hn::LoadU(d, b)), d, out);
}

static void AddSatRow(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  const hn::ScalableTag<uint8_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  // Only whole vectors are handled here: with n = 35 and 16 lanes, i stops at 32 and three bytes
  // remain.
  for (; i + lanes <= n; i += lanes) AddSatStep(d, a + i, b + i, out + i);
  // A one-lane tag lets the tail reuse the same step without reading or writing past n.
  const hn::CappedTag<uint8_t, 1> d1;
  for (; i < n; ++i) AddSatStep(d1, a + i, b + i, out + i);
}

// HWY_TARGET is fixed when each copy is compiled, so the returned value tells which copy really
// ran.
static int64_t CompiledTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace hdr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include "tests/support/random_data.h"
#include "tests/support/simd_targets.h"

namespace hdr {
HWY_EXPORT(AddSatRow);
HWY_EXPORT(CompiledTarget);

namespace {

void AddSatRowRef(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Widened to 32 bits so that the sum cannot wrap before the clamp: 200 + 100 gives 300, stored
    // as 255.
    const uint32_t s = uint32_t{a[i]} + b[i];
    out[i] = static_cast<uint8_t>(s > 255 ? 255 : s);
  }
}

TEST(SimdTargets, VisitsVectorTargetsAndDispatchFollows) {
  const std::vector<std::string> names = test::SimdTargetNames();
  ASSERT_FALSE(names.empty());
  std::string list;
  for (const std::string& n : names) list += " " + n;
  ::testing::Test::RecordProperty("targets", list);
  std::printf("SIMD targets compared:%s\n", list.c_str());
  std::vector<int64_t> ran;
  test::ForEachSimdTarget([&] { ran.push_back(HWY_DYNAMIC_DISPATCH(CompiledTarget)()); });
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(ran.size(), names.size());
  bool any_vector = false;
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(hwy::TargetName(ran[i]), names[i]) << "dispatch did not follow the forced target";
    any_vector |= ran[i] != HWY_SCALAR;
  }
  EXPECT_TRUE(any_vector) << "only the scalar target ran";
#if HWY_ARCH_ARM_V7
  EXPECT_EQ(ran.front(), HWY_NEON);
#endif
}

TEST(SimdTargets, KernelMatchesReferenceOnAwkwardWidths) {
  test::ForEachSimdTarget([] {
    for (uint32_t n : test::AwkwardWidths(1, 4099)) {
      const auto a = test::RandomBytes(n, n * 3 + 1);
      const auto b = test::RandomBytes(n, n * 7 + 2);
      // One extra byte with the same fill in both buffers; comparing n + 1 bytes exposes a kernel
      // that writes past the end.
      std::vector<uint8_t> want(n + 1, 0xA5), got(n + 1, 0xA5);
      AddSatRowRef(a.data(), b.data(), want.data(), n);
      HWY_DYNAMIC_DISPATCH(AddSatRow)(a.data(), b.data(), got.data(), n);
      ASSERT_EQ(0, std::memcmp(want.data(), got.data(), n + 1)) << "width " << n;
    }
  });
}

}  // namespace
}  // namespace hdr
#endif  // HWY_ONCE
