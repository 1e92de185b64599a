// The process-wide profiling clock of the two-frame pipeline. td1 holds the
// start of the latest two-frame call and td2 its latest lap, as exported data
// for debuggers and old callers; the logged laps are measured from each
// call's own start, so concurrent calls log their own times.
#include <pthread.h>
#include <sys/time.h>

#include "platform/call_context.h"
#include "platform/platform.h"
#include "taviro_hdr.h"

extern "C" {
HDR_API struct timeval td1;
HDR_API struct timeval td2;
HDR_API struct timezone tz;
}

namespace hdr {
namespace {

// A plain pthread mutex: statically initialised, never destroyed (workers
// may lap late) and unable to throw.
pthread_mutex_t g_clock_mu = PTHREAD_MUTEX_INITIALIZER;

struct ClockLock {
  ClockLock() { pthread_mutex_lock(&g_clock_mu); }
  ~ClockLock() { pthread_mutex_unlock(&g_clock_mu); }
  ClockLock(const ClockLock&) = delete;
  ClockLock& operator=(const ClockLock&) = delete;
};

struct timeval ToTimeval(int64_t micros) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(micros / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  return tv;
}

}  // namespace

// The exported clock is the record API's: a call of the integrator API
// (which has a context) measures its laps the same way but leaves td1 and
// td2 alone, so an application that never heard of them keeps its own.
int64_t ProfileStart() {
  const int64_t now = NowMicros();
  if (CurrentCallContext() != nullptr) return now;
  const ClockLock lock;
  td1 = ToTimeval(now);
  return now;
}

int32_t ProfileLap(int64_t call_start) {
  const int64_t now = NowMicros();
  if (CurrentCallContext() == nullptr) {
    const ClockLock lock;
    td2 = ToTimeval(now);
  }
  // The lap is a signed 32-bit count of microseconds (wraps after 35 min).
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now - call_start)));
}

int64_t ProfileLastStart() {
  const ClockLock lock;
  return static_cast<int64_t>(td1.tv_sec) * 1000000 + td1.tv_usec;
}

}  // namespace hdr
