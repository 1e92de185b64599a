#include "platform/platform.h"

#include <errno.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <atomic>

#include "platform/call_context.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"

#if defined(__ANDROID__)
#include <android/log.h>
#endif

// Nothing here allocates, locks a std::mutex or builds a std::string: a
// failure is reported under memory exhaustion too, and no C++ exception can
// start inside the library (it is built without exceptions).

namespace hdr {
namespace {

// Locks a pthread mutex for a scope; the default mutex cannot fail to lock
// when used like this, so the result is not examined.
class Lock {
 public:
  explicit Lock(pthread_mutex_t* mu) : mu_(mu) { pthread_mutex_lock(mu_); }
  ~Lock() { pthread_mutex_unlock(mu_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* mu_;
};

// --- test seams -----------------------------------------------------------
// Everything below is reached only when `g_seams_on` is set; the fast path of
// each platform call reads that one flag. The state has fixed capacity, so a
// call under test allocates exactly what it would allocate in the field.

constexpr int kMaxFaults = 32;
constexpr size_t kSiteBytes = 96;
constexpr int kMaxSites = 128;
constexpr size_t kCaptureBytes = size_t{1} << 20;

struct Fault {
  char site[kSiteBytes];  // empty with any_site
  bool any_site;
  int64_t nth;
  int64_t seen;
};

struct FaultList {
  Fault items[kMaxFaults];
  int count;
};

// Site names are the call sites' string literals, so keeping the pointer is
// enough; they are compared by text.
struct SiteCount {
  const char* site;
  int64_t calls;
};

struct SiteCounts {
  SiteCount items[kMaxSites];
  int count;
  int64_t total;
};

// Captured text goes into a buffer obtained when the capture starts (on the
// test's side of a call); text beyond it is dropped and flagged.
struct Capture {
  bool on;
  bool overflowed;
  char* text;
  size_t size;
};

struct SeamState {
  pthread_mutex_t mu;
  FaultList alloc_faults;
  FaultList thread_faults;
  SiteCounts alloc_counts;
  SiteCounts thread_counts;
  Capture console;
  Capture log;
  bool clock_fixed;
  int64_t clock_now;
  int64_t clock_step;
  seams::FiredFault alloc_fired;
  seams::FiredFault thread_fired;
};

SeamState g_seams = {
    PTHREAD_MUTEX_INITIALIZER, {}, {}, {}, {}, {}, {}, false, 0, 0, {nullptr, 0}, {nullptr, 0}};

std::atomic<bool> g_seams_on{false};
std::atomic<int64_t> g_live_allocations{0};
std::atomic<int64_t> g_live_threads{0};

void UpdateSeamsOn(const SeamState& s) {
  const bool on = s.alloc_faults.count != 0 || s.thread_faults.count != 0 || s.console.on ||
                  s.log.on || s.clock_fixed;
  g_seams_on.store(on, std::memory_order_release);
}

bool SameSite(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// True when this call should fail; counts the call against every fault it
// matches and disarms the one that fires.
bool ShouldFail(FaultList* faults, const char* site) {
  bool fail = false;
  for (int i = 0; i < faults->count;) {
    Fault& f = faults->items[i];
    if ((f.any_site || (site != nullptr && SameSite(f.site, site))) && ++f.seen == f.nth) {
      fail = true;
      faults->items[i] = faults->items[--faults->count];
      continue;
    }
    ++i;
  }
  return fail;
}

void Arm(FaultList* faults, const char* site, int nth) {
  if (faults->count == kMaxFaults) return;  // more faults than any test arms
  Fault& f = faults->items[faults->count++];
  f.any_site = site == nullptr;
  snprintf(f.site, sizeof(f.site), "%s", site ? site : "");
  f.nth = nth;
  f.seen = 0;
}

void CountSite(SiteCounts* counts, const char* site) {
  ++counts->total;
  for (int i = 0; i < counts->count; ++i) {
    if (SameSite(counts->items[i].site, site)) {
      ++counts->items[i].calls;
      return;
    }
  }
  if (counts->count < kMaxSites) counts->items[counts->count++] = SiteCount{site ? site : "", 1};
}

int64_t CountOf(const SiteCounts& counts, const char* site) {
  if (site == nullptr) return counts.total;
  for (int i = 0; i < counts.count; ++i) {
    if (SameSite(counts.items[i].site, site)) return counts.items[i].calls;
  }
  return 0;
}

void StartCapture(Capture* c) {
  if (c->text == nullptr) c->text = static_cast<char*>(malloc(kCaptureBytes));  // kept for reuse
  c->on = c->text != nullptr;
  c->overflowed = false;
  c->size = 0;
}

void Append(Capture* c, const char* text) {
  const size_t n = strlen(text);
  const size_t room = kCaptureBytes - c->size;
  const size_t take = n < room ? n : room;
  memcpy(c->text + c->size, text, take);
  c->size += take;
  if (take < n) c->overflowed = true;
}

size_t StopCapture(Capture* c, const char** text, bool* overflowed) {
  c->on = false;
  *text = c->text != nullptr ? c->text : "";
  *overflowed = c->overflowed;
  const size_t n = c->size;
  c->size = 0;
  return n;
}

// Counts a call at its site and tells whether an armed fault fails it,
// remembering the latest call failed so.
bool CountAndCheck(SiteCounts* counts, FaultList* faults, seams::FiredFault* fired,
                   const char* site) {
  CountSite(counts, site);
  if (!ShouldFail(faults, site)) return false;
  *fired = seams::FiredFault{site ? site : "", CountOf(*counts, site)};
  return true;
}

bool AllocationFails(const char* site) {
  if (!g_seams_on.load(std::memory_order_acquire)) return false;
  Lock lock(&g_seams.mu);
  return CountAndCheck(&g_seams.alloc_counts, &g_seams.alloc_faults, &g_seams.alloc_fired, site);
}

// True when a capture took the text.
bool Captured(Capture SeamState::*which, const char* text) {
  if (!g_seams_on.load(std::memory_order_acquire)) return false;
  Lock lock(&g_seams.mu);
  Capture& c = g_seams.*which;
  if (!c.on) return false;
  Append(&c, text);
  return true;
}

// --- call context ---------------------------------------------------------

thread_local CallContext* t_context = nullptr;
thread_local char t_last_error[kMaxLineBytes] = {};

// Copies a line without its trailing newline and blanks (several fixed
// texts end in a blank), cut to the buffer.
void KeepLine(char (&to)[kMaxLineBytes], const char* text) {
  size_t n = strlen(text);
  if (n >= kMaxLineBytes) n = kMaxLineBytes - 1;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  memcpy(to, text, n);
  to[n] = '\0';
}

// The first failure line of a call wins; a worker that logs at the same time
// as another finds the slot taken and leaves it.
void KeepFailure(CallContext* c, const char* text) {
  int empty = 0;
  if (!c->failure_state.compare_exchange_strong(empty, 1, std::memory_order_acq_rel)) return;
  KeepLine(c->failure, text);
  c->failure_state.store(2, std::memory_order_release);
}

bool DeliverToCallback(const char* text, int priority);

// True when the calling thread is inside an API call: the line then went to
// the call's sink, or the application's callback, or nowhere, and never to
// a stream.
bool DeliverToCallContext(const char* text, int priority) {
  CallContext* c = t_context;
  if (c == nullptr) return false;
  if (priority >= kSinkPriorityError) KeepFailure(c, text);
  if (priority < c->min_priority) return true;
  if (c->sink != nullptr) {
    c->sink(priority, text, c->user);
  } else {
    DeliverToCallback(text, priority);
  }
  return true;
}

// --- log sink -------------------------------------------------------------
// Two slots hold callback pairs; `g_log_current` names the one in use (-1:
// the default sink). A delivery counts itself into its slot's readers and
// re-checks that the slot is still current, so a replacement only rewrites
// the idle slot once its readers are gone and, before it returns, waits for
// the deliveries still running through the pair it replaced. Replacing the
// callback thus needs no memory and leaves nothing behind.

struct LogSlot {
  std::atomic<hdrLogCallback> callback{nullptr};
  std::atomic<void*> user{nullptr};
  std::atomic<int32_t> readers{0};
};

LogSlot g_log_slots[2];
std::atomic<int> g_log_current{-1};
pthread_mutex_t g_log_writer = PTHREAD_MUTEX_INITIALIZER;

void WaitForReaders(const LogSlot& slot) {
  while (slot.readers.load(std::memory_order_seq_cst) != 0) sched_yield();
}

// True when a callback took the line, at `priority`.
bool DeliverToCallback(const char* text, int priority) {
  for (;;) {
    const int i = g_log_current.load(std::memory_order_seq_cst);
    if (i < 0) return false;
    LogSlot& slot = g_log_slots[i];
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (g_log_current.load(std::memory_order_seq_cst) == i) {
      const hdrLogCallback callback = slot.callback.load(std::memory_order_relaxed);
      callback(priority, kLogTag, text, slot.user.load(std::memory_order_relaxed));
      slot.readers.fetch_sub(1, std::memory_order_release);
      return true;
    }
    slot.readers.fetch_sub(1, std::memory_order_release);  // replaced meanwhile: look again
  }
}

// On a stream every line ends with a newline, so that lines written without
// one do not run together; sinks and callbacks get the text as it is.
void PutLine(const char* text, FILE* stream) {
  fputs(text, stream);
  const size_t n = strlen(text);
  if (n > 0 && text[n - 1] != '\n') fputc('\n', stream);
}

void DeliverLog(const char* text, int priority) {
  if (DeliverToCallContext(text, priority)) return;
  if (Captured(&SeamState::log, text)) return;
  // The record API's lines, profiling included, reach the callback as the
  // log has them: at the error priority.
  if (DeliverToCallback(text, kLogPriorityError)) return;
#if defined(__ANDROID__)
  __android_log_print(kLogPriorityError, kLogTag, "%s", text);
#else
  PutLine(text, stderr);
#endif
}

// An application that set a log callback gets the console lines too, since
// standard output may be discarded (Android) or carry its own data.
void DeliverConsole(const char* text) {
  if (DeliverToCallContext(text, kSinkPriorityError)) return;
  if (Captured(&SeamState::console, text)) return;
  if (DeliverToCallback(text, kLogPriorityError)) return;
  PutLine(text, stdout);
  fflush(stdout);
}

// One line in a stack buffer. A line that does not fit is cut and still
// ends with a newline, as every line of the library does.
struct Line {
  char text[kMaxLineBytes];
};

void FormatV(Line* line, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void FormatV(Line* line, const char* format, va_list args) {
  const int n = vsnprintf(line->text, sizeof(line->text), format, args);
  if (n < 0) {
    line->text[0] = '\0';
  } else if (static_cast<size_t>(n) >= sizeof(line->text)) {
    line->text[sizeof(line->text) - 2] = '\n';
  }
}

void Format(Line* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Format(Line* line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(line, format, args);
  va_end(args);
}

}  // namespace

namespace {

// Counts a block obtained.
void* Tracked(void* p) {
  if (p != nullptr) g_live_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

}  // namespace

namespace {

// Blocks of at least kKeepFrom bytes stay with their pages between calls.
// The heap gives such blocks back to the system when they are freed (they
// are mapped on their own, or the heap's top is trimmed past them), and the
// next call faults every page in again: at 64 x 64 a tone map spent a
// quarter of its time in the kernel faulting in its two 256 KiB grids, and
// the one-thread fusion call at 12 MP took 7000 to 8500 faults. Up to
// kKeptBlocks idle blocks, kKeptBytesLimit bytes in all, wait for a request
// of at most their size and at least half of it (the smallest that fits);
// live ones are listed so that Release knows their size. Room is made by
// giving back the oldest kept blocks no larger than the one released, never
// a larger one: giving back a kept 48 MB plane unmaps it inside whichever
// call came by (a 24 MP tone map after a fusion of that size took 15 ms
// instead of 8), and keeping none of a new size made every call of it fault
// its buffers in again.
constexpr size_t kKeepFrom = size_t{128} << 10;
constexpr int kKeptBlocks = 16;
constexpr size_t kKeptBytesLimit = size_t{128} << 20;
constexpr int kLiveListed = 64;

struct Block {
  void* p;
  size_t bytes;
  uint64_t order;  // when a kept block was released, to give back the oldest first
};

pthread_mutex_t g_blocks_mu = PTHREAD_MUTEX_INITIALIZER;
Block g_live_blocks[kLiveListed];
Block g_kept_blocks[kKeptBlocks];  // empty slots have p == nullptr
size_t g_kept_bytes = 0;
uint64_t g_release_order = 0;
std::atomic<int> g_listed{0};  // live blocks listed, so that small releases skip the lock

void ListLive(void* p, size_t bytes) {
  for (Block& b : g_live_blocks) {
    if (b.p == nullptr) {
      b = Block{p, bytes, 0};
      g_listed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  // More large blocks live at once than any call holds: this one goes back
  // to the heap on release like a small one.
}

void* TakeKept(size_t bytes) {
  int best = -1;
  for (int i = 0; i < kKeptBlocks; ++i) {
    const Block& b = g_kept_blocks[i];
    if (b.p == nullptr || b.bytes < bytes || b.bytes / 2 > bytes) continue;
    if (best < 0 || b.bytes < g_kept_blocks[best].bytes) best = i;
  }
  if (best < 0) return nullptr;
  const Block b = g_kept_blocks[best];
  g_kept_blocks[best] = Block{nullptr, 0, 0};
  g_kept_bytes -= b.bytes;
  ListLive(b.p, b.bytes);
  return b.p;
}

// A block of `bytes` (>= kKeepFrom): a kept one, else fresh from the heap.
void* ObtainBlock(size_t bytes, bool* fresh) {
  {
    Lock lock(&g_blocks_mu);
    if (void* p = TakeKept(bytes)) {
      *fresh = false;
      return p;
    }
  }
  *fresh = true;
  void* p = malloc(bytes);
  if (p != nullptr) {
    Lock lock(&g_blocks_mu);
    ListLive(p, bytes);
  }
  return p;
}

void AdviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only the whole 2 MiB pages inside the block: the advice never reaches
  // memory the block does not own.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

// Releases a block: a listed one is kept, making room by giving back the
// oldest kept blocks that are no larger than it; when that does not make
// room, the block itself goes back to the heap.
void ReleaseBlock(void* p) {
  void* to_free[kKeptBlocks + 1];
  int frees = 0;
  if (g_listed.load(std::memory_order_relaxed) > 0) {
    Lock lock(&g_blocks_mu);
    for (Block& b : g_live_blocks) {
      if (b.p != p) continue;
      const Block released{b.p, b.bytes, 0};
      b = Block{nullptr, 0, 0};
      g_listed.fetch_sub(1, std::memory_order_relaxed);
      for (;;) {
        int empty = -1, oldest = -1;
        for (int i = 0; i < kKeptBlocks; ++i) {
          const Block& k = g_kept_blocks[i];
          if (k.p == nullptr) {
            empty = i;
          } else if (k.bytes <= released.bytes &&
                     (oldest < 0 || k.order < g_kept_blocks[oldest].order)) {
            oldest = i;
          }
        }
        if (empty >= 0 && g_kept_bytes + released.bytes <= kKeptBytesLimit) {
          g_kept_blocks[empty] = Block{released.p, released.bytes, ++g_release_order};
          g_kept_bytes += released.bytes;
          p = nullptr;
          break;
        }
        if (oldest < 0) break;  // only larger blocks kept: this one goes back
        to_free[frees++] = g_kept_blocks[oldest].p;
        g_kept_bytes -= g_kept_blocks[oldest].bytes;
        g_kept_blocks[oldest] = Block{nullptr, 0, 0};
      }
      break;
    }
  }
  for (int i = 0; i < frees; ++i) free(to_free[i]);
  free(p);
}

}  // namespace

void* Allocate(size_t bytes, const char* site) {
  if (AllocationFails(site)) return nullptr;
  if (bytes < kKeepFrom) return Tracked(malloc(bytes));
  bool fresh = false;
  return Tracked(ObtainBlock(bytes, &fresh));
}

void* AllocateZeroed(size_t count, size_t size, const char* site) {
  if (AllocationFails(site)) return nullptr;
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (bytes < kKeepFrom) return Tracked(calloc(count, size));
  bool fresh = false;
  void* p = ObtainBlock(bytes, &fresh);
  if (p != nullptr) memset(p, 0, bytes);
  return Tracked(p);
}

void* AllocateLarge(size_t bytes, const char* site) {
  if (AllocationFails(site)) return nullptr;
  bool fresh = false;
  void* p = bytes >= kKeepFrom ? ObtainBlock(bytes, &fresh) : malloc(bytes);
  if (p == nullptr) return nullptr;
  // A block the heap or the keep hands out again keeps the pages it has.
  if (fresh) AdviseHugePages(p, bytes);
  return Tracked(p);
}

void Release(void* p) {
  if (p == nullptr) return;
  g_live_allocations.fetch_sub(1, std::memory_order_relaxed);
  ReleaseBlock(p);
}

bool ThreadStartFails(const char* site) {
  if (!g_seams_on.load(std::memory_order_acquire)) return false;
  Lock lock(&g_seams.mu);
  return CountAndCheck(&g_seams.thread_counts, &g_seams.thread_faults, &g_seams.thread_fired, site);
}

int StartThread(pthread_t* thread, void* (*entry)(void*), void* arg, const char* site) {
  if (ThreadStartFails(site)) return EAGAIN;
  const int rc = pthread_create(thread, nullptr, entry, arg);
  if (rc == 0) g_live_threads.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

void JoinThread(pthread_t thread) {
  if (pthread_join(thread, nullptr) == 0) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
  }
}

void CountThreadStarted() { g_live_threads.fetch_add(1, std::memory_order_relaxed); }
void CountThreadJoined() { g_live_threads.fetch_sub(1, std::memory_order_relaxed); }

bool WorkersOnThreads() {
  const CallContext* c = t_context;
  return c == nullptr || !c->inline_threads;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool HasClflushopt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 23)) != 0;
}

__attribute__((target("clflushopt"))) void EvictLinesOpt(const char* p, const char* end) {
  // The instruction only reads the address; its prototype lacks the const.
  for (; p < end; p += 64) _mm_clflushopt(const_cast<char*>(p));
}

void EvictLinesPlain(const char* p, const char* end) {
  for (; p < end; p += 64) _mm_clflush(p);
}
#endif

}  // namespace

namespace {

// The lines from the one that holds p[0] to the one that holds p[bytes - 1],
// without waiting for them.
void EvictSpan(const void* p, size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  const char* begin =
      reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63});
  const char* end = static_cast<const char*>(p) + bytes;
#if defined(__x86_64__) || defined(__i386__)
  // Asked once; a function-local static would need the C++ runtime's guard.
  static std::atomic<int> known{0};  // 0: not asked yet, 1: no, 2: yes
  int opt = known.load(std::memory_order_relaxed);
  if (opt == 0) {
    opt = HasClflushopt() ? 2 : 1;
    known.store(opt, std::memory_order_relaxed);
  }
  if (opt == 2) {
    EvictLinesOpt(begin, end);
  } else {
    EvictLinesPlain(begin, end);
  }
#elif defined(__aarch64__)
  // The smallest data cache line of the system, in 4-byte words: CTR_EL0.DminLine.
  uint64_t ctr = 0;
  __asm__ volatile("mrs %0, ctr_el0" : "=r"(ctr));
  const size_t line = size_t{4} << ((ctr >> 16) & 0xF);
  for (const char* q = begin; q < end; q += line) {
    __asm__ volatile("dc civac, %0" : : "r"(q) : "memory");
  }
#else
  (void)begin;
  (void)end;
#endif
}

// The evictions issued so far complete before the hand-over.
void EvictionsDone() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_sfence();  // clflushopt is weakly ordered
#elif defined(__aarch64__)
  __asm__ volatile("dsb ish" : : : "memory");
#endif
}

}  // namespace

void EvictFromCaches(const void* p, size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  EvictSpan(p, bytes);
  EvictionsDone();
}

void EvictRows(const void* base, size_t stride, size_t row_bytes, uint32_t first, uint32_t end) {
  if (base == nullptr || end <= first) return;
  const char* b = static_cast<const char*>(base);
  if (stride == row_bytes) {
    EvictSpan(b + stride * first, stride * (end - first));
  } else {
    for (uint32_t y = first; y < end; ++y) EvictSpan(b + stride * y, row_bytes);
  }
  EvictionsDone();
}

void ConsoleLine(const char* text) {
  Line line;
  Format(&line, "%s\n", text);
  DeliverConsole(line.text);
}

namespace {

// Formats a line on the stack and hands it to the console (kConsole) or the
// log at `priority`.
void DeliverFormatted(Channel channel, int priority, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void DeliverFormatted(Channel channel, int priority, const char* format, va_list args) {
  Line line;
  FormatV(&line, format, args);
  if (channel == Channel::kConsole) {
    DeliverConsole(line.text);
  } else {
    DeliverLog(line.text, priority);
  }
}

}  // namespace

void ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DeliverFormatted(Channel::kConsole, kSinkPriorityError, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DeliverFormatted(Channel::kLog, kSinkPriorityError, format, args);
  va_end(args);
}

void LogProfile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DeliverFormatted(Channel::kLog, kSinkPriorityInfo, format, args);
  va_end(args);
}

void EmitLine(Channel channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DeliverFormatted(channel, kSinkPriorityError, format, args);
  va_end(args);
}

int64_t NowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int32_t CurrentCpu() {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}

int64_t NowMicros() {
  if (g_seams_on.load(std::memory_order_acquire)) {
    Lock lock(&g_seams.mu);
    if (g_seams.clock_fixed) {
      const int64_t now = g_seams.clock_now;
      g_seams.clock_now += g_seams.clock_step;
      return now;
    }
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

CallContext* CurrentCallContext() { return t_context; }

const char* LastError() { return t_last_error; }

void SetLastError(const char* text) { KeepLine(t_last_error, text != nullptr ? text : ""); }

void SetLastErrorf(const char* format, ...) {
  Line line;
  va_list args;
  va_start(args, format);
  FormatV(&line, format, args);
  va_end(args);
  SetLastError(line.text);
}

void SetCurrentCallContext(CallContext* context) { t_context = context; }

CallContextScope::CallContextScope(CallContext* context) : previous_(t_context) {
  t_context = context;
}

CallContextScope::~CallContextScope() { t_context = previous_; }

namespace seams {

void FailAllocation(const char* site, int nth) {
  Lock lock(&g_seams.mu);
  Arm(&g_seams.alloc_faults, site, nth);
  UpdateSeamsOn(g_seams);
}

void FailThreadStart(const char* site, int nth) {
  Lock lock(&g_seams.mu);
  Arm(&g_seams.thread_faults, site, nth);
  UpdateSeamsOn(g_seams);
}

void ClearFaults() {
  Lock lock(&g_seams.mu);
  g_seams.alloc_faults.count = 0;
  g_seams.thread_faults.count = 0;
  g_seams.alloc_counts.count = 0;
  g_seams.alloc_counts.total = 0;
  g_seams.thread_counts.count = 0;
  g_seams.thread_counts.total = 0;
  g_seams.alloc_fired = FiredFault{nullptr, 0};
  g_seams.thread_fired = FiredFault{nullptr, 0};
  UpdateSeamsOn(g_seams);
}

FiredFault LastFiredAllocation() {
  Lock lock(&g_seams.mu);
  return g_seams.alloc_fired;
}

FiredFault LastFiredThreadStart() {
  Lock lock(&g_seams.mu);
  return g_seams.thread_fired;
}

int64_t AllocationCalls(const char* site) {
  Lock lock(&g_seams.mu);
  return CountOf(g_seams.alloc_counts, site);
}

int64_t ThreadStartCalls(const char* site) {
  Lock lock(&g_seams.mu);
  return CountOf(g_seams.thread_counts, site);
}

int64_t LiveAllocations() { return g_live_allocations.load(std::memory_order_relaxed); }

size_t KeptBytes() {
  Lock lock(&g_blocks_mu);
  return g_kept_bytes;
}

void DropKeptBlocks() {
  Block kept[kKeptBlocks];
  {
    Lock lock(&g_blocks_mu);
    for (int i = 0; i < kKeptBlocks; ++i) {
      kept[i] = g_kept_blocks[i];
      g_kept_blocks[i] = Block{nullptr, 0, 0};
    }
    g_kept_bytes = 0;
  }
  for (const Block& b : kept) free(b.p);
}
int64_t LiveThreads() { return g_live_threads.load(std::memory_order_relaxed); }

void StartConsoleCapture() {
  Lock lock(&g_seams.mu);
  StartCapture(&g_seams.console);
  UpdateSeamsOn(g_seams);
}

size_t StopConsoleCaptureText(const char** text, bool* overflowed) {
  Lock lock(&g_seams.mu);
  const size_t n = StopCapture(&g_seams.console, text, overflowed);
  UpdateSeamsOn(g_seams);
  return n;
}

void StartLogCapture() {
  Lock lock(&g_seams.mu);
  StartCapture(&g_seams.log);
  UpdateSeamsOn(g_seams);
}

size_t StopLogCaptureText(const char** text, bool* overflowed) {
  Lock lock(&g_seams.mu);
  const size_t n = StopCapture(&g_seams.log, text, overflowed);
  UpdateSeamsOn(g_seams);
  return n;
}

void SetClock(int64_t micros, int64_t step) {
  Lock lock(&g_seams.mu);
  g_seams.clock_fixed = true;
  g_seams.clock_now = micros;
  g_seams.clock_step = step;
  UpdateSeamsOn(g_seams);
}

void ClearClock() {
  Lock lock(&g_seams.mu);
  g_seams.clock_fixed = false;
  UpdateSeamsOn(g_seams);
}

}  // namespace seams
}  // namespace hdr

extern "C" HDR_API void hdrSetLogCallback(hdrLogCallback callback, void* user) {
  hdr::Lock lock(&hdr::g_log_writer);
  const int old = hdr::g_log_current.load(std::memory_order_seq_cst);
  int next = -1;
  if (callback != nullptr) {
    next = old == 0 ? 1 : 0;
    hdr::LogSlot& slot = hdr::g_log_slots[next];
    // Deliveries that counted themselves in here found the slot idle and are
    // backing off; none reads the pair being written.
    hdr::WaitForReaders(slot);
    slot.callback.store(callback, std::memory_order_relaxed);
    slot.user.store(user, std::memory_order_relaxed);
  }
  hdr::g_log_current.store(next, std::memory_order_seq_cst);
  // From here no delivery starts through the old pair; let the running ones
  // finish, so the caller may free the old `user` once this returns.
  if (old >= 0) hdr::WaitForReaders(hdr::g_log_slots[old]);
}
