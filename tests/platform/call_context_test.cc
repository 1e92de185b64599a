// The per-call context of the platform layer: workers inherit it, inline
// mode runs them on the caller's thread, failures are noted, and lines go
// to the context's sink with their priority.
#include "platform/call_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_seams.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

// Installs a CallContext on the test thread through CallContextScope, then starts workers,
// allocates or writes lines and checks what came back through that context. RecordContext is the
// worker entry and leaves its findings in a Seen; Collect is the sink and appends to a Lines. Both
// records live on the test's stack, so a worker has to be joined before its Seen goes out of
// scope. Faults are armed for this site string, so the calls meant to fail must pass the same one.
constexpr const char* kSite = "callContextTest.worker";

struct Seen {
  std::atomic<CallContext*> context{nullptr};
  std::atomic<bool> ran{false};
  // Not atomic, so read it only after JoinThread, or after StartThread has returned in inline
  // mode.
  pthread_t thread{};
};

void* RecordContext(void* arg) {
  Seen* seen = static_cast<Seen*>(arg);
  seen->thread = pthread_self();
  seen->context.store(CurrentCallContext());
  // Stored last: once ran reads true, the thread and context fields have been written.
  seen->ran.store(true);
  return nullptr;
}

struct Lines {
  std::vector<int> priorities;
  std::string text;
};

void Collect(int priority, const char* line, void* user) {
  Lines* lines = static_cast<Lines*>(user);
  lines->priorities.push_back(priority);
  // Adds no separator, so any newline in the text was part of the delivered line.
  lines->text += line;
}

class CallContextTest : public test::SeamTest {};

TEST_F(CallContextTest, ScopeSetsAndRestoresTheThreadsContext) {
  EXPECT_EQ(CurrentCallContext(), nullptr);
  CallContext outer, inner;
  {
    CallContextScope a(&outer);
    EXPECT_EQ(CurrentCallContext(), &outer);
    {
      CallContextScope b(&inner);
      EXPECT_EQ(CurrentCallContext(), &inner);
    }
    // Leaving the inner scope must bring back the outer context, not null.
    EXPECT_EQ(CurrentCallContext(), &outer);
  }
  EXPECT_EQ(CurrentCallContext(), nullptr);
}

TEST_F(CallContextTest, StartedWorkersCarryTheContextEvenWhenSlotsRunOut) {
  CallContext context;
  CallContextScope scope(&context);
  // More workers in flight than handoff slots: a start waits for a slot.
  constexpr int kWorkers = 3 * kContextHandoffs;
  Seen seen[kWorkers];
  pthread_t threads[kWorkers];
  // No join happens until every start has returned, so slots must come free without one or this
  // loop would hang.
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_EQ(StartThread(&threads[i], RecordContext, &seen[i], kSite), 0);
  }
  for (int i = 0; i < kWorkers; ++i) JoinThread(threads[i]);
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_TRUE(seen[i].ran.load());
    EXPECT_EQ(seen[i].context.load(), &context) << i;
    EXPECT_EQ(pthread_equal(seen[i].thread, pthread_self()), 0);
  }
}

TEST_F(CallContextTest, WorkersOutsideACallHaveNoContext) {
  Seen seen;
  pthread_t thread;
  ASSERT_EQ(StartThread(&thread, RecordContext, &seen, kSite), 0);
  JoinThread(thread);
  EXPECT_TRUE(seen.ran.load());
  EXPECT_EQ(seen.context.load(), nullptr);
}

TEST_F(CallContextTest, InlineWorkersRunAtTheirStartOnTheCallersThread) {
  CallContext context;
  context.inline_threads = true;
  CallContextScope scope(&context);
  Seen seen;
  pthread_t thread;
  const int64_t live = seams::LiveThreads();
  ASSERT_EQ(StartThread(&thread, RecordContext, &seen, kSite), 0);
  // Checked before JoinThread, because afterwards an ordinary worker would have run as well.
  EXPECT_TRUE(seen.ran.load()) << "not run at its start";
  EXPECT_NE(pthread_equal(seen.thread, pthread_self()), 0);
  EXPECT_EQ(seen.context.load(), &context);
  EXPECT_EQ(seams::LiveThreads(), live);
  JoinThread(thread);  // nothing to join
  EXPECT_FALSE(context.thread_start_failed.load());
}

TEST_F(CallContextTest, FailedStartsAreFailuresInBothModes) {
  for (bool inline_threads : {false, true}) {
    SCOPED_TRACE(inline_threads ? "inline" : "threads");
    // A new context for each pass, so a flag set in the first cannot satisfy the checks of the
    // second.
    CallContext context;
    context.inline_threads = inline_threads;
    CallContextScope scope(&context);
    seams::FailThreadStart(kSite, 1);
    Seen seen;
    pthread_t thread;
    EXPECT_NE(StartThread(&thread, RecordContext, &seen, kSite), 0);
    EXPECT_FALSE(seen.ran.load()) << "a failed start ran its entry";
    EXPECT_TRUE(context.thread_start_failed.load());
    EXPECT_FALSE(context.allocation_failed.load());
    seams::ClearFaults();
  }
}

TEST_F(CallContextTest, FailedAllocationsAreNoted) {
  CallContext context;
  CallContextScope scope(&context);
  void* fine = Allocate(16, kSite);
  ASSERT_NE(fine, nullptr);
  Release(fine);
  EXPECT_FALSE(context.allocation_failed.load());
  // The count starts at arming: the earlier successful call at this site does not use up the 1,
  // and the next call fails.
  seams::FailAllocation(kSite, 1);
  EXPECT_EQ(AllocateZeroed(4, 4, kSite), nullptr);
  EXPECT_TRUE(context.allocation_failed.load());
  EXPECT_FALSE(context.thread_start_failed.load());
}

TEST_F(CallContextTest, LinesGoToTheSinkWithTheirPriority) {
  Lines lines;
  CallContext context;
  context.sink = Collect;
  context.user = &lines;
  // Both captures run only to show that nothing reaches the usual channels while a sink is set.
  seams::StartConsoleCapture();
  seams::StartLogCapture();
  {
    CallContextScope scope(&context);
    ConsoleLine("hdrSingleFrameCore: record rejected, height is 0");
    // Both LogError calls use the same function but expect different priorities, info here and
    // error below, so the priority follows the message.
    LogError("Profiling: HDR  luma ratio complete %ld microseconds\n", 12L);
    LogError("%s: failed", "hdrTwoframeImfillThread");
  }
  EXPECT_EQ(seams::StopConsoleCapture(), "");
  EXPECT_EQ(seams::StopLogCapture(), "");
  EXPECT_EQ(lines.text,
            "hdrSingleFrameCore: record rejected, height is 0\n"
            "Profiling: HDR  luma ratio complete 12 microseconds\n"
            "hdrTwoframeImfillThread: failed");
  // Three entries for three calls also show that each line is delivered once and whole.
  EXPECT_EQ(lines.priorities,
            (std::vector<int>{kSinkPriorityError, kSinkPriorityInfo, kSinkPriorityError}));
}

}  // namespace
}  // namespace hdr
