// One equalisation stripe (the upper half of a 4000 x 3000 H2V2 frame) with
// the vector rows on each compiled target and with the scalar oracle, and
// the epsilon filter on a 640 x 480 plane. Throughput in megapixels per
// second of the stripe (or plane).
#include <benchmark/benchmark.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrtonemap/epsilon_filter.h"
#include "hdrtonemap/single_frame_remap.h"
#include "taviro_hdr.h"

namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

// A scene with gradients and texture, chroma in signed form, and the block
// curves of a moderate contrast boost.
struct Scene {
  Scene()
      : luma(size_t{kWidth} * kHeight), chroma(size_t{kWidth} * (kHeight / 2)), grid(64 * 1024) {
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const int v = static_cast<int>((x * 200) / kWidth + (y * 50) / kHeight) +
                      static_cast<int>(rng() % 9) - 4;
        luma[size_t{y} * kWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    for (auto& c : chroma) c = static_cast<uint8_t>(static_cast<int>(rng() % 61) - 30);
    for (uint32_t b = 0; b < 64; ++b) {
      const uint32_t bend = 40 + b;  // curves k + 1 bent upwards in the darks
      for (uint32_t k = 0; k < 1024; ++k) {
        const uint32_t lift = (bend * k * (1024 - k)) >> 16;
        grid[b * 1024 + k] = k + 1 + lift;
      }
    }
  }
  hdrParams Record() {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame1Luma = luma.data();
    p.frame1Chroma = chroma.data();
    p.width = kWidth;
    p.height = kHeight;
    p.chromaFormat = 0;
    p.histograms = grid.data();
    p.stripeStart = 0;
    p.stripeEnd = 1500;  // the driver's first stripe of 3000 rows
    return p;
  }
  std::vector<uint8_t> luma, chroma;
  std::vector<uint32_t> grid;
};

Scene& SharedScene() {
  static Scene scene;
  return scene;
}

void RunStripe(benchmark::State& state, int32_t (*fn)(hdrParams*)) {
  Scene& scene = SharedScene();
  hdrParams p = scene.Record();
  // Equalising in place repeatedly drifts the image a little; the cost per
  // pixel does not depend on the values.
  for (auto _ : state) {
    if (fn(&p) != HDR_SUCCESS) state.SkipWithError("equalisation failed");
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * 1500 / 1e6, benchmark::Counter::kIsRate);
}

void BM_EqualizeStripeReference(benchmark::State& state) {
  RunStripe(state, &hdr::ref::RemapSingleFrameRecord);
}

void BM_EqualizeStripeTarget(benchmark::State& state, int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
  RunStripe(state, &hdrSingleFrameEqualize);
  hwy::SetSupportedTargetsForTest(0);
}

void BM_EqualizeStripeBest(benchmark::State& state) { RunStripe(state, &hdrSingleFrameEqualize); }

void BM_EpsilonFilter(benchmark::State& state,
                      void (*fn)(int16_t*, int16_t*, int32_t, int32_t, int32_t, int32_t)) {
  const int32_t rows = 480, cols = 640;
  std::vector<int16_t> image(size_t{rows} * cols), scratch(image.size());
  std::mt19937 rng(3);
  for (auto& v : image) v = static_cast<int16_t>(rng() % 1024);
  for (auto _ : state) {
    fn(scratch.data(), image.data(), rows, cols, cols, 64);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * rows * cols / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_EqualizeStripe/reference", BM_EqualizeStripeReference)
      ->Unit(benchmark::kMillisecond);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_EqualizeStripe/") + hwy::TargetName(target)).c_str(),
        BM_EqualizeStripeTarget, target)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_EqualizeStripe/best", BM_EqualizeStripeBest)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EpsilonFilter/640x480/reference", BM_EpsilonFilter,
                               &hdr::ref::EpsilonFilterSmooth)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_EpsilonFilter/640x480/best", BM_EpsilonFilter,
                               &epsilonFilterSmooth)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
