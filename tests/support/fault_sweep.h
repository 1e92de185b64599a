// Drives a whole call through every fault it can meet: the 1st, 2nd, ...
// allocation failed in turn, then separately the 1st, 2nd, ... thread
// start, each until a run passes with no fault injected (the call made
// fewer allocations or starts than the one armed). The body runs the call
// and checks it; it learns after the call which site the fault hit.
#ifndef TAVIRO_TESTS_SUPPORT_FAULT_SWEEP_H_
#define TAVIRO_TESTS_SUPPORT_FAULT_SWEEP_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/test_seams.h"

namespace hdr {
namespace test {

enum class FaultKind { kAllocation, kThreadStart };

// One run of the sweep: which kind of call is failed and which one of the
// call's calls of that kind (1-based).
class FaultRun {
 public:
  FaultRun(FaultKind kind, int64_t nth) : kind_(kind), nth_(nth) {}
  FaultKind kind() const { return kind_; }
  // After the call: the site of the call that failed and its number among
  // that site's calls; site null when no fault fired (the run that ends the
  // sweep of this kind).
  seams::FiredFault Fired() const {
    return kind_ == FaultKind::kAllocation ? seams::LastFiredAllocation()
                                           : seams::LastFiredThreadStart();
  }
  std::string Name() const {
    return (kind_ == FaultKind::kAllocation ? "allocation " : "thread start ") +
           std::to_string(nth_);
  }

 private:
  FaultKind kind_;
  int64_t nth_;
};

struct SweepCounts {
  int64_t allocations = 0;    // runs with an allocation failed
  int64_t thread_starts = 0;  // runs with a thread start failed
};

// Calls body(run) once per fault and once more per kind with none fired.
// Stops early at the first failure of the test.
template <class Body>
SweepCounts SweepEveryFault(const Body& body) {
  SweepCounts counts;
  for (const FaultKind kind : {FaultKind::kAllocation, FaultKind::kThreadStart}) {
    for (int64_t nth = 1;; ++nth) {
      const FaultRun run(kind, nth);
      SCOPED_TRACE(run.Name());
      seams::ClearFaults();
      if (kind == FaultKind::kAllocation) {
        seams::FailAllocation(nullptr, static_cast<int>(nth));
      } else {
        seams::FailThreadStart(nullptr, static_cast<int>(nth));
      }
      body(run);
      const bool fired = run.Fired().site != nullptr;
      seams::ClearFaults();
      if (::testing::Test::HasFailure()) return counts;
      if (!fired) break;
      ++(kind == FaultKind::kAllocation ? counts.allocations : counts.thread_starts);
    }
  }
  return counts;
}

}  // namespace test
}  // namespace hdr

#endif  // TAVIRO_TESTS_SUPPORT_FAULT_SWEEP_H_
