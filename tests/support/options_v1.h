// hdrOptions as the first version of the header declared it: an application
// compiled then passes this struct and its size. Its fields lie where the
// grown struct has them.
#ifndef TAVIRO_TESTS_SUPPORT_OPTIONS_V1_H_
#define TAVIRO_TESTS_SUPPORT_OPTIONS_V1_H_

#include <cstddef>
#include <cstdint>

#include "taviro_hdr_api.h"

namespace hdr {
namespace test {

struct OptionsV1 {
  uint32_t size;
  uint32_t threads;
  hdrLogSink logSink;
  void* logUser;
  uint32_t ratio;
  uint32_t searchDivisor;
  const uint32_t* inverseGamma[3];
  const uint32_t* gamma[3];
};
static_assert(sizeof(OptionsV1) == HDR_OPTIONS_SIZE_V1, "the first version's size");
static_assert(offsetof(OptionsV1, threads) == offsetof(hdrOptions, threads), "threads");
static_assert(offsetof(OptionsV1, logSink) == offsetof(hdrOptions, logSink), "logSink");
static_assert(offsetof(OptionsV1, logUser) == offsetof(hdrOptions, logUser), "logUser");
static_assert(offsetof(OptionsV1, ratio) == offsetof(hdrOptions, ratio), "ratio");
static_assert(offsetof(OptionsV1, searchDivisor) == offsetof(hdrOptions, searchDivisor),
              "searchDivisor");
static_assert(offsetof(OptionsV1, inverseGamma) == offsetof(hdrOptions, inverseGamma),
              "inverseGamma");
static_assert(offsetof(OptionsV1, gamma) == offsetof(hdrOptions, gamma), "gamma");

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_OPTIONS_V1_H_
