// The integrator API's quiet rule and its failure texts: without a sink and
// without the application's callback a call writes nothing to file
// descriptors 1 and 2, whatever fails (a refused argument, an option, memory,
// a thread, a worker's own failure), and hdrLastError() then holds the
// reason in the API's terms; each thread keeps its own, a success clears
// it. Calls of this API leave the record API's profiling clock alone; the
// queries name the SIMD target and the version.
#include "taviro_hdr_api.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hdr/single_frame_core.h"
#include "hdr/two_frame_core.h"
#include "hdrcolorgamma/frame_converters.h"
#include "hdrfusion/fusion_stripe.h"
#include "hdrtonemap/single_frame_remap.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

// A 64 x 48 NV61 frame and a 256 x 192 NV21 pair, filled afresh per call.
struct Inputs {
  test::Frame scene = test::SyntheticScene(64, 48, 1, 5);
  std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
  hdrFrame frame{luma.data(), chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV61};
  test::ScenePair pair = test::MakeScenePair([] {
    test::ScenePairOptions o;
    o.width = 256;
    o.height = 192;
    return o;
  }());
  hdrFrame f1{pair.luma1.data(), pair.chroma1.data(), 0, 0, 256, 192, HDR_LAYOUT_NV21};
  hdrFrame f2{pair.luma2.data(), pair.chroma2.data(), 0, 0, 256, 192, HDR_LAYOUT_NV21};
  hdrOptions options = [] {
    hdrOptions o;
    hdrOptionsInit(&o);
    return o;
  }();
};

struct QuietCase {
  const char* name;
  hdrStatus (*call)(Inputs* in);
  hdrStatus status;
  const char* reason;  // hdrLastError() afterwards
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

hdrStatus ToneMap(Inputs* in) { return hdrToneMapFrame(&in->frame, &in->options); }
hdrStatus Fuse(Inputs* in) { return hdrFuseFrames(&in->f1, &in->f2, &in->options, nullptr); }

const std::string kStrideReason = "hdrToneMapFrame: frame planes of 64x48 with strides " +
                                  std::to_string(SIZE_MAX / 2) +
                                  " and 64 do not fit the address space";
const std::string kSizeReason = "hdrFuseFrames: options size 8 is below " +
                                std::to_string(HDR_OPTIONS_SIZE_V1) +
                                ": fill them with hdrOptionsInit";

const QuietCase kQuietCases[] = {
    {"ToneMapNullFrame", [](Inputs* in) { return hdrToneMapFrame(nullptr, &in->options); },
     HDR_STATUS_BAD_ARGUMENT, "hdrToneMapFrame: frame is null"},
    {"ToneMapUnknownLayout",
     [](Inputs* in) {
       in->frame.layout = 0;
       return ToneMap(in);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrToneMapFrame: frame layout 0 is not an hdrLayout"},
    {"ToneMapOddWidth",
     [](Inputs* in) {
       in->frame.width = 63;
       return ToneMap(in);
     },
     HDR_STATUS_BAD_ARGUMENT,
     "hdrToneMapFrame: frame width 63 is not an even number from 2 to 30834"},
    {"ToneMapStrideWraps",
     [](Inputs* in) {
       in->frame.lumaStride = SIZE_MAX / 2;
       return ToneMap(in);
     },
     HDR_STATUS_BAD_ARGUMENT, kStrideReason.c_str()},
    {"ToneMapPlanesOverlap",
     [](Inputs* in) {
       in->frame.chroma = in->frame.luma + 64;
       return ToneMap(in);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrToneMapFrame: frame luma and chroma planes overlap"},
    {"ThreadsThree",
     [](Inputs* in) {
       in->options.threads = 3;
       return ToneMap(in);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrToneMapFrame: threads 3 is neither 1 nor 2"},
    {"OptionsTooSmall",
     [](Inputs* in) {
       in->options.size = 8;
       return Fuse(in);
     },
     HDR_STATUS_BAD_ARGUMENT, kSizeReason.c_str()},
    {"ToneMapGridMemory",
     [](Inputs* in) {
       seams::FailAllocation(kSingleFrameGridSite, 1);
       return ToneMap(in);
     },
     HDR_STATUS_OUT_OF_MEMORY,
     "hdrToneMapFrame: out of memory (hdrSingleFrameCore:filtered histogram memory failed)"},
    {"ToneMapWorkerTables",
     [](Inputs* in) {
       seams::FailAllocation(kSingleFrameRemapTablesSite, 2);
       return ToneMap(in);
     },
     HDR_STATUS_OUT_OF_MEMORY, "hdrToneMapFrame: out of memory (hdrEqualizeThread: failed)"},
    {"ToneMapThreadStart",
     [](Inputs* in) {
       in->options.strictWorkers = 1;  // else its share runs on the calling thread
       seams::FailThreadStart(kPreprocessThreadSite, 1);
       return ToneMap(in);
     },
     HDR_STATUS_THREAD_START,
     "hdrToneMapFrame: a worker thread could not be started (hdrSingleFrameCore: preprocess "
     "thread creation failed)"},
    {"FuseMixedLayouts",
     [](Inputs* in) {
       in->f2.layout = HDR_LAYOUT_NV12;
       return Fuse(in);
     },
     HDR_STATUS_BAD_ARGUMENT,
     "hdrFuseFrames: frames must both be NV12 or both NV21 (layouts 2 and 1)"},
    {"FuseRatio",
     [](Inputs* in) {
       in->options.ratio = 64;
       return Fuse(in);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrFuseFrames: ratio 64 is above 63"},
    {"FuseDivisor",
     [](Inputs* in) {
       in->options.searchDivisor = 8;
       return Fuse(in);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrFuseFrames: searchDivisor 8 is below 9"},
    {"FuseLinearMemory",
     [](Inputs* in) {
       seams::FailAllocation(kTwoFrameLinear1Site, 1);
       return Fuse(in);
     },
     HDR_STATUS_OUT_OF_MEMORY,
     "hdrFuseFrames: out of memory (hdrTwoFrameCore: Memory allocation failed for projections)"},
    {"FuseConversionMemory",
     [](Inputs* in) {
       seams::FailAllocation(kMaskConverterChromaSite, 1);
       return Fuse(in);
     },
     HDR_STATUS_OUT_OF_MEMORY,
     "hdrFuseFrames: out of memory (hdrTwoColorGammaInverseMaskH2V2: Memory allocation failed)"},
    {"FuseStripeMemory",
     [](Inputs* in) {
       seams::FailAllocation(kFusionBlockSite, 2);
       return Fuse(in);
     },
     HDR_STATUS_OUT_OF_MEMORY,
     "hdrFuseFrames: out of memory (hdrTwoframeMotionCorrectionThread: failed)"},
    {"FuseThreadStart",
     [](Inputs* in) {
       in->options.strictWorkers = 1;  // else its share runs on the calling thread
       seams::FailThreadStart(kColorThreadSite, 1);
       return Fuse(in);
     },
     HDR_STATUS_THREAD_START,
     "hdrFuseFrames: a worker thread could not be started (hdrTwoFrameCore:color correction "
     "thread create failed)"},
    {"FuseToDestinationOverlaps",
     [](Inputs* in) {
       const hdrConstFrame c1{in->f1.luma, in->f1.chroma, 0, 0, 256, 192, HDR_LAYOUT_NV21};
       const hdrConstFrame c2{in->f2.luma, in->f2.chroma, 0, 0, 256, 192, HDR_LAYOUT_NV21};
       hdrFrame d = in->f1;
       d.chroma = d.luma + 256;
       return hdrFuseFramesTo(&c1, &c2, &d, &in->options, nullptr);
     },
     HDR_STATUS_BAD_ARGUMENT, "hdrFuseFramesTo: destination luma and chroma planes overlap"},
    {"PlaneBytesLayout",
     [](Inputs*) { return hdrPlaneBytes(9, 16, 16, nullptr, nullptr, nullptr, nullptr); },
     HDR_STATUS_BAD_ARGUMENT, "hdrPlaneBytes: layout 9 is not an hdrLayout"},
    {"PlaneBytesTooLarge",
     [](Inputs*) {
       return hdrPlaneBytes(HDR_LAYOUT_NV42, 4294967295u, 4294967295u, nullptr, nullptr, nullptr,
                            nullptr);
     },
     HDR_STATUS_BAD_ARGUMENT,
     "hdrPlaneBytes: the planes of 4294967295x4294967295 in layout 8 do not fit a size_t"},
    {"GammaPresetCurve", [](Inputs*) { return hdrGammaPreset(7, nullptr, nullptr); },
     HDR_STATUS_BAD_ARGUMENT, "hdrGammaPreset: curve 7 is not an hdrGammaCurve"},
    {"SearchDivisorRangeSize",
     [](Inputs*) { return hdrSearchDivisorRange(120, 120, nullptr, nullptr); },
     HDR_STATUS_BAD_ARGUMENT, "hdrSearchDivisorRange: fusion takes no frame of 120x120"},
};

class QuietTest : public test::SeamTest, public ::testing::WithParamInterface<QuietCase> {};

// Nothing on either descriptor (captured at the descriptor, so a stray
// printf anywhere in the library counts too), the reason in code.
TEST_P(QuietTest, PrintsNothingAndLeavesItsReason) {
  const QuietCase& c = GetParam();
  Inputs in;
  // A failure of the previous call on this thread is not what is read here.
  ASSERT_EQ(hdrGammaPreset(HDR_GAMMA_SRGB, nullptr, nullptr), HDR_STATUS_OK);
  ASSERT_STREQ(hdrLastError(), "");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const hdrStatus status = c.call(&in);
  seams::ClearFaults();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_STREQ(hdrLastError(), c.reason);
  // The same call with the application's callback set: it hears the reason.
  struct Heard {
    std::string text;
  } heard;
  hdrSetLogCallback([](int, const char*, const char* line,
                       void* user) { static_cast<Heard*>(user)->text += line; },
                    &heard);
  Inputs again;
  const hdrStatus repeated = c.call(&again);
  seams::ClearFaults();
  hdrSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(repeated, c.status);
  // The queries log nothing; a call's refusal is its one line.
  const bool query = std::strncmp(c.name, "PlaneBytes", 10) == 0 ||
                     std::strncmp(c.name, "GammaPreset", 11) == 0 ||
                     std::strncmp(c.name, "SearchDivisor", 13) == 0;
  if (c.status == HDR_STATUS_BAD_ARGUMENT) {
    EXPECT_EQ(heard.text, query ? std::string() : std::string(c.reason) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, QuietTest, ::testing::ValuesIn(kQuietCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Success prints nothing either, and clears the thread's reason.
TEST(QuietSuccessTest, BothCallsPrintNothingAndClearTheReason) {
  Inputs in;
  ASSERT_EQ(hdrGammaPreset(5, nullptr, nullptr), HDR_STATUS_BAD_ARGUMENT);
  ASSERT_STRNE(hdrLastError(), "");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  in.options.logPriority = HDR_LOG_PRIORITY_INFO;  // asked for, but no sink: nowhere
  const hdrStatus tone = ToneMap(&in);
  const hdrStatus fused = Fuse(&in);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tone, HDR_STATUS_OK);
  EXPECT_EQ(fused, HDR_STATUS_OK);
  EXPECT_STREQ(hdrLastError(), "");
}

// Each thread reads its own latest call's reason.
TEST(LastErrorTest, EachThreadKeepsItsOwn) {
  struct Other {
    std::string seen_before, seen_after;
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    int step = 0;
  } other;
  ASSERT_EQ(hdrGammaPreset(3, nullptr, nullptr), HDR_STATUS_BAD_ARGUMENT);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* arg) -> void* {
                  Other* o = static_cast<Other*>(arg);
                  o->seen_before = hdrLastError();
                  const hdrStatus s = hdrSearchDivisorRange(8, 8, nullptr, nullptr);
                  (void)s;
                  pthread_mutex_lock(&o->mu);
                  o->step = 1;
                  pthread_cond_signal(&o->cv);
                  while (o->step != 2) pthread_cond_wait(&o->cv, &o->mu);
                  pthread_mutex_unlock(&o->mu);
                  o->seen_after = hdrLastError();
                  return nullptr;
                },
                &other),
            0);
  pthread_mutex_lock(&other.mu);
  while (other.step != 1) pthread_cond_wait(&other.cv, &other.mu);
  // The other thread's failure has not touched this thread's reason; this
  // thread's success does not touch the other's.
  EXPECT_STREQ(hdrLastError(), "hdrGammaPreset: curve 3 is not an hdrGammaCurve");
  EXPECT_EQ(hdrPlaneBytes(HDR_LAYOUT_NV12, 8, 8, nullptr, nullptr, nullptr, nullptr),
            HDR_STATUS_OK);
  EXPECT_STREQ(hdrLastError(), "");
  other.step = 2;
  pthread_cond_signal(&other.cv);
  pthread_mutex_unlock(&other.mu);
  pthread_join(t, nullptr);
  EXPECT_EQ(other.seen_before, "");
  EXPECT_EQ(other.seen_after, "hdrSearchDivisorRange: fusion takes no frame of 8x8");
}

// The record API's profiling clock is its own: integrator calls, fusion
// included, leave td1 and td2 as they were; a record call writes them.
TEST(ProfilingClockTest, IntegratorCallsLeaveTd1AndTd2Alone) {
  Inputs in;
  const timeval marker{12345, 678};
  td1 = marker;
  td2 = marker;
  ASSERT_EQ(Fuse(&in), HDR_STATUS_OK);
  ASSERT_EQ(ToneMap(&in), HDR_STATUS_OK);
  EXPECT_TRUE(td1.tv_sec == marker.tv_sec && td1.tv_usec == marker.tv_usec);
  EXPECT_TRUE(td2.tv_sec == marker.tv_sec && td2.tv_usec == marker.tv_usec);

  const test::GammaTables tables = test::TestGammaTables();
  hdrParams record = test::TwoFrameRecord(in.pair, tables, 45, 0);
  hdrSetLogCallback([](int, const char*, const char*, void*) {}, nullptr);
  int32_t result = HDR_FAILURE;
  hdrTwoFrameCore(&record, &result);
  hdrSetLogCallback(nullptr, nullptr);
  ASSERT_EQ(result, HDR_SUCCESS);
  EXPECT_NE(td1.tv_sec, marker.tv_sec) << "the record API no longer writes td1";
}

// The name of the target each dispatched kernel runs on, for every target
// the build can force.
TEST(QueriesTest, SimdTargetNamesTheDispatchedTarget) {
  const std::vector<std::string> names = test::SimdTargetNames();
  size_t i = 0;
  test::ForEachSimdTarget([&] {
    ASSERT_LT(i, names.size());
    EXPECT_EQ(std::string(hdrSimdTarget()), names[i]);
    ++i;
  });
  EXPECT_EQ(i, names.size());
}

TEST(QueriesTest, VersionTextIsTheHeadersNumbers) {
  const std::string want = std::to_string(TAVIRO_HDR_VERSION_MAJOR) + "." +
                           std::to_string(TAVIRO_HDR_VERSION_MINOR) + "." +
                           std::to_string(TAVIRO_HDR_VERSION_PATCH);
  EXPECT_EQ(std::string(hdrVersionString()), want);
  EXPECT_EQ(want, "0.2.0");
  EXPECT_EQ(hdrVersion(), 0x000200u);
  EXPECT_EQ(TAVIRO_HDR_VERSION_NUMBER, 0x000200u);
}

}  // namespace
}  // namespace hdr
