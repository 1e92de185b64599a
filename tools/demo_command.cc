/*
 * Runs the whole tool on a synthetic scene, from argument parsing to a folder of pictures. RunDemo
 * handles the command line and the printing, while MakeDemo does the work and fills a DemoReport,
 * so it can be called without any console output. MakeDemo generates the exposure pair, converts
 * it to 4:2:0 frames, runs the single-frame and two-frame pipelines on copies of them, and
 * composes the overview last because it needs both results. The first failing step ends the run
 * with its error text, and files already written stay in the folder.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tools/canvas.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/debug_pictures.h"
#include "tools/image_io.h"
#include "tools/pipelines.h"
#include "tools/scene.h"

namespace tool {

const char kDemoHelp[] =
    "usage: taviro-hdr demo [OUTDIR] [options]\n"
    "\n"
    "Makes a scene pair in memory (a dark textured room with a bright window, a\n"
    "bird crossing it, two exposures 2.5 times apart with a small camera shift),\n"
    "runs both pipelines on it and writes the inputs, the results, the debug\n"
    "pictures and overview.png (inputs | fused | single-frame result) into OUTDIR\n"
    "(default: taviro-hdr-demo), then lists them.\n"
    "\n"
    "options:\n"
    "  --size WxH   scene size (default 1920x1080; multiples of 4, at least 256x144)\n"
    "  --seed N     noise and texture seed (default 1)\n"
    "  --verbose    the library's per-phase timings\n"
    "  -h, --help   this text\n";

namespace {

// Inputs stacked at half size on the left, then the two results, each with
// a caption.
Rgb Overview(const Rgb& frame1, const Rgb& frame2, const Rgb& fused, const Rgb& single,
             double ratio) {
  constexpr uint32_t kPanel = 800, kGap = 8, kTitle = 44;
  // The panel height follows frame 1's aspect ratio and is forced even, so that the two inputs and
  // the gap between them add up to it exactly. For 1920x1080, ph is 450 and hh is 225 - 4 = 221,
  // and 221 + 8 + 221 = 450.
  const uint32_t ph = (kPanel * frame1.height / frame1.width) & ~1u;
  const uint32_t half = kPanel / 2, hh = ph / 2 - kGap / 2;
  // Three columns with four gaps: 8 + 400 + 8 + 800 + 8 + 800 + 8 = 2032 pixels.
  const uint32_t width = kGap + half + kGap + kPanel + kGap + kPanel + kGap;
  const uint32_t height = kTitle + ph + kGap;
  Canvas canvas(width, height, Color{18, 18, 20});
  canvas.Text(kGap, 14, "INPUTS", 2, Color{220, 220, 220});
  canvas.Text(kGap + half + kGap, 14, "FUSED (TWO FRAMES)", 2, Color{220, 220, 220});
  canvas.Text(kGap + half + kGap + kPanel + kGap, 14, "SINGLE FRAME (FROM FRAME 1)", 2,
              Color{220, 220, 220});
  const int32_t top = kTitle;
  canvas.Paste(frame1, kGap, top, half, hh);
  canvas.Paste(frame2, kGap, top + static_cast<int32_t>(hh + kGap), half, hh);
  canvas.Paste(fused, kGap + half + kGap, top, kPanel, ph);
  canvas.Paste(single, kGap + half + kGap + kPanel + kGap, top, kPanel, ph);
  char shortLabel[64];
  std::snprintf(shortLabel, sizeof(shortLabel), "FRAME 2: 1/%.1f OF THE LIGHT", ratio);
  canvas.Caption(kGap + 4, top + 4, "FRAME 1: REFERENCE", 1);
  canvas.Caption(kGap + 4, top + static_cast<int32_t>(hh + kGap) + 4, shortLabel, 1);
  return canvas.rgb();
}

}  // namespace

bool MakeDemo(const std::string& dir, uint32_t width, uint32_t height, uint32_t seed,
              DemoReport* report, std::string* error) {
  // OR-ing the sizes tests both at once: a low bit set in either one means it is not a multiple of
  // 4.
  if (width < 256 || height < 144 || (width | height) & 3u) {
    *error = "demo size " + std::to_string(width) + "x" + std::to_string(height) +
             ": needs multiples of 4, at least 256x144";
    return false;
  }
  // The largest size is the fusion's; checked before anything is made.
  FuseSettings settings;
  // settings still holds its default divisor here, and the same object goes to Fuse later, so the
  // check and the call work with the same value.
  if (!CheckFuseGeometry(width, height, settings.divisor, error)) return false;
  if (!MakeDirs(dir, error)) return false;
  ScenePair pair;
  MakeScenePair(width, height, seed, &pair);
  report->trueRatio = pair.ratio;
  Frame f1, f2;
  // Passing false selects Cr-first pairs, which is what the .nv21 names promise. Sizes are
  // multiples of 4 by now, so the conversion crops nothing.
  RgbToFrame(pair.longExposure, Chroma::k420, false, &f1);
  RgbToFrame(pair.shortExposure, Chroma::k420, false, &f2);
  const std::string p = dir + "/";
  auto& files = report->files;
  // A report used for an earlier run starts with an empty list again.
  files.clear();

  // The inputs, as pictures and as the raw frames the library reads.
  if (!WriteRgbPng(p + "frame1.png", pair.longExposure, error) ||
      !WriteRgbPng(p + "frame2.png", pair.shortExposure, error) ||
      !WriteFrame(p + "frame1.nv21", f1, error) || !WriteFrame(p + "frame2.nv21", f2, error)) {
    return false;
  }
  files.push_back({"frame1.png", "input: the reference exposure (window blown out)"});
  files.push_back({"frame2.png", "input: 2.5 times less light (window readable, room dark)"});
  files.push_back({"frame1.nv21", "frame 1 as the library reads it (4:2:0, Cr first)"});
  files.push_back({"frame2.nv21", "frame 2 likewise"});

  // Single frame, from frame 1.
  Frame single = f1;
  std::vector<uint32_t> singleCurves;
  // The order within the condition matters: the debug folder has to exist before the curve sheet
  // is written into it, and singleCurves is filled only once the tone mapping has succeeded.
  if (!ToneMapSingle(&single, error, 2, &singleCurves) ||
      !WriteFrame(p + "single.png", single, error) || !MakeDirs(p + "debug", error) ||
      !WriteCurveSheet(p + "debug/single-tone-curves.png", singleCurves.data(),
                       "SINGLE-FRAME TONE CURVES OF FRAME 1 (INPUT 4Y, 8 X 8 BLOCKS)", error)) {
    return false;
  }
  files.push_back({"single.png", "single-frame tone mapping of frame 1"});

  // Two frames: the call, with what it saw for the pictures.
  PresetGamma("srgb", &settings.gamma);
  FuseStages stages;
  std::vector<DemoFile> debug;
  // Fuse leaves its result in the first frame, so both arguments are copies. WriteFuseDebug then
  // receives f1, the input, rather than the fused picture.
  Frame fused = f1, second = f2;
  if (!Fuse(&fused, &second, settings, &report->estimatedRatio, error, &stages) ||
      !WriteFuseDebug(p + "debug", f1, stages, &debug, error) ||
      !WriteFrame(p + "fused.png", fused, error) || !WriteFrame(p + "fused.nv21", fused, error)) {
    return false;
  }
  files.push_back({"fused.png", "two-frame fusion of frame 1 and frame 2"});
  files.push_back({"fused.nv21", "the fused frame as the library wrote it"});
  // WriteFuseDebug reports names relative to the folder it was given, so the prefix makes them
  // relative to dir like the others.
  for (const DemoFile& d : debug) files.push_back({"debug/" + d.name, d.what});
  files.push_back(
      {"debug/single-tone-curves.png", "the 64 block tone curves of the single-frame call"});

  Rgb fusedRgb, singleRgb;
  // The overview shows the results converted back from YCbCr, whereas its inputs are the RGB
  // pictures the scene generator made.
  FrameToRgb(fused, &fusedRgb);
  FrameToRgb(single, &singleRgb);
  if (!WriteRgbPng(p + "overview.png",
                   Overview(pair.longExposure, pair.shortExposure, fusedRgb, singleRgb, pair.ratio),
                   error)) {
    return false;
  }
  // Written last but listed first, as it is the picture to open first.
  files.insert(files.begin(), {"overview.png", "inputs | fused | single-frame result"});
  return true;
}

int RunDemo(const std::vector<std::string>& argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argv, {"--size", "--seed"}, {"--verbose", "--help"}, {{"-h", "--help"}}, &args,
                 &error)) {
    Fail("demo: " + error + " (see taviro-hdr demo --help)");
    return kExitUsage;
  }
  // Help is answered before the values are checked, so --help next to a malformed --size still
  // prints the text; an unknown option fails earlier, in ParseArgs.
  if (args.Has("--help")) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  if (args.positional.size() > 1) {
    Fail("demo: expected at most one folder (see taviro-hdr demo --help)");
    return kExitUsage;
  }
  uint32_t width = 1920, height = 1080, seed = 1;
  // Only the syntax is judged here. A well-formed size such as 250x144 passes and is refused by
  // MakeDemo, which ends with kExitFailure instead of kExitUsage.
  if (args.Has("--size") && !ParseSize(args.Get("--size"), &width, &height)) {
    Fail("demo: --size " + args.Get("--size") + ": expected WIDTHxHEIGHT, e.g. 1920x1080");
    return kExitUsage;
  }
  if (args.Has("--seed") && !ParseUnsigned(args.Get("--seed"), &seed)) {
    Fail("demo: --seed " + args.Get("--seed") + ": expected a whole number");
    return kExitUsage;
  }
  const std::string dir = args.positional.empty() ? "taviro-hdr-demo" : args.positional[0];
  // Has to come before MakeDemo, so that the failure lines the library logs during the run are
  // kept for the messages below.
  InstallLog(args.Has("--verbose"));
  DemoReport report;
  if (!MakeDemo(dir, width, height, seed, &report, &error)) {
    Fail(WithLibraryLines("demo: " + error));
    return kExitFailure;
  }
  // Lines kept during a run that still succeeded are shown as notes instead of being dropped.
  for (const std::string& line : TakeLibraryLines()) Note("demo: " + line);
  char where[PATH_MAX];
  // The folder exists by now, so realpath can normally resolve it; if it fails, the path is shown
  // as it was typed.
  const std::string shown = realpath(dir.c_str(), where) != nullptr ? where : dir;
  // The estimate is in sixteenths, so a value of 40 prints as 2.50.
  std::printf(
      "taviro-hdr demo: %ux%u room with a bright window, exposures %.2fx apart (estimated %.2fx)\n",
      width, height, report.trueRatio, report.estimatedRatio / 16.0);
  std::printf("wrote %zu files to %s:\n", report.files.size(), shown.c_str());
  for (const DemoFile& f : report.files)
    std::printf("  %-30s %s\n", f.name.c_str(), f.what.c_str());
  std::printf("open %s/overview.png first\n", shown.c_str());
  return 0;
}

}  // namespace tool
