// What the whole-call benchmarks share: the timed loop of the single-frame
// call on freshly filled planes, the projections of a frame, and the
// collector of the two-frame call's profiling lines.
#ifndef TAVIRO_BENCH_WHOLE_CALLS_H_
#define TAVIRO_BENCH_WHOLE_CALLS_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace bench {

// Times hdrSingleFrameCore on `frame` (4:2:0, the size of `input`), its
// planes copied from `input` outside the timing before every call, after one
// untimed call; fails the benchmark unless the calls succeed.
inline void TimeSingleFrameCalls(benchmark::State& state, const hdr::test::Frame& input,
                                 hdr::test::Frame* frame) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = frame->luma.data();
  p.frame1Chroma = frame->chroma.data();
  p.width = input.width;
  p.height = input.height;
  p.chromaFormat = 0;
  int32_t result = 0;
  hdrSingleFrameCore(&p, &result);  // warm-up
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame->luma.data(), input.luma.data(), frame->luma.size());
    std::memcpy(frame->chroma.data(), input.chroma.data(), frame->chroma.size());
    state.ResumeTiming();
    hdrSingleFrameCore(&p, &result);
    benchmark::DoNotOptimize(result);
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrSingleFrameCore failed");
}

// The projections of frame 1 or 2 of `p` (linear planes filled) into
// `columns` and `rows`, which `set` then points into.
inline void ProjectFrame(const hdrParams& p, std::vector<uint32_t>* columns,
                         std::vector<uint32_t>* rows, hdrProjectionSet* set, uint32_t frame) {
  columns->assign(size_t{8} * p.width, 0);
  rows->assign(size_t{8} * p.height, 0);
  for (uint32_t k = 0; k < 8; ++k) {
    set->bandColumnSums[k] = columns->data() + size_t{k} * p.width;
    set->stripeRowSums[k] = rows->data() + size_t{k} * p.height;
  }
  hdrTwoFrameProjections(&p, set, frame);
}

// The two-frame call's profiling lines, collected through the log callback:
// one line after each phase, microseconds since the call began, the lap
// being the line's last number.
struct PhaseLog {
  static constexpr int kLaps = 8;
  static constexpr const char* kNames[kLaps] = {"conv",   "ratio", "proj",   "corr",
                                                "fusion", "hist",  "curves", "remap"};
  int64_t laps[kLaps] = {};
  int count = 0;
};

// A log callback; `user` is the PhaseLog to fill.
inline void CollectLap(int, const char*, const char* message, void* user) {
  PhaseLog* log = static_cast<PhaseLog*>(user);
  if (std::strncmp(message, "Profiling:", 10) != 0) return;
  // The lap is the line's last number ("frame1 &2" come before it).
  const char* end = message + std::strlen(message);
  while (end > message && (end[-1] < '0' || end[-1] > '9')) --end;
  const char* digits = end;
  while (digits > message && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == end || log->count >= PhaseLog::kLaps) return;
  log->laps[log->count++] = std::strtoll(digits, nullptr, 10);
}

}  // namespace bench
}  // namespace hdr

#endif  // TAVIRO_BENCH_WHOLE_CALLS_H_
