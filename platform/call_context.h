// The per-call context of the integrator API: while a call of that API runs,
// its thread carries a context that decides where each console and log line
// goes (the call's own sink, else the application's callback, never a
// stream), keeps the call's first failure line for hdrLastError, keeps the
// process-wide profiling clock untouched, and can have the worker runner run
// every worker on the calling thread. The runner hands the context to each
// worker it starts, so that the workers' lines reach the same sink. The
// drivers know nothing of it.
#ifndef TAVIRO_PLATFORM_CALL_CONTEXT_H_
#define TAVIRO_PLATFORM_CALL_CONTEXT_H_

#include <stddef.h>

#include <atomic>

#include "platform/platform.h"
#include "taviro_hdr_api.h"

namespace hdr {

struct CpuSet;

// Priorities handed to the sink: profiling lines are information, every
// other line of the library reports a failure.
constexpr int kSinkPriorityInfo = HDR_LOG_PRIORITY_INFO;
constexpr int kSinkPriorityError = HDR_LOG_PRIORITY_ERROR;

struct CallContext {
  // Receives every line of the call (null: the application's callback when
  // one is set, else nothing).
  hdrLogSink sink = nullptr;
  void* user = nullptr;
  // Lines below this priority go nowhere (profiling lines only when asked).
  int min_priority = kSinkPriorityError;
  // The worker runner runs each worker at its start on the calling thread
  // and joins nothing: the drivers' workers write disjoint data and never
  // wait for the thread that started them, so the output is the same.
  bool inline_threads = false;

  // The call's first failure line, without its newline, from whichever
  // thread logged it first (0: none yet, 1: being written, 2: kept).
  std::atomic<int> failure_state{0};
  char failure[kMaxLineBytes] = {};

  // The kept failure line, or null; read once every worker has been joined.
  const char* Failure() const {
    return failure_state.load(std::memory_order_acquire) == 2 ? failure : nullptr;
  }
  // A worker that cannot be started fails its phase (the record API's
  // rule); false: it runs on the calling thread instead, same output.
  bool strict_workers = true;
  // The CPUs the workers must run on (null: the library chooses).
  const CpuSet* worker_cpus = nullptr;
};

// The context of the calling thread, null outside an API call.
CallContext* CurrentCallContext();
// Sets it outright (an API call's entry and exit, and the record API's entry
// points, which start with none whatever a sink that never returned left).
void SetCurrentCallContext(CallContext* context);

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

// The calling thread's text for hdrLastError: "" until set.
const char* LastError();
// Sets it (cut to kMaxLineBytes - 1 bytes, a trailing newline dropped).
void SetLastError(const char* text);
void SetLastErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_CALL_CONTEXT_H_
