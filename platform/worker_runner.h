// The worker runner: how every parallel phase of both pipelines starts its
// workers, runs the calling thread's own share and joins, in the one order
// the record API promises (workers started in turn, then the caller's share,
// then the workers joined in turn), with one typed status for the phase and,
// when the call keeps a timeline, when and where every share ran.
#ifndef TAVIRO_PLATFORM_WORKER_RUNNER_H_
#define TAVIRO_PLATFORM_WORKER_RUNNER_H_

#include <stdint.h>

#include "platform/platform.h"
#include "platform/status.h"
#include "taviro_hdr_api.h"

namespace hdr {

// A call's record of its phases, kept in the diagnostics the caller handed
// (their laps and runs, as far as the caller's struct has room).
class Timeline {
 public:
  // Null: nothing is kept. The origin is the call's start.
  explicit Timeline(hdrDiagnostics* diagnostics);
  bool on() const { return diagnostics_ != nullptr; }
  int64_t Now() const;  // nanoseconds since the origin
  void AddLap(uint32_t phase, int64_t begin, int64_t end);
  void AddRun(const hdrWorkerRun& run);

 private:
  hdrDiagnostics* diagnostics_;
  int64_t origin_;
};

// One share of a phase: `run(job)` gives its status.
struct Task {
  Status (*run)(void* job) = nullptr;
  void* job = nullptr;
};

// A typed share: run(job) with the job's own type.
template <class Job, Status (*kRun)(Job*)>
Task MakeTask(Job* job) {
  return Task{[](void* j) { return kRun(static_cast<Job*>(j)); }, job};
}

constexpr uint32_t kMaxPhaseWorkers = 2;

struct Phase {
  // The line logged when worker i cannot be started is `start_failure`, and
  // with `numbered` the worker's number and a newline after it.
  Phase(uint32_t phase_id, const char* start_site, Channel line_channel, const char* failure_line,
        bool line_numbered = false)
      : id(phase_id),
        site(start_site),
        channel(line_channel),
        start_failure(failure_line),
        numbered(line_numbered) {}
  Phase& AddWorker(Task task) {
    if (worker_count < kMaxPhaseWorkers) workers[worker_count++] = task;
    return *this;
  }
  Phase& SetCaller(Task task) {
    caller = task;
    return *this;
  }

  uint32_t id;       // the hdrPhase it is reported as
  const char* site;  // thread-start site of its workers (worker i: start i + 1)
  Channel channel;
  const char* start_failure;
  bool numbered;
  Task workers[kMaxPhaseWorkers];
  uint32_t worker_count = 0;
  Task caller;  // the calling thread's share, run once every worker started
};

// Starts the workers in order, runs the caller's share, joins the workers in
// order and returns their statuses combined (Status::And). When worker i
// cannot be started: its line, the workers already started joined, the
// caller's share not run, and Status::ThreadStart(). With the call's context
// asking for inline workers, each worker runs at its start on the calling
// thread instead (same order, same output, nothing to join).
Status RunPhase(const Phase& phase, Timeline* timeline);

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_WORKER_RUNNER_H_
