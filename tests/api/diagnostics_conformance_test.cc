// What hdrDiagnostics receives from the integrator API's two calls, against
// the pipeline composed step by step from the exported record-API stages
// (tests/support/two_frame_oracle.h; hdrHistogramProcess for one frame):
// the masks before and after the fill, both motion grids, the ratio and
// where it came from, the tone curves, the fused planes before the tone map;
// the `written` bits; what a call that fails, or is refused, leaves; what a
// caller's struct of a smaller size gets; and the timeline of phases and
// shares, on one thread and two. Exact, on every SIMD target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hdr/two_frame_core.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"
#include "tests/support/synthetic_scene.h"
#include "tests/support/two_frame_oracle.h"

namespace hdr {
namespace {

namespace oracle = test::two_frame_oracle;

// These bits can be compared with the oracle value by value. The timeline stays out because its
// times differ from run to run, so tests of failed calls mask `written` with this before
// comparing.
constexpr uint32_t kDataBits = HDR_DIAGNOSTICS_MASK_BEFORE_FILL | HDR_DIAGNOSTICS_MASK_AFTER_FILL |
                               HDR_DIAGNOSTICS_TONE_CURVES | HDR_DIAGNOSTICS_FUSED_PLANES |
                               HDR_DIAGNOSTICS_RATIO | HDR_DIAGNOSTICS_MOTION;
// What `written` must be after a successful fusion that was asked for every buffer.
constexpr uint32_t kAllBits = kDataBits | HDR_DIAGNOSTICS_TIMELINE;
// The count does not depend on the frame size, so each request and each reference grid uses this
// same length.
constexpr size_t kCurveValues = 64 * 1024;
// Elements after each buffer that the call must leave alone.
constexpr size_t kTail = 16;

// Values a caller may leave in the struct before the call; whatever the call
// does not reach keeps them.
constexpr uint32_t kUnsetRatio = 0xDEAD0001u, kUnsetSource = 0xDEAD0002u;
// Zero is a plausible motion, so a zeroed grid could not show whether the call had written it;
// this pattern can.
constexpr int32_t kUnsetMotion = 0x5A5A5A5A;
constexpr uint8_t kUnset8 = 0xEE;
constexpr uint16_t kUnset16 = 0xEEEE;
constexpr uint32_t kUnset32 = 0xEEEEEEEEu;

// Matches the type of hdrOptions::logSink. The log lines of calls that are made to fail end here
// instead of in the test output.
void IgnoreLine(int, const char*, void*) {}

// The caller's side of a diagnostics request: the struct and every buffer,
// each a little longer than asked, all filled with the unset values.
struct Request {
  // For 256x192 the mask has 64 * 48 = 3072 elements, luma 256 * 192 = 49152 and interleaved
  // chroma 256 * 96 = 24576, each followed by kTail more. A size that rounds to zero still leaves
  // the tail, so data() is never null.
  Request(uint32_t width, uint32_t height)
      : mask_values(size_t{width / 4} * (height / 4)),
        luma_values(size_t{width} * height),
        chroma_values(size_t{width} * (height / 2)),
        mask_before(mask_values + kTail, kUnset8),
        mask_after(mask_values + kTail, kUnset8),
        curves(kCurveValues + kTail, kUnset32),
        fused_luma(luma_values + kTail, kUnset16),
        fused_chroma(chroma_values + kTail, static_cast<int16_t>(kUnset16)) {
    // Init has to come before the unset values below, so that nothing it stores in these fields
    // can replace them.
    hdrDiagnosticsInit(&d);
    d.ratio = kUnsetRatio;
    d.ratioSource = kUnsetSource;
    for (int i = 0; i < 49; ++i) {
      d.motionRawVertical[i] = d.motionRawHorizontal[i] = kUnsetMotion;
      d.motionVertical[i] = d.motionHorizontal[i] = kUnsetMotion;
    }
  }
  // Points the struct at the buffers of `bits` (the others stay null).
  Request& Ask(uint32_t bits) {
    // A null pointer tells the call that the buffer is not wanted. The single fused-planes bit
    // sets two pointers here; a test that wants one plane without the other must set the pointer
    // itself.
    d.maskBeforeFill = bits & HDR_DIAGNOSTICS_MASK_BEFORE_FILL ? mask_before.data() : nullptr;
    d.maskAfterFill = bits & HDR_DIAGNOSTICS_MASK_AFTER_FILL ? mask_after.data() : nullptr;
    d.toneCurves = bits & HDR_DIAGNOSTICS_TONE_CURVES ? curves.data() : nullptr;
    d.fusedLuma = bits & HDR_DIAGNOSTICS_FUSED_PLANES ? fused_luma.data() : nullptr;
    d.fusedChroma = bits & HDR_DIAGNOSTICS_FUSED_PLANES ? fused_chroma.data() : nullptr;
    // Taken last, so that it includes the pointers just set. A test that edits `d` afterwards must
    // copy it again, or the check that the caller's words are unchanged compares with the wrong
    // state.
    handed = d;
    return *this;
  }

  // Members are initialised in the order they are declared, and the vectors below take their
  // lengths from these counts. The counts must therefore stay in front of the vectors.
  size_t mask_values, luma_values, chroma_values;
  std::vector<uint8_t> mask_before, mask_after;
  std::vector<uint32_t> curves;
  std::vector<uint16_t> fused_luma;
  std::vector<int16_t> fused_chroma;
  // Its pointers lead into this object's own vectors. A copied Request would get new vectors but
  // still point at the original's, so pass it by reference.
  hdrDiagnostics d;
  hdrDiagnostics handed;  // the struct as the call got it
};

// Looks at the tail as well, so a write into a buffer that should be left alone is noticed
// wherever it lands.
template <class T>
bool Untouched(const std::vector<T>& v, T unset) {
  for (const T& x : v) {
    if (x != unset) return false;
  }
  return true;
}

// The first `n` elements are `want`'s and the rest still unset.
template <class T>
bool Holds(const std::vector<T>& got, const std::vector<T>& want, size_t n, T unset) {
  // The length check comes first because the memcmp below reads n elements of `want`. `got` is
  // long enough by construction: Request makes it n + kTail elements.
  if (want.size() != n) return false;
  if (memcmp(got.data(), want.data(), n * sizeof(T)) != 0) return false;
  // With n = 3072 mask values this looks at elements 3072 to 3087, where a loop that runs over the
  // end would leave its mark.
  for (size_t i = n; i < got.size(); ++i) {
    if (got[i] != unset) return false;
  }
  return true;
}

// Translates name by name, so the oracle's enum and the API's constants need not share numbers.
// There is no default case, which lets the compiler warn when a new source is not handled.
uint32_t SourceOf(oracle::RatioSource s) {
  switch (s) {
    case oracle::RatioSource::kGiven: return HDR_RATIO_GIVEN;
    case oracle::RatioSource::kEstimated: return HDR_RATIO_ESTIMATED;
    case oracle::RatioSource::kLimited: return HDR_RATIO_LIMITED;
    case oracle::RatioSource::kNoEstimate: return HDR_RATIO_NO_ESTIMATE;
  }
  return 0;
}

// Taking the arrays by reference keeps sizeof(got) at the whole grid, 49 * 4 = 196 bytes. With a
// plain pointer parameter it would be the size of the pointer.
bool GridIs(const int32_t (&got)[49], const int32_t (&want)[49]) {
  return memcmp(got, want, sizeof(got)) == 0;
}
bool GridUnset(const int32_t (&got)[49]) {
  for (int32_t v : got) {
    if (v != kUnsetMotion) return false;
  }
  return true;
}

// Checks the buffers and fields of `filled` against the composed pipeline
// and those of every other bit against the unset values; the buffers of
// bits the request did not ask for are null and checked as unset.
void ExpectFusionDiagnostics(const Request& r, const oracle::CoreOutcome& want, uint32_t filled) {
  // `filled` comes from the test's own expectation and not from d.written. A wrong bit in
  // `written` therefore cannot hide a buffer that was filled too early or not at all.
  const hdrDiagnostics& d = r.d;
  if (filled & HDR_DIAGNOSTICS_MASK_BEFORE_FILL) {
    EXPECT_TRUE(Holds(r.mask_before, want.mask_before, r.mask_values, kUnset8))
        << "mask before the fill";
  } else {
    EXPECT_TRUE(Untouched(r.mask_before, kUnset8)) << "mask before the fill written";
  }
  if (filled & HDR_DIAGNOSTICS_MASK_AFTER_FILL) {
    EXPECT_TRUE(Holds(r.mask_after, want.mask_after, r.mask_values, kUnset8))
        << "mask after the fill";
  } else {
    EXPECT_TRUE(Untouched(r.mask_after, kUnset8)) << "mask after the fill written";
  }
  if (filled & HDR_DIAGNOSTICS_TONE_CURVES) {
    EXPECT_TRUE(Holds(r.curves, want.tone_curves, kCurveValues, kUnset32)) << "tone curves";
  } else {
    EXPECT_TRUE(Untouched(r.curves, kUnset32)) << "tone curves written";
  }
  // One bit covers both planes, so a caller that passes it must have asked for both: a plane that
  // was not asked for still holds the unset values and would fail here.
  if (filled & HDR_DIAGNOSTICS_FUSED_PLANES) {
    EXPECT_TRUE(Holds(r.fused_luma, want.fused_luma, r.luma_values, kUnset16)) << "fused luma";
    EXPECT_TRUE(
        Holds(r.fused_chroma, want.fused_chroma, r.chroma_values, static_cast<int16_t>(kUnset16)))
        << "fused chroma";
  } else {
    EXPECT_TRUE(Untouched(r.fused_luma, kUnset16)) << "fused luma written";
    EXPECT_TRUE(Untouched(r.fused_chroma, static_cast<int16_t>(kUnset16)))
        << "fused chroma written";
  }
  if (filled & HDR_DIAGNOSTICS_RATIO) {
    // The ratio is read from the record the oracle returns, not from the case, whose 0 only means
    // that the ratio is to be estimated.
    EXPECT_EQ(d.ratio, want.record.lumaRatio);
    EXPECT_EQ(d.ratioSource, SourceOf(want.ratio_source));
  } else {
    EXPECT_EQ(d.ratio, kUnsetRatio);
    EXPECT_EQ(d.ratioSource, kUnsetSource);
  }
  if (filled & HDR_DIAGNOSTICS_MOTION) {
    EXPECT_TRUE(GridIs(d.motionRawVertical, want.raw.vertical)) << "raw vertical";
    EXPECT_TRUE(GridIs(d.motionRawHorizontal, want.raw.horizontal)) << "raw horizontal";
    EXPECT_TRUE(GridIs(d.motionVertical, want.corrected.vertical)) << "corrected vertical";
    EXPECT_TRUE(GridIs(d.motionHorizontal, want.corrected.horizontal)) << "corrected horizontal";
  } else {
    EXPECT_TRUE(GridUnset(d.motionRawVertical) && GridUnset(d.motionRawHorizontal) &&
                GridUnset(d.motionVertical) && GridUnset(d.motionHorizontal))
        << "motion grids written";
  }
  // The caller's own words and pointers stay as they were.
  EXPECT_EQ(d.size, r.handed.size);
  EXPECT_EQ(d.maskBeforeFill, r.handed.maskBeforeFill);
  EXPECT_EQ(d.maskAfterFill, r.handed.maskAfterFill);
  EXPECT_EQ(d.toneCurves, r.handed.toneCurves);
  EXPECT_EQ(d.fusedLuma, r.handed.fusedLuma);
  EXPECT_EQ(d.fusedChroma, r.handed.fusedChroma);
}

// ---- a fusion and what the composed pipeline says of it -----------------------

struct FusionCase {
  const char* name;
  uint32_t width, height;
  // Describes the scene only. What the call is told about the ratio is `ratio` below, and the two
  // are set independently.
  double scene_ratio;  // frame 1's exposure over frame 2's
  int32_t shift_x, shift_y;
  uint32_t layout;
  uint32_t ratio;     // options.ratio: 0 estimates
  uint32_t divisor;   // options.searchDivisor: 0 the default
  size_t pad;         // padding after every row of both frames
  bool white_frame1;  // frame 1 burnt out everywhere: no usable block
  // The source the oracle must report. The test asserts it first, so a change to the synthetic
  // scene cannot quietly turn a limited case into an ordinary estimate.
  oracle::RatioSource source;
};
// GoogleTest finds this function by its argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FusionCase& c, std::ostream* os) { *os << c.name; }

struct FusionFixture {
  // Runs the composed pipeline once, on a copy of the frames. `pair` keeps the unprocessed input,
  // so each later Fuse starts from what the oracle started from.
  explicit FusionFixture(const FusionCase& c) : fusion_case(c) {
    test::ScenePairOptions o;
    o.width = c.width;
    o.height = c.height;
    o.ratio = c.scene_ratio;
    o.shift_x = c.shift_x;
    o.shift_y = c.shift_y;
    // The same value goes to the scene here and to the record below, so that both agree on the
    // order of the chroma samples.
    o.chroma_order = c.layout == HDR_LAYOUT_NV12 ? 1 : 0;
    pair = test::MakeScenePair(o);
    // Done before the copy for the oracle is made, so that both sides see the white frame. Luma
    // 255 is the brightest value and chroma 128 is neutral.
    if (c.white_frame1) {
      std::fill(pair.luma1.begin(), pair.luma1.end(), uint8_t{255});
      std::fill(pair.chroma1.begin(), pair.chroma1.end(), uint8_t{128});
    }
    divisor = c.divisor;
    // The record needs a definite divisor, so a 0 is replaced by the library's default for this
    // size. Options() still passes the 0, which makes the comparison also cover the default that
    // the call picks.
    if (divisor == 0) {
      // An ASSERT would not compile here, since it returns from the function and a constructor
      // cannot return a value.
      EXPECT_EQ(hdrSearchDivisorRange(c.width, c.height, nullptr, &divisor), HDR_STATUS_OK);
    }
    // The record works on these planes and the result is read back from them below, so the copy
    // has to live until both are done.
    test::ScenePair composed = pair;
    hdrParams record = test::TwoFrameRecord(composed, tables, divisor, o.chroma_order);
    // Mode 1 estimates and mode 0 takes lumaRatio as given. A case ratio of 0 gives mode 1;
    // GivenRatio's 40 gives mode 0 with lumaRatio 40.
    record.ratioMode = c.ratio == 0 ? 1 : 0;
    record.lumaRatio = c.ratio;
    // A failure is kept in want.result and not reported here, so a test that relies on the
    // oracle's data should assert the result first.
    want = oracle::TwoFrameCore(record);
    // The fused picture replaces frame 1, so the expected output is read from the first frame's
    // planes.
    want_luma = composed.luma1;
    want_chroma = composed.chroma1;
  }

  // The returned options point into this fixture's gamma tables and at `d`. Both must outlive the
  // call that uses them.
  hdrOptions Options(uint32_t threads, hdrDiagnostics* d) const {
    hdrOptions o;
    hdrOptionsInit(&o);
    o.threads = threads;
    o.logSink = IgnoreLine;
    // Ratio and divisor are passed on as the case has them, zeros included, so the call must
    // resolve them by itself.
    o.ratio = fusion_case.ratio;
    o.searchDivisor = fusion_case.divisor;
    for (int i = 0; i < 3; ++i) {
      o.inverseGamma[i] = tables.inverse.data();
      o.gamma[i] = tables.gamma.data();
    }
    o.diagnostics = d;
    // A worker that cannot start stops the call too: every fault is a failure.
    o.strictWorkers = 1;
    return o;
  }

  // The call on fresh copies of the frames (padded as the case says).
  hdrStatus Fuse(uint32_t threads, hdrDiagnostics* d, std::vector<uint8_t>* luma = nullptr,
                 std::vector<uint8_t>* chroma = nullptr) const {
    const uint32_t w = fusion_case.width, h = fusion_case.height;
    // The call writes its result over frame 1, so each run needs its own copies. Without them the
    // second run would fuse a picture that is already fused.
    test::GuardedPlane l1(pair.luma1.data(), h, w, fusion_case.pad);
    test::GuardedPlane c1(pair.chroma1.data(), h / 2, w, fusion_case.pad);
    test::GuardedPlane l2(pair.luma2.data(), h, w, fusion_case.pad);
    test::GuardedPlane c2(pair.chroma2.data(), h / 2, w, fusion_case.pad);
    const hdrFrame f1{l1.data(), c1.data(), l1.StrideArgument(), c1.StrideArgument(),
                      w,         h,         fusion_case.layout};
    const hdrFrame f2{l2.data(), c2.data(), l2.StrideArgument(), c2.StrideArgument(),
                      w,         h,         fusion_case.layout};
    const hdrOptions o = Options(threads, d);
    const hdrStatus status = hdrFuseFrames(&f1, &f2, &o, nullptr);
    // Packed() drops the padding, which makes the planes comparable with want_luma and
    // want_chroma. They are copied whatever the status, so the caller must check the status before
    // relying on them.
    if (luma != nullptr) *luma = l1.Packed();
    if (chroma != nullptr) *chroma = c1.Packed();
    return status;
  }

  FusionCase fusion_case;
  test::ScenePair pair;
  // Set by a member initialiser, so the tables exist before the constructor body builds the
  // oracle's record from them.
  test::GammaTables tables = test::TestGammaTables();
  uint32_t divisor = 0;
  oracle::CoreOutcome want;
  std::vector<uint8_t> want_luma, want_chroma;
};

// Other tests pick entries by index. Entry 0 serves the fault sweep and the timeline; entry 2
// serves the written bits, the record ratio, the refusals and the smaller structs. Those tests
// build on entry 2 being 256x192, NV21 and without padding, so add new cases at the end and keep
// these two as they are.
const FusionCase kFusionCases[] = {
    {"EstimatedNv21", 320, 240, 2.5, -3, 2, HDR_LAYOUT_NV21, 0, 0, 0, false,
     oracle::RatioSource::kEstimated},
    {"EstimatedNv12OddWindowsPadded", 324, 244, 2.2, 4, -3, HDR_LAYOUT_NV12, 0, 36, 5, false,
     oracle::RatioSource::kEstimated},
    {"GivenRatio", 256, 192, 2.5, 2, 1, HDR_LAYOUT_NV21, 40, 0, 0, false,
     oracle::RatioSource::kGiven},
    {"Given63Nv12", 256, 192, 3.9, 0, 0, HDR_LAYOUT_NV12, 63, 30, 3, false,
     oracle::RatioSource::kGiven},
    {"LimitedAbove63", 256, 192, 6.0, 1, 1, HDR_LAYOUT_NV21, 0, 0, 0, false,
     oracle::RatioSource::kLimited},
    {"NoUsableBlock", 256, 192, 2.5, 0, 0, HDR_LAYOUT_NV21, 0, 0, 0, true,
     oracle::RatioSource::kNoEstimate},
    {"WideDefaultDivisor63", 2048, 128, 2.5, 5, 0, HDR_LAYOUT_NV12, 0, 0, 0, false,
     oracle::RatioSource::kEstimated},
};

class FusionDiagnosticsTest : public ::testing::TestWithParam<FusionCase> {};

// One oracle result is compared with each SIMD target at both thread counts, so a pass also shows
// that the targets and thread counts agree with each other.
TEST_P(FusionDiagnosticsTest, EveryFieldIsWhatTheComposedStagesGive) {
  const FusionCase& c = GetParam();
  const FusionFixture f(c);
  ASSERT_EQ(f.want.result, HDR_SUCCESS);
  // The case shows the ratio source it is named for.
  ASSERT_EQ(f.want.ratio_source, c.source);
  // With a given ratio no estimate takes part, so there is nothing to compare. Otherwise the
  // oracle's block-by-block estimate must equal the ratio in its record before either is used to
  // judge the call.
  if (c.source != oracle::RatioSource::kGiven) {
    ASSERT_EQ(f.want.ratio_blocks.ratio, f.want.record.lumaRatio)
        << "the transcribed estimate disagrees with hdrTwoFrameGetRatio";
  }
  test::ForEachSimdTarget([&] {
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      // A new request for each run: data left over from an earlier run would make a call that
      // writes nothing look correct.
      Request r(c.width, c.height);
      r.Ask(kDataBits);
      std::vector<uint8_t> luma, chroma;
      ASSERT_EQ(f.Fuse(threads, &r.d, &luma, &chroma), HDR_STATUS_OK);
      // The planes are checked with every buffer asked for, because collecting diagnostics must
      // not change the picture.
      EXPECT_TRUE(luma == f.want_luma && chroma == f.want_chroma) << "output planes";
      // Only data buffers were asked for, yet the timeline bit is expected too: it has no buffer
      // to ask with and is reported anyway.
      EXPECT_EQ(r.d.written, kAllBits);
      ExpectFusionDiagnostics(r, f.want, kDataBits);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Scenes, FusionDiagnosticsTest, ::testing::ValuesIn(kFusionCases),
                         [](const ::testing::TestParamInfo<FusionCase>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique, so a new case name has to
                           // follow that.
                           return std::string(i.param.name);
                         });

// ---- which bits a call sets ---------------------------------------------------

// The buffers a request points at (the rest null) and the bits of data the
// call must then report: the ratio and the grids are fields of the struct
// and always filled.
struct AskCase {
  const char* name;
  // Luma and chroma are separate here although they share one bit, because either plane alone must
  // set it.
  bool mask_before, mask_after, curves, fused_luma, fused_chroma;
  uint32_t want_bits;
};
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

// What a successful fusion reports even when each buffer pointer is null.
constexpr uint32_t kFieldBits =
    HDR_DIAGNOSTICS_RATIO | HDR_DIAGNOSTICS_MOTION | HDR_DIAGNOSTICS_TIMELINE;
const AskCase kAskCases[] = {
    {"NoBuffer", false, false, false, false, false, kFieldBits},
    {"MaskBeforeFillAlone", true, false, false, false, false,
     kFieldBits | HDR_DIAGNOSTICS_MASK_BEFORE_FILL},
    {"MaskAfterFillAlone", false, true, false, false, false,
     kFieldBits | HDR_DIAGNOSTICS_MASK_AFTER_FILL},
    {"ToneCurvesAlone", false, false, true, false, false, kFieldBits | HDR_DIAGNOSTICS_TONE_CURVES},
    {"FusedPlanes", false, false, false, true, true, kFieldBits | HDR_DIAGNOSTICS_FUSED_PLANES},
    // Each buffer is asked for on its own ("null: not wanted").
    {"FusedLumaAlone", false, false, false, true, false, kFieldBits | HDR_DIAGNOSTICS_FUSED_PLANES},
    {"FusedChromaAlone", false, false, false, false, true,
     kFieldBits | HDR_DIAGNOSTICS_FUSED_PLANES},
    {"BothMasksAndCurves", true, true, true, false, false,
     kFieldBits | HDR_DIAGNOSTICS_MASK_BEFORE_FILL | HDR_DIAGNOSTICS_MASK_AFTER_FILL |
         HDR_DIAGNOSTICS_TONE_CURVES},
};

class WrittenBitsTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(WrittenBitsTest, FusionSetsTheBitsOfWhatItFilled) {
  const AskCase& a = GetParam();
  const FusionFixture f(kFusionCases[2]);
  ASSERT_EQ(f.want.result, HDR_SUCCESS);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Request r(f.fusion_case.width, f.fusion_case.height);
    // Starts with all pointers null and then sets them one at a time, since Ask() cannot request a
    // single fused plane.
    r.Ask(0);
    if (a.mask_before) r.d.maskBeforeFill = r.mask_before.data();
    if (a.mask_after) r.d.maskAfterFill = r.mask_after.data();
    if (a.curves) r.d.toneCurves = r.curves.data();
    if (a.fused_luma) r.d.fusedLuma = r.fused_luma.data();
    if (a.fused_chroma) r.d.fusedChroma = r.fused_chroma.data();
    r.handed = r.d;
    ASSERT_EQ(f.Fuse(threads, &r.d), HDR_STATUS_OK);
    EXPECT_EQ(r.d.written, a.want_bits);
    // Each buffer is checked by its own flag and not by the bit. For FusedLumaAlone the shared bit
    // is set, but the chroma buffer was never handed over and would not match.
    if (a.mask_before) {
      EXPECT_TRUE(Holds(r.mask_before, f.want.mask_before, r.mask_values, kUnset8));
    }
    if (a.mask_after) {
      EXPECT_TRUE(Holds(r.mask_after, f.want.mask_after, r.mask_values, kUnset8));
    }
    if (a.curves) {
      EXPECT_TRUE(Holds(r.curves, f.want.tone_curves, kCurveValues, kUnset32));
    }
    if (a.fused_luma) {
      EXPECT_TRUE(Holds(r.fused_luma, f.want.fused_luma, r.luma_values, kUnset16)) << "fused luma";
    }
    if (a.fused_chroma) {
      EXPECT_TRUE(Holds(r.fused_chroma, f.want.fused_chroma, r.chroma_values,
                        static_cast<int16_t>(kUnset16)))
          << "fused chroma";
    }
    // Checked in every case, including NoBuffer, because these fields lie in the struct itself.
    EXPECT_EQ(r.d.ratio, f.want.record.lumaRatio);
    EXPECT_TRUE(GridIs(r.d.motionVertical, f.want.corrected.vertical));
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, WrittenBitsTest, ::testing::ValuesIn(kAskCases),
                         [](const ::testing::TestParamInfo<AskCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- one frame ----------------------------------------------------------------

struct ToneMapCase {
  const char* name;
  // `layout` goes to the library and `format` to the synthetic scene, and both must describe the
  // same chroma plane. The table pairs 0 with NV12 and NV21, 1 with NV16, 2 with SP440, and 3 with
  // NV24 and NV42.
  uint32_t layout, format, width, height;
  size_t pad;
};
void PrintTo(const ToneMapCase& c, std::ostream* os) { *os << c.name; }

// The sizes include odd heights, a single row and widths that are not multiples of 4, such as 70
// and 38, none of which appear among the fusion cases.
const ToneMapCase kToneMapCases[] = {
    {"Nv21", HDR_LAYOUT_NV21, 0, 96, 64, 0},
    {"Nv16OddHeightPadded", HDR_LAYOUT_NV16, 1, 70, 33, 3},
    {"Sp440Small", HDR_LAYOUT_SP440_CRCB, 2, 38, 17, 0},
    {"Nv42Wide", HDR_LAYOUT_NV42, 3, 1000, 40, 1},
    {"Nv12OneRow", HDR_LAYOUT_NV12, 0, 130, 1, 0},
    {"Nv24Tall", HDR_LAYOUT_NV24, 3, 16, 300, 7},
};

class ToneMapDiagnosticsTest : public ::testing::TestWithParam<ToneMapCase> {};

// The tone curves are hdrHistogramProcess's grid of the frame's luma; a tone
// map fills nothing of the fusion's.
TEST_P(ToneMapDiagnosticsTest, CurvesAreTheHistogramStagesAndNothingElseIsFilled) {
  const ToneMapCase& c = GetParam();
  const test::Frame scene = test::SyntheticScene(c.width, c.height, c.format, c.width + c.height);
  hdrParams record;
  // Only the luma pointer and the size are set below; the remaining fields of the record must be
  // zero and not whatever was on the stack.
  memset(&record, 0, sizeof(record));
  std::vector<uint8_t> luma_copy = scene.luma;
  record.frame1Luma = luma_copy.data();
  record.width = c.width;
  record.height = c.height;
  std::vector<uint32_t> want(kCurveValues);
  // Height comes before width in this call. Both are plain integers, so swapping them would
  // compile without a word.
  ASSERT_EQ(hdrHistogramProcess(&record, want.data(), c.height, c.width), HDR_SUCCESS);
  size_t chroma_rows = 0, chroma_row_bytes = 0;
  // The chroma plane's rows and bytes per row depend on the layout, so the library is asked for
  // them. The two null results are not needed here.
  ASSERT_EQ(
      hdrPlaneBytes(c.layout, c.width, c.height, nullptr, nullptr, &chroma_rows, &chroma_row_bytes),
      HDR_STATUS_OK);

  test::ForEachSimdTarget([&] {
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      // A tone map has no separate output and works in the frame's own planes, so each run gets
      // new ones.
      test::GuardedPlane luma(scene.luma.data(), c.height, c.width, c.pad);
      test::GuardedPlane chroma(scene.chroma.data(), chroma_rows, chroma_row_bytes, c.pad);
      const hdrFrame frame{
          luma.data(), chroma.data(), luma.StrideArgument(), chroma.StrideArgument(), c.width,
          c.height,    c.layout};
      // Sizes are rounded down to multiples of 4, so 70x33 becomes 68x32 and 130x1 becomes 128x0.
      // In the last case the mask and fused buffers consist of their tails alone, which is enough
      // because none of them may be written.
      Request r(c.width - c.width % 4, c.height - c.height % 4);
      r.Ask(kDataBits);  // every buffer, though only the curves belong to a tone map
      hdrOptions o;
      hdrOptionsInit(&o);
      o.threads = threads;
      o.diagnostics = &r.d;
      ASSERT_EQ(hdrToneMapFrame(&frame, &o), HDR_STATUS_OK);
      // The other buffers were offered as well, so their bits must stay clear even though the
      // pointers were not null.
      EXPECT_EQ(r.d.written, HDR_DIAGNOSTICS_TONE_CURVES | HDR_DIAGNOSTICS_TIMELINE);
      EXPECT_TRUE(Holds(r.curves, want, kCurveValues, kUnset32)) << "tone curves";
      EXPECT_TRUE(Untouched(r.mask_before, kUnset8) && Untouched(r.mask_after, kUnset8));
      EXPECT_TRUE(Untouched(r.fused_luma, kUnset16) &&
                  Untouched(r.fused_chroma, static_cast<int16_t>(kUnset16)));
      EXPECT_EQ(r.d.ratio, kUnsetRatio);
      EXPECT_EQ(r.d.ratioSource, kUnsetSource);
      EXPECT_TRUE(GridUnset(r.d.motionRawVertical) && GridUnset(r.d.motionHorizontal));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Frames, ToneMapDiagnosticsTest, ::testing::ValuesIn(kToneMapCases),
                         [](const ::testing::TestParamInfo<ToneMapCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- failed and refused calls -------------------------------------------------

// Where a fault lands, by the prefix of its platform site, and the data a
// call that fails there has reached: every phase before the failing one,
// nothing of it or after it.
struct FaultPlace {
  const char* site_prefix;
  uint32_t reached;
};
// Each set contains the one before it, following the order of the phases. The ratio is already
// included here because the next place where a platform fault can land comes after it;
// RecordRatioAbove63StopsAfterTheConversion covers a stop between the two.
constexpr uint32_t kConverted = HDR_DIAGNOSTICS_MASK_BEFORE_FILL | HDR_DIAGNOSTICS_RATIO;
constexpr uint32_t kMeasured =
    kConverted | HDR_DIAGNOSTICS_MOTION | HDR_DIAGNOSTICS_MASK_AFTER_FILL;
// The fused planes are complete once fusion ends, so a fault in the tone map's buffers or counting
// must still leave them in the caller's hands.
constexpr uint32_t kFused = kMeasured | HDR_DIAGNOSTICS_FUSED_PLANES;
constexpr uint32_t kCurved = kFused | HDR_DIAGNOSTICS_TONE_CURVES;
// FindPlace takes the first entry that matches, so a longer prefix must stand before a shorter one
// that it begins with. With the two hdrTwoFrameTonemap entries swapped, a fault in the remap would
// be looked up as kFused and the tone curves would be reported as unexpected.
const FaultPlace kFusionFaults[] = {
    // The call's buffers, before any phase.
    {"hdrTwoFrameCore.frame1Linear", 0},
    {"hdrTwoFrameCore.frame2Linear", 0},
    {"hdrTwoFrameCore.set", 0},
    {"hdrTwoFrameCore.mask", 0},
    {"hdrTwoFrameCore.marker", 0},
    // Conversion.
    {"hdrTwoFrameCore.colorCorrection", 0},
    {"hdrTwoColorGammaInverseMaskH2V2.", 0},
    // Projections, then motion.
    {"hdrTwoFrameCore.projection", kConverted},
    {"hdrTwoFrameCore.reconstruction", kConverted},
    {"hdrReconstruct.", kConverted},
    {"hdrTwoFrameCorrelation.", kConverted},
    // Fusion.
    {"hdrTwoFrameCore.fusion", kMeasured},
    {"hdrTwoFrameMotionCorrection.", kMeasured},
    {"hdrTwoColorGammaInverseH2V2.", kMeasured},
    // The tone map: its buffers and counting, then the remap.
    {"hdrTwoFrameTonemap.remap", kCurved},
    {"hdrTwoFrameTonemap.", kFused},
    {"hdrTwoFrameEqualize.", kCurved},
};

// Compares only as many characters as the prefix has, so one entry can cover all sites of a stage.
// Null means that no entry matches; the tests fail on that, so a new platform site has to be added
// to a table.
const FaultPlace* FindPlace(const FaultPlace* places, size_t n, const char* site) {
  for (size_t i = 0; i < n; ++i) {
    if (strncmp(site, places[i].site_prefix, strlen(places[i].site_prefix)) == 0) {
      return &places[i];
    }
  }
  return nullptr;
}

class FailedCallTest : public test::SeamTest {};

TEST_F(FailedCallTest, FusionFilledWhatItReachedAndNothingElse) {
  const FusionFixture f(kFusionCases[0]);
  ASSERT_EQ(f.want.result, HDR_SUCCESS);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The sweep calls this lambda again for each fault and finally for a run in which none fires.
    // Everything a run changes must therefore be created inside it.
    const test::SweepCounts counts = test::SweepEveryFault([&](const test::FaultRun& run) {
      Request r(f.fusion_case.width, f.fusion_case.height);
      r.Ask(kDataBits);
      const hdrStatus status = f.Fuse(threads, &r.d);
      const seams::FiredFault fired = run.Fired();
      if (fired.site == nullptr) {  // past the last fault: a whole call
        EXPECT_EQ(status, HDR_STATUS_OK);
        EXPECT_EQ(r.d.written, kAllBits);
        ExpectFusionDiagnostics(r, f.want, kDataBits);
        return;
      }
      SCOPED_TRACE(std::string("site ") + fired.site);
      EXPECT_NE(status, HDR_STATUS_OK);
      // The place depends on the site alone and not on whether an allocation or a thread start
      // failed there.
      const FaultPlace* place =
          FindPlace(kFusionFaults, sizeof(kFusionFaults) / sizeof(kFusionFaults[0]), fired.site);
      // This ASSERT leaves only the lambda, so the sweep goes on with its next fault. It also
      // protects the use of `place` below.
      ASSERT_NE(place, nullptr) << "a site this test does not place: " << fired.site;
      // The timeline bit is masked out, so nothing is claimed here about whether a failed call
      // reports it.
      EXPECT_EQ(r.d.written & kDataBits, place->reached);
      // Phases before the fault must have delivered complete data, and the buffers of the failing
      // phase and later ones must still hold the unset values. A half-filled buffer fails either
      // way.
      ExpectFusionDiagnostics(r, f.want, place->reached);
    });
    // Without these lower bounds a sweep that injects no faults would pass after a single good
    // run. The same bounds apply with one thread and with two.
    EXPECT_GT(counts.allocations, 10);
    EXPECT_GT(counts.thread_starts, 5);
  }
}

// No entry here is a prefix of another, so unlike the fusion's table this one may be in any order.
const FaultPlace kToneMapFaults[] = {
    {"hdrSingleFrameCore.grid", 0},
    {"hdrHistogramProcess.", 0},
    {"hdrSingleFrameCore.preprocess", 0},
    {"hdrSingleFrameCore.remap", HDR_DIAGNOSTICS_TONE_CURVES},
    {"hdrSingleFrameEqualize.", HDR_DIAGNOSTICS_TONE_CURVES},
};

TEST_F(FailedCallTest, ToneMapFilledWhatItReachedAndNothingElse) {
  const uint32_t w = 96, h = 64;
  const test::Frame scene = test::SyntheticScene(w, h, 1, 9);
  hdrParams record;
  memset(&record, 0, sizeof(record));
  std::vector<uint8_t> luma_copy = scene.luma;
  record.frame1Luma = luma_copy.data();
  record.width = w;
  record.height = h;
  std::vector<uint32_t> want(kCurveValues);
  // Computed before the sweep starts, so no injected fault can land in the reference itself.
  ASSERT_EQ(hdrHistogramProcess(&record, want.data(), h, w), HDR_SUCCESS);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    test::SweepEveryFault([&](const test::FaultRun& run) {
      std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
      // The planes are packed vectors, so both strides are given as 0. NV16 matches the format 1
      // the scene was made with.
      const hdrFrame frame{luma.data(), chroma.data(), 0, 0, w, h, HDR_LAYOUT_NV16};
      Request r(w, h);
      r.Ask(HDR_DIAGNOSTICS_TONE_CURVES);
      hdrOptions o;
      hdrOptionsInit(&o);
      o.threads = threads;
      o.logSink = IgnoreLine;
      o.diagnostics = &r.d;
      // A worker that cannot start then stops the call. Without this, such a fault need not give
      // an error status and the check for one below would not hold.
      o.strictWorkers = 1;
      const hdrStatus status = hdrToneMapFrame(&frame, &o);
      const seams::FiredFault fired = run.Fired();
      // Stands for the run in which no fault fires; a fault replaces it with what its place
      // allows.
      uint32_t reached = HDR_DIAGNOSTICS_TONE_CURVES;
      if (fired.site != nullptr) {
        SCOPED_TRACE(std::string("site ") + fired.site);
        EXPECT_NE(status, HDR_STATUS_OK);
        const FaultPlace* place = FindPlace(
            kToneMapFaults, sizeof(kToneMapFaults) / sizeof(kToneMapFaults[0]), fired.site);
        ASSERT_NE(place, nullptr) << "a site this test does not place: " << fired.site;
        reached = place->reached;
      } else {
        EXPECT_EQ(status, HDR_STATUS_OK);
      }
      EXPECT_EQ(r.d.written & kDataBits, reached);
      if (reached != 0) {
        EXPECT_TRUE(Holds(r.curves, want, kCurveValues, kUnset32));
      } else {
        EXPECT_TRUE(Untouched(r.curves, kUnset32));
      }
    });
  }
}

// A given ratio above 63 in the record (the integrator API refuses it before
// the driver runs): the driver fails at the ratio, after the conversion.
TEST_F(FailedCallTest, RecordRatioAbove63StopsAfterTheConversion) {
  FusionCase c = kFusionCases[2];
  // Lets the fixture's oracle finish with an estimated ratio. Only the mask before the fill is
  // taken from it, and the conversion produces that mask before a ratio is needed.
  c.ratio = 0;
  const FusionFixture f(c);
  // The driver works on this copy, which leaves f.pair as the reference for the last check.
  test::ScenePair pair = f.pair;
  hdrParams record = test::TwoFrameRecord(pair, f.tables, f.divisor, 0);
  // Mode 0 makes the driver take the given value, and 64 is the first one above the limit.
  record.ratioMode = 0;
  record.lumaRatio = 64;
  Request r(c.width, c.height);
  r.Ask(kDataBits);
  // The capture surrounds just the driver call, so the text searched below can only come from it.
  seams::StartLogCapture();
  const Status status = TwoFrameCore(&record, nullptr, &r.d);
  const std::string lines = seams::StopLogCapture();
  EXPECT_EQ(status.result(), HDR_FAILURE);
  EXPECT_NE(lines.find("exceeding 63"), std::string::npos) << lines;
  // The conversion is done but the ratio was rejected, so not even the ratio bit may be set. The
  // driver leaves ratio and ratioSource at the caller's values.
  EXPECT_EQ(r.d.written & kDataBits, HDR_DIAGNOSTICS_MASK_BEFORE_FILL);
  ExpectFusionDiagnostics(r, f.want, HDR_DIAGNOSTICS_MASK_BEFORE_FILL);
  // Frame 1 is also where the output goes, so this shows that the call stopped before writing any
  // of it.
  EXPECT_TRUE(pair.luma1 == f.pair.luma1 && pair.chroma1 == f.pair.chroma1);
}

// A refused call runs no phase: the struct and its buffers stay exactly as
// the caller left them.
TEST_F(FailedCallTest, RefusedCallsLeaveTheStructAlone) {
  const FusionFixture f(kFusionCases[2]);
  struct Refusal {
    const char* name;
    // A plain function pointer takes only lambdas without captures. That is why the gamma table
    // the third one uses is static.
    void (*edit)(hdrFrame* f1, hdrOptions* o);
  };
  // A gamma table with one entry above 1023 (a null table is the sRGB preset).
  static uint32_t too_high[4096];
  // Entries 0 to 3999 rise from 0 to 999 in groups of four, and the last 96 hold 1024, one above
  // the highest value allowed.
  for (uint32_t i = 0; i < 4096; ++i) too_high[i] = i < 4000 ? i / 4 : 1024;
  static const uint32_t* const kTooHigh = too_high;
  // Each edit breaks a single rule, mostly by one step: 8 where 9 is the least, 64 where 63 is the
  // most, a stride of 255 for rows of 256. The rest of the call stays valid, so the refusal can be
  // put down to that edit.
  const Refusal refusals[] = {
      {"DivisorBelowNine", [](hdrFrame*, hdrOptions* o) { o->searchDivisor = 8; }},
      {"RatioAbove63", [](hdrFrame*, hdrOptions* o) { o->ratio = 64; }},
      {"GammaEntryAbove1023", [](hdrFrame*, hdrOptions* o) { o->gamma[2] = kTooHigh; }},
      {"ThreadsThree", [](hdrFrame*, hdrOptions* o) { o->threads = 3; }},
      {"LumaStrideBelowWidth", [](hdrFrame* f1, hdrOptions*) { f1->lumaStride = 255; }},
      {"WidthNotMultipleOf4", [](hdrFrame* f1, hdrOptions*) { f1->width = 254; }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    test::ScenePair pair = f.pair;
    hdrFrame f1{pair.luma1.data(), pair.chroma1.data(), 0, 0, pair.width,
                pair.height,       HDR_LAYOUT_NV21};
    hdrFrame f2{pair.luma2.data(), pair.chroma2.data(), 0, 0, pair.width,
                pair.height,       HDR_LAYOUT_NV21};
    Request r(pair.width, pair.height);
    r.Ask(kDataBits);
    hdrOptions o = f.Options(2, &r.d);
    refusal.edit(&f1, &o);
    // Keeps the two frames the same width. With only frame 1 at 254 the call could be refused for
    // the mismatch instead of for 254 not being a multiple of 4.
    f2.width = f1.width;
    EXPECT_EQ(hdrFuseFrames(&f1, &f2, &o, nullptr), HDR_STATUS_BAD_ARGUMENT);
    // Compares the whole struct, so even `written` has to keep its old value; a refused call may
    // not so much as clear it.
    EXPECT_EQ(memcmp(&r.d, &r.handed, sizeof(r.d)), 0) << "the struct changed";
    // With no bit filled, this checks all the buffers and their tails against the unset values.
    ExpectFusionDiagnostics(r, f.want, 0);
  }
  // The tone map too.
  const test::Frame scene = test::SyntheticScene(64, 48, 0, 3);
  std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
  // NV12 shares each chroma pair between two columns, so a width of 63 is refused. The planes are
  // really 64 wide, which keeps the memory behind the frame large enough.
  const hdrFrame odd{luma.data(), chroma.data(), 0, 0, 63, 48, HDR_LAYOUT_NV12};
  Request r(64, 48);
  r.Ask(HDR_DIAGNOSTICS_TONE_CURVES);
  hdrOptions o;
  hdrOptionsInit(&o);
  o.logSink = IgnoreLine;
  o.diagnostics = &r.d;
  EXPECT_EQ(hdrToneMapFrame(&odd, &o), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(memcmp(&r.d, &r.handed, sizeof(r.d)), 0) << "the struct changed";
  EXPECT_TRUE(Untouched(r.curves, kUnset32));
}

// ---- a caller's struct of a smaller size ----------------------------------------

// The struct as a caller compiled it ends at `size`: no byte past it may
// change, and no pointer past it may be followed. Every byte past it holds
// a pattern, its buffer pointers point at trap buffers.
struct CutCase {
  const char* name;
  // The value the caller puts in the struct's own size field; the memory behind it is always a
  // full hdrDiagnostics.
  size_t size;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// Most cuts end exactly where a field begins, which makes that field the first one out of reach.
// InsideRawGrid ends 20 bytes, or five values, into a grid, and LastByteMissing is one byte short
// of the full struct, so a field that fits only in part is tried as well.
const CutCase kCuts[] = {
    {"SizeFieldOnly", offsetof(hdrDiagnostics, written)},
    {"BeforeMaskBeforeFill", offsetof(hdrDiagnostics, maskBeforeFill)},
    {"BeforeMaskAfterFill", offsetof(hdrDiagnostics, maskAfterFill)},
    {"BeforeToneCurves", offsetof(hdrDiagnostics, toneCurves)},
    {"BeforeFusedLuma", offsetof(hdrDiagnostics, fusedLuma)},
    {"BeforeFusedChroma", offsetof(hdrDiagnostics, fusedChroma)},
    {"BeforeRatio", offsetof(hdrDiagnostics, ratio)},
    {"BeforeRatioSource", offsetof(hdrDiagnostics, ratioSource)},
    {"BeforeRawGrid", offsetof(hdrDiagnostics, motionRawVertical)},
    {"InsideRawGrid", offsetof(hdrDiagnostics, motionRawHorizontal) + 20},
    {"BeforeCorrectedGrid", offsetof(hdrDiagnostics, motionVertical)},
    {"BeforeLapCount", offsetof(hdrDiagnostics, lapCount)},
    {"BeforeLaps", offsetof(hdrDiagnostics, laps)},
    {"BeforeRunCount", offsetof(hdrDiagnostics, runCount)},
    {"BeforeRuns", offsetof(hdrDiagnostics, runs)},
    {"LastByteMissing", sizeof(hdrDiagnostics) - 1},
};

// The caller's struct up to `size`, then what lies after it in the
// caller's memory: the pattern, with the trap's buffer pointers wherever a
// pointer field does not fit inside `size`.
class SmallerStructTest : public ::testing::TestWithParam<CutCase> {
 protected:
  // Must equal the size of kFusionCases[2], because the fusion writes planes of that size into
  // inside_; the fusion test asserts it.
  static constexpr uint32_t kWidth = 256, kHeight = 192;

  // The order matters: first the pattern over everything, then the pointers, then size and
  // `written`, and last the snapshot. A step moved behind the snapshot could change bytes that
  // ExpectNothingPastTheEnd would then blame on the call.
  void SetUp() override {
    inside_.Ask(kDataBits);
    trap_.Ask(kDataBits);
    const size_t size = GetParam().size;
    for (size_t i = 0; i < sizeof(d_); ++i) Bytes()[i] = test::GuardByte(i);
    for (const size_t field :
         {offsetof(hdrDiagnostics, maskBeforeFill), offsetof(hdrDiagnostics, maskAfterFill),
          offsetof(hdrDiagnostics, toneCurves), offsetof(hdrDiagnostics, fusedLuma),
          offsetof(hdrDiagnostics, fusedChroma)}) {
      // A pointer counts as the caller's only if all of its bytes fit. With BeforeToneCurves the
      // two mask pointers lead to inside_, while the curves and both fused planes lead to trap_.
      // The trap is real memory, so following one of its pointers shows up as a changed buffer and
      // not as a crash.
      const hdrDiagnostics& from = field + sizeof(void*) <= size ? inside_.d : trap_.d;
      memcpy(Bytes() + field, reinterpret_cast<const unsigned char*>(&from) + field, sizeof(void*));
    }
    d_.size = static_cast<uint32_t>(size);
    // Cleared only when it lies wholly inside the caller's size. For SizeFieldOnly it is already
    // past the end and must keep the pattern.
    if (size >= offsetof(hdrDiagnostics, written) + sizeof(d_.written)) d_.written = 0;
    // Includes the trap pointers as well as the pattern, so overwriting one of those pointers is
    // noticed too.
    after_.assign(Bytes() + size, Bytes() + sizeof(d_));
  }

  // Any object may be read and written through unsigned char, which is what lets the tests treat
  // the struct as bytes.
  unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(&d_); }

  // Checks two different mistakes: writing into the struct past the caller's size, and reading a
  // pointer there and writing through it. The buffers of inside_ are not looked at, since the call
  // is allowed to fill them.
  void ExpectNothingPastTheEnd() {
    const size_t size = GetParam().size;
    EXPECT_TRUE(std::vector<unsigned char>(Bytes() + size, Bytes() + sizeof(d_)) == after_)
        << "bytes past the caller's " << size << " written";
    EXPECT_TRUE(Untouched(trap_.mask_before, kUnset8) && Untouched(trap_.mask_after, kUnset8) &&
                Untouched(trap_.curves, kUnset32) && Untouched(trap_.fused_luma, kUnset16) &&
                Untouched(trap_.fused_chroma, static_cast<int16_t>(kUnset16)))
        << "a buffer pointer past the caller's " << size << " bytes was followed";
  }

  Request inside_{kWidth, kHeight}, trap_{kWidth, kHeight};
  // Has no initial value of its own; SetUp writes every byte before a test reads it.
  hdrDiagnostics d_;
  std::vector<unsigned char> after_;
};

TEST_P(SmallerStructTest, FusionWritesNothingPastItsEnd) {
  const FusionFixture f(kFusionCases[2]);
  ASSERT_EQ(f.fusion_case.width, kWidth);
  ASSERT_EQ(f.fusion_case.height, kHeight);
  std::vector<uint8_t> luma, chroma;
  ASSERT_EQ(f.Fuse(2, &d_, &luma, &chroma), HDR_STATUS_OK);
  // A shorter struct limits what is reported, not what is computed, so the picture must be the
  // same as with a full one.
  EXPECT_TRUE(luma == f.want_luma && chroma == f.want_chroma) << "output planes";
  ExpectNothingPastTheEnd();
}

// Uses the same cuts for the one-frame call, which fills fewer fields but must respect the same
// end.
TEST_P(SmallerStructTest, ToneMapWritesNothingPastItsEnd) {
  const test::Frame scene = test::SyntheticScene(kWidth, kHeight, 0, 6);
  std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
  const hdrFrame frame{luma.data(), chroma.data(), 0, 0, kWidth, kHeight, HDR_LAYOUT_NV12};
  hdrOptions o;
  hdrOptionsInit(&o);
  o.diagnostics = &d_;
  ASSERT_EQ(hdrToneMapFrame(&frame, &o), HDR_STATUS_OK);
  ExpectNothingPastTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Cuts, SmallerStructTest, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- the timeline -------------------------------------------------------------

// The shares one phase runs: the calling thread's (if any) and workers 0..n-1.
struct PhaseShares {
  uint32_t phase;
  bool caller;
  uint32_t workers;
};

// The runs of all phases lie one after another in a single array. `run` walks through it once
// while the outer loop goes over the laps, so each phase's shares must follow directly on those of
// the phase before.
void ExpectTimeline(const hdrDiagnostics& d, const std::vector<PhaseShares>& phases,
                    uint32_t threads) {
  ASSERT_NE(d.written & HDR_DIAGNOSTICS_TIMELINE, 0u);
  // Must stop the function on a mismatch, because phases[i] below is indexed up to lapCount.
  ASSERT_EQ(d.lapCount, phases.size());
  // Counts the configured processors and not just those online, so the number of any processor a
  // share ran on lies below it.
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  uint32_t run = 0;
  for (uint32_t i = 0; i < d.lapCount; ++i) {
    const hdrPhaseLap& lap = d.laps[i];
    SCOPED_TRACE("lap " + std::to_string(i));
    EXPECT_EQ(lap.phase, phases[i].phase);
    EXPECT_EQ(lap.reserved, 0u);
    EXPECT_GE(lap.beginNanos, 0);
    EXPECT_LE(lap.beginNanos, lap.endNanos);
    // A phase may begin at the very instant the last one ended, and a gap between them is fine;
    // only an overlap fails.
    if (i > 0) {
      EXPECT_LE(d.laps[i - 1].endNanos, lap.beginNanos) << "phases overlap";
    }
    // Its shares, in the order they were joined: the calling thread's own
    // share ends before the workers are joined, then workers 0, 1, ...
    std::vector<uint32_t> want_workers;
    // The conversion gives {calling thread, 0} and the fusion {0, 1}. A phase with neither, such
    // as the ratio, gives an empty list and takes no runs.
    if (phases[i].caller) want_workers.push_back(HDR_CALLING_THREAD);
    for (uint32_t k = 0; k < phases[i].workers; ++k) want_workers.push_back(k);
    std::vector<const hdrWorkerRun*> runs;
    for (uint32_t k = 0; k < want_workers.size(); ++k, ++run) {
      // Returns before an entry past runCount is read.
      ASSERT_LT(run, d.runCount) << "too few runs";
      const hdrWorkerRun& r = d.runs[run];
      SCOPED_TRACE("run " + std::to_string(run));
      runs.push_back(&r);
      EXPECT_EQ(r.phase, phases[i].phase);
      EXPECT_EQ(r.worker, want_workers[k]);
      // From here each share must satisfy lap begin <= asked <= started <= finished <= joined <=
      // lap end. Equal times are allowed because two readings of the clock can give the same
      // value.
      EXPECT_LE(lap.beginNanos, r.askedNanos);
      EXPECT_LE(r.askedNanos, r.startedNanos);
      EXPECT_LE(r.startedNanos, r.finishedNanos);
      EXPECT_LE(r.finishedNanos, r.joinedNanos);
      EXPECT_LE(r.joinedNanos, lap.endNanos);
      EXPECT_TRUE(r.cpu == -1 || (r.cpu >= 0 && r.cpu < cpus)) << r.cpu;
      // Nobody has to start or join the calling thread, so its share is asked for when it starts
      // and joined when it finishes.
      if (r.worker == HDR_CALLING_THREAD) {
        EXPECT_EQ(r.onCallingThread, 1u);
        EXPECT_EQ(r.askedNanos, r.startedNanos);
        EXPECT_EQ(r.finishedNanos, r.joinedNanos);
      } else {
        // With one thread the workers' shares run on the calling thread too, but they keep their
        // worker numbers, so `worker` alone does not tell where a share ran.
        EXPECT_EQ(r.onCallingThread, threads == 1 ? 1u : 0u);
      }
    }
    for (size_t k = 1; k < runs.size(); ++k) {
      EXPECT_LE(runs[k - 1]->joinedNanos, runs[k]->joinedNanos) << "joined out of order";
      // Start order is compared between workers only. The calling thread's share is listed first
      // because it ends before the joins, although the workers were asked before it began.
      if (runs[k]->worker != HDR_CALLING_THREAD && runs[k - 1]->worker != HDR_CALLING_THREAD) {
        EXPECT_LE(runs[k - 1]->askedNanos, runs[k]->askedNanos) << "started out of order";
      }
    }
    // runs[0] is the calling thread's share, since it was put first in want_workers.
    if (phases[i].caller) {
      for (size_t k = 1; k < runs.size(); ++k) {
        // Workers are started before the calling thread's share and joined
        // after it.
        EXPECT_LE(runs[k]->askedNanos, runs[0]->startedNanos);
        EXPECT_GE(runs[k]->joinedNanos, runs[0]->finishedNanos);
      }
    }
    if (threads == 1) {
      // One after the other on the calling thread: no two shares overlap.
      for (size_t a = 0; a < runs.size(); ++a) {
        for (size_t b = a + 1; b < runs.size(); ++b) {
          // Either share may come first. The order in which shares run on one thread is left open;
          // what counts is that one ends before the other starts.
          EXPECT_TRUE(runs[a]->finishedNanos <= runs[b]->startedNanos ||
                      runs[b]->finishedNanos <= runs[a]->startedNanos)
              << "shares " << a << " and " << b << " overlap on one thread";
        }
      }
    }
  }
  // The cursor has now passed every expected share. For the fusion that is 12 runs, two in each of
  // six phases, while the ratio and the curves have none.
  EXPECT_EQ(d.runCount, run) << "runs beyond the phases' shares";
}

TEST(TimelineTest, FusionPhasesAndSharesInTheirOrder) {
  const FusionFixture f(kFusionCases[0]);
  // The same list serves one thread and two: the work is divided into the same shares, and the
  // thread count only decides where they run.
  const std::vector<PhaseShares> phases = {
      {HDR_PHASE_CONVERSION, true, 1},  {HDR_PHASE_RATIO, false, 0},
      {HDR_PHASE_PROJECTIONS, true, 1}, {HDR_PHASE_MOTION, true, 1},
      {HDR_PHASE_FUSION, false, 2},     {HDR_PHASE_HISTOGRAM, false, 2},
      {HDR_PHASE_CURVES, false, 0},     {HDR_PHASE_REMAP, false, 2},
  };
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    hdrDiagnostics d;
    // No buffer is attached, since the timeline lies in the struct itself and needs none.
    hdrDiagnosticsInit(&d);
    ASSERT_EQ(f.Fuse(threads, &d), HDR_STATUS_OK);
    ExpectTimeline(d, phases, threads);
  }
}

TEST(TimelineTest, ToneMapPhasesAndSharesInTheirOrder) {
  // Two laps with four runs in total: the calling thread and worker 0 prepare, then workers 0 and
  // 1 remap.
  const std::vector<PhaseShares> phases = {{HDR_PHASE_PREPARE, true, 1},
                                           {HDR_PHASE_REMAP, false, 2}};
  const test::Frame scene = test::SyntheticScene(200, 120, 2, 4);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // New copies for each thread count, because the tone map changes the planes it is given.
    std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
    const hdrFrame frame{luma.data(), chroma.data(), 0, 0, 200, 120, HDR_LAYOUT_SP440_CBCR};
    hdrDiagnostics d;
    hdrDiagnosticsInit(&d);
    hdrOptions o;
    hdrOptionsInit(&o);
    o.threads = threads;
    o.diagnostics = &d;
    ASSERT_EQ(hdrToneMapFrame(&frame, &o), HDR_STATUS_OK);
    ExpectTimeline(d, phases, threads);
  }
}

}  // namespace
}  // namespace hdr
