// What the whole-call benchmarks share: the timed loop of the single-frame
// call on freshly filled planes, the projections of a frame, and the phase
// times of the two-frame call from its diagnostics.
#ifndef TAVIRO_BENCH_WHOLE_CALLS_H_
#define TAVIRO_BENCH_WHOLE_CALLS_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hdr/two_frame_core.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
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

// The phases of a two-frame call as its diagnostics time them, summed over
// calls: milliseconds per phase, in the order the call runs them.
struct PhaseTimes {
  static constexpr int kPhases = 8;
  static constexpr const char* kNames[kPhases] = {"conv",   "ratio", "proj",   "corr",
                                                  "fusion", "hist",  "curves", "remap"};
  static constexpr uint32_t kIds[kPhases] = {
      HDR_PHASE_CONVERSION, HDR_PHASE_RATIO,     HDR_PHASE_PROJECTIONS, HDR_PHASE_MOTION,
      HDR_PHASE_FUSION,     HDR_PHASE_HISTOGRAM, HDR_PHASE_CURVES,      HDR_PHASE_REMAP};
  double ms[kPhases] = {};

  void Add(const hdrDiagnostics& d) {
    for (uint32_t i = 0; i < d.lapCount; ++i) {
      for (int k = 0; k < kPhases; ++k) {
        if (d.laps[i].phase == kIds[k]) {
          ms[k] += static_cast<double>(d.laps[i].endNanos - d.laps[i].beginNanos) / 1e6;
        }
      }
    }
  }
};

// hdrTwoFrameCore on `p` with the driver's timeline kept in `d`.
inline int32_t TwoFrameCoreTimed(hdrParams* p, hdrDiagnostics* d) {
  hdrDiagnosticsInit(d);
  return hdr::TwoFrameCore(p, nullptr, d).result();
}

}  // namespace bench
}  // namespace hdr

#endif  // TAVIRO_BENCH_WHOLE_CALLS_H_
