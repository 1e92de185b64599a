// Worker threads that outlive the phase they served: the worker runner hands
// a share to one, which runs it and waits, spinning a little and then
// asleep, for the next (of this call or a later one). A new thread costs 15
// to 30 us to start and often 50 us to 1 ms until it first runs, at every
// phase of every call; a kept thread picks a share up within microseconds
// and its caches already hold the code and the tables.
//
// Where the workers run: a CPU set per share (the integrator's, or what
// WorkerPlacement picks near the calling thread), applied to the kept
// thread only when it changes.
#ifndef TAVIRO_PLATFORM_WORKER_POOL_H_
#define TAVIRO_PLATFORM_WORKER_POOL_H_

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// CPU numbers 0 .. kMaxCpus - 1, as the scheduler counts them.
constexpr uint32_t kMaxCpus = 1024;
struct CpuSet {
  uint64_t bits[kMaxCpus / 64];
  void Clear();
  void Add(uint32_t cpu);
  bool Has(uint32_t cpu) const;
  uint32_t Count() const;
  bool Same(const CpuSet& other) const;
};

// The CPUs the calling thread may run on (all of kMaxCpus where that cannot
// be asked).
CpuSet AllowedCpus();

// Where worker `worker` (0 or 1) of a phase runs. With `chosen` (the
// integrator's set, null for none) the workers take its CPUs, split between
// them when it has two or more, so that the two never share one. Without it:
// the CPUs that share the calling thread's last cache level (the topology
// the system reports), within the allowed set, less the calling thread's own
// CPU (the whole allowed set less that CPU when that leaves fewer than two),
// for both workers. False: no restriction worth applying (fewer than three
// CPUs, or nothing known).
bool WorkerPlacement(uint32_t worker, const CpuSet* chosen, CpuSet* out);

// A share handed to a kept thread.
struct PooledShare {
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
  int slot = -1;  // filled by PostShare
};

// Hands `share` to an idle kept thread (started now when none is idle), on
// the CPUs of `cpus` (null: wherever the system puts it). False, running
// nothing, when no thread can be had.
bool PostShare(PooledShare* share, const CpuSet* cpus);
// Returns once the posted share has run; its writes are visible then.
void WaitShare(PooledShare* share);

// Has up to `count` idle kept threads (the first ones) spin again for a
// share: a caller about to start a phase of two workers after one of one
// calls this, so that the second worker need not be woken from its sleep
// (30 to 50 us) when its share comes. Nothing where spinning does not pay.
void WakeIdleThreads(int count);

// The number of kept threads alive (started and not stopped), for tests.
int PooledThreads();

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_WORKER_POOL_H_
