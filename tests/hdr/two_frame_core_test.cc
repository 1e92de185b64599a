// Two-frame driver: its geometry, the correlation windows, every failure
// path through the platform seams, the exposure-ratio choices, the record
// it leaves, the records it rejects, and whole calls on a synthetic scene
// pair (ratio, motion, SIMD targets, concurrent calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hdr/two_frame_core.h"
#include "hdr/two_frame_tonemap.h"
#include "hdrcolorgamma/frame_converters.h"
#include "hdrfusion/fusion_stripe.h"
#include "hdrtonemap/single_frame_remap.h"
#include "hdrtonemap/two_frame_remap.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/scene_pair.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/reserved_words.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/two_frame_oracle.h"

namespace hdr {
namespace {

using test::GammaTables;
using test::MakeScenePair;
using test::ScenePair;
using test::ScenePairOptions;
using test::TwoFrameRecord;

// The tables are built on the first call and never freed, so records that point into them stay
// valid until the process ends. Initialisation of a function-local static is thread-safe in C++,
// which lets the threads of the concurrency test call this as well.
const GammaTables& Tables() {
  static const GammaTables* t = new GammaTables(test::TestGammaTables());
  return *t;
}

// Collects the log lines of the library (through the application callback,
// one entry per line as logged) and checks their priority and tag.
class LogLines {
 public:
  // Registers this object as the callback's user pointer, so it must stay in place and alive until
  // the destructor has put Drop back. Use one LogLines at a time: a second one would take over the
  // callback, and its destructor would leave the first without lines.
  LogLines() { hdrSetLogCallback(&LogLines::Collect, this); }
  ~LogLines() { hdrSetLogCallback(&Drop, nullptr); }
  // Outside a LogLines the calls' profiling lines go nowhere.
  static void Drop(int, const char*, const char*, void*) {}
  // Swapping hands over the lines and leaves the list empty, so each call returns just what was
  // logged since the last one. The lock is needed because worker threads of the library log too.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  // The flag is sticky: one line with another priority or tag turns it false for the life of the
  // object, and Take does not reset it.
  bool AllPriority6Taviro() {
    std::lock_guard<std::mutex> lock(mu_);
    return all_ok_;
  }

 private:
  // A static member, because the library takes a plain function pointer; the object comes back
  // through the user pointer. It only records what it sees, on whatever thread logs, and leaves
  // the checks to the test's own thread.
  static void Collect(int priority, const char* tag, const char* message, void* user) {
    LogLines* self = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->lines_.emplace_back(message);
    if (priority != 6 || std::string(tag) != "taviro") self->all_ok_ = false;
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  bool all_ok_ = true;
};

// The comma expression installs Drop while the namespace-scope variables are initialised, before
// the first test runs, so tests without a LogLines print no profiling lines either.
const bool kQuietLog = (hdrSetLogCallback(&LogLines::Drop, nullptr), true);

// Lines from different threads may arrive in either order, so both sides of a comparison are
// sorted first. Duplicates survive the sort: two failing fusion stripes must leave two equal
// lines, not one.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The profiling lines of a successful call with a clock that advances one
// microsecond per read: lap n reads n.
std::vector<std::string> Laps(int count) {
  // clang-format off
  const char* const texts[8] = {
      "Profiling: HDR  After color conversion frame1 &2 ", " microseconds\n",
      "Profiling: HDR  luma ratio complete ",             " microseconds\n",
      "Profiling: HDR  after projections ",               " microseconds\n",
      "Profiling: HDR  correlation done ,im fill thread joined ", " microseconds\n",
  };
  // clang-format on
  // clang-format off
  const char* const later[8] = {
      "Profiling: HDR  Motion correction and combine ", " microseconds\n",
      "Profiling: HDR  Compute histogram ",             " microseconds\n",
      "Profiling: HDR  Histogram processing done ",     " microseconds\n",
      "Profiling: Tone mapping complete ",              " \n",
  };
  // clang-format on
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    // The first four laps come from one table and the rest from the other, two strings per lap.
    // For i = 5 this picks later + 2, the histogram line, and prints the value 6. The tables hold
    // eight laps, so a count above 8 would read past their end; 0 gives an empty list.
    const char* const* t = i < 4 ? texts + 2 * i : later + 2 * (i - 4);
    lines.push_back(std::string(t[0]) + std::to_string(i + 1) + t[1]);
  }
  return lines;
}

// Byte copies, so that memcmp of two records also compares their padding.
hdrParams Snapshot(const hdrParams& p) {
  hdrParams copy;
  std::memcpy(&copy, &p, sizeof(copy));
  return copy;
}

// The record a call that passed the check must leave: the caller's words,
// with the driver's scratch words as the call wrote them and the fields it
// owns null.
void ExpectRecordAfterCall(const hdrParams& before, const hdrParams& after) {
  // The expected record is built from both snapshots: the scratch words are taken from the record
  // after the call, so their values are not judged here, while every other word has to match what
  // the caller passed or be null.
  const hdrParams want = test::two_frame_oracle::RecordAfterCall(before, after);
  // The plane pointers are compared one by one first, since a mismatch then names the pointer; the
  // memcmp below covers the whole record but can only say that something differs.
  EXPECT_EQ(after.frame1Luma, before.frame1Luma);
  EXPECT_EQ(after.frame1Chroma, before.frame1Chroma);
  EXPECT_EQ(after.frame2Luma, before.frame2Luma);
  EXPECT_EQ(after.frame2Chroma, before.frame2Chroma);
  EXPECT_EQ(0, std::memcmp(&after, &want, sizeof(want))) << "record words changed";
}

// Fills every word the two-frame pipeline neither reads nor must keep with
// a pattern: reserved words, the single-frame field, the worker-only
// fields, and stale values in the fields the driver owns.
void FillForeignFields(hdrParams* p, uint32_t salt) {
  // Static, so the pointers stored in the record remain valid after this function returns. The
  // array is only eight words long and is no usable buffer: the pointers are there to be ignored
  // or replaced, not to be worked with.
  static uint32_t junk[8];
  test::FillReservedWords(p, salt);
  p->chromaFormat = 3;
  p->frameIndex = 7;
  p->projectionSet = reinterpret_cast<hdrProjectionSet*>(junk);
  p->frame1Linear = reinterpret_cast<uint16_t*>(junk + 1);
  p->frame2Linear = reinterpret_cast<uint16_t*>(junk + 2);
  p->mask = reinterpret_cast<uint8_t*>(junk + 3);
  p->marker = reinterpret_cast<uint8_t*>(junk + 4);
  p->motionVectors = reinterpret_cast<int32_t*>(junk + 5);
  p->histograms = junk + 6;
  // A stripe far below the last row of the small frames these tests use, so a stage that took its
  // rows from the caller's record instead of the driver's own values would not go unnoticed.
  p->stripeStart = 999;
  p->stripeEnd = 1001;
  p->stripeRows = 3;
  p->ratioLowThreshold = 11;
  p->ratioHighThreshold = 22;
}

// ------------------------------------------------------------ geometry

struct StripeCase {
  uint32_t width, height, divisor;
  uint32_t first_stripe_rows;
};
TEST(TwoFrameGeometryTest, FirstFusionStripeIsAMultipleOf16NearHalf) {
  // The expected value is the next multiple of 16 above half the height, even when the half is a
  // multiple itself: 480 / 2 = 240 = 15 * 16 gives 256. For 1080 the half is 540 and the result
  // 544, for 3000 it is 1500 and 1504.
  const StripeCase cases[] = {{640, 480, 40, 256}, {1920, 1080, 90, 544}, {4000, 3000, 27, 1504}};
  for (const StripeCase& c : cases) {
    const FusionGeometry g = ComputeFusionGeometry(c.width, c.height, c.divisor);
    EXPECT_EQ(g.first_stripe_rows, c.first_stripe_rows) << c.height;
  }
}

struct WindowCase {
  uint32_t width, height, divisor;
  CorrelationGeometry want;
};
TEST(TwoFrameGeometryTest, CorrelationWindowsAndTheirRanges) {
  // A window is a quarter of the side and the step half a window, rounded up: 324 / 4 = 81, step
  // 41, so the seventh window ends at 6 * 41 + 81 = 327, three past the width. The ranges are the
  // side divided by the divisor, truncated: 324 / 36 = 9 and 244 / 36 = 6.
  const WindowCase cases[] = {
      // Windows of 160 columns every 80 searched over +-12; 120 rows every
      // 60 over +-16.
      {640, 480, 40, {160, 80, 120, 60, 12, 16}},
      // Odd windows: the seventh ends 3 values past its 4 L array.
      {324, 244, 36, {81, 41, 61, 31, 6, 9}},
      {4000, 3000, 27, {1000, 500, 750, 375, 111, 148}},
  };
  for (const WindowCase& c : cases) {
    const CorrelationGeometry g = TwoFrameCorrelationGeometry(c.width, c.height, c.divisor);
    EXPECT_EQ(g.lx, c.want.lx);
    EXPECT_EQ(g.sx, c.want.sx);
    EXPECT_EQ(g.ly, c.want.ly);
    EXPECT_EQ(g.sy, c.want.sy);
    // The ranges cross over: the column windows (lx) are searched over the range derived from the
    // height, and the row windows (ly) over the one derived from the width. For 640 x 480 and
    // divisor 40 that is 480 / 40 = 12 for columns and 640 / 40 = 16 for rows.
    EXPECT_EQ(g.range_y, c.want.range_y) << c.width << "x" << c.height;
    EXPECT_EQ(g.range_x, c.want.range_x) << c.width << "x" << c.height;
  }
}

// The size caps against the tone map's own rules: its column runs (a run per
// change of block position along a row, 256 entries with the end mark) and
// the block row of the last row.
TEST(TwoFrameGeometryTest, SizeCapsAreWhereTheToneMapStopsFitting) {
  // Counts the runs of equal block position along a row. Block and fraction are packed into one
  // number, distinct for each pair as long as the fraction stays below 32, and the starting value
  // of all ones matches no real position, so the first column opens a run.
  auto runs = [](uint32_t width) {
    const uint32_t scale = BlockScale(width);
    uint32_t count = 0, previous = 0xFFFFFFFFu;
    for (uint32_t x = 0; x < width; ++x) {
      const BlockPosition b = LocateBlock(x, scale);
      const uint32_t p = b.first * 32 + b.fraction;
      if (p != previous) ++count;
      previous = p;
    }
    return count;
  };
  // 255 runs and the end mark fill the 256 entries exactly. The next width to try is 4 larger,
  // because widths are multiples of 4, and its 256 runs leave no room for the mark.
  EXPECT_EQ(runs(kTwoFrameMaxWidth), 255u);
  EXPECT_EQ(runs(kTwoFrameMaxWidth + 4), 256u);
  // The block scale is computed anew for each height, so fitting at the cap alone would not prove
  // that the smaller heights fit. The loop therefore tries every multiple of 4 and requires the
  // last row to start in block row 7 or above it in the frame.
  for (uint32_t h = 4; h <= kTwoFrameMaxHeight; h += 4) {
    ASSERT_LE(LocateBlock(h - 1, BlockScale(h)).first, 7u) << h;
  }
  const uint32_t beyond = kTwoFrameMaxHeight + 4;
  EXPECT_EQ(LocateBlock(beyond - 1, BlockScale(beyond)).first, 8u);
  // Two bytes per pixel at both caps: 2 * 29104 * 30832 = 1794669056, below 2^31 = 2147483648. The
  // first factor is widened to 64 bits so that the product itself cannot wrap.
  EXPECT_LT(2 * uint64_t{kTwoFrameMaxWidth} * kTwoFrameMaxHeight, uint64_t{1} << 31);
}

// The smallest accepted divisor of some sizes (any larger one is accepted
// too), as the header states them.
TEST(TwoFrameGeometryTest, SupportedDivisorsOfCommonSizes) {
  struct Case {
    uint32_t width, height, smallest_divisor;
  };
  const Case cases[] = {{124, 124, 36},   {320, 240, 27},   {640, 480, 27},
                        {1920, 1080, 27}, {4000, 3000, 27}, {29104, 30832, 27}};
  // One byte serves as all four planes, even for a claimed 29104 x 30832, because the check only
  // looks at the plane pointers. It does read the tables, so these have full length, and their
  // zero entries are within the limit of 1023.
  uint8_t byte = 0;
  uint32_t table[4096] = {};
  for (const Case& c : cases) {
    hdrParams p;
    std::memset(&p, 0, sizeof(p));
    p.frame1Luma = p.frame1Chroma = p.frame2Luma = p.frame2Chroma = &byte;
    p.invGammaR = p.invGammaG = p.invGammaB = table;
    p.gammaR = p.gammaG = p.gammaB = table;
    p.width = c.width;
    p.height = c.height;
    // One below the stated divisor has to be refused, which pins the number from below; the loop
    // after it pins it from above.
    p.mvRangeDivisor = c.smallest_divisor - 1;
    EXPECT_NE(TwoFrameCoreRejection(p), TwoFrameRejection::kNone) << c.width << "x" << c.height;
    // The largest divisors make the search range 0, as in 320 / 4096, and a range of 0 is still
    // accepted. The last value is the top of the 32-bit range.
    for (uint32_t d : {c.smallest_divisor, c.smallest_divisor + 1, 100u, 4096u, 0xFFFFFFFFu}) {
      p.mvRangeDivisor = d;
      EXPECT_EQ(TwoFrameCoreRejection(p), TwoFrameRejection::kNone)
          << c.width << "x" << c.height << " divisor " << d;
    }
  }
}

// ------------------------------------------------------- correlations

// Projection sets as the driver lays them out: each block one array of
// eight profiles back to back.
struct Sets {
  // The sets point into the four vectors of the same object. A copied Sets would hold pointers
  // into the vectors of its source, so it is built in place and passed on by reference to its
  // members.
  std::vector<uint32_t> columns1, rows1, columns2, rows2;
  hdrProjectionSet set1, set2;
  Sets(uint32_t width, uint32_t height, uint32_t seed)
      : columns1(test::RandomU32(size_t{8} * width, seed, 0, 1u << 22)),
        rows1(test::RandomU32(size_t{8} * height, seed + 1, 0, 1u << 22)),
        columns2(test::RandomU32(size_t{8} * width, seed + 2, 0, 1u << 22)),
        rows2(test::RandomU32(size_t{8} * height, seed + 3, 0, 1u << 22)) {
    // Profile k starts k * width (or k * height) values into its block with no gap. That is what
    // makes a window running past the end of profile k read the start of profile k + 1 instead of
    // leaving the array.
    for (uint32_t k = 0; k < 8; ++k) {
      set1.bandColumnSums[k] = columns1.data() + size_t{k} * width;
      set1.stripeRowSums[k] = rows1.data() + size_t{k} * height;
      set2.bandColumnSums[k] = columns2.data() + size_t{k} * width;
      set2.stripeRowSums[k] = rows2.data() + size_t{k} * height;
    }
  }
};

// The shift of two windows copied out of their blocks (so that nothing past
// the copies can be read), starting at `start` of each block.
int32_t ShiftOfCopies(const std::vector<uint32_t>& block1, const std::vector<uint32_t>& block2,
                      size_t start, uint32_t length, uint32_t range) {
  std::vector<uint32_t> w1(block1.begin() + static_cast<std::ptrdiff_t>(start),
                           block1.begin() + static_cast<std::ptrdiff_t>(start + length));
  std::vector<uint32_t> w2(block2.begin() + static_cast<std::ptrdiff_t>(start),
                           block2.begin() + static_cast<std::ptrdiff_t>(start + length));
  // No window here has a range anywhere near 9999, so a correlation that returns without writing
  // its shift cannot be mistaken for a match.
  int32_t shift = 9999;
  EXPECT_EQ(hdrTwoFrameCorrelation(w1.data(), w2.data(), length, range, &shift), 0u);
  return shift;
}

// With odd window lengths (324 x 244: 81 and 61) the seventh windows read the
// first 3 values of the next profile of the same block, and each of the 98
// cells comes from its own profile and window.
TEST(TwoFrameCorrelationTest, EveryCellFromItsWindowOddLastWindowsReadIntoTheNextProfile) {
  const uint32_t width = 324, height = 244;
  const CorrelationGeometry g = TwoFrameCorrelationGeometry(width, height, 36);
  ASSERT_EQ(6 * g.sx + g.lx, width + 3);
  ASSERT_EQ(6 * g.sy + g.ly, height + 3);
  Sets s(width, height, 17);
  // A step in the values the seventh windows borrow, so that reading
  // anything else there would move those shifts.
  for (uint32_t b = 1; b < 8; ++b) {
    for (uint32_t i = 0; i < 3; ++i) {
      s.columns1[size_t{b} * width + i] = 1u << 26;
      s.rows1[size_t{b} * height + i] = 1u << 26;
    }
  }
  hdrMotionGrid raw;
  std::memset(&raw, 0x55, sizeof(raw));
  ASSERT_EQ(CorrelateProjections(s.set1, s.set2, g, &raw), 0u);
  int borrowed_matters = 0;
  for (uint32_t b = 0; b < 7; ++b) {
    for (uint32_t k = 0; k < 7; ++k) {
      const size_t column_start = size_t{b} * width + size_t{k} * g.sx;
      EXPECT_EQ(raw.horizontal[7 * b + k],
                ShiftOfCopies(s.columns1, s.columns2, column_start, g.lx, g.range_y))
          << "horizontal cell (" << b << ", " << k << ")";
      const size_t row_start = size_t{b} * height + size_t{k} * g.sy;
      EXPECT_EQ(raw.vertical[7 * k + b],
                ShiftOfCopies(s.rows1, s.rows2, row_start, g.ly, g.range_x))
          << "vertical cell (" << k << ", " << b << ")";
    }
    // The same seventh windows without the borrowed step.
    std::vector<uint32_t> c1 = s.columns1, r1 = s.rows1;
    for (uint32_t i = 0; i < 3; ++i) {
      c1[size_t{b + 1} * width + i] = c1[size_t{b + 1} * width + 3];
      r1[size_t{b + 1} * height + i] = r1[size_t{b + 1} * height + 3];
    }
    borrowed_matters += ShiftOfCopies(c1, s.columns2, size_t{b} * width + 6 * g.sx, g.lx,
                                      g.range_y) != raw.horizontal[7 * b + 6];
    borrowed_matters += ShiftOfCopies(r1, s.rows2, size_t{b} * height + 6 * g.sy, g.ly,
                                      g.range_x) != raw.vertical[7 * 6 + b];
  }
  EXPECT_GT(borrowed_matters, 0) << "the borrowed values never changed a shift";
}

// ------------------------------------------------------------ failures

constexpr uint32_t kWidth = 320, kHeight = 240, kDivisor = 36;

enum class Fault { kAllocation, kThreadStart };
enum class Planes { kUnchanged, kMayBeWritten };
struct FailureCase {
  const char* name;
  std::vector<std::pair<Fault, std::pair<const char*, int>>> faults;
  int32_t result;
  int laps;                        // profiling lines before the failure
  std::vector<std::string> lines;  // the other lines, in any order
  Planes planes;
};
// GoogleTest finds this by argument lookup and prints the name of a case instead of a dump of its
// bytes. The other case structs below have one for the same reason.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Seams with a clock that advances one microsecond per read, so that the
// profiling lines are known.
class FixedClockSeamTest : public test::SeamTest {
 protected:
  // The clock goes in after the base fixture is set up and comes out before it is torn down. Its
  // starting value does not matter, since the laps are differences between reads.
  void SetUp() override {
    test::SeamTest::SetUp();
    seams::SetClock(5000000, 1);
  }
  void TearDown() override {
    seams::ClearClock();
    test::SeamTest::TearDown();
  }
};

class TwoFrameCoreFailureTest : public FixedClockSeamTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TwoFrameCoreFailureTest, ReportsCleansUpAndLeavesThePlanes) {
  const FailureCase& c = GetParam();
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  const ScenePair input = MakeScenePair(o);
  ScenePair pair = input;
  hdrParams p = TwoFrameRecord(pair, Tables(), kDivisor);
  // The record starts out with stale pointers in the fields the driver owns. If an early failure
  // released or kept one of them, the record check after the call or the call itself would show
  // it.
  FillForeignFields(&p, 4);
  const hdrParams before = Snapshot(p);
  // Armed only once the scene and the record are complete, so that nothing but the call under test
  // can use up the call numbers.
  for (const auto& f : c.faults) {
    if (f.first == Fault::kAllocation) {
      seams::FailAllocation(f.second.first, f.second.second);
    } else {
      seams::FailThreadStart(f.second.first, f.second.second);
    }
  }
  LogLines log;
  // Any value that is not a result code does here; it shows that the call wrote its result on this
  // path.
  int32_t result = 12345;
  hdrTwoFrameCore(&p, &result);
  EXPECT_EQ(result, c.result);
  std::vector<std::string> want = Laps(c.laps);
  want.insert(want.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(Sorted(log.Take()), Sorted(want));
  EXPECT_TRUE(log.AllPriority6Taviro());
  ExpectRecordAfterCall(before, p);
  EXPECT_TRUE(pair.luma2 == input.luma2 && pair.chroma2 == input.chroma2) << "frame 2 written";
  // Only failures late in the tone map, after a remap worker has been started, may leave frame 1
  // partly written. For all others both planes must still equal the input byte for byte.
  if (c.planes == Planes::kUnchanged) {
    EXPECT_TRUE(pair.luma1 == input.luma1) << "luma written";
    EXPECT_TRUE(pair.chroma1 == input.chroma1) << "chroma written";
  }
}

// These texts are compared with the logged lines character by character, including the space
// before the line break and the missing line break of the thread messages.
const char kProjectionsMemory[] = "hdrTwoFrameCore: Memory allocation failed for projections \n";
const char kMaskMemory[] = "hdrTwoFrameCore: Memory allocation failed for mask and marker \n";
const char kMaskConverterMemory[] = "hdrTwoColorGammaInverseMaskH2V2: Memory allocation failed\n";
const char kColorFailed[] = "hdrTwoframeColorCorrectionThread: failed";
const char kImfillFailed[] = "hdrTwoframeImfillThread: failed";
const char kFusionFailed[] = "hdrTwoframeMotionCorrectionThread: failed";
const char kCorrelationFailed[] = "hdrtwoframecore:Motion correlation failed \n";
// One-letter names only to keep the rows of the table below readable.
const auto A = Fault::kAllocation;
const auto T = Fault::kThreadStart;

// clang-format off
const FailureCase kFailureCases[] = {
    {"Frame1Linear", {{A, {kTwoFrameLinear1Site, 1}}}, HDR_NO_MEMORY, 0, {kProjectionsMemory},
     Planes::kUnchanged},
    {"Frame2Linear", {{A, {kTwoFrameLinear2Site, 1}}}, HDR_NO_MEMORY, 0, {kProjectionsMemory},
     Planes::kUnchanged},
    {"Set1ColumnSums", {{A, {kTwoFrameColumnSums1Site, 1}}}, HDR_NO_MEMORY, 0,
     {kProjectionsMemory}, Planes::kUnchanged},
    {"Set1RowSums", {{A, {kTwoFrameRowSums1Site, 1}}}, HDR_NO_MEMORY, 0, {kProjectionsMemory},
     Planes::kUnchanged},
    {"Set2ColumnSums", {{A, {kTwoFrameColumnSums2Site, 1}}}, HDR_NO_MEMORY, 0,
     {kProjectionsMemory}, Planes::kUnchanged},
    {"Set2RowSums", {{A, {kTwoFrameRowSums2Site, 1}}}, HDR_NO_MEMORY, 0, {kProjectionsMemory},
     Planes::kUnchanged},
    {"Mask", {{A, {kTwoFrameMaskSite, 1}}}, HDR_NO_MEMORY, 0, {kMaskMemory}, Planes::kUnchanged},
    {"Marker", {{A, {kTwoFrameMarkerSite, 1}}}, HDR_NO_MEMORY, 0, {kMaskMemory},
     Planes::kUnchanged},
    {"ColorThread", {{T, {kColorThreadSite, 1}}}, HDR_FAILURE, 0,
     {"hdrTwoFrameCore:color correction thread create failed \n"}, Planes::kUnchanged},
    // Only frame 1's conversion allocates the red scratch row.
    {"Frame1ConversionMemory", {{A, {kMaskConverterRedSite, 1}}}, HDR_NO_MEMORY, 0,
     {kMaskConverterMemory, kColorFailed}, Planes::kUnchanged},
    {"BothConversionsMemory",
     {{A, {kMaskConverterChromaSite, 1}}, {A, {kMaskConverterChromaSite, 2}}}, HDR_NO_MEMORY, 0,
     {kMaskConverterMemory, kMaskConverterMemory, kColorFailed}, Planes::kUnchanged},
    {"ProjectionThread", {{T, {kProjectionThreadSite, 1}}}, HDR_FAILURE, 2,
     {"hdrTwoFrameCore:Projection thread create failed \n"}, Planes::kUnchanged},
    {"ImfillThread", {{T, {kReconstructionThreadSite, 1}}}, HDR_FAILURE, 3,
     {"hdrTwoFrameCore:imfill thread create failed \n"}, Planes::kUnchanged},
    {"CorrelationMemory", {{A, {"hdrTwoFrameCorrelation.window2", 40}}}, HDR_FAILURE, 3,
     {kCorrelationFailed}, Planes::kUnchanged},
    {"ReconstructionMemory", {{A, {"hdrReconstruct.queue", 1}}}, HDR_NO_MEMORY, 3,
     {kImfillFailed}, Planes::kUnchanged},
    {"ReconstructionMemoryAndCorrelation",
     {{A, {"hdrReconstruct.queue", 1}}, {A, {"hdrTwoFrameCorrelation.window1", 1}}}, HDR_FAILURE,
     3, {kImfillFailed, kCorrelationFailed}, Planes::kUnchanged},
    {"FusionThread0", {{T, {kFusionThreadSite, 1}}}, HDR_FAILURE, 4,
     {"hdrTwoFrameCore: Motion correction thread create failed 0\n"}, Planes::kUnchanged},
    {"FusionThread1", {{T, {kFusionThreadSite, 2}}}, HDR_FAILURE, 4,
     {"hdrTwoFrameCore: Motion correction thread create failed 1\n"}, Planes::kUnchanged},
    {"OneFusionStripeMemory", {{A, {kFusionRingSite, 1}}}, HDR_NO_MEMORY, 4, {kFusionFailed},
     Planes::kUnchanged},
    {"BothFusionStripesMemory", {{A, {kFusionBlockSite, 1}}, {A, {kFusionBlockSite, 2}}},
     HDR_NO_MEMORY, 4, {kFusionFailed, kFusionFailed}, Planes::kUnchanged},
    // Stripe 0 fails for memory, stripe 1 cannot start: -1 wins.
    {"FusionMemoryAndThread1",
     {{A, {kFusionTablesSite, 1}}, {T, {kFusionThreadSite, 2}}}, HDR_FAILURE, 4,
     {kFusionFailed, "hdrTwoFrameCore: Motion correction thread create failed 1\n"},
     Planes::kUnchanged},
    {"ConverterInsideFusion", {{A, {kBandConverterChromaSite, 1}}}, HDR_NO_MEMORY, 4,
     {"hdrTwoColorGammaInverseH2V2: Memory allocation failed\n", kFusionFailed},
     Planes::kUnchanged},
    {"ToneMapMemory", {{A, {kTonemapLimitSite, 1}}}, HDR_NO_MEMORY, 5, {}, Planes::kUnchanged},
    {"ToneMapHistogramThread0", {{T, {kTonemapHistogramThreadSite, 1}}}, HDR_FAILURE, 5,
     {"hdrTwoFrameCore: histogram thread create failed 0\n"}, Planes::kUnchanged},
    {"ToneMapHistogramThread1", {{T, {kTonemapHistogramThreadSite, 2}}}, HDR_FAILURE, 5,
     {"hdrTwoFrameCore: histogram thread create failed 1\n"}, Planes::kUnchanged},
    {"ToneMapEqualizeThread0", {{T, {kTonemapRemapThreadSite, 1}}}, HDR_FAILURE, 7,
     {"hdrTwoFrameCore: equalize thread create failed 0\n"}, Planes::kUnchanged},
    {"ToneMapEqualizeThread1", {{T, {kTonemapRemapThreadSite, 2}}}, HDR_FAILURE, 7,
     {"hdrTwoFrameCore: equalize thread create failed 1\n"}, Planes::kMayBeWritten},
    {"ToneMapEqualizeMemory", {{A, {kFusedRemapTablesSite, 1}}}, HDR_NO_MEMORY, 7, {},
     Planes::kMayBeWritten},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameCoreFailureTest, ::testing::ValuesIn(kFailureCases));

// ---------------------------------------------------------- fault sweep

// Which rows of the output planes a failed call may have written: none; the
// tone map's first remap stripe; or either one of its two stripes (two
// remap workers fail for memory in whichever order they run).
enum class Written { kNothing, kStripe0, kOneStripe };
struct SweepPromise {
  int32_t result;
  int laps;                                     // profiling lines before the failure
  std::vector<std::vector<std::string>> lines;  // the other lines: one of these, in any order
  Written planes;
};

// With a start position of 0, rfind can only match at the very beginning, so it tests for the
// prefix without searching the rest of the string.
bool HasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The promise of a call whose fault hit `fired`, by the site it hit.
SweepPromise PromiseOf(test::FaultKind kind, const seams::FiredFault& fired) {
  const std::string site = fired.site;
  const std::string worker = std::to_string(fired.site_call - 1);
  if (kind == test::FaultKind::kThreadStart) {
    if (site == kColorThreadSite) {
      return {HDR_FAILURE,
              0,
              {{"hdrTwoFrameCore:color correction thread create failed \n"}},
              Written::kNothing};
    }
    if (site == kProjectionThreadSite) {
      return {HDR_FAILURE,
              2,
              {{"hdrTwoFrameCore:Projection thread create failed \n"}},
              Written::kNothing};
    }
    if (site == kReconstructionThreadSite) {
      return {
          HDR_FAILURE, 3, {{"hdrTwoFrameCore:imfill thread create failed \n"}}, Written::kNothing};
    }
    if (site == kFusionThreadSite) {
      return {HDR_FAILURE,
              4,
              {{"hdrTwoFrameCore: Motion correction thread create failed " + worker + "\n"}},
              Written::kNothing};
    }
    if (site == kTonemapHistogramThreadSite) {
      return {HDR_FAILURE,
              5,
              {{"hdrTwoFrameCore: histogram thread create failed " + worker + "\n"}},
              Written::kNothing};
    }
    if (site == kTonemapRemapThreadSite) {
      return {HDR_FAILURE,
              7,
              {{"hdrTwoFrameCore: equalize thread create failed " + worker + "\n"}},
              fired.site_call == 1 ? Written::kNothing : Written::kStripe0};
    }
  } else {
    if (HasPrefix(site, "hdrTwoFrameCore.mask") || HasPrefix(site, "hdrTwoFrameCore.marker")) {
      return {HDR_NO_MEMORY, 0, {{kMaskMemory}}, Written::kNothing};
    }
    if (HasPrefix(site, "hdrTwoFrameCore.")) {
      return {HDR_NO_MEMORY, 0, {{kProjectionsMemory}}, Written::kNothing};
    }
    // Frame 1 converts on the worker, which adds its own line; frame 2 on the
    // driver's thread.
    if (HasPrefix(site, "hdrTwoColorGammaInverseMaskH2V2.")) {
      return {HDR_NO_MEMORY,
              0,
              {{kMaskConverterMemory, kColorFailed}, {kMaskConverterMemory}},
              Written::kNothing};
    }
    if (HasPrefix(site, "hdrTwoFrameCorrelation.")) {
      return {HDR_FAILURE, 3, {{kCorrelationFailed}}, Written::kNothing};
    }
    if (HasPrefix(site, "hdrReconstruct.")) {
      return {HDR_NO_MEMORY, 3, {{kImfillFailed}}, Written::kNothing};
    }
    if (HasPrefix(site, "hdrTwoFrameMotionCorrection.")) {
      return {HDR_NO_MEMORY, 4, {{kFusionFailed}}, Written::kNothing};
    }
    if (HasPrefix(site, "hdrTwoColorGammaInverseH2V2.")) {
      return {HDR_NO_MEMORY,
              4,
              {{"hdrTwoColorGammaInverseH2V2: Memory allocation failed\n", kFusionFailed}},
              Written::kNothing};
    }
    if (HasPrefix(site, "hdrTwoFrameTonemap.")) return {HDR_NO_MEMORY, 5, {{}}, Written::kNothing};
    if (site == kFusedRemapTablesSite) return {HDR_NO_MEMORY, 7, {{}}, Written::kOneStripe};
  }
  ADD_FAILURE() << "no promise for a fault at " << site << " call " << fired.site_call;
  return {0, 0, {}, Written::kNothing};
}

// The tone map's first remap stripe (rows 0 .. e - 1 and their chroma rows)
// of `top` over `bottom`.
void CopyFirstRemapStripe(const ScenePair& top, ScenePair* bottom) {
  const uint32_t h = top.height;
  // Half the height, made even and capped at the frame, because one chroma row serves two luma
  // rows and must not be split between stripes. For h = 124: (1 + 62) & ~1 = 62 luma rows and 31
  // chroma rows. This has to follow the tone map's own split, or the sweep compares the wrong
  // rows.
  const uint32_t e = std::min((1 + (h + 1) / 2) & ~1u, h);
  const size_t luma = size_t{top.width} * e, chroma = size_t{top.width} * (e / 2);
  std::copy(top.luma1.begin(), top.luma1.begin() + luma, bottom->luma1.begin());
  std::copy(top.chroma1.begin(), top.chroma1.begin() + chroma, bottom->chroma1.begin());
}

struct SweepCase {
  const char* name;
  uint32_t width, height, divisor;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
class TwoFrameCoreSweepTest : public FixedClockSeamTest,
                              public ::testing::WithParamInterface<SweepCase> {};

// Every allocation and every thread start of a call failed in turn, whatever
// stage makes it: the result word, the log lines and the planes are the ones
// promised for that site, nothing stays allocated or running, the record is
// restored, frame 2 is never written; the run with no fault gives the output
// of a plain call.
TEST_P(TwoFrameCoreSweepTest, EveryFaultKeepsItsPromise) {
  const SweepCase& c = GetParam();
  ScenePairOptions o;
  o.width = c.width;
  o.height = c.height;
  o.shift_x = 2;
  const ScenePair input = MakeScenePair(o);
  ScenePair full = input;
  {
    // A plain run on a record without stale fields gives the reference output. The sweep compares
    // its fault-free run with it, and builds the two partly written frames from it.
    hdrParams p = TwoFrameRecord(full, Tables(), c.divisor);
    int32_t result = 1;
    hdrTwoFrameCore(&p, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
  }
  // Together the two mixed frames are all the partial outputs a failed call may leave: stripe0 is
  // the input with only the first remap stripe finished, stripe1 the input with only the second.
  ScenePair stripe0 = input;
  CopyFirstRemapStripe(full, &stripe0);
  ScenePair stripe1 = full;
  CopyFirstRemapStripe(input, &stripe1);
  // The body is one complete call and runs once per fault, so every run starts from its own copy
  // of the input, a new record and an empty log. Nothing may carry over, or the call counts of
  // later runs would shift.
  const test::SweepCounts counts = test::SweepEveryFault([&](const test::FaultRun& run) {
    ScenePair pair = input;
    hdrParams p = TwoFrameRecord(pair, Tables(), c.divisor);
    FillForeignFields(&p, 6);
    const hdrParams before = Snapshot(p);
    LogLines log;
    int32_t result = 12345;
    hdrTwoFrameCore(&p, &result);
    const seams::FiredFault fired = run.Fired();
    const std::vector<std::string> lines = log.Take();
    EXPECT_TRUE(log.AllPriority6Taviro());
    EXPECT_EQ(seams::LiveAllocations(), 0) << "allocation left behind";
    EXPECT_EQ(seams::LiveThreads(), 0) << "worker not joined";
    ExpectRecordAfterCall(before, p);
    EXPECT_TRUE(pair.luma2 == input.luma2 && pair.chroma2 == input.chroma2) << "frame 2 written";
    const bool output = pair.luma1 == full.luma1 && pair.chroma1 == full.chroma1;
    // No fault was hit, so this run must succeed. The laps are compared unsorted here: all eight
    // must also come in the order of the stages. The return ends this run only, not the sweep.
    if (fired.site == nullptr) {
      EXPECT_EQ(result, HDR_SUCCESS);
      EXPECT_EQ(lines, Laps(8));
      EXPECT_TRUE(output);
      return;
    }
    SCOPED_TRACE(std::string("site ") + fired.site + " call " + std::to_string(fired.site_call));
    const SweepPromise promise = PromiseOf(run.kind(), fired);
    EXPECT_EQ(result, promise.result);
    // The promise holds if the log equals the laps plus any one of the alternatives, compared as
    // sorted lists. The flag collects the outcome, because an expectation inside the loop would
    // fail for each alternative that does not apply.
    bool lines_kept = false;
    for (const std::vector<std::string>& others : promise.lines) {
      std::vector<std::string> want = Laps(promise.laps);
      want.insert(want.end(), others.begin(), others.end());
      lines_kept = lines_kept || Sorted(lines) == Sorted(want);
    }
    EXPECT_TRUE(lines_kept) << ::testing::PrintToString(lines);
    const bool untouched = pair.luma1 == input.luma1 && pair.chroma1 == input.chroma1;
    const bool only0 = pair.luma1 == stripe0.luma1 && pair.chroma1 == stripe0.chroma1;
    const bool only1 = pair.luma1 == stripe1.luma1 && pair.chroma1 == stripe1.chroma1;
    switch (promise.planes) {
      case Written::kNothing: EXPECT_TRUE(untouched); break;
      case Written::kStripe0: EXPECT_TRUE(only0); break;
      case Written::kOneStripe: EXPECT_TRUE(only0 || only1); break;
    }
  });
  EXPECT_GT(counts.allocations, 98 * 2);  // two per correlation, and every buffer of the call
  EXPECT_EQ(counts.thread_starts, 9);     // conversion, projection, imfill, 2 fusion, 4 tone map
  RecordProperty("allocations_swept", std::to_string(counts.allocations));
  RecordProperty("thread_starts_swept", std::to_string(counts.thread_starts));
}

// The smallest frame, odd correlation windows (81 and 61 values) and the
// size of the failure table above.
const SweepCase kSweepCases[] = {
    {"Smallest", 124, 124, 36},
    {"OddWindows", 324, 244, 36},
    {"Qvga", kWidth, kHeight, kDivisor},
};
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameCoreSweepTest, ::testing::ValuesIn(kSweepCases));

// -------------------------------------------------------- ratio choices

struct RatioCase {
  const char* name;
  uint32_t mode, given;
  int32_t result;
  bool estimated;  // lumaRatio after the call is the estimate (else `given`)
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }
class TwoFrameCoreRatioTest : public test::SeamTest,
                              public ::testing::WithParamInterface<RatioCase> {};

TEST_P(TwoFrameCoreRatioTest, EstimatesOrKeepsOrRejectsTheGivenRatio) {
  const RatioCase& c = GetParam();
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  // The driver holds ratios in sixteenths, so a scene ratio of 2.5 should be estimated as 16 * 2.5
  // = 40.
  o.ratio = 2.5;
  const ScenePair input = MakeScenePair(o);
  ScenePair pair = input;
  hdrParams p = TwoFrameRecord(pair, Tables(), kDivisor);
  p.ratioMode = c.mode;
  p.lumaRatio = c.given;
  const hdrParams before = Snapshot(p);
  seams::SetClock(0, 1);
  LogLines log;
  int32_t result = 7;
  hdrTwoFrameCore(&p, &result);
  seams::ClearClock();
  ASSERT_EQ(result, c.result);
  ExpectRecordAfterCall(before, p);
  // The given ratio is only judged after the conversions, so exactly one lap precedes the message,
  // in this order. The fusion has not begun by then, and frame 1 and the caller's ratio must be
  // unchanged.
  if (c.result != HDR_SUCCESS) {
    std::vector<std::string> want = Laps(1);
    want.emplace_back(
        "hdrTwoFrameCore: Ratio passed in for main image not correct exceeding 63 \n");
    EXPECT_EQ(log.Take(), want);
    EXPECT_TRUE(pair.luma1 == input.luma1 && pair.chroma1 == input.chroma1);
    EXPECT_EQ(p.lumaRatio, c.given);
    return;
  }
  EXPECT_EQ(log.Take(), Laps(8));
  if (!c.estimated) {
    EXPECT_EQ(p.lumaRatio, c.given);
    return;
  }
  EXPECT_NEAR(static_cast<double>(p.lumaRatio), 40.0, 1.0);
  // The estimate is the ratio the fusion used: handing it in gives the same
  // frame.
  ScenePair again = input;
  // Mode 0 keeps a non-zero ratio as given, so the second call skips the estimate and uses the
  // first call's result, which at about 40 is below the limit of 63. Equal frames show that the
  // number written back is the one the fusion worked with.
  hdrParams q = TwoFrameRecord(again, Tables(), kDivisor);
  q.ratioMode = 0;
  q.lumaRatio = p.lumaRatio;
  hdrTwoFrameCore(&q, &result);
  ASSERT_EQ(result, HDR_SUCCESS);
  EXPECT_TRUE(again.luma1 == pair.luma1 && again.chroma1 == pair.chroma1);
}

// Mode 1 estimates whatever is given, even 200. The other modes tried here keep a non-zero ratio,
// and a 0 in mode 0 asks for the estimate. 63 is the largest ratio accepted, just under 4.0 in
// sixteenths; 64 is the first one refused.
const RatioCase kRatioCases[] = {
    {"Mode1Given200IsEstimated", 1, 200, HDR_SUCCESS, true},
    {"Mode0Given63IsKept", 0, 63, HDR_SUCCESS, false},
    {"Mode0Given64FailsAfterConversion", 0, 64, HDR_FAILURE, false},
    {"Mode0Given0IsEstimated", 0, 0, HDR_SUCCESS, true},
    {"Mode2GivenIsKept", 2, 20, HDR_SUCCESS, false},
    {"Mode1Given0IsEstimated", 1, 0, HDR_SUCCESS, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameCoreRatioTest, ::testing::ValuesIn(kRatioCases));

// A given ratio is really used: 63 and the estimate give different frames.
TEST(TwoFrameCoreTest, GivenRatioChangesTheFusion) {
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  ScenePair a = MakeScenePair(o), b = a;
  hdrParams pa = TwoFrameRecord(a, Tables(), kDivisor);
  hdrParams pb = TwoFrameRecord(b, Tables(), kDivisor);
  pb.ratioMode = 0;
  pb.lumaRatio = 63;
  int32_t ra = 1, rb = 1;
  hdrTwoFrameCore(&pa, &ra);
  hdrTwoFrameCore(&pb, &rb);
  ASSERT_EQ(ra, HDR_SUCCESS);
  ASSERT_EQ(rb, HDR_SUCCESS);
  // Without this the comparison below could fail for the wrong reason: if the estimate happened to
  // be 63, equal frames would be correct.
  EXPECT_NE(pa.lumaRatio, 63u);
  EXPECT_FALSE(a.luma1 == b.luma1);
}

// ------------------------------------------------- record and reserved

// Stale values in every field the pipeline does not read change nothing in
// the output, and the record comes back as it went in but for the scratch
// words and the owned fields, which are null.
TEST(TwoFrameCoreTest, ForeignFieldsAreIgnoredAndTheRecordComesBackRestored) {
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.chroma_order = 1;
  ScenePair clean = MakeScenePair(o), dirty = clean;
  // The chroma order is given twice, to the scene generator through the options and to the record
  // here, and the two must agree for the colours to be read as they were laid out.
  hdrParams pc = TwoFrameRecord(clean, Tables(), kDivisor, 1);
  hdrParams pd = TwoFrameRecord(dirty, Tables(), kDivisor, 1);
  FillForeignFields(&pd, 9);
  const hdrParams before = Snapshot(pd);
  int32_t rc = 1, rd = 1;
  hdrTwoFrameCore(&pc, &rc);
  hdrTwoFrameCore(&pd, &rd);
  ASSERT_EQ(rc, HDR_SUCCESS);
  ASSERT_EQ(rd, HDR_SUCCESS);
  EXPECT_TRUE(clean.luma1 == dirty.luma1);
  EXPECT_TRUE(clean.chroma1 == dirty.chroma1);
  EXPECT_EQ(pc.lumaRatio, pd.lumaRatio);
  ExpectRecordAfterCall(before, pd);
}

// --------------------------------------------------------- rejections

struct RejectCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. It may change the
  // record or spoil an entry in the test's own tables.
  void (*edit)(hdrParams*, uint32_t* tables);
  std::string line;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
class TwoFrameCoreRejectTest : public test::SeamTest,
                               public ::testing::WithParamInterface<RejectCase> {};

// tables: invGammaR, G, B (256 each) then gammaR, G, B (4096 each).
constexpr size_t kInvB = 2 * 256, kGammaR = 3 * 256;

TEST_P(TwoFrameCoreRejectTest, RejectsBeforeAllocatingStartingOrWriting) {
  const RejectCase& c = GetParam();
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  const ScenePair input = MakeScenePair(o);
  ScenePair pair = input;
  // A private copy of the tables, since some cases write a bad entry. Doing that in the shared
  // tables would spoil every later test of the process.
  std::vector<uint32_t> tables(3 * 256 + 3 * 4096);
  for (int t = 0; t < 3; ++t) {
    std::copy(Tables().inverse.begin(), Tables().inverse.end(), tables.begin() + 256 * t);
    std::copy(Tables().gamma.begin(), Tables().gamma.end(),
              tables.begin() + static_cast<std::ptrdiff_t>(kGammaR + 4096 * t));
  }
  hdrParams p = TwoFrameRecord(pair, Tables(), kDivisor);
  p.invGammaR = tables.data();
  p.invGammaG = tables.data() + 256;
  p.invGammaB = tables.data() + kInvB;
  p.gammaR = tables.data() + kGammaR;
  p.gammaG = p.gammaR + 4096;
  p.gammaB = p.gammaG + 4096;
  FillForeignFields(&p, 2);
  c.edit(&p, tables.data());
  // Taken after the edit, so that the comparison covers the record exactly as the call received
  // it.
  const hdrParams before = Snapshot(p);
  const std::vector<uint32_t> tables_before = tables;
  // A null site counts the calls at every site, and the fault is set for a call number no run
  // reaches, so nothing fails and both counters can be read afterwards.
  seams::FailAllocation(nullptr, 1 << 30);  // armed only to count
  seams::FailThreadStart(nullptr, 1 << 30);
  LogLines log;
  int32_t result = 12345;
  hdrTwoFrameCore(&p, &result);
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(log.Take(), std::vector<std::string>{c.line});
  // Stricter than for a call that passes the check: here not even the scratch words may change,
  // and the stale pointers in the driver's own fields must still be there instead of null.
  EXPECT_EQ(0, std::memcmp(&p, &before, sizeof(p)));
  EXPECT_TRUE(pair.luma1 == input.luma1 && pair.chroma1 == input.chroma1);
  EXPECT_TRUE(pair.luma2 == input.luma2 && pair.chroma2 == input.chroma2);
  EXPECT_TRUE(tables == tables_before);
  EXPECT_EQ(seams::AllocationCalls(nullptr), 0);
  EXPECT_EQ(seams::ThreadStartCalls(nullptr), 0);
}

// clang-format off
#define REJECT(name, body, line) \
  {name, [](hdrParams* p, uint32_t* t) { (void)p; (void)t; body; }, line}
// clang-format on
const RejectCase kRejectCases[] = {
    REJECT("NullFrame1Luma", p->frame1Luma = nullptr,
           "hdrTwoFrameCore: record rejected, null plane pointer\n"),
    REJECT("NullFrame1Chroma", p->frame1Chroma = nullptr,
           "hdrTwoFrameCore: record rejected, null plane pointer\n"),
    REJECT("NullFrame2Luma", p->frame2Luma = nullptr,
           "hdrTwoFrameCore: record rejected, null plane pointer\n"),
    REJECT("NullFrame2Chroma", p->frame2Chroma = nullptr,
           "hdrTwoFrameCore: record rejected, null plane pointer\n"),
    REJECT("NullInvGammaG", p->invGammaG = nullptr,
           "hdrTwoFrameCore: record rejected, null gamma table pointer\n"),
    REJECT("NullGammaB", p->gammaB = nullptr,
           "hdrTwoFrameCore: record rejected, null gamma table pointer\n"),
    REJECT("WidthZero", p->width = 0,
           "hdrTwoFrameCore: record rejected, width 0 is 0 or not a multiple of 4\n"),
    REJECT("WidthNotMultipleOf4", p->width = 322,
           "hdrTwoFrameCore: record rejected, width 322 is 0 or not a multiple of 4\n"),
    REJECT("HeightZero", p->height = 0,
           "hdrTwoFrameCore: record rejected, height 0 is 0 or not a multiple of 4\n"),
    REJECT("HeightNotMultipleOf4", p->height = 242,
           "hdrTwoFrameCore: record rejected, height 242 is 0 or not a multiple of 4\n"),
    REJECT("LinearFrameBeyond32Bits", (p->width = 65536, p->height = 32768),
           "hdrTwoFrameCore: record rejected, linear frame of 65536x32768 exceeds 4294967295 "
           "bytes\n"),
    REJECT("WidthBeyondToneMapRuns", p->width = 29108,
           "hdrTwoFrameCore: record rejected, width 29108 above 29104, too many column runs for "
           "the tone map\n"),
    REJECT("HeightBeyondBlockGrid", p->height = 30836,
           "hdrTwoFrameCore: record rejected, height 30836 above 30832, too large for the block "
           "grid\n"),
    REJECT("DivisorBelowNine", p->mvRangeDivisor = 8,
           "hdrTwoFrameCore: record rejected, mvRangeDivisor 8 is below 9\n"),
    REJECT("DivisorZero", p->mvRangeDivisor = 0,
           "hdrTwoFrameCore: record rejected, mvRangeDivisor 0 is below 9\n"),
    REJECT("TooNarrowForTheGrid", p->width = 120,
           "hdrTwoFrameCore: record rejected, 120x240 too small for the motion grid\n"),
    REJECT("TooLowForTheGrid", p->height = 120,
           "hdrTwoFrameCore: record rejected, 320x120 too small for the motion grid\n"),
    REJECT("MarginAboveTheSecondStripe", p->mvRangeDivisor = 18,
           "hdrTwoFrameCore: record rejected, margin 144 of mvRangeDivisor 18 does not fit the "
           "second stripe of 112 rows\n"),
    REJECT("VerticalRangeBeyondWindow", (p->width = 124, p->height = 4000),
           "hdrTwoFrameCore: record rejected, search range 111 (height 4000 / mvRangeDivisor "
           "36) exceeds its window of 31 columns\n"),
    REJECT("HorizontalRangeBeyondWindow", (p->width = 4000, p->height = 124),
           "hdrTwoFrameCore: record rejected, search range 111 (width 4000 / mvRangeDivisor "
           "36) exceeds its window of 31 rows\n"),
    REJECT("InverseGammaEntryAbove1023", t[kInvB + 255] = 1024,
           "hdrTwoFrameCore: record rejected, invGammaB[255] = 1024 is above 1023\n"),
    REJECT("GammaEntryAbove1023", (t[kGammaR + 4096 + 17] = 0xFFFFFFFFu),
           "hdrTwoFrameCore: record rejected, gammaG[17] = 4294967295 is above 1023\n"),
    REJECT("FirstBadGammaEntryNamed", (t[kGammaR + 4095] = 2000, t[kGammaR + 2 * 4096] = 1024),
           "hdrTwoFrameCore: record rejected, gammaR[4095] = 2000 is above 1023\n"),
};
#undef REJECT
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameCoreRejectTest, ::testing::ValuesIn(kRejectCases));

// Uses the parameterised fixture only for its seams. It runs without a parameter, so GetParam must
// not be called here.
TEST_F(TwoFrameCoreRejectTest, NullRecordFailsAndNullResultReturnsAtOnce) {
  LogLines log;
  int32_t result = 12345;
  hdrTwoFrameCore(nullptr, &result);
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"hdrTwoFrameCore: null record\n"});

  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  const ScenePair input = MakeScenePair(o);
  ScenePair pair = input;
  hdrParams p = TwoFrameRecord(pair, Tables(), kDivisor);
  const hdrParams before = Snapshot(p);
  seams::FailAllocation(nullptr, 1 << 30);
  // With nowhere to put a result the call does nothing at all, although the record itself is
  // valid: no log line, no allocation, no change to the record or to frame 1.
  hdrTwoFrameCore(&p, nullptr);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(seams::AllocationCalls(nullptr), 0);
  EXPECT_EQ(0, std::memcmp(&p, &before, sizeof(p)));
  EXPECT_TRUE(pair.luma1 == input.luma1);
}

// ------------------------------------------------------- thread entries

struct EntryCase {
  const char* name;
  void* (*entry)(void*);
  const char* site;  // failed allocation
  std::vector<std::string> lines;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
class TwoFrameThreadEntryTest : public test::SeamTest,
                                public ::testing::WithParamInterface<EntryCase> {};

// Each entry runs its stage on the record it is given, logs its own name
// when the stage fails, and always returns null.
TEST_P(TwoFrameThreadEntryTest, LogsItsNameOnFailureAndReturnsNull) {
  const EntryCase& c = GetParam();
  ScenePairOptions o;
  o.width = kWidth;
  o.height = kHeight;
  ScenePair pair = MakeScenePair(o);
  hdrParams p = TwoFrameRecord(pair, Tables(), kDivisor);
  std::vector<uint16_t> linear1(size_t{kWidth} * kHeight), linear2(linear1.size());
  std::vector<uint8_t> mask((kWidth / 4 + 4) * (kHeight / 4 + 4), 0), marker(mask.size(), 0);
  hdrMotionGrid grid;
  std::memset(&grid, 0, sizeof(grid));
  p.frame1Linear = linear1.data();
  p.frame2Linear = linear2.data();
  p.mask = mask.data();
  p.marker = marker.data();
  p.motionVectors = &grid.vertical[0];
  p.frameIndex = 1;
  p.stripeStart = 0;
  p.stripeRows = ComputeFusionGeometry(kWidth, kHeight, kDivisor).first_stripe_rows;
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "stage fails" : "stage succeeds");
    if (fail) seams::FailAllocation(c.site, 1);
    LogLines log;
    EXPECT_EQ(c.entry(&p), nullptr);
    seams::ClearFaults();
    EXPECT_EQ(Sorted(log.Take()), fail ? Sorted(c.lines) : std::vector<std::string>{});
  }
  EXPECT_EQ(c.entry(nullptr), nullptr);
}

const EntryCase kEntryCases[] = {
    {"ColorCorrection",
     hdrTwoframeColorCorrectionThread,
     kMaskConverterWeightsSite,
     {kMaskConverterMemory, kColorFailed}},
    {"Imfill", hdrTwoframeImfillThread, "hdrReconstruct.queue", {kImfillFailed}},
    {"MotionCorrection", hdrTwoframeMotionCorrectionThread, kFusionRowsSite, {kFusionFailed}},
};
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameThreadEntryTest, ::testing::ValuesIn(kEntryCases));

TEST(TwoFrameThreadEntryTest, ProjectionEntryFillsTheSetOfItsCopy) {
  const uint32_t w = 160, h = 128;
  std::vector<uint16_t> linear = test::RandomU16(size_t{w} * h, 3, 0, 1023);
  // One block per set: eight column profiles of 160 values, then eight row profiles of 128, 8 *
  // 288 = 2304 words in all. The sets made below keep pointers into these vectors, which must
  // therefore not be resized.
  std::vector<uint32_t> got(8 * (w + h), 0), want(got.size(), 0);
  auto set_of = [&](std::vector<uint32_t>& block) {
    hdrProjectionSet s;
    for (uint32_t k = 0; k < 8; ++k) {
      s.bandColumnSums[k] = block.data() + k * w;
      s.stripeRowSums[k] = block.data() + 8 * w + k * h;
    }
    return s;
  };
  hdrProjectionSet got_set = set_of(got), want_set = set_of(want);
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.width = w;
  p.height = h;
  p.lumaRatio = 24;
  p.frame2Linear = linear.data();
  p.frameIndex = 2;
  p.projectionSet = &got_set;
  EXPECT_EQ(hdrTwoframeProjectionThread(&p), nullptr);
  // The expected sums come from calling the stage directly for frame 2 with the same record. The
  // entry has to find the frame number and the target set in the record by itself.
  hdrTwoFrameProjections(&p, &want_set, 2);
  EXPECT_TRUE(got == want);
  // Two untouched blocks would also be equal, so the sums must not all be zero.
  EXPECT_NE(got, std::vector<uint32_t>(got.size(), 0));
}

// ---------------------------------------------------------- end to end

struct CallOutput {
  int32_t result = 1;
  uint32_t ratio = 0;
  std::vector<uint8_t> luma, chroma;
  hdrDiagnostics diagnostics;
  // (width / 4) x (height / 4): the mask before and after the fill.
  std::vector<uint8_t> mask_before, mask_after;
  bool grids_written() const { return (diagnostics.written & HDR_DIAGNOSTICS_MOTION) != 0; }
  hdrMotionGrid raw() const {
    hdrMotionGrid g;
    std::memcpy(g.vertical, diagnostics.motionRawVertical, sizeof(g.vertical));
    std::memcpy(g.horizontal, diagnostics.motionRawHorizontal, sizeof(g.horizontal));
    return g;
  }
  hdrMotionGrid corrected() const {
    hdrMotionGrid g;
    std::memcpy(g.vertical, diagnostics.motionVertical, sizeof(g.vertical));
    std::memcpy(g.horizontal, diagnostics.motionHorizontal, sizeof(g.horizontal));
    return g;
  }
};

CallOutput RunCall(const ScenePair& input, uint32_t divisor, uint32_t chroma_order = 0) {
  ScenePair pair = input;
  hdrParams p = TwoFrameRecord(pair, Tables(), divisor, chroma_order);
  CallOutput out;
  const size_t mask_bytes = size_t{input.width / 4} * (input.height / 4);
  out.mask_before.assign(mask_bytes, 0xEE);
  out.mask_after.assign(mask_bytes, 0xEE);
  hdrDiagnosticsInit(&out.diagnostics);
  out.diagnostics.maskBeforeFill = out.mask_before.data();
  out.diagnostics.maskAfterFill = out.mask_after.data();
  out.result = TwoFrameCore(&p, nullptr, &out.diagnostics).result();
  out.ratio = p.lumaRatio;
  out.luma = pair.luma1;
  out.chroma = pair.chroma1;
  return out;
}

bool SameGrid(const hdrMotionGrid& a, const hdrMotionGrid& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

struct SceneCase {
  const char* name;
  double ratio;
  int32_t shift_x, shift_y;
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }
class TwoFrameCoreSceneTest : public ::testing::TestWithParam<SceneCase> {};

// The estimate is within a sixteenth of the true ratio on unshifted frames
// (block ratios at the same places are biased by motion on texture, so only
// unshifted pairs pin it); the raw grid finds the shift in every cell; the
// fusion recovers the window that frame 1 burns out.
TEST_P(TwoFrameCoreSceneTest, FindsRatioAndShiftAndRecoversTheWindow) {
  const SceneCase& c = GetParam();
  ScenePairOptions o;
  o.ratio = c.ratio;
  o.shift_x = c.shift_x;
  o.shift_y = c.shift_y;
  o.seed = 3;
  const ScenePair input = MakeScenePair(o);
  const CallOutput out = RunCall(input, 40);
  ASSERT_EQ(out.result, HDR_SUCCESS);
  if (c.shift_x == 0 && c.shift_y == 0) {
    // Both divisions of the estimate truncate: one sixteenth low at most,
    // never above.
    EXPECT_GE(static_cast<double>(out.ratio), 16.0 * c.ratio - 1.0);
    EXPECT_LE(static_cast<double>(out.ratio), 16.0 * c.ratio);
  }
  ASSERT_TRUE(out.grids_written());
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(out.raw().vertical[i], c.shift_y) << "cell " << i;
    EXPECT_EQ(out.raw().horizontal[i], c.shift_x) << "cell " << i;
    EXPECT_EQ(out.corrected().vertical[i], c.shift_y) << "cell " << i;
    EXPECT_EQ(out.corrected().horizontal[i], c.shift_x) << "cell " << i;
  }
  // Frame 1 is 255 over the window's sky; the fused frame shows its shading.
  uint64_t sum = 0, count = 0;
  uint8_t lo = 255, hi = 0;
  for (uint32_t y = input.window_y0 + 8; y < input.window_y1 - 8; ++y) {
    for (uint32_t x = input.window_x0 + 8; x < input.window_x1 - 8; ++x) {
      if (input.luma1[y * input.width + x] != 255) continue;
      const uint8_t v = out.luma[y * input.width + x];
      sum += v;
      ++count;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  ASSERT_GT(count, 1000u);
  EXPECT_LT(sum / count, 245u);
  EXPECT_GT(hi - lo, 20);
  // Where frame 1 is well exposed the fusion keeps it, so every band of
  // rows of the output follows frame 1's texture and keeps its chroma.
  for (uint32_t y0 = 0; y0 < input.height; y0 += 16) {
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (uint32_t y = y0; y < y0 + 16; ++y) {
      for (uint32_t x = 0; x < input.width; ++x) {
        if (y + 16 >= input.window_y0 && y < input.window_y1 + 16 && x + 16 >= input.window_x0 &&
            x < input.window_x1 + 16) {
          continue;
        }
        const double a = input.luma1[y * input.width + x], b = out.luma[y * input.width + x];
        n += 1;
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
      }
    }
    const double cov = sab / n - (sa / n) * (sb / n);
    const double var_a = saa / n - (sa / n) * (sa / n), var_b = sbb / n - (sb / n) * (sb / n);
    EXPECT_GT(cov / std::sqrt(var_a * var_b + 1e-9), 0.9) << "rows " << y0 << "..";
    uint64_t off = 0, pairs = 0;
    for (uint32_t y = y0 / 2; y < y0 / 2 + 8; ++y) {
      for (uint32_t x = 0; x < input.width; ++x) {
        if (2 * y + 16 >= input.window_y0 && 2 * y < input.window_y1 + 16 &&
            x + 16 >= input.window_x0 && x < input.window_x1 + 16) {
          continue;
        }
        const size_t i = size_t{y} * input.width + x;
        off += static_cast<uint64_t>(std::abs(int(out.chroma[i]) - int(input.chroma1[i])));
        ++pairs;
      }
    }
    EXPECT_LT(double(off) / double(pairs), 4.0) << "chroma of rows " << y0 << "..";
  }
}

const SceneCase kSceneCases[] = {
    {"Ratio2", 2.0, 0, 0},     {"Ratio2Point5", 2.5, 0, 0}, {"Ratio3", 3.0, 0, 0},
    {"Right3Up2", 2.5, 3, -2}, {"Left4Down5", 2.2, -4, 5},  {"Down7", 2.8, 0, 7},
};
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrameCoreSceneTest, ::testing::ValuesIn(kSceneCases));

// The mask the reconstruction gets: the conversion's interior, a ring of
// 255 around it, and the outermost ring still 0; after it, the compact
// filled mask, 0 under the burnt-out window.
TEST(TwoFrameCoreTest, MaskHasItsRingBeforeTheFillAndIsCompactAfter) {
  ScenePairOptions o;
  const ScenePair input = MakeScenePair(o);
  const CallOutput out = RunCall(input, 40);
  ASSERT_EQ(out.result, HDR_SUCCESS);
  const uint32_t w4 = input.width / 4, h4 = input.height / 4, pitch = w4 + 4;
  // The bordered images as the driver seeds them, around the interior the
  // conversion made.
  std::vector<uint8_t> bordered(size_t{pitch} * (h4 + 4), 0), marker = bordered;
  for (uint32_t y = 0; y < h4; ++y) {
    std::memcpy(&bordered[size_t{y + 2} * pitch + 2], &out.mask_before[size_t{y} * w4], w4);
  }
  PaintReconstructionRing(bordered.data(), marker.data(), w4, h4);
  EXPECT_EQ(marker[pitch + 1], 255);
  auto at = [&](uint32_t y, uint32_t x) { return bordered[size_t{y} * pitch + x]; };
  for (uint32_t x = 0; x < pitch; ++x) {
    EXPECT_EQ(at(0, x), 0) << x;
    EXPECT_EQ(at(h4 + 3, x), 0) << x;
    if (x >= 1 && x <= w4 + 2) {
      EXPECT_EQ(at(1, x), 255) << x;
      EXPECT_EQ(at(h4 + 2, x), 255) << x;
    }
  }
  for (uint32_t y = 0; y < h4 + 4; ++y) {
    EXPECT_EQ(at(y, 0), 0) << y;
    EXPECT_EQ(at(y, w4 + 3), 0) << y;
    if (y >= 1 && y <= h4 + 2) {
      EXPECT_EQ(at(y, 1), 255) << y;
      EXPECT_EQ(at(y, w4 + 2), 255) << y;
    }
  }
  // Mid-window (mask row 2 + y / 4): 0 before (burnt out) and after.
  const uint32_t cy = (input.window_y0 + input.window_y1) / 8 - 4;
  const uint32_t cx = (input.window_x0 * 3 + input.window_x1) / 16;
  EXPECT_EQ(at(2 + cy, 2 + cx), 0);
  EXPECT_EQ(out.mask_after[size_t{cy} * w4 + cx], 0);
  // The room is well exposed in frame 1.
  EXPECT_EQ(at(2 + h4 - 3, 2 + 3), 255);
  EXPECT_EQ(out.mask_after[size_t{h4 - 3} * w4 + 3], 255);
}

// Bit-identical output, grids and ratio on every SIMD target, for even and
// odd correlation windows and both chroma orders.
TEST(TwoFrameCoreTest, SameOutputOnEverySimdTarget) {
  struct Size {
    uint32_t width, height, divisor, chroma_order;
  };
  for (const Size s : {Size{640, 480, 40, 0}, Size{324, 244, 36, 1}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    ScenePairOptions o;
    o.width = s.width;
    o.height = s.height;
    o.shift_x = -2;
    o.shift_y = 3;
    o.chroma_order = s.chroma_order;
    const ScenePair input = MakeScenePair(o);
    bool first = true;
    CallOutput expect;
    test::ForEachSimdTarget([&] {
      CallOutput out = RunCall(input, s.divisor, s.chroma_order);
      ASSERT_EQ(out.result, HDR_SUCCESS);
      if (first) {
        expect = std::move(out);
        first = false;
        return;
      }
      EXPECT_EQ(out.ratio, expect.ratio);
      EXPECT_TRUE(SameGrid(out.raw(), expect.raw()));
      EXPECT_TRUE(out.mask_after == expect.mask_after);
      EXPECT_TRUE(out.luma == expect.luma);
      EXPECT_TRUE(out.chroma == expect.chroma);
    });
    EXPECT_FALSE(expect.luma == input.luma1);
  }
}

// Two calls at once on different records give what they give one after the
// other.
TEST(TwoFrameCoreTest, ConcurrentCallsEqualSerialCalls) {
  ScenePairOptions a, b;
  a.width = b.width = kWidth;
  a.height = b.height = kHeight;
  a.ratio = 2.2;
  b.ratio = 2.9;
  b.shift_x = 3;
  b.seed = 8;
  const ScenePair in_a = MakeScenePair(a), in_b = MakeScenePair(b);
  const CallOutput serial_a = RunCall(in_a, kDivisor), serial_b = RunCall(in_b, kDivisor);
  ASSERT_EQ(serial_a.result, HDR_SUCCESS);
  ASSERT_EQ(serial_b.result, HDR_SUCCESS);
  CallOutput concurrent_a, concurrent_b;
  std::thread ta([&] { concurrent_a = RunCall(in_a, kDivisor); });
  std::thread tb([&] { concurrent_b = RunCall(in_b, kDivisor); });
  ta.join();
  tb.join();
  for (const auto& pair :
       {std::make_pair(&serial_a, &concurrent_a), std::make_pair(&serial_b, &concurrent_b)}) {
    EXPECT_EQ(pair.second->result, HDR_SUCCESS);
    EXPECT_EQ(pair.second->ratio, pair.first->ratio);
    EXPECT_TRUE(pair.second->luma == pair.first->luma);
    EXPECT_TRUE(pair.second->chroma == pair.first->chroma);
  }
  EXPECT_FALSE(serial_a.luma == serial_b.luma);
}

}  // namespace
}  // namespace hdr
