// The two-frame tone-map stage as the driver runs it: the whole stage
// against the step-by-step reference on every target, its profiling laps,
// every failure path, record checks and concurrent calls.
#include "hdr/two_frame_tonemap.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/two_frame_remap.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/platform.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/case_name.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_tonemap_reference.h"

namespace hdr {
namespace {

// Runs the two-frame tone-map stage on generated scenes and compares output bytes, log text and
// record fields with fixed values or a reference. Fused owns the 16-bit input and guarded 8-bit
// output, and lends pointers to both through an hdrParams record. Two Fused objects built from the
// same size and seed hold equal input, so one can go through the reference and the other through
// the stage. Clock, log and fault seams are process-wide settings: a test arms them before the
// call, and the fixtures reset them in TearDown.
constexpr size_t kGuard = 64;
// Also fills the image area itself, so a stripe that no worker wrote can be told from a written
// one.
constexpr uint8_t kGuardByte = 0xA5;

// The stage on a record's packed planes with its laps against `call_start`,
// as the two-frame driver runs it.
int32_t TwoFrameTonemap(hdrParams* p, int64_t call_start) {
  // In the record, frame2 is the fused 16-bit input and frame1 the 8-bit output. Chroma has half
  // as many rows as luma but as many elements per row.
  const TonemapPlanes planes{
      PackedPlane(reinterpret_cast<const uint16_t*>(p->frame2Luma), p->width, p->height),
      PackedPlane(reinterpret_cast<const int16_t*>(p->frame2Chroma), p->width, p->height / 2),
      PackedFrame(p->frame1Luma, p->frame1Chroma, p->width, p->height, kH2V2)};
  // The hdr:: qualifier selects the stage declared in the namespace itself rather than this
  // wrapper of the same name.
  return hdr::TwoFrameTonemap(p, planes, call_start, nullptr, nullptr).result();
}

// ---------------------------------------------------------------------------
// The whole stage.

// Fused planes of a scene (a gradient room, a bright window at the top of
// the range, texture) and 8-bit outputs with guard bytes around them.
struct Fused {
  // Input depends on w, h and seed alone. Each output vector has kGuard bytes before and after the
  // image, so writes just outside it show up when whole vectors are compared.
  Fused(uint32_t w, uint32_t h, uint32_t seed)
      : width(w),
        height(h),
        luma_in(size_t{w} * h),
        chroma_in(size_t{w} * (h / 2)),
        luma_out(size_t{w} * h + 2 * kGuard, kGuardByte),
        chroma_out(size_t{w} * (h / 2) + 2 * kGuard, kGuardByte) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // Brightness rises to the right and downwards, with noise of -20 to 20. At x = 32, y = 24
        // of a 64 x 48 scene the base is 60 + 200 + 100 = 360, so the pixel lies in 340 to 380.
        int v = static_cast<int>(60 + (x * 400) / w + (y * 200) / h) +
                static_cast<int>(rng() % 41) - 20;
        // Replaces the gradient with 1000 to 1023, near the 10-bit limit. In a 64 x 48 scene this
        // covers columns 33 to 63 of rows 0 to 15.
        if (x > w / 2 && y < h / 3) v = 1000 + static_cast<int>(rng() % 24);  // window
        luma_in[size_t{y} * w + x] = static_cast<uint16_t>(std::clamp(v, 0, 1023));
      }
    }
    // Signed chroma from -600 to 600. The cast to int must come before the subtraction, which
    // would otherwise be done in the generator's unsigned type.
    for (auto& c : chroma_in) c = static_cast<int16_t>(static_cast<int>(rng() % 1201) - 600);
  }
  uint8_t* luma() { return luma_out.data() + kGuard; }
  uint8_t* chroma() { return chroma_out.data() + kGuard; }
  // The record borrows this object's vectors, so the object must outlive it and the vectors must
  // not be resized. Zeroing first leaves the fields not set here, histograms among them, null or
  // 0.
  hdrParams Record() {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame2Luma = reinterpret_cast<uint8_t*>(luma_in.data());
    p.frame2Chroma = reinterpret_cast<uint8_t*>(chroma_in.data());
    p.frame1Luma = luma();
    p.frame1Chroma = chroma();
    p.width = width;
    p.height = height;
    return p;
  }
  // Writes the expected picture into this object's own outputs, which turns it into the "want"
  // side of a comparison.
  void Reference() {
    test::tonemap_ref::Tonemap(luma_in.data(), chroma_in.data(), luma(), chroma(), width, height);
  }
  // Scans the guards and the image area alike, so it holds only while both outputs still have
  // their initial fill.
  bool Untouched() const {
    auto guard = [](uint8_t b) { return b == kGuardByte; };
    return std::all_of(luma_out.begin(), luma_out.end(), guard) &&
           std::all_of(chroma_out.begin(), chroma_out.end(), guard);
  }
  uint32_t width, height;
  std::vector<uint16_t> luma_in;
  std::vector<int16_t> chroma_in;
  std::vector<uint8_t> luma_out, chroma_out;
};

struct SceneCase {
  const char* name;
  uint32_t width, height;
};
// Lets GoogleTest print a case by name instead of dumping its bytes.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }
// All sizes are even in both directions, since the stage rejects odd widths and heights.
const SceneCase kScenes[] = {
    {"Small", 64, 48}, {"OddBlocks", 130, 98}, {"Tall", 36, 202},
    {"Wide", 402, 18}, {"Tiny", 8, 6},         {"HeightWithClampedStripe", 62, 82},
};

class TwoFrameTonemapSceneTest : public test::SeamTest,
                                 public ::testing::WithParamInterface<SceneCase> {};

TEST_P(TwoFrameTonemapSceneTest, MatchesStepByStepReferenceOnEveryTarget) {
  const SceneCase& c = GetParam();
  // Must be the same seed expression as for `got` below, or the two inputs differ. For Small it is
  // 64 * 3 + 48 = 240.
  Fused want(c.width, c.height, c.width * 3 + c.height);
  want.Reference();
  const TonemapStripes stripes = TwoFrameTonemapStripes(c.height);
  test::ForEachSimdTarget([&] {
    // Built anew for each target, so output left by the previous target cannot satisfy the
    // comparison.
    Fused got(c.width, c.height, c.width * 3 + c.height);
    hdrParams p = got.Record();
    // A marker in a field the stage has no business with; it must come back unchanged.
    p.reserved4 = 0xDEADBEEF;
    seams::StartLogCapture();
    EXPECT_EQ(hdrTwoFrameTonemap(&p), HDR_SUCCESS);
    const std::string log = seams::StopLogCapture();
    // The clock is real here, so only the text before the measured time can be checked.
    EXPECT_NE(log.find("Profiling: HDR  Compute histogram "), std::string::npos) << log;
    EXPECT_TRUE(got.luma_out == want.luma_out);
    EXPECT_TRUE(got.chroma_out == want.chroma_out);
    // The record holds what the stage wrote for its last worker.
    EXPECT_EQ(p.stripeStart, stripes.remap[1].start);
    EXPECT_EQ(p.stripeEnd, stripes.remap[1].end);
    // Only compared with null and not dereferenced: the test takes no view on how long the grid
    // lives after the call.
    EXPECT_NE(p.histograms, nullptr);
    EXPECT_EQ(p.reserved4, 0xDEADBEEFu);
  });
}

INSTANTIATE_TEST_SUITE_P(Scenes, TwoFrameTonemapSceneTest, ::testing::ValuesIn(kScenes),
                         test::CaseName());

class TwoFrameTonemapClockTest : public test::SeamTest {
 protected:
  // A clock left set would carry over into later tests, so it is cleared before the base fixture's
  // own teardown.
  void TearDown() override {
    seams::ClearClock();
    test::SeamTest::TearDown();
  }
};

TEST_F(TwoFrameTonemapClockTest, ProfilingLinesMeasureFromTheCallsStart) {
  Fused f(32, 16, 1);
  hdrParams p = f.Record();
  seams::SetClock(5000000, 250);  // every clock read 250 us after the last
  seams::StartLogCapture();
  // The first lap reads 5000000 and the second 5000250; less the start of 4000000 they give the
  // 1000000 and 1000250 expected below.
  EXPECT_EQ(TwoFrameTonemap(&p, 4000000), HDR_SUCCESS);
  EXPECT_EQ(seams::StopLogCapture(),
            "Profiling: HDR  Compute histogram 1000000 microseconds\n"
            "Profiling: HDR  Histogram processing done 1000250 microseconds\n");
  // td2 keeps the last clock reading, 5000250 us, split into 5 s and 250 us.
  EXPECT_EQ(td2.tv_sec, 5);
  EXPECT_EQ(td2.tv_usec, 250);

  // The exported stage measures from td1, the latest two-frame call's start.
  seams::SetClock(7000000, 100);
  // Takes the first reading, 7000000, as the start. The stage's two laps then read 7000100 and
  // 7000200, hence 100 and 200.
  const int64_t start = ProfileStart();
  ASSERT_EQ(start, 7000000);
  seams::StartLogCapture();
  EXPECT_EQ(hdrTwoFrameTonemap(&p), HDR_SUCCESS);
  EXPECT_EQ(seams::StopLogCapture(),
            "Profiling: HDR  Compute histogram 100 microseconds\n"
            "Profiling: HDR  Histogram processing done 200 microseconds\n");
}

// ---------------------------------------------------------------------------
// Failures: each allocation and thread start in turn.

enum class Output { kUntouched, kUpperStripe, kOneStripe };

struct Fault {
  bool thread;  // else an allocation
  const char* site;
  // Counts calls at the site from 1, whereas the log numbers workers from 0: nth = 2 at a thread
  // site fails worker 1.
  int nth;
};
struct FailureCase {
  const char* name;
  std::vector<Fault> faults;
  int32_t result;
  std::string log;  // with the clock fixed so that every lap is 1500
  Output output;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Must stay above kFailures, whose initializers append to it: objects with dynamic initialization
// in one file are built in order of definition.
const std::string kLaps =
    "Profiling: HDR  Compute histogram 1500 microseconds\n"
    "Profiling: HDR  Histogram processing done 1500 microseconds\n";

// The expected log shows how far the stage got. Faults in its own allocations or in a histogram
// start come before either lap, while remap faults come after both. A failed start of remap worker
// 1 still leaves worker 0's upper stripe written.
const FailureCase kFailures[] = {
    {"GridA", {{false, kTonemapGridASite, 1}}, HDR_NO_MEMORY, "", Output::kUntouched},
    {"GridB", {{false, kTonemapGridBSite, 1}}, HDR_NO_MEMORY, "", Output::kUntouched},
    {"Scratch1", {{false, kTonemapScratch1Site, 1}}, HDR_NO_MEMORY, "", Output::kUntouched},
    {"Scratch2", {{false, kTonemapScratch2Site, 1}}, HDR_NO_MEMORY, "", Output::kUntouched},
    {"Limit", {{false, kTonemapLimitSite, 1}}, HDR_NO_MEMORY, "", Output::kUntouched},
    {"HistogramThread0",
     {{true, kTonemapHistogramThreadSite, 1}},
     HDR_FAILURE,
     "hdrTwoFrameCore: histogram thread create failed 0\n",
     Output::kUntouched},
    {"HistogramThread1",
     {{true, kTonemapHistogramThreadSite, 2}},
     HDR_FAILURE,
     "hdrTwoFrameCore: histogram thread create failed 1\n",
     Output::kUntouched},
    {"EqualizeThread0",
     {{true, kTonemapRemapThreadSite, 1}},
     HDR_FAILURE,
     kLaps + "hdrTwoFrameCore: equalize thread create failed 0\n",
     Output::kUntouched},
    {"EqualizeThread1",
     {{true, kTonemapRemapThreadSite, 2}},
     HDR_FAILURE,
     kLaps + "hdrTwoFrameCore: equalize thread create failed 1\n",
     Output::kUpperStripe},
    // Either worker may be the first to allocate; the other one's stripe is
    // written.
    {"OneRemapWorkerOutOfMemory",
     {{false, kFusedRemapTablesSite, 1}},
     HDR_NO_MEMORY,
     kLaps,
     Output::kOneStripe},
    {"BothRemapWorkersOutOfMemory",
     {{false, kFusedRemapTablesSite, 1}, {false, kFusedRemapTablesSite, 2}},
     HDR_NO_MEMORY,
     kLaps,
     Output::kUntouched},
    // Worker 0 ran out of memory, worker 1 could not start: -1 wins.
    {"StartFailureWinsOverMemory",
     {{false, kFusedRemapTablesSite, 1}, {true, kTonemapRemapThreadSite, 2}},
     HDR_FAILURE,
     kLaps + "hdrTwoFrameCore: equalize thread create failed 1\n",
     Output::kUntouched},
};

// Derives from the clock fixture so that the fixed clock is cleared after each case.
class TwoFrameTonemapFailureTest : public TwoFrameTonemapClockTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TwoFrameTonemapFailureTest, ReportsReleasesAndJoins) {
  const FailureCase& c = GetParam();
  const uint32_t w = 64, h = 50;
  Fused want(w, h, 9);
  want.Reference();
  Fused f(w, h, 9);
  hdrParams p = f.Record();
  // All faults are armed before the single call, so a case may combine an allocation fault with a
  // thread fault.
  for (const Fault& fault : c.faults) {
    if (fault.thread) {
      seams::FailThreadStart(fault.site, fault.nth);
    } else {
      seams::FailAllocation(fault.site, fault.nth);
    }
  }
  // With a step of 0 every reading is 2000, so against the start of 500 each lap is 1500 however
  // often the clock is read.
  seams::SetClock(2000, 0);
  seams::StartLogCapture();
  EXPECT_EQ(TwoFrameTonemap(&p, 500), c.result);
  EXPECT_EQ(seams::StopLogCapture(), c.log);

  const TonemapStripes stripes = TwoFrameTonemapStripes(h);
  const size_t split = size_t{stripes.remap[0].end} * w;  // first luma byte of stripe 1
  // Offsets count from the first image byte; the leading guard is skipped here.
  auto same = [&](size_t from, size_t to, const std::vector<uint8_t>& a,
                  const std::vector<uint8_t>& b) {
    return std::equal(a.begin() + kGuard + from, a.begin() + kGuard + to,
                      b.begin() + kGuard + from);
  };
  // Full-size buffers with the initial fill, so `same` can use the same offsets for them as for
  // real output.
  const std::vector<uint8_t> blank_luma(f.luma_out.size(), kGuardByte);
  const std::vector<uint8_t> blank_chroma(f.chroma_out.size(), kGuardByte);
  // A chroma row is w bytes and serves two luma rows, so chroma offsets are half the luma ones:
  // 3200 luma bytes and 1600 chroma bytes for 64 x 50.
  const size_t luma_size = size_t{w} * h, chroma_split = split / 2;
  const size_t chroma_size = luma_size / 2;
  const bool upper_written = same(0, split, f.luma_out, want.luma_out) &&
                             same(0, chroma_split, f.chroma_out, want.chroma_out);
  const bool upper_blank =
      same(0, split, f.luma_out, blank_luma) && same(0, chroma_split, f.chroma_out, blank_chroma);
  const bool lower_written = same(split, luma_size, f.luma_out, want.luma_out) &&
                             same(chroma_split, chroma_size, f.chroma_out, want.chroma_out);
  const bool lower_blank = same(split, luma_size, f.luma_out, blank_luma) &&
                           same(chroma_split, chroma_size, f.chroma_out, blank_chroma);
  switch (c.output) {
    case Output::kUntouched: EXPECT_TRUE(f.Untouched()); break;
    case Output::kUpperStripe:
      EXPECT_TRUE(upper_written);
      EXPECT_TRUE(lower_blank);
      break;
    case Output::kOneStripe:
      // Either stripe may be the written one, but each must be wholly written or wholly blank, in
      // luma and chroma together.
      EXPECT_TRUE((upper_written && lower_blank) || (upper_blank && lower_written));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, TwoFrameTonemapFailureTest, ::testing::ValuesIn(kFailures),
                         test::CaseName());

TEST_F(TwoFrameTonemapClockTest, HistogramStripesAreTheOnesWritten) {
  // With the second histogram start failed, the record keeps that worker's
  // stripe as the stage set it.
  Fused f(64, 1082, 2);
  hdrParams p = f.Record();
  // Stopping at this point matters: a successful run goes on to overwrite the two stripe fields
  // with those of the last remap worker.
  seams::FailThreadStart(kTonemapHistogramThreadSite, 2);
  seams::StartLogCapture();
  EXPECT_EQ(hdrTwoFrameTonemap(&p), HDR_FAILURE);
  seams::StopLogCapture();
  // The split is not the plain half of the height, which would be 541.
  EXPECT_EQ(p.stripeStart, 544u);
  EXPECT_EQ(p.stripeEnd, 1082u);
}

TEST_F(TwoFrameTonemapClockTest, RejectsRecordsBeforeAllocatingOrStarting) {
  // Each entry spoils one property of a record that is otherwise valid at 32 x 16.
  const std::pair<const char*, std::function<void(hdrParams*)>> cases[] = {
      {"NullFusedLuma", [](hdrParams* p) { p->frame2Luma = nullptr; }},
      {"NullFusedChroma", [](hdrParams* p) { p->frame2Chroma = nullptr; }},
      {"NullOutputLuma", [](hdrParams* p) { p->frame1Luma = nullptr; }},
      {"NullOutputChroma", [](hdrParams* p) { p->frame1Chroma = nullptr; }},
      {"MisalignedFusedLuma", [](hdrParams* p) { p->frame2Luma += 1; }},
      {"ZeroWidth", [](hdrParams* p) { p->width = 0; }},
      {"OddWidth", [](hdrParams* p) { p->width = 31; }},
      {"ZeroHeight", [](hdrParams* p) { p->height = 0; }},
      {"OddHeight", [](hdrParams* p) { p->height = 15; }},
      {"WidthPastTheGrid",
       [](hdrParams* p) {
         // Both numbers are even and non-zero, so only the size of the width can cause the
         // rejection. The buffers are far smaller than this, so the stage must refuse before it
         // reads a pixel.
         p->width = 30836;
         p->height = 2;
       }},
  };
  // A null site matches calls at all sites, and the count is set too high for the fault to fire.
  seams::FailAllocation(nullptr, 1000000);  // armed only to count calls
  seams::FailThreadStart(nullptr, 1000000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Fused f(32, 16, 4);
    hdrParams p = f.Record();
    c.second(&p);
    // Copied after the change, so the later memcmp shows writes by the stage and not the test's
    // own edit.
    const hdrParams before = p;
    const int64_t allocations = seams::AllocationCalls(nullptr);
    const int64_t starts = seams::ThreadStartCalls(nullptr);
    seams::StartLogCapture();
    EXPECT_EQ(hdrTwoFrameTonemap(&p), HDR_FAILURE);
    EXPECT_EQ(seams::StopLogCapture(), "");
    EXPECT_EQ(seams::AllocationCalls(nullptr), allocations);
    EXPECT_EQ(seams::ThreadStartCalls(nullptr), starts);
    EXPECT_EQ(0, memcmp(&p, &before, sizeof(p)));
    EXPECT_TRUE(f.Untouched());
  }
  EXPECT_EQ(hdrTwoFrameTonemap(nullptr), HDR_FAILURE);
}

TEST(TwoFrameTonemapTest, ConcurrentCallsEqualSerialOnes) {
  Fused a(96, 64, 21), b(130, 42, 22);
  // Copied before any run, so both sides start with equal input and blank outputs.
  Fused a_serial = a, b_serial = b;
  hdrParams pa = a_serial.Record(), pb = b_serial.Record();
  // The captured text is not compared, because lines from two simultaneous calls have no fixed
  // order.
  seams::StartLogCapture();
  ASSERT_EQ(hdrTwoFrameTonemap(&pa), HDR_SUCCESS);
  ASSERT_EQ(hdrTwoFrameTonemap(&pb), HDR_SUCCESS);
  // The records still point at the serial buffers and hold what the stage stored in them, so they
  // are rebuilt for the untouched originals.
  pa = a.Record();
  pb = b.Record();
  int32_t ra = 1, rb = 1;
  std::thread ta([&] { ra = hdrTwoFrameTonemap(&pa); });
  std::thread tb([&] { rb = hdrTwoFrameTonemap(&pb); });
  // The results and outputs may be read only after both joins.
  ta.join();
  tb.join();
  seams::StopLogCapture();
  EXPECT_EQ(ra, HDR_SUCCESS);
  EXPECT_EQ(rb, HDR_SUCCESS);
  EXPECT_TRUE(a.luma_out == a_serial.luma_out && a.chroma_out == a_serial.chroma_out);
  EXPECT_TRUE(b.luma_out == b_serial.luma_out && b.chroma_out == b_serial.chroma_out);
}

TEST(TwoFrameTonemapTest, EqualizeThreadEntryRemapsItsStripe) {
  Fused f(16, 8, 5);
  Fused want = f;
  std::vector<uint32_t> grid(kGridValues);
  // Values run from 1 to 1024 and repeat, so no entry is zero: index 1023 gives 1024 and index
  // 1024 gives 1 again.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<uint32_t>(i % 1024) + 1;
  test::tonemap_ref::Equalize(want.luma_in.data(), want.chroma_in.data(), want.luma(),
                              want.chroma(), grid.data(), 16, 8, 4, 8);
  // The thread entry takes everything from the record, so grid and stripe are set by hand, to rows
  // 4 up to but not including 8.
  hdrParams p = f.Record();
  p.histograms = grid.data();
  p.stripeStart = 4;
  p.stripeEnd = 8;
  EXPECT_EQ(hdrTwoframeEqualizeThread(&p), nullptr);
  // Whole buffers are compared, so this also shows that rows 0 to 3 and the guards keep their
  // fill.
  EXPECT_TRUE(f.luma_out == want.luma_out);
  EXPECT_TRUE(f.chroma_out == want.chroma_out);
}

}  // namespace
}  // namespace hdr
