// The timeline of a few calls, as the library's diagnostics record it (every
// phase, and every thread's share of it: asked to start, first ran, on which
// CPU, finished, joined), drawn as a Gantt chart and summed up in numbers.
#ifndef TAVIRO_BENCH_COMPARE_TIMELINE_H_
#define TAVIRO_BENCH_COMPARE_TIMELINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr_api.h"

namespace compare {

// One call's record: its phases and shares, and its whole time.
struct CallTimeline {
  std::vector<hdrPhaseLap> laps;
  std::vector<hdrWorkerRun> runs;
  double call_ms = 0;
  int32_t caller_cpu = -1;  // where the calling thread was before the call
};

CallTimeline TimelineOf(const hdrDiagnostics& d, double call_ms, int32_t caller_cpu);

// One row per thread (the calling thread, worker 0, worker 1), each call of
// `calls` in a lane of its own inside the row, on one time axis (the
// longest call): the wait from asked to first run hatched, the run in the
// phase's colour with its CPU, the wait for the join as a thin line. Written
// as a PNG to `path`; false when it cannot be written.
bool DrawGantt(const std::string& title, const std::vector<CallTimeline>& calls,
               const std::string& path);

// Summary lines: per phase, medians over the calls of the phase's length,
// each worker's start delay, run and join wait, the caller's share, how
// often a worker first ran on the caller's CPU or both workers on one CPU.
std::vector<std::string> SummarizeTimelines(const std::string& title,
                                            const std::vector<CallTimeline>& calls);

const char* PhaseName(uint32_t phase);

// The report's helpers: the median of `v` (0 when empty), and printf to a
// string of up to 511 characters.
double MedianOf(std::vector<double> v);
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace compare

#endif  // TAVIRO_BENCH_COMPARE_TIMELINE_H_
