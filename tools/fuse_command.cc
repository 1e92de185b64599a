/*
 * Runs the fuse command: it checks the command line, reads two exposures, has the library fuse
 * them and writes one frame. RunFuse goes from cheap checks to costly ones, so options, ratio,
 * motion mode and gamma tables are settled before either input is opened, and the geometry before
 * the pipeline starts. Both frames must reach Fuse in 4:2:0, with one size and one pair order, and
 * the result comes back in the first of them. With --debug the intermediate stages are collected
 * too, and WriteFuseDebug draws them before the output is written. Malformed options return
 * kExitUsage, while failures that depend on the files or their size return kExitFailure.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/debug_pictures.h"
#include "tools/image_io.h"
#include "tools/pipelines.h"

namespace tool {

// RunFuse prints this to stdout for --help. The ratio bounds and step quoted here are the ones
// ParseRatio enforces, so change them together.
const char kFuseHelp[] =
    "usage: taviro-hdr fuse IN1 IN2 OUT [options]\n"
    "\n"
    "Two-frame fusion (hdrTwoFrameCore): IN1 is the reference exposure, IN2 a\n"
    "darker one of the same scene. Where IN1 is near saturation the\n"
    "exposure-scaled, motion-compensated IN2 fills in; the fused frame is then\n"
    "tone-mapped back to 8 bits. Both frames are 4:2:0 and the same size\n"
    "(images are converted; sizes are cropped to multiples of 4, said on stderr).\n"
    "\n"
    "IN1, IN2, OUT: JPEG (.jpg), PNG (.png) or raw 4:2:0 frames (.nv21, .nv12,\n"
    ".yuv with --size).\n"
    "\n"
    "options:\n"
    "  --ratio auto|N            exposure ratio of IN1 to IN2 (N from 0.0625 to\n"
    "                            3.9375 in steps of 1/16, e.g. 2.5); default auto\n"
    "  --mv-divisor N            motion search of +-height/N columns sideways and\n"
    "                            +-width/N rows up and down (each direction's range\n"
    "                            comes from the other side); default 45, or the\n"
    "                            smallest larger value the frame size allows\n"
    "  --motion grid|robust      grid (default): the record API's motion grid and\n"
    "                            blend; robust: cells trusted by their correlation\n"
    "                            curves, a whole-frame search for the rest, the\n"
    "                            ratio on the overlap, no weight on clipped IN1\n"
    "                            pixels, and an object that moved into a clipped\n"
    "                            area of IN1 shown once (HDR_MOTION_ROBUST)\n"
    "  --gamma srgb|power2.2|FILE  gamma tables (default srgb); FILE: see below\n"
    "  --chroma-order nv21|nv12  pair order of frames made from images and of\n"
    "                            .yuv frames (default nv21)\n"
    "  --size WxH                size of raw input frames\n"
    "  --debug DIR               pictures of the pipeline's insides: highlight mask\n"
    "                            before and after the fill, the motion grid raw and\n"
    "                            corrected, the 64 tone curves, the fused frame\n"
    "                            before tone mapping\n"
    "  --verbose                 the library's per-phase timings\n"
    "  -h, --help                this text\n"
    "\n"
    "Gamma file: plain text, whitespace-separated integers 0..1023, '#' starts a\n"
    "comment. 'inverse' is followed by 256 values (8-bit code to linear level,\n"
    "1023 being IN1's white) and 'gamma' by 4096 values (linear level 0..4095 to\n"
    "10-bit code); 'inverse-r', 'gamma-b' and so on give one channel's table.\n"
    "Each table must be non-decreasing; every channel needs both.\n";

namespace {

// Turns the text into a whole number of sixteenths: "2.5" gives 40, "0.0625" gives 1 and "3.9375"
// gives 63. On failure the settings are left untouched.
bool ParseRatio(const std::string& text, FuseSettings* settings) {
  if (text == "auto") {
    settings->autoRatio = true;
    return true;
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Refuses empty text, trailing characters such as "2.5x", zero and negatives. Writing the test
  // as !(v > 0) also refuses NaN, which v <= 0 would let through.
  if (end == text.c_str() || *end != '\0' || !(v > 0)) return false;
  const double sixteenths = v * 16;
  const long n = std::lround(sixteenths);
  // The tolerance absorbs rounding in the product but not a value between two steps: 2.51 gives
  // 40.16, which is 0.16 away from 40 and is refused. Infinity fails here as well, since its
  // distance to any n is infinite.
  if (n < 1 || n > 63 || std::fabs(sixteenths - static_cast<double>(n)) > 1e-6) return false;
  settings->autoRatio = false;
  settings->ratio = static_cast<uint32_t>(n);
  return true;
}

std::string SizeText(const Frame& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height);
}

}  // namespace

// Needs frame1 as it was before fusion, because the motion grids are drawn over it, and stages
// filled by a successful Fuse on a frame of the same size.
bool WriteFuseDebug(const std::string& dir, const Frame& frame1, const FuseStages& stages,
                    std::vector<DemoFile>* written, std::string* error) {
  if (!MakeDirs(dir, error)) return false;
  const uint32_t w = frame1.width, h = frame1.height;
  Rgb rgb;
  FrameToRgb(frame1, &rgb);
  const std::string p = dir + "/";
  // One scale for both grids, so that their arrows compare.
  const int32_t gain = ArrowGain(w, h, stages.rawGrid, stages.correctedGrid);
  // The && chain stops at the first picture that fails, so error keeps that picture's message.
  // Pictures finished before it stay in the directory.
  const bool ok =
      WriteMaskPicture(p + "mask-before-fill.png", stages.maskBeforeFill.data(), w, h,
                       "HIGHLIGHT MASK BEFORE THE FILL", error) &&
      WriteMaskPicture(p + "mask-after-fill.png", stages.maskAfterFill.data(), w, h,
                       "HIGHLIGHT MASK AFTER THE FILL", error) &&
      WriteMotionPicture(p + "motion-raw.png", rgb, stages.rawGrid, gain, "MOTION GRID, RAW",
                         error) &&
      WriteMotionPicture(p + "motion-corrected.png", rgb, stages.correctedGrid, gain,
                         "MOTION GRID, CORRECTED", error) &&
      WriteCurveSheet(p + "tone-curves.png", stages.curves.data(),
                      "TWO-FRAME TONE CURVES (FUSED 10-BIT LUMA, 8 X 8 BLOCKS)", error) &&
      WriteFusedPicture(p + "fused-before-tonemap.png", stages.fusedLuma, stages.fusedChroma, w, h,
                        frame1.cbFirst, "FUSED, BEFORE TONE MAPPING", error);
  if (!ok) return false;
  // The list grows only after every picture was written, so a caller never announces one that is
  // absent. File names here must match those used in the calls above.
  for (const DemoFile& f : std::vector<DemoFile>{
           {"mask-before-fill.png", "highlight mask of frame 1 (white: frame 1 kept)"},
           {"mask-after-fill.png", "the same after the fill, as the fusion weighs the frames"},
           {"motion-raw.png", "the 7 x 7 motion grid as measured, over frame 1"},
           {"motion-corrected.png", "the grid after the plane-fit correction"},
           {"tone-curves.png", "the 64 block tone curves of the fused frame"},
           {"fused-before-tonemap.png", "the fused frame before tone mapping"}}) {
    written->push_back(f);
  }
  return true;
}

int RunFuse(const std::vector<std::string>& argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argv,
                 {"--ratio", "--mv-divisor", "--motion", "--gamma", "--chroma-order", "--size",
                  "--format", "--debug"},
                 {"--verbose", "--help"}, {{"-h", "--help"}}, &args, &error)) {
    Fail("fuse: " + error + " (see taviro-hdr fuse --help)");
    return kExitUsage;
  }
  // Tested before the count of positional arguments, so that help works without any file names.
  if (args.Has("--help")) {
    std::fputs(kFuseHelp, stdout);
    return 0;
  }
  if (args.positional.size() != 3) {
    Fail("fuse: expected IN1 IN2 OUT (see taviro-hdr fuse --help)");
    return kExitUsage;
  }
  FrameOptions options;
  if (!FrameOptionsFromArgs(args, &options, &error)) {
    Fail("fuse: " + error);
    return kExitUsage;
  }
  // An explicit --format other than 4:2:0 is refused rather than silently overridden by the
  // assignment below.
  if (options.haveChroma && options.chroma != Chroma::k420) {
    Fail("fuse: the two-frame pipeline takes 4:2:0 frames only, not --format " +
         std::string(ChromaName(options.chroma)));
    return kExitUsage;
  }
  // Forced even when --format was not given: without it a PNG would be read as 4:4:4 and a JPEG
  // would keep its own subsampling.
  options.haveChroma = true;
  options.chroma = Chroma::k420;
  FuseSettings settings;
  if (!ParseRatio(args.Get("--ratio", "auto"), &settings)) {
    Fail("fuse: --ratio " + args.Get("--ratio") +
         ": expected auto or 0.0625..3.9375 in sixteenths");
    return kExitUsage;
  }
  // 0, like no value, is the library's default.
  if (args.Has("--mv-divisor") && !ParseUnsigned(args.Get("--mv-divisor"), &settings.divisor)) {
    Fail("fuse: --mv-divisor " + args.Get("--mv-divisor") + ": expected a whole number");
    return kExitUsage;
  }
  const std::string motion = args.Get("--motion", "grid");
  if (motion != "grid" && motion != "robust") {
    Fail("fuse: --motion " + motion + ": expected grid or robust");
    return kExitUsage;
  }
  // Any other word was refused above, so everything but "robust" means the grid here.
  settings.motion = motion == "robust" ? HDR_MOTION_ROBUST : HDR_MOTION_GRID;
  // A word that names no table is a wrong command line; a file that is
  // not a valid table is a failed run.
  bool gammaUsage = false;
  if (!LoadGamma(args.Get("--gamma", "srgb"), &settings.gamma, &error, &gammaUsage)) {
    Fail("fuse: " + error);
    return gammaUsage ? kExitUsage : kExitFailure;
  }
  // These references point into argv's parsed copy in args, which lives until the function
  // returns.
  const std::string& in1 = args.positional[0];
  const std::string& in2 = args.positional[1];
  const std::string& out = args.positional[2];
  FileKind kind;
  // The output type is looked up before the inputs are read, so that a mistyped extension does not
  // cost a whole fusion first.
  if (!KindOf(out, &kind)) {
    Fail("fuse: " + out + ": unknown output type (use .jpg, .png, .nv21, .nv12 or .yuv)");
    return kExitUsage;
  }
  // The output replaces whatever has its name, so writing over an input would lose that exposure.
  if (SameFile(in1, out) || SameFile(in2, out)) {
    Fail("fuse: " + out + " is the input itself; choose another output");
    return kExitFailure;
  }
  Frame f1, f2;
  bool cropped1 = false, cropped2 = false;
  if (!ReadFrame(in1, options, &f1, &cropped1, &error) ||
      !ReadFrame(in2, options, &f2, &cropped2, &error)) {
    Fail(error);
    return kExitFailure;
  }
  // Sizes are compared as read, before the crop to multiples of 4: 1922x1080 against 1920x1080 is
  // an error, although both would crop to 1920x1080.
  if (f1.width != f2.width || f1.height != f2.height) {
    Fail("fuse: " + in1 + " is " + SizeText(f1) + " but " + in2 + " is " + SizeText(f2));
    return kExitFailure;
  }
  // Both frames must share the pair order the library is told.
  if (f2.cbFirst != f1.cbFirst) ConvertChroma(f2, Chroma::k420, f1.cbFirst, &f2);
  // Clearing the two low bits rounds down to a multiple of 4, so 1922x1082 becomes 1920x1080.
  const uint32_t w = f1.width & ~3u, h = f1.height & ~3u;
  // Checked before the crop is said, so that a failure is one line.
  if (!CheckFuseGeometry(w, h, settings.divisor, &error)) {
    Fail("fuse: " + error);
    return kExitFailure;
  }
  // cropped1 covers pixels lost while reading: a 1921x1080 picture arrives as 1920x1080, which
  // needs no further crop but is still reported.
  if (w != f1.width || h != f1.height || cropped1) {
    Note("fuse: frames cropped to " + std::to_string(w) + "x" + std::to_string(h) +
         " (the fusion needs sides that are multiples of 4)");
    CropFrame(&f1, w, h);
    CropFrame(&f2, w, h);
  }
  InstallLog(args.Has("--verbose"));
  const bool debug = args.Has("--debug");
  // The copy has to be made before Fuse, which puts the fused picture into f1. Without --debug an
  // empty frame stands in and saves the memory.
  const Frame input1 = debug ? f1 : Frame();  // the pictures draw over frame 1 as it came in
  FuseStages stages;
  uint32_t ratio = 0;
  // Passing a null stages pointer makes Fuse skip the diagnostics buffers altogether.
  if (!Fuse(&f1, &f2, settings, &ratio, &error, debug ? &stages : nullptr)) {
    Fail(WithLibraryLines("fuse: " + error));
    return kExitFailure;
  }
  if (debug) {
    std::vector<DemoFile> written;
    if (!WriteFuseDebug(args.Get("--debug"), input1, stages, &written, &error)) {
      Fail("fuse: " + error);
      return kExitFailure;
    }
  }
  for (const std::string& line : TakeLibraryLines()) Note("fuse: " + line);
  // The ratio is in sixteenths, as in ParseRatio, so 40/16 stands for 2.5.
  if (args.Has("--verbose")) Note("fuse: exposure ratio " + std::to_string(ratio) + "/16");
  if (!WriteFrame(out, f1, &error)) {
    Fail(error);
    return kExitFailure;
  }
  return 0;
}

}  // namespace tool
