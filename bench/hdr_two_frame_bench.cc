// Two-frame pipeline: the whole hdrTwoFrameCore call on 4000 x 3000 and
// 1920 x 1080 scene pairs (frame 1 refilled before every call, since the
// call writes its output over it), its first call in the process apart from
// the steady state, and each phase alone through the stages the driver
// calls, on the data the real call hands them.
//
// Run the first-call cases on their own for a clean first call, e.g.
//   build/bench/hdr_two_frame_bench --benchmark_filter=FirstCall/4000
// (the process's earlier allocations decide how glibc serves the two linear
// frames).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/whole_calls.h"
#include "hdr/two_frame_core.h"
#include "hdrfusion/fusion_stripe.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/platform.h"
#include "taviro_hdr.h"
#include "tests/support/scene_pair.h"

#if defined(TAVIRO_HAVE_OPENCV_PHOTO)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

using hdr::test::ScenePair;

constexpr uint32_t kDivisor = 90;  // +-33 rows and +-44 columns at 12 MP

void Quiet(int, const char*, const char*, void*) {}

const hdr::test::GammaTables& Tables() {
  static const hdr::test::GammaTables t = hdr::test::TestGammaTables();
  return t;
}

const ScenePair& Pair(uint32_t width) {
  auto make = [](uint32_t w, uint32_t h) {
    hdr::test::ScenePairOptions o;
    o.width = w;
    o.height = h;
    o.ratio = 2.5;
    o.shift_x = 5;
    o.shift_y = -3;
    return hdr::test::MakeScenePair(o);
  };
  if (width == 4000) {
    static const ScenePair big = make(4000, 3000);
    return big;
  }
  static const ScenePair hd = make(1920, 1080);
  return hd;
}

void SetMegapixels(benchmark::State& state, uint32_t width, uint32_t height) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(width) * height * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Resident-set figures of this process in bytes (0 when /proc is missing).
int64_t ProcStatusBytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, key, n) == 0) {
      std::sscanf(line + n, " %lld", reinterpret_cast<long long*>(&kb));
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}
// Resets the peak resident set to the current one (Linux 4.0 and later).
bool ResetPeakResident() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

struct Call {
  explicit Call(const ScenePair& input) : in(input), pair(input) {}
  hdrParams Record() { return hdr::test::TwoFrameRecord(pair, Tables(), kDivisor); }
  void Refill() {
    std::memcpy(pair.luma1.data(), in.luma1.data(), in.luma1.size());
    std::memcpy(pair.chroma1.data(), in.chroma1.data(), in.chroma1.size());
  }
  const ScenePair& in;
  ScenePair pair;
};

// The whole call, steady state: one call before the loop, frame 1 refilled
// before each timed call.
void BM_TwoFrameCore(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  Call call(Pair(width));
  int32_t result = 0;
  hdrParams p = call.Record();
  hdrTwoFrameCore(&p, &result);
  for (auto _ : state) {
    state.PauseTiming();
    call.Refill();
    p = call.Record();
    state.ResumeTiming();
    hdrTwoFrameCore(&p, &result);
    benchmark::DoNotOptimize(result);
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrTwoFrameCore failed");
  SetMegapixels(state, width, height);
}

using hdr::bench::PhaseTimes;

double Millis(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3;
}

// Each phase of a call, from the call's diagnostics, with the page faults
// and system time of the process during the call.
struct PhaseSums {
  PhaseTimes phases;
  double faults = 0, system_ms = 0;
  int calls = 0;

  // One call with its timeline kept; the timing runs for the call alone.
  void Call(benchmark::State& state, hdrParams* p, int32_t* result) {
    hdrDiagnostics d;
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    state.ResumeTiming();
    *result = hdr::bench::TwoFrameCoreTimed(p, &d);
    state.PauseTiming();
    getrusage(RUSAGE_SELF, &after);
    phases.Add(d);
    faults += static_cast<double>(after.ru_minflt - before.ru_minflt);
    system_ms += Millis(after.ru_stime) - Millis(before.ru_stime);
    ++calls;
  }
  void Report(benchmark::State& state) const {
    const double n = calls == 0 ? 1 : calls;
    for (int i = 0; i < PhaseTimes::kPhases; ++i) {
      state.counters[PhaseTimes::kNames[i]] = phases.ms[i] / n;
    }
    state.counters["faults"] = faults / n;
    state.counters["sys_ms"] = system_ms / n;
  }
};

// The whole call, steady state, with the time of each phase (ms) averaged
// over the calls: one call before the loop, frame 1 refilled before each.
void BM_TwoFrameCorePhases(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  Call call(Pair(width));
  int32_t result = 0;
  hdrParams p = call.Record();
  hdrTwoFrameCore(&p, &result);
  PhaseSums sums;
  for (auto _ : state) {
    state.PauseTiming();
    call.Refill();
    p = call.Record();
    sums.Call(state, &p, &result);
    state.ResumeTiming();
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrTwoFrameCore failed");
  sums.Report(state);
}

// The first call of the process (one iteration), with its phases and the
// growth of the resident set it caused at its peak.
void BM_TwoFrameCoreFirstCall(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  Call call(Pair(width));
  int32_t result = 0;
  const bool peak_known = ResetPeakResident();
  const int64_t before = ProcStatusBytes("VmRSS:");
  PhaseSums sums;
  for (auto _ : state) {
    state.PauseTiming();
    hdrParams p = call.Record();
    sums.Call(state, &p, &result);
    state.ResumeTiming();
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrTwoFrameCore failed");
  sums.Report(state);
  if (peak_known) {
    state.counters["peak_MB"] = static_cast<double>(ProcStatusBytes("VmHWM:") - before) / 1e6;
  }
}

#if defined(TAVIRO_HAVE_OPENCV_PHOTO)
// What the call is measured against: OpenCV's AlignMTB + MergeMertens on
// the same two frames as BGR (converted beforehand, outside the timing),
// with two threads.
void BM_OpenCvAlignMergeMertens(benchmark::State& state) {
  const ScenePair& in = Pair(static_cast<uint32_t>(state.range(0)));
  const int rows = static_cast<int>(in.height), cols = static_cast<int>(in.width);
  auto to_bgr = [rows, cols](const std::vector<uint8_t>& luma, const std::vector<uint8_t>& chroma) {
    cv::Mat nv21(rows * 3 / 2, cols, CV_8UC1);
    std::memcpy(nv21.data, luma.data(), luma.size());
    std::memcpy(nv21.data + luma.size(), chroma.data(), chroma.size());
    cv::Mat bgr;
    cv::cvtColor(nv21, bgr, cv::COLOR_YUV2BGR_NV21);  // the pair is NV21 (Cr first)
    return bgr;
  };
  std::vector<cv::Mat> bgr = {to_bgr(in.luma1, in.chroma1), to_bgr(in.luma2, in.chroma2)};
  std::vector<cv::Mat> aligned;
  cv::Mat fused;
  const int threads = cv::getNumThreads();
  cv::setNumThreads(2);
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB();
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  for (auto _ : state) {
    align->process(bgr, aligned);
    merge->process(aligned, fused);
    benchmark::DoNotOptimize(fused.data);
  }
  cv::setNumThreads(threads);
}
#endif

// ------------------------------------------------------------- phases

// Every intermediate of one call, built with the stages in the driver's
// order, for timing each stage on the data it really gets.
struct Stages {
  explicit Stages(const ScenePair& input) : pair(input) {
    p = hdr::test::TwoFrameRecord(pair, Tables(), kDivisor);
    const uint32_t w = p.width, h = p.height;
    linear1.resize(size_t{w} * h);
    linear2.resize(size_t{w} * h);
    mask_bytes = size_t{w / 4 + 4} * (h / 4 + 4);
    bordered_mask.assign(mask_bytes, 0);
    p.frame1Linear = linear1.data();
    p.frame2Linear = linear2.data();
    Convert(1, bordered_mask.data(), linear1.data());
    Convert(2, nullptr, linear2.data());
    hdrTwoFrameGetRatio(&p, &p.lumaRatio);
    Project(&columns1, &rows1, &set1, 1);
    Project(&columns2, &rows2, &set2, 2);
    geometry = hdr::TwoFrameCorrelationGeometry(w, h, kDivisor);
    hdr::CorrelateProjections(set1, set2, geometry, &raw);
    hdrTwoFrameCorrectMotionVector(&raw, &corrected);
    // Mask and marker with the ring of 255 the driver paints around the
    // interior; the marker's interior stays 0.
    marker.assign(mask_bytes, 0);
    PaintRing(bordered_mask.data());
    PaintRing(marker.data());
    filled_mask = bordered_mask;
    std::vector<uint8_t> m = marker;
    hdrReconstruct(filled_mask.data(), m.data(), h / 4, w / 4);
    // Both fusion stripes, for the tone map's input.
    p.mask = filled_mask.data();
    p.motionVectors = &corrected.vertical[0];
    s0 = hdr::ComputeFusionGeometry(w, h, kDivisor).first_stripe_rows;
    FuseStripe(0, s0);
    FuseStripe(s0, h - s0);
    fused_luma = linear1;
    fused_chroma = linear2;
  }
  void PaintRing(uint8_t* image) const {
    const size_t w4 = p.width / 4, h4 = p.height / 4, pitch = w4 + 4;
    std::memset(image + pitch + 1, 255, w4 + 2);
    std::memset(image + pitch * (h4 + 2) + 1, 255, w4 + 2);
    for (size_t y = 1; y <= h4 + 2; ++y) image[y * pitch + 1] = image[y * pitch + w4 + 2] = 255;
  }
  // Frame `frame` to linear green; with a mask, frame 1's highlight mask too.
  void Convert(uint32_t frame, uint8_t* mask, uint16_t* linear) {
    hdrTwoColorGammaInverseMaskH2V2(frame == 1 ? p.frame1Luma : p.frame2Luma,
                                    frame == 1 ? p.frame1Chroma : p.frame2Chroma, p.invGammaR,
                                    p.invGammaG, p.invGammaB, mask, linear, p.height, p.width,
                                    mask != nullptr ? 1 : 2, p.chromaOrder);
  }
  void Project(std::vector<uint32_t>* columns, std::vector<uint32_t>* rows, hdrProjectionSet* set,
               uint32_t frame) {
    hdr::bench::ProjectFrame(p, columns, rows, set, frame);
  }
  int32_t FuseStripe(uint32_t start, uint32_t rows) {
    hdrParams q = p;
    q.stripeStart = start;
    q.stripeRows = rows;
    return hdrTwoFrameMotionCorrection(&q);
  }
  ScenePair pair;
  hdrParams p;
  std::vector<uint16_t> linear1, linear2, fused_luma, fused_chroma;
  size_t mask_bytes = 0;
  std::vector<uint8_t> bordered_mask, marker, filled_mask;
  std::vector<uint32_t> columns1, rows1, columns2, rows2;
  hdrProjectionSet set1, set2;
  hdr::CorrelationGeometry geometry;
  hdrMotionGrid raw, corrected;
  uint32_t s0 = 0;
};

Stages& StagesFor(uint32_t width) {
  if (width == 4000) {
    static Stages big(Pair(4000));
    return big;
  }
  static Stages hd(Pair(1920));
  return hd;
}

// Frame 1's conversion with its mask, inputs refilled before each call.
void BM_PhaseConversion(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> mask(s.mask_bytes, 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(s.pair.luma1.data(), Pair(s.p.width).luma1.data(), s.pair.luma1.size());
    std::memcpy(s.pair.chroma1.data(), Pair(s.p.width).chroma1.data(), s.pair.chroma1.size());
    state.ResumeTiming();
    s.Convert(1, mask.data(), s.linear1.data());
  }
  SetMegapixels(state, s.p.width, s.p.height);
}

void BM_PhaseRatio(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  // The stage objects' linear planes now hold the fused frame: convert again.
  hdrParams q = s.p;
  std::vector<uint16_t> l1(s.linear1.size()), l2(s.linear2.size());
  s.Convert(1, nullptr, l1.data());
  s.Convert(2, nullptr, l2.data());
  q.frame1Linear = l1.data();
  q.frame2Linear = l2.data();
  uint32_t ratio = 0;
  for (auto _ : state) {
    hdrTwoFrameGetRatio(&q, &ratio);
    benchmark::DoNotOptimize(ratio);
  }
  SetMegapixels(state, s.p.width, s.p.height);
}

// Frame 2's projections (scaled by the ratio) into a set zeroed before each.
void BM_PhaseProjections(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  std::vector<uint16_t> l2(s.linear2.size());
  s.Convert(2, nullptr, l2.data());
  hdrParams q = s.p;
  q.frame2Linear = l2.data();
  std::vector<uint32_t> columns, rows;
  hdrProjectionSet set;
  for (auto _ : state) {
    state.PauseTiming();
    columns.assign(size_t{8} * q.width, 0);
    rows.assign(size_t{8} * q.height, 0);
    for (uint32_t k = 0; k < 8; ++k) {
      set.bandColumnSums[k] = columns.data() + size_t{k} * q.width;
      set.stripeRowSums[k] = rows.data() + size_t{k} * q.height;
    }
    state.ResumeTiming();
    hdrTwoFrameProjections(&q, &set, 2);
    benchmark::ClobberMemory();
  }
  SetMegapixels(state, s.p.width, s.p.height);
}

void BM_PhaseCorrelation(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  hdrMotionGrid raw;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hdr::CorrelateProjections(s.set1, s.set2, s.geometry, &raw));
    benchmark::ClobberMemory();
  }
}

// The reconstruction on the bordered mask and marker, refilled before each.
void BM_PhaseReconstruction(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> mask, marker;
  for (auto _ : state) {
    state.PauseTiming();
    mask = s.bordered_mask;
    marker = s.marker;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        hdrReconstruct(mask.data(), marker.data(), s.p.height / 4, s.p.width / 4));
  }
}

// One fusion stripe (stripe 0, the larger), on one thread.
void BM_PhaseFusionStripe(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  int32_t result = 0;
  for (auto _ : state) result = s.FuseStripe(0, s.s0);
  if (result != HDR_SUCCESS) state.SkipWithError("fusion failed");
  SetMegapixels(state, s.p.width, s.s0);
}

// The tone map of the fused planes into frame 1's, fused planes refilled
// before each call.
void BM_PhaseToneMap(benchmark::State& state) {
  Stages& s = StagesFor(static_cast<uint32_t>(state.range(0)));
  std::vector<uint16_t> luma(s.fused_luma.size()), chroma(s.fused_chroma.size());
  std::vector<uint8_t> out_luma(s.pair.luma1.size()), out_chroma(s.pair.chroma1.size());
  int32_t result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(luma.data(), s.fused_luma.data(), luma.size() * sizeof(uint16_t));
    std::memcpy(chroma.data(), s.fused_chroma.data(), chroma.size() * sizeof(uint16_t));
    hdrParams q = s.p;
    q.frame2Luma = reinterpret_cast<uint8_t*>(luma.data());
    q.frame2Chroma = reinterpret_cast<uint8_t*>(chroma.data());
    q.frame1Luma = out_luma.data();
    q.frame1Chroma = out_chroma.data();
    state.ResumeTiming();
    result = hdrTwoFrameTonemap(&q);
  }
  if (result != HDR_SUCCESS) state.SkipWithError("tone map failed");
  SetMegapixels(state, s.p.width, s.p.height);
}

}  // namespace

// First calls before anything else of the process's heap traffic.
BENCHMARK(BM_TwoFrameCoreFirstCall)
    ->Arg(4000)
    ->Arg(1920)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFrameCore)
    ->Args({4000, 3000})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFrameCorePhases)
    ->Args({4000, 3000})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#if defined(TAVIRO_HAVE_OPENCV_PHOTO)
BENCHMARK(BM_OpenCvAlignMergeMertens)
    ->Arg(4000)
    ->Arg(1920)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PhaseConversion)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseRatio)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseProjections)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseCorrelation)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseReconstruction)
    ->Arg(4000)
    ->Arg(1920)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseFusionStripe)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseToneMap)->Arg(4000)->Arg(1920)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  hdrSetLogCallback(&Quiet, nullptr);  // the calls' profiling lines
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
