#include "platform/worker_runner.h"

#include <pthread.h>
#include <stddef.h>

#include "platform/call_context.h"
#include "platform/diagnostics.h"

namespace hdr {
namespace {

// What one worker of a phase needs on its thread, and what it leaves for the
// runner to read after the join.
struct WorkerSlot {
  const Task* task;
  CallContext* context;  // the call's, so that the worker's lines reach its sink
  const Timeline* timeline;
  Status status;
  int64_t started;
  int64_t finished;
  int32_t cpu;
};

void RunSlot(WorkerSlot* slot) {
  const bool timed = slot->timeline != nullptr && slot->timeline->on();
  if (timed) {
    slot->started = slot->timeline->Now();
    slot->cpu = CurrentCpu();
  }
  slot->status = slot->task->run(slot->task->job);
  if (timed) slot->finished = slot->timeline->Now();
}

void* WorkerEntry(void* arg) {
  WorkerSlot* slot = static_cast<WorkerSlot*>(arg);
  CallContextScope scope(slot->context);
  RunSlot(slot);
  return nullptr;
}

void LogStartFailure(const Phase& phase, uint32_t worker) {
  if (phase.numbered) {
    EmitLine(phase.channel, "%s%u\n", phase.start_failure, static_cast<unsigned>(worker));
  } else {
    EmitLine(phase.channel, "%s", phase.start_failure);
  }
}

hdrWorkerRun Run(uint32_t phase, uint32_t worker, bool on_caller, int64_t asked,
                 const WorkerSlot& slot, int64_t joined) {
  hdrWorkerRun r{};
  r.phase = phase;
  r.worker = worker;
  r.cpu = slot.cpu;
  r.onCallingThread = on_caller ? 1u : 0u;
  r.askedNanos = asked;
  r.startedNanos = slot.started;
  r.finishedNanos = slot.finished;
  r.joinedNanos = joined;
  return r;
}

}  // namespace

// A call's timeline starts afresh in the caller's struct.
Timeline::Timeline(hdrDiagnostics* diagnostics)
    : diagnostics_(diagnostics), origin_(diagnostics != nullptr ? NowNanos() : 0) {
  if (uint32_t* laps = DiagnosticsField(diagnostics, &hdrDiagnostics::lapCount)) *laps = 0;
  if (uint32_t* runs = DiagnosticsField(diagnostics, &hdrDiagnostics::runCount)) *runs = 0;
}

int64_t Timeline::Now() const { return NowNanos() - origin_; }

void Timeline::AddLap(uint32_t phase, int64_t begin, int64_t end) {
  hdrDiagnostics* d = diagnostics_;
  if (DiagnosticsField(d, &hdrDiagnostics::laps) == nullptr) return;
  if (d->lapCount >= HDR_DIAGNOSTICS_MAX_LAPS) return;
  hdrPhaseLap& lap = d->laps[d->lapCount++];
  lap.phase = phase;
  lap.reserved = 0;
  lap.beginNanos = begin;
  lap.endNanos = end;
  MarkDiagnostics(d, HDR_DIAGNOSTICS_TIMELINE);
}

void Timeline::AddRun(const hdrWorkerRun& run) {
  hdrDiagnostics* d = diagnostics_;
  if (DiagnosticsField(d, &hdrDiagnostics::runs) == nullptr) return;
  if (d->runCount >= HDR_DIAGNOSTICS_MAX_RUNS) return;
  d->runs[d->runCount++] = run;
  MarkDiagnostics(d, HDR_DIAGNOSTICS_TIMELINE);
}

Status RunPhase(const Phase& phase, Timeline* timeline) {
  const bool timed = timeline != nullptr && timeline->on();
  CallContext* const context = CurrentCallContext();
  const bool on_caller = context != nullptr && context->inline_threads;
  const int64_t begin = timed ? timeline->Now() : 0;

  WorkerSlot slots[kMaxPhaseWorkers];
  pthread_t threads[kMaxPhaseWorkers];
  int64_t asked[kMaxPhaseWorkers] = {};
  uint32_t started = 0;
  Status status;
  bool start_failed = false;
  for (uint32_t i = 0; i < phase.worker_count && i < kMaxPhaseWorkers; ++i) {
    slots[i] = WorkerSlot{&phase.workers[i], context, timeline, Status(), 0, 0, -1};
    if (timed) asked[i] = timeline->Now();
    if (on_caller) {
      if (ThreadStartFails(phase.site)) {
        start_failed = true;
      } else {
        RunSlot(&slots[i]);
      }
    } else if (StartThread(&threads[i], WorkerEntry, &slots[i], phase.site) != 0) {
      start_failed = true;
    }
    if (start_failed) {
      LogStartFailure(phase, i);
      status = Status::ThreadStart();
      break;
    }
    ++started;
  }

  if (!start_failed && phase.caller.run != nullptr) {
    WorkerSlot own{&phase.caller, context, timeline, Status(), 0, 0, -1};
    RunSlot(&own);
    status = status.And(own.status);
    if (timed) {
      timeline->AddRun(Run(phase.id, HDR_CALLING_THREAD, true, own.started, own, own.finished));
    }
  }

  for (uint32_t i = 0; i < started; ++i) {
    if (!on_caller) JoinThread(threads[i]);
    status = status.And(slots[i].status);
    if (timed) timeline->AddRun(Run(phase.id, i, on_caller, asked[i], slots[i], timeline->Now()));
  }
  if (timed) timeline->AddLap(phase.id, begin, timeline->Now());
  return status;
}

}  // namespace hdr
