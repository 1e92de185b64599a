#include "platform/platform.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/test_seams.h"
#include "taviro_hdr.h"

#if defined(__ANDROID__)
#include <android/log.h>
#endif

namespace hdr {
namespace {

// --- test seams -----------------------------------------------------------
// Everything below is reached only when `g_seams_on` is set; the fast path of
// each platform call reads that one flag.

struct Fault {
  std::string site;  // empty: any site
  bool any_site;
  int64_t nth;
  int64_t seen;
};

struct SeamState {
  std::mutex mu;
  std::vector<Fault> alloc_faults;
  std::vector<Fault> thread_faults;
  bool console_capture = false;
  bool log_capture = false;
  std::string console;
  std::string log;
  bool clock_fixed = false;
  int64_t clock_now = 0;
  int64_t clock_step = 0;
};

SeamState& Seams() {
  static SeamState* state = new SeamState;  // never destroyed: workers may log late
  return *state;
}

std::atomic<bool> g_seams_on{false};
std::atomic<int64_t> g_live_allocations{0};
std::atomic<int64_t> g_live_threads{0};

void UpdateSeamsOn(SeamState& s) {
  const bool on = !s.alloc_faults.empty() || !s.thread_faults.empty() ||
                  s.console_capture || s.log_capture || s.clock_fixed;
  g_seams_on.store(on, std::memory_order_release);
}

bool Matches(const Fault& f, const char* site) {
  return f.any_site || (site != nullptr && f.site == site);
}

// True when this call should fail; counts the call against every fault it
// matches and disarms the one that fires.
bool ShouldFail(std::vector<Fault>& faults, const char* site) {
  bool fail = false;
  for (size_t i = 0; i < faults.size();) {
    Fault& f = faults[i];
    if (Matches(f, site) && ++f.seen == f.nth) {
      fail = true;
      faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  return fail;
}

// Call counts per site, kept while any seam is on.
struct SiteCounts {
  std::vector<std::pair<std::string, int64_t>> alloc, thread;
  int64_t alloc_total = 0, thread_total = 0;
};
SiteCounts& Counts() {
  static SiteCounts* c = new SiteCounts;
  return *c;
}
void CountSite(std::vector<std::pair<std::string, int64_t>>& v, const char* site) {
  const std::string key = site ? site : "";
  for (auto& e : v) {
    if (e.first == key) {
      ++e.second;
      return;
    }
  }
  v.emplace_back(key, 1);
}
int64_t CountOf(const std::vector<std::pair<std::string, int64_t>>& v, int64_t total,
                const char* site) {
  if (site == nullptr) return total;
  for (const auto& e : v) {
    if (e.first == site) return e.second;
  }
  return 0;
}

bool AllocationFails(const char* site) {
  if (!g_seams_on.load(std::memory_order_acquire)) return false;
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  CountSite(Counts().alloc, site);
  ++Counts().alloc_total;
  return ShouldFail(s.alloc_faults, site);
}

// --- default sinks ----------------------------------------------------------

struct LogSink {
  hdrLogCallback callback;
  void* user;
};
std::atomic<const LogSink*> g_log_sink{nullptr};

void DeliverLog(const char* text) {
  if (g_seams_on.load(std::memory_order_acquire)) {
    SeamState& s = Seams();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.log_capture) {
      s.log += text;
      return;
    }
  }
  const LogSink* sink = g_log_sink.load(std::memory_order_acquire);
  if (sink != nullptr) {
    sink->callback(kLogPriorityError, kLogTag, text, sink->user);
    return;
  }
#if defined(__ANDROID__)
  __android_log_print(kLogPriorityError, kLogTag, "%s", text);
#else
  fputs(text, stderr);
#endif
}

void DeliverConsole(const char* text) {
  if (g_seams_on.load(std::memory_order_acquire)) {
    SeamState& s = Seams();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.console_capture) {
      s.console += text;
      return;
    }
  }
  fputs(text, stdout);
  fflush(stdout);
}

std::string FormatV(const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

void* Allocate(size_t bytes, const char* site) {
  if (AllocationFails(site)) return nullptr;
  void* p = malloc(bytes);
  if (p != nullptr) g_live_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* AllocateZeroed(size_t count, size_t size, const char* site) {
  if (AllocationFails(site)) return nullptr;
  void* p = calloc(count, size);
  if (p != nullptr) g_live_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  g_live_allocations.fetch_sub(1, std::memory_order_relaxed);
  free(p);
}

int StartThread(pthread_t* thread, void* (*entry)(void*), void* arg, const char* site) {
  if (g_seams_on.load(std::memory_order_acquire)) {
    SeamState& s = Seams();
    std::lock_guard<std::mutex> lock(s.mu);
    CountSite(Counts().thread, site);
    ++Counts().thread_total;
    if (ShouldFail(s.thread_faults, site)) return EAGAIN;
  }
  const int rc = pthread_create(thread, nullptr, entry, arg);
  if (rc == 0) g_live_threads.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

void JoinThread(pthread_t thread) {
  if (pthread_join(thread, nullptr) == 0) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
  }
}

void ConsoleLine(const char* text) {
  std::string line(text);
  line += '\n';
  DeliverConsole(line.c_str());
}

void ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  DeliverConsole(text.c_str());
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  DeliverLog(text.c_str());
}

int64_t NowMicros() {
  if (g_seams_on.load(std::memory_order_acquire)) {
    SeamState& s = Seams();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.clock_fixed) {
      const int64_t now = s.clock_now;
      s.clock_now += s.clock_step;
      return now;
    }
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

namespace seams {

void FailAllocation(const char* site, int nth) {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.alloc_faults.push_back(Fault{site ? site : "", site == nullptr, nth, 0});
  UpdateSeamsOn(s);
}

void FailThreadStart(const char* site, int nth) {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.thread_faults.push_back(Fault{site ? site : "", site == nullptr, nth, 0});
  UpdateSeamsOn(s);
}

void ClearFaults() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.alloc_faults.clear();
  s.thread_faults.clear();
  Counts() = SiteCounts();
  UpdateSeamsOn(s);
}

int64_t AllocationCalls(const char* site) {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  return CountOf(Counts().alloc, Counts().alloc_total, site);
}

int64_t ThreadStartCalls(const char* site) {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  return CountOf(Counts().thread, Counts().thread_total, site);
}

int64_t LiveAllocations() { return g_live_allocations.load(std::memory_order_relaxed); }
int64_t LiveThreads() { return g_live_threads.load(std::memory_order_relaxed); }

void StartConsoleCapture() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.console_capture = true;
  s.console.clear();
  UpdateSeamsOn(s);
}

std::string StopConsoleCapture() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.console_capture = false;
  UpdateSeamsOn(s);
  std::string out;
  out.swap(s.console);
  return out;
}

void StartLogCapture() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.log_capture = true;
  s.log.clear();
  UpdateSeamsOn(s);
}

std::string StopLogCapture() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.log_capture = false;
  UpdateSeamsOn(s);
  std::string out;
  out.swap(s.log);
  return out;
}

void SetClock(int64_t micros, int64_t step) {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.clock_fixed = true;
  s.clock_now = micros;
  s.clock_step = step;
  UpdateSeamsOn(s);
}

void ClearClock() {
  SeamState& s = Seams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.clock_fixed = false;
  UpdateSeamsOn(s);
}

}  // namespace seams
}  // namespace hdr

extern "C" HDR_API void hdrSetLogCallback(hdrLogCallback callback, void* user) {
  // A worker may still be delivering through the old sink, so retired sinks
  // are kept (reachable) for the life of the process; an application sets
  // this a handful of times at most.
  static std::mutex retired_mu;
  static std::vector<const hdr::LogSink*>* retired = new std::vector<const hdr::LogSink*>;
  const hdr::LogSink* sink =
      callback != nullptr ? new hdr::LogSink{callback, user} : nullptr;
  std::lock_guard<std::mutex> lock(retired_mu);
  const hdr::LogSink* old = hdr::g_log_sink.exchange(sink, std::memory_order_acq_rel);
  if (old != nullptr) retired->push_back(old);
}
