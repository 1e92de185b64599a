// Band projections of a 4000 x 3000 linear frame and the 98 correlations of
// that frame size at mvRangeDivisor 40 (49 windows of 1000 column sums over
// +-75, 49 windows of 750 row sums over +-100), each beside its scalar
// reference. The /N argument selects the SIMD target (0 = best; the label
// names it); compare within one run only.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrmotioncorrection/band_projections.h"
#include "hdrmotioncorrection/projection_correlation.h"
#include "taviro_hdr.h"

namespace {

// Measures the library's dispatched projection and correlation code against scalar loops on one
// synthetic frame pair. GetFrames builds the pair and its projection sets once; the projection
// benchmarks read the pixels and fill a set of their own, while the correlation benchmarks read
// the shared sets. A benchmark that takes a target argument must fetch its shared inputs before
// forcing the target and lift the restriction afterwards, because that setting is global to the
// process.
constexpr uint32_t kWidth = 4000, kHeight = 3000, kDivisor = 40;

// Owns the storage that `set` points into: eight runs of kWidth column sums and eight of kHeight
// row sums. A copy's pointers would still lead into the original's vectors, so pass it by
// reference.
struct ProjectionSet {
  ProjectionSet() : columns(8 * size_t{kWidth}), rows(8 * size_t{kHeight}) {
    for (int k = 0; k < 8; ++k) {
      set.bandColumnSums[k] = columns.data() + k * size_t{kWidth};
      set.stripeRowSums[k] = rows.data() + k * size_t{kHeight};
    }
  }
  // Needed before each projection, since the sums are accumulated row by row onto what the buffers
  // hold.
  void Clear() {
    std::memset(columns.data(), 0, columns.size() * 4);
    std::memset(rows.data(), 0, rows.size() * 4);
  }
  std::vector<uint32_t> columns, rows;
  hdrProjectionSet set;
};

// A smooth scene with texture and noise, 10-bit linear, and frame 2 the same
// scene moved by (dx, dy) at half the exposure.
std::vector<uint16_t> Scene(int dx, int dy, int gain_shift, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  std::vector<uint16_t> frame(size_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Sampling at (x - dx, y - dy) moves the content by (+dx, +dy): with (3, -2), what frame 1
      // shows at (10, 10) appears at (13, 8) in frame 2.
      const int sx = static_cast<int>(x) - dx, sy = static_cast<int>(y) - dy;
      int v = 300 + ((sx * 7 + sy * 3) % 400) + ((sx / 37 + sy / 23) % 5) * 60 + ((sx ^ sy) & 63) +
              noise(rng);
      // The shift comes after the noise, so both are halved. With the arguments used here the
      // largest value is 300 + 399 + 240 + 63 + 6 = 1008, below the clamp.
      v >>= gain_shift;
      frame[size_t{y} * kWidth + x] = static_cast<uint16_t>(v < 0 ? 0 : v > 1023 ? 1023 : v);
    }
  }
  return frame;
}

// `params` and both sets hold pointers into this object's own vectors, so it has to stay where it
// was built.
struct Frames {
  Frames() : frame1(Scene(0, 0, 0, 1)), frame2(Scene(3, -2, 1, 2)) {
    params.width = kWidth;
    params.height = kHeight;
    params.frame1Linear = frame1.data();
    params.frame2Linear = frame2.data();
    params.lumaRatio = 32;
    set1.Clear();
    set2.Clear();
    hdrTwoFrameProjections(&params, &set1.set, 1);
    hdrTwoFrameProjections(&params, &set2.set, 2);
  }
  std::vector<uint16_t> frame1, frame2;
  hdrParams params{};
  ProjectionSet set1, set2;
};

const Frames& GetFrames() {
  // Built on first use and deliberately never freed, so no destructor runs at exit.
  static const Frames* frames = new Frames();
  return *frames;
}

// Selects the target of argument `index` (0: all supported, i.e. the best).
bool SelectTarget(benchmark::State& state, int64_t index) {
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  if (index == 0) {
    hwy::SetSupportedTargetsForTest(0);
    state.SetLabel(std::string("best ") + hwy::TargetName(targets.front()));
    return true;
  }
  // Index 0 is taken by "best", so targets count from 1: with three targets, 3 is the last valid
  // index and 4 is reported as an error.
  if (static_cast<size_t>(index) > targets.size()) {
    state.SkipWithError("no such target");
    return false;
  }
  hwy::SetSupportedTargetsForTest(targets[index - 1]);
  state.SetLabel(hwy::TargetName(targets[index - 1]));
  return true;
}

// Scalar counterpart of hdrTwoFrameProjections: each row adds to the column sums of the band it
// lies in and to its own entry in eight stripe sums. `set` must be cleared first.
void ScalarStage(const hdrParams& params, hdrProjectionSet* set, uint32_t frame) {
  const hdr::EightSpans bands = hdr::SplitIntoEight(kHeight, kHeight);
  const uint16_t* source = frame == 1 ? params.frame1Linear : params.frame2Linear;
  for (int k = 0; k < 8; ++k) {
    for (uint32_t y = bands.start[k]; y < bands.start[k] + bands.size[k]; ++y) {
      uint32_t* stripes[8];
      for (int s = 0; s < 8; ++s) stripes[s] = set->stripeRowSums[s] + y;
      const uint16_t* row = source + size_t{y} * kWidth;
      if (frame == 1) {
        hdr::ref::ProjectRowFirstFrame(row, set->bandColumnSums[k], stripes, kWidth);
      } else {
        hdr::ref::ProjectRowSecondFrame(row, set->bandColumnSums[k], stripes, kWidth,
                                        params.lumaRatio);
      }
    }
  }
  // Merges neighbours into seven overlapping pairs; the eighth entry stays single. Ascending order
  // matters, as k + 1 must still be unmerged when read: sums 1, 2, 3 become 3, 5, 3, whereas
  // descending order would give 6, 5, 3.
  for (int k = 0; k < 7; ++k) {
    for (uint32_t x = 0; x < kWidth; ++x)
      set->bandColumnSums[k][x] += set->bandColumnSums[k + 1][x];
    for (uint32_t y = 0; y < kHeight; ++y) set->stripeRowSums[k][y] += set->stripeRowSums[k + 1][y];
  }
}

void BM_ProjectionsFrame2(benchmark::State& state) {
  const Frames& f = GetFrames();
  if (!SelectTarget(state, state.range(0))) return;
  ProjectionSet set;
  for (auto _ : state) {
    // Clearing is timed here and in the reference alike, so the ratio stays fair; it touches
    // 224,000 bytes against 24,000,000 of pixels.
    set.Clear();
    hdrTwoFrameProjections(&f.params, &set.set, 2);
    benchmark::DoNotOptimize(set.columns.data());
  }
  // Without this, later benchmarks that select no target would run on the one forced here.
  hwy::SetSupportedTargetsForTest(0);
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
// Arguments beyond the targets this machine offers end in SelectTarget's error, not in a timing.
BENCHMARK(BM_ProjectionsFrame2)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ProjectionsFrame2Reference(benchmark::State& state) {
  const Frames& f = GetFrames();
  ProjectionSet set;
  for (auto _ : state) {
    set.Clear();
    ScalarStage(f.params, &set.set, 2);
    benchmark::DoNotOptimize(set.columns.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_ProjectionsFrame2Reference)->Unit(benchmark::kMillisecond);

void BM_ProjectionsFrame1(benchmark::State& state) {
  const Frames& f = GetFrames();
  ProjectionSet set;
  for (auto _ : state) {
    set.Clear();
    hdrTwoFrameProjections(&f.params, &set.set, 1);
    benchmark::DoNotOptimize(set.columns.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_ProjectionsFrame1)->Unit(benchmark::kMillisecond);

void BM_ProjectionsFrame1Reference(benchmark::State& state) {
  const Frames& f = GetFrames();
  ProjectionSet set;
  for (auto _ : state) {
    set.Clear();
    ScalarStage(f.params, &set.set, 1);
    benchmark::DoNotOptimize(set.columns.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_ProjectionsFrame1Reference)->Unit(benchmark::kMillisecond);

// The driver's 98 windows: column-sum windows of Lx = w / 4 every Sx values
// searched over +- h / divisor, row-sum windows of Ly = h / 4 every Sy over
// +- w / divisor.
template <class Correlate>
uint32_t AllCorrelations(const Frames& f, int32_t* grid, Correlate correlate) {
  // Gives lx = 1000, sx = 500, ly = 750, sy = 375, so windows overlap by half and the seventh ends
  // exactly at the edge: 6 * 500 + 1000 = 4000 and 6 * 375 + 750 = 3000.
  const uint32_t lx = kWidth / 4, sx = (lx + 1) / 2, ly = kHeight / 4, sy = (ly + 1) / 2;
  const uint32_t range_y = kHeight / kDivisor, range_x = kWidth / kDivisor;
  uint32_t status = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t b = 0; b < 7; ++b) {
      // Statuses are ORed, so one nonzero result survives the remaining calls. Column-sum results
      // fill entries 49 to 97 with the band as grid row and the window as grid column.
      status |=
          correlate(f.set1.set.bandColumnSums[b] + k * sx, f.set2.set.bandColumnSums[b] + k * sx,
                    lx, range_y, &grid[49 + 7 * b + k]);
    }
    for (uint32_t b = 0; b < 7; ++b) {
      // Here the window is the grid row and the stripe the column, so both halves share one
      // layout: window 2 of stripe 3 lands in 17, and band 2, window 3 in 49 + 17 = 66.
      status |= correlate(f.set1.set.stripeRowSums[b] + k * sy,
                          f.set2.set.stripeRowSums[b] + k * sy, ly, range_x, &grid[7 * k + b]);
    }
  }
  return status;
}

// Matches the parameters of hdrTwoFrameCorrelation so that AllCorrelations can take either. The
// two temporary vectors are allocated per call and count towards the reference's time.
uint32_t ReferenceCorrelation(const uint32_t* p1, const uint32_t* p2, uint32_t length,
                              uint32_t range, int32_t* shift) {
  std::vector<int64_t> n1(length), n2(length);
  hdrTwoFrameNormalizeProjections(p1, n1.data(), length);
  hdrTwoFrameNormalizeProjections(p2, n2.data(), length);
  *shift = hdr::ref::SearchBestShift(n1.data(), n2.data(), length, range);
  return 0;
}

const std::vector<int32_t>& ReferenceGrid() {
  static const std::vector<int32_t>* grid = [] {
    auto* g = new std::vector<int32_t>(98);
    AllCorrelations(GetFrames(), g->data(), ReferenceCorrelation);
    return g;
  }();
  return *grid;
}

void BM_Correlations98(benchmark::State& state) {
  const Frames& f = GetFrames();
  // Fetched before SelectTarget, so the expected grid does not depend on the target under test.
  const std::vector<int32_t>& want = ReferenceGrid();
  if (!SelectTarget(state, state.range(0))) return;
  std::vector<int32_t> grid(98);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AllCorrelations(f, grid.data(), hdrTwoFrameCorrelation));
  }
  hwy::SetSupportedTargetsForTest(0);
  // Compares the grid left by the last iteration, outside the timing; a mismatch turns the result
  // into an error.
  if (grid != want) state.SkipWithError("grid differs from the reference");
}
BENCHMARK(BM_Correlations98)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Correlations98Reference(benchmark::State& state) {
  const Frames& f = GetFrames();
  std::vector<int32_t> grid(98);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AllCorrelations(f, grid.data(), ReferenceCorrelation));
  }
}
BENCHMARK(BM_Correlations98Reference)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
