// Hostile arguments at the integrator API's edge, one row each: strides
// whose rows wrap the address space, a size whose planes do not fit a
// size_t, sizes far beyond the API's limit of 30834 a side (two the block
// grid would still take), a sink that longjmps out of the library, and
// planes that overlap. Every row is refused (or, for the sink, leaves no
// trace on the thread) with the caller's bytes untouched; frame 2 may still
// be frame 1 itself. Only the API's first version is used here, so that the
// same table runs against any release.
#include "taviro_hdr_api.h"

#include <gtest/gtest.h>
#include <setjmp.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/scene_pair.h"
#include "tests/support/synthetic_scene.h"

namespace hdr {
namespace {

// A 64 x 48 NV21 frame with its planes in buffers of their own, and the
// bytes it started with.
struct SmallFrame {
  test::Frame scene = test::SyntheticScene(64, 48, 0, 9);
  std::vector<uint8_t> luma = scene.luma, chroma = scene.chroma;
  hdrFrame frame{luma.data(), chroma.data(), 0, 0, 64, 48, HDR_LAYOUT_NV21};
  bool Untouched() const { return luma == scene.luma && chroma == scene.chroma; }
};

// A fusable 256 x 192 NV21 pair with its tables.
struct Pair {
  test::ScenePair pair = test::MakeScenePair([] {
    test::ScenePairOptions o;
    o.width = 256;
    o.height = 192;
    return o;
  }());
  const test::ScenePair original = pair;
  test::GammaTables tables = test::TestGammaTables();
  hdrFrame f1{pair.luma1.data(), pair.chroma1.data(), 0, 0, 256, 192, HDR_LAYOUT_NV21};
  hdrFrame f2{pair.luma2.data(), pair.chroma2.data(), 0, 0, 256, 192, HDR_LAYOUT_NV21};
  hdrOptions Options() const {
    hdrOptions o;
    hdrOptionsInit(&o);
    for (int i = 0; i < 3; ++i) {
      o.inverseGamma[i] = tables.inverse.data();
      o.gamma[i] = tables.gamma.data();
    }
    return o;
  }
  bool Untouched() const {
    return pair.luma1 == original.luma1 && pair.chroma1 == original.chroma1 &&
           pair.luma2 == original.luma2 && pair.chroma2 == original.chroma2;
  }
};

void ExpectRefusedUntouched(SmallFrame* f) {
  EXPECT_EQ(hdrToneMapFrame(&f->frame, nullptr), HDR_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(f->Untouched());
}

// The longjmp row: a sink that leaves the library by longjmp (the first
// time; any later line it is handed only counts), then what the thread's
// later calls do.
jmp_buf g_escape;
int g_dead_sink_calls = 0;
void EscapingSink(int, const char*, void*) {
  if (g_dead_sink_calls++ == 0) longjmp(g_escape, 1);
}

// The escaping call from deep in the stack, so that the dead call's frame
// (and the context in it) is not reused by the shallower calls after it.
__attribute__((noinline)) void EscapeFromDeepFrame(hdrFrame* frame) {
  volatile char depth[64 * 1024];
  depth[0] = 1;
  hdrOptions o;
  hdrOptionsInit(&o);
  o.logSink = EscapingSink;
  if (setjmp(g_escape) == 0) {
    const hdrStatus never = hdrToneMapFrame(frame, &o);
    (void)never;
    ADD_FAILURE() << "the sink did not run";
  }
  depth[1] = depth[0];
}

struct Heard {
  std::string text;
};
void HearLine(int, const char* line, void* user) { static_cast<Heard*>(user)->text += line; }
void HearRecordLine(int, const char*, const char* line, void* user) {
  static_cast<Heard*>(user)->text += line;
}

struct HostileCase {
  const char* name;
  void (*run)();
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostileCases[] = {
    {"LumaStrideSizeMax",
     [] {
       SmallFrame f;
       f.frame.lumaStride = SIZE_MAX;
       ExpectRefusedUntouched(&f);
     }},
    {"LumaStrideHalfSizeMax",
     [] {
       SmallFrame f;
       f.frame.lumaStride = SIZE_MAX / 2;
       ExpectRefusedUntouched(&f);
     }},
    {"StrideTimesRowsWraps",
     [] {
       // 47 rows after the first at this stride pass SIZE_MAX.
       SmallFrame f;
       f.frame.lumaStride = SIZE_MAX / 47 + 1;
       ExpectRefusedUntouched(&f);
     }},
    {"ChromaStrideQuarterSizeMax",
     [] {
       SmallFrame f;
       f.frame.chromaStride = SIZE_MAX / 4;
       ExpectRefusedUntouched(&f);
     }},
    {"Frame2StrideWraps",
     [] {
       Pair p;
       p.f2.lumaStride = SIZE_MAX;
       const hdrOptions o = p.Options();
       EXPECT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_BAD_ARGUMENT);
       EXPECT_TRUE(p.Untouched());
     }},
    {"PlaneBytesBeyondSizeT",
     [] {
       // 4:4:4 chroma of 4294967295 x 4294967295 is 2^65 bytes less a little.
       size_t luma = 7, chroma = 7, rows = 7, row_bytes = 7;
       EXPECT_EQ(hdrPlaneBytes(HDR_LAYOUT_NV42, 4294967295u, 4294967295u, &luma, &chroma, &rows,
                               &row_bytes),
                 HDR_STATUS_BAD_ARGUMENT);
       EXPECT_TRUE(luma == 7 && chroma == 7 && rows == 7 && row_bytes == 7);
     }},
    {"Nv61FourBillionWide",
     [] {
       // The block grid takes this width; its planes would need 24 GB.
       std::vector<uint8_t> luma(16, 1), chroma(16, 2);
       const hdrFrame f{luma.data(), chroma.data(), 0, 0, 4294967294u, 1, HDR_LAYOUT_NV61};
       EXPECT_EQ(hdrToneMapFrame(&f, nullptr), HDR_STATUS_BAD_ARGUMENT);
       EXPECT_TRUE(luma == std::vector<uint8_t>(16, 1) && chroma == std::vector<uint8_t>(16, 2));
     }},
    {"WidthTheGridTakesAbove30834",
     [] {
       std::vector<uint8_t> luma(30842 * 2, 90), chroma(30842, 128);
       const std::vector<uint8_t> luma_before = luma;
       const hdrFrame f{luma.data(), chroma.data(), 0, 0, 30842, 2, HDR_LAYOUT_NV12};
       EXPECT_EQ(hdrToneMapFrame(&f, nullptr), HDR_STATUS_BAD_ARGUMENT);
       EXPECT_TRUE(luma == luma_before);
     }},
    {"SinkThatLongjmps",
     [] {
       SmallFrame f;
       f.frame.width = 63;  // refused: its line goes to the sink, which escapes
       g_dead_sink_calls = 0;
       EscapeFromDeepFrame(&f.frame);
       ASSERT_EQ(g_dead_sink_calls, 1);
       // Later calls on this thread hear nothing of the escaped sink: the
       // record API's (its line at once, to the application's callback), one
       // without a sink and one with its own.
       Heard record;
       hdrSetLogCallback(HearRecordLine, &record);
       int32_t result = 0;
       hdrSingleFrameCore(nullptr, &result);
       hdrSetLogCallback(nullptr, nullptr);
       EXPECT_EQ(result, HDR_FAILURE);
       EXPECT_EQ(record.text, "hdrSingleFrameCore: null record\n");
       EXPECT_EQ(hdrToneMapFrame(&f.frame, nullptr), HDR_STATUS_BAD_ARGUMENT);
       Heard own;
       hdrOptions o;
       hdrOptionsInit(&o);
       o.logSink = HearLine;
       o.logUser = &own;
       EXPECT_EQ(hdrToneMapFrame(&f.frame, &o), HDR_STATUS_BAD_ARGUMENT);
       EXPECT_NE(own.text, "");
       EXPECT_EQ(g_dead_sink_calls, 1) << "a later call's line reached the escaped sink";
       EXPECT_TRUE(f.Untouched());
     }},
    {"OverlappingPlanes",
     [] {
       SmallFrame f;
       f.frame.chroma = f.luma.data() + 64 * 40;  // the last 8 luma rows
       ExpectRefusedUntouched(&f);
       Pair p;
       p.f1.chroma = p.pair.luma1.data() + 256;  // chroma row 0 is luma row 1
       const hdrOptions o = p.Options();
       EXPECT_EQ(hdrFuseFrames(&p.f1, &p.f2, &o, nullptr), HDR_STATUS_BAD_ARGUMENT);
       EXPECT_TRUE(p.Untouched());
       // Frame 2 is only read: it may be frame 1 itself.
       Pair same;
       EXPECT_EQ(hdrFuseFrames(&same.f1, &same.f1, &o, nullptr), HDR_STATUS_OK);
     }},
};

class HostileFrameTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFrameTest, IsRefusedWithNothingTouched) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Rows, HostileFrameTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace hdr
