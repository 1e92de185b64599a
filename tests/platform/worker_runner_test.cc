// The worker runner and the per-call context: workers start in order, the
// calling thread's share runs once they have, joins come in order; a worker
// that cannot start gets its line, the ones started are joined and the
// caller's share is skipped; statuses combine with -1 over -2; workers
// inherit the call's context, inline mode runs them on the calling thread,
// and lines go to the context's sink with their priority.
#include "platform/worker_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/call_context.h"
#include "platform/platform.h"
#include "platform/test_seams.h"
#include "platform/worker_pool.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

constexpr const char* kSite = "workerRunnerTest.worker";

// What one share saw when it ran: its thread, the context, and its place in
// the order of all shares of the test.
struct Share {
  std::atomic<int>* clock;
  Status result;
  std::atomic<bool> ran{false};
  std::atomic<CallContext*> context{nullptr};
  std::atomic<int> order{-1};
  pthread_t thread{};
};

Status RunShare(Share* s) {
  s->thread = pthread_self();
  s->context.store(CurrentCallContext());
  s->order.store(s->clock->fetch_add(1));
  s->ran.store(true);
  return s->result;
}

struct Lines {
  std::vector<int> priorities;
  std::string text;
};

void Collect(int priority, const char* line, void* user) {
  Lines* lines = static_cast<Lines*>(user);
  lines->priorities.push_back(priority);
  lines->text += line;
}

// hdrDiagnosticsInit's work, without the integrator API.
void InitDiagnostics(hdrDiagnostics* d) {
  std::memset(d, 0, sizeof(*d));
  d->size = sizeof(*d);
}

class WorkerRunnerTest : public test::SeamTest {
 protected:
  // A phase of `workers` shares and a caller's share, each returning its
  // status from `results` (workers first).
  Phase MakePhase(uint32_t workers, const std::vector<Status>& results) {
    for (uint32_t i = 0; i <= workers; ++i) {
      shares_[i].clock = &clock_;
      shares_[i].result = results[i];
    }
    Phase p(HDR_PHASE_FUSION, kSite, Channel::kLog, "test: worker start failed ", true);
    for (uint32_t i = 0; i < workers; ++i) p.AddWorker(MakeTask<Share, RunShare>(&shares_[i]));
    p.SetCaller(MakeTask<Share, RunShare>(&shares_[workers]));
    return p;
  }
  std::atomic<int> clock_{0};
  Share shares_[3];
};

TEST_F(WorkerRunnerTest, StatusesCombineMinusOneOverMinusTwo) {
  struct Case {
    const char* name;
    std::vector<Status> results;  // worker 0, worker 1, caller
    int32_t result;
    Cause cause;
  };
  // clang-format off
  const Case cases[] = {
      {"AllOk", {Status::Ok(), Status::Ok(), Status::Ok()}, 0, Cause::kNone},
      {"WorkerMemory", {Status::NoMemory(), Status::Ok(), Status::Ok()}, -2, Cause::kNoMemory},
      {"CallerFailedOverMemory",
       {Status::NoMemory(), Status::Ok(), Status::Failed()}, -1, Cause::kNoMemory},
      {"StageMemoryReportedAsFailure",
       {Status::Ok(), Status::Failed(Cause::kNoMemory), Status::Ok()}, -1, Cause::kNoMemory},
      {"PlainFailure", {Status::Ok(), Status::Ok(), Status::Failed()}, -1, Cause::kStage},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = 0;
    for (Share& s : shares_) s.ran = false;
    const Status got = RunPhase(MakePhase(2, c.results), nullptr);
    EXPECT_EQ(got.result(), c.result);
    EXPECT_EQ(got.cause(), c.cause);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(shares_[i].ran.load()) << i;
  }
}

TEST_F(WorkerRunnerTest, WorkersRunOnTheirOwnThreadsWithTheCallsContext) {
  CallContext context;
  CallContextScope scope(&context);
  const Status got = RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), nullptr);
  EXPECT_TRUE(got.ok());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pthread_equal(shares_[i].thread, pthread_self()), 0) << i;
    EXPECT_EQ(shares_[i].context.load(), &context) << i;
  }
  EXPECT_NE(pthread_equal(shares_[2].thread, pthread_self()), 0) << "caller's share elsewhere";
}

TEST_F(WorkerRunnerTest, WorkersOutsideACallHaveNoContext) {
  const Status got = RunPhase(MakePhase(1, {Status::Ok(), Status::Ok()}), nullptr);
  EXPECT_TRUE(got.ok());
  EXPECT_TRUE(shares_[0].ran.load());
  EXPECT_EQ(shares_[0].context.load(), nullptr);
}

TEST_F(WorkerRunnerTest, InlineWorkersRunAtTheirStartOnTheCallersThreadInOrder) {
  CallContext context;
  context.inline_threads = true;
  CallContextScope scope(&context);
  const int64_t live = seams::LiveThreads();
  const Status got = RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), nullptr);
  EXPECT_TRUE(got.ok());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(pthread_equal(shares_[i].thread, pthread_self()), 0) << i;
    EXPECT_EQ(shares_[i].order.load(), i) << "worker 0, worker 1, then the caller";
    EXPECT_EQ(shares_[i].context.load(), &context) << i;
  }
  EXPECT_EQ(seams::LiveThreads(), live);
}

// A start that fails: the line with the worker's number, every worker
// started before it joined, nothing after it started, the caller's share
// skipped; in both modes.
TEST_F(WorkerRunnerTest, FailedStartLogsJoinsAndSkipsTheCallersShare) {
  for (bool inline_threads : {false, true}) {
    for (int failing = 0; failing < 2; ++failing) {
      SCOPED_TRACE(std::string(inline_threads ? "inline" : "threads") + ", worker " +
                   std::to_string(failing));
      clock_ = 0;
      for (Share& s : shares_) s.ran = false;
      Lines lines;
      CallContext context;
      context.sink = Collect;
      context.user = &lines;
      context.inline_threads = inline_threads;
      CallContextScope scope(&context);
      seams::FailThreadStart(kSite, failing + 1);
      const Status got =
          RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), nullptr);
      EXPECT_EQ(got.result(), -1);
      EXPECT_EQ(got.cause(), Cause::kThreadStart);
      EXPECT_EQ(lines.text, "test: worker start failed " + std::to_string(failing) + "\n");
      EXPECT_EQ(shares_[0].ran.load(), failing == 1);
      EXPECT_FALSE(shares_[1].ran.load());
      EXPECT_FALSE(shares_[2].ran.load()) << "the caller's share ran";
      seams::ClearFaults();
    }
  }
}

// Without the strict rule a worker that cannot start runs on the calling
// thread at its start, silently: the other shares run as before, the phase
// succeeds, and the timeline says where it ran. Worker by worker, in both
// modes.
TEST_F(WorkerRunnerTest, UnstartableWorkerRunsOnTheCallerUnlessStrict) {
  for (bool inline_threads : {false, true}) {
    for (int failing = 0; failing < 2; ++failing) {
      SCOPED_TRACE(std::string(inline_threads ? "inline" : "threads") + ", worker " +
                   std::to_string(failing));
      clock_ = 0;
      for (Share& s : shares_) s.ran = false;
      Lines lines;
      CallContext context;
      context.sink = Collect;
      context.user = &lines;
      context.inline_threads = inline_threads;
      context.strict_workers = false;
      CallContextScope scope(&context);
      hdrDiagnostics d;
      InitDiagnostics(&d);
      Timeline timeline(&d);
      seams::FailThreadStart(kSite, failing + 1);
      const Status got =
          RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), &timeline);
      EXPECT_TRUE(got.ok());
      EXPECT_EQ(lines.text, "");
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(shares_[i].ran.load()) << i;
      EXPECT_NE(pthread_equal(shares_[failing].thread, pthread_self()), 0)
          << "the unstarted worker ran elsewhere";
      // It ran at its start: before the caller's share.
      EXPECT_LT(shares_[failing].order.load(), shares_[2].order.load());
      ASSERT_EQ(d.runCount, 3u);
      for (uint32_t i = 0; i < d.runCount; ++i) {
        const hdrWorkerRun& r = d.runs[i];
        const bool on_caller =
            r.worker == HDR_CALLING_THREAD || inline_threads || r.worker == uint32_t(failing);
        EXPECT_EQ(r.onCallingThread, on_caller ? 1u : 0u) << i;
      }
      seams::ClearFaults();
    }
  }
}

// The statuses of the shares still combine when one of them ran in place of
// a worker that could not start.
TEST_F(WorkerRunnerTest, ShareRunInPlaceKeepsItsStatus) {
  CallContext context;
  context.strict_workers = false;
  CallContextScope scope(&context);
  seams::FailThreadStart(kSite, 2);
  const Status got =
      RunPhase(MakePhase(2, {Status::Ok(), Status::NoMemory(), Status::Ok()}), nullptr);
  EXPECT_EQ(got.result(), -2);
  EXPECT_EQ(got.cause(), Cause::kNoMemory);
}

// The workers of a call given CPUs run on them: with one CPU both there,
// with two or more each on its own half, never both on one CPU.
TEST_F(WorkerRunnerTest, WorkersRunOnTheCallsCpus) {
  const CpuSet allowed = AllowedCpus();
  std::vector<uint32_t> cpus;
  for (uint32_t c = 0; c < kMaxCpus && cpus.size() < 3; ++c) {
    if (allowed.Has(c)) cpus.push_back(c);
  }
  if (allowed.Count() >= kMaxCpus || cpus.size() < 2) GTEST_SKIP() << "fewer than two CPUs known";
  struct Case {
    const char* name;
    std::vector<uint32_t> set;
  };
  const Case cases[] = {{"One", {cpus.back()}}, {"Two", {cpus[0], cpus[1]}}, {"Three", cpus}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuSet set;
    set.Clear();
    for (uint32_t cpu : c.set) set.Add(cpu);
    CallContext context;
    context.worker_cpus = &set;
    CallContextScope scope(&context);
    for (int round = 0; round < 5; ++round) {
      hdrDiagnostics d;
      InitDiagnostics(&d);
      Timeline timeline(&d);
      ASSERT_TRUE(
          RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), &timeline).ok());
      int32_t worker_cpu[2] = {-1, -1};
      for (uint32_t i = 0; i < d.runCount; ++i) {
        const hdrWorkerRun& r = d.runs[i];
        if (r.worker == HDR_CALLING_THREAD) continue;
        ASSERT_GE(r.cpu, 0) << "no CPU recorded";
        EXPECT_TRUE(set.Has(static_cast<uint32_t>(r.cpu)))
            << "worker " << r.worker << " on " << r.cpu;
        worker_cpu[r.worker] = r.cpu;
      }
      if (c.set.size() >= 2) {
        EXPECT_NE(worker_cpu[0], worker_cpu[1]) << "both workers on one CPU";
      }
    }
  }
}

// Kept threads serve later phases: phases one after another start no
// thread once the first has, and every share still runs on a worker.
TEST_F(WorkerRunnerTest, LaterPhasesReuseTheKeptThreads) {
  ASSERT_TRUE(RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), nullptr).ok());
  const int kept = PooledThreads();
  EXPECT_GE(kept, 2);
  for (int round = 0; round < 20; ++round) {
    for (Share& s : shares_) s.ran = false;
    ASSERT_TRUE(RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), nullptr).ok());
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(shares_[i].ran.load());
      EXPECT_EQ(pthread_equal(shares_[i].thread, pthread_self()), 0) << i;
    }
  }
  EXPECT_EQ(PooledThreads(), kept);
}

TEST_F(WorkerRunnerTest, UnnumberedStartFailureLineIsVerbatim) {
  Lines lines;
  CallContext context;
  context.sink = Collect;
  context.user = &lines;
  CallContextScope scope(&context);
  Phase p = MakePhase(1, {Status::Ok(), Status::Ok()});
  p.numbered = false;
  p.start_failure = "hdrTwoFrameCore:imfill thread create failed \n";
  seams::FailThreadStart(kSite, 1);
  EXPECT_EQ(RunPhase(p, nullptr).cause(), Cause::kThreadStart);
  EXPECT_EQ(lines.text, "hdrTwoFrameCore:imfill thread create failed \n");
}

// The timeline: one lap for the phase and one run per share, each asked no
// later than started, started no later than finished, joined no earlier
// than finished, all inside the lap.
TEST_F(WorkerRunnerTest, TimelineRecordsEveryShare) {
  hdrDiagnostics d;
  InitDiagnostics(&d);
  Timeline timeline(&d);
  const Status got = RunPhase(MakePhase(2, {Status::Ok(), Status::Ok(), Status::Ok()}), &timeline);
  EXPECT_TRUE(got.ok());
  ASSERT_EQ(d.lapCount, 1u);
  EXPECT_EQ(d.laps[0].phase, static_cast<uint32_t>(HDR_PHASE_FUSION));
  ASSERT_EQ(d.runCount, 3u);
  EXPECT_NE(d.written & HDR_DIAGNOSTICS_TIMELINE, 0u);
  std::vector<uint32_t> workers;
  for (uint32_t i = 0; i < d.runCount; ++i) {
    const hdrWorkerRun& r = d.runs[i];
    workers.push_back(r.worker);
    EXPECT_LE(d.laps[0].beginNanos, r.askedNanos) << i;
    EXPECT_LE(r.askedNanos, r.startedNanos) << i;
    EXPECT_LE(r.startedNanos, r.finishedNanos) << i;
    EXPECT_LE(r.finishedNanos, r.joinedNanos) << i;
    EXPECT_LE(r.joinedNanos, d.laps[0].endNanos) << i;
    EXPECT_EQ(r.onCallingThread, r.worker == HDR_CALLING_THREAD ? 1u : 0u) << i;
  }
  EXPECT_EQ(workers, (std::vector<uint32_t>{HDR_CALLING_THREAD, 0, 1}));
}

// A caller's diagnostics struct of an older, smaller size gets nothing
// written past its end.
TEST_F(WorkerRunnerTest, TimelineKeepsToTheCallersStruct) {
  hdrDiagnostics d;
  InitDiagnostics(&d);
  d.size = static_cast<uint32_t>(offsetof(hdrDiagnostics, lapCount));
  Timeline timeline(&d);
  EXPECT_TRUE(RunPhase(MakePhase(1, {Status::Ok(), Status::Ok()}), &timeline).ok());
  EXPECT_EQ(d.lapCount, 0u);
  EXPECT_EQ(d.runCount, 0u);
  EXPECT_EQ(d.written, 0u);
}

TEST_F(WorkerRunnerTest, ScopeSetsAndRestoresTheThreadsContext) {
  EXPECT_EQ(CurrentCallContext(), nullptr);
  CallContext outer, inner;
  {
    CallContextScope a(&outer);
    EXPECT_EQ(CurrentCallContext(), &outer);
    {
      CallContextScope b(&inner);
      EXPECT_EQ(CurrentCallContext(), &inner);
    }
    EXPECT_EQ(CurrentCallContext(), &outer);
  }
  EXPECT_EQ(CurrentCallContext(), nullptr);
}

TEST_F(WorkerRunnerTest, LinesGoToTheSinkWithTheirPriority) {
  Lines lines;
  CallContext context;
  context.sink = Collect;
  context.user = &lines;
  context.min_priority = kSinkPriorityInfo;  // profiling lines asked for
  seams::StartConsoleCapture();
  seams::StartLogCapture();
  {
    CallContextScope scope(&context);
    ConsoleLine("hdrSingleFrameCore: record rejected, height is 0");
    LogProfile("Profiling: HDR  luma ratio complete %ld microseconds\n", 12L);
    LogError("%s: failed", "hdrTwoframeImfillThread");
  }
  EXPECT_EQ(seams::StopConsoleCapture(), "");
  EXPECT_EQ(seams::StopLogCapture(), "");
  EXPECT_EQ(lines.text,
            "hdrSingleFrameCore: record rejected, height is 0\n"
            "Profiling: HDR  luma ratio complete 12 microseconds\n"
            "hdrTwoframeImfillThread: failed");
  EXPECT_EQ(lines.priorities,
            (std::vector<int>{kSinkPriorityError, kSinkPriorityInfo, kSinkPriorityError}));
}

}  // namespace
}  // namespace hdr
