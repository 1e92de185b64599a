// The integrator API (taviro_hdr_api.h) against the record API on the same
// frames: every layout, packed and strided planes, one thread and two, byte
// for byte; each status code; the per-call log sink.
#include "taviro_hdr_api.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "hdr/api.h"
#include "hdr/single_frame_core.h"
#include "hdr/two_frame_core.h"
#include "hdrfusion/fusion_stripe.h"
#include "hdrtonemap/single_frame_remap.h"
#include "platform/test_seams.h"
#include "tests/support/options_v1.h"
#include "tests/support/padded_plane.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/synthetic_scene.h"

// The declaration has C linkage so that the linker looks for the plain, unmangled name. HeaderTest
// calls it and expects 1, so that test covers linking as well as the returned value.
extern "C" int ApiHeaderWorksInC(void);

namespace hdr {
namespace {

// Lines a sink received, with the thread each came from.
struct SinkLog {
  // CollectLine holds this while it appends, because a call with two threads can deliver lines
  // from both at once. The tests read the fields without it, which is sound only after the call
  // that was given the log has returned.
  std::mutex mu;
  std::string text;
  std::vector<int> priorities;
  std::vector<std::string> lines;
  std::vector<pthread_t> threads;
};

// `user` must point to a SinkLog. One lock covers all four appends, so index i in `priorities`,
// `lines` and `threads` belongs to the same line. `text` joins the lines with nothing between
// them, so each newline seen in it came with its line.
void CollectLine(int priority, const char* line, void* user) {
  SinkLog* log = static_cast<SinkLog*>(user);
  std::lock_guard<std::mutex> lock(log->mu);
  log->text += line;
  log->priorities.push_back(priority);
  log->lines.push_back(line);
  log->threads.push_back(pthread_self());
}

// Builds on hdrOptionsInit, so the size field and every default are in place before the thread
// count is changed. With a null `log` the sink stays unset. Only the address of `log` is stored,
// so it must outlive each call made with the returned options.
hdrOptions Options(uint32_t threads, SinkLog* log = nullptr) {
  hdrOptions o;
  hdrOptionsInit(&o);
  o.threads = threads;
  if (log != nullptr) {
    o.logSink = CollectLine;
    o.logUser = log;
  }
  return o;
}

// The chroma order is received because LayoutToRecord hands it out, but callers here need only the
// format. An unknown layout is recorded as a test failure without stopping the test.
uint32_t FormatOf(uint32_t layout) {
  uint32_t format = 0, order = 0;
  EXPECT_TRUE(LayoutToRecord(layout, &format, &order));
  return format;
}

// ---- single frame -------------------------------------------------------------

struct ToneMapCase {
  const char* name;
  uint32_t layout, width, height;
  // Extra bytes after each row of the plane, 0 for packed. The two are separate so that one plane
  // can be strided while the other is packed: Nv21LumaStrided has luma rows of 100 + 28 = 128
  // bytes and packed chroma.
  size_t luma_pad, chroma_pad;
};
// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ToneMapCase& c, std::ostream* os) { *os << c.name; }

// Eight packed cases take each layout once at one size; the other eight vary padding and shape.
// The odd heights matter for the vertically subsampled layouts, whose chroma rows round down:
// Nv12OddHeightStrided has 31 / 2 = 15 chroma rows, Sp440OddHeightStrided 33 / 2 = 16 rows of 140
// bytes.
constexpr ToneMapCase kToneMapCases[] = {
    {"Nv12Packed", HDR_LAYOUT_NV12, 96, 64, 0, 0},
    {"Nv21Packed", HDR_LAYOUT_NV21, 96, 64, 0, 0},
    {"Nv16Packed", HDR_LAYOUT_NV16, 96, 64, 0, 0},
    {"Nv61Packed", HDR_LAYOUT_NV61, 96, 64, 0, 0},
    {"Sp440CbCrPacked", HDR_LAYOUT_SP440_CBCR, 96, 64, 0, 0},
    {"Sp440CrCbPacked", HDR_LAYOUT_SP440_CRCB, 96, 64, 0, 0},
    {"Nv24Packed", HDR_LAYOUT_NV24, 96, 64, 0, 0},
    {"Nv42Packed", HDR_LAYOUT_NV42, 96, 64, 0, 0},
    {"Nv21LumaStrided", HDR_LAYOUT_NV21, 100, 62, 28, 0},
    {"Nv21ChromaStrided", HDR_LAYOUT_NV21, 100, 62, 0, 12},
    {"Nv12BothStrided", HDR_LAYOUT_NV12, 100, 62, 4, 60},
    {"Nv16BothStrided", HDR_LAYOUT_NV16, 70, 33, 2, 6},
    {"Sp440OddHeightStrided", HDR_LAYOUT_SP440_CRCB, 70, 33, 10, 2},
    {"Nv42BothStrided", HDR_LAYOUT_NV42, 64, 40, 64, 64},
    {"Nv12OddHeightStrided", HDR_LAYOUT_NV12, 48, 31, 16, 16},
    {"Nv24OneRowStrided", HDR_LAYOUT_NV24, 32, 1, 8, 8},
};

class ToneMapTest : public ::testing::TestWithParam<ToneMapCase> {};

// The record API runs once on packed copies and gives the reference. The integrator API then runs
// on the same scene for each thread count, and its output is compared after the padding is
// stripped, so strides and threads must not change a single pixel.
TEST_P(ToneMapTest, MatchesRecordApiOnOneAndTwoThreads) {
  const ToneMapCase& c = GetParam();
  const test::Frame scene = test::SyntheticScene(c.width, c.height, FormatOf(c.layout), 7);

  hdrParams record;
  memset(&record, 0, sizeof(record));
  // The core writes its result over its input, so it gets copies. `scene` must stay as it was,
  // because every later run starts from it.
  std::vector<uint8_t> want_luma = scene.luma, want_chroma = scene.chroma;
  record.frame1Luma = want_luma.data();
  record.frame1Chroma = want_chroma.data();
  record.width = c.width;
  record.height = c.height;
  record.chromaFormat = scene.format;
  // Starts as a failure, so a core that returned without writing its result could not pass the
  // check below.
  int32_t result = HDR_FAILURE;
  hdrSingleFrameCore(&record, &result);
  ASSERT_EQ(result, HDR_SUCCESS);

  // The chroma shape depends on the layout, so it is asked for rather than worked out here; the
  // two byte totals are not needed and are passed as null. A failure has to stop the test, since
  // the chroma plane below is built from these numbers.
  size_t chroma_rows = 0, chroma_row_bytes = 0;
  ASSERT_EQ(
      hdrPlaneBytes(c.layout, c.width, c.height, nullptr, nullptr, &chroma_rows, &chroma_row_bytes),
      HDR_STATUS_OK);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The planes are built anew for each thread count because the call works in place. Reusing
    // them would tone map the first run's output a second time and never match the reference.
    test::PaddedPlane luma(scene.luma.data(), c.height, c.width, c.luma_pad);
    test::PaddedPlane chroma(scene.chroma.data(), chroma_rows, chroma_row_bytes, c.chroma_pad);
    const hdrFrame frame{luma.bytes.data(),
                         chroma.bytes.data(),
                         luma.StrideArgument(),
                         chroma.StrideArgument(),
                         c.width,
                         c.height,
                         c.layout};
    const hdrOptions options = Options(threads);
    ASSERT_EQ(hdrToneMapFrame(&frame, &options), HDR_STATUS_OK);
    // Comparing inside EXPECT_TRUE keeps a mismatch to one short message; EXPECT_EQ on the vectors
    // would also print their elements.
    EXPECT_TRUE(luma.Packed() == want_luma) << "luma differs";
    EXPECT_TRUE(chroma.Packed() == want_chroma) << "chroma differs";
    // Padding belongs to the caller. A kernel that wrote whole vectors past the end of a row could
    // still give the right pixels, and only these two checks would notice.
    EXPECT_TRUE(luma.PaddingIntact());
    EXPECT_TRUE(chroma.PaddingIntact());
  }
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique within the
// table and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Layouts, ToneMapTest, ::testing::ValuesIn(kToneMapCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- two frames -----------------------------------------------------------

struct FuseCase {
  const char* name;
  // Only NV12 and NV21 can appear here: hdrFuseFrames refuses other layouts, as the bad-argument
  // cases further down show.
  uint32_t layout;
  size_t pad1, pad2;  // padding of both planes of frame 1, of frame 2
  uint32_t ratio;     // 0: estimated
  uint32_t divisor;   // 0: the default, which is 45 at this size
};
void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

// The strided cases also vary the two settings: a given divisor with an estimated ratio (30), a
// given ratio with the default divisor (40), and both given (40 and 27). Each padding is tried on
// one frame alone as well as on both.
constexpr FuseCase kFuseCases[] = {
    {"Nv21Packed", HDR_LAYOUT_NV21, 0, 0, 0, 0},
    {"Nv12Packed", HDR_LAYOUT_NV12, 0, 0, 0, 0},
    {"Nv21Frame1Strided", HDR_LAYOUT_NV21, 32, 0, 0, 30},
    {"Nv12Frame2Strided", HDR_LAYOUT_NV12, 0, 20, 40, 0},
    {"Nv21BothStridedFixedRatio", HDR_LAYOUT_NV21, 64, 8, 40, 27},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that SeamTest already has.
class FuseTest : public test::SeamTest, public ::testing::WithParamInterface<FuseCase> {};

// The record API fuses a copy of the pair to give the reference, and the integrator API must
// reproduce its planes and its ratio for each thread count. Frame 2 is input only and must come
// back unchanged, padding included.
TEST_P(FuseTest, MatchesRecordApiOnOneAndTwoThreads) {
  const FuseCase& c = GetParam();
  test::ScenePairOptions o;
  o.width = 320;
  o.height = 240;
  o.shift_x = -3;
  o.shift_y = 2;
  // The same value goes to the scene generator and to the record, so the planes really hold the
  // order that `c.layout` declares. Changing one without the other would compare two different
  // pictures.
  o.chroma_order = c.layout == HDR_LAYOUT_NV12 ? 1 : 0;
  const test::ScenePair pair = test::MakeScenePair(o);
  const test::GammaTables tables = test::TestGammaTables();

  // The record's run changes frame 1 of this copy, which then serves as the reference, while
  // `pair` stays untouched as the input of the later runs.
  test::ScenePair expected = pair;
  // The record is given its divisor in so many words, whereas the integrator call gets 0 and picks
  // the default itself. The 45 here must therefore stay equal to what DefaultSearchDivisor gives
  // for 320x240, which SearchDivisorTest also checks.
  hdrParams record =
      test::TwoFrameRecord(expected, tables, c.divisor == 0 ? 45 : c.divisor, o.chroma_order);
  // Mode 1 goes with a case ratio of 0 and asks for an estimate; mode 0 makes the core use
  // `lumaRatio` as given. After the run `lumaRatio` holds the ratio used in either mode, and the
  // integrator's `ratio_used` is compared with it.
  record.ratioMode = c.ratio == 0 ? 1 : 0;
  record.lumaRatio = c.ratio;
  int32_t result = HDR_FAILURE;
  hdrTwoFrameCore(&record, &result);
  ASSERT_EQ(result, HDR_SUCCESS);

  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    test::PaddedPlane l1(pair.luma1.data(), pair.height, pair.width, c.pad1);
    // Both layouts keep one interleaved chroma row for every two luma rows, as wide in bytes as a
    // luma row: 240 / 2 = 120 rows of 320 bytes.
    test::PaddedPlane c1(pair.chroma1.data(), pair.height / 2, pair.width, c.pad1);
    test::PaddedPlane l2(pair.luma2.data(), pair.height, pair.width, c.pad2);
    test::PaddedPlane c2(pair.chroma2.data(), pair.height / 2, pair.width, c.pad2);
    // Taken from the raw bytes, not from Packed(), so the later comparison covers the padding of
    // frame 2 too.
    const std::vector<uint8_t> frame2_before = l2.bytes, chroma2_before = c2.bytes;
    const hdrFrame f1{
        l1.bytes.data(), c1.bytes.data(), l1.StrideArgument(), c1.StrideArgument(), pair.width,
        pair.height,     c.layout};
    const hdrFrame f2{
        l2.bytes.data(), c2.bytes.data(), l2.StrideArgument(), c2.StrideArgument(), pair.width,
        pair.height,     c.layout};
    hdrOptions options = Options(threads);
    options.ratio = c.ratio;
    options.searchDivisor = c.divisor;
    // All three colour channels share one pair of tables. The options hold only pointers, so
    // `tables` has to stay alive until the call returns.
    for (int i = 0; i < 3; ++i) {
      options.inverseGamma[i] = tables.inverse.data();
      options.gamma[i] = tables.gamma.data();
    }
    uint32_t ratio_used = 0;
    ASSERT_EQ(hdrFuseFrames(&f1, &f2, &options, &ratio_used), HDR_STATUS_OK);
    EXPECT_EQ(ratio_used, record.lumaRatio);
    EXPECT_TRUE(l1.Packed() == expected.luma1) << "luma differs";
    EXPECT_TRUE(c1.Packed() == expected.chroma1) << "chroma differs";
    EXPECT_TRUE(l1.PaddingIntact());
    EXPECT_TRUE(c1.PaddingIntact());
    EXPECT_TRUE(l2.bytes == frame2_before && c2.bytes == chroma2_before) << "frame 2 written";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FuseTest, ::testing::ValuesIn(kFuseCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A fused pair with its options, for the status and sink tests.
struct FusePair {
  // The members are initialised in the order they are declared, and `f1` and `f2` take pointers
  // and sizes from `pair`, so `pair` must stay above them. The lambda is called on the spot
  // because the scene options need fields set before the pair is made.
  test::ScenePair pair = test::MakeScenePair([] {
    test::ScenePairOptions o;
    o.width = 256;
    o.height = 192;
    return o;
  }());
  test::GammaTables tables = test::TestGammaTables();
  // Points into this object's own vectors. A copy of a FusePair would have frames that still refer
  // to the planes of the original, so make a new one where separate planes are needed. Strides of
  // 0 stand for packed rows.
  hdrFrame f1{pair.luma1.data(), pair.chroma1.data(), 0, 0, pair.width,
              pair.height,       HDR_LAYOUT_NV21};
  hdrFrame f2{pair.luma2.data(), pair.chroma2.data(), 0, 0, pair.width,
              pair.height,       HDR_LAYOUT_NV21};
  // The `hdr::` is needed: this member has the same name and parameters as the free function, so
  // an unqualified call would find the member and recurse without end. The result points into
  // `tables`, so the FusePair must outlive it.
  hdrOptions Options(uint32_t threads, SinkLog* log) const {
    hdrOptions o = hdr::Options(threads, log);
    for (int i = 0; i < 3; ++i) {
      o.inverseGamma[i] = tables.inverse.data();
      o.gamma[i] = tables.gamma.data();
    }
    return o;
  }
};

// ---- statuses -------------------------------------------------------------

TEST(StatusTest, EveryCodeHasItsOwnText) {
  const int codes[] = {HDR_STATUS_OK, HDR_STATUS_BAD_ARGUMENT, HDR_STATUS_OUT_OF_MEMORY,
                       HDR_STATUS_THREAD_START, HDR_STATUS_INTERNAL};
  // Each text is compared with all those before it, so two codes that shared a text would fail
  // whichever places they hold in the list.
  std::vector<std::string> seen;
  for (int code : codes) {
    const std::string text = hdrStatusString(code);
    EXPECT_NE(text, "unknown status") << code;
    for (const std::string& s : seen) EXPECT_NE(text, s);
    seen.push_back(text);
  }
  EXPECT_STREQ(hdrStatusString(5), "unknown status");
  EXPECT_STREQ(hdrStatusString(-1), "unknown status");
}

TEST(StatusTest, DriverStatusesMapByTheirCause) {
  struct Case {
    Status status;
    hdrStatus want;
  };
  // When two failures are joined with And, the first one's cause decides: a thread that could not
  // start followed by a lack of memory still reports the thread. A failure without a cause becomes
  // the internal status.
  const Case cases[] = {
      {Status::Ok(), HDR_STATUS_OK},
      {Status::NoMemory(), HDR_STATUS_OUT_OF_MEMORY},
      {Status::NoMemory().And(Status::Failed(Cause::kNoMemory)), HDR_STATUS_OUT_OF_MEMORY},
      {Status::ThreadStart(), HDR_STATUS_THREAD_START},
      {Status::ThreadStart().And(Status::NoMemory()), HDR_STATUS_THREAD_START},
      {Status::Failed(Cause::kNoMemory), HDR_STATUS_OUT_OF_MEMORY},
      {Status::Failed(), HDR_STATUS_INTERNAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApiStatus(c.status), c.want)
        << c.status.result() << " " << static_cast<int>(c.status.cause());
  }
}

TEST(VersionTest, RunTimeVersionIsTheHeaders) {
  EXPECT_EQ(hdrVersion(), TAVIRO_HDR_VERSION_NUMBER);
  // The number is packed with the major part from bit 16 up and the minor part in bits 8 to 15.
  // The lowest byte is covered only by the comparison of the whole number above.
  EXPECT_EQ(hdrVersion() >> 16, static_cast<uint32_t>(TAVIRO_HDR_VERSION_MAJOR));
  EXPECT_EQ((hdrVersion() >> 8) & 0xFF, static_cast<uint32_t>(TAVIRO_HDR_VERSION_MINOR));
}

TEST(OptionsTest, InitialiserSetsTheDefaults) {
  hdrOptions o;
  // Fills the struct with a pattern that no default has, so a field the initialiser skipped would
  // show: a 32-bit field would read 0x5A5A5A5A instead of 0.
  memset(&o, 0x5A, sizeof(o));
  hdrOptionsInit(&o);
  EXPECT_EQ(o.size, sizeof(hdrOptions));
  EXPECT_EQ(o.threads, 2u);
  EXPECT_EQ(o.logSink, nullptr);
  EXPECT_EQ(o.logUser, nullptr);
  EXPECT_EQ(o.ratio, 0u);
  EXPECT_EQ(o.searchDivisor, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.inverseGamma[i], nullptr);
    EXPECT_EQ(o.gamma[i], nullptr);
  }
  EXPECT_EQ(o.strictWorkers, 0u);
  EXPECT_EQ(o.workerCpuCount, 0u);
  EXPECT_EQ(o.workerCpus, nullptr);
}

TEST(HeaderTest, CompilesAndLinksAsC) { EXPECT_EQ(ApiHeaderWorksInC(), 1); }

struct PlaneBytesCase {
  uint32_t layout, width, height;
  // Expected totals in bytes for the two planes, then the number of chroma rows and the bytes in
  // one of them.
  size_t luma, chroma, rows, row_bytes;
};

TEST(PlaneBytesTest, EveryLayout) {
  // Half-height chroma rounds down, so 481 rows give 240. SP440 halves only the rows and keeps
  // both samples for each column, hence 2 * 640 = 1280 bytes a row. At 6x1 it has 1 / 2 = 0 rows
  // and so no chroma bytes, yet its row length is still reported as 12.
  const PlaneBytesCase cases[] = {
      {HDR_LAYOUT_NV12, 640, 481, 640 * 481, 640 * 240, 240, 640},
      {HDR_LAYOUT_NV21, 640, 480, 640 * 480, 640 * 240, 240, 640},
      {HDR_LAYOUT_NV16, 640, 481, 640 * 481, 640 * 481, 481, 640},
      {HDR_LAYOUT_NV61, 2, 1, 2, 2, 1, 2},
      {HDR_LAYOUT_SP440_CBCR, 640, 481, 640 * 481, 1280 * 240, 240, 1280},
      {HDR_LAYOUT_SP440_CRCB, 6, 1, 6, 0, 0, 12},
      {HDR_LAYOUT_NV24, 640, 481, 640 * 481, 1280 * 481, 481, 1280},
      {HDR_LAYOUT_NV42, 4000, 3000, 12000000, 24000000, 3000, 8000},
  };
  for (const PlaneBytesCase& c : cases) {
    // Starts at 1 and not 0, so the expected zeros of the 6x1 case count only if the function
    // really wrote them.
    size_t luma = 1, chroma = 1, rows = 1, row_bytes = 1;
    ASSERT_EQ(hdrPlaneBytes(c.layout, c.width, c.height, &luma, &chroma, &rows, &row_bytes),
              HDR_STATUS_OK);
    EXPECT_EQ(luma, c.luma) << c.layout;
    EXPECT_EQ(chroma, c.chroma) << c.layout;
    EXPECT_EQ(rows, c.rows) << c.layout;
    EXPECT_EQ(row_bytes, c.row_bytes) << c.layout;
    // Agrees with the record's layout, through the same frames the tests use.
    EXPECT_EQ(chroma, test::ChromaBytes(FormatOf(c.layout), c.width, c.height)) << c.layout;
  }
  // One variable stands in for all the outputs: a refused layout must write none of them. Layouts
  // 0 and 9 lie just outside the accepted values, and the second call also passes null for most
  // outputs.
  size_t untouched = 7;
  EXPECT_EQ(hdrPlaneBytes(0, 16, 16, &untouched, &untouched, &untouched, &untouched),
            HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(hdrPlaneBytes(9, 16, 16, &untouched, nullptr, nullptr, nullptr),
            HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(untouched, 7u);
}

class ApiStatusTest : public test::SeamTest {};

// Each case starts from a valid 64x48 NV21 call and spoils one thing. The call must then return
// the bad-argument status, send exactly one error line, keep that line for hdrLastError, and leave
// both planes as they were.
TEST_F(ApiStatusTest, BadArgumentsAreRefusedWithALineAndNothingWritten) {
  const test::Frame scene = test::SyntheticScene(64, 48, 0, 3);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Whatever they
    // need has to be a literal or have static storage.
    void (*edit)(hdrFrame* f, hdrOptions* o);
    const char* line;  // the start of the one line the sink gets
  };
  // Values sit right at the edge where they can: stride 63 against width 64, height 30835 against
  // a limit of 30834. Width 30842 is even, so only the upper limit can refuse it, while 63 is in
  // range and fails for being odd.
  const Case cases[] = {
      {"LayoutZero", [](hdrFrame* f, hdrOptions*) { f->layout = 0; },
       "hdrToneMapFrame: frame layout 0 is not an hdrLayout\n"},
      {"LayoutNine", [](hdrFrame* f, hdrOptions*) { f->layout = 9; },
       "hdrToneMapFrame: frame layout 9 is not an hdrLayout\n"},
      {"LumaStrideBelowWidth", [](hdrFrame* f, hdrOptions*) { f->lumaStride = 63; },
       "hdrToneMapFrame: frame lumaStride 63 is below its width 64\n"},
      {"ChromaStrideBelowRow", [](hdrFrame* f, hdrOptions*) { f->chromaStride = 32; },
       "hdrToneMapFrame: frame chromaStride 32 is below its row of 64 bytes\n"},
      {"ThreadsZero", [](hdrFrame*, hdrOptions* o) { o->threads = 0; },
       "hdrToneMapFrame: threads 0 is neither 1 nor 2\n"},
      {"ThreadsThree", [](hdrFrame*, hdrOptions* o) { o->threads = 3; },
       "hdrToneMapFrame: threads 3 is neither 1 nor 2\n"},
      {"LogPriorityFive", [](hdrFrame*, hdrOptions* o) { o->logPriority = 5; },
       "hdrToneMapFrame: logPriority 5 is neither HDR_LOG_PRIORITY_INFO (4) nor "
       "HDR_LOG_PRIORITY_ERROR (6)\n"},
      {"StrictTwo", [](hdrFrame*, hdrOptions* o) { o->strictWorkers = 2; },
       "hdrToneMapFrame: strictWorkers 2 is neither 0 nor 1\n"},
      {"CpuListNull", [](hdrFrame*, hdrOptions* o) { o->workerCpuCount = 1; },
       "hdrToneMapFrame: workerCpus is null with workerCpuCount 1\n"},
      {"CpuBeyondAny",
       [](hdrFrame*, hdrOptions* o) {
         // Static because the options keep the pointer after this lambda returns. The expected
         // line names entry 1, so entry 0 has to pass: the test relies on CPU 0 being one this
         // thread may run on.
         static const uint32_t kCpus[] = {0, 5000};
         o->workerCpus = kCpus;
         o->workerCpuCount = 2;
       },
       "hdrToneMapFrame: workerCpus[1] = 5000 is not a CPU this thread may run on\n"},
      {"NullLuma", [](hdrFrame* f, hdrOptions*) { f->luma = nullptr; },
       "hdrToneMapFrame: frame luma is null\n"},
      {"NullChroma", [](hdrFrame* f, hdrOptions*) { f->chroma = nullptr; },
       "hdrToneMapFrame: frame chroma is null\n"},
      {"OddWidth", [](hdrFrame* f, hdrOptions*) { f->width = 63; },
       "hdrToneMapFrame: frame width 63 is not an even number from 2 to 30834\n"},
      {"HeightZero", [](hdrFrame* f, hdrOptions*) { f->height = 0; },
       "hdrToneMapFrame: frame height 0 is not from 1 to 30834\n"},
      {"BeyondTheLimit", [](hdrFrame* f, hdrOptions*) { f->height = 30835; },
       "hdrToneMapFrame: frame height 30835 is not from 1 to 30834\n"},
      {"GridFitsButBeyondTheLimit", [](hdrFrame* f, hdrOptions*) { f->width = 30842; },
       "hdrToneMapFrame: frame width 30842 is not an even number from 2 to 30834\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
    hdrFrame f{luma.data(), chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV21};
    SinkLog log;
    hdrOptions o = Options(2, &log);
    c.edit(&f, &o);
    EXPECT_EQ(hdrToneMapFrame(&f, &o), HDR_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(log.text, c.line);
    // Stops the test if the count is wrong, because the next line reads element 0.
    ASSERT_EQ(log.priorities.size(), 1u);
    EXPECT_EQ(log.priorities[0], HDR_LOG_PRIORITY_ERROR);
    // The same text, without its newline, stays for the thread to ask.
    EXPECT_EQ(hdrLastError() + std::string("\n"), c.line);
    EXPECT_TRUE(luma == scene.luma && chroma == scene.chroma);
  }
  // A null frame cannot be made by an edit function, which is handed a frame to change, so it is
  // tested apart.
  SinkLog log;
  hdrOptions o = Options(2, &log);
  EXPECT_EQ(hdrToneMapFrame(nullptr, &o), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.text, "hdrToneMapFrame: frame is null\n");
  EXPECT_STREQ(hdrLastError(), "hdrToneMapFrame: frame is null");
}

// Every size from the first version's up is read (fields beyond the
// caller's size take their defaults); a smaller one is refused.
TEST_F(ApiStatusTest, OptionsFromTheFirstVersionUpAreRead) {
  // The reference comes from a call with null options, meaning the default two threads. The old
  // struct below asks for one thread and must still match, since the thread count does not affect
  // the output.
  const test::Frame scene = test::SyntheticScene(64, 48, 0, 3);
  std::vector<uint8_t> want_luma = scene.luma, want_chroma = scene.chroma;
  const hdrFrame want{want_luma.data(), want_chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV21};
  ASSERT_EQ(hdrToneMapFrame(&want, nullptr), HDR_STATUS_OK);

  // The first version's struct, with a sink: read up to its end and no
  // further (ASan builds check that nothing past it is touched).
  std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
  hdrFrame f{luma.data(), chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV21};
  SinkLog log;
  test::OptionsV1 v1{};
  // `size` tells the API how much of the struct exists. The cast to the current type below is
  // usable only because the callee stops at that size.
  v1.size = sizeof(v1);
  v1.threads = 1;
  v1.logSink = CollectLine;
  v1.logUser = &log;
  EXPECT_EQ(hdrToneMapFrame(&f, reinterpret_cast<const hdrOptions*>(&v1)), HDR_STATUS_OK);
  EXPECT_TRUE(luma == want_luma && chroma == want_chroma);
  v1.threads = 3;  // read from the old struct: refused with its line, to the sink
  EXPECT_EQ(hdrToneMapFrame(&f, reinterpret_cast<const hdrOptions*>(&v1)), HDR_STATUS_BAD_ARGUMENT);
  // The log also spans the successful call before it, so this equality shows in addition that the
  // success sent no line.
  EXPECT_EQ(log.text, "hdrToneMapFrame: threads 3 is neither 1 nor 2\n");

  // This version's struct, and one grown past it.
  struct Grown {
    hdrOptions options;
    uint64_t later_field;
  } grown;
  hdrOptionsInit(&grown.options);
  // Must follow hdrOptionsInit, which sets the size of the known struct. The larger value makes
  // the call accept a struct with a tail it does not know, and the tail is filled with ones so
  // that it is not mistaken for unset.
  grown.options.size = sizeof(grown);
  grown.later_field = ~uint64_t{0};
  // `f` still points into these vectors. Assigning a vector of the same size reuses the existing
  // buffer, so the pointers stay valid; a source of another size could move the data and leave `f`
  // dangling.
  luma = scene.luma;
  chroma = scene.chroma;
  EXPECT_EQ(hdrToneMapFrame(&f, &grown.options), HDR_STATUS_OK);
  EXPECT_TRUE(luma == want_luma && chroma == want_chroma);

  // Below the first version: refused, through the usual channel.
  luma = scene.luma;
  chroma = scene.chroma;
  // The sink's field may lie past the caller's struct, so the line reaches
  // no sink and no stream: the thread's last error has it.
  hdrOptions o = Options(2, &log);
  // Drops the line left by the refused call with three threads, so the check for an empty text
  // below concerns this call only.
  log.text.clear();
  o.size = static_cast<uint32_t>(HDR_OPTIONS_SIZE_V1 - 1);
  // Both captures must be running before the call and be stopped after it, since the test is about
  // silence on those streams as well as in the sink.
  seams::StartConsoleCapture();
  seams::StartLogCapture();
  EXPECT_EQ(hdrToneMapFrame(&f, &o), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(seams::StopLogCapture(), "");
  EXPECT_EQ(seams::StopConsoleCapture(), "");
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(std::string(hdrLastError()), "hdrToneMapFrame: options size " +
                                             std::to_string(HDR_OPTIONS_SIZE_V1 - 1) +
                                             " is below " + std::to_string(HDR_OPTIONS_SIZE_V1) +
                                             ": fill them with hdrOptionsInit");
  EXPECT_TRUE(luma == scene.luma && chroma == scene.chroma);
  // Null options are the defaults.
  EXPECT_EQ(hdrToneMapFrame(&f, nullptr), HDR_STATUS_OK);
}

// An sRGB inverse table with its last entry one above the limit, and a gamma
// table rising to 4095.
const uint32_t* const kBadInverse = [] {
  // Static storage keeps the table valid after the lambda returns. Entry i is 4i + 4, so entry 254
  // is 1020 and within the limit of 1023, and only entry 255, at 255 * 4 + 4 = 1024, breaks it.
  static uint32_t t[256];
  for (uint32_t i = 0; i < 256; ++i) t[i] = i * 4 + 4;
  return t;
}();
const uint32_t* const kBadGamma = [] {
  // Entry i is i, so 1023 is the last valid entry and 1024 the first bad one. The expected line
  // names index 1024, so the check has to report the first entry above the limit and not a later
  // one.
  static uint32_t t[4096];
  for (uint32_t i = 0; i < 4096; ++i) t[i] = i;
  return t;
}();

TEST_F(ApiStatusTest, FusionBadArgumentsAreRefusedWithALine) {
  struct Case {
    const char* name;
    void (*edit)(hdrFrame* f1, hdrFrame* f2, hdrOptions* o);
    const char* line;
  };
  // The divisor rule uses whole-number division. For d = 27, 192 / 3 + 24 = 88, which goes down to
  // 80 and fits; for d = 26, 26 / 9 is 2, so 192 / 2 + 24 = 120 goes down to 112 and does not. The
  // first entry has no edit function, which the loop takes to mean a null frame 2.
  const Case cases[] = {
      {"Frame2Null", nullptr, "hdrFuseFrames: frame2 is null\n"},
      {"MixedOrders", [](hdrFrame*, hdrFrame* f2, hdrOptions*) { f2->layout = HDR_LAYOUT_NV12; },
       "hdrFuseFrames: frames must both be NV12 or both NV21 (layouts 2 and 1)\n"},
      {"Subsampling422",
       [](hdrFrame* f1, hdrFrame* f2, hdrOptions*) { f1->layout = f2->layout = HDR_LAYOUT_NV61; },
       "hdrFuseFrames: frames must both be NV12 or both NV21 (layouts 4 and 4)\n"},
      {"SizesDiffer", [](hdrFrame*, hdrFrame* f2, hdrOptions*) { f2->height = 188; },
       "hdrFuseFrames: frame2 is 256x188, frame1 256x192\n"},
      {"RatioAbove63", [](hdrFrame*, hdrFrame*, hdrOptions* o) { o->ratio = 64; },
       "hdrFuseFrames: ratio 64 is above 63\n"},
      {"DivisorBelowNine", [](hdrFrame*, hdrFrame*, hdrOptions* o) { o->searchDivisor = 8; },
       "hdrFuseFrames: searchDivisor 8 is below 9\n"},
      // The fusion's margin (192 / (d / 9) + 24, down to a multiple of 16)
      // must fit the 80 rows of the second stripe: from d = 27.
      {"DivisorTooSmallForTheSize",
       [](hdrFrame*, hdrFrame*, hdrOptions* o) { o->searchDivisor = 10; },
       "hdrFuseFrames: searchDivisor 10 is too small for 256x192, which takes 27 and up\n"},
      {"WidthNotMultipleOf4",
       [](hdrFrame* f1, hdrFrame* f2, hdrOptions*) { f1->width = f2->width = 254; },
       "hdrFuseFrames: frame1 width 254 is not a multiple of 4 from 124 to 29104\n"},
      {"TooSmall", [](hdrFrame* f1, hdrFrame* f2, hdrOptions*) { f1->height = f2->height = 120; },
       "hdrFuseFrames: frame1 height 120 is not a multiple of 4 from 124 to 30832\n"},
      {"Frame2ChromaNull", [](hdrFrame*, hdrFrame* f2, hdrOptions*) { f2->chroma = nullptr; },
       "hdrFuseFrames: frame2 chroma is null\n"},
      {"InverseGammaEntry",
       [](hdrFrame*, hdrFrame*, hdrOptions* o) { o->inverseGamma[2] = kBadInverse; },
       "hdrFuseFrames: inverseGamma[2][255] = 1024 is above 1023\n"},
      {"GammaEntry", [](hdrFrame*, hdrFrame*, hdrOptions* o) { o->gamma[1] = kBadGamma; },
       "hdrFuseFrames: gamma[1][1024] = 1024 is above 1023\n"},
  };
  // One pair serves all cases, because a refused call must leave the planes alone; the check at
  // the end of the loop holds it to that.
  FusePair p;
  const std::vector<uint8_t> luma1 = p.pair.luma1, chroma1 = p.pair.chroma1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These copies hold only the pointers and sizes, so one case's edit does not reach the next.
    // The pixels are still those of `p`.
    hdrFrame f1 = p.f1, f2 = p.f2;
    SinkLog log;
    hdrOptions o = p.Options(2, &log);
    if (c.edit != nullptr) c.edit(&f1, &f2, &o);
    // A value above the largest accepted ratio, 63, so it cannot be confused with a ratio the call
    // worked out. It must survive a refusal.
    uint32_t ratio = 99;
    EXPECT_EQ(hdrFuseFrames(&f1, c.edit == nullptr ? nullptr : &f2, &o, &ratio),
              HDR_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(log.text, c.line);
    EXPECT_EQ(hdrLastError() + std::string("\n"), c.line);
    EXPECT_EQ(ratio, 99u);
    EXPECT_TRUE(p.pair.luma1 == luma1 && p.pair.chroma1 == chroma1);
  }
}

// logPriority, the newest field, is read only from a struct that reaches
// it: below that size it takes its default (failures only).
TEST_F(ApiStatusTest, LogPriorityBeyondTheCallersSizeIsItsDefault) {
  struct Case {
    uint32_t size;
    size_t want_lines;
  };
  // The second size ends exactly where `logPriority` starts, so the field is the first thing left
  // out. Only the full size reaches it and brings the eight profiling lines.
  const Case cases[] = {
      {static_cast<uint32_t>(HDR_OPTIONS_SIZE_V1), 0},
      {static_cast<uint32_t>(offsetof(hdrOptions, logPriority)), 0},
      {static_cast<uint32_t>(sizeof(hdrOptions)), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    FusePair p;
    SinkLog log;
    hdrOptions o = p.Options(2, &log);
    o.diagnostics = nullptr;
    // The field is set to the same value in every case, even where `size` leaves it out. Any
    // difference in the number of lines can then come only from how far the callee reads.
    o.logPriority = HDR_LOG_PRIORITY_INFO;
    o.size = c.size;
    ASSERT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK) << hdrLastError();
    EXPECT_EQ(log.lines.size(), c.want_lines) << log.text;
  }
}

// Faults at the platform, each with the status it must give, for both
// thread settings: a failed start is a failure with threads = 1 too, when
// the call asks for strict workers.
struct FaultCase {
  const char* name;
  bool thread;  // a thread start, else an allocation
  const char* site;
  // Pads the rows of every plane, so the fault is met on the strided path as well as on the packed
  // one.
  bool strided;
  hdrStatus want;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Both allocation sites are tried with packed and with strided planes. Of the two thread sites,
// one is tried packed and the other strided.
const FaultCase kToneMapFaults[] = {
    {"GridMemory", false, kSingleFrameGridSite, false, HDR_STATUS_OUT_OF_MEMORY},
    {"WorkerTables", false, kSingleFrameRemapTablesSite, false, HDR_STATUS_OUT_OF_MEMORY},
    {"StridedGridMemory", false, kSingleFrameGridSite, true, HDR_STATUS_OUT_OF_MEMORY},
    {"StridedWorkerTables", false, kSingleFrameRemapTablesSite, true, HDR_STATUS_OUT_OF_MEMORY},
    {"PreprocessThread", true, kPreprocessThreadSite, false, HDR_STATUS_THREAD_START},
    {"EqualizeThread", true, kRemapThreadSite, true, HDR_STATUS_THREAD_START},
};

class ToneMapFaultTest : public test::SeamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ToneMapFaultTest, GivesItsStatus) {
  const FaultCase& c = GetParam();
  const test::Frame scene = test::SyntheticScene(64, 48, 1, 5);
  // A thread that cannot start fails only a strict call; otherwise its
  // share runs on the calling thread and the output is the usual one.
  std::vector<uint8_t> want_luma, want_chroma;
  {
    test::PaddedPlane luma(scene.luma.data(), 48, 64, c.strided ? 8 : 0);
    // This 4:2:2 layout halves only the width, and its two interleaved samples make that up, so
    // chroma has the same 48 rows of 64 bytes as luma.
    test::PaddedPlane chroma(scene.chroma.data(), 48, 64, c.strided ? 8 : 0);
    const hdrFrame f{luma.bytes.data(),
                     chroma.bytes.data(),
                     luma.StrideArgument(),
                     chroma.StrideArgument(),
                     64,
                     48,
                     HDR_LAYOUT_NV61};
    ASSERT_EQ(hdrToneMapFrame(&f, nullptr), HDR_STATUS_OK);
    // Keeps the raw bytes, padding included, so the later comparison also shows that a fallback
    // run left the padding as the usual run does.
    want_luma = luma.bytes;
    want_chroma = chroma.bytes;
  }
  for (uint32_t strict : {1u, 0u}) {
    // A failed allocation fails the call whatever `strictWorkers` says, so the relaxed pass would
    // only repeat the strict one.
    if (!c.thread && strict == 0) continue;
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", strict " + std::to_string(strict));
      test::PaddedPlane luma(scene.luma.data(), 48, 64, c.strided ? 8 : 0);
      test::PaddedPlane chroma(scene.chroma.data(), 48, 64, c.strided ? 8 : 0);
      const hdrFrame f{luma.bytes.data(),
                       chroma.bytes.data(),
                       luma.StrideArgument(),
                       chroma.StrideArgument(),
                       64,
                       48,
                       HDR_LAYOUT_NV61};
      SinkLog log;
      hdrOptions o = Options(threads, &log);
      o.strictWorkers = strict;
      // The second argument picks which pass through the site fails; 1 means the first.
      if (c.thread) {
        seams::FailThreadStart(c.site, 1);
      } else {
        seams::FailAllocation(c.site, 1);
      }
      const bool fails = !c.thread || strict == 1;
      EXPECT_EQ(hdrToneMapFrame(&f, &o), fails ? c.want : HDR_STATUS_OK);
      const seams::FiredFault fired =
          c.thread ? seams::LastFiredThreadStart() : seams::LastFiredAllocation();
      // Guards against an empty success: if the site were renamed or no longer reached, a relaxed
      // call would return OK with the right output and prove nothing.
      EXPECT_NE(fired.site, nullptr) << "the fault never fired";
      if (fails) {
        EXPECT_FALSE(log.text.empty()) << "no line for the failure";
      } else {
        // Falling back to the calling thread is not treated as an error, so the sink must stay
        // silent.
        EXPECT_EQ(log.text, "");
        EXPECT_TRUE(luma.bytes == want_luma && chroma.bytes == want_chroma) << "output differs";
      }
      // Faults live outside the call, so one that was left armed would strike the next round of
      // the loop.
      seams::ClearFaults();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ToneMapFaultTest, ::testing::ValuesIn(kToneMapFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

const FaultCase kFuseFaults[] = {
    {"LinearFrame", false, kTwoFrameLinear1Site, false, HDR_STATUS_OUT_OF_MEMORY},
    {"FusionBlock", false, kFusionBlockSite, false, HDR_STATUS_OUT_OF_MEMORY},
    {"StridedLinearFrame", false, kTwoFrameLinear2Site, true, HDR_STATUS_OUT_OF_MEMORY},
    {"ColorThread", true, kColorThreadSite, false, HDR_STATUS_THREAD_START},
    {"FusionThread", true, kFusionThreadSite, true, HDR_STATUS_THREAD_START},
};

class FuseFaultTest : public test::SeamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FuseFaultTest, GivesItsStatusAndLeavesFrame1) {
  const FaultCase& c = GetParam();
  FusePair p;
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Strict: the call fails (below). Not strict: a thread that cannot
    // start costs nothing but its thread.
    if (c.thread) {
      // Two fresh pairs, because each call writes its result over frame 1. They start out equal,
      // so any difference afterwards comes from the failed thread start.
      FusePair usual, fallback;
      SinkLog usual_log, fallback_log;
      const hdrOptions plain = usual.Options(threads, &usual_log);
      ASSERT_EQ(hdrFuseFrames(&usual.f1, &usual.f2, &plain, nullptr), HDR_STATUS_OK);
      hdrOptions relaxed = fallback.Options(threads, &fallback_log);
      relaxed.strictWorkers = 0;
      seams::FailThreadStart(c.site, 1);
      EXPECT_EQ(hdrFuseFrames(&fallback.f1, &fallback.f2, &relaxed, nullptr), HDR_STATUS_OK);
      EXPECT_NE(seams::LastFiredThreadStart().site, nullptr) << "the fault never fired";
      EXPECT_TRUE(fallback.pair.luma1 == usual.pair.luma1 &&
                  fallback.pair.chroma1 == usual.pair.chroma1)
          << "output differs";
      // Comparing the number of lines shows that the fallback adds none of its own. The texts are
      // not compared.
      EXPECT_EQ(fallback_log.lines.size(), usual_log.lines.size()) << fallback_log.text;
      seams::ClearFaults();
    }
    // The call works on these copies, never on the planes of `p`, so the second thread count
    // starts from the same pixels as the first.
    test::PaddedPlane l1(p.pair.luma1.data(), p.pair.height, p.pair.width, c.strided ? 4 : 0);
    test::PaddedPlane c1(p.pair.chroma1.data(), p.pair.height / 2, p.pair.width, c.strided ? 4 : 0);
    test::PaddedPlane l2(p.pair.luma2.data(), p.pair.height, p.pair.width, c.strided ? 4 : 0);
    test::PaddedPlane c2(p.pair.chroma2.data(), p.pair.height / 2, p.pair.width, c.strided ? 4 : 0);
    // `before2` is the chroma of frame 1, not anything of frame 2. Raw bytes are kept, so a stray
    // write into the padding would count as a change.
    const std::vector<uint8_t> before1 = l1.bytes, before2 = c1.bytes;
    hdrFrame f1 = p.f1, f2 = p.f2;
    f1.luma = l1.bytes.data();
    f1.chroma = c1.bytes.data();
    f1.lumaStride = l1.StrideArgument();
    f1.chromaStride = c1.StrideArgument();
    f2.luma = l2.bytes.data();
    f2.chroma = c2.bytes.data();
    f2.lumaStride = l2.StrideArgument();
    f2.chromaStride = c2.StrideArgument();
    SinkLog log;
    hdrOptions o = p.Options(threads, &log);
    o.strictWorkers = 1;
    if (c.thread) {
      seams::FailThreadStart(c.site, 1);
    } else {
      seams::FailAllocation(c.site, 1);
    }
    EXPECT_EQ(hdrFuseFrames(&f1, &f2, &o, nullptr), c.want);
    EXPECT_FALSE(log.text.empty()) << "no line for the failure";
    // Fusion may fail late, after memory or threads for earlier phases were obtained. Whatever the
    // point of failure, the caller's frame 1 must still hold the input, so the call can be tried
    // again with it.
    EXPECT_TRUE(l1.bytes == before1 && c1.bytes == before2) << "frame 1 changed";
    seams::ClearFaults();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FuseFaultTest, ::testing::ValuesIn(kFuseFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- worker CPUs ---------------------------------------------------------------

bool CpuAllowed(uint32_t cpu) {
  cpu_set_t set;
  // The range check has to come first, because CPU_ISSET may only be asked about CPUs below
  // CPU_SETSIZE. A pid of 0 means the calling thread, and a failed query counts as not allowed.
  if (cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  return CPU_ISSET(cpu, &set) != 0;
}

// Given CPUs, every worker of both calls runs on them (the timeline says
// where each began), and the output is the one of the default placement.
TEST(WorkerCpusTest, WorkersRunOnTheGivenCpusWithTheSameOutput) {
  std::vector<uint32_t> allowed;
  for (uint32_t c = 0; c < 1024; ++c) {
    if (CpuAllowed(c)) allowed.push_back(c);
  }
  // The second set below needs two different CPUs. With n allowed CPUs it takes entries 0 and n /
  // 2, which differ once n is at least 2: for n = 8 they are entries 0 and 4, for n = 1 both would
  // be entry 0.
  if (allowed.size() < 2) GTEST_SKIP() << "fewer than two CPUs";
  // The first set has fewer CPUs than the call has threads, so its workers must share one. The
  // second offers two.
  const std::vector<std::vector<uint32_t>> sets = {{allowed.back()},
                                                   {allowed[0], allowed[allowed.size() / 2]}};
  const test::Frame scene = test::SyntheticScene(96, 64, 0, 7);
  std::vector<uint8_t> want_luma = scene.luma, want_chroma = scene.chroma;
  const hdrFrame plain{want_luma.data(), want_chroma.data(), 0, 0, 96, 64, HDR_LAYOUT_NV21};
  ASSERT_EQ(hdrToneMapFrame(&plain, nullptr), HDR_STATUS_OK);
  FusePair usual;
  const hdrOptions usual_options = usual.Options(2, nullptr);
  ASSERT_EQ(hdrFuseFrames(&usual.f1, &usual.f2, &usual_options, nullptr), HDR_STATUS_OK);
  for (const std::vector<uint32_t>& set : sets) {
    SCOPED_TRACE("CPUs " + std::to_string(set.front()) + (set.size() > 1 ? " and more" : ""));
    // Call 0 is the tone map and call 1 the fusion; both go through the same placement check
    // below.
    for (int call = 0; call < 2; ++call) {
      hdrDiagnostics d;
      // Initialised for each call, so the runs counted below belong to this call and not to an
      // earlier one.
      hdrDiagnosticsInit(&d);
      std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
      const hdrFrame f{luma.data(), chroma.data(), 0, 0, 96, 64, HDR_LAYOUT_NV21};
      FusePair p;
      hdrOptions o = call == 0 ? Options(2) : p.Options(2, nullptr);
      // The options refer to the caller's list and do not own it, so `set` has to live until the
      // call is over.
      o.workerCpus = set.data();
      o.workerCpuCount = static_cast<uint32_t>(set.size());
      o.diagnostics = &d;
      if (call == 0) {
        ASSERT_EQ(hdrToneMapFrame(&f, &o), HDR_STATUS_OK);
        EXPECT_TRUE(luma == want_luma && chroma == want_chroma) << "tone map output differs";
      } else {
        ASSERT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK);
        EXPECT_TRUE(p.pair.luma1 == usual.pair.luma1 && p.pair.chroma1 == usual.pair.chroma1)
            << "fusion output differs";
      }
      int workers = 0;
      for (uint32_t i = 0; i < d.runCount; ++i) {
        const hdrWorkerRun& r = d.runs[i];
        // Work done on the calling thread is skipped, because only started workers are expected to
        // be on the listed CPUs.
        if (r.onCallingThread != 0) continue;
        ++workers;
        EXPECT_NE(std::find(set.begin(), set.end(), static_cast<uint32_t>(r.cpu)), set.end())
            << "phase " << r.phase << " worker " << r.worker << " on CPU " << r.cpu;
      }
      // Without this, a call that did everything on the calling thread would pass with no CPU
      // checked.
      EXPECT_GT(workers, 0) << "no worker ran on a thread";
    }
  }
}

// ---- the sink ---------------------------------------------------------------

std::string g_global_lines;
// Collects what reaches the process-wide callback. SinkTest expects it to stay empty, since a call
// with its own sink must not use this route.
void GlobalCallback(int, const char*, const char* message, void*) { g_global_lines += message; }

// Sets a process-wide callback and captures both streams around each test, then requires all three
// to be empty. Every test in this suite therefore also proves that a per-call sink takes the lines
// away from every other route. A test that logged without a sink would fail in TearDown.
class SinkTest : public test::SeamTest {
 protected:
  void SetUp() override {
    test::SeamTest::SetUp();
    g_global_lines.clear();
    hdrSetLogCallback(GlobalCallback, nullptr);
    seams::StartConsoleCapture();
    seams::StartLogCapture();
  }
  void TearDown() override {
    // Nothing reached standard output, the log, or the process-wide callback.
    EXPECT_EQ(seams::StopConsoleCapture(), "");
    EXPECT_EQ(seams::StopLogCapture(), "");
    // The callback is process-wide and would outlast this test, so it is removed before the
    // fixture goes away. The base class is torn down last, in reverse of SetUp.
    hdrSetLogCallback(nullptr, nullptr);
    EXPECT_EQ(g_global_lines, "");
    test::SeamTest::TearDown();
  }
};

TEST_F(SinkTest, FusionProfilingLinesAreInformationAndOnlyWhenAsked) {
  // One pair is used for all the calls, so from the second on frame 1 already holds a fused
  // picture. That is fine here because only the lines are checked, never the pixels.
  FusePair p;
  for (uint32_t threads : {1u, 2u}) {
    SinkLog quiet;
    hdrOptions o = p.Options(threads, &quiet);
    ASSERT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK);
    EXPECT_EQ(quiet.text, "") << "profiling lines nobody asked for";
    // Asking for errors only must behave like the default, and a successful call has none to
    // report.
    o.logPriority = HDR_LOG_PRIORITY_ERROR;
    ASSERT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK);
    EXPECT_EQ(quiet.text, "");

    SinkLog log;
    o = p.Options(threads, &log);
    o.logPriority = HDR_LOG_PRIORITY_INFO;
    ASSERT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK);
    // One line per phase: conversion, ratio, projections, correlation,
    // fusion, and the tone map's three.
    ASSERT_EQ(log.lines.size(), 8u) << log.text;
    for (size_t i = 0; i < log.lines.size(); ++i) {
      // Searching backwards from position 0 can match only at the very start, so this is a test
      // for a prefix.
      EXPECT_EQ(log.lines[i].rfind("Profiling:", 0), 0u) << log.lines[i];
      EXPECT_EQ(log.priorities[i], HDR_LOG_PRIORITY_INFO);
    }
    EXPECT_NE(log.text.find("Profiling: Tone mapping complete"), std::string::npos);
  }
  // A refused record's line, from the log channel, reaches the sink alone.
  SinkLog log;
  hdrOptions o = p.Options(2, &log);
  o.searchDivisor = 8;
  EXPECT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.text, "hdrFuseFrames: searchDivisor 8 is below 9\n");
}

TEST_F(SinkTest, WorkerLinesReachTheCallsSinkOnTheirThread) {
  const test::Frame scene = test::SyntheticScene(64, 48, 3, 2);
  // With one thread both equalisation workers still run, one after the other on the calling
  // thread, so the second one's failure can be provoked for both settings.
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
    const hdrFrame f{luma.data(), chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV24};
    SinkLog log;
    const hdrOptions o = Options(threads, &log);
    // The second equalisation worker's tables: its line comes from that worker.
    seams::FailAllocation(kSingleFrameRemapTablesSite, 2);
    EXPECT_EQ(hdrToneMapFrame(&f, &o), HDR_STATUS_OUT_OF_MEMORY);
    seams::ClearFaults();
    // Exactly one line for one failure: the call adds no second line of its own. Stopping here
    // also protects the reads of element 0.
    ASSERT_EQ(log.lines.size(), 1u) << log.text;
    EXPECT_EQ(log.lines[0], "hdrEqualizeThread: failed\n");
    EXPECT_EQ(log.priorities[0], HDR_LOG_PRIORITY_ERROR);
    // Inline workers run on the caller's thread, started ones elsewhere.
    EXPECT_EQ(pthread_equal(log.threads[0], pthread_self()) != 0, threads == 1);
  }
}

TEST_F(SinkTest, ConcurrentCallsHearOnlyTheirOwnLines) {
  // Two calls at once on two threads, one refused: only its sink hears of it.
  const test::Frame scene = test::SyntheticScene(128, 96, 0, 4);
  std::vector<uint8_t> luma_a = scene.luma, chroma_a = scene.chroma;
  std::vector<uint8_t> luma_b = scene.luma, chroma_b = scene.chroma;
  SinkLog log_a, log_b;
  // pthread_create passes a single pointer, so all that a call needs and its result travel
  // together. The status starts as an internal error, so neither expected value can appear without
  // the call having run.
  struct Call {
    hdrFrame frame;
    hdrOptions options;
    hdrStatus status;
  };
  Call a{{luma_a.data(), chroma_a.data(), 0, 0, 128, 96, HDR_LAYOUT_NV12},
         Options(2, &log_a),
         HDR_STATUS_INTERNAL};
  Call b{{luma_b.data(), chroma_b.data(), 0, 0, 128, 96, HDR_LAYOUT_NV12},
         Options(2, &log_b),
         HDR_STATUS_INTERNAL};
  b.frame.width = 127;  // refused, with its line
  pthread_t other;
  ASSERT_EQ(pthread_create(
                &other, nullptr,
                [](void* arg) -> void* {
                  Call* c = static_cast<Call*>(arg);
                  c->status = hdrToneMapFrame(&c->frame, &c->options);
                  return nullptr;
                },
                &b),
            0);
  a.status = hdrToneMapFrame(&a.frame, &a.options);
  // The join must come before `b` and `log_b` are read: it waits for the other thread and makes
  // its writes visible here. It also keeps the thread from using these local variables after the
  // test has returned.
  pthread_join(other, nullptr);
  EXPECT_EQ(a.status, HDR_STATUS_OK);
  EXPECT_EQ(log_a.text, "");
  EXPECT_EQ(b.status, HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log_b.text, "hdrToneMapFrame: frame width 127 is not an even number from 2 to 30834\n");
}

// Without a sink the lines go to the application's callback, at their own
// priority, and never to the record API's streams.
TEST(NoSinkTest, LinesGoToTheCallbackAtTheirPriorityOrNowhere) {
  FusePair p;
  // A copy of the frame with only the width changed; the planes keep their real size. The call is
  // refused for the odd width, so the mismatch never matters.
  hdrFrame odd = p.f1;
  odd.width = 61;
  struct Heard {
    std::vector<int> priorities;
    std::string text;
  } heard;
  hdrSetLogCallback(
      [](int priority, const char*, const char* message, void* user) {
        static_cast<Heard*>(user)->priorities.push_back(priority);
        static_cast<Heard*>(user)->text += message;
      },
      &heard);
  seams::StartConsoleCapture();
  seams::StartLogCapture();
  EXPECT_EQ(hdrToneMapFrame(&odd, nullptr), HDR_STATUS_BAD_ARGUMENT);
  // No tables are set here, so the pointers stay null, and the fusion is still expected to
  // succeed. No sink is set either, which is what sends the lines to the callback.
  hdrOptions o;
  hdrOptionsInit(&o);
  o.logPriority = HDR_LOG_PRIORITY_INFO;
  EXPECT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_OK);
  // `heard` is a local variable, so the callback must be removed before the test returns.
  hdrSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(hdrToneMapFrame(&odd, nullptr), HDR_STATUS_BAD_ARGUMENT);  // heard by nobody
  EXPECT_EQ(seams::StopConsoleCapture(), "");
  EXPECT_EQ(seams::StopLogCapture(), "");
  // One line from the refused tone map and eight from the fusion. The refusal made after the
  // callback was removed must not show up, or there would be ten.
  ASSERT_EQ(heard.priorities.size(), 9u) << heard.text;
  EXPECT_EQ(heard.priorities[0], HDR_LOG_PRIORITY_ERROR);
  EXPECT_EQ(heard.text.rfind("hdrToneMapFrame: frame width 61 is not an even number", 0), 0u);
  for (size_t i = 1; i < heard.priorities.size(); ++i) {
    EXPECT_EQ(heard.priorities[i], HDR_LOG_PRIORITY_INFO);
  }
  EXPECT_NE(heard.text.find("Profiling: Tone mapping complete"), std::string::npos);
}

// ---- the default search divisor -----------------------------------------------

TEST(SearchDivisorTest, DefaultIsTheWidestSearchFrom45ThatFits) {
  struct Case {
    uint32_t width, height, want;
  };
  // 2048 x 128 needs 2048 / d <= 32, first true at 63; 320 x 240 and
  // 4000 x 3000 take 45.
  const Case cases[] = {{320, 240, 45}, {4000, 3000, 45}, {2048, 128, 63}, {128, 2048, 63}};
  const test::GammaTables tables = test::TestGammaTables();
  for (const Case& c : cases) {
    hdrParams record;
    memset(&record, 0, sizeof(record));
    // One byte serves as all four planes, because the divisor and the rejection are decided from
    // sizes, pointers and tables. Neither function may read pixels here, or it would run past this
    // byte.
    uint8_t plane = 0;
    record.frame1Luma = record.frame1Chroma = record.frame2Luma = record.frame2Chroma = &plane;
    // Valid tables are filled in so that the divisor and the sizes are the only things left that
    // could cause a rejection.
    record.invGammaR = record.invGammaG = record.invGammaB = tables.inverse.data();
    record.gammaR = record.gammaG = record.gammaB = tables.gamma.data();
    record.width = c.width;
    record.height = c.height;
    const uint32_t d = DefaultSearchDivisor(record);
    EXPECT_EQ(d, c.want) << c.width << "x" << c.height;
    // The chosen divisor goes back into the record, and the core's own check must accept it. This
    // keeps the default and the rule it has to satisfy from drifting apart.
    record.mvRangeDivisor = d;
    EXPECT_EQ(TwoFrameCoreRejection(record), TwoFrameRejection::kNone);
  }
}

}  // namespace
}  // namespace hdr
