// What a destination costs the integrator API's calls: tone mapping in place
// (hdrToneMapFrame), from a const source straight into a destination
// (hdrToneMapFrameTo: the stages read the source rows and write the
// destination rows), and the alternative of copying the source into the
// destination first and tone-mapping that in place; fusion over frame 1
// against fusion into a destination. Every call reads planes refilled just
// before it (outside the timing), so each variant starts from the same
// cache state. Run with --benchmark_enable_random_interleaving=true and
// repetitions, and compare medians of one run as ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "taviro_hdr_api.h"
#include "tests/support/scene_pair.h"
#include "tests/support/synthetic_scene.h"

namespace {

struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {4000, 3000}};

enum class ToneMapVariant { kInPlace, kToDestination, kCopyThenInPlace };

void ToneMap(benchmark::State& state, ToneMapVariant variant) {
  const Size size = kSizes[state.range(0)];
  const hdr::test::Frame input = hdr::test::SyntheticScene(size.width, size.height, 0, 3);
  std::vector<uint8_t> luma = input.luma, chroma = input.chroma;
  std::vector<uint8_t> out_luma(luma.size()), out_chroma(chroma.size());
  const hdrConstFrame source{luma.data(), chroma.data(),  0, 0, size.width,
                             size.height, HDR_LAYOUT_NV21};
  const hdrFrame in_place{luma.data(), chroma.data(),  0, 0, size.width,
                          size.height, HDR_LAYOUT_NV21};
  const hdrFrame destination{out_luma.data(), out_chroma.data(), 0, 0, size.width,
                             size.height,     HDR_LAYOUT_NV21};
  hdrStatus status = HDR_STATUS_OK;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(luma.data(), input.luma.data(), luma.size());
    std::memcpy(chroma.data(), input.chroma.data(), chroma.size());
    state.ResumeTiming();
    switch (variant) {
      case ToneMapVariant::kInPlace: status = hdrToneMapFrame(&in_place, nullptr); break;
      case ToneMapVariant::kToDestination:
        status = hdrToneMapFrameTo(&source, &destination, nullptr);
        break;
      case ToneMapVariant::kCopyThenInPlace:
        std::memcpy(out_luma.data(), luma.data(), luma.size());
        std::memcpy(out_chroma.data(), chroma.data(), chroma.size());
        status = hdrToneMapFrame(&destination, nullptr);
        break;
    }
    benchmark::DoNotOptimize(status);
  }
  if (status != HDR_STATUS_OK) state.SkipWithError(hdrLastError());
}

void BM_ToneMapInPlace(benchmark::State& state) { ToneMap(state, ToneMapVariant::kInPlace); }
void BM_ToneMapToDestination(benchmark::State& state) {
  ToneMap(state, ToneMapVariant::kToDestination);
}
void BM_ToneMapCopyThenInPlace(benchmark::State& state) {
  ToneMap(state, ToneMapVariant::kCopyThenInPlace);
}

void Fuse(benchmark::State& state, bool to_destination) {
  const Size size = kSizes[state.range(0)];
  hdr::test::ScenePairOptions o;
  o.width = size.width;
  o.height = size.height;
  o.shift_x = -4;
  o.shift_y = 2;
  const hdr::test::ScenePair pair = hdr::test::MakeScenePair(o);
  std::vector<uint8_t> l1 = pair.luma1, c1 = pair.chroma1;
  std::vector<uint8_t> l2 = pair.luma2, c2 = pair.chroma2;  // frame 2 is only read
  std::vector<uint8_t> out_luma(l1.size()), out_chroma(c1.size());
  const hdrFrame f1{l1.data(), c1.data(), 0, 0, size.width, size.height, HDR_LAYOUT_NV21};
  const hdrFrame f2{l2.data(), c2.data(), 0, 0, size.width, size.height, HDR_LAYOUT_NV21};
  const hdrConstFrame s1{l1.data(), c1.data(), 0, 0, size.width, size.height, HDR_LAYOUT_NV21};
  const hdrConstFrame s2{l2.data(), c2.data(), 0, 0, size.width, size.height, HDR_LAYOUT_NV21};
  const hdrFrame destination{out_luma.data(), out_chroma.data(), 0, 0, size.width,
                             size.height,     HDR_LAYOUT_NV21};
  hdrStatus status = HDR_STATUS_OK;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(l1.data(), pair.luma1.data(), l1.size());
    std::memcpy(c1.data(), pair.chroma1.data(), c1.size());
    state.ResumeTiming();
    status = to_destination ? hdrFuseFramesTo(&s1, &s2, &destination, nullptr, nullptr)
                            : hdrFuseFrames(&f1, &f2, nullptr, nullptr);
    benchmark::DoNotOptimize(status);
  }
  if (status != HDR_STATUS_OK) state.SkipWithError(hdrLastError());
}

void BM_FuseInPlace(benchmark::State& state) { Fuse(state, false); }
void BM_FuseToDestination(benchmark::State& state) { Fuse(state, true); }

#define HDR_SIZES(bm) BENCHMARK(bm)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()
HDR_SIZES(BM_ToneMapInPlace);
HDR_SIZES(BM_ToneMapToDestination);
HDR_SIZES(BM_ToneMapCopyThenInPlace);
HDR_SIZES(BM_FuseInPlace);
HDR_SIZES(BM_FuseToDestination);

}  // namespace

BENCHMARK_MAIN();
