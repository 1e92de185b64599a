// Fixture for tests that drive failure paths through the platform seams:
// every test starts with no fault armed and must end with no allocation and
// no thread left behind.
#ifndef TAVIRO_TESTS_SUPPORT_SEAM_FIXTURE_H_
#define TAVIRO_TESTS_SUPPORT_SEAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/test_seams.h"

namespace hdr {
namespace test {

class SeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seams::ClearFaults();
    allocations_before_ = seams::LiveAllocations();
    threads_before_ = seams::LiveThreads();
  }
  void TearDown() override {
    seams::ClearFaults();
    EXPECT_EQ(seams::LiveAllocations(), allocations_before_) << "allocation leaked";
    EXPECT_EQ(seams::LiveThreads(), threads_before_) << "thread not joined";
  }

 private:
  int64_t allocations_before_ = 0;
  int64_t threads_before_ = 0;
};

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_SEAM_FIXTURE_H_
