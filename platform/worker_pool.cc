#include "platform/worker_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace hdr {

void CpuSet::Clear() { memset(bits, 0, sizeof(bits)); }
void CpuSet::Add(uint32_t cpu) {
  if (cpu < kMaxCpus) bits[cpu / 64] |= uint64_t{1} << (cpu % 64);
}
bool CpuSet::Has(uint32_t cpu) const {
  return cpu < kMaxCpus && (bits[cpu / 64] >> (cpu % 64) & 1u) != 0;
}
uint32_t CpuSet::Count() const {
  uint32_t n = 0;
  for (uint64_t b : bits) n += static_cast<uint32_t>(__builtin_popcountll(b));
  return n;
}
bool CpuSet::Same(const CpuSet& other) const { return memcmp(bits, other.bits, sizeof(bits)) == 0; }

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
  __asm__ volatile("yield" ::: "memory");
#endif
}

#if defined(__linux__)
void ToCpuSetT(const CpuSet& in, cpu_set_t* out) {
  CPU_ZERO(out);
  for (uint32_t c = 0; c < kMaxCpus && c < CPU_SETSIZE; ++c) {
    if (in.Has(c)) CPU_SET(c, out);
  }
}
#endif

// --- cache topology ----------------------------------------------------------
// The system's own description of which CPUs share a cache, read once per
// process from the CPU topology the kernel exports (nothing else is read).
// Each CPU's group is the lowest CPU sharing its last cache level; 0xFFFF
// where the system does not say.

constexpr uint16_t kUnknownGroup = 0xFFFF;
uint16_t g_llc_group[kMaxCpus];
pthread_once_t g_topology_once = PTHREAD_ONCE_INIT;

// Reads a small text file into `buf`; false when it cannot be read.
bool ReadSmallFile(const char* path, char* buf, size_t size) {
#if defined(__linux__)
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = read(fd, buf, size - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
#else
  (void)path;
  (void)buf;
  (void)size;
  return false;
#endif
}

// The lowest CPU of a list such as "0-7,16-23".
uint16_t LowestOfList(const char* text) {
  uint32_t v = 0;
  bool any = false;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    any = true;
  }
  return any && v < kMaxCpus ? static_cast<uint16_t>(v) : kUnknownGroup;
}

void ReadTopology() {
  for (uint16_t& g : g_llc_group) g = kUnknownGroup;
  const CpuSet allowed = AllowedCpus();
  char path[128], text[256];
  for (uint32_t cpu = 0; cpu < kMaxCpus; ++cpu) {
    if (!allowed.Has(cpu)) continue;
    int best_level = -1;
    for (int index = 0; index < 10; ++index) {
      snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%u/cache/index%d/level", cpu, index);
      if (!ReadSmallFile(path, text, sizeof(text))) break;
      const int level = text[0] - '0';
      if (level <= best_level) continue;
      snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%u/cache/index%d/shared_cpu_list",
               cpu, index);
      if (!ReadSmallFile(path, text, sizeof(text))) continue;
      best_level = level;
      g_llc_group[cpu] = LowestOfList(text);
    }
  }
}

uint16_t GroupOf(uint32_t cpu) {
  pthread_once(&g_topology_once, ReadTopology);
  return cpu < kMaxCpus ? g_llc_group[cpu] : kUnknownGroup;
}

// Every other CPU of `from` (by rank) for worker 0, the rest for worker 1.
void TakeHalf(const CpuSet& from, uint32_t worker, CpuSet* out) {
  out->Clear();
  uint32_t rank = 0;
  for (uint32_t c = 0; c < kMaxCpus; ++c) {
    if (!from.Has(c)) continue;
    if (rank % 2 == worker % 2) out->Add(c);
    ++rank;
  }
}

// --- kept threads -----------------------------------------------------------

// Enough for several calls at once; a call beyond them starts threads of
// its own (kept too, while slots are left).
constexpr int kSlots = 16;
// An idle kept thread spins this long for the next share before it sleeps:
// the phases of one call follow each other within tens of microseconds.
constexpr int64_t kIdleSpinNanos = 200000;
// A joining caller spins this long before it sleeps: waking a sleeping
// thread took 50 to 150 us on a virtual machine, a share of the tone map's
// 2 ms remap at 12 MP; longer phases can afford the wake-up.
constexpr int64_t kJoinSpinNanos = 3000000;
// Spinning only pays where the machine has CPUs to spare for it.
constexpr uint32_t kSpinMinCpus = 4;

struct Slot {
  std::atomic<int> taken{0};  // a caller holds the slot (its share posted or about to be)
  std::atomic<bool> alive{false};
  pthread_t thread{};
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  std::atomic<uint64_t> posted{0};  // number of the latest share posted
  std::atomic<uint64_t> done{0};    // number of the latest share run
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> nudged{0};  // bumped to have a sleeping thread spin again
  PooledShare* share = nullptr;     // written before `posted`, read after it
  bool pinned = false;              // touched only by the slot's holder
  CpuSet affinity;
};

Slot g_slots[kSlots];
std::atomic<int> g_alive{0};
std::atomic<uint32_t> g_spin_cpus{0};  // allowed CPUs seen at the first post

bool Spinning() { return g_spin_cpus.load(std::memory_order_relaxed) >= kSpinMinCpus; }

void* SlotLoop(void* arg) {
  Slot* s = static_cast<Slot*>(arg);
  uint64_t seen = 0, nudge = 0;
  for (;;) {
    uint64_t want = s->posted.load(std::memory_order_acquire);
    if (want == seen && Spinning()) {
      const int64_t until = NowNanos() + kIdleSpinNanos;
      for (int i = 0; want == seen; ++i) {
        CpuRelax();
        want = s->posted.load(std::memory_order_acquire);
        if ((i & 63) == 63 && NowNanos() > until) break;
      }
    }
    if (want == seen) {
      pthread_mutex_lock(&s->mu);
      while ((want = s->posted.load(std::memory_order_acquire)) == seen &&
             !s->stop.load(std::memory_order_acquire) &&
             s->nudged.load(std::memory_order_acquire) == nudge) {
        pthread_cond_wait(&s->cv, &s->mu);
      }
      const uint64_t now_nudged = s->nudged.load(std::memory_order_acquire);
      pthread_mutex_unlock(&s->mu);
      if (want == seen && now_nudged != nudge && !s->stop.load(std::memory_order_acquire)) {
        nudge = now_nudged;
        continue;  // woken ahead of a share: spin for it
      }
    }
    if (want == seen) return nullptr;  // stopped
    seen = want;
    PooledShare* share = s->share;
    share->run(share->arg);
    pthread_mutex_lock(&s->mu);
    s->done.store(seen, std::memory_order_release);
    pthread_cond_broadcast(&s->cv);
    pthread_mutex_unlock(&s->mu);
  }
}

// A child of fork() has none of the parent's threads: every slot is empty
// there, and a slot some thread of the parent held is free again.
void ForgetThreadsInChild() {
  for (Slot& s : g_slots) {
    s.taken.store(0);
    s.alive.store(false);
    s.posted.store(0);
    s.done.store(0);
    s.stop.store(false);
    s.share = nullptr;
    s.pinned = false;
    pthread_mutex_init(&s.mu, nullptr);
    pthread_cond_init(&s.cv, nullptr);
  }
  g_alive.store(0);
}

pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;
void RegisterAtFork() { pthread_atfork(nullptr, nullptr, ForgetThreadsInChild); }

// The library's code must not go away under sleeping threads (dlclose):
// they are stopped and joined first. Idle threads stop at once.
__attribute__((destructor)) void StopKeptThreads() {
  for (Slot& s : g_slots) {
    if (!s.alive.load(std::memory_order_acquire)) continue;
    pthread_mutex_lock(&s.mu);
    s.stop.store(true, std::memory_order_release);
    pthread_cond_broadcast(&s.cv);
    pthread_mutex_unlock(&s.mu);
    pthread_join(s.thread, nullptr);
    s.alive.store(false);
    g_alive.fetch_sub(1);
  }
}

void Pin(Slot* s, const CpuSet* cpus) {
#if defined(__linux__) && !defined(__ANDROID__)
  if (cpus == nullptr) {
    if (!s->pinned) return;
    // Back to every CPU the process may use.
    const CpuSet all = AllowedCpus();
    cpu_set_t set;
    ToCpuSetT(all, &set);
    if (pthread_setaffinity_np(s->thread, sizeof(set), &set) == 0) s->pinned = false;
    return;
  }
  if (s->pinned && s->affinity.Same(*cpus)) return;
  cpu_set_t set;
  ToCpuSetT(*cpus, &set);
  if (pthread_setaffinity_np(s->thread, sizeof(set), &set) == 0) {
    s->affinity = *cpus;
    s->pinned = true;
  }
#elif defined(__ANDROID__)
  (void)s;
  (void)cpus;  // placement is the platform's there
#else
  (void)s;
  (void)cpus;
#endif
}

}  // namespace

CpuSet AllowedCpus() {
  CpuSet out;
  out.Clear();
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (uint32_t c = 0; c < kMaxCpus && c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) out.Add(c);
    }
    return out;
  }
#endif
  for (uint64_t& b : out.bits) b = ~uint64_t{0};
  return out;
}

bool WorkerPlacement(uint32_t worker, const CpuSet* chosen, CpuSet* out) {
  if (chosen != nullptr) {
    if (chosen->Count() >= 2) {
      TakeHalf(*chosen, worker, out);
    } else {
      *out = *chosen;
    }
    return out->Count() > 0;
  }
#if defined(__linux__)
  const int here = CurrentCpu();
  const CpuSet allowed = AllowedCpus();
  if (here < 0 || allowed.Count() < 3) return false;
  const uint16_t group = GroupOf(static_cast<uint32_t>(here));
  CpuSet near;
  near.Clear();
  for (uint32_t c = 0; c < kMaxCpus; ++c) {
    if (!allowed.Has(c) || c == static_cast<uint32_t>(here)) continue;
    if (group != kUnknownGroup && GroupOf(c) == group) near.Add(c);
  }
  if (near.Count() < 2) {
    near = allowed;
    near.bits[static_cast<uint32_t>(here) / 64] &= ~(uint64_t{1} << (here % 64));
  }
  // Both workers may use all of them: under load a worker restricted to
  // half of them waited for a busy CPU of its half (a 2.9 ms histogram
  // stripe against 2.2); the scheduler keeps two running workers apart by
  // itself, and off the calling thread's CPU is what it did not do.
  (void)worker;
  *out = near;
  return out->Count() > 0;
#else
  (void)worker;
  (void)out;
  return false;
#endif
}

bool PostShare(PooledShare* share, const CpuSet* cpus) {
  pthread_once(&g_atfork_once, RegisterAtFork);
  if (g_spin_cpus.load(std::memory_order_relaxed) == 0) {
    g_spin_cpus.store(AllowedCpus().Count(), std::memory_order_relaxed);
  }
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    int expected = 0;
    if (!s.taken.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    if (!s.alive.load(std::memory_order_relaxed)) {
      s.posted.store(0, std::memory_order_relaxed);
      s.done.store(0, std::memory_order_relaxed);
      s.stop.store(false, std::memory_order_relaxed);
      s.pinned = false;
      if (pthread_create(&s.thread, nullptr, SlotLoop, &s) != 0) {
        s.taken.store(0, std::memory_order_release);
        return false;
      }
      s.alive.store(true, std::memory_order_release);
      g_alive.fetch_add(1);
    }
    Pin(&s, cpus);
    share->slot = i;
    s.share = share;
    pthread_mutex_lock(&s.mu);
    s.posted.store(s.posted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    pthread_cond_broadcast(&s.cv);
    pthread_mutex_unlock(&s.mu);
    return true;
  }
  return false;  // every slot busy: the caller starts a thread of its own
}

void WaitShare(PooledShare* share) {
  Slot& s = g_slots[share->slot];
  const uint64_t want = s.posted.load(std::memory_order_relaxed);
  if (s.done.load(std::memory_order_acquire) != want && Spinning()) {
    const int64_t until = NowNanos() + kJoinSpinNanos;
    for (int i = 0; s.done.load(std::memory_order_acquire) != want; ++i) {
      CpuRelax();
      if ((i & 63) == 63 && NowNanos() > until) break;
    }
  }
  if (s.done.load(std::memory_order_acquire) != want) {
    pthread_mutex_lock(&s.mu);
    while (s.done.load(std::memory_order_acquire) != want) pthread_cond_wait(&s.cv, &s.mu);
    pthread_mutex_unlock(&s.mu);
  }
  s.share = nullptr;
  s.taken.store(0, std::memory_order_release);
}

void WakeIdleThreads(int count) {
  if (!Spinning()) return;
  for (int i = 0; i < kSlots && count > 0; ++i) {
    Slot& s = g_slots[i];
    if (!s.alive.load(std::memory_order_acquire)) break;
    if (s.taken.load(std::memory_order_acquire) != 0) continue;
    --count;
    pthread_mutex_lock(&s.mu);
    s.nudged.fetch_add(1, std::memory_order_release);
    pthread_cond_broadcast(&s.cv);
    pthread_mutex_unlock(&s.mu);
  }
}

int PooledThreads() { return g_alive.load(); }

}  // namespace hdr
