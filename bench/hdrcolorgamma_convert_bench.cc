// Colour kernels and the whole-frame converter on a 4000 x 3000 frame, in
// megapixels per second. Each vector kernel runs beside its scalar reference
// in the same program so their ratio comes from one run. The row kernels
// read the frame's luma row by row and write row buffers that stay in cache,
// as the converter does (only its green plane is frame-sized).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hdrcolorgamma/chroma_upsample.h"
#include "hdrcolorgamma/gamma_lookup.h"
#include "hdrcolorgamma/yuv_to_rgb.h"
#include "taviro_hdr.h"

namespace {

// The loops below rely on both sizes being multiples of 4: chroma has kHeight / 2 = 1500 rows, and
// the 4 x 4 blocks make a 1000 x 750 grid with no remainder.
constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

// Fills a buffer from a linear congruential generator, so a given seed yields the same bytes in
// every run and both versions of a kernel see identical input. The top byte is taken because the
// low bits of such a generator repeat after short periods.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

struct FrameData {
  std::vector<uint8_t> luma = Bytes(size_t{kWidth} * kHeight, 1);
  // Two chroma bytes for each 2 x 2 luma block: 1500 rows of kWidth bytes.
  std::vector<uint8_t> chroma = Bytes(size_t{kWidth} * kHeight / 2, 2);
  // A single row with two chroma bytes per pixel, reused for every luma row, so the colour kernels
  // do not pay for upsampling.
  std::vector<uint8_t> upsampled = Bytes(2 * size_t{kWidth}, 3);
  // Tables indexed by an 8-bit code. Their largest entries are 1020, 1023 and 1016, so every value
  // fits in 10 bits.
  std::vector<uint32_t> inv_r, inv_g, inv_b;
  FrameData() {
    for (uint32_t i = 0; i < 256; ++i) {
      inv_r.push_back(i * 4);
      inv_g.push_back(i * 4 + (i & 3));
      inv_b.push_back((i * i) >> 6);
    }
  }
};

// Built on the first call and shared read-only by the benchmarks. Each one fetches it before its
// timed loop, so filling the buffers is not measured. The object is deliberately never deleted,
// which avoids any destruction order at exit.
const FrameData& Data() {
  static const FrameData* data = new FrameData();
  return *data;
}

// Call after the timed loop, when iterations() holds the final count. Each iteration counts as 12
// Mpix and kIsRate divides by the elapsed time, so 10 ms per iteration reads as 1200 Mpix/s.
void SetRate(benchmark::State& state) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  state.counters["Mpix/s"] = benchmark::Counter(
      pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

using RgbRow = void (*)(const uint8_t*, const uint8_t*, uint16_t*, uint16_t*, uint16_t*, int32_t,
                        uint32_t);
using GreenRow = void (*)(const uint8_t*, const uint8_t*, uint16_t*, int32_t, uint32_t);
using HoriRow = void (*)(const uint8_t*, uint8_t*, int32_t);
using TwoRow = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);

// The kernel is a template argument, so the vector and scalar versions run through the same loop
// and differ only in the call.
template <RgbRow kRow>
void BM_YuvToRgb(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint16_t> r(kWidth), g(kWidth), b(kWidth);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      kRow(d.luma.data() + size_t{y} * kWidth, d.upsampled.data(), r.data(), g.data(), b.data(),
           kWidth, 0);
    }
    // The pointer escapes and memory is clobbered once per frame, so the compiler must treat the
    // stores as observed without adding a barrier to every row.
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

template <GreenRow kRow>
void BM_YuvToGreen(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint16_t> g(kWidth);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      kRow(d.luma.data() + size_t{y} * kWidth, d.upsampled.data(), g.data(), kWidth, 0);
    }
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// One upsampled chroma row per luma row, as the converter makes them.
template <HoriRow kRow>
void BM_ChromaUpsampleHori(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint8_t> out(2 * kWidth);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Luma rows 2k and 2k + 1 both read chroma row k, so each chroma row is expanded twice per
      // frame.
      kRow(d.chroma.data() + size_t{y / 2} * kWidth, out.data(), kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

template <TwoRow kRow>
void BM_ChromaUpsample2d(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint8_t> out(2 * kWidth);
  for (auto _ : state) {
    // The first and last rows are left out because they lack a second chroma row: y = 0 would give
    // far_row = 0 - 1, which wraps, and y = 2999 would give 1500, one past the last row.
    for (uint32_t y = 1; y + 1 < kHeight; ++y) {
      // The far row lies on the other side of the luma row from the near one: y = 1 pairs chroma
      // rows 0 and 1, y = 2 pairs rows 1 and 0.
      const uint32_t near_row = y / 2, far_row = (y % 2) ? y / 2 + 1 : y / 2 - 1;
      kRow(d.chroma.data() + size_t{near_row} * kWidth, d.chroma.data() + size_t{far_row} * kWidth,
           out.data(), kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The converter's per-row table work on its own, to see what bounds it.
void BM_InvGammaGreenScale(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint16_t> r(kWidth), g(kWidth), b(kWidth);
  std::vector<uint8_t> weights(4 * kWidth);
  hdrYuvtorgb(d.luma.data(), d.upsampled.data(), r.data(), g.data(), b.data(), kWidth, 0);
  const std::vector<uint16_t> g8 = g;
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      // The row is converted in place, so it is restored from the 8-bit codes.
      std::copy(g8.begin(), g8.end(), g.begin());
      // Weights cycle through four row slots, so the output stays at 16000 bytes however many rows
      // are processed.
      hdrInvGammaGreenScale(r.data(), g.data(), b.data(), weights.data() + (y % 4) * kWidth,
                            d.inv_r.data(), d.inv_g.data(), d.inv_b.data(), kWidth);
    }
    benchmark::DoNotOptimize(weights.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void BM_InvGammaGreen(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint16_t> g(kWidth);
  hdrYuvtog(d.luma.data(), d.upsampled.data(), g.data(), kWidth, 0);
  const std::vector<uint16_t> g8 = g;
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Without this restore the next pass would index the 256-entry table with its own output,
      // which reaches 1023. The copy is inside the timed loop, so its cost is part of the result.
      std::copy(g8.begin(), g8.end(), g.begin());
      hdrInvGammaGreen(g.data(), d.inv_g.data(), kWidth);
    }
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

using BlockRow = void (*)(const uint8_t*, uint8_t*, uint32_t);
template <BlockRow kRow>
void BM_DownsampleScale16(benchmark::State& state) {
  const FrameData& d = Data();
  std::vector<uint8_t> out(kWidth / 4);
  for (auto _ : state) {
    // Each call consumes four luma rows and writes one row of kWidth / 4 bytes, 750 calls per
    // frame. The rate therefore counts input pixels.
    for (uint32_t y = 0; y + 4 <= kHeight; y += 4) {
      kRow(d.luma.data() + size_t{y} * kWidth, out.data(), kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void BM_TwoColorGammaInverseMaskH2V2(benchmark::State& state) {
  const FrameData& d = Data();
  const uint32_t frame_index = static_cast<uint32_t>(state.range(0));
  // Both outputs are allocated and zero-filled before timing starts, so first-touch page faults
  // stay out of the loop.
  std::vector<uint16_t> green(size_t{kWidth} * kHeight);
  std::vector<uint8_t> mask(size_t{kWidth / 4 + 4} * (kHeight / 4 + 4));
  for (auto _ : state) {
    // Height is passed before width here, unlike the usual order.
    const int32_t result = hdrTwoColorGammaInverseMaskH2V2(
        d.luma.data(), d.chroma.data(), d.inv_r.data(), d.inv_g.data(), d.inv_b.data(), mask.data(),
        green.data(), kHeight, kWidth, frame_index, 0);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The explicit names give each pair a common prefix, so a filter on BM_Yuvtorgb runs both versions
// together.
BENCHMARK_TEMPLATE(BM_YuvToRgb, hdrYuvtorgb)
    ->Name("BM_Yuvtorgb/simd")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_YuvToRgb, hdr::ref::YuvToRgb)
    ->Name("BM_Yuvtorgb/scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_YuvToGreen, hdrYuvtog)->Name("BM_Yuvtog/simd")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_YuvToGreen, hdr::ref::YuvToGreen)
    ->Name("BM_Yuvtog/scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChromaUpsampleHori, hdrChromaUpsampleHori)
    ->Name("BM_ChromaUpsampleHori/simd")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChromaUpsampleHori, hdr::ref::ChromaUpsampleHori)
    ->Name("BM_ChromaUpsampleHori/scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChromaUpsample2d, hdrChromaUpsample2d)
    ->Name("BM_ChromaUpsample2d/simd")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChromaUpsample2d, hdr::ref::ChromaUpsample2d)
    ->Name("BM_ChromaUpsample2d/scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvGammaGreenScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvGammaGreen)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DownsampleScale16, hdrDownsampleScale16)
    ->Name("BM_DownsampleScale16/simd")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DownsampleScale16, hdr::ref::DownsampleScale16)
    ->Name("BM_DownsampleScale16/scalar")
    ->Unit(benchmark::kMillisecond);
// Runs once per frame index, reported separately as frame:1 and frame:2.
BENCHMARK(BM_TwoColorGammaInverseMaskH2V2)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("frame")
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
