// The two kernels of the fusion stage's output side on a 4000 x 3000 frame,
// in megapixels per second (destination pixels). Each runs beside its scalar
// reference in the same program so their ratio comes from one run. Both are
// driven as the fusion stage drives them: 16 rows at a time, the converter
// from cache-resident 16-row R, G, B blocks into frame-sized luma and chroma
// planes, the upsampler from the whole quarter-resolution mask into one
// reused 16-row weight block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hdrcolorgamma/color_convert.h"
#include "hdrcolorgamma/upsample_scale.h"
#include "taviro_hdr.h"

namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;
constexpr uint32_t kBlockRows = 16;

template <typename T>
std::vector<T> Values(size_t n, uint32_t seed, uint32_t mask) {
  std::vector<T> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& e : v) {
    x = x * 1664525u + 1013904223u;
    e = static_cast<T>((x >> 8) & mask);
  }
  return v;
}

void SetRate(benchmark::State& state) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  state.counters["Mpix/s"] = benchmark::Counter(
      pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

using ConvertFn = void (*)(uint16_t*, int16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                           int32_t, int32_t, uint32_t);

template <ConvertFn kConvert>
void BM_ColorConvertH2V2(benchmark::State& state) {
  const size_t block = size_t{kWidth} * kBlockRows;
  // Gamma-encoded 10-bit levels, as the gamma tables leave them.
  const std::vector<uint16_t> r = Values<uint16_t>(block, 1, 1023);
  const std::vector<uint16_t> g = Values<uint16_t>(block, 2, 1023);
  const std::vector<uint16_t> b = Values<uint16_t>(block, 3, 1023);
  std::vector<uint16_t> luma(size_t{kWidth} * kHeight);
  std::vector<int16_t> chroma(size_t{kWidth} * kHeight / 2);
  for (auto _ : state) {
    for (uint32_t y0 = 0; y0 < kHeight; y0 += kBlockRows) {
      const uint32_t rows = std::min(kBlockRows, kHeight - y0);
      kConvert(luma.data() + size_t{y0} * kWidth, chroma.data() + size_t{y0 / 2} * kWidth, r.data(),
               g.data(), b.data(), static_cast<int32_t>(rows), static_cast<int32_t>(kWidth), 0);
    }
    benchmark::DoNotOptimize(luma.data());
    benchmark::DoNotOptimize(chroma.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

using UpsampleFn = uint32_t (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint32_t);

template <UpsampleFn kUpsample>
void BM_UpsampleScale2d(benchmark::State& state) {
  const uint32_t src_width = kWidth / 4, src_height = kHeight / 4;
  const std::vector<uint8_t> mask = Values<uint8_t>(size_t{src_width} * src_height, 4, 255);
  std::vector<uint8_t> weights(size_t{kWidth} * kBlockRows);
  for (auto _ : state) {
    for (uint32_t y0 = 0; y0 < kHeight; y0 += kBlockRows) {
      kUpsample(mask.data(), weights.data(), src_width, src_height, kWidth, kHeight, y0,
                std::min(y0 + kBlockRows, kHeight));
      benchmark::DoNotOptimize(weights.data());
      benchmark::ClobberMemory();
    }
  }
  SetRate(state);
}

BENCHMARK_TEMPLATE(BM_ColorConvertH2V2, hdrColorConvertH2V2)
    ->Name("BM_ColorConvertH2V2/simd/4000x3000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ColorConvertH2V2, hdr::ref::ColorConvertH2V2)
    ->Name("BM_ColorConvertH2V2/scalar/4000x3000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_UpsampleScale2d, hdrUpsampleScale2d)
    ->Name("BM_UpsampleScale2d/simd/4000x3000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_UpsampleScale2d, hdr::ref::UpsampleScale2d)
    ->Name("BM_UpsampleScale2d/scalar/4000x3000")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
