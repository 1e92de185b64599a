// Replaces the C allocation functions of the process with glibc's own
// entry points plus a count of usable bytes, so that a call's peak can be
// read around it. Only this program is affected; the library is unchanged.
#include "bench/compare/alloc_meter.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <stdlib.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_baseline{0};

void Add(void* p) {
  if (p == nullptr) return;
  const int64_t bytes = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = g_in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Remove(void* p) {
  if (p == nullptr) return;
  g_in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

namespace compare {

void ResetPeak() {
  const int64_t now = g_in_use.load(std::memory_order_relaxed);
  g_baseline.store(now, std::memory_order_relaxed);
  g_peak.store(now, std::memory_order_relaxed);
}

int64_t PeakAboveBaseline() {
  return g_peak.load(std::memory_order_relaxed) - g_baseline.load(std::memory_order_relaxed);
}

}  // namespace compare

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Add(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Add(p);
  return p;
}

void* realloc(void* old, size_t n) {
  Remove(old);
  void* p = __libc_realloc(old, n);
  // A failed realloc keeps the old block.
  Add(p != nullptr || n == 0 ? p : old);
  return p;
}

void free(void* p) {
  Remove(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  Add(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (p == nullptr && n != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }

}  // extern "C"
