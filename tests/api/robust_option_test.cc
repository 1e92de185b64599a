// The robust motion option of the integrator API: how it is read (the size
// rule, a value it does not know), that it runs the same on one thread and
// two and on padded planes, what it reports (the confidences, no fill, its
// phase) and how it fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/two_frame_core.h"
#include "hdrmotioncorrection/robust_motion.h"
#include "platform/test_seams.h"
#include "taviro_hdr_api.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

// Fuses one synthetic shifted pair through hdrFuseFrames in grid and robust motion modes, then
// compares bytes, ratio, diagnostics and status. RobustPair owns the scene and the gamma tables,
// and its Options hands out pointers into those tables, so the pair must outlive each call. Fuse
// works on copies, which lets one pair serve many runs and keeps p.pair.luma1 as the reference for
// an untouched frame 1. The fault tests arm a seam just before Fuse and clear it after their
// checks. The log sink below appends to a string only when a test sets logUser.
void DropLine(int, const char*, void* user) {
  if (user != nullptr) *static_cast<std::string*>(user) += "line";
}

// A shifted pair of the test scene, its window far above frame 1's white.
struct RobustPair {
  test::ScenePair pair;
  test::GammaTables tables = test::TestGammaTables();
  RobustPair() {
    test::ScenePairOptions o;
    o.width = 320;
    o.height = 240;
    // The diagnostics test expects exactly this shift back, 5 horizontal and -3 vertical, globally
    // and in each cell; change them together.
    o.shift_x = 5;
    o.shift_y = -3;
    // The ratio test hard-codes this as 2.5 * 16 = 40.
    o.ratio = 2.5;
    pair = test::MakeScenePair(o);
  }
  hdrOptions Options(uint32_t motion, uint32_t threads = 2) const {
    hdrOptions o;
    // Init comes first because it fills the whole struct; the assignments below then override
    // single fields.
    hdrOptionsInit(&o);
    o.threads = threads;
    o.logSink = DropLine;
    o.motion = motion;
    for (int c = 0; c < 3; ++c) {
      o.inverseGamma[c] = tables.inverse.data();
      o.gamma[c] = tables.gamma.data();
    }
    return o;
  }
};

// The planes are held without row padding, so runs with different strides compare directly.
struct Output {
  hdrStatus status;
  std::vector<uint8_t> luma, chroma;
  uint32_t ratio = 0;
};

// Fuses copies of the pair; `pad` bytes after every row of every plane.
Output Fuse(const RobustPair& p, const hdrOptions& o, size_t pad = 0) {
  const uint32_t w = p.pair.width, h = p.pair.height;
  // Chroma shares this stride: an NV21 row holds w / 2 interleaved pairs, again w bytes, over half
  // as many rows.
  const size_t stride = w + pad;
  std::vector<uint8_t> l1(stride * h, 0xA5), c1(stride * (h / 2), 0xA5), l2 = l1, c2 = c1;
  for (uint32_t y = 0; y < h; ++y) {
    // Rows are copied one by one because the scene is packed at w bytes while the buffer steps by
    // stride, 332 for a width of 320 and a pad of 12.
    memcpy(&l1[y * stride], &p.pair.luma1[size_t{y} * w], w);
    memcpy(&l2[y * stride], &p.pair.luma2[size_t{y} * w], w);
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    memcpy(&c1[y * stride], &p.pair.chroma1[size_t{y} * w], w);
    memcpy(&c2[y * stride], &p.pair.chroma2[size_t{y} * w], w);
  }
  const hdrFrame f1{l1.data(), c1.data(), stride, stride, w, h, HDR_LAYOUT_NV21};
  const hdrFrame f2{l2.data(), c2.data(), stride, stride, w, h, HDR_LAYOUT_NV21};
  Output out;
  // The result lands in frame 1, so l1 and c1 are read back below. That happens on failure too,
  // which is how callers check that a failed call left them alone.
  out.status = hdrFuseFrames(&f1, &f2, &o, &out.ratio);
  for (uint32_t y = 0; y < h; ++y) {
    out.luma.insert(out.luma.end(), &l1[y * stride], &l1[y * stride] + w);
    // With a pad of 12, columns 320 to 331 must still hold the 0xA5 fill; with no pad the loop
    // does not run.
    for (size_t x = w; x < stride; ++x) EXPECT_EQ(l1[y * stride + x], 0xA5) << "padding written";
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    out.chroma.insert(out.chroma.end(), &c1[y * stride], &c1[y * stride] + w);
  }
  return out;
}

class RobustOptionTest : public test::SeamTest {};

TEST_F(RobustOptionTest, ItsOwnOutputTheSameOnOneThreadTwoAndPaddedPlanes) {
  const RobustPair p;
  const Output grid = Fuse(p, p.Options(HDR_MOTION_GRID));
  const Output robust = Fuse(p, p.Options(HDR_MOTION_ROBUST));
  ASSERT_EQ(grid.status, HDR_STATUS_OK);
  ASSERT_EQ(robust.status, HDR_STATUS_OK);
  // Without this check the comparisons below would also pass if the option were ignored.
  EXPECT_NE(robust.luma, grid.luma) << "the robust mode changed nothing on a shifted pair";
  for (uint32_t threads : {1u, 2u}) {
    // The pass with two threads and no pad repeats the reference run, so it also checks that the
    // output is repeatable.
    for (size_t pad : {size_t{0}, size_t{12}}) {
      const Output again = Fuse(p, p.Options(HDR_MOTION_ROBUST, threads), pad);
      EXPECT_EQ(again.luma, robust.luma) << threads << " threads, pad " << pad;
      EXPECT_EQ(again.chroma, robust.chroma) << threads << " threads, pad " << pad;
      EXPECT_EQ(again.ratio, robust.ratio);
    }
  }
}

TEST_F(RobustOptionTest, OptionsOfTheSizeBeforeTheFieldTakeTheGrid) {
  const RobustPair p;
  hdrOptions o = p.Options(HDR_MOTION_ROBUST);
  // The declared size ends right before motion, so the robust value stored there lies outside what
  // the caller claims to have filled in.
  o.size = static_cast<uint32_t>(offsetof(hdrOptions, motion));
  const Output older = Fuse(p, o);
  const Output grid = Fuse(p, p.Options(HDR_MOTION_GRID));
  ASSERT_EQ(older.status, HDR_STATUS_OK);
  EXPECT_EQ(older.luma, grid.luma);
  EXPECT_EQ(older.chroma, grid.chroma);
}

TEST_F(RobustOptionTest, AMotionValueItDoesNotKnowIsRefusedWithALine) {
  const RobustPair p;
  for (uint32_t motion : {2u, 0xFFFFFFFFu}) {
    std::string lines;
    hdrOptions o = p.Options(motion);
    // Each logged line now appends to this string, which is fresh for each value, so a non-empty
    // string means this call logged.
    o.logUser = &lines;
    const Output out = Fuse(p, o);
    EXPECT_EQ(out.status, HDR_STATUS_BAD_ARGUMENT) << motion;
    EXPECT_EQ(out.luma, p.pair.luma1) << "frame 1 written";
    EXPECT_FALSE(lines.empty());
  }
}

TEST_F(RobustOptionTest, AGivenRatioIsKeptAndAnEstimatedOneIsTheOverlapsOwn) {
  const RobustPair p;
  hdrOptions given = p.Options(HDR_MOTION_ROBUST);
  // 33 is far from the pair's true 40, so getting it back shows that no estimate replaced it.
  given.ratio = 33;
  EXPECT_EQ(Fuse(p, given).ratio, 33u);
  // The pair is 2.5 times darker: 40 sixteenths.
  const uint32_t robust = Fuse(p, p.Options(HDR_MOTION_ROBUST)).ratio;
  const uint32_t grid = Fuse(p, p.Options(HDR_MOTION_GRID)).ratio;
  // Within a sixteenth, where the estimate before the alignment is 2 off.
  EXPECT_LE(robust > 40 ? robust - 40 : 40 - robust, 1u) << robust;
  // The conditional keeps the unsigned distance from wrapping: 39 gives 1, not 4294967295. The
  // strict comparison also needs the grid estimate to miss 40.
  EXPECT_LT(robust > 40 ? robust - 40 : 40 - robust, grid > 40 ? grid - 40 : 40 - grid)
      << "robust " << robust << ", grid " << grid;
}

TEST_F(RobustOptionTest, DiagnosticsCarryTheConfidencesTheAlignmentPhaseAndNoFill) {
  const RobustPair p;
  // The mask has a quarter of the frame's sides, here 80 x 60 or 4800 bytes.
  const uint32_t w4 = p.pair.width / 4, h4 = p.pair.height / 4;
  for (uint32_t motion : {HDR_MOTION_GRID, HDR_MOTION_ROBUST}) {
    SCOPED_TRACE("motion " + std::to_string(motion));
    hdrDiagnostics d;
    hdrDiagnosticsInit(&d);
    std::vector<uint8_t> filled(size_t{w4} * h4, 0x5A);
    d.maskAfterFill = filled.data();
    // A marker byte that shows whether the confidences were written; the grid pass expects it to
    // survive.
    memset(d.motionConfidenceVertical, 0x77, sizeof(d.motionConfidenceVertical));
    hdrOptions o = p.Options(motion);
    o.diagnostics = &d;
    ASSERT_EQ(Fuse(p, o).status, HDR_STATUS_OK);
    bool aligned = false;
    for (uint32_t i = 0; i < d.lapCount; ++i) aligned |= d.laps[i].phase == HDR_PHASE_ALIGNMENT;
    if (motion == HDR_MOTION_GRID) {
      EXPECT_FALSE(d.written & HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
      EXPECT_EQ(d.motionConfidenceVertical[0], 0x77);
      EXPECT_TRUE(d.written & HDR_DIAGNOSTICS_MASK_AFTER_FILL);
      EXPECT_FALSE(aligned);
      continue;
    }
    EXPECT_TRUE(d.written & HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
    EXPECT_FALSE(d.written & HDR_DIAGNOSTICS_MASK_AFTER_FILL);
    EXPECT_EQ(filled, std::vector<uint8_t>(size_t{w4} * h4, 0x5A)) << "the fill's mask written";
    EXPECT_TRUE(aligned);
    EXPECT_EQ(d.motionGlobalHorizontal, 5);
    EXPECT_EQ(d.motionGlobalVertical, -3);
    // The scene is textured around its window: most cells are trusted.
    int confident = 0;
    // Two directions of 49 cells give 98 values, so the check below asks for at least 50 of them.
    for (int i = 0; i < 49; ++i) {
      confident += d.motionConfidenceVertical[i] >= kConfidentCell;
      confident += d.motionConfidenceHorizontal[i] >= kConfidentCell;
    }
    EXPECT_GT(confident, 49);
    for (int i = 0; i < 49; ++i) {
      EXPECT_EQ(d.motionVertical[i], -3) << i;
      EXPECT_EQ(d.motionHorizontal[i], 5) << i;
    }
  }
}

TEST_F(RobustOptionTest, ADiagnosticsStructOfTheSizeBeforeTheConfidencesGetsNone) {
  const RobustPair p;
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  d.size = static_cast<uint32_t>(offsetof(hdrDiagnostics, motionConfidenceVertical));
  memset(d.motionConfidenceVertical, 0x77, sizeof(d.motionConfidenceVertical));
  // The scene's true shift is -3, so 1234 still in place at the end shows the field was not
  // written.
  d.motionGlobalVertical = 1234;
  hdrOptions o = p.Options(HDR_MOTION_ROBUST);
  o.diagnostics = &d;
  ASSERT_EQ(Fuse(p, o).status, HDR_STATUS_OK);
  EXPECT_TRUE(d.written & HDR_DIAGNOSTICS_MOTION);
  EXPECT_FALSE(d.written & HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
  // The last of the 49 cells, so a write that reached the end of the array would show.
  EXPECT_EQ(d.motionConfidenceVertical[48], 0x77);
  EXPECT_EQ(d.motionGlobalVertical, 1234);
}

// A site string that matches no allocation would let the fusion succeed, and the comparison with
// want would then fail.
struct RobustFault {
  const char* name;
  const char* site;
  hdrStatus want;
};
// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const RobustFault& f, std::ostream* os) { *os << f.name; }

class RobustFaultTest : public test::SeamTest, public ::testing::WithParamInterface<RobustFault> {};

TEST_P(RobustFaultTest, EachOfItsAllocationsFailsCleanlyAndLeavesFrame1) {
  const RobustFault& f = GetParam();
  const RobustPair p;
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The fault is armed anew for each thread count and hits the first allocation at the site.
    seams::FailAllocation(f.site, 1);
    const Output out = Fuse(p, p.Options(HDR_MOTION_ROBUST, threads));
    EXPECT_EQ(out.status, f.want);
    EXPECT_EQ(out.luma, p.pair.luma1) << "frame 1 written";
    EXPECT_EQ(out.chroma, p.pair.chroma1) << "frame 1 written";
    seams::ClearFaults();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, RobustFaultTest,
    ::testing::Values(
        RobustFault{"WholeFrameProfiles", "hdrRobustMotion.wholeFrame", HDR_STATUS_OUT_OF_MEMORY},
        RobustFault{"CurveScratch", "hdrRobustMotion.curve", HDR_STATUS_OUT_OF_MEMORY}),
    [](const ::testing::TestParamInfo<RobustFault>& i) { return std::string(i.param.name); });

// The alignment's two workers (the mask beside the shift, the overlap's top
// half): one that cannot start has its share run on the calling thread, same
// bytes; with strictWorkers the call fails and frame 1 stays as it was.
TEST_F(RobustFaultTest, AnAlignmentWorkerThatCannotStart) {
  const RobustPair p;
  // The fault-free run must come before any fault is armed, as its bytes are the reference for the
  // fallback.
  const Output want = Fuse(p, p.Options(HDR_MOTION_ROBUST));
  ASSERT_EQ(want.status, HDR_STATUS_OK);
  for (int nth : {2, 3}) {  // the projection phase's worker is the first start
    SCOPED_TRACE("start " + std::to_string(nth));
    for (uint32_t strict : {0u, 1u}) {
      seams::FailThreadStart(kProjectionThreadSite, nth);
      hdrOptions o = p.Options(HDR_MOTION_ROBUST);
      o.strictWorkers = strict;
      const Output out = Fuse(p, o);
      // In the non-strict pass a fault that never fired would look just like a working fallback,
      // so the firing is checked on its own.
      EXPECT_NE(seams::LastFiredThreadStart().site, nullptr) << "the fault never fired";
      if (strict) {
        EXPECT_EQ(out.status, HDR_STATUS_THREAD_START);
        EXPECT_EQ(out.luma, p.pair.luma1) << "frame 1 written";
      } else {
        EXPECT_EQ(out.status, HDR_STATUS_OK);
        EXPECT_EQ(out.luma, want.luma);
        EXPECT_EQ(out.chroma, want.chroma);
      }
      seams::ClearFaults();
    }
  }
}

}  // namespace
}  // namespace hdr
