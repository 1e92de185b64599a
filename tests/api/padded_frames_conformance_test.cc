// Padded frames through both integrator-API calls: every layout, luma and
// chroma strides of their own (odd pads, pads of several pages, rows that
// end at an inaccessible page), one thread and two, on every SIMD target.
// The rows must come out as the packed call's, byte for byte, and no byte
// outside them may change; fenced rows also show any read past a row's end.
// Fusion also takes frame 2 as the very planes of frame 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hdr/api.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/scene_pair.h"
#include "tests/support/simd_targets.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

using test::GuardedPlane;

// Set as logSink by OptionsFor, so that lines the library hands to the sink are dropped instead of
// cluttering the test output.
void IgnoreLine(int, const char*, void*) {}

// Starts from hdrOptionsInit, so the size and the fields not named here hold their initial values.
// No gamma tables are set: the tone-map test runs without them, and the fusion test adds its own.
hdrOptions OptionsFor(uint32_t threads) {
  hdrOptions o;
  hdrOptionsInit(&o);
  o.threads = threads;
  o.logSink = IgnoreLine;
  return o;
}

struct LayoutName {
  uint32_t layout;
  // Becomes the first half of a gtest case name, so it must be unique in the table and hold only
  // letters and digits.
  const char* name;
};
// clang-format off
constexpr LayoutName kLayouts[] = {
    {HDR_LAYOUT_NV12, "Nv12"},       {HDR_LAYOUT_NV21, "Nv21"},
    {HDR_LAYOUT_NV16, "Nv16"},       {HDR_LAYOUT_NV61, "Nv61"},
    {HDR_LAYOUT_SP440_CBCR, "Sp440CbCr"}, {HDR_LAYOUT_SP440_CRCB, "Sp440CrCb"},
    {HDR_LAYOUT_NV24, "Nv24"},       {HDR_LAYOUT_NV42, "Nv42"},
};
// clang-format on

// How a frame's two planes are padded, and at what size.
struct Padding {
  const char* name;
  uint32_t width, height;
  // Counted in bytes, not pixels or samples, and passed to GuardedPlane beside the row length in
  // bytes.
  size_t luma_pad, chroma_pad;
  bool fenced;  // rows at page ends, the next page inaccessible
};

// Widths that are no lane multiple, odd heights, pads of one byte to more
// than a page, each plane its own.
constexpr Padding kToneMapPaddings[] = {
    {"OddPads", 70, 33, 1, 3, false},
    {"LumaPadOnly", 38, 17, 7, 0, false},
    {"ChromaPadOnly", 64, 48, 0, 9, false},
    {"LargeOddPads", 102, 20, 4099, 517, false},
    {"SameLargePad", 96, 64, 4096, 4096, false},
    {"SmallestFrame", 2, 1, 5, 11, false},
    {"OneRow", 130, 1, 3, 1, false},
    {"FencedRows", 134, 35, 0, 0, true},
};

struct ToneMapCase {
  LayoutName layout;
  Padding padding;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToneMapCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ToneMapCase& c, std::ostream* os) { *os << c.layout.name << c.padding.name; }

// The full product of both tables: 8 layouts times 8 paddings give 64 cases, and a new row in
// either table multiplies through.
std::vector<ToneMapCase> ToneMapCases() {
  std::vector<ToneMapCase> cases;
  for (const LayoutName& l : kLayouts) {
    for (const Padding& p : kToneMapPaddings) cases.push_back({l, p});
  }
  return cases;
}

class PaddedToneMapTest : public ::testing::TestWithParam<ToneMapCase> {};

TEST_P(PaddedToneMapTest, GivesThePackedCallsBytesAndLeavesThePadding) {
  const ToneMapCase& c = GetParam();
  const uint32_t w = c.padding.width, h = c.padding.height;
  uint32_t format = 0, order = 0;
  // Only format is used afterwards, to build the scene; order is there because the call fills
  // both.
  ASSERT_TRUE(LayoutToRecord(c.layout.layout, &format, &order));
  size_t chroma_rows = 0, chroma_row_bytes = 0;
  // Chroma geometry depends on the layout, so it is asked for rather than computed here. The null
  // arguments are outputs this test has no use for.
  ASSERT_EQ(hdrPlaneBytes(c.layout.layout, w, h, nullptr, nullptr, &chroma_rows, &chroma_row_bytes),
            HDR_STATUS_OK);
  // Built once, outside the loops, and never written, so the runs for different targets and thread
  // counts start from the same pixels. The last argument varies with the size: 70 by 33 gives
  // 2203.
  const test::Frame scene = test::SyntheticScene(w, h, format, w * 31 + h);

  // The packed reference is computed again for each target and thread count, so padded and packed
  // output are compared under equal conditions, not across targets. A failing ASSERT inside the
  // lambda returns from the lambda only, not from the test body.
  test::ForEachSimdTarget([&] {
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const hdrOptions options = OptionsFor(threads);
      // Tone mapping works in place: these copies go in as the input and come out as the expected
      // bytes.
      std::vector<uint8_t> want_luma = scene.luma, want_chroma = scene.chroma;
      // A chroma plane of no rows (height 1, vertically subsampled) still
      // needs an address.
      uint8_t no_rows = 0;
      // The two zeros are the strides and stand for rows without padding.
      const hdrFrame packed{
          want_luma.data(), want_chroma.empty() ? &no_rows : want_chroma.data(), 0, 0, w, h,
          c.layout.layout};
      ASSERT_EQ(hdrToneMapFrame(&packed, &options), HDR_STATUS_OK);

      // Filled from the untouched scene, not from want_luma, which by now holds the tone-mapped
      // result.
      GuardedPlane luma(scene.luma.data(), h, w, c.padding.luma_pad, c.padding.fenced);
      GuardedPlane chroma(scene.chroma.data(), chroma_rows, chroma_row_bytes, c.padding.chroma_pad,
                          c.padding.fenced);
      ASSERT_TRUE(luma.ok() && chroma.ok());
      const hdrFrame frame{
          luma.data(), chroma.data(),  luma.StrideArgument(), chroma.StrideArgument(), w,
          h,           c.layout.layout};
      ASSERT_EQ(hdrToneMapFrame(&frame, &options), HDR_STATUS_OK);
      // Packed gives the rows without their padding, so they compare directly with the packed
      // call's buffer. For a frame with no chroma rows, both chroma sides are empty.
      EXPECT_TRUE(luma.Packed() == want_luma) << "luma rows differ";
      EXPECT_TRUE(chroma.Packed() == want_chroma) << "chroma rows differ";
      size_t at = 0;
      // The condition is evaluated before the message is streamed, so the message shows the offset
      // stored in at by this check.
      EXPECT_TRUE(luma.OnlyRowsWritten(&at)) << "luma byte " << at << " outside the rows";
      EXPECT_TRUE(chroma.OnlyRowsWritten(&at)) << "chroma byte " << at << " outside the rows";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, PaddedToneMapTest, ::testing::ValuesIn(ToneMapCases()),
                         [](const ::testing::TestParamInfo<ToneMapCase>& i) {
                           return std::string(i.param.layout.name) + i.param.padding.name;
                         });

// ---- fusion -----------------------------------------------------------------

struct FuseCase {
  const char* name;
  uint32_t layout, width, height;
  // Frame 2's pads have no effect on the call when same_frame is set, because frame 2 then takes
  // frame 1's pointers and strides.
  size_t luma_pad1, chroma_pad1, luma_pad2, chroma_pad2;
  bool fenced;
  bool same_frame;  // frame 2 is frame 1's own planes
};
void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

// Only NV12 and NV21 with even sizes belong here: the test takes chroma as h / 2 rows of w bytes,
// so 324 by 244 gives 122 rows of 324. Another layout would need its geometry from hdrPlaneBytes,
// as in the tone-map test.
constexpr FuseCase kFuseCases[] = {
    {"Nv21OddPads", HDR_LAYOUT_NV21, 256, 192, 1, 3, 5, 7, false, false},
    {"Nv12OddPads", HDR_LAYOUT_NV12, 256, 192, 3, 1, 7, 5, false, false},
    {"Nv21OddWindowsLargePads", HDR_LAYOUT_NV21, 132, 132, 4097, 1029, 515, 4099, false, false},
    {"Nv12OnlyFrame2Padded", HDR_LAYOUT_NV12, 196, 128, 0, 0, 13, 2, false, false},
    {"Nv21OnlyChromaPadded", HDR_LAYOUT_NV21, 256, 192, 0, 6, 0, 10, false, false},
    {"Nv21FencedRows", HDR_LAYOUT_NV21, 324, 244, 0, 0, 0, 0, true, false},
    {"Nv12FencedRows", HDR_LAYOUT_NV12, 256, 192, 0, 0, 0, 0, true, false},
    {"Nv21SameFramePacked", HDR_LAYOUT_NV21, 256, 192, 0, 0, 0, 0, false, true},
    {"Nv12SameFramePadded", HDR_LAYOUT_NV12, 132, 132, 3, 5, 3, 5, false, true},
    {"Nv21SameFrameFenced", HDR_LAYOUT_NV21, 256, 192, 0, 0, 0, 0, true, true},
};

class PaddedFuseTest : public ::testing::TestWithParam<FuseCase> {};

TEST_P(PaddedFuseTest, GivesThePackedCallsBytesAndLeavesThePadding) {
  const FuseCase& c = GetParam();
  test::ScenePairOptions o;
  o.width = c.width;
  o.height = c.height;
  o.shift_x = 3;
  o.shift_y = -2;
  // Has to follow the layout, as the scene's chroma bytes are passed on without reordering. The
  // two-way choice covers just the layouts in kFuseCases.
  o.chroma_order = c.layout == HDR_LAYOUT_NV12 ? 1 : 0;
  const test::ScenePair pair = test::MakeScenePair(o);
  const test::GammaTables tables = test::TestGammaTables();
  const uint32_t w = c.width, h = c.height;
  // Frame 2 as the call reads it: frame 1 itself when they are one frame.
  const std::vector<uint8_t>& luma2 = c.same_frame ? pair.luma1 : pair.luma2;
  const std::vector<uint8_t>& chroma2 = c.same_frame ? pair.chroma1 : pair.chroma2;

  test::ForEachSimdTarget([&] {
    for (uint32_t threads : {1u, 2u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      hdrOptions options = OptionsFor(threads);
      for (int i = 0; i < 3; ++i) {
        // The options hold bare pointers into tables, which therefore has to outlive the calls.
        // The three entries share one table.
        options.inverseGamma[i] = tables.inverse.data();
        options.gamma[i] = tables.gamma.data();
      }
      std::vector<uint8_t> want_luma = pair.luma1, want_chroma = pair.chroma1;
      // In the same-frame cases the reference call still gets frame 2 in buffers of its own, with
      // frame 1's contents. The padded call below gets truly shared planes, so the comparison
      // shows that writing the result over frame 1 does not disturb what is read as frame 2.
      std::vector<uint8_t> packed_luma2 = luma2, packed_chroma2 = chroma2;
      const hdrFrame p1{want_luma.data(), want_chroma.data(), 0, 0, w, h, c.layout};
      const hdrFrame p2{packed_luma2.data(), packed_chroma2.data(), 0, 0, w, h, c.layout};
      uint32_t want_ratio = 0;
      ASSERT_EQ(hdrFuseFrames(&p1, &p2, &options, &want_ratio), HDR_STATUS_OK);

      GuardedPlane l1(pair.luma1.data(), h, w, c.luma_pad1, c.fenced);
      GuardedPlane c1(pair.chroma1.data(), h / 2, w, c.chroma_pad1, c.fenced);
      GuardedPlane l2(luma2.data(), h, w, c.luma_pad2, c.fenced);
      GuardedPlane c2(chroma2.data(), h / 2, w, c.chroma_pad2, c.fenced);
      ASSERT_TRUE(l1.ok() && c1.ok() && l2.ok() && c2.ok());
      const hdrFrame f1{l1.data(), c1.data(), l1.StrideArgument(), c1.StrideArgument(), w,
                        h,         c.layout};
      // Copying f1 copies its plane pointers and strides, so both arguments name the same memory.
      // l2 and c2 are then built but not passed to the call.
      const hdrFrame f2 =
          c.same_frame ? f1
                       : hdrFrame{l2.data(), c2.data(), l2.StrideArgument(), c2.StrideArgument(), w,
                                  h,         c.layout};
      uint32_t ratio = 0;
      ASSERT_EQ(hdrFuseFrames(&f1, &f2, &options, &ratio), HDR_STATUS_OK);
      EXPECT_EQ(ratio, want_ratio);
      // The fused picture is written over frame 1, so its planes are the ones compared with the
      // reference.
      EXPECT_TRUE(l1.Packed() == want_luma) << "luma rows differ";
      EXPECT_TRUE(c1.Packed() == want_chroma) << "chroma rows differ";
      size_t at = 0;
      EXPECT_TRUE(l1.OnlyRowsWritten(&at)) << "frame 1 luma byte " << at << " outside the rows";
      EXPECT_TRUE(c1.OnlyRowsWritten(&at)) << "frame 1 chroma byte " << at << " outside the rows";
      // Frame 2 is input only and must keep its bytes, rows and padding alike. With a shared frame
      // its planes are frame 1's, which are meant to change, and l2 and c2 took no part.
      if (!c.same_frame) {
        EXPECT_TRUE(l2.Packed() == luma2 && c2.Packed() == chroma2) << "frame 2 written";
        EXPECT_TRUE(l2.OnlyRowsWritten(&at)) << "frame 2 luma byte " << at;
        EXPECT_TRUE(c2.OnlyRowsWritten(&at)) << "frame 2 chroma byte " << at;
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Frames, PaddedFuseTest, ::testing::ValuesIn(kFuseCases),
                         [](const ::testing::TestParamInfo<FuseCase>& i) {
                           // The table's name is the whole case name, so two rows with the same
                           // name would clash when gtest registers them.
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hdr
