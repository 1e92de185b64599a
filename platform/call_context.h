// The per-call context of the integrator API: while a call of that API runs,
// its thread carries a context that sends every console and log line to the
// call's own sink and can have the worker runner run every worker on the
// calling thread. The runner hands the context to each worker it starts, so
// that the workers' lines reach the same sink. The drivers know nothing of it.
#ifndef TAVIRO_PLATFORM_CALL_CONTEXT_H_
#define TAVIRO_PLATFORM_CALL_CONTEXT_H_

#include "taviro_hdr_api.h"

namespace hdr {

struct CpuSet;

// Priorities handed to the sink: profiling lines are information, every
// other line of the library reports a failure.
constexpr int kSinkPriorityInfo = HDR_LOG_PRIORITY_INFO;
constexpr int kSinkPriorityError = HDR_LOG_PRIORITY_ERROR;

struct CallContext {
  // Receives every line of the call (null: the usual channels).
  hdrLogSink sink = nullptr;
  void* user = nullptr;
  // The worker runner runs each worker at its start on the calling thread
  // and joins nothing: the drivers' workers write disjoint data and never
  // wait for the thread that started them, so the output is the same.
  bool inline_threads = false;
  // A worker that cannot be started fails its phase (the record API's
  // rule); false: it runs on the calling thread instead, same output.
  bool strict_workers = true;
  // The CPUs the workers must run on (null: the library chooses).
  const CpuSet* worker_cpus = nullptr;
};

// The context of the calling thread, null outside an API call.
CallContext* CurrentCallContext();
// Sets it outright (an API call's entry and exit).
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

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_CALL_CONTEXT_H_
