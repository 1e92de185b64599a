// Content-driven cost of both whole calls: hdrSingleFrameCore and
// hdrTwoFrameCore at 1920 x 1080 and 4000 x 3000 on frames of one content
// kind each (a realistic frame first, then extremes: black, saturated, flat,
// random bytes, no motion, motion beyond the search range, unrelated
// frames, frame 1 all highlight, extreme chroma, ...). Every timed call gets
// its input planes copied in first, outside the timing. The two-frame cases
// also report the call's own phase laps (ms) and what the content made of
// the call (share of mask cells that blend frame 2, largest raw motion
// vector, spread of the corrected grid), and the two stages that share the
// "corr" lap, the 98 correlations and the mask reconstruction, are timed
// alone on the data each content gives them. Compare every case with the
// realistic one of the same size in the same run:
//   build/bench/hdr_content_bench --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/whole_calls.h"
#include "hdr/two_frame_core.h"
#include "taviro_hdr.h"
#include "tests/support/scene_pair.h"
#include "tests/support/synthetic_scene.h"

namespace {

using hdr::test::Frame;
using hdr::test::ScenePair;

constexpr uint32_t kDivisor = 90;  // as the whole-call benchmark: +-33 rows, +-44 columns at 12 MP

void Quiet(int, const char*, const char*, void*) {}

struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {4000, 3000}};

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Uniform random bytes, eight per xorshift64 step.
void FillRandom(uint8_t* out, size_t n, uint64_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const size_t k = n - i < 8 ? n - i : 8;
    std::memcpy(out + i, &s, k);
  }
}
void FillRandom(std::vector<uint8_t>* v, uint64_t seed) { FillRandom(v->data(), v->size(), seed); }

// Every byte 0 or 255 at random: both colour differences at their limits.
void FillExtremeChroma(std::vector<uint8_t>* v, uint64_t seed) {
  FillRandom(v, seed);
  for (uint8_t& b : *v) b = (b & 1) ? 255 : 0;
}

// ------------------------------------------------------------ two frames

const hdr::test::GammaTables& Tables() {
  static const hdr::test::GammaTables t = hdr::test::TestGammaTables();
  return t;
}

ScenePair MakeScene(Size s, uint32_t seed, int32_t shift_x, int32_t shift_y) {
  hdr::test::ScenePairOptions o;
  o.width = s.width;
  o.height = s.height;
  o.ratio = 2.5;
  o.shift_x = shift_x;
  o.shift_y = shift_y;
  o.seed = seed;
  return hdr::test::MakeScenePair(o);
}

// The scene pairs the contents are made from, once per size: the realistic
// pair of the whole-call benchmark (camera moved 5 right, 3 up), the same
// scene with the camera moved (60, -40), beyond the search range at both
// sizes, and another room (seed 7) for unrelated content.
struct SceneSources {
  ScenePair reference, far_shift, other_room;
};
const SceneSources& Sources(Size s) {
  auto make = [](Size size) {
    return SceneSources{MakeScene(size, 1, 5, -3), MakeScene(size, 1, 60, -40),
                        MakeScene(size, 7, 5, -3)};
  };
  if (s.width == 4000) {
    static const SceneSources big = make(s);
    return big;
  }
  static const SceneSources hd = make(s);
  return hd;
}

enum class TwoContent {
  kReference,       // the realistic scene pair
  kBlack,           // both frames luma 0, neutral chroma
  kSaturated,       // both frames luma 255, neutral chroma
  kFlatGrey,        // both frames luma 128, neutral chroma
  kRandomBytes,     // every plane of both frames uniform random
  kNoMotion,        // frame 2 = frame 1
  kLargeMotion,     // frame 2 moved (60, -40), beyond the search range
  kUnrelated,       // frame 2 of another room
  kAllHighlight,    // frame 1 saturated everywhere, realistic frame 2: blend everywhere
  kHighlightNoise,  // frame 1 saturated, frame 2 random bytes: blend everywhere, noisy motion
  kHighlightCheck,  // realistic pair with 8 x 8 saturated squares on frame 1 in a checkerboard
  kExtremeChroma,   // realistic luma, chroma bytes 0 or 255 at random in both frames
};
struct TwoContentName {
  TwoContent kind;
  const char* name;
};
// clang-format off
constexpr TwoContentName kTwoContents[] = {
    {TwoContent::kReference, "Reference"},       {TwoContent::kBlack, "Black"},
    {TwoContent::kSaturated, "Saturated"},       {TwoContent::kFlatGrey, "FlatGrey"},
    {TwoContent::kRandomBytes, "RandomBytes"},   {TwoContent::kNoMotion, "NoMotion"},
    {TwoContent::kLargeMotion, "LargeMotion"},   {TwoContent::kUnrelated, "Unrelated"},
    {TwoContent::kAllHighlight, "AllHighlight"}, {TwoContent::kHighlightNoise, "HighlightNoise"},
    {TwoContent::kHighlightCheck, "HighlightCheckerboard"},
    {TwoContent::kExtremeChroma, "ExtremeChroma"},
};
// clang-format on

void FillFrame(std::vector<uint8_t>* luma, std::vector<uint8_t>* chroma, uint8_t y) {
  std::fill(luma->begin(), luma->end(), y);
  std::fill(chroma->begin(), chroma->end(), 128);
}

ScenePair MakePair(TwoContent kind, Size s) {
  const SceneSources& src = Sources(s);
  ScenePair pair = src.reference;
  switch (kind) {
    case TwoContent::kReference: break;
    case TwoContent::kBlack:
      FillFrame(&pair.luma1, &pair.chroma1, 0);
      FillFrame(&pair.luma2, &pair.chroma2, 0);
      break;
    case TwoContent::kSaturated:
      FillFrame(&pair.luma1, &pair.chroma1, 255);
      FillFrame(&pair.luma2, &pair.chroma2, 255);
      break;
    case TwoContent::kFlatGrey:
      FillFrame(&pair.luma1, &pair.chroma1, 128);
      FillFrame(&pair.luma2, &pair.chroma2, 128);
      break;
    case TwoContent::kRandomBytes:
      FillRandom(&pair.luma1, 1);
      FillRandom(&pair.chroma1, 2);
      FillRandom(&pair.luma2, 3);
      FillRandom(&pair.chroma2, 4);
      break;
    case TwoContent::kNoMotion:
      pair.luma2 = pair.luma1;
      pair.chroma2 = pair.chroma1;
      break;
    case TwoContent::kLargeMotion:
      pair.luma2 = src.far_shift.luma2;
      pair.chroma2 = src.far_shift.chroma2;
      break;
    case TwoContent::kUnrelated:
      pair.luma2 = src.other_room.luma2;
      pair.chroma2 = src.other_room.chroma2;
      break;
    case TwoContent::kAllHighlight: FillFrame(&pair.luma1, &pair.chroma1, 255); break;
    case TwoContent::kHighlightNoise:
      FillFrame(&pair.luma1, &pair.chroma1, 255);
      FillRandom(&pair.luma2, 3);
      FillRandom(&pair.chroma2, 4);
      break;
    case TwoContent::kHighlightCheck:
      for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
          if (((x / 8) + (y / 8)) % 2 != 0) continue;
          pair.luma1[size_t{y} * s.width + x] = 255;
          pair.chroma1[size_t{y / 2} * s.width + (x & ~1u) + (x & 1)] = 128;
        }
      }
      break;
    case TwoContent::kExtremeChroma:
      FillExtremeChroma(&pair.chroma1, 5);
      FillExtremeChroma(&pair.chroma2, 6);
      break;
  }
  return pair;
}

using hdr::bench::PhaseTimes;

// Copies every plane of `from` into `to` (same sizes).
void Refill(const ScenePair& from, ScenePair* to) {
  std::memcpy(to->luma1.data(), from.luma1.data(), from.luma1.size());
  std::memcpy(to->chroma1.data(), from.chroma1.data(), from.chroma1.size());
  std::memcpy(to->luma2.data(), from.luma2.data(), from.luma2.size());
  std::memcpy(to->chroma2.data(), from.chroma2.data(), from.chroma2.size());
}

// What the content made of one call, outside any timing: the share of mask
// cells below 255 after the fill (fused pixels near them blend frame 2), the
// largest raw motion vector, the widest spread (largest minus smallest) of
// one component of the corrected grid, and the bordered mask the
// reconstruction got.
struct CallShape {
  double blend_share = 0;
  int32_t largest_vector = 0;
  int32_t corrected_spread = 0;
  std::vector<uint8_t> mask_before_fill;
};

CallShape Shape(const ScenePair& input) {
  ScenePair work = input;
  hdrParams p = hdr::test::TwoFrameRecord(work, Tables(), kDivisor);
  const size_t w4 = work.width / 4, h4 = work.height / 4;
  CallShape shape;
  std::vector<uint8_t> before(w4 * h4, 0), after(w4 * h4, 0);
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  d.maskBeforeFill = before.data();
  d.maskAfterFill = after.data();
  const hdr::Status status = hdr::TwoFrameCore(&p, nullptr, &d);
  (void)status;
  // The bordered mask the reconstruction gets: that interior, a ring of 255.
  shape.mask_before_fill.assign((w4 + 4) * (h4 + 4), 0);
  std::vector<uint8_t> marker(shape.mask_before_fill.size(), 0);
  for (size_t y = 0; y < h4; ++y) {
    std::memcpy(&shape.mask_before_fill[(y + 2) * (w4 + 4) + 2], &before[y * w4], w4);
  }
  hdr::PaintReconstructionRing(shape.mask_before_fill.data(), marker.data(),
                               static_cast<uint32_t>(w4), static_cast<uint32_t>(h4));
  size_t below = 0;
  for (size_t i = 0; i < w4 * h4; ++i) below += after[i] != 255 ? 1 : 0;
  shape.blend_share = static_cast<double>(below) / static_cast<double>(w4 * h4);
  for (int i = 0; i < 49; ++i) {
    for (int32_t v : {d.motionRawVertical[i], d.motionRawHorizontal[i]}) {
      shape.largest_vector = std::max(shape.largest_vector, std::abs(v));
    }
  }
  for (const int32_t* c : {d.motionVertical, d.motionHorizontal}) {
    const auto range = std::minmax_element(c, c + 49);
    shape.corrected_spread = std::max(shape.corrected_spread, *range.second - *range.first);
  }
  return shape;
}

// The whole two-frame call, steady state (one call before the loop), with
// the time of each phase in ms averaged over the timed calls.
void BM_TwoFrameContent(benchmark::State& state, TwoContent kind, const char* name, Size s) {
  const ScenePair input = MakePair(kind, s);
  ScenePair work = input;
  int32_t result = 0;
  hdrParams p = hdr::test::TwoFrameRecord(work, Tables(), kDivisor);
  hdrTwoFrameCore(&p, &result);
  PhaseTimes phases;
  int64_t calls = 0;
  hdrDiagnostics d;
  for (auto _ : state) {
    state.PauseTiming();
    Refill(input, &work);
    p = hdr::test::TwoFrameRecord(work, Tables(), kDivisor);
    state.ResumeTiming();
    result = hdr::bench::TwoFrameCoreTimed(&p, &d);
    state.PauseTiming();
    phases.Add(d);
    ++calls;
    state.ResumeTiming();
  }
  if (result != HDR_SUCCESS) {
    state.SkipWithError("hdrTwoFrameCore failed");
    return;
  }
  const double n = calls == 0 ? 1.0 : static_cast<double>(calls);
  for (int i = 0; i < PhaseTimes::kPhases; ++i) {
    state.counters[PhaseTimes::kNames[i]] = phases.ms[i] / n;
  }
  const CallShape shape = Shape(input);
  state.counters["blend"] = shape.blend_share;
  state.counters["mv_max"] = shape.largest_vector;
  state.counters["mv_spread"] = shape.corrected_spread;
  state.counters["ratio16"] = p.lumaRatio;
  state.SetLabel(name);
}

// The inputs of the "corr" lap's two stages for one content, built with the
// exported stages in the driver's order.
struct CorrInputs {
  explicit CorrInputs(const ScenePair& input) : pair(input) {
    p = hdr::test::TwoFrameRecord(pair, Tables(), kDivisor);
    const uint32_t w = p.width, h = p.height;
    linear1.resize(size_t{w} * h);
    linear2.resize(size_t{w} * h);
    p.frame1Linear = linear1.data();
    p.frame2Linear = linear2.data();
    std::vector<uint8_t> scratch_mask(size_t{w / 4 + 4} * (h / 4 + 4), 0);
    hdrTwoColorGammaInverseMaskH2V2(p.frame1Luma, p.frame1Chroma, p.invGammaR, p.invGammaG,
                                    p.invGammaB, scratch_mask.data(), linear1.data(), h, w, 1,
                                    p.chromaOrder);
    hdrTwoColorGammaInverseMaskH2V2(p.frame2Luma, p.frame2Chroma, p.invGammaR, p.invGammaG,
                                    p.invGammaB, nullptr, linear2.data(), h, w, 2, p.chromaOrder);
    hdrTwoFrameGetRatio(&p, &p.lumaRatio);
    Project(&columns1, &rows1, &set1, 1);
    Project(&columns2, &rows2, &set2, 2);
    geometry = hdr::TwoFrameCorrelationGeometry(w, h, kDivisor);
  }
  void Project(std::vector<uint32_t>* columns, std::vector<uint32_t>* rows, hdrProjectionSet* set,
               uint32_t frame) {
    hdr::bench::ProjectFrame(p, columns, rows, set, frame);
  }
  ScenePair pair;
  hdrParams p;
  std::vector<uint16_t> linear1, linear2;
  std::vector<uint32_t> columns1, rows1, columns2, rows2;
  hdrProjectionSet set1, set2;
  hdr::CorrelationGeometry geometry;
};

// The 98 correlations and the grid correction of one content.
void BM_TwoFrameContentCorrelation(benchmark::State& state, TwoContent kind, const char* name,
                                   Size s) {
  const CorrInputs in(MakePair(kind, s));
  hdrMotionGrid raw, corrected;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hdr::CorrelateProjections(in.set1, in.set2, in.geometry, &raw));
    hdrTwoFrameCorrectMotionVector(&raw, &corrected);
    benchmark::ClobberMemory();
  }
  state.SetLabel(name);
}

// The mask reconstruction on the bordered mask the call gave it (and the
// driver's marker: the ring of 255, interior 0), both refilled before each.
void BM_TwoFrameContentReconstruct(benchmark::State& state, TwoContent kind, const char* name,
                                   Size s) {
  const CallShape shape = Shape(MakePair(kind, s));
  const size_t w4 = s.width / 4, h4 = s.height / 4, pitch = w4 + 4;
  std::vector<uint8_t> marker_in(shape.mask_before_fill.size(), 0);
  std::memset(&marker_in[pitch + 1], 255, w4 + 2);
  std::memset(&marker_in[pitch * (h4 + 2) + 1], 255, w4 + 2);
  for (size_t y = 1; y <= h4 + 2; ++y) {
    marker_in[y * pitch + 1] = marker_in[y * pitch + w4 + 2] = 255;
  }
  std::vector<uint8_t> mask, marker;
  int32_t result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mask = shape.mask_before_fill;
    marker = marker_in;
    state.ResumeTiming();
    result = hdrReconstruct(mask.data(), marker.data(), static_cast<uint32_t>(h4),
                            static_cast<uint32_t>(w4));
    benchmark::DoNotOptimize(result);
  }
  if (result != HDR_SUCCESS) state.SkipWithError("hdrReconstruct failed");
  state.SetLabel(name);
}

// ---------------------------------------------------------- single frame

enum class OneContent {
  kReference,      // the synthetic scene of the single-frame benchmark
  kBlack,          // luma 0, neutral chroma
  kSaturated,      // luma 255, neutral chroma
  kFlatGrey,       // luma 128, neutral chroma
  kRandomBytes,    // luma and chroma uniform random
  kExtremeChroma,  // scene luma, chroma bytes 0 or 255 at random
  kDarkRandom,     // luma random 0..15 (the dark paths of gain and chroma fade), random chroma
  kTwoLevel,       // luma 0 or 255 at random, neutral chroma
};
struct OneContentName {
  OneContent kind;
  const char* name;
};
constexpr OneContentName kOneContents[] = {
    {OneContent::kReference, "Reference"},     {OneContent::kBlack, "Black"},
    {OneContent::kSaturated, "Saturated"},     {OneContent::kFlatGrey, "FlatGrey"},
    {OneContent::kRandomBytes, "RandomBytes"}, {OneContent::kExtremeChroma, "ExtremeChroma"},
    {OneContent::kDarkRandom, "DarkRandom"},   {OneContent::kTwoLevel, "TwoLevel"},
};

const Frame& Scene(Size s) {
  if (s.width == 4000) {
    static const Frame big = hdr::test::SyntheticScene(4000, 3000, 0, 11);
    return big;
  }
  static const Frame hd = hdr::test::SyntheticScene(1920, 1080, 0, 12);
  return hd;
}

Frame MakeFrame(OneContent kind, Size s) {
  Frame f = Scene(s);
  switch (kind) {
    case OneContent::kReference: break;
    case OneContent::kBlack: FillFrame(&f.luma, &f.chroma, 0); break;
    case OneContent::kSaturated: FillFrame(&f.luma, &f.chroma, 255); break;
    case OneContent::kFlatGrey: FillFrame(&f.luma, &f.chroma, 128); break;
    case OneContent::kRandomBytes:
      FillRandom(&f.luma, 11);
      FillRandom(&f.chroma, 12);
      break;
    case OneContent::kExtremeChroma: FillExtremeChroma(&f.chroma, 13); break;
    case OneContent::kDarkRandom:
      FillRandom(&f.luma, 14);
      for (uint8_t& y : f.luma) y &= 15;
      FillRandom(&f.chroma, 15);
      break;
    case OneContent::kTwoLevel:
      FillRandom(&f.luma, 16);
      for (uint8_t& y : f.luma) y = (y & 1) ? 255 : 0;
      std::fill(f.chroma.begin(), f.chroma.end(), 128);
      break;
  }
  return f;
}

// The whole single-frame call (4:2:0), steady state, planes refilled
// before each call.
void BM_SingleFrameContent(benchmark::State& state, OneContent kind, const char* name, Size s) {
  const Frame input = MakeFrame(kind, s);
  Frame f = input;
  hdr::bench::TimeSingleFrameCalls(state, input, &f);
  state.SetLabel(name);
}

void RegisterAll() {
  for (const Size s : kSizes) {
    for (const OneContentName& c : kOneContents) {
      benchmark::RegisterBenchmark(("BM_SingleFrameContent/" + SizeName(s) + "/" + c.name).c_str(),
                                   BM_SingleFrameContent, c.kind, c.name, s)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Size s : kSizes) {
    for (const TwoContentName& c : kTwoContents) {
      benchmark::RegisterBenchmark(("BM_TwoFrameContent/" + SizeName(s) + "/" + c.name).c_str(),
                                   BM_TwoFrameContent, c.kind, c.name, s)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Size s : kSizes) {
    for (const TwoContentName& c : kTwoContents) {
      benchmark::RegisterBenchmark(
          ("BM_TwoFrameContentCorrelation/" + SizeName(s) + "/" + c.name).c_str(),
          BM_TwoFrameContentCorrelation, c.kind, c.name, s)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("BM_TwoFrameContentReconstruct/" + SizeName(s) + "/" + c.name).c_str(),
          BM_TwoFrameContentReconstruct, c.kind, c.name, s)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hdrSetLogCallback(&Quiet, nullptr);  // the calls' profiling lines
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
