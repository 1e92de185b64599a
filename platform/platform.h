// Internal platform layer: every allocation, thread, console line, log line
// and clock read of the library goes through here, so that tests can fail
// any of them on purpose and count what is left behind.
#ifndef TAVIRO_PLATFORM_PLATFORM_H_
#define TAVIRO_PLATFORM_PLATFORM_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace hdr {

// Heap. `site` names the call site (a string literal such as
// "hdrSingleFrameEqualize.tables"); test seams can fail a chosen call at a
// chosen site, which stays deterministic when two workers allocate at once.
void* Allocate(size_t bytes, const char* site);
void* AllocateZeroed(size_t count, size_t size, const char* site);
// As Allocate, for a block of many megabytes that a call fills at once: on
// Linux the whole 2 MiB pages inside the block are advised for transparent
// huge pages, so fresh memory costs a fault per 2 MiB instead of one per
// 4 KiB page.
//
// Blocks of 128 KiB and more (from any of the three) are kept when released,
// with their pages, up to 16 of them and 128 MiB in all (room is made by
// freeing the oldest kept blocks no larger than the one released, else that
// one is freed), and handed out again (uncleared by
// Allocate and AllocateLarge, cleared by AllocateZeroed) for a request of at
// most their size and at least half of it: a call then costs no page faults
// for its large buffers.
void* AllocateLarge(size_t bytes, const char* site);
void Release(void* p);  // null is fine

// Worker threads with default attributes. Returns 0 on success, like
// pthread_create. The thread result is never read. The drivers start their
// workers through the worker runner (platform/worker_runner.h), which also
// carries the call's context to them.
int StartThread(pthread_t* thread, void* (*entry)(void*), void* arg, const char* site);
void JoinThread(pthread_t thread);
// For a worker that runs on the calling thread instead: true when a test
// seam fails this start (counted like a StartThread at `site`).
bool ThreadStartFails(const char* site);
// A worker the runner handed to a thread of its own choosing (a kept one)
// counts as a live thread from its start to its join, like StartThread's.
void CountThreadStarted();
void CountThreadJoined();
// False while the call's workers run on the calling thread (threads = 1).
bool WorkersOnThreads();

// Writes back and drops from every cache of every core the lines of
// [p, p + bytes), for memory that another thread rewrites next: where cores
// hand lines to each other slowly (a 15-vCPU EPYC guest takes 150 to 300 ns
// a line, more than memory), a line from memory is the cheaper one. Changes
// no data; does nothing where the target has no such instruction.
void EvictFromCaches(const void* p, size_t bytes);
// The same for rows first .. end - 1 of a plane (`row_bytes` of each row,
// rows `stride` bytes apart): one span when the rows are packed.
void EvictRows(const void* base, size_t stride, size_t row_bytes, uint32_t first, uint32_t end);

// Every console and log line is formatted on the stack, so reporting a
// failure never allocates, even when memory has run out. A line longer than
// kMaxLineBytes - 1 bytes is cut to that length and ends with a newline.
constexpr size_t kMaxLineBytes = 1024;

// Standard-output channel of the single-frame pipeline, or the callback set
// with hdrSetLogCallback when one is set (an API call's sink before both). ConsoleLine behaves like
// puts (appends a newline), ConsolePrintf like printf.
void ConsoleLine(const char* text);
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log channel: priority 6 (error), tag "taviro". Goes to the Android
// system log on Android, to the callback set with hdrSetLogCallback when one
// is set, else to stderr as formatted.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
constexpr int kLogPriorityError = 6;
constexpr const char* kLogTag = "taviro";
// A profiling line: the log channel, at the information priority where the
// route has priorities (a call's sink).
void LogProfile(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where a line goes: the single-frame pipeline's console or the log.
enum class Channel : uint8_t { kConsole, kLog };
// A formatted line (no newline added) to a channel, at the error priority.
void EmitLine(Channel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Wall clock in microseconds (gettimeofday).
int64_t NowMicros();
// A monotonic clock in nanoseconds, for the timeline of a call's phases.
int64_t NowNanos();
// The CPU the calling thread runs on, -1 where that cannot be asked.
int32_t CurrentCpu();

// Profiling clock of the two-frame pipeline (exported as td1 / td2 / tz).
// ProfileStart records a call's start in td1 and returns it; ProfileLap
// records now in td2 and returns the microseconds since `call_start` as a
// signed 32-bit value; ProfileLastStart reads td1 back (for a stage called on
// its own, outside a two-frame call).
int64_t ProfileStart();
int32_t ProfileLap(int64_t call_start);
int64_t ProfileLastStart();

}  // namespace hdr

#endif  // TAVIRO_PLATFORM_PLATFORM_H_
