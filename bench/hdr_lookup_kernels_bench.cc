// The vector lookup kernels of this round beside their scalar references,
// on every SIMD target the CPU runs (the same program, so each ratio comes
// from one run): the conversion's level lookups and weights, the fusion's
// blend and gamma lookups (weights all 255, mixed, all blended), and the 64
// block curves. Rows of 4000 pixels, as at 12 MP.
#include <benchmark/benchmark.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hdrcolorgamma/level_lookup.h"
#include "hdrfusion/gamma_fuse.h"
#include "hdrtonemap/block_curve.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/tone_curve.h"

namespace {

// A multiple of 32 but not of 64 (4000 = 62 * 64 + 32), so a loop that takes 64 pixels a step has
// 32 left over at the end of the row.
constexpr uint32_t kWidth = 4000;

// Repeatable pseudo-random input: the same seed gives the reference and each SIMD target identical
// data. The multiply and add wrap modulo 2^32 by design. A mask of the form 2^k - 1 gives values
// from 0 to mask; 1023, for example, keeps ten bits.
std::vector<uint32_t> Values(size_t n, uint32_t seed, uint32_t mask) {
  std::vector<uint32_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& e : v) {
    x = x * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the lowest
    // eight are dropped. That leaves 24 usable bits for the mask.
    e = (x >> 8) & mask;
  }
  return v;
}

// Converts element by element without a range check, so the caller's mask has to fit T: at most
// 255 for uint8_t and 65535 for uint16_t.
template <class T>
std::vector<T> Narrow(const std::vector<uint32_t>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// Target 0: the scalar reference; otherwise that Highway target.
void Select(int64_t target) { hwy::SetSupportedTargetsForTest(target); }

std::string TargetName(int64_t target) {
  return target == 0 ? "reference" : hwy::TargetName(target);
}

void BM_LevelsAndWeights(benchmark::State& state) {
  const int64_t target = state.range(0);
  const std::vector<uint32_t> table = Values(256, 1, 1023);
  hdr::LevelTables t;
  hdr::BuildLevelTables(table.data(), table.data(), table.data(), &t);
  const std::vector<uint16_t> r = Narrow<uint16_t>(Values(kWidth, 2, 255));
  const std::vector<uint16_t> g0 = Narrow<uint16_t>(Values(kWidth, 3, 255));
  const std::vector<uint16_t> b = Narrow<uint16_t>(Values(kWidth, 4, 255));
  std::vector<uint16_t> g = g0;
  std::vector<uint8_t> w(kWidth);
  if (target != 0) Select(target);
  for (auto _ : state) {
    // Of the three level rows, g is the one passed as writable, so each pass starts again from g0
    // instead of from the previous result. The copy is timed on both paths.
    g = g0;
    if (target == 0) {
      hdr::ref::LevelsAndWeights(r.data(), g.data(), b.data(), w.data(), t, kWidth);
    } else {
      hdr::LevelsAndWeights(r.data(), g.data(), b.data(), w.data(), t, kWidth);
    }
    benchmark::DoNotOptimize(w.data());
  }
  // Lifts the target override, so that it does not carry over into the benchmarks that run next.
  Select(0);
  state.SetLabel(TargetName(target));
}

void BM_FuseToGamma(benchmark::State& state) {
  const int64_t target = state.range(0);
  const int64_t weights = state.range(1);  // 0: all 255, 1: mixed, 2: all blended
  std::vector<uint16_t> linear[3], direct[3];
  std::vector<uint32_t> gamma[3];
  for (int c = 0; c < 3; ++c) {
    gamma[c] = Values(4096, 10 + c, 1023);
    linear[c] = Narrow<uint16_t>(Values(256, 20 + c, 1023));
    direct[c].resize(256);
    // The direct table is the two lookups in one: if linear[c][v] is 700, direct[c][v] is
    // gamma[c][700]. Linear values end at 1023, well inside the 4096 gamma entries.
    for (int v = 0; v < 256; ++v) direct[c][v] = static_cast<uint16_t>(gamma[c][linear[c][v]]);
  }
  const hdr::GammaFuseTables t = {{linear[0].data(), linear[1].data(), linear[2].data()},
                                  {direct[0].data(), direct[1].data(), direct[2].data()},
                                  {gamma[0].data(), gamma[1].data(), gamma[2].data()}};
  std::vector<uint8_t> w = Narrow<uint8_t>(Values(kWidth, 5, 255));
  // Mixed weights alternate in runs of 64: pixels 0 to 63 get 255, 64 to 127 keep their random
  // weights, and the last run, 3968 to 3999, is 255 again. For the blended case, lowering 255 to
  // 254 leaves no pixel at full weight.
  for (uint32_t i = 0; i < kWidth; ++i) {
    if (weights == 0) w[i] = 255;
    if (weights == 1 && (i / 64) % 2 == 0) w[i] = 255;
    if (weights == 2 && w[i] == 255) w[i] = 254;
  }
  const std::vector<uint16_t> codes = Narrow<uint16_t>(Values(kWidth, 6, 255));
  const std::vector<uint16_t> second = Narrow<uint16_t>(Values(kWidth, 7, 4095));
  std::vector<uint16_t> r(kWidth), g(kWidth), b(kWidth);
  if (target != 0) Select(target);
  for (auto _ : state) {
    // The three code rows are writable arguments and are restored for each pass; the second
    // frame's row is const, so one copy can serve all three channels.
    r = codes;
    g = codes;
    b = codes;
    if (target == 0) {
      hdr::ref::FuseToGammaRow(w.data(), r.data(), g.data(), b.data(), second.data(), second.data(),
                               second.data(), kWidth, t);
    } else {
      hdr::FuseToGammaRow(w.data(), r.data(), g.data(), b.data(), second.data(), second.data(),
                          second.data(), kWidth, t);
    }
    benchmark::DoNotOptimize(r.data());
  }
  Select(0);
  state.SetLabel(TargetName(target) + (weights == 0   ? ", all 255"
                                       : weights == 1 ? ", mixed"
                                                      : ", blended"));
}

void BM_BlockCurves(benchmark::State& state) {
  const int64_t target = state.range(0);
  std::vector<uint32_t> limit(hdr::kCurveBins), a(hdr::kCurveBins), b(hdr::kCurveBins);
  hdr::BuildLimitTable(limit.data());
  std::vector<uint32_t> raw(hdr::kGridValues, 0);
  const std::vector<uint32_t> counts = Values(hdr::kGridValues / 4, 8, 127);
  // Counts of 0 to 127 go into every fourth bin and the three between stay 0: counts[3] lands in
  // raw[12].
  for (size_t i = 0; i < counts.size(); ++i) raw[4 * i] = counts[i];
  std::vector<uint32_t> grid = raw;
  if (target != 0) Select(target);
  for (auto _ : state) {
    grid = raw;
    if (target == 0) {
      // The reference builds one block per call, block k starting at k * kCurveBins, while the
      // vector version takes the whole grid at once. Either way one iteration covers kGridBlocks
      // blocks, so the times compare directly.
      for (uint32_t k = 0; k < hdr::kGridBlocks; ++k) {
        hdr::ref::BuildBlockCurve(grid.data() + size_t{k} * hdr::kCurveBins, a.data(), b.data(),
                                  limit.data());
      }
    } else {
      hdr::BuildBlockCurves(grid.data(), hdr::kGridBlocks, a.data(), b.data(), limit.data());
    }
    benchmark::DoNotOptimize(grid.data());
  }
  Select(0);
  state.SetLabel(TargetName(target));
}

// Argument 0 comes first, so the scalar reference heads the results, followed by the targets that
// are both compiled in and supported by this CPU.
void Targets(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) b->Arg(t);
}

// The order is target, then weights, matching range(0) and range(1) in BM_FuseToGamma. With three
// SIMD targets this registers 3 * (1 + 3) = 12 cases, each weight kind led by its own reference.
void TargetsAndWeights(benchmark::internal::Benchmark* b) {
  for (int64_t weights = 0; weights < 3; ++weights) {
    b->Args({0, weights});
    for (int64_t t : hwy::SupportedAndGeneratedTargets()) b->Args({t, weights});
  }
}

BENCHMARK(BM_LevelsAndWeights)->Apply(Targets);
BENCHMARK(BM_FuseToGamma)->Apply(TargetsAndWeights);
BENCHMARK(BM_BlockCurves)->Apply(Targets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
