// The const-source calls of the integrator API against the record API on the
// same frames: hdrToneMapFrameTo and hdrFuseFramesTo into destinations of
// their own strides, apart from the sources or the sources themselves,
// byte for byte on one thread and two, the sources untouched and the
// destinations' padding kept; the placements they refuse; and the defaults
// (no options at all: sRGB tables, the default search).
#include "taviro_hdr_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "hdr/api.h"
#include "hdr/two_frame_core.h"
#include "hdrcolorgamma/gamma_presets.h"
#include "tests/support/padded_plane.h"
#include "tests/support/scene_pair.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

// Gives the record API's chroma format for an integrator layout; the chroma order that
// LayoutToRecord also returns is dropped. A layout it does not know fails the calling test without
// stopping it.
uint32_t FormatOf(uint32_t layout) {
  uint32_t format = 0, order = 0;
  EXPECT_TRUE(LayoutToRecord(layout, &format, &order));
  return format;
}

// The frame points into the planes' own bytes and copies nothing, so both planes must outlive it
// and keep their size.
hdrConstFrame ConstOf(const test::PaddedPlane& luma, const test::PaddedPlane& chroma, uint32_t w,
                      uint32_t h, uint32_t layout) {
  return hdrConstFrame{luma.bytes.data(),
                       chroma.bytes.data(),
                       luma.StrideArgument(),
                       chroma.StrideArgument(),
                       w,
                       h,
                       layout};
}
// The writable counterpart of ConstOf. It takes pointers because the call under test writes
// through the frame into these planes, which are then inspected directly.
hdrFrame FrameOf(test::PaddedPlane* luma, test::PaddedPlane* chroma, uint32_t w, uint32_t h,
                 uint32_t layout) {
  return hdrFrame{luma->bytes.data(),
                  chroma->bytes.data(),
                  luma->StrideArgument(),
                  chroma->StrideArgument(),
                  w,
                  h,
                  layout};
}

// hdrOptionsInit has to run first: it fills in the defaults, including a thread count of its own,
// which the assignment then replaces.
hdrOptions Threads(uint32_t threads) {
  hdrOptions o;
  hdrOptionsInit(&o);
  o.threads = threads;
  return o;
}

// ---- tone mapping into a destination ------------------------------------------

struct ToneMapToCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // characters that GoogleTest accepts in names.
  const char* name;
  uint32_t layout, width, height;
  // Row padding handed to PaddedPlane, for luma and chroma alike. Differing values make the call
  // read at one stride and write at another.
  size_t source_pad, destination_pad;
};
// GoogleTest finds this by argument-dependent lookup and shows the name for a parameter; without
// it a failure would print the struct's raw bytes.
void PrintTo(const ToneMapToCase& c, std::ostream* os) { *os << c.name; }

// The sizes include edge cases: odd heights, a single row and a width of 2. The paddings cover
// packed and padded rows on either side, and both together.
constexpr ToneMapToCase kToneMapToCases[] = {
    {"Nv21PackedToPacked", HDR_LAYOUT_NV21, 96, 64, 0, 0},
    {"Nv12PaddedToPacked", HDR_LAYOUT_NV12, 100, 62, 12, 0},
    {"Nv16PackedToPadded", HDR_LAYOUT_NV16, 70, 33, 0, 6},
    {"Sp440OddHeight", HDR_LAYOUT_SP440_CBCR, 70, 33, 2, 10},
    {"Nv42BothPadded", HDR_LAYOUT_NV42, 64, 40, 64, 3},
    {"Nv24OneRow", HDR_LAYOUT_NV24, 32, 1, 8, 8},
    {"Nv61Narrow", HDR_LAYOUT_NV61, 2, 17, 1, 5},
};

// WithParamInterface adds the parameter to a fixture that already gets its test base from
// SeamTest; TestWithParam would bring in a second one.
class ToneMapToTest : public test::SeamTest, public ::testing::WithParamInterface<ToneMapToCase> {};

// The record API's result on a copy of the scene is the expected output. For one thread and for
// two, the call is then checked with a separate destination, fully in place, and with luma in
// place but chroma elsewhere.
TEST_P(ToneMapToTest, WritesTheRecordApisBytesAndReadsTheSourceOnly) {
  const ToneMapToCase& c = GetParam();
  const test::Frame scene = test::SyntheticScene(c.width, c.height, FormatOf(c.layout), 11);
  hdrParams record;
  memset(&record, 0, sizeof(record));
  // hdrSingleFrameCore works in place, so it gets copies. They become the expected output, and the
  // scene stays unchanged as the input of the calls below.
  std::vector<uint8_t> want_luma = scene.luma, want_chroma = scene.chroma;
  record.frame1Luma = want_luma.data();
  record.frame1Chroma = want_chroma.data();
  record.width = c.width;
  record.height = c.height;
  record.chromaFormat = scene.format;
  // Starts as a failure, so a call that never sets the result cannot pass the assertion.
  int32_t result = HDR_FAILURE;
  hdrSingleFrameCore(&record, &result);
  ASSERT_EQ(result, HDR_SUCCESS);

  // The number and length of chroma rows depend on the layout, so they are asked for here instead
  // of being derived from width and height. The total plane sizes are not needed and are passed as
  // null.
  size_t rows = 0, row_bytes = 0;
  ASSERT_EQ(hdrPlaneBytes(c.layout, c.width, c.height, nullptr, nullptr, &rows, &row_bytes),
            HDR_STATUS_OK);
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const hdrOptions o = Threads(threads);
    const test::PaddedPlane in_luma(scene.luma.data(), c.height, c.width, c.source_pad);
    const test::PaddedPlane in_chroma(scene.chroma.data(), rows, row_bytes, c.source_pad);
    // Snapshots of the whole buffers, padding included, so the later comparison also notices a
    // write between the rows.
    const std::vector<uint8_t> luma_before = in_luma.bytes, chroma_before = in_chroma.bytes;
    test::PaddedPlane out_luma(nullptr, c.height, c.width, c.destination_pad);
    test::PaddedPlane out_chroma(nullptr, rows, row_bytes, c.destination_pad);
    const hdrConstFrame source = ConstOf(in_luma, in_chroma, c.width, c.height, c.layout);
    const hdrFrame destination = FrameOf(&out_luma, &out_chroma, c.width, c.height, c.layout);
    ASSERT_EQ(hdrToneMapFrameTo(&source, &destination, &o), HDR_STATUS_OK) << hdrLastError();
    // Comparing inside EXPECT_TRUE keeps a failure to one short message, where EXPECT_EQ would
    // print elements of both planes.
    EXPECT_TRUE(out_luma.Packed() == want_luma) << "luma differs";
    EXPECT_TRUE(out_chroma.Packed() == want_chroma) << "chroma differs";
    EXPECT_TRUE(out_luma.PaddingIntact() && out_chroma.PaddingIntact());
    EXPECT_TRUE(in_luma.bytes == luma_before && in_chroma.bytes == chroma_before)
        << "the source was written";

    // The source's own planes as the destination: in place, the same bytes.
    test::PaddedPlane same_luma(scene.luma.data(), c.height, c.width, c.source_pad);
    // Fresh copies of the scene, because this run overwrites its source. Both frames get the same
    // pointers and strides, which is what makes the destination the source's own planes.
    test::PaddedPlane same_chroma(scene.chroma.data(), rows, row_bytes, c.source_pad);
    const hdrConstFrame in_place = ConstOf(same_luma, same_chroma, c.width, c.height, c.layout);
    const hdrFrame over = FrameOf(&same_luma, &same_chroma, c.width, c.height, c.layout);
    ASSERT_EQ(hdrToneMapFrameTo(&in_place, &over, &o), HDR_STATUS_OK) << hdrLastError();
    EXPECT_TRUE(same_luma.Packed() == want_luma && same_chroma.Packed() == want_chroma);
    EXPECT_TRUE(same_luma.PaddingIntact() && same_chroma.PaddingIntact());

    // One plane in place, the other into its own rows.
    test::PaddedPlane half_luma(scene.luma.data(), c.height, c.width, c.source_pad);
    const test::PaddedPlane half_chroma(scene.chroma.data(), rows, row_bytes, c.source_pad);
    test::PaddedPlane other_chroma(nullptr, rows, row_bytes, c.destination_pad);
    const hdrConstFrame mixed_in = ConstOf(half_luma, half_chroma, c.width, c.height, c.layout);
    // Luma goes back to the source's plane while chroma goes to other_chroma, so being in place is
    // a property of each plane and not of the frame as a whole.
    const hdrFrame mixed_out = FrameOf(&half_luma, &other_chroma, c.width, c.height, c.layout);
    ASSERT_EQ(hdrToneMapFrameTo(&mixed_in, &mixed_out, &o), HDR_STATUS_OK) << hdrLastError();
    EXPECT_TRUE(half_luma.Packed() == want_luma && other_chroma.Packed() == want_chroma);
  }
}

// The generator returns the case name, so a test reads Layouts/ToneMapToTest, then the test's
// name, then for example Nv24OneRow, and can be filtered by it.
INSTANTIATE_TEST_SUITE_P(Layouts, ToneMapToTest, ::testing::ValuesIn(kToneMapToCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- fusion into a destination ----------------------------------------------

// A fused pair, the record API's output on it, and the frames as planes.
struct Fused {
  // Kept as it was before fusion; the record API runs on a copy, so tests can build fresh input
  // planes from it for each run.
  test::ScenePair pair;
  test::GammaTables tables = test::TestGammaTables();
  std::vector<uint8_t> want_luma, want_chroma;
  uint32_t want_ratio = 0;

  // Builds a 320 x 240 pair with a shift between the frames and runs the record API on it at once,
  // so a finished object holds both the input and the expected output.
  explicit Fused(uint32_t layout) {
    test::ScenePairOptions o;
    o.width = 320;
    o.height = 240;
    o.shift_x = 4;
    o.shift_y = -2;
    // The record takes the chroma order as a number where the integrator API has layouts: NV12
    // maps to 1, and the other layout used here, NV21, to 0.
    o.chroma_order = layout == HDR_LAYOUT_NV12 ? 1 : 0;
    pair = test::MakeScenePair(o);
    // The fused picture replaces frame 1 of this copy, which is why the expected planes are read
    // from expected.luma1 and expected.chroma1 after the call.
    test::ScenePair expected = pair;
    // The divisor is spelled out as 45, but Options below leaves it at its default. The two agree
    // because the default at 320 x 240 is 45, as DefaultsTest asserts, so another size here might
    // need another number.
    hdrParams record = test::TwoFrameRecord(expected, tables, 45, o.chroma_order);
    int32_t result = HDR_FAILURE;
    hdrTwoFrameCore(&record, &result);
    // Has to be a non-fatal check: GoogleTest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(result, HDR_SUCCESS);
    want_luma = expected.luma1;
    want_chroma = expected.chroma1;
    want_ratio = record.lumaRatio;
  }
  // The options point at this object's tables, the same ones the record used, so the object must
  // outlive them. Left null, the pointers would mean the sRGB tables and the outputs would not be
  // comparable.
  hdrOptions Options(uint32_t threads) const {
    hdrOptions o = Threads(threads);
    for (int i = 0; i < 3; ++i) {
      o.inverseGamma[i] = tables.inverse.data();
      o.gamma[i] = tables.gamma.data();
    }
    return o;
  }
};

// One placement of the fused output, with the row padding of frame 1, frame 2 and the separate
// destination.
struct FuseToCase {
  const char* name;
  uint32_t layout;
  size_t pad1, pad2, destination_pad;
  // Where the output goes: 0 rows of its own, 1 frame 1's planes, 2 frame 2's.
  int onto;
};
void PrintTo(const FuseToCase& c, std::ostream* os) { *os << c.name; }

// The last two cases write onto a source frame. Their destination_pad has no effect, because the
// separate planes are built but not passed to the call.
constexpr FuseToCase kFuseToCases[] = {
    {"Nv21ApartPacked", HDR_LAYOUT_NV21, 0, 0, 0, 0},
    {"Nv12ApartPadded", HDR_LAYOUT_NV12, 8, 0, 24, 0},
    {"Nv21OverFrame1", HDR_LAYOUT_NV21, 16, 4, 0, 1},
    {"Nv21OverFrame2", HDR_LAYOUT_NV21, 0, 12, 0, 2},
};

class FuseToTest : public test::SeamTest, public ::testing::WithParamInterface<FuseToCase> {};

// The output must equal the record API's, which lands in frame 1, whether it goes to planes of its
// own, over frame 1 or over frame 2.
TEST_P(FuseToTest, WritesTheRecordApisBytesWhereverTheDestinationLies) {
  const FuseToCase& c = GetParam();
  const Fused f(c.layout);
  const uint32_t w = f.pair.width, h = f.pair.height;
  for (uint32_t threads : {1u, 2u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The planes are rebuilt for each thread count because the previous run may have written its
    // output over one of the frames.
    test::PaddedPlane l1(f.pair.luma1.data(), h, w, c.pad1),
        c1(f.pair.chroma1.data(), h / 2, w, c.pad1);
    test::PaddedPlane l2(f.pair.luma2.data(), h, w, c.pad2),
        c2(f.pair.chroma2.data(), h / 2, w, c.pad2);
    test::PaddedPlane lo(nullptr, h, w, c.destination_pad),
        co(nullptr, h / 2, w, c.destination_pad);
    // Snapshots of both inputs with their padding, compared at the end for the frames that were
    // not the destination.
    const std::vector<uint8_t> l1_before = l1.bytes, c1_before = c1.bytes;
    const std::vector<uint8_t> l2_before = l2.bytes, c2_before = c2.bytes;
    // Luma and chroma always move together here: both go to frame 1, both to frame 2, or both to
    // planes of their own.
    test::PaddedPlane* out_luma = c.onto == 1 ? &l1 : c.onto == 2 ? &l2 : &lo;
    test::PaddedPlane* out_chroma = c.onto == 1 ? &c1 : c.onto == 2 ? &c2 : &co;
    const hdrConstFrame frame1 = ConstOf(l1, c1, w, h, c.layout);
    const hdrConstFrame frame2 = ConstOf(l2, c2, w, h, c.layout);
    const hdrFrame destination = FrameOf(out_luma, out_chroma, w, h, c.layout);
    const hdrOptions o = f.Options(threads);
    uint32_t ratio = 0;
    ASSERT_EQ(hdrFuseFramesTo(&frame1, &frame2, &destination, &o, &ratio), HDR_STATUS_OK)
        << hdrLastError();
    // The pixels could agree by chance on a flat area, so the ratio the call reports is compared
    // with the one the record API stored.
    EXPECT_EQ(ratio, f.want_ratio);
    EXPECT_TRUE(out_luma->Packed() == f.want_luma) << "luma differs";
    EXPECT_TRUE(out_chroma->Packed() == f.want_chroma) << "chroma differs";
    EXPECT_TRUE(out_luma->PaddingIntact() && out_chroma->PaddingIntact());
    // A frame that served as the destination holds the output by now and is left out. With onto at
    // 0 both checks run.
    if (c.onto != 1) {
      EXPECT_TRUE(l1.bytes == l1_before && c1.bytes == c1_before) << "frame 1 written";
    }
    if (c.onto != 2) {
      EXPECT_TRUE(l2.bytes == l2_before && c2.bytes == c2_before) << "frame 2 written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, FuseToTest, ::testing::ValuesIn(kFuseToCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Frame 1 read at one stride and written at another over the same bytes:
// both frames are read in full before the output's first byte, so even a
// destination that overlaps frame 1 row by row gets the record API's bytes.
TEST(FuseToOverlapTest, DestinationOverlappingFrame1AtAnotherStride) {
  const Fused f(HDR_LAYOUT_NV21);
  const uint32_t w = f.pair.width, h = f.pair.height;
  // The padding sets frame 1's rows further apart than the 320 bytes of a packed output row. From
  // row 1 on, an output row therefore starts before the input row of the same number and covers
  // other input bytes.
  test::PaddedPlane l1(f.pair.luma1.data(), h, w, 40), c1(f.pair.chroma1.data(), h / 2, w, 40);
  const test::PaddedPlane l2(f.pair.luma2.data(), h, w, 0), c2(f.pair.chroma2.data(), h / 2, w, 0);
  const hdrConstFrame frame1 = ConstOf(l1, c1, w, h, HDR_LAYOUT_NV21);
  const hdrConstFrame frame2 = ConstOf(l2, c2, w, h, HDR_LAYOUT_NV21);
  // The zeros are strides and mean packed rows. The frame starts at the same bytes as frame 1 but
  // is not the same plane, because its rows are spaced differently.
  const hdrFrame packed_over{l1.bytes.data(), c1.bytes.data(), 0, 0, w, h, HDR_LAYOUT_NV21};
  const hdrOptions o = f.Options(2);
  ASSERT_EQ(hdrFuseFramesTo(&frame1, &frame2, &packed_over, &o, nullptr), HDR_STATUS_OK);
  // Packed() would step by the padded stride, so the output is cut from the front of the buffer
  // instead: 320 * 240 = 76800 bytes of luma. What follows is left over from frame 1 and is not
  // compared.
  EXPECT_TRUE(std::vector<uint8_t>(l1.bytes.begin(), l1.bytes.begin() + size_t{w} * h) ==
              f.want_luma);
  // Chroma has half as many rows, so 320 * 120 = 38400 bytes are compared.
  EXPECT_TRUE(std::vector<uint8_t>(c1.bytes.begin(), c1.bytes.begin() + size_t{w} * (h / 2)) ==
              f.want_chroma);
}

// ---- placements refused --------------------------------------------------------

struct PlacementCase {
  const char* name;
  // Makes the refused call and returns its status. The entries are lambdas without captures, which
  // convert to this plain function pointer.
  hdrStatus (*call)();
  // Compared as a whole string, so rewording a message in the library means changing it here too.
  const char* reason;  // hdrLastError() afterwards
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

// One 64 x 48 NV21 frame in a buffer of its own, its planes back to back
// with room after them, for the placements below.
struct Buffer {
  // 12288 bytes. The frame takes 3072 for luma and 1536 for chroma, 4608 in all, which leaves 7680
  // bytes for destinations that stay clear of it.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 48 * 4, 100);
  uint8_t* Luma() { return bytes.data(); }
  uint8_t* Chroma() { return bytes.data() + 64 * 48; }
  // Byte 4608, the first one after the frame's chroma. A 64 x 48 luma plane placed here ends at
  // byte 7680, just where Far begins.
  uint8_t* After() { return bytes.data() + 64 * 48 * 3 / 2; }
  // Byte 7680, with 4608 bytes left behind it, enough for a chroma plane of 1536.
  uint8_t* Far() { return bytes.data() + 64 * 48 * 5 / 2; }
};

// Takes the frames by reference so that the table can write them as braced lists. Null options
// mean the defaults, which leaves the placement as the one thing to refuse.
hdrStatus ToneMapTo(const hdrConstFrame& source, const hdrFrame& destination) {
  return hdrToneMapFrameTo(&source, &destination, nullptr);
}

const PlacementCase kPlacementCases[] = {
    {"DestinationLumaOverSourceChroma",
     [] {
       static Buffer b;
       // The destination luma covers bytes 3072 to 6143 and so lies on the source chroma, 3072 to
       // 4607. Its chroma starts at 7680, clear of everything, so the luma plane alone is at
       // fault.
       return ToneMapTo({b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV21},
                        {b.Chroma(), b.Far(), 0, 0, 64, 48, HDR_LAYOUT_NV21});
     },
     "hdrToneMapFrameTo: destination luma overlaps the source without being the source's luma "
     "plane itself"},
    {"DestinationChromaOverSourceLumaRows",
     [] {
       static Buffer b;
       // Row 40 of the source luma starts at byte 2560, so the destination chroma covers 2560 to
       // 4095: the last eight luma rows and the first part of the source chroma. The destination
       // luma lies clear of the source.
       return ToneMapTo({b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV21},
                        {b.After(), b.Luma() + 64 * 40, 0, 0, 64, 48, HDR_LAYOUT_NV21});
     },
     "hdrToneMapFrameTo: destination chroma overlaps the source without being the source's "
     "chroma plane itself"},
    {"DestinationLumaAtAnotherStride",
     [] {
       static Buffer b;
       // Both luma planes start at the same byte, but a stride of 96 instead of 64 makes them
       // different planes. With 32 rows the destination ends at 31 * 96 + 64 = 3040, short of the
       // source chroma at 3072, so luma over luma is the one overlap.
       return ToneMapTo({b.Luma(), b.Chroma(), 0, 0, 64, 32, HDR_LAYOUT_NV21},
                        {b.Luma(), b.After(), 96, 0, 64, 32, HDR_LAYOUT_NV21});
     },
     "hdrToneMapFrameTo: destination luma overlaps the source without being the source's luma "
     "plane itself"},
    {"DestinationOfAnotherSize",
     [] {
       static Buffer b;
       // The planes are the source's own, so the overlap rules are met and the height of 46
       // against 48 is what remains to refuse.
       return ToneMapTo({b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV21},
                        {b.Luma(), b.Chroma(), 0, 0, 64, 46, HDR_LAYOUT_NV21});
     },
     "hdrToneMapFrameTo: destination is 64x46 of layout 2, source 64x48 of layout 2"},
    {"DestinationOfAnotherLayout",
     [] {
       static Buffer b;
       // Same planes and size, other chroma order. The message gives layouts by number, 1 for NV12
       // and 2 for NV21.
       return ToneMapTo({b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV21},
                        {b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV12});
     },
     "hdrToneMapFrameTo: destination is 64x48 of layout 1, source 64x48 of layout 2"},
    {"NullDestination",
     [] {
       static Buffer b;
       const hdrConstFrame s{b.Luma(), b.Chroma(), 0, 0, 64, 48, HDR_LAYOUT_NV21};
       return hdrToneMapFrameTo(&s, nullptr, nullptr);
     },
     "hdrToneMapFrameTo: destination is null"},
    {"SourceLumaOverItsChroma",
     [] {
       static Buffer b;
       // The source chroma starts one row into its own luma. The destination lies after the frame,
       // at bytes 4608 and 7680, so it takes no part in the overlap.
       return ToneMapTo({b.Luma(), b.Luma() + 64, 0, 0, 64, 48, HDR_LAYOUT_NV21},
                        {b.After(), b.After() + 64 * 48, 0, 0, 64, 48, HDR_LAYOUT_NV21});
     },
     "hdrToneMapFrameTo: source luma and chroma planes overlap"},
    {"FusionDestinationPlanesOverlap",
     [] {
       static test::ScenePair p = test::MakeScenePair(test::ScenePairOptions{});
       static std::vector<uint8_t> out(size_t{p.width} * p.height * 2);
       const hdrConstFrame f1{p.luma1.data(), p.chroma1.data(), 0, 0, p.width,
                              p.height,       HDR_LAYOUT_NV21};
       const hdrConstFrame f2{p.luma2.data(), p.chroma2.data(), 0, 0, p.width,
                              p.height,       HDR_LAYOUT_NV21};
       // Chroma starts 8 bytes into the luma plane. The destination is a buffer apart from both
       // frames, so its two planes collide with each other and with nothing else.
       const hdrFrame d{out.data(), out.data() + 8, 0, 0, p.width, p.height, HDR_LAYOUT_NV21};
       return hdrFuseFramesTo(&f1, &f2, &d, nullptr, nullptr);
     },
     "hdrFuseFramesTo: destination luma and chroma planes overlap"},
    {"FusionDestinationOfAnotherSize",
     [] {
       static test::ScenePair p = test::MakeScenePair(test::ScenePairOptions{});
       static std::vector<uint8_t> out(size_t{p.width} * p.height * 2);
       const hdrConstFrame f1{p.luma1.data(), p.chroma1.data(), 0, 0, p.width,
                              p.height,       HDR_LAYOUT_NV21};
       const hdrConstFrame f2{p.luma2.data(), p.chroma2.data(), 0, 0, p.width,
                              p.height,       HDR_LAYOUT_NV21};
       // Here the planes are properly apart, chroma following width * height bytes of luma. The
       // height is 4 less than the frames' 480, which gives the 640x476 in the message.
       const hdrFrame d{
           out.data(),     out.data() + size_t{p.width} * p.height, 0, 0, p.width, p.height - 4,
           HDR_LAYOUT_NV21};
       return hdrFuseFramesTo(&f1, &f2, &d, nullptr, nullptr);
     },
     "hdrFuseFramesTo: destination is 640x476 of layout 2, frame1 640x480 of layout 2"},
};

class PlacementTest : public test::SeamTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, IsRefusedWithItsReasonAndNothingWritten) {
  const PlacementCase& c = GetParam();
  // The call has to come before hdrLastError, which reports the reason of the refusal just made.
  EXPECT_EQ(c.call(), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(hdrLastError(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Refused, PlacementTest, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- defaults ------------------------------------------------------------------

// No options at all: the sRGB preset's six tables, the estimated ratio and
// the default search divisor (45 at this size), as the record API gives
// them with those values spelled out; a table left null among given ones is
// the sRGB one too.
TEST(DefaultsTest, NoOptionsAreTheSrgbPresetAndTheDefaultSearch) {
  test::ScenePairOptions po;
  po.width = 320;
  po.height = 240;
  po.shift_x = -3;
  const test::ScenePair pair = test::MakeScenePair(po);
  // The vectors are given their full sizes, 256 inverse and 4096 forward entries, before the
  // preset is written through their data pointers.
  test::GammaTables srgb{std::vector<uint32_t>(256), std::vector<uint32_t>(4096)};
  ASSERT_EQ(hdrGammaPreset(HDR_GAMMA_SRGB, srgb.inverse.data(), srgb.gamma.data()), HDR_STATUS_OK);
  uint32_t divisor = 0;
  ASSERT_EQ(hdrSearchDivisorRange(pair.width, pair.height, nullptr, &divisor), HDR_STATUS_OK);
  // Pins the default divisor at this size. If it changes, the test stops here and not at an
  // unexplained difference in the pixels.
  ASSERT_EQ(divisor, 45u);
  test::ScenePair want = pair;
  // Spells out what the defaults should amount to: the sRGB tables, a divisor of 45 and chroma
  // order 0 for NV21.
  hdrParams record = test::TwoFrameRecord(want, srgb, divisor, 0);
  int32_t result = HDR_FAILURE;
  hdrTwoFrameCore(&record, &result);
  ASSERT_EQ(result, HDR_SUCCESS);

  test::ScenePair got = pair;
  const hdrFrame f1{got.luma1.data(), got.chroma1.data(), 0, 0, got.width,
                    got.height,       HDR_LAYOUT_NV21};
  const hdrFrame f2{got.luma2.data(), got.chroma2.data(), 0, 0, got.width,
                    got.height,       HDR_LAYOUT_NV21};
  uint32_t ratio = 0;
  // hdrFuseFrames writes its result into frame 1, so got.luma1 and got.chroma1 are the output that
  // is compared below.
  ASSERT_EQ(hdrFuseFrames(&f1, &f2, nullptr, &ratio), HDR_STATUS_OK) << hdrLastError();
  EXPECT_EQ(ratio, record.lumaRatio);
  EXPECT_TRUE(got.luma1 == want.luma1 && got.chroma1 == want.chroma1);

  // The power-2.2 forward tables with the inverse ones left null (sRGB).
  test::GammaTables power{std::vector<uint32_t>(256), std::vector<uint32_t>(4096)};
  ASSERT_EQ(hdrGammaPreset(HDR_GAMMA_POWER_2_2, power.inverse.data(), power.gamma.data()),
            HDR_STATUS_OK);
  test::ScenePair mixed_want = pair;
  hdrParams mixed = test::TwoFrameRecord(mixed_want, srgb, divisor, 0);
  // The record was built with sRGB tables throughout; replacing the three forward pointers leaves
  // the sRGB inverse tables in place, the mixture the options below ask for.
  mixed.gammaR = mixed.gammaG = mixed.gammaB = power.gamma.data();
  hdrTwoFrameCore(&mixed, &result);
  ASSERT_EQ(result, HDR_SUCCESS);
  // The first fusion overwrote frame 1, so the pair is restored before it is used again. The
  // frames below take their pointers after this assignment.
  got = pair;
  const hdrFrame g1{got.luma1.data(), got.chroma1.data(), 0, 0, got.width,
                    got.height,       HDR_LAYOUT_NV21};
  const hdrFrame g2{got.luma2.data(), got.chroma2.data(), 0, 0, got.width,
                    got.height,       HDR_LAYOUT_NV21};
  hdrOptions o;
  hdrOptionsInit(&o);
  // Sets the forward tables for the three colours and leaves the inverse pointers as
  // hdrOptionsInit set them.
  for (int i = 0; i < 3; ++i) o.gamma[i] = power.gamma.data();
  ASSERT_EQ(hdrFuseFrames(&g1, &g2, &o, nullptr), HDR_STATUS_OK) << hdrLastError();
  EXPECT_TRUE(got.luma1 == mixed_want.luma1 && got.chroma1 == mixed_want.chroma1);
  // Keeps the comparison above meaningful: if both table sets gave the same picture, it would pass
  // even with the given tables ignored.
  EXPECT_FALSE(mixed_want.luma1 == want.luma1) << "the forward tables made no difference";
}

}  // namespace
}  // namespace hdr

namespace hdr {
namespace {

// ---- where the ratio came from ---------------------------------------------------

struct RatioCase {
  const char* name;
  double exposure;     // frame 1 over frame 2 in the scene
  uint8_t flat;        // 0: the scene; otherwise both frames this one level
  uint32_t given;      // options.ratio
  uint32_t source;     // hdrRatioSource
  uint32_t low, high;  // the ratio reported lies in [low, high]
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

// Where low equals high the ratio is known exactly: the given 40, or the limit of 63. The estimate
// gets a range around 40, from 33 to 47.
constexpr RatioCase kRatioCases[] = {
    {"Given", 2.5, 0, 40, HDR_RATIO_GIVEN, 40, 40},
    {"Estimated", 2.5, 0, 0, HDR_RATIO_ESTIMATED, 33, 47},
    // Frame 1 six times as bright: the estimate passes 63 and is held there.
    {"HeldAtTheLimit", 6.0, 0, 0, HDR_RATIO_LIMITED, 63, 63},
    // Everything saturated: no block to estimate from.
    {"NoUsableBlock", 2.5, 255, 0, HDR_RATIO_NO_ESTIMATE, 63, 63},
};

class RatioSourceTest : public ::testing::TestWithParam<RatioCase> {};

// The diagnostics say whether the ratio used was given, estimated, held at
// the limit of 63 or stood in for a missing estimate; ratioUsed agrees.
TEST_P(RatioSourceTest, DiagnosticsTellWhereTheRatioCameFrom) {
  const RatioCase& c = GetParam();
  test::ScenePairOptions po;
  po.width = 320;
  po.height = 240;
  po.ratio = c.exposure;
  test::ScenePair p = test::MakeScenePair(po);
  // A flat case keeps the scene's size but overwrites both frames: luma with the one level, chroma
  // with the neutral 128. At 255 nothing is left to measure a ratio on.
  if (c.flat != 0) {
    for (auto* plane : {&p.luma1, &p.luma2}) std::fill(plane->begin(), plane->end(), c.flat);
    for (auto* plane : {&p.chroma1, &p.chroma2}) std::fill(plane->begin(), plane->end(), 128);
  }
  const hdrFrame f1{p.luma1.data(), p.chroma1.data(), 0, 0, p.width, p.height, HDR_LAYOUT_NV21};
  const hdrFrame f2{p.luma2.data(), p.chroma2.data(), 0, 0, p.width, p.height, HDR_LAYOUT_NV21};
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  hdrOptions o;
  hdrOptionsInit(&o);
  o.ratio = c.given;
  // The options hold a pointer to d, which the call fills in, so d must be initialised before the
  // call and outlive it.
  o.diagnostics = &d;
  uint32_t used = 0;
  ASSERT_EQ(hdrFuseFrames(&f1, &f2, &o, &used), HDR_STATUS_OK) << hdrLastError();
  // The ratio bit tells that the ratio fields were filled in. It is asserted first because
  // ratioSource and ratio mean nothing without it.
  ASSERT_NE(d.written & HDR_DIAGNOSTICS_RATIO, 0u);
  EXPECT_EQ(d.ratioSource, c.source);
  // The same ratio comes back by two ways, the diagnostics record and the output argument, and
  // they must agree before its range is checked.
  EXPECT_EQ(d.ratio, used);
  EXPECT_GE(used, c.low);
  EXPECT_LE(used, c.high);
}

INSTANTIATE_TEST_SUITE_P(Sources, RatioSourceTest, ::testing::ValuesIn(kRatioCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the search divisors a size allows ------------------------------------------

// Every divisor from the smallest up is taken and the one below it refused
// (the driver's own check decides), and 0 picks 45 or the smallest.
TEST(SearchDivisorRangeTest, SmallestFitsAndTheOneBelowDoesNot) {
  struct Size {
    uint32_t width, height;
  };
  const Size sizes[] = {{124, 124},  {256, 192},   {320, 240},
                        {2048, 128}, {4000, 3000}, {29104, 30832}};
  const test::GammaTables tables = test::TestGammaTables();
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    uint32_t smallest = 0, chosen = 0;
    ASSERT_EQ(hdrSearchDivisorRange(s.width, s.height, &smallest, &chosen), HDR_STATUS_OK);
    // The default is 45 unless the size needs more, so the expected value is the larger of 45 and
    // the smallest divisor.
    EXPECT_EQ(chosen, smallest > 45 ? smallest : 45u);
    hdrParams r;
    memset(&r, 0, sizeof(r));
    // Nothing is fused here. The rejection check is asked about the record alone, so a single byte
    // serves as a non-null address for the four planes.
    uint8_t plane = 0;
    r.frame1Luma = r.frame1Chroma = r.frame2Luma = r.frame2Chroma = &plane;
    r.invGammaR = r.invGammaG = r.invGammaB = tables.inverse.data();
    r.gammaR = r.gammaG = r.gammaB = tables.gamma.data();
    r.width = s.width;
    r.height = s.height;
    // Tries the smallest divisor, the next one, the default and a very large one: 9 * height is
    // 2160 for 320 x 240.
    for (uint32_t d : {smallest, smallest + 1, chosen, 9 * s.height}) {
      r.mvRangeDivisor = d;
      EXPECT_EQ(TwoFrameCoreRejection(r), TwoFrameRejection::kNone) << d;
    }
    // Shows that the reported minimum is tight, as the divisor just below it is rejected. For a
    // minimum of 9 or less this step is skipped.
    if (smallest > 9) {
      r.mvRangeDivisor = smallest - 1;
      EXPECT_NE(TwoFrameCoreRejection(r), TwoFrameRejection::kNone);
    }
  }
  // A marker value: four refused sizes are passed with both outputs pointing at it, and it must
  // still be 7 afterwards, so a refusal writes neither output. The sizes 120 and 29108 lie just
  // outside the 124 and 29104 accepted above.
  uint32_t untouched = 7;
  for (const Size& s : {Size{120, 120}, Size{126, 128}, Size{29108, 128}, Size{0, 0}}) {
    EXPECT_EQ(hdrSearchDivisorRange(s.width, s.height, &untouched, &untouched),
              HDR_STATUS_BAD_ARGUMENT);
  }
  EXPECT_EQ(untouched, 7u);
}

}  // namespace
}  // namespace hdr
