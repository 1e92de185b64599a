// The per-call context of the integrator API: while a call of that API runs,
// its thread carries a context that sends every console and log line to the
// call's own sink, can run the workers on the caller's thread, and notes which
// failures the drivers met (their result word says only -1 or -2). The
// platform layer hands the context to each worker it starts, so that the
// workers' lines reach the same sink. The drivers know nothing of it.
#ifndef TAVIRO_PLATFORM_CALL_CONTEXT_H_
#define TAVIRO_PLATFORM_CALL_CONTEXT_H_

#include <atomic>

#include "taviro_hdr_api.h"

namespace hdr {

struct CallContext;

// A worker start waiting to be picked up by the new thread; the slot is
// free again as soon as the worker has read it.
struct ContextHandoff {
  std::atomic<bool> busy{false};
  void* (*entry)(void*) = nullptr;
  void* arg = nullptr;
  CallContext* context = nullptr;
};

// The drivers run at most two workers at a time and each frees its slot
// first thing, so four slots are seldom all taken; a start that finds none
// free waits for one (a fixed array: a start never allocates).
constexpr int kContextHandoffs = 4;

// Priorities handed to the sink: profiling lines are information, every
// other line of the library reports a failure.
constexpr int kSinkPriorityInfo = HDR_LOG_PRIORITY_INFO;
constexpr int kSinkPriorityError = HDR_LOG_PRIORITY_ERROR;

struct CallContext {
  // Receives every line of the call (null: the usual channels).
  hdrLogSink sink = nullptr;
  void* user = nullptr;
  // StartThread runs the entry at once on the calling thread and JoinThread
  // does nothing: the drivers' workers write disjoint data and never wait for
  // the thread that started them, so the output is the same.
  bool inline_threads = false;
  // Set by the platform calls that fail inside the call, on any thread.
  std::atomic<bool> thread_start_failed{false};
  std::atomic<bool> allocation_failed{false};
  ContextHandoff handoffs[kContextHandoffs];
};

// The context of the calling thread, null outside an API call.
CallContext* CurrentCallContext();

// Sets the calling thread's context for a scope and restores the previous
// one after it.
class CallContextScope {
 public:
  explicit CallContextScope(CallContext* context);
  ~CallContextScope();
  CallContextScope(const CallContextScope&) = delete;
  CallContextScope& operator=(const CallContextScope&) = delete;

 private:
  CallContext* previous_;
};

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_CALL_CONTEXT_H_
