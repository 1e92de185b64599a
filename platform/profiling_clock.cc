// The process-wide profiling clock of the two-frame pipeline. td1 holds the
// start of the latest two-frame call and td2 its latest lap, as exported data
// for debuggers and old callers; the logged laps are measured from each
// call's own start, so concurrent calls log their own times.
#include <sys/time.h>

#include <mutex>

#include "platform/platform.h"
#include "taviro_hdr.h"

extern "C" {
HDR_API struct timeval td1;
HDR_API struct timeval td2;
HDR_API struct timezone tz;
}

namespace hdr {
namespace {

std::mutex& ClockMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: workers may lap late
  return *mu;
}

struct timeval ToTimeval(int64_t micros) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(micros / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  return tv;
}

}  // namespace

int64_t ProfileStart() {
  const int64_t now = NowMicros();
  std::lock_guard<std::mutex> lock(ClockMutex());
  td1 = ToTimeval(now);
  return now;
}

int32_t ProfileLap(int64_t call_start) {
  const int64_t now = NowMicros();
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    td2 = ToTimeval(now);
  }
  // The lap is a signed 32-bit count of microseconds (wraps after 35 min).
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now - call_start)));
}

int64_t ProfileLastStart() {
  std::lock_guard<std::mutex> lock(ClockMutex());
  return static_cast<int64_t>(td1.tv_sec) * 1000000 + td1.tv_usec;
}

}  // namespace hdr
