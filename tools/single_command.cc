/*
 * Runs the single-frame command: it turns the arguments into a list of jobs, processes them on a
 * small pool of threads and reports through stderr and the exit code. RunSingle settles usage
 * errors and folders before a worker starts; from then on the job list and options are only read.
 * Each worker claims an index from an atomic counter and passes that job through ProcessOneCaught
 * to ProcessOne, which reads, tone maps and writes one file. The counts and the progress line are
 * shared, so they are touched under one mutex. A failed input does not stop the others, but it
 * makes the whole run return kExitFailure.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/debug_pictures.h"
#include "tools/image_io.h"
#include "tools/pipelines.h"

namespace tool {

const char kSingleHelp[] =
    "usage: taviro-hdr single IN OUT [options]\n"
    "       taviro-hdr single IN... -o DIR [options]\n"
    "\n"
    "Single-frame tone mapping: lifts the local contrast of a picture with an\n"
    "8 x 8 grid of block tone curves (hdrSingleFrameCore). Several inputs run at\n"
    "once, each call on its own record.\n"
    "\n"
    "IN and OUT: JPEG (.jpg), PNG (.png) or raw semi-planar frames, luma plane\n"
    "then interleaved chroma pairs: .nv21 .nv12 (4:2:0), .nv61 .nv16 (4:2:2),\n"
    ".nv42 .nv24 (4:4:4), .yuv (layout by --format and --chroma-order).\n"
    "\n"
    "options:\n"
    "  --format 420|422|440|444  raw input: its layout (.yuv only; default 420);\n"
    "                            image input: the subsampling to work in\n"
    "                            (default: the JPEG's own, 444 for PNG)\n"
    "  --size WxH                size of raw input frames\n"
    "  --chroma-order nv21|nv12  pair order of .yuv frames (default nv21)\n"
    "  -o, --output-dir DIR      write each result into DIR under its input's\n"
    "                            name (DIR is created when missing)\n"
    "  -j, --jobs N              inputs processed at once (default: every core)\n"
    "  --debug DIR               also draw the 64 tone curves (tone-curves.png,\n"
    "                            NAME-tone-curves.png for several inputs)\n"
    "  --verbose                 print each input's time\n"
    "  -h, --help                this text\n"
    "\n"
    "An image of odd width or height loses its last column or row (said on\n"
    "stderr). Output goes to a temporary name first, so a failure leaves none.\n";

// The frame readers take exactly what this command takes.
static_assert(SideLimits{}.min == kSingleMinSize && SideLimits{}.max == kSingleMaxSize,
              "the readers' side limits are single's");

namespace {

// Paths for one input. An empty curves path means that no curve sheet is wanted.
struct Job {
  std::string in, out, curves;
};

// Returns false with *error set on failure. *note is filled only for a cropped input and may be
// set even when a later step fails.
bool ProcessOne(const Job& job, const FrameOptions& options, uint32_t threads, std::string* note,
                std::string* error) {
  Frame frame;
  bool cropped = false;
  FileKind outKind;
  // The output name is checked before anything is read, so a mistyped extension costs no decoding.
  if (!KindOf(job.out, &outKind)) {
    *error = job.out +
             ": unknown output type (use .jpg, .png, .nv21, .nv12, .nv16, .nv61, .nv24, "
             ".nv42 or .yuv)";
    return false;
  }
  if (SameFile(job.in, job.out)) {
    *error = job.out + " is the input itself; choose another output";
    return false;
  }
  if (!ReadFrame(job.in, options, &frame, &cropped, error)) return false;
  if (cropped) {
    *note = job.in + ": odd size, cropped to " + std::to_string(frame.width) + "x" +
            std::to_string(frame.height);
  }
  // Checked after reading because cropping can change the size: an odd side one above the minimum
  // has already lost a pixel here.
  if (!CheckSingleSize(frame.width, frame.height, error)) {
    *error = job.in + ": " + *error;
    return false;
  }
  std::vector<uint32_t> grid;
  // The frame is changed in place, and the same object is written below. The grid is requested
  // only when a sheet will be drawn.
  if (!ToneMapSingle(&frame, error, threads, job.curves.empty() ? nullptr : &grid)) {
    *error = WithLibraryLines(job.in + ": " + *error);
    return false;
  }
  // The sheet goes first: if it cannot be written, the function returns before the result file is
  // touched.
  if (!job.curves.empty() &&
      !WriteCurveSheet(job.curves, grid.data(), "SINGLE-FRAME TONE CURVES (INPUT 4Y, 8 X 8 BLOCKS)",
                       error)) {
    return false;
  }
  return WriteFrame(job.out, frame, error);
}

// ProcessOne with nothing thrown: running out of memory fails this input
// alone, and its temporary output is gone by then.
bool ProcessOneCaught(const Job& job, const FrameOptions& options, uint32_t threads,
                      std::string* note, std::string* error) {
  // The two memory handlers must precede the general one, since both types derive from
  // std::exception. length_error is what a container throws for a size it can never hold. Building
  // a message here can itself throw; the worker's own handler takes that.
  try {
    return ProcessOne(job, options, threads, note, error);
  } catch (const std::bad_alloc&) {
    *error = WithLibraryLines(job.in + ": out of memory");
  } catch (const std::length_error&) {
    *error = WithLibraryLines(job.in + ": out of memory");
  } catch (const std::exception& e) {
    *error = WithLibraryLines(job.in + ": " + e.what());
  }
  return false;
}

}  // namespace

int RunSingle(const std::vector<std::string>& argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argv,
                 {"--format", "--size", "--chroma-order", "--output-dir", "--jobs", "--debug"},
                 {"--verbose", "--help"},
                 {{"-o", "--output-dir"}, {"-j", "--jobs"}, {"-h", "--help"}}, &args, &error)) {
    Fail("single: " + error + " (see taviro-hdr single --help)");
    return kExitUsage;
  }
  if (args.Has("--help")) {
    std::fputs(kSingleHelp, stdout);
    return 0;
  }
  FrameOptions options;
  if (!FrameOptionsFromArgs(args, &options, &error)) {
    Fail("single: " + error);
    return kExitUsage;
  }
  // hardware_concurrency may return 0 when the number is unknown, so the default is at least one
  // job.
  uint32_t jobs = std::max(1u, std::thread::hardware_concurrency());
  if (args.Has("--jobs") && (!ParseUnsigned(args.Get("--jobs"), &jobs) || jobs == 0)) {
    Fail("single: --jobs " + args.Get("--jobs") + ": expected a number of 1 or more");
    return kExitUsage;
  }
  const bool toDir = args.Has("--output-dir");
  const std::vector<std::string>& pos = args.positional;
  // Without an output folder exactly two names are accepted, input and output; with one, each name
  // is an input and at least one is needed.
  if ((toDir && pos.empty()) || (!toDir && pos.size() != 2)) {
    Fail(std::string("single: ") + (toDir ? "no input" : "expected IN OUT, or IN... -o DIR") +
         " (see taviro-hdr single --help)");
    return kExitUsage;
  }
  // The whole command line is checked before any folder is made.
  const std::string debugDir = args.Get("--debug");
  const std::string dir = args.Get("--output-dir");
  std::vector<Job> work;
  if (toDir) {
    for (const std::string& in : pos) {
      Job job{in, dir + "/" + BaseName(in), ""};
      // Results are named after the input's last path component, so a/x.jpg and b/x.jpg would both
      // become DIR/x.jpg. This is refused before any work, as one result would replace the other.
      for (const Job& other : work) {
        if (BaseName(other.in) == BaseName(in)) {
          Fail("single: " + other.in + " and " + in + " would both be written to " + job.out);
          return kExitUsage;
        }
      }
      work.push_back(job);
    }
  } else {
    work.push_back(Job{pos[0], pos[1], ""});
  }
  if ((toDir && !MakeDirs(dir, &error)) || (!debugDir.empty() && !MakeDirs(debugDir, &error))) {
    Fail(error);
    return kExitFailure;
  }
  if (!debugDir.empty()) {
    // Filled in after the list is complete because the name depends on its length: tone-curves.png
    // for one input, a prefix from the input's name for several.
    for (Job& job : work) {
      job.curves =
          debugDir + "/" + (work.size() == 1 ? "" : StemName(job.in) + "-") + "tone-curves.png";
    }
  }

  const bool verbose = args.Has("--verbose");
  InstallLog(verbose);
  // The line is redrawn with terminal control codes, so it is used only when stderr is a terminal,
  // and only for several inputs.
  const bool progress = work.size() > 1 && isatty(fileno(stderr));
  std::mutex lock;
  std::atomic<size_t> next{0};
  size_t done = 0, failed = 0;
  // Messages clear the progress line first, then it is redrawn.
  auto say = [&](const std::string& line) {
    if (progress) std::fputs("\r\033[K", stderr);
    if (!line.empty()) Fail(line);
    if (progress) {
      std::fprintf(stderr, "taviro-hdr single: %zu/%zu done%s", done, work.size(),
                   failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    }
    std::fflush(stderr);
  };
  // Several inputs at once already fill the cores: each call then runs its
  // stages on its own thread, which costs less than starting workers.
  const size_t count = std::min<size_t>(jobs, work.size());
  const uint32_t libraryThreads = count > 1 ? 1 : 2;
  std::atomic<bool> reportLost{false};
  auto worker = [&]() {
    // fetch_add gives each index to one worker, and a worker leaves once it draws an index past
    // the end.
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      // Nothing may leave a worker (nor this thread while others run).
      try {
        std::string note, err;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = ProcessOneCaught(work[i], options, libraryThreads, &note, &err);
        // Lines of a call that succeeded are still worth seeing.
        const std::vector<std::string> extra = ok ? TakeLibraryLines() : std::vector<std::string>{};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::lock_guard<std::mutex> hold(lock);
        ++done;
        if (!ok) ++failed;
        // One line per failure: a crop note only for an input that worked.
        if (ok && !note.empty()) say(note);
        for (const std::string& line : extra) say(work[i].in + ": " + line);
        if (!ok) say(err);
        if (ok && verbose)
          say(work[i].in + " -> " + work[i].out + ": " + std::to_string(ms) + " ms");
        // Redraws the count for a quiet success; in the other cases a message has already done so.
        if (progress && ok && note.empty() && !verbose) say("");
      } catch (...) {
        // Even the report ran out of memory: a fixed line, nothing allocated.
        std::fputs("taviro-hdr: single: out of memory\n", stderr);
        // The exception may have come before the failure was counted, so this separate flag makes
        // sure the exit code still shows it.
        reportLost.store(true);
      }
    }
  };
  std::vector<std::thread> threads;
  // A thread that cannot start leaves its share to those that did (at
  // least this one).
  try {
    for (size_t t = 1; t < count; ++t) threads.emplace_back(worker);
  } catch (const std::exception&) {
  }
  worker();
  // Joining is required before the vector is destroyed, and it also makes the plain counter below
  // readable without the mutex.
  for (std::thread& t : threads) t.join();
  if (progress) std::fputs("\n", stderr);
  return failed == 0 && !reportLost.load() ? 0 : kExitFailure;
}

}  // namespace tool
