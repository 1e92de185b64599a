// Mask reconstruction on the 1000 x 750 quarter-resolution mask of a
// 4000 x 3000 frame: a realistic mask (highlight blobs with holes), a mask
// with nothing to fill (raster passes only), and the hostile ones: random
// bytes, winding feeds at rising levels into one long path, noise over a
// ramp, one path snaking column by column over the whole mask, and binary
// noise at the percolation threshold; beside it a plain form with its
// passes in column order and a first-in first-out flood, for the ratio.
// Also the motion-grid correction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hdrmotioncorrection/mask_reconstruction.h"
#include "taviro_hdr.h"
#include "tests/support/highlight_mask.h"
#include "tests/support/hostile_masks.h"

namespace {

constexpr uint32_t kRows = 750, kCols = 1000;

struct Images {
  std::vector<uint8_t> mask, marker;
};

// Bordered images as the two-frame driver hands them over.
Images Prepare(const std::vector<uint8_t>& interior) {
  const uint32_t w = kCols + 4;
  Images im;
  im.mask.assign(size_t{kRows + 4} * w, 0);
  im.marker = im.mask;
  for (uint32_t y = 1; y <= kRows + 2; ++y) {
    for (uint32_t x = 1; x <= kCols + 2; ++x) {
      const size_t p = size_t{y} * w + x;
      if (y == 1 || x == 1 || y == kRows + 2 || x == kCols + 2) {
        im.mask[p] = im.marker[p] = 255;
      } else {
        im.mask[p] = interior[size_t{y - 2} * kCols + (x - 2)];
      }
    }
  }
  return im;
}

const Images& Input(int kind) {
  static const Images highlights = Prepare(hdr::test::HighlightMask(kRows, kCols, 40, 3));
  static const Images full = Prepare(std::vector<uint8_t>(size_t{kRows} * kCols, 255));
  static const Images noise = [] {
    std::mt19937 rng(5);
    std::vector<uint8_t> m(size_t{kRows} * kCols);
    for (uint8_t& v : m) v = static_cast<uint8_t>(rng());
    return Prepare(m);
  }();
  static const Images feeds = Prepare(hdr::test::WindingFeedsMask(kRows, kCols));
  // Noise over a left-to-right ramp: the level at which the noise connects
  // to the edge drifts across the image, so the flood works on more levels.
  static const Images graded = [] {
    std::mt19937 rng(6);
    std::vector<uint8_t> m(size_t{kRows} * kCols);
    for (size_t i = 0; i < m.size(); ++i) {
      m[i] = static_cast<uint8_t>(std::min<uint32_t>(255, rng() % 128 + (i % kCols) * 128 / kCols));
    }
    return Prepare(m);
  }();
  static const Images serpentine = Prepare(hdr::test::SerpentineColumnsMask(kRows, kCols));
  static const Images percolation = Prepare(hdr::test::PercolationNoiseMask(kRows, kCols, 7));
  switch (kind) {
    case 0: return highlights;
    case 1: return full;
    case 2: return noise;
    case 3: return feeds;
    case 4: return graded;
    case 5: return serpentine;
    default: return percolation;
  }
}

void SetLabel(benchmark::State& state, int kind) {
  static const char* const kLabels[] = {"highlights",       "nothing-to-fill", "random-bytes",
                                        "winding-feeds",    "graded-noise",    "serpentine-columns",
                                        "percolation-noise"};
  state.SetLabel(kLabels[kind]);
  state.counters["Mpx/s"] =
      benchmark::Counter(double{kRows} * kCols * 1e-6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Reconstruct(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Images& input = Input(kind);
  Images im = input;
  int32_t result = hdrReconstruct(im.mask.data(), im.marker.data(), kRows, kCols);  // warm-up
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(im.mask.data(), input.mask.data(), im.mask.size());
    std::memcpy(im.marker.data(), input.marker.data(), im.marker.size());
    state.ResumeTiming();
    result = hdrReconstruct(im.mask.data(), im.marker.data(), kRows, kCols);
    benchmark::DoNotOptimize(im.mask.data());
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrReconstruct failed");
  SetLabel(state, kind);
}
BENCHMARK(BM_Reconstruct)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// The two raster passes alone, vector (dispatched) against the scalar form,
// on the realistic mask. Arg: 0 vector, 1 scalar.
void BM_RasterPasses(benchmark::State& state) {
  const bool scalar = state.range(0) == 1;
  const Images& input = Input(0);
  Images im = input;
  const uint32_t w = kCols + 4;
  std::vector<uint32_t> entries(size_t{kRows + 2} * (kCols + 2));
  auto run = [&] {
    hdr::ReconstructQueue queue;
    queue.entries = entries.data();
    queue.capacity = static_cast<uint32_t>(entries.size());
    if (scalar) {
      hdr::ref::ReconstructForwardPass(im.mask.data(), im.marker.data(), kRows, w);
      hdr::ref::ReconstructBackwardPass(im.mask.data(), im.marker.data(), &queue, kRows, w);
    } else {
      hdr::ReconstructForwardPass(im.mask.data(), im.marker.data(), kRows, w);
      hdr::ReconstructBackwardPass(im.mask.data(), im.marker.data(), &queue, kRows, w);
    }
  };
  run();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(im.marker.data(), input.marker.data(), im.marker.size());
    state.ResumeTiming();
    run();
    benchmark::DoNotOptimize(im.marker.data());
  }
  state.SetLabel(scalar ? "scalar" : "vector");
  state.counters["Mpx/s"] =
      benchmark::Counter(double{kRows} * kCols * 1e-6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RasterPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The plain form: passes column by column (the pixel below is the next byte
// of the inner loop only one row stride away), and a growing queue.
void ColumnOrderReconstruct(uint8_t* k, uint8_t* m, std::vector<uint32_t>* queue) {
  const uint32_t w = kCols + 4;
  for (uint32_t x = 1; x <= kCols + 2; ++x) {
    for (uint32_t y = 1; y <= kRows + 2; ++y) {
      const uint32_t p = y * w + x;
      m[p] = std::min(k[p], std::max({m[p], m[p - w], m[p - 1]}));
    }
  }
  queue->clear();
  for (uint32_t x = kCols + 2; x >= 1; --x) {
    for (uint32_t y = kRows + 2; y >= 1; --y) {
      const uint32_t p = y * w + x;
      const uint8_t s = m[p + w], e = m[p + 1];
      const uint8_t v = std::min(k[p], std::max({m[p], s, e}));
      m[p] = v;
      if ((s < v && k[p + w] > s) || (e < v && k[p + 1] > e)) queue->push_back(p);
    }
  }
  for (size_t read = 0; read < queue->size(); ++read) {
    const uint32_t p = (*queue)[read];
    for (const uint32_t q : {p - 1, p - w, p + w, p + 1}) {
      if (m[q] < m[p] && k[q] != m[q]) {
        m[q] = std::min(m[p], k[q]);
        queue->push_back(q);
      }
    }
  }
  for (uint32_t y = 0; y < kRows; ++y)
    std::memcpy(k + size_t{y} * kCols, m + (y + 2) * w + 2, kCols);
}

void BM_ReconstructColumnOrder(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const Images& input = Input(kind);
  Images im = input;
  std::vector<uint32_t> queue;
  queue.reserve(size_t{kRows + 2} * (kCols + 2));
  ColumnOrderReconstruct(im.mask.data(), im.marker.data(), &queue);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(im.mask.data(), input.mask.data(), im.mask.size());
    std::memcpy(im.marker.data(), input.marker.data(), im.marker.size());
    state.ResumeTiming();
    ColumnOrderReconstruct(im.mask.data(), im.marker.data(), &queue);
    benchmark::DoNotOptimize(im.mask.data());
  }
  SetLabel(state, kind);
}
BENCHMARK(BM_ReconstructColumnOrder)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

void BM_CorrectMotionVector(benchmark::State& state) {
  std::mt19937 rng(7);
  hdrMotionGrid raw, corrected;
  for (int i = 0; i < 49; ++i) {
    raw.vertical[i] = static_cast<int32_t>(rng() % 151) - 75;
    raw.horizontal[i] = static_cast<int32_t>(rng() % 201) - 100;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(&raw);
    hdrTwoFrameCorrectMotionVector(&raw, &corrected);
    benchmark::DoNotOptimize(&corrected);
  }
}
BENCHMARK(BM_CorrectMotionVector);

}  // namespace

BENCHMARK_MAIN();
