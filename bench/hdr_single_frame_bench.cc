// Single-frame pipeline throughput: the whole call on 12 MP and 2 MP 4:2:0
// frames, the histogram stage and the chroma preprocessing alone (vector
// against scalar), and, when OpenCV is present, its CLAHE on the same luma
// plane with two threads, so that the ratio comes from one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/whole_calls.h"
#include "hdrtonemap/chroma_preprocess.h"
#include "hdrtonemap/histogram_stage.h"
#include "taviro_hdr.h"
#include "tests/support/synthetic_scene.h"

#if defined(TAVIRO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using hdr::test::Frame;

const Frame& Scene(uint32_t width) {
  static Frame big = hdr::test::SyntheticScene(4000, 3000, 0, 11);
  static Frame hd = hdr::test::SyntheticScene(1920, 1080, 0, 12);
  return width == 4000 ? big : hd;
}

void SetMegapixels(benchmark::State& state, uint32_t width, uint32_t height) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(width) * height * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_SingleFrameCore(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  const Frame& input = Scene(width);
  Frame f = input;
  hdr::bench::TimeSingleFrameCalls(state, input, &f);
  SetMegapixels(state, width, height);
}
BENCHMARK(BM_SingleFrameCore)
    ->Args({4000, 3000})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_HistogramProcess(benchmark::State& state) {
  const Frame& input = Scene(4000);
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = const_cast<uint8_t*>(input.luma.data());
  std::vector<uint32_t> grid(hdr::kGridValues);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hdrHistogramProcess(&p, grid.data(), 3000, 4000));
    benchmark::ClobberMemory();
  }
  SetMegapixels(state, 4000, 3000);
}
BENCHMARK(BM_HistogramProcess)->Unit(benchmark::kMillisecond);

// The counting alone: the fast counter and the pair-by-pair reference.
template <bool kReference>
void BM_BlockHistogramCount(benchmark::State& state) {
  const Frame& input = Scene(4000);
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = const_cast<uint8_t*>(input.luma.data());
  std::vector<uint32_t> grid(hdr::kGridValues);
  for (auto _ : state) {
    std::fill(grid.begin(), grid.end(), 0u);
    if (kReference) {
      hdr::ref::SingleFrameHistogram(input.luma.data(), grid.data(), 3000, 4000);
    } else {
      hdrSingleFrameHistogram(&p, grid.data(), 3000, 4000);
    }
    benchmark::ClobberMemory();
  }
  SetMegapixels(state, 4000, 3000);
}
BENCHMARK_TEMPLATE(BM_BlockHistogramCount, false)
    ->Name("BM_BlockHistogramCount/fast")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BlockHistogramCount, true)
    ->Name("BM_BlockHistogramCount/reference")
    ->Unit(benchmark::kMillisecond);

// Preprocessing of the 4:2:0 chroma of the 12 MP frame. It rewrites the
// plane in place; repeated runs keep it a valid plane of the same size.
template <bool kReference>
void BM_ChromaPreprocess(benchmark::State& state) {
  const Frame& input = Scene(4000);
  std::vector<uint8_t> chroma = input.chroma;
  for (auto _ : state) {
    if (kReference) {
      hdr::ref::SingleFramePreprocess(input.luma.data(), 4000, chroma.data(), 4000, 1500, 2000, 2,
                                      2);
    } else {
      hdrSingleFramePreprocess(input.luma.data(), chroma.data(), 1500, 2000, 2, 2);
    }
    benchmark::ClobberMemory();
  }
  SetMegapixels(state, 4000, 3000);
}
BENCHMARK_TEMPLATE(BM_ChromaPreprocess, false)
    ->Name("BM_ChromaPreprocess/simd")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChromaPreprocess, true)
    ->Name("BM_ChromaPreprocess/scalar")
    ->Unit(benchmark::kMillisecond);

#if defined(TAVIRO_HAVE_OPENCV)
void BM_OpenCvClahe(benchmark::State& state) {
  const Frame& input = Scene(4000);
  cv::setNumThreads(2);
  const cv::Mat src(3000, 4000, CV_8UC1, const_cast<uint8_t*>(input.luma.data()));
  cv::Mat dst;
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.5, cv::Size(8, 8));
  clahe->apply(src, dst);  // warm-up
  for (auto _ : state) {
    clahe->apply(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  SetMegapixels(state, 4000, 3000);
}
BENCHMARK(BM_OpenCvClahe)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
