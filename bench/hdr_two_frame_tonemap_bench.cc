// The two-frame tone map as the driver calls it, on 4000 x 3000 and
// 1920 x 1080 fused planes refilled before every call (the driver hands it
// planes the fusion workers have just written), and its chroma kernel on
// one 4000-value row with each compiled target and with the scalar
// reference.
#include <benchmark/benchmark.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrtonemap/two_frame_remap.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/platform.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"

namespace {

// A fused scene: a gradient room with texture and a bright window near the
// top of the 10-bit range; chroma within +-600.
struct FusedScene {
  FusedScene(uint32_t w, uint32_t h)
      : width(w),
        height(h),
        luma(size_t{w} * h),
        chroma(size_t{w} * (h / 2)),
        fresh_luma(luma.size()),
        fresh_chroma(chroma.size()),
        out_luma(luma.size()),
        out_chroma(chroma.size()) {
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        int v = static_cast<int>(60 + (x * 400) / w + (y * 200) / h) +
                static_cast<int>(rng() % 41) - 20;
        if (x > w / 2 && y < h / 3) v = 1000 + static_cast<int>(rng() % 24);
        luma[size_t{y} * w + x] = static_cast<uint16_t>(v < 0 ? 0 : v > 1023 ? 1023 : v);
      }
    }
    for (auto& c : chroma) c = static_cast<int16_t>(static_cast<int>(rng() % 1201) - 600);
  }
  void Refill() {
    memcpy(fresh_luma.data(), luma.data(), luma.size() * sizeof(uint16_t));
    memcpy(fresh_chroma.data(), chroma.data(), chroma.size() * sizeof(int16_t));
  }
  hdrParams Record() {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame2Luma = reinterpret_cast<uint8_t*>(fresh_luma.data());
    p.frame2Chroma = reinterpret_cast<uint8_t*>(fresh_chroma.data());
    p.frame1Luma = out_luma.data();
    p.frame1Chroma = out_chroma.data();
    p.width = width;
    p.height = height;
    return p;
  }
  uint32_t width, height;
  std::vector<uint16_t> luma;
  std::vector<int16_t> chroma;
  std::vector<uint16_t> fresh_luma;
  std::vector<int16_t> fresh_chroma;
  std::vector<uint8_t> out_luma, out_chroma;
};

// The two laps of a call's profiling lines, in microseconds since its start.
std::string Laps(const std::string& log) {
  std::string laps;
  for (size_t at = log.find("HDR  "); at != std::string::npos; at = log.find("HDR  ", at + 1)) {
    size_t digits = log.find_first_of("0123456789", at);
    const size_t end = log.find(' ', digits);
    laps += (laps.empty() ? "laps us: " : ", ") + log.substr(digits, end - digits);
  }
  return laps;
}

void BM_TwoFrameTonemap(benchmark::State& state, uint32_t width, uint32_t height) {
  FusedScene scene(width, height);
  std::string log;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Refill();
    hdrParams p = scene.Record();
    // The profiling lines go to the capture buffer, not the terminal.
    hdr::seams::StartLogCapture();
    hdr::ProfileStart();
    state.ResumeTiming();
    if (hdrTwoFrameTonemap(&p) != HDR_SUCCESS) state.SkipWithError("tone map failed");
    benchmark::ClobberMemory();
    state.PauseTiming();
    log = hdr::seams::StopLogCapture();
    state.ResumeTiming();
  }
  state.SetLabel(Laps(log));  // of the last call: counting, then curves
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * width * height / 1e6, benchmark::Counter::kIsRate);
}

using ChromaFn = void (*)(const int16_t*, uint8_t*, const uint16_t*, int32_t);

void BM_ChromaRow(benchmark::State& state, ChromaFn fn, int64_t target) {
  if (target != 0) hwy::SetSupportedTargetsForTest(target);
  constexpr int32_t kCount = 4000;
  std::mt19937 rng(9);
  std::vector<int16_t> in(kCount);
  std::vector<uint16_t> gains(kCount / 2);
  std::vector<uint8_t> out(kCount);
  for (auto& c : in) c = static_cast<int16_t>(static_cast<int>(rng() % 1201) - 600);
  for (auto& g : gains) g = static_cast<uint16_t>(rng() % 256);
  for (auto _ : state) {
    fn(in.data(), out.data(), gains.data(), kCount);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (target != 0) hwy::SetSupportedTargetsForTest(0);
  state.counters["Mvalues/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCount / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_TwoFrameTonemap/4000x3000", BM_TwoFrameTonemap, 4000u, 3000u)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_TwoFrameTonemap/1920x1080", BM_TwoFrameTonemap, 1920u, 1080u)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_TwoFrameChromaRow/4000/reference", BM_ChromaRow,
                               &hdr::ref::TwoFrameChromaProcess, int64_t{0});
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_TwoFrameChromaRow/4000/") + hwy::TargetName(target)).c_str(), BM_ChromaRow,
        &hdrTwoFrameChromaProcess, target);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
