// Test seams of the platform layer. Hidden inside the shipped libraries
// (never declared in the public header); only the test programs, which link
// the library's objects directly, call these.
//
// When no fault is armed and no capture is on, the platform calls cost one
// relaxed atomic load more than the plain libc calls. The seams keep
// fixed-size state and never allocate inside a library call.
#ifndef TAVIRO_PLATFORM_TEST_SEAMS_H_
#define TAVIRO_PLATFORM_TEST_SEAMS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace hdr {
namespace seams {

// Fail the `nth` (1-based) allocation whose site equals `site`, or the nth
// allocation of any site when `site` is null. Fires once, then disarms.
// Several faults may be armed at the same time.
void FailAllocation(const char* site, int nth);
// Same for thread starts; a failed start returns EAGAIN and runs nothing.
void FailThreadStart(const char* site, int nth);
// Disarm everything and forget the per-site counts and fired faults.
void ClearFaults();

// The latest call that an armed fault failed since ClearFaults: its site
// (null when none fired) and which call of that site it was (1-based).
struct FiredFault {
  const char* site;
  int64_t site_call;
};
FiredFault LastFiredAllocation();
FiredFault LastFiredThreadStart();

// How many allocation / thread-start calls matched each armed fault so far,
// summed; lets a test loop "fail call k" until k passes the last call.
int64_t AllocationCalls(const char* site);  // null: all sites
int64_t ThreadStartCalls(const char* site);

// Live allocations (obtained and not yet released) and live threads
// (started and not yet joined), process-wide.
int64_t LiveAllocations();
int64_t LiveThreads();
// Bytes of released blocks kept for later calls, and those blocks freed.
size_t KeptBytes();
void DropKeptBlocks();

// Console capture: while on, ConsoleLine / ConsolePrintf append to a buffer
// instead of writing to stdout. StopConsoleCapture returns what was written.
// The buffer (1 MiB) is obtained when the capture starts, so the lines of a
// call under test cost no allocation; text beyond it is dropped and the
// result then ends with "[capture overflowed]".
void StartConsoleCapture();
// Log capture: while on, LogError appends to a buffer instead of the sink.
void StartLogCapture();

// The captured text, valid until the next capture of the same channel starts.
size_t StopConsoleCaptureText(const char** text, bool* overflowed);
size_t StopLogCaptureText(const char** text, bool* overflowed);

inline std::string CapturedText(size_t n, const char* text, bool overflowed) {
  std::string out(text, n);
  if (overflowed) out += "\n[capture overflowed]\n";
  return out;
}
inline std::string StopConsoleCapture() {
  const char* text = nullptr;
  bool overflowed = false;
  const size_t n = StopConsoleCaptureText(&text, &overflowed);
  return CapturedText(n, text, overflowed);
}
inline std::string StopLogCapture() {
  const char* text = nullptr;
  bool overflowed = false;
  const size_t n = StopLogCaptureText(&text, &overflowed);
  return CapturedText(n, text, overflowed);
}

// Fixed clock for tests: while set, NowMicros returns `micros` (plus
// `step` for each further read). ClearClock restores the real clock.
void SetClock(int64_t micros, int64_t step);
void ClearClock();

}  // namespace seams
}  // namespace hdr

#endif  // TAVIRO_PLATFORM_TEST_SEAMS_H_
