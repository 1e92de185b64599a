// The tool against the library: its raw outputs equal the library's calls
// on the same frames, its stage-by-stage run (behind the debug pictures)
// reproduces the two-frame call, and the demo writes every file it lists.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "taviro_hdr.h"
#include "tools/commands.h"
#include "tools/frame.h"
#include "tools/gamma_tables.h"
#include "tools/image_io.h"
#include "tools/pipelines.h"
#include "tools/scene.h"
#include "tools/tool_test_support.h"

namespace tool {
namespace {

using testing_support::RunTool;
using testing_support::ScratchDir;
using testing_support::Slurp;
using testing_support::Spit;

// Most of these tests make a picture pair with MakeScenePair, turn it into frames with RgbToFrame,
// and compare two routes over the same bytes. The command-line tool gets them as raw files, luma
// first and chroma pairs after; the library gets them as pointers into memory. No expected picture
// is stored: the library's result is the reference. The library calls write over frame 1, so files
// are written and copies taken before the call. The later tests call Fuse, CheckFuseGeometry and
// MakeDemo directly and check reported stages, limits and file lists.
std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// The tool learns the layout from ext and extra, while the library is told it through chroma, so
// the three must agree in a row. A .yuv name alone is not relied on, hence the --format there.
struct SingleCase {
  const char* name;
  const char* ext;
  const char* extra;
  Chroma chroma;
  uint32_t width, height;
};

TEST(ToolOutput, SingleEqualsTheLibraryCall) {
  const SingleCase cases[] = {
      {"Nv21", "nv21", "", Chroma::k420, 320, 240},
      {"Nv16", "nv16", "", Chroma::k422, 200, 130},
      {"Yuv440", "yuv", "--format 440", Chroma::k440, 96, 64},
      {"Nv42", "nv42", "", Chroma::k444, 130, 98},
  };
  const std::string dir = ScratchDir();
  for (const SingleCase& c : cases) {
    ScenePair pair;
    MakeScenePair(c.width, c.height, 4, &pair);
    Frame frame;
    RgbToFrame(pair.longExposure, c.chroma, false, &frame);
    // The raw file is the luma plane followed directly by the interleaved pairs. For 320x240 4:2:0
    // that is 76800 + 38400 = 115200 bytes.
    std::vector<uint8_t> bytes = frame.luma;
    bytes.insert(bytes.end(), frame.pairs.begin(), frame.pairs.end());
    const std::string in = dir + "/in-" + c.name + "." + c.ext,
                      out = dir + "/out-" + c.name + "." + c.ext;
    // This must come before the library call below, which overwrites bytes with its result.
    Spit(in, bytes);
    ASSERT_EQ(
        RunTool("single " + in + " " + out + " --size " + Size(c.width, c.height) + " " + c.extra),
        0)
        << c.name;

    hdrParams params;
    // Clears the fields this test does not set, such as the frame 2 pointers, which would
    // otherwise hold stack garbage.
    std::memset(&params, 0, sizeof(params));
    params.frame1Luma = bytes.data();
    // Chroma starts where luma ends, at width x height. The size_t cast keeps the product out of
    // 32-bit arithmetic.
    params.frame1Chroma = bytes.data() + size_t{c.width} * c.height;
    params.width = c.width;
    params.height = c.height;
    params.chromaFormat = static_cast<uint32_t>(c.chroma);
    // Starting from failure means a call that never writes its result cannot pass the check.
    int32_t result = HDR_FAILURE;
    hdrSingleFrameCore(&params, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
    // By now bytes holds the library's output, not the input. Comparing whole vectors also catches
    // an output file of the wrong length.
    EXPECT_EQ(Slurp(out), bytes) << c.name;
  }
}

// Several inputs at once run each call on one thread: every layout, both
// pair orders, equal to the record call on two threads.
TEST(ToolOutput, ToneMapOnOneThreadEqualsTheLibraryCall) {
  ScenePair pair;
  // At 130x98 the halved chroma sides are odd, 65 and 49, so 4:2:0 has neither an even pair count
  // per row nor an even row count.
  MakeScenePair(130, 98, 4, &pair);
  for (Chroma chroma : {Chroma::k420, Chroma::k422, Chroma::k440, Chroma::k444}) {
    for (bool cbFirst : {false, true}) {
      Frame frame;
      RgbToFrame(pair.longExposure, chroma, cbFirst, &frame);
      // The copy is taken before either run, because both work in place: want goes through the
      // library and frame through ToneMapSingle.
      Frame want = frame;
      hdrParams params;
      std::memset(&params, 0, sizeof(params));
      params.frame1Luma = want.luma.data();
      params.frame1Chroma = want.pairs.data();
      params.width = want.width;
      params.height = want.height;
      // The cast relies on the Chroma enumerators having the same numbers as the record's
      // chromaFormat.
      params.chromaFormat = static_cast<uint32_t>(chroma);
      int32_t result = HDR_FAILURE;
      hdrSingleFrameCore(&params, &result);
      ASSERT_EQ(result, HDR_SUCCESS);
      std::string error;
      ASSERT_TRUE(ToneMapSingle(&frame, &error, 1)) << error;
      EXPECT_TRUE(frame.luma == want.luma && frame.pairs == want.pairs)
          << ChromaName(chroma) << (cbFirst ? " Cb first" : " Cr first");
    }
  }
}

// Each row states its settings twice, as options for the tool and as fields for the library, and
// the two must match. ratio counts sixteenths, so --ratio 2.5 is 40. A divisor of 0 stands for the
// one hdrSearchDivisorRange chooses.
struct FuseCase {
  const char* name;
  const char* ext;
  const char* options;
  bool autoRatio;
  uint32_t ratio, divisor;
  const char* gamma;
  uint32_t width, height;
};

TEST(ToolOutput, FuseEqualsTheLibraryCall) {
  const FuseCase cases[] = {
      {"Defaults", "nv21", "", true, 0, 0, "srgb", 320, 240},
      {"Nv12FixedRatio", "nv12", "--ratio 2.5 --mv-divisor 60 --gamma power2.2", false, 40, 60,
       "power2.2", 256, 192},
      {"SmallestSize", "nv21", "", true, 0, 0, "srgb", 124, 124},
  };
  const std::string dir = ScratchDir();
  for (const FuseCase& c : cases) {
    ScenePair pair;
    MakeScenePair(c.width, c.height, 6, &pair);
    // The extension decides the pair order for both routes: it shapes the frames here and sets
    // chromaOrder below.
    const bool cbFirst = std::string(c.ext) == "nv12";
    Frame f1, f2;
    RgbToFrame(pair.longExposure, Chroma::k420, cbFirst, &f1);
    RgbToFrame(pair.shortExposure, Chroma::k420, cbFirst, &f2);
    std::vector<uint8_t> b1 = f1.luma, b2 = f2.luma;
    b1.insert(b1.end(), f1.pairs.begin(), f1.pairs.end());
    b2.insert(b2.end(), f2.pairs.begin(), f2.pairs.end());
    const std::string p = dir + "/" + c.name;
    Spit(p + "-1." + c.ext, b1);
    Spit(p + "-2." + c.ext, b2);
    ASSERT_EQ(RunTool("fuse " + p + "-1." + c.ext + " " + p + "-2." + c.ext + " " + p + "-out." +
                      c.ext + " --size " + Size(c.width, c.height) + " " + c.options),
              0)
        << c.name;

    GammaTables gamma;
    ASSERT_TRUE(PresetGamma(c.gamma, &gamma));
    hdrParams params;
    // Zeroing has to come before gamma.Attach, or it would wipe what Attach puts in the record.
    std::memset(&params, 0, sizeof(params));
    params.frame1Luma = b1.data();
    params.frame1Chroma = b1.data() + size_t{c.width} * c.height;
    params.frame2Luma = b2.data();
    params.frame2Chroma = b2.data() + size_t{c.width} * c.height;
    params.width = c.width;
    params.height = c.height;
    params.ratioMode = c.autoRatio ? 1 : 0;
    params.lumaRatio = c.ratio;
    uint32_t smallest = 0, chosen = 0;
    ASSERT_EQ(hdrSearchDivisorRange(c.width, c.height, &smallest, &chosen), HDR_STATUS_OK);
    // The Nv12FixedRatio row passes its own 60; the rows with 0 take the chosen value, which must
    // equal the tool's default for the outputs to match.
    params.mvRangeDivisor = c.divisor ? c.divisor : chosen;
    gamma.Attach(&params);
    params.chromaOrder = cbFirst ? 1 : 0;
    int32_t result = HDR_FAILURE;
    hdrTwoFrameCore(&params, &result);
    ASSERT_EQ(result, HDR_SUCCESS) << c.name;
    // The fused picture has replaced frame 1 in b1, so b1 is the expected file content.
    EXPECT_EQ(Slurp(p + "-out." + c.ext), b1) << c.name;
  }
}

// --motion robust is hdrFuseFrames with HDR_MOTION_ROBUST, and differs from
// the default on a shifted pair.
TEST(ToolOutput, FuseMotionRobustEqualsTheLibraryCall) {
  const std::string dir = ScratchDir();
  ScenePair pair;
  MakeScenePair(320, 240, 6, &pair);
  Frame f1, f2;
  RgbToFrame(pair.longExposure, Chroma::k420, false, &f1);
  RgbToFrame(pair.shortExposure, Chroma::k420, false, &f2);
  std::vector<uint8_t> b1 = f1.luma, b2 = f2.luma;
  b1.insert(b1.end(), f1.pairs.begin(), f1.pairs.end());
  b2.insert(b2.end(), f2.pairs.begin(), f2.pairs.end());
  const std::string p = dir + "/robust";
  Spit(p + "-1.nv21", b1);
  Spit(p + "-2.nv21", b2);
  const std::string args = "fuse " + p + "-1.nv21 " + p + "-2.nv21 ";
  ASSERT_EQ(RunTool(args + p + "-robust.nv21 --size 320x240 --motion robust"), 0);
  ASSERT_EQ(RunTool(args + p + "-grid.nv21 --size 320x240 --motion grid"), 0);
  ASSERT_EQ(RunTool(args + p + "-default.nv21 --size 320x240"), 0);
  // Shows that grid is the default, so the difference from grid checked at the end is also a
  // difference from the default.
  EXPECT_EQ(Slurp(p + "-grid.nv21"), Slurp(p + "-default.nv21"));

  GammaTables gamma;
  ASSERT_TRUE(PresetGamma("srgb", &gamma));
  hdrOptions o;
  // The defaults go in first; the tables and motion mode then replace just the fields under test.
  hdrOptionsInit(&o);
  for (size_t c = 0; c < 3; ++c) {
    // The options hold bare pointers into gamma's tables, so gamma must stay alive and unchanged
    // until hdrFuseFrames returns.
    o.inverseGamma[c] = gamma.inverse[c].data();
    o.gamma[c] = gamma.gamma[c].data();
  }
  o.motion = HDR_MOTION_ROBUST;
  // 320 * 240 = 76800 is the length of the luma plane, so the second pointer is the first chroma
  // pair.
  const hdrFrame a{b1.data(), b1.data() + 320 * 240, 0, 0, 320, 240, HDR_LAYOUT_NV21};
  const hdrFrame b{b2.data(), b2.data() + 320 * 240, 0, 0, 320, 240, HDR_LAYOUT_NV21};
  ASSERT_EQ(hdrFuseFrames(&a, &b, &o, nullptr), HDR_STATUS_OK);
  EXPECT_EQ(Slurp(p + "-robust.nv21"), b1);
  // Without this, a tool and library that both ignored the robust setting would still pass.
  EXPECT_NE(Slurp(p + "-robust.nv21"), Slurp(p + "-grid.nv21"));
}

// An odd-sized picture is cropped to even, said once on stderr, and
// processed; for fuse, to multiples of 4.
TEST(ToolOutput, OddSizesAreCroppedAndSaidOnce) {
  const std::string dir = ScratchDir();
  ScenePair pair;
  MakeScenePair(259, 147, 3, &pair);
  std::string error;
  ASSERT_TRUE(WriteRgbPng(dir + "/odd1.png", pair.longExposure, &error)) << error;
  ASSERT_TRUE(WriteRgbPng(dir + "/odd2.png", pair.shortExposure, &error)) << error;
  const std::string tool = TAVIRO_HDR_TOOL;
  // The redirection truncates err.txt on each run, so stderrLines counts the lines of the latest
  // run alone.
  auto run = [&](const std::string& args) {
    return std::system((tool + " " + args + " 2>" + dir + "/err.txt").c_str());
  };
  auto stderrLines = [&]() {
    const std::vector<uint8_t> text = Slurp(dir + "/err.txt");
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_EQ(run("single " + dir + "/odd1.png " + dir + "/out.png"), 0);
  EXPECT_EQ(stderrLines(), 1);
  Rgb out;
  ASSERT_TRUE(ReadRgb(dir + "/out.png", &out, &error)) << error;
  // 259x147 loses one column and one row to become even; the fuse below goes down to multiples of
  // 4, 256x144.
  EXPECT_EQ(out.width, 258u);
  EXPECT_EQ(out.height, 146u);
  ASSERT_EQ(run("fuse " + dir + "/odd1.png " + dir + "/odd2.png " + dir + "/fused.png"), 0);
  // Both inputs are odd-sized here, yet a single line is expected for the pair.
  EXPECT_EQ(stderrLines(), 1);
  ASSERT_TRUE(ReadRgb(dir + "/fused.png", &out, &error)) << error;
  EXPECT_EQ(out.width, 256u);
  EXPECT_EQ(out.height, 144u);
}

TEST(FuseGeometry, ErrorsNameTheSmallestDivisorThatFits) {
  std::string error;
  // 4000 x 128: the column search (width / N) must fit a quarter of the height.
  uint32_t smallest = 0, chosen = 0;
  ASSERT_EQ(hdrSearchDivisorRange(4000, 128, &smallest, &chosen), HDR_STATUS_OK);
  // At divisor 45 the column search would be 4000 / 45 = 88, far over 128 / 4 = 32. The bound also
  // keeps smallest - 1 below from reaching 0, which has a meaning of its own.
  ASSERT_GT(smallest, 45u);
  EXPECT_TRUE(CheckFuseGeometry(4000, 128, smallest, &error)) << error;
  // A divisor of 0 leaves the choice to the callee, so it is accepted where smallest - 1 is
  // refused.
  EXPECT_TRUE(CheckFuseGeometry(4000, 128, 0, &error)) << error;
  EXPECT_FALSE(CheckFuseGeometry(4000, 128, smallest - 1, &error));
  EXPECT_NE(error.find("use at least " + std::to_string(smallest)), std::string::npos) << error;
  EXPECT_FALSE(CheckFuseGeometry(120, 480, 45, &error));
  EXPECT_NE(error.find("too small"), std::string::npos);
  EXPECT_FALSE(CheckFuseGeometry(640, 480, 8, &error));
}

// What the call reports for the debug pictures: the ratio it used, a grid
// that finds the camera shift the scene was made with, and a fill that only
// lowers the mask; and the call's output is the one without a report.
TEST(FuseStages, ReportTheCallsOwnRatioGridAndMasks) {
  for (bool cbFirst : {false, true}) {
    const uint32_t w = 480, h = 272;
    ScenePair pair;
    MakeScenePair(w, h, 2, &pair);
    Frame f1, f2;
    RgbToFrame(pair.longExposure, Chroma::k420, cbFirst, &f1);
    RgbToFrame(pair.shortExposure, Chroma::k420, cbFirst, &f2);
    FuseSettings settings;
    ASSERT_TRUE(PresetGamma("srgb", &settings.gamma));
    FuseStages stages;
    std::string error;
    // Fuse changes its frames, so f1 and f2 stay as pristine originals; second is restored from f2
    // before the run without stages.
    Frame reported = f1, second = f2;
    uint32_t ratio = 0;
    ASSERT_TRUE(Fuse(&reported, &second, settings, &ratio, &error, &stages)) << error;
    Frame called = f1;
    second = f2;
    uint32_t plain_ratio = 0;
    ASSERT_TRUE(Fuse(&called, &second, settings, &plain_ratio, &error)) << error;
    EXPECT_EQ(stages.ratio, ratio);
    EXPECT_EQ(plain_ratio, ratio);
    // The ratio is in sixteenths, so 40 would mean 2.5. The tolerance of 0.2 allows about three
    // steps.
    EXPECT_NEAR(ratio / 16.0, pair.ratio, 0.2);
    EXPECT_EQ(reported.luma, called.luma);
    EXPECT_EQ(reported.pairs, called.pairs);
    // Interior cells of the corrected grid see the shift (the bird moves
    // only a few cells of the raw grid).
    for (int cell : {8, 16, 24, 32, 40}) {
      EXPECT_NEAR(stages.correctedGrid.horizontal[cell], pair.shiftX, 1) << cell;
      EXPECT_NEAR(stages.correctedGrid.vertical[cell], pair.shiftY, 1) << cell;
    }
    // The fill lowers enclosed holes to their surroundings: no mask value
    // grows.
    ASSERT_EQ(stages.maskBeforeFill.size(), stages.maskAfterFill.size());
    // Counts lowered values, since the loop's check alone would also pass if the fill did nothing.
    size_t lowered = 0;
    for (size_t i = 0; i < stages.maskAfterFill.size(); ++i) {
      ASSERT_LE(stages.maskAfterFill[i], stages.maskBeforeFill[i]) << i;
      lowered += stages.maskAfterFill[i] < stages.maskBeforeFill[i];
    }
    EXPECT_GT(lowered, 0u) << "the bird in the window is a hole the fill closes";
  }
}

// A zoom between the frames moves the left of the picture one way and the
// right the other: the grid's horizontal vectors change across its columns
// and stay alike down each column.
TEST(FuseStages, GridFollowsAHorizontalZoom) {
  const uint32_t w = 480, h = 272;
  ScenePair pair;
  MakeScenePair(w, h, 5, &pair);
  // The copy supplies the size and buffer; the loop then replaces each pixel with one from the
  // long exposure.
  Rgb zoomed = pair.shortExposure;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The source column is x + (x - 240) / 40: 40 reads from 35, 280 from 281, and 0 would read
      // from -6 but is clamped to 0. The casts to signed matter, because x - w / 2 in unsigned
      // arithmetic wraps for the left half.
      const int32_t from = std::clamp<int32_t>(
          static_cast<int32_t>(x) + (static_cast<int32_t>(x) - static_cast<int32_t>(w / 2)) / 40, 0,
          w - 1);
      std::memcpy(&zoomed.data[(size_t{y} * w + x) * 3],
                  &pair.longExposure.data[(size_t{y} * w + from) * 3], 3);
    }
  }
  Frame f1, f2;
  RgbToFrame(pair.longExposure, Chroma::k420, false, &f1);
  RgbToFrame(zoomed, Chroma::k420, false, &f2);
  FuseSettings settings;
  ASSERT_TRUE(PresetGamma("srgb", &settings.gamma));
  // Both frames come from the same exposure, so the ratio is fixed at 16 sixteenths, that is 1.0.
  settings.autoRatio = false;
  settings.ratio = 16;
  FuseStages stages;
  std::string error;
  uint32_t ratio = 0;
  ASSERT_TRUE(Fuse(&f1, &f2, settings, &ratio, &error, &stages)) << error;
  for (int r = 1; r < 6; ++r) {
    // Vectors point from frame 1 to frame 2: what was at column 35 is now at 40, so the left
    // column is positive, the right one negative and the middle one, 3, near zero.
    EXPECT_GE(stages.correctedGrid.horizontal[7 * r], 3) << r;
    EXPECT_LE(stages.correctedGrid.horizontal[7 * r + 6], -3) << r;
    EXPECT_NEAR(stages.correctedGrid.horizontal[7 * r + 3], 0, 1) << r;
    for (int c = 0; c < 7; ++c)
      EXPECT_NEAR(stages.correctedGrid.vertical[7 * r + c], 0, 1) << r << "," << c;
  }
}

TEST(Demo, WritesEveryPromisedFileAndEachPictureDecodes) {
  // The test does not create the demo folder, so MakeDemo has to make it, along with debug below
  // it.
  const std::string dir = ScratchDir() + "/demo";
  const uint32_t w = 640, h = 360;
  DemoReport report;
  std::string error;
  ASSERT_TRUE(MakeDemo(dir, w, h, 1, &report, &error)) << error;
  // The order counts too, as the list is compared whole with the report: a missing, extra or moved
  // name fails.
  const std::vector<std::string> promised = {"overview.png",
                                             "frame1.png",
                                             "frame2.png",
                                             "frame1.nv21",
                                             "frame2.nv21",
                                             "single.png",
                                             "fused.png",
                                             "fused.nv21",
                                             "debug/mask-before-fill.png",
                                             "debug/mask-after-fill.png",
                                             "debug/motion-raw.png",
                                             "debug/motion-corrected.png",
                                             "debug/tone-curves.png",
                                             "debug/fused-before-tonemap.png",
                                             "debug/single-tone-curves.png"};
  std::vector<std::string> listed;
  for (const DemoFile& f : report.files) listed.push_back(f.name);
  EXPECT_EQ(listed, promised);
  for (const std::string& name : promised) {
    const std::string path = dir + "/" + name;
    // Raw frames have no header to decode, so their length is checked: 640 x 360 x 3 / 2 = 345600
    // bytes. The size test keeps size() - 5 from wrapping on a short name.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".nv21") {
      EXPECT_EQ(Slurp(path).size(), size_t{w} * h * 3 / 2) << name;
      continue;
    }
    Rgb rgb;
    ASSERT_TRUE(ReadRgb(path, &rgb, &error)) << error;
    EXPECT_GT(rgb.width, 0u) << name;
    // The curve plots and the overview have sizes of their own; the other pictures must match the
    // frame.
    if (name.find("curves") == std::string::npos && name != "overview.png") {
      EXPECT_EQ(rgb.width, w) << name;
      EXPECT_EQ(rgb.height, h) << name;
    }
  }
  // The listed fused frame is the tool's fuse of the listed inputs.
  ASSERT_EQ(RunTool("fuse " + dir + "/frame1.nv21 " + dir + "/frame2.nv21 " + dir +
                    "/again.nv21 --size " + Size(w, h)),
            0);
  // This holds only while the demo fuses with the tool's default settings and saves its input
  // frames as they were before fusing.
  EXPECT_EQ(Slurp(dir + "/again.nv21"), Slurp(dir + "/fused.nv21"));
}

}  // namespace
}  // namespace tool
