// The fusion stage (hdrTwoFrameMotionCorrection) on one stripe of a
// 4000 x 3000 and of a 1920 x 1080 pair, and its parts:
//  - each fusion kernel beside its scalar reference;
//  - the stage itself, on inputs freshly written before every iteration
//    (a new scene of the same kind, so nothing is cache-warm from the last
//    call), with a realistic reconstructed mask (mostly 255, some highlight
//    regions falling to 0) and small motion (a few pixels);
//  - the stage's callees over one stripe as the stage drives them (16-row
//    frame-1 blocks and the ring's frame-2 rows, both to 8-bit codes,
//    RGB-to-YCbCr, mask upsampling), so that the profile of a stripe is
//    visible; the table lookups and the blend are the rest of the stage.
// Times are per stripe (one call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hdrcolorgamma/frame_converters.h"
#include "hdrfusion/fusion_kernels.h"
#include "hdrfusion/fusion_stripe.h"
#include "taviro_hdr.h"
#include "tests/support/highlight_mask.h"

namespace {

constexpr uint32_t kDivisor = 90;

// A scene pair with texture and gradients, shifted a little between the
// frames, and frame 2 darker; the seed changes it a little every iteration.
struct Pair {
  uint32_t width, height;
  std::vector<uint8_t> luma1, chroma1, luma2, chroma2;
  std::vector<uint32_t> inv[3], gamma[3];
  std::vector<uint8_t> mask;
  std::vector<int32_t> grid;
  std::vector<uint16_t> linear1, linear2;

  Pair(uint32_t w, uint32_t h)
      : width(w),
        height(h),
        luma1(size_t{w} * h),
        chroma1(size_t{w} * h / 2),
        luma2(size_t{w} * h),
        chroma2(size_t{w} * h / 2),
        grid(98),
        linear1(size_t{w} * h),
        linear2(size_t{w} * h) {
    for (int c = 0; c < 3; ++c) {
      inv[c].resize(256);
      gamma[c].resize(4096);
      for (int i = 0; i < 256; ++i) inv[c][i] = std::lround(1023.0 * std::pow(i / 255.0, 2.2));
      for (int i = 0; i < 4096; ++i) {
        gamma[c][i] = std::lround(1023.0 * std::pow(i / 4095.0, 1.0 / 2.2));
      }
    }
    // Reconstructed-mask kind: 255 where frame 1 is well exposed, a dozen
    // soft-edged highlight regions down to 0.
    mask = hdr::test::HighlightMask(h / 4, w / 4, 12, 5);
    for (int i = 0; i < 98; ++i) grid[i] = (i * 7) % 9 - 4;  // -4 .. 4 pixels
    Refill(0);
  }

  void Refill(uint32_t seed) {
    const size_t w = width;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* l1 = luma1.data() + y * w;
      uint8_t* l2 = luma2.data() + y * w;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = (x * 3 + y * 5 + seed) % 256 ^ ((x >> 4) + (y >> 5)) % 64;
        l1[x] = static_cast<uint8_t>(v);
        l2[x] = static_cast<uint8_t>((((x + 3) * 3 + (y + 2) * 5 + seed) % 256) / 2);
      }
    }
    for (size_t i = 0; i < chroma1.size(); ++i) {
      chroma1[i] = static_cast<uint8_t>(128 + ((i + seed) % 61) - 30);
      chroma2[i] = static_cast<uint8_t>(128 + ((i * 7 + seed) % 41) - 20);
    }
  }

  hdrParams Record(int stripe) {
    hdrParams p;
    std::memset(&p, 0, sizeof(p));
    p.frame1Luma = luma1.data();
    p.frame1Chroma = chroma1.data();
    p.frame2Luma = luma2.data();
    p.frame2Chroma = chroma2.data();
    p.frame1Linear = linear1.data();
    p.frame2Linear = linear2.data();
    p.width = width;
    p.height = height;
    p.mvRangeDivisor = kDivisor;
    p.lumaRatio = 40;
    p.invGammaR = inv[0].data();
    p.invGammaG = inv[1].data();
    p.invGammaB = inv[2].data();
    p.gammaR = gamma[0].data();
    p.gammaG = gamma[1].data();
    p.gammaB = gamma[2].data();
    p.motionVectors = grid.data();
    p.mask = mask.data();
    const uint32_t s0 = hdr::ComputeFusionGeometry(width, height, kDivisor).first_stripe_rows;
    p.stripeStart = stripe == 0 ? 0 : s0;
    p.stripeRows = stripe == 0 ? s0 : height - s0;
    return p;
  }
};

// --- The stage ----------------------------------------------------------------

void BM_Stage(benchmark::State& state) {
  Pair pair(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const int stripe = static_cast<int>(state.range(2));
  uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    pair.Refill(seed++);
    hdrParams p = pair.Record(stripe);
    state.ResumeTiming();
    if (hdrTwoFrameMotionCorrection(&p) != HDR_SUCCESS) state.SkipWithError("stage failed");
    benchmark::DoNotOptimize(pair.linear1.data());
  }
  const hdrParams p = pair.Record(stripe);
  state.counters["rows"] = p.stripeRows;
  state.counters["Mpix/s"] =
      benchmark::Counter(double(p.stripeRows) * pair.width * double(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Stage)
    ->ArgNames({"w", "h", "stripe"})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- The stage's callees over one stripe, as the stage drives them ------------

enum Part { kFrame1, kFrame2Ring, kColor, kUpsample };

void BM_StagePart(benchmark::State& state) {
  Pair pair(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const Part part = static_cast<Part>(state.range(2));
  const hdrParams p = pair.Record(1);
  const uint32_t w = pair.width;
  const hdr::FusionGeometry g = hdr::ComputeFusionGeometry(w, pair.height, kDivisor);
  std::vector<uint16_t> r(16 * size_t{w}), gg(16 * size_t{w}), b(16 * size_t{w});
  std::vector<uint16_t> ring(3 * 2 * size_t{g.margin} * w);
  std::vector<uint8_t> weights(16 * size_t{w});
  for (size_t i = 0; i < r.size(); ++i) r[i] = gg[i] = b[i] = static_cast<uint16_t>(i % 4096);
  const uint32_t start = p.stripeStart, end = p.stripeStart + p.stripeRows;
  uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    pair.Refill(seed++);
    state.ResumeTiming();
    switch (part) {
      case kFrame1:
        for (uint32_t y0 = start; y0 < end; y0 += 16) {
          hdr::ConvertBandToCodes(
              hdr::PackedFrame<const uint8_t>(p.frame1Luma + size_t{y0} * w,
                                              p.frame1Chroma + size_t{y0 / 2} * w, w,
                                              std::min(16u, end - y0), hdr::kH2V2),
              r.data(), gg.data(), b.data(), 0);
        }
        break;
      case kFrame2Ring: {
        // The prefill and refills: rows start - M .. end - 1 (stripe 1).
        const size_t slots = 2 * size_t{g.margin};
        uint32_t slot = 0;
        for (uint32_t y = start - g.margin; y < end; y += 16, slot = (slot + 16) % slots) {
          const size_t o = size_t{slot} * w;
          hdr::ConvertBandToCodes(
              hdr::PackedFrame<const uint8_t>(p.frame2Luma + size_t{y} * w,
                                              p.frame2Chroma + size_t{y / 2} * w, w,
                                              std::min(16u, end - y), hdr::kH2V2),
              ring.data() + o, ring.data() + slots * w + o, ring.data() + 2 * slots * w + o, 0);
        }
        break;
      }
      case kColor:
        for (uint32_t y0 = start; y0 < end; y0 += 16) {
          hdrColorConvertH2V2(
              p.frame1Linear + size_t{y0} * w,
              reinterpret_cast<int16_t*>(p.frame2Linear) + size_t{y0 / 2} * w, r.data(), gg.data(),
              b.data(), static_cast<int32_t>(std::min(16u, end - y0)), static_cast<int32_t>(w), 0);
        }
        break;
      case kUpsample:
        for (uint32_t y0 = start; y0 < end; y0 += 16) {
          hdrUpsampleScale2d(p.mask, weights.data(), w / 4, pair.height / 4, w, pair.height, y0,
                             std::min(y0 + 16, pair.height));
        }
        break;
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::DoNotOptimize(ring.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StagePart)
    ->ArgNames({"w", "h", "part"})
    ->ArgsProduct({{4000}, {3000}, {kFrame1, kFrame2Ring, kColor, kUpsample}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Kernels, SIMD beside the scalar reference --------------------------------

using SequenceFn = void (*)(int32_t, int32_t, int32_t, int32_t*);

// One image row's worth of displacements: 12 segments of width / 6 values.
template <SequenceFn kFn>
void BM_Interpolate(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> out(count);
  int32_t start = 3 << 20;
  for (auto _ : state) {
    kFn(start++, 87381, count, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["values/s"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Interpolate, hdrTwoFrameInterpolateMv)->Arg(666)->Arg(17);
BENCHMARK_TEMPLATE(BM_Interpolate, hdr::ref::InterpolateMv)->Arg(666)->Arg(17);
BENCHMARK_TEMPLATE(BM_Interpolate, hdrTwoFrameInterpolateMvRounded)->Arg(666)->Arg(17);
BENCHMARK_TEMPLATE(BM_Interpolate, hdr::ref::InterpolateMvRounded)->Arg(666)->Arg(17);

using CombineFn = void (*)(const uint8_t*, uint16_t*, uint16_t*, uint16_t*, const uint16_t*,
                           const uint16_t*, const uint16_t*, int32_t);

// One 16-row block of 4000 pixels. Weights: 0 all 255 (skipped), 1 all
// blended (0..254), 2 the realistic block (mostly 255, a highlight edge).
template <CombineFn kFn>
void BM_Combine(benchmark::State& state) {
  const int32_t count = 16 * 4000;
  std::vector<uint8_t> w(count, 255);
  const int kind = static_cast<int>(state.range(0));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = i % 4000;
    if (kind == 1) w[i] = static_cast<uint8_t>((i * 37) % 255);
    if (kind == 2 && x > 2500 && x < 3100) w[i] = x < 2600 ? static_cast<uint8_t>(2600 - x) : 0;
  }
  std::vector<uint16_t> d[3], s[3];
  for (int k = 0; k < 3; ++k) {
    d[k].assign(count, static_cast<uint16_t>(1000 + k));
    s[k].assign(count, static_cast<uint16_t>(3000 + k));
  }
  for (auto _ : state) {
    kFn(w.data(), d[0].data(), d[1].data(), d[2].data(), s[0].data(), s[1].data(), s[2].data(),
        count);
    benchmark::DoNotOptimize(d[0].data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(count) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Combine, hdrTwoFrameCombine)->ArgName("weights")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Combine, hdr::ref::Combine)->ArgName("weights")->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
