// Single-frame driver: stripes, every failure path through the platform
// seams, record rejection, the fields it must leave alone, and the whole
// pipeline against the scalar references on every SIMD target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hdr/single_frame_core.h"
#include "hdrtonemap/chroma_preprocess.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/single_frame_remap.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/reserved_words.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

using test::Frame;
using test::SyntheticScene;

// The record points into the frame's own vectors, so `f` must outlive it and must not be moved
// from or resized while the record is in use. Fields not set here stay zero or null.
hdrParams RecordFor(Frame& f) {
  hdrParams p;
  // memset also clears the padding bytes, which the whole-record memcmp checks further down
  // compare too.
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = f.luma.data();
  // A 4:2:0 frame of one row has no chroma bytes, but still a plane pointer.
  static uint8_t no_chroma = 0x5C;
  // An empty vector's data() may be null, and the driver rejects a null chroma pointer, so an
  // empty plane gets the address of a static byte that stays valid after the return.
  p.frame1Chroma = f.chroma.empty() ? &no_chroma : f.chroma.data();
  p.width = f.width;
  p.height = f.height;
  p.chromaFormat = f.format;
  return p;
}

// Fills every field the single-frame pipeline does not own with a pattern.
void FillForeignFields(hdrParams* p, uint32_t salt) {
  // Static storage keeps these addresses valid once the function has returned. The real pipeline
  // inputs, the frame 1 planes, the size and `chromaFormat`, are left alone, and so are
  // `histograms` and the stripe words, which the driver uses as scratch.
  static uint8_t dummy[4];
  static uint32_t table[4];
  test::FillReservedWords(p, salt);
  p->frame2Luma = dummy;
  p->frame2Chroma = dummy + 1;
  p->frame1Linear = reinterpret_cast<uint16_t*>(table);
  p->frame2Linear = reinterpret_cast<uint16_t*>(table + 1);
  p->ratioMode = 1;
  p->mvRangeDivisor = 9 + salt;
  p->lumaRatio = 33;
  p->invGammaR = table;
  p->invGammaG = table + 1;
  p->invGammaB = table + 2;
  p->gammaR = table + 3;
  p->gammaG = table;
  p->gammaB = table + 1;
  p->frameIndex = 2;
  p->projectionSet = reinterpret_cast<hdrProjectionSet*>(table + 2);
  p->motionVectors = reinterpret_cast<int32_t*>(table + 3);
  p->stripeRows = 99;
  p->mask = dummy + 2;
  p->marker = dummy + 3;
  p->ratioLowThreshold = 11;
  p->ratioHighThreshold = 22;
  p->chromaOrder = 5;
}

// The frame after the chroma preprocessing alone (scalar reference).
Frame Preprocessed(Frame f) {
  // `rows` and `samples` count chroma rows and pairs per row; `step` and `per` are the luma
  // columns and luma rows that one pair covers. A 96x41 frame of format 0 gives 20 rows of 48
  // samples with step 2 and per 2, so its last luma row has no chroma row.
  uint32_t rows = 0, samples = 0, step = 0, per = 0;
  switch (f.format) {
    case 0:
      rows = f.height / 2;
      samples = f.width / 2;
      step = 2;
      per = 2;
      break;
    case 1:
      rows = f.height;
      samples = f.width / 2;
      step = 2;
      per = 1;
      break;
    case 2:
      rows = f.height / 2;
      samples = f.width;
      step = 1;
      per = 2;
      break;
    // Format 3 lands here, with one chroma pair for each pixel. So would an unknown format, so
    // callers must pass 0 to 3.
    default:
      rows = f.height;
      samples = f.width;
      step = 1;
      per = 1;
      break;
  }
  // The strides are rebuilt from the sample count. Luma is samples * step, which equals the width
  // only because widths are even (48 * 2 = 96); chroma is two bytes per sample, 96 in format 0 and
  // 192 in format 3 at that width.
  ref::SingleFramePreprocess(f.luma.data(), size_t{samples} * step, f.chroma.data(),
                             size_t{samples} * 2, rows, samples, step, per);
  return f;
}

// The pipeline from its scalar references: preprocessing, the histogram
// stage (scalar code only) and the equalisation oracle over the whole frame.
Frame ReferenceOutput(Frame f) {
  f = Preprocessed(std::move(f));
  // The record is made after the move into `f`, so that it points at the planes this function
  // returns and not at those of the moved-from argument.
  hdrParams p = RecordFor(f);
  std::vector<uint32_t> grid(kGridValues, 0);
  // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
  // function that returns a Frame. The stage takes the height before the width.
  EXPECT_EQ(hdrHistogramProcess(&p, grid.data(), f.height, f.width), HDR_SUCCESS);
  p.histograms = grid.data();
  // One stripe over all rows, while the driver splits the frame in two. Equal output therefore
  // also shows that the split leaves no trace at the seam.
  p.stripeStart = 0;
  p.stripeEnd = f.height;
  EXPECT_EQ(ref::RemapSingleFrameRecord(&p), HDR_SUCCESS);
  return f;
}

// Byte copies, so that memcmp of two records also compares their padding.
hdrParams Snapshot(const hdrParams& p) {
  hdrParams copy;
  std::memcpy(&copy, &p, sizeof(copy));
  return copy;
}

// Two workers may print in either order, so their output is compared as a sorted list of lines.
// getline drops the newline, so a missing final newline does not show in the result.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---------------------------------------------------------------- stripes

struct StripeCase {
  // Both ends are exclusive: stripe 0 is rows 0 to end0 - 1 and stripe 1 is rows end0 to end1 - 1.
  // Either end may lie beyond the height.
  uint32_t height, end0, end1;
};
TEST(SingleFrameStripesTest, SecondStripeStartsEvenAndCoversTheRest) {
  // In each of these cases end1 is the height rounded up to a multiple of 4 and end0 is half of
  // that: 481 gives 484 and 242. Half a multiple of 4 is even, so no chroma row that serves two
  // luma rows is shared between the workers.
  const StripeCase cases[] = {
      {480, 240, 480},  // rows 0-239, 240-479
      {481, 242, 484},  // rows 0-241, 242-480 after the stage's limit
      {479, 240, 480},  // rows 0-239, 240-478
      {3, 2, 4},        // rows 0-1, row 2
      {1, 2, 4},        // row 0; the second stripe is empty
      {2, 2, 4},       {3000, 1500, 3000},
  };
  for (const StripeCase& c : cases) {
    const StripeEnds e = SingleFrameStripeEnds(c.height);
    EXPECT_EQ(e.end0, c.end0) << c.height;
    EXPECT_EQ(e.end1, c.end1) << c.height;
  }
}

// ---------------------------------------------------------- end to end

struct SceneCase {
  const char* name;
  uint32_t width, height;
};
// GoogleTest finds PrintTo by argument-dependent lookup and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// SeamTest already brings the ::testing::Test base, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class SingleFrameCoreSceneTest : public test::SeamTest,
                                 public ::testing::WithParamInterface<SceneCase> {};

// Every target's output equals the scalar references', in all four formats,
// and the caller's record comes back with only the driver's scratch changed.
TEST_P(SingleFrameCoreSceneTest, EqualsScalarReferencesOnEveryTarget) {
  const SceneCase& c = GetParam();
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    const Frame input = SyntheticScene(c.width, c.height, format, c.width + c.height);
    // The expected frame comes from scalar code, so it is worked out once per format and shared by
    // the SIMD targets.
    const Frame expect = ReferenceOutput(input);
    test::ForEachSimdTarget([&] {
      // The call works in place, so each target starts from a fresh copy. Reusing `f` would
      // tone-map the previous target's output again.
      Frame f = input;
      hdrParams p = RecordFor(f);
      FillForeignFields(&p, format);
      const hdrParams before = Snapshot(p);
      // A start value that no check expects, so a call that never writes its result word is
      // caught.
      int32_t result = 12345;
      seams::StartConsoleCapture();
      hdrSingleFrameCore(&p, &result);
      EXPECT_EQ(seams::StopConsoleCapture(), "");
      // An ASSERT inside the lambda leaves only the lambda, so it ends the checks for this target
      // and not the test body.
      ASSERT_EQ(result, HDR_SUCCESS);
      ASSERT_TRUE(f.luma == expect.luma) << "luma";
      ASSERT_TRUE(f.chroma == expect.chroma) << "chroma";
      hdrParams after_expected = Snapshot(before);
      // These three words are the driver's scratch. The grid pointer must come back null, and both
      // stripe words must hold the end of the second stripe, so for height 481 both read 484,
      // beyond the last row.
      after_expected.histograms = nullptr;
      after_expected.stripeStart = after_expected.stripeEnd = SingleFrameStripeEnds(c.height).end1;
      EXPECT_EQ(0, std::memcmp(&p, &after_expected, sizeof(p)));
    });
  }
}

// Widths are even because the driver rejects odd ones. Heights 1 and 2 leave the second stripe
// without rows, and height 1 also has no chroma in the formats that halve the rows. Widths 66, 98
// and 1282 each leave 2 luma bytes over after groups of 16.
const SceneCase kSceneCases[] = {
    {"Vga", 640, 480},         {"OddHeight", 98, 37},
    {"Height481", 66, 481},    {"Width2Height1", 2, 1},
    {"Width2Height2", 2, 2},   {"Width4Height3", 4, 3},
    {"Width6Height5", 6, 5},   {"Width8Height1", 8, 1},
    {"Width10Height2", 10, 2}, {"Width1283Rounded", 1282, 19},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleFrameCoreSceneTest, ::testing::ValuesIn(kSceneCases));

TEST(SingleFrameCoreTest, ToneMappingLiftsTheShadowsOfTheScene) {
  Frame f = SyntheticScene(640, 480, 0);
  const Frame input = f;
  hdrParams p = RecordFor(f);
  int32_t result = -99;
  hdrSingleFrameCore(&p, &result);
  ASSERT_EQ(result, HDR_SUCCESS);
  // Only the left 320 of the 640 columns are summed, before and after the call, which is the part
  // of the scene this test treats as its shadows.
  uint64_t dark_in = 0, dark_out = 0;
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      dark_in += input.luma[y * 640 + x];
      dark_out += f.luma[y * 640 + x];
    }
  }
  // The left half must gain more than a tenth. With a mean luma of 30 its 153600 pixels sum to
  // 4608000, and the output would have to exceed 5068800, a mean of 33.
  EXPECT_GT(dark_out, dark_in + dark_in / 10);
}

// Runs the single-frame call on two records; both must succeed.
void ToneMapBoth(hdrParams* a, hdrParams* b) {
  int32_t ra = 1, rb = 1;
  hdrSingleFrameCore(a, &ra);
  hdrSingleFrameCore(b, &rb);
  EXPECT_EQ(ra, HDR_SUCCESS);
  EXPECT_EQ(rb, HDR_SUCCESS);
}

TEST(SingleFrameCoreTest, ReservedWordsDoNotChangeTheOutput) {
  // `b` is a copy with its own planes, so the two calls cannot see each other's output. One record
  // has zeros in the foreign fields and the other has the pattern; the outputs must match all the
  // same.
  Frame a = SyntheticScene(200, 150, 2, 9), b = a;
  hdrParams pa = RecordFor(a), pb = RecordFor(b);
  FillForeignFields(&pb, 77);
  ToneMapBoth(&pa, &pb);
  EXPECT_TRUE(a.luma == b.luma);
  EXPECT_TRUE(a.chroma == b.chroma);
}

// An application's log callback receives the rejection line, and nothing
// reaches standard output meanwhile.
void CollectLines(int priority, const char* tag, const char* message, void* user) {
  *static_cast<std::string*>(user) += std::to_string(priority) + " " + tag + " " + message;
}

TEST(SingleFrameCoreTest, LogCallbackReceivesTheRejection) {
  Frame f = SyntheticScene(642, 4, 0, 1);
  hdrParams p = RecordFor(f);
  // The planes are built for width 642 and only the record says 641, so the odd width is the one
  // thing wrong with it.
  p.width = 641;
  std::string lines;
  hdrSetLogCallback(&CollectLines, &lines);
  ::testing::internal::CaptureStdout();
  int32_t result = 0;
  hdrSingleFrameCore(&p, &result);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The callback is registered for the process and not for a record, so it is removed while
  // `lines` still exists. Left in place, a later test's log line would be appended to a destroyed
  // string.
  hdrSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(printed, "");
  // CollectLines puts the priority and the tag before the message, so 6 is the priority and taviro
  // the tag.
  EXPECT_EQ(lines, "6 taviro hdrSingleFrameCore: record rejected, width 641 is 0 or odd\n");
}

// Both bytes of a chroma pair are treated alike, so an NV12 frame and the
// same frame as NV21 (every pair swapped) give the same output, swapped.
TEST(SingleFrameCoreTest, ChromaPairOrderDoesNotMatter) {
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    Frame cb_first = SyntheticScene(132, 37, format, 5), cr_first = cb_first;
    auto swap_pairs = [](std::vector<uint8_t>* c) {
      // The test is i + 1 < size and not i < size - 1, because the unsigned subtraction would wrap
      // round on an empty plane.
      for (size_t i = 0; i + 1 < c->size(); i += 2) std::swap((*c)[i], (*c)[i + 1]);
    };
    swap_pairs(&cr_first.chroma);
    hdrParams pa = RecordFor(cb_first), pb = RecordFor(cr_first);
    ToneMapBoth(&pa, &pb);
    EXPECT_TRUE(cb_first.luma == cr_first.luma);
    // Swapping is its own inverse: (10, 200) became (200, 10) before the call and is turned back
    // here, so both planes are compared in the same byte order.
    swap_pairs(&cr_first.chroma);
    EXPECT_TRUE(cb_first.chroma == cr_first.chroma);
  }
}

// Identity curves: the preprocessing thread and an equalisation over the
// whole frame give back the luma, and the chroma of every pixel at or above
// 20, in all four formats and on every target.
TEST(SingleFrameCoreTest, IdentityCurvesRestoreTheFrame) {
  std::vector<uint32_t> grid(kGridValues);
  // Entry k of each of the 64 curves is k + 1, which is the running total of a histogram with one
  // count in each of 1024 bins. The curve climbs evenly to 1024 and so favours no level.
  for (uint32_t b = 0; b < 64; ++b) {
    for (uint32_t k = 0; k < 1024; ++k) grid[b * 1024 + k] = k + 1;
  }
  for (uint32_t format = 0; format < 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    Frame input = SyntheticScene(130, 27, format, 3);
    // Raising darker pixels to 20 lets the chroma check below cover the whole plane: 7 becomes 20,
    // while 21 stays.
    for (uint8_t& v : input.luma) v = static_cast<uint8_t>(std::max<int>(v, 20));
    test::ForEachSimdTarget([&] {
      Frame f = input;
      hdrParams p = RecordFor(f);
      // The preprocessing has to come first: it changes the chroma, and the equalisation with
      // identity curves takes that change back. Both thread entries are called directly, so they
      // run one after the other on this thread.
      hdrPreprocessThread(&p);
      p.histograms = grid.data();
      p.stripeStart = 0;
      // 28 is the height 27 rounded up to a multiple of 4, in the manner of the driver's stripe
      // ends; the stage must stop at the last real row.
      p.stripeEnd = 28;
      hdrEqualizeThread(&p);
      EXPECT_TRUE(f.luma == input.luma);
      EXPECT_TRUE(f.chroma == input.chroma);
    });
  }
}

// The preprocessing worker passes its format's geometry; an unknown format
// processes no sample.
TEST(PreprocessThreadTest, EachFormatsGeometryAndUnknownFormatsLeaveChroma) {
  struct Geometry {
    uint32_t format, rows, samples, step, per;
  };
  // The odd height checks the rounding: 7 luma rows give 3 chroma rows in formats 0 and 2, and 7
  // in formats 1 and 3.
  const uint32_t width = 22, height = 7;
  const Geometry cases[] = {{0, 3, 11, 2, 2}, {1, 7, 11, 2, 1}, {2, 3, 22, 1, 2},
                            {3, 7, 22, 1, 1}, {4, 0, 0, 0, 0},  {0xFFFFFFFFu, 0, 0, 0, 0}};
  for (const Geometry& g : cases) {
    SCOPED_TRACE("format " + std::to_string(g.format));
    Frame f = SyntheticScene(width, height, 3, g.format);  // H1V1-sized plane fits all
    const Frame input = f;
    ref::SingleFramePreprocess(input.luma.data(), size_t{g.samples} * g.step, f.chroma.data(),
                               size_t{g.samples} * 2, g.rows, g.samples, g.step, g.per);
    // The reference runs in place on `f`, so its result is saved and the input chroma put back
    // before the worker sees the frame.
    const std::vector<uint8_t> expect = f.chroma;
    f.chroma = input.chroma;
    // Made after the chroma vector has been assigned to, so the plane pointer is the current one.
    hdrParams p = RecordFor(f);
    p.chromaFormat = g.format;
    EXPECT_EQ(hdrPreprocessThread(&p), nullptr);
    EXPECT_TRUE(f.chroma == expect);
    EXPECT_TRUE(f.luma == input.luma);
    // For unknown formats the chroma is also held against the input, so the check does not rest on
    // what the reference does with zero rows.
    if (g.format > 3) {
      EXPECT_TRUE(f.chroma == input.chroma);
    }
  }
}

// ------------------------------------------------------------- failures

enum class Fault { kAllocation, kThreadStart };
// What a failed call leaves in a plane: the input, the preprocessed chroma,
// or (with some rows equalised) a mix that the case does not pin down.
enum class Plane { kInput, kPreprocessed, kPartly };
struct FailureCase {
  const char* name;
  // Each fault is a kind, a site name and the number of the call to fail at that site, counted
  // from 1. Several faults can be armed for one run.
  std::vector<std::pair<Fault, std::pair<const char*, int>>> faults;
  int32_t result;
  std::string console;  // lines in any order
  Plane chroma;
  Plane luma;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Two TEST_F tests below use this fixture as well, for its seam set-up; they have no parameter and
// must not call GetParam().
class SingleFrameCoreFailureTest : public test::SeamTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SingleFrameCoreFailureTest, ReportsCleansUpAndJoinsEveryWorker) {
  const FailureCase& c = GetParam();
  const Frame input = SyntheticScene(96, 41, 0, 5);
  Frame f = input;
  hdrParams p = RecordFor(f);
  p.histograms = reinterpret_cast<uint32_t*>(&p);  // stale caller value
  for (const auto& fault : c.faults) {
    if (fault.first == Fault::kAllocation) {
      seams::FailAllocation(fault.second.first, fault.second.second);
    } else {
      seams::FailThreadStart(fault.second.first, fault.second.second);
    }
  }
  int32_t result = 12345;
  seams::StartConsoleCapture();
  hdrSingleFrameCore(&p, &result);
  const std::string console = seams::StopConsoleCapture();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(SortedLines(console), SortedLines(c.console)) << console;
  // SortedLines cannot tell whether the last line was ended, so the final newline is checked here.
  EXPECT_EQ(console.back(), '\n');
  // Null is expected in every case, even when the preprocessing thread never starts and no grid is
  // allocated, so the caller's stale pointer has to be cleared before the first step that can
  // fail.
  EXPECT_EQ(p.histograms, nullptr);
  if (c.luma == Plane::kInput) {
    EXPECT_TRUE(f.luma == input.luma);
  }
  Frame pre = input;
  // Geometry of the 96x41 frame in format 0: 41 / 2 = 20 chroma rows of 48 pairs, with 96 bytes to
  // a row in both planes.
  ref::SingleFramePreprocess(pre.luma.data(), 96, pre.chroma.data(), 96, 20, 48, 2, 2);
  if (c.chroma == Plane::kPreprocessed) {
    EXPECT_TRUE(f.chroma == pre.chroma);
  } else if (c.chroma == Plane::kInput) {
    EXPECT_TRUE(f.chroma == input.chroma);
  } else {
    // Here it is enough that both planes have changed somewhere; which rows may change is pinned
    // down by the stripe test and the fault sweep below.
    EXPECT_FALSE(f.chroma == input.chroma);
    EXPECT_FALSE(f.luma == input.luma);
  }
}

// Each equalisation worker allocates here, so failing call 1 hits whichever worker arrives first,
// and failing calls 1 and 2 stops both.
const char kEqTables[] = "hdrSingleFrameEqualize.tables";
// The cases follow the pipeline, and the later the fault, the more of the frame has changed. If
// worker 1 cannot start, worker 0 is already running and still finishes its stripe, which is why
// EqualizeThread1 leaves the planes partly done.
const FailureCase kFailureCases[] = {
    {"PreprocessThread",
     {{Fault::kThreadStart, {kPreprocessThreadSite, 1}}},
     HDR_FAILURE,
     "hdrSingleFrameCore: preprocess thread creation failed\n",
     Plane::kInput,
     Plane::kInput},
    {"GridMemory",
     {{Fault::kAllocation, {kSingleFrameGridSite, 1}}},
     HDR_NO_MEMORY,
     "hdrSingleFrameCore:filtered histogram memory failed\n",
     Plane::kPreprocessed,
     Plane::kInput},
    {"HistogramRawGridMemory",
     {{Fault::kAllocation, {"hdrHistogramProcess.raw", 1}}},
     HDR_FAILURE,
     "hdrSingleFrameCore: Histogram process failed\n",
     Plane::kPreprocessed,
     Plane::kInput},
    {"HistogramLimitTableMemory",
     {{Fault::kAllocation, {"hdrHistogramProcess.limit", 1}}},
     HDR_FAILURE,
     "hdrSingleFrameCore: Histogram process failed\n",
     Plane::kPreprocessed,
     Plane::kInput},
    {"EqualizeThread0",
     {{Fault::kThreadStart, {kRemapThreadSite, 1}}},
     HDR_FAILURE,
     "hdrSingleFrameCore: equalize thread create failed 0\n",
     Plane::kPreprocessed,
     Plane::kInput},
    {"EqualizeThread1",
     {{Fault::kThreadStart, {kRemapThreadSite, 2}}},
     HDR_FAILURE,
     "hdrSingleFrameCore: equalize thread create failed 1\n",
     Plane::kPartly,
     Plane::kPartly},
    {"OneEqualizeWorkerMemory",
     {{Fault::kAllocation, {kEqTables, 1}}},
     HDR_NO_MEMORY,
     "hdrEqualizeThread: failed\n",
     Plane::kPartly,
     Plane::kPartly},
    {"BothEqualizeWorkersMemory",
     {{Fault::kAllocation, {kEqTables, 1}}, {Fault::kAllocation, {kEqTables, 2}}},
     HDR_NO_MEMORY,
     "hdrEqualizeThread: failed\nhdrEqualizeThread: failed\n",
     Plane::kPreprocessed,
     Plane::kInput},
    // Worker 0 fails for memory, worker 1 cannot start: -1 wins.
    {"WorkerMemoryAndThreadStart",
     {{Fault::kAllocation, {kEqTables, 1}}, {Fault::kThreadStart, {kRemapThreadSite, 2}}},
     HDR_FAILURE,
     "hdrEqualizeThread: failed\nhdrSingleFrameCore: equalize thread create failed 1\n",
     Plane::kPreprocessed,
     Plane::kInput},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleFrameCoreFailureTest, ::testing::ValuesIn(kFailureCases));

// One worker without its tables: the other stripe is equalised, the result
// word says memory, and the failed stripe is exactly the preprocessed input.
TEST_F(SingleFrameCoreFailureTest, FailedWorkerStripeStaysAsPreprocessed) {
  // Format 3 has one chroma row for each luma row and two chroma bytes per pixel, so a stripe that
  // ends at luma byte `split` ends at chroma byte 2 * split. An end0 of 22 would give 2112 and
  // 4224.
  const Frame input = SyntheticScene(96, 41, 3, 6);
  const Frame full = ReferenceOutput(input);
  Frame pre = input;
  ref::SingleFramePreprocess(pre.luma.data(), 96, pre.chroma.data(), 192, 41, 96, 1, 1);
  Frame f = input;
  hdrParams p = RecordFor(f);
  seams::FailAllocation(kEqTables, 1);
  int32_t result = 0;
  seams::StartConsoleCapture();
  hdrSingleFrameCore(&p, &result);
  EXPECT_EQ(seams::StopConsoleCapture(), "hdrEqualizeThread: failed\n");
  EXPECT_EQ(result, HDR_NO_MEMORY);
  const size_t split = size_t{96} * SingleFrameStripeEnds(41).end0;  // luma bytes of stripe 0
  const bool top_done = std::equal(f.luma.begin(), f.luma.begin() + split, full.luma.begin());
  const bool top_failed =
      std::equal(f.luma.begin(), f.luma.begin() + split, input.luma.begin()) &&
      std::equal(f.chroma.begin(), f.chroma.begin() + 2 * split, pre.chroma.begin());
  const bool bottom_done =
      std::equal(f.luma.begin() + split, f.luma.end(), full.luma.begin() + split) &&
      std::equal(f.chroma.begin() + 2 * split, f.chroma.end(), full.chroma.begin() + 2 * split);
  const bool bottom_failed =
      std::equal(f.luma.begin() + split, f.luma.end(), input.luma.begin() + split) &&
      std::equal(f.chroma.begin() + 2 * split, f.chroma.end(), pre.chroma.begin() + 2 * split);
  // Which worker reaches the failing allocation first is up to the scheduler, so either stripe may
  // be the untouched one, but exactly one of them must be.
  EXPECT_TRUE((top_done && bottom_failed) || (top_failed && bottom_done));
}

// The thread entry itself: its stage's failure is printed, not returned.
TEST_F(SingleFrameCoreFailureTest, EqualizeThreadPrintsItsFailure) {
  Frame f = SyntheticScene(32, 8, 1, 4);
  std::vector<uint32_t> grid(kGridValues, 100);
  hdrParams p = RecordFor(f);
  p.histograms = grid.data();
  p.stripeStart = 0;
  p.stripeEnd = 8;
  seams::FailAllocation(kEqTables, 1);
  seams::StartConsoleCapture();
  EXPECT_EQ(hdrEqualizeThread(&p), nullptr);
  EXPECT_EQ(seams::StopConsoleCapture(), "hdrEqualizeThread: failed\n");
  // The same record is run again without the fault and must print nothing, which ties the earlier
  // line to the failed allocation.
  seams::ClearFaults();
  seams::StartConsoleCapture();
  EXPECT_EQ(hdrEqualizeThread(&p), nullptr);
  EXPECT_EQ(seams::StopConsoleCapture(), "");
}

// ------------------------------------------------------------ fault sweep

// What a failed call leaves in its planes: the input; the chroma
// preprocessed and nothing else; stripe 0 equalised and stripe 1 as
// preprocessed; or one of the two stripes equalised and the other as
// preprocessed (two workers fail for memory in whichever order they run).
enum class Left { kInput, kPreprocessed, kStripe0, kOneStripe };
struct SweepPromise {
  int32_t result;
  std::string console;
  Left planes;
};

// The promise of a call whose fault hit `fired`, by the site it hit.
SweepPromise PromiseOf(test::FaultKind kind, const seams::FiredFault& fired) {
  // Copied into a string so that the comparisons below go by content and not by pointer.
  const std::string site = fired.site;
  if (kind == test::FaultKind::kThreadStart) {
    if (site == kPreprocessThreadSite) {
      return {HDR_FAILURE, "hdrSingleFrameCore: preprocess thread creation failed\n", Left::kInput};
    }
    if (site == kRemapThreadSite && fired.site_call <= 2) {
      // Site calls count from 1 and workers from 0: the second start failing reports worker 1, and
      // by then worker 0 is under way and completes stripe 0.
      const int64_t worker = fired.site_call - 1;
      return {HDR_FAILURE,
              "hdrSingleFrameCore: equalize thread create failed " + std::to_string(worker) + "\n",
              worker == 0 ? Left::kPreprocessed : Left::kStripe0};
    }
  } else {
    if (site == kSingleFrameGridSite) {
      return {HDR_NO_MEMORY, "hdrSingleFrameCore:filtered histogram memory failed\n",
              Left::kPreprocessed};
    }
    // The histogram stage's own memory is reported as a failed stage.
    if (site.rfind("hdrHistogramProcess.", 0) == 0) {
      // The test above is a prefix match, so it takes in each site of that stage, `.raw` and
      // `.limit` among them.
      return {HDR_FAILURE, "hdrSingleFrameCore: Histogram process failed\n", Left::kPreprocessed};
    }
    if (site == kEqTables) return {HDR_NO_MEMORY, "hdrEqualizeThread: failed\n", Left::kOneStripe};
  }
  // A fault at a site with no promise fails the test, so a new allocation or thread in the driver
  // has to be given an entry here. The value returned after it is only a filler.
  ADD_FAILURE() << "no promise for a fault at " << site << " call " << fired.site_call;
  return {0, "", Left::kInput};
}

// Stripe 0 of `top` (luma rows 0 .. end0 - 1 and their chroma rows) over
// the rest of `bottom`.
Frame Stripes(const Frame& top, const Frame& bottom) {
  // Clipped to the height because a stripe end can lie beyond it: for one row end0 is 2, and
  // copying two rows would run past the plane. `top` and `bottom` must have the same size and
  // format.
  const uint32_t end0 = std::min(SingleFrameStripeEnds(top.height).end0, top.height);
  Frame f = bottom;
  const size_t luma = size_t{top.width} * end0;
  const size_t chroma = test::ChromaBytes(top.format, top.width, end0);
  std::copy(top.luma.begin(), top.luma.begin() + luma, f.luma.begin());
  std::copy(top.chroma.begin(), top.chroma.begin() + chroma, f.chroma.begin());
  return f;
}

struct SweepCase {
  const char* name;
  uint32_t width, height, format;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
class SingleFrameCoreSweepTest : public test::SeamTest,
                                 public ::testing::WithParamInterface<SweepCase> {};

// Every allocation and every thread start of a whole call failed in turn:
// the result word, the console line and the planes are the ones promised
// for that site, nothing stays allocated or running, and only the driver's
// scratch words of the record change; the run with no fault gives the full
// output.
TEST_P(SingleFrameCoreSweepTest, EveryFaultKeepsItsPromise) {
  const SweepCase& c = GetParam();
  const Frame input = SyntheticScene(c.width, c.height, c.format, 11);
  const Frame pre = Preprocessed(input);
  const Frame full = ReferenceOutput(input);
  // Read after the references have run, so the comparison in each run covers only what the driver
  // itself leaves behind.
  const int64_t live_before = seams::LiveAllocations();
  const test::SweepCounts counts = test::SweepEveryFault([&](const test::FaultRun& run) {
    Frame f = input;
    hdrParams p = RecordFor(f);
    FillForeignFields(&p, 9);
    const hdrParams before = Snapshot(p);
    int32_t result = 12345;
    seams::StartConsoleCapture();
    hdrSingleFrameCore(&p, &result);
    const std::string console = seams::StopConsoleCapture();
    const seams::FiredFault fired = run.Fired();
    EXPECT_EQ(seams::LiveAllocations(), live_before) << "allocation left behind";
    EXPECT_EQ(seams::LiveThreads(), 0) << "worker not joined";
    hdrParams want = Snapshot(before);
    want.histograms = nullptr;
    // The stripe words are copied from the result, which takes them out of the comparison: how far
    // they have moved depends on the step that failed.
    want.stripeStart = p.stripeStart;
    want.stripeEnd = p.stripeEnd;
    EXPECT_EQ(0, std::memcmp(&p, &want, sizeof(p))) << "record words changed";
    if (fired.site == nullptr) {
      EXPECT_EQ(result, HDR_SUCCESS);
      EXPECT_EQ(console, "");
      EXPECT_TRUE(f.luma == full.luma && f.chroma == full.chroma);
      // Leaves the lambda for this run only; the promises below apply to runs whose fault was hit.
      return;
    }
    SCOPED_TRACE(std::string("site ") + fired.site);
    const SweepPromise promise = PromiseOf(run.kind(), fired);
    EXPECT_EQ(result, promise.result);
    EXPECT_EQ(console, promise.console);
    switch (promise.planes) {
      case Left::kInput: EXPECT_TRUE(f.luma == input.luma && f.chroma == input.chroma); break;
      case Left::kPreprocessed: EXPECT_TRUE(f.luma == pre.luma && f.chroma == pre.chroma); break;
      case Left::kStripe0: {
        const Frame want_planes = Stripes(full, pre);
        EXPECT_TRUE(f.luma == want_planes.luma && f.chroma == want_planes.chroma);
        break;
      }
      case Left::kOneStripe: {
        // Both outcomes are built whole and each is compared over both planes, so luma from one
        // and chroma from the other does not pass. For the one-row case stripe 0 is the entire
        // frame, so the two are simply the full output and the preprocessed input.
        const Frame top = Stripes(full, pre), bottom = Stripes(pre, full);
        EXPECT_TRUE((f.luma == top.luma && f.chroma == top.chroma) ||
                    (f.luma == bottom.luma && f.chroma == bottom.chroma));
        break;
      }
    }
  });
  EXPECT_GE(counts.allocations, 3);  // the grid, the stage's buffers, a worker's tables
  // One preprocessing thread and two equalisation workers; the second worker is started even when
  // its stripe has no rows, as in the one-row case.
  EXPECT_EQ(counts.thread_starts, 3);
  RecordProperty("allocations_swept", std::to_string(counts.allocations));
  RecordProperty("thread_starts_swept", std::to_string(counts.thread_starts));
}

// Each chroma format appears once, and the two smallest frames have an empty second stripe.
const SweepCase kSweepCases[] = {
    {"H2V2OddHeight", 96, 41, 0},
    {"H1V1", 48, 34, 3},
    {"H2V1OneRow", 16, 1, 1},
    {"H1V2Smallest", 2, 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleFrameCoreSweepTest, ::testing::ValuesIn(kSweepCases));

// --------------------------------------------------------------- rejection

struct RejectCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. Each edit is made to a
  // record that is otherwise acceptable, so the expected message can only come from that edit.
  void (*edit)(hdrParams*);
  std::string console;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
class SingleFrameCoreRejectTest : public test::SeamTest,
                                  public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SingleFrameCoreRejectTest, RejectsBeforeTouchingAnything) {
  const RejectCase& c = GetParam();
  const Frame input = SyntheticScene(64, 32, 0, 2);
  Frame f = input;
  f.chroma.resize(f.chroma.size() * 4);  // room for any format
  const std::vector<uint8_t> chroma_before = f.chroma;
  // Made after the resize, which may move the chroma buffer.
  hdrParams p = RecordFor(f);
  FillForeignFields(&p, 3);
  // An accepted call would clear this pointer and overwrite the stripe words; a rejected one must
  // leave even these as they were.
  p.histograms = reinterpret_cast<uint32_t*>(&p);
  p.stripeStart = 17;
  p.stripeEnd = 19;
  c.edit(&p);
  // Taken after the edit, so the edited field is part of what must come back unchanged.
  const hdrParams before = Snapshot(p);
  int32_t result = 12345;
  seams::FailAllocation(nullptr, 1000000);  // armed only to count calls
  seams::FailThreadStart(nullptr, 1000000);
  seams::StartConsoleCapture();
  hdrSingleFrameCore(&p, &result);
  EXPECT_EQ(seams::StopConsoleCapture(), c.console);
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(0, std::memcmp(&p, &before, sizeof(p)));
  EXPECT_TRUE(f.luma == input.luma);
  EXPECT_TRUE(f.chroma == chroma_before);
  EXPECT_EQ(seams::AllocationCalls(nullptr), 0);
  EXPECT_EQ(seams::ThreadStartCalls(nullptr), 0);
}

const RejectCase kRejectCases[] = {
    {"NullLuma", [](hdrParams* p) { p->frame1Luma = nullptr; },
     "hdrSingleFrameCore: record rejected, null plane pointer\n"},
    {"NullChroma", [](hdrParams* p) { p->frame1Chroma = nullptr; },
     "hdrSingleFrameCore: record rejected, null plane pointer\n"},
    {"WidthZero", [](hdrParams* p) { p->width = 0; },
     "hdrSingleFrameCore: record rejected, width 0 is 0 or odd\n"},
    {"WidthOdd", [](hdrParams* p) { p->width = 63; },
     "hdrSingleFrameCore: record rejected, width 63 is 0 or odd\n"},
    {"HeightZero", [](hdrParams* p) { p->height = 0; },
     "hdrSingleFrameCore: record rejected, height is 0\n"},
    {"ChromaFormat4", [](hdrParams* p) { p->chromaFormat = 4; },
     "hdrSingleFrameCore: record rejected, chromaFormat 4 is not 0 to 3\n"},
    {"ChromaFormatHuge", [](hdrParams* p) { p->chromaFormat = 0xFFFFFFFFu; },
     "hdrSingleFrameCore: record rejected, chromaFormat 4294967295 is not 0 to 3\n"},
    {"LumaPlaneBeyond32Bits",
     [](hdrParams* p) {
       // 65536 * 65536 is 4294967296, one more than the limit. The size is also too large for the
       // block grid, so the expected message fixes the order of the checks: plane size first.
       p->width = 65536;
       p->height = 65536;
     },
     "hdrSingleFrameCore: record rejected, luma plane 65536x65536 exceeds 4294967295 bytes\n"},
    {"ChromaPlaneBeyond32Bits",
     [](hdrParams* p) {
       // The luma plane fits with 65536 * 65535 = 4294901760 bytes, but format 3 needs twice that
       // for chroma, so only the chroma check can give this message.
       p->width = 65536;
       p->height = 65535;
       p->chromaFormat = 3;
     },
     "hdrSingleFrameCore: record rejected, chroma plane of 65536x65535 format 3 exceeds "
     "4294967295 bytes\n"},
    {"WidthBeyondBlockGrid",
     [](hdrParams* p) {
       // 30836 and not 30835, the value used for the height below, because an odd width would be
       // rejected for being odd.
       p->width = 30836;
       p->height = 2;
     },
     "hdrSingleFrameCore: record rejected, width 30836 too large for the block grid\n"},
    {"HeightBeyondBlockGrid",
     [](hdrParams* p) {
       p->width = 2;
       p->height = 30835;
     },
     "hdrSingleFrameCore: record rejected, height 30835 too large for the block grid\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleFrameCoreRejectTest, ::testing::ValuesIn(kRejectCases));

TEST(SingleFrameCoreTest, NullRecordFailsAndNullResultReturnsAtOnce) {
  int32_t result = 12345;
  seams::StartConsoleCapture();
  hdrSingleFrameCore(nullptr, &result);
  EXPECT_EQ(seams::StopConsoleCapture(), "hdrSingleFrameCore: null record\n");
  EXPECT_EQ(result, HDR_FAILURE);

  Frame f = SyntheticScene(16, 8, 0);
  const Frame input = f;
  hdrParams p = RecordFor(f);
  const hdrParams before = Snapshot(p);
  seams::StartConsoleCapture();
  // Without a result word there is nowhere to report to, so the call must leave a valid record and
  // its planes untouched and print nothing.
  hdrSingleFrameCore(&p, nullptr);
  EXPECT_EQ(seams::StopConsoleCapture(), "");
  EXPECT_EQ(0, std::memcmp(&p, &before, sizeof(p)));
  EXPECT_TRUE(f.luma == input.luma);
  EXPECT_TRUE(f.chroma == input.chroma);
}

// A record the driver accepts must also be one the equalisation accepts:
// the grid limit is where both draw it.
TEST(SingleFrameCoreTest, DriverAndEqualisationAgreeOnTheBlockGridLimit) {
  // One byte stands for both planes and one word for the grid, so both checks have to decide from
  // the record's fields without reading any data.
  uint8_t byte = 0;
  uint32_t grid = 0;
  // With the other side at 2, the largest value gives a luma plane of 4294967292 bytes, still
  // within the 32-bit limit, so the plane size does not hide a disagreement about the grid.
  for (uint32_t d : {30834u, 30835u, 30836u, 30840u, 65536u, 185003u, 185004u, 2000000u, 134217730u,
                     2147483646u}) {
    hdrParams p;
    std::memset(&p, 0, sizeof(p));
    p.frame1Luma = p.frame1Chroma = &byte;
    p.histograms = &grid;
    // Odd values are rounded up, 30835 to 30836, so that the check for odd widths does not decide
    // the outcome.
    p.width = d + (d & 1);
    p.height = 2;
    EXPECT_EQ(SingleFrameRejection(p) == Rejection::kNone,
              CheckSingleFrameRemapRecord(&p) == HDR_SUCCESS)
        << "width " << p.width;
    // The width goes back to a small value first, or a width already refused would hide the
    // verdict on the height.
    p.width = 2;
    p.height = d;
    EXPECT_EQ(SingleFrameRejection(p) == Rejection::kNone,
              CheckSingleFrameRemapRecord(&p) == HDR_SUCCESS)
        << "height " << d;
  }
}

}  // namespace
}  // namespace hdr
