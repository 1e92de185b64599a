// Side by side with what users would run instead: the library's two calls
// against OpenCV (CLAHE; AlignMTB + MergeMertens) and, when installed,
// align_image_stack + enfuse, interleaved round by round on fresh frames,
// with memory floors, scaling over frame sizes and peak heap bytes per call.
// Prints a Markdown table and one summary line per comparison.
//
//   compare [--quick] [--rounds N] [--out FILE] [--tool PATH] [--only SECTION]
//
// SECTION is one of memory, single, small, timeline, two, strided, floors, scaling,
// external. The timeline section also writes Gantt charts (timeline-*.png)
// beside the table.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#if TAVIRO_COMPARE_TWO_FRAME
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>
#endif

#include "bench/compare/alloc_meter.h"
#include "bench/compare/scenes.h"
#include "bench/compare/timeline.h"
#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace compare {
namespace {

// Times the HDR library's calls against OpenCV, memory-copy floors and external programs, and
// writes the results as Markdown. A bench struct keeps master frames and working copies; a section
// wraps its calls as contenders, and the comparison restores the input, times one call and stores
// the milliseconds by round. Medians and per-round ratios become table rows, held until the end,
// and notes, printed at once. The process-wide peak counter has to be reset right before a
// measured call and read right after it. Main parses the options, runs the chosen sections with
// the memory section first, then prints and saves the table; a library call that fails ends the
// process.
double NowMs() {
  using Clock = std::chrono::steady_clock;
  // The steady clock does not jump when the system time is set, so differences between two
  // readings hold; a single reading means nothing by itself.
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

struct Options {
  bool quick = false;
  // Main clamps a given count to at least 1 and sets it to 1 for a quick run. The minima and
  // maxima taken later need at least one sample.
  int rounds = 11;
  std::string out = "compare.md";
  std::string tool;
  std::string only;
  // An empty filter selects every section. Otherwise the match is exact, so a misspelt section
  // name is not rejected: it simply matches no section.
  bool Wants(const char* section) const { return only.empty() || only == section; }
};

struct Size {
  uint32_t width, height;
  // The width is converted to double first, so the product is not formed in 32 bits. 4000 x 3000
  // gives 12.0.
  double Megapixels() const { return double(width) * height * 1e-6; }
  std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// ------------------------------------------------------------ the report

struct Report {
  std::vector<std::string> table;  // Markdown rows
  std::vector<std::string> notes;  // summary lines
  void Row(const std::string& line) { table.push_back(line); }
  // Printed at once and flushed, so progress shows during a long run, while rows wait for the
  // final table. The text goes through "%s" because notes contain percent signs that printf would
  // otherwise read as conversions.
  void Note(const std::string& line) {
    notes.push_back(line);
    printf("%s\n", line.c_str());
    fflush(stdout);
  }
};

// ------------------------------------------------------- interleaved runs

// One contender of a comparison: `prepare` makes its input fresh (not
// timed), `run` is the timed call.
struct Contender {
  std::string name;
  std::function<void()> prepare;
  std::function<void()> run;
  // One entry per timed round, in round order. Equal indices in two contenders therefore belong to
  // the same round, which RoundRatio relies on; the warm-up call leaves no entry.
  std::vector<double> ms;
};

// Contender 0 is ours; every contender runs once per round, in an order that
// rotates from round to round, so that load drifting over the run falls on
// all of them alike.
struct Comparison {
  std::string section, size;
  double megapixels = 0;
  std::vector<Contender> contenders;

  // Samples are appended, not replaced, so a second Run on the same object would mix both sets.
  // Preparation stays outside the two clock readings.
  void Run(int rounds) {
    for (Contender& c : contenders) {  // warm-up: code, pools, allocator
      c.prepare();
      c.run();
    }
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < contenders.size(); ++k) {
        // Round r starts at contender r modulo the count. With three contenders, round 0 runs 0,
        // 1, 2 and round 1 runs 1, 2, 0, so no contender keeps the place behind the same pause or
        // start-up effect.
        Contender& c = contenders[(k + size_t(r)) % contenders.size()];
        c.prepare();
        const double t0 = NowMs();
        c.run();
        c.ms.push_back(NowMs() - t0);
      }
    }
  }
  double MedianMs(size_t i) const { return MedianOf(contenders[i].ms); }
  // Median over rounds of contender i's time over contender j's, a ratio
  // that one slow round cannot move much.
  double RoundRatio(size_t i, size_t j) const {
    std::vector<double> r;
    // Divides round by round before taking the median, which is not the ratio of the medians.
    // Times 10, 20, 30 against 10, 40, 15 give ratios 1, 0.5, 2 and a median of 1, while the
    // medians alone would give 20 / 15 = 1.33. Both lists must have equal length, as Run leaves
    // them.
    for (size_t k = 0; k < contenders[i].ms.size(); ++k)
      r.push_back(contenders[i].ms[k] / contenders[j].ms[k]);
    return MedianOf(r);
  }
  // The last column divides medians, whereas the notes use RoundRatio, so the two figures for the
  // same pair may differ a little. Contender 0 is the base of the column whatever it is.
  void AddRows(Report* report) const {
    const double ours = MedianMs(0);
    for (size_t i = 0; i < contenders.size(); ++i) {
      const Contender& c = contenders[i];
      // The iterators are dereferenced below, so a contender without samples must not get here;
      // Run with at least one round ensures that.
      const auto mm = std::minmax_element(c.ms.begin(), c.ms.end());
      // The inner Fmt result is a temporary whose c_str() is passed on. That is valid because
      // temporaries live until the end of the full statement, so it must not be moved into a
      // pointer variable first.
      report->Row(Fmt("| %s | %s | %s | %.2f | %.2f-%.2f | %s |", section.c_str(), c.name.c_str(),
                      size.c_str(), MedianOf(c.ms), *mm.first, *mm.second,
                      i == 0 ? "1 (ours)" : Fmt("%.2f", MedianOf(c.ms) / ours).c_str()));
    }
  }
};

// Lower is better and equality counts as met. A value of 0.55 against a bound of 0.5 gives 100 *
// (1.1 - 1), "missed by 10 %". The percentage is rounded, so a tiny miss such as 0.501 reads
// "missed by 0 %". The bound must not be zero.
std::string Verdict(double value, double bound) {
  return value <= bound ? "met" : Fmt("missed by %.0f %%", 100.0 * (value / bound - 1.0));
}

// ----------------------------------------------------------- single frame

struct SingleFrameBench {
  // The master keeps the encoded scene unchanged; the library works on the copy, whose buffers
  // keep their size and address for the life of the bench.
  Frame420 master, work;
  cv::Mat clahe_src, clahe_dst;
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.5, cv::Size(8, 8));

  explicit SingleFrameBench(const Size& s) {
    master = EncodeFrame(MakeLinearScene(s.width, s.height, 3), 1, 0, 0);
    // Copying the whole frame gives the working copy its buffer sizes, so Fresh can copy bytes
    // without allocating.
    work = master;
    clahe_src.create(int(s.height), int(s.width), CV_8UC1);
    clahe_dst.create(int(s.height), int(s.width), CV_8UC1);
  }
  void Fresh() {
    memcpy(work.luma.data(), master.luma.data(), master.luma.size());
    memcpy(work.chroma.data(), master.chroma.data(), master.chroma.size());
  }
  // Zeroes the record first, so fields not set here, such as the second frame's pointers, are null
  // or zero. The pointers lead into the working copy, so the record must not outlive the bench.
  hdrParams Record() {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame1Luma = work.luma.data();
    p.frame1Chroma = work.chroma.data();
    p.width = work.width;
    p.height = work.height;
    p.chromaFormat = 0;
    return p;
  }
  void Call() {
    hdrParams p = Record();
    int32_t result = 1;
    // The outcome comes back through the second argument. A failure stops the process, so the time
    // of a failed call cannot enter the table.
    hdrSingleFrameCore(&p, &result);
    if (result != HDR_SUCCESS) {
      fprintf(stderr, "compare: hdrSingleFrameCore failed (%d)\n", int(result));
      exit(1);
    }
  }
  // The integrator API on the same frame, on `threads` threads, with the
  // call's diagnostics when `d` is not null.
  void Api(uint32_t threads, hdrDiagnostics* d = nullptr) {
    hdrOptions options;
    // The defaults are filled in first and the fields assigned afterwards; in the reverse order
    // the initialiser could overwrite them.
    hdrOptionsInit(&options);
    options.threads = threads;
    options.diagnostics = d;
    // The two zeros stand where StridedFrame::View puts its row strides; the rows of this frame
    // are packed.
    const hdrFrame f{work.luma.data(), work.chroma.data(), 0, 0, work.width,
                     work.height,      HDR_LAYOUT_NV21};
    const hdrStatus status = hdrToneMapFrame(&f, &options);
    if (status != HDR_STATUS_OK) {
      fprintf(stderr, "compare: hdrToneMapFrame failed (%s)\n", hdrStatusString(status));
      exit(1);
    }
  }
  // The same stages one after another on the calling thread.
  void OneThread() {
    hdrParams p = Record();
    // 64 * 1024 entries of four bytes, 256 KiB. It is allocated inside the timed call, so its cost
    // is part of this contender's time.
    std::vector<uint32_t> grid(64 * 1024);
    hdrSingleFramePreprocess(p.frame1Luma, p.frame1Chroma, p.height / 2, p.width / 2, 2, 2);
    // The histogram stage has to run before the equalisation, which reads the grid through the
    // record. The stripe set afterwards covers all rows, so a single call does the work that can
    // otherwise be split.
    if (hdrHistogramProcess(&p, grid.data(), p.height, p.width) != HDR_SUCCESS) exit(1);
    p.histograms = grid.data();
    p.stripeStart = 0;
    p.stripeEnd = p.height;
    if (hdrSingleFrameEqualize(&p) != HDR_SUCCESS) exit(1);
  }
  void FreshClahe(int threads) {
    // OpenCV's thread count is a setting of the whole process, and contenders with one and two
    // threads take turns, so it has to be set again before each run. It is set here, in the
    // untimed step.
    cv::setNumThreads(threads);
    // One block copy suffices because a Mat made by create() has its rows back to back. Just the
    // luma plane is given to CLAHE; its rows in the table include no chroma work.
    memcpy(clahe_src.data, master.luma.data(), master.luma.size());
  }
  // The destination already has the right size and type from the constructor, so OpenCV reuses it
  // instead of allocating during the timed call.
  void Clahe() { clahe->apply(clahe_src, clahe_dst); }
};

// The order is a contract with SingleFrameSection, which reads the results by index: 0 the core
// call, 1 its stages on one thread, 2 and 3 CLAHE with two and one threads, 4 and 5 the integrator
// API with one and two. The lambdas hold the bench pointer, so the bench must outlive the
// comparison.
Comparison SingleFrameComparison(SingleFrameBench* b, const Size& s) {
  Comparison c;
  c.section = "single frame";
  c.size = s.Text();
  c.megapixels = s.Megapixels();
  c.contenders.push_back(
      {"hdrSingleFrameCore (2 workers)", [b] { b->Fresh(); }, [b] { b->Call(); }, {}});
  c.contenders.push_back(
      {"same stages, one thread", [b] { b->Fresh(); }, [b] { b->OneThread(); }, {}});
  c.contenders.push_back(
      {"OpenCV CLAHE 8x8 clip 2.5, 2 threads", [b] { b->FreshClahe(2); }, [b] { b->Clahe(); }, {}});
  c.contenders.push_back(
      {"OpenCV CLAHE 8x8 clip 2.5, 1 thread", [b] { b->FreshClahe(1); }, [b] { b->Clahe(); }, {}});
  c.contenders.push_back(
      {"hdrToneMapFrame, threads = 1", [b] { b->Fresh(); }, [b] { b->Api(1); }, {}});
  c.contenders.push_back(
      {"hdrToneMapFrame, threads = 2", [b] { b->Fresh(); }, [b] { b->Api(2); }, {}});
  return c;
}

void SingleFrameSection(const Options& o, const std::vector<Size>& sizes, const double* bounds,
                        const double* thread_bounds, Report* report) {
  // Both bound arrays run parallel to the sizes and must have at least as many entries. A quick
  // run has one size and so uses just the first entry of each.
  for (size_t i = 0; i < sizes.size(); ++i) {
    SingleFrameBench bench(sizes[i]);
    Comparison c = SingleFrameComparison(&bench, sizes[i]);
    c.Run(o.rounds);
    c.AddRows(report);
    const double two_one = c.RoundRatio(5, 4);
    report->Note(
        Fmt("single frame %s: hdrToneMapFrame with two workers %.2f ms = %.2f x threads = 1 "
            "(%.2f ms) (target at most %.2f: %s)",
            c.size.c_str(), c.MedianMs(5), two_one, c.MedianMs(4), thread_bounds[i],
            Verdict(two_one, thread_bounds[i]).c_str()));
    // Verdict accepts equality, so the "below 1" target in the note is tested against 0.999: a
    // ratio of exactly 1 counts as missed.
    const double clahe2 = c.RoundRatio(0, 2), one = c.RoundRatio(0, 1);
    report->Note(
        Fmt("single frame %s: hdrSingleFrameCore %.2f ms = %.2f x CLAHE with 2 threads "
            "(target at most %.2f: %s), %.2f x CLAHE with 1 thread, %.2f x its stages on one "
            "thread (target below 1: %s)",
            c.size.c_str(), c.MedianMs(0), clahe2, bounds[i], Verdict(clahe2, bounds[i]).c_str(),
            c.RoundRatio(0, 3), one, Verdict(one, 0.999).c_str()));
  }
}

// ----------------------------------------------------------- small frames

// The fixed costs of a call: a tiny frame through the integrator API on one
// thread and on two, against CLAHE.
void SmallSection(const Options& o, const Size& s, Report* report) {
  SingleFrameBench b(s);
  Comparison c;
  c.section = "small";
  c.size = s.Text();
  c.megapixels = s.Megapixels();
  // Contender 0 is the one-thread API call here, not the core call as in the single-frame section,
  // so the ratio column is relative to that.
  c.contenders.push_back(
      {"hdrToneMapFrame, threads = 1", [&b] { b.Fresh(); }, [&b] { b.Api(1); }, {}});
  c.contenders.push_back(
      {"hdrToneMapFrame, threads = 2", [&b] { b.Fresh(); }, [&b] { b.Api(2); }, {}});
  c.contenders.push_back(
      {"OpenCV CLAHE 8x8 clip 2.5, 1 thread", [&b] { b.FreshClahe(1); }, [&b] { b.Clahe(); }, {}});
  // Small calls are short: more rounds for the same time.
  c.Run(o.quick ? 1 : o.rounds * 10);
  c.AddRows(report);
  // The first figure is an absolute time in milliseconds, so its verdict depends on the machine;
  // the second is a ratio between two contenders of the same rounds.
  const double one = c.MedianMs(0), two = c.RoundRatio(1, 0);
  report->Note(
      Fmt("small %s: hdrToneMapFrame %.3f ms on one thread (target at most 0.150: %s), two "
          "workers %.2f x that (target at most 1.30: %s), CLAHE on one thread %.3f ms",
          c.size.c_str(), one, Verdict(one, 0.150).c_str(), two, Verdict(two, 1.30).c_str(),
          c.MedianMs(2)));
}

// ---------------------------------------------------------------- timeline

// Where a chart goes: beside the table.
std::string BesideOut(const Options& o, const std::string& name) {
  // Keeps everything up to and including the last slash. With "results/compare.md" a chart "a.png"
  // becomes "results/a.png"; with plain "compare.md" it stays "a.png".
  const size_t slash = o.out.rfind('/');
  return slash == std::string::npos ? name : o.out.substr(0, slash + 1) + name;
}

// A few calls with their diagnostics on fresh frames, after one warm-up
// call; `call` fills the diagnostics it is given.
std::vector<CallTimeline> RecordCalls(int count, const std::function<void()>& prepare,
                                      const std::function<void(hdrDiagnostics*)>& call) {
  std::vector<CallTimeline> calls;
  // Runs count + 1 calls and drops number 0, the warm-up, so the returned list has exactly count
  // entries.
  for (int k = 0; k <= count; ++k) {
    hdrDiagnostics d;
    hdrDiagnosticsInit(&d);
    prepare();
    // Sampled after the preparation and right before the call, since the scheduler may move the
    // thread in between. It tells where the call started, not where it stayed.
    const int32_t cpu = sched_getcpu();
    const double t0 = NowMs();
    call(&d);
    const double ms = NowMs() - t0;
    if (k > 0) calls.push_back(TimelineOf(d, ms, cpu));
  }
  return calls;
}

void Chart(const Options& o, const std::string& title, const std::string& file,
           const std::vector<CallTimeline>& calls, Report* report) {
  // The summary notes come before the drawing, so the figures are kept even when the chart cannot
  // be written. That failure is reported as a note and does not stop the run.
  for (const std::string& line : SummarizeTimelines(title, calls)) report->Note(line);
  const std::string path = BesideOut(o, file);
  report->Note(DrawGantt(title, calls, path) ? "timeline " + title + ": chart " + path
                                             : "timeline " + title + ": cannot write " + path);
}

void TimelineSection(const Options& o, const std::vector<Size>& sizes, const Size& small,
                     Report* report) {
  // The number of calls is fixed by the quick flag alone; --rounds has no effect on the charts.
  const int count = o.quick ? 2 : 6;
  std::vector<Size> all = sizes;
  all.push_back(small);
  for (const Size& s : all) {
    SingleFrameBench b(s);
    // The size and the thread count both go into the chart's file name, so the charts of one run
    // do not overwrite one another.
    for (uint32_t threads : {2u, 1u}) {
      const std::vector<CallTimeline> calls = RecordCalls(
          count, [&b] { b.Fresh(); }, [&b, threads](hdrDiagnostics* d) { b.Api(threads, d); });
      Chart(o, Fmt("tone map %s, threads = %u", s.Text().c_str(), threads),
            Fmt("timeline-tonemap-%s-t%u.png", s.Text().c_str(), threads), calls, report);
    }
  }
}

// ------------------------------------------------------------- two frames

#if TAVIRO_COMPARE_TWO_FRAME
struct TwoFrameBench {
  Frame420 master1, master2, work1, work2;
  // The records and options built below hold pointers into these tables, so they have to live as
  // long as the bench.
  GammaTables gamma = PowerGamma();
  std::vector<cv::Mat> bgr, aligned;
  cv::Mat fused;
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB();
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();

  explicit TwoFrameBench(const Size& s) {
    const LinearScene scene = MakeLinearScene(s.width, s.height, 5);
    // Both exposures come from the same scene, so the known shift and light ratio are what the
    // alignment and the fusion have to deal with.
    master1 = EncodeFrame(scene, 1, 0, 0);
    master2 = EncodeFrame(scene, 2, 3, 2);  // half the light, moved 3 right and 2 down
    work1 = master1;
    work2 = master2;
    bgr.resize(2);
  }
  void Fresh() {
    memcpy(work1.luma.data(), master1.luma.data(), master1.luma.size());
    memcpy(work1.chroma.data(), master1.chroma.data(), master1.chroma.size());
    memcpy(work2.luma.data(), master2.luma.data(), master2.luma.size());
    memcpy(work2.chroma.data(), master2.chroma.data(), master2.chroma.size());
  }
  hdrParams Record() {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame1Luma = work1.luma.data();
    p.frame1Chroma = work1.chroma.data();
    p.frame2Luma = work2.luma.data();
    p.frame2Chroma = work2.chroma.data();
    p.width = work1.width;
    p.height = work1.height;
    p.ratioMode = 1;
    // Api sets the same divisor as searchDivisor. Change the two together, or the core and API
    // rows stop being comparable.
    p.mvRangeDivisor = 40;
    // One table serves all three channels in each direction.
    p.invGammaR = p.invGammaG = p.invGammaB = gamma.inverse.data();
    p.gammaR = p.gammaG = p.gammaB = gamma.forward.data();
    p.chromaOrder = 0;  // NV21
    return p;
  }
  void Call() {
    hdrParams p = Record();
    int32_t result = 1;
    hdrTwoFrameCore(&p, &result);
    if (result != HDR_SUCCESS) {
      fprintf(stderr, "compare: hdrTwoFrameCore failed (%d)\n", int(result));
      exit(1);
    }
  }
  void Api(uint32_t threads, hdrDiagnostics* d = nullptr) {
    hdrOptions options;
    hdrOptionsInit(&options);
    options.threads = threads;
    options.diagnostics = d;
    options.searchDivisor = 40;
    for (int c = 0; c < 3; ++c) {
      options.inverseGamma[c] = gamma.inverse.data();
      options.gamma[c] = gamma.forward.data();
    }
    const hdrFrame f1{work1.luma.data(), work1.chroma.data(), 0, 0, work1.width,
                      work1.height,      HDR_LAYOUT_NV21};
    const hdrFrame f2{work2.luma.data(), work2.chroma.data(), 0, 0, work2.width,
                      work2.height,      HDR_LAYOUT_NV21};
    const hdrStatus status = hdrFuseFrames(&f1, &f2, &options, nullptr);
    if (status != HDR_STATUS_OK) {
      fprintf(stderr, "compare: hdrFuseFrames failed (%s)\n", hdrStatusString(status));
      exit(1);
    }
  }
  static cv::Mat Nv21(Frame420& f) {
    // NV21 as one single-channel image: the luma rows followed by half as many rows of interleaved
    // chroma. A 4000 x 3000 frame becomes 4500 rows of 4000 bytes. The second copy starts right
    // where the first ended, which needs packed planes and an even height.
    cv::Mat yuv(int(f.height * 3 / 2), int(f.width), CV_8UC1);
    memcpy(yuv.data, f.luma.data(), f.luma.size());
    memcpy(yuv.data + f.luma.size(), f.chroma.data(), f.chroma.size());
    return yuv;
  }
  // Reads the masters, which the library calls do not touch, so it needs no fresh input. When it
  // is timed as a contender, the two copies made by Nv21 are part of its time.
  void ToBgr() {
    cv::cvtColor(Nv21(master1), bgr[0], cv::COLOR_YUV2BGR_NV21);
    cv::cvtColor(Nv21(master2), bgr[1], cv::COLOR_YUV2BGR_NV21);
  }
  // Reads the BGR pair, so ToBgr must have run once before. The alignment fills the list that the
  // merge then consumes.
  void AlignMerge() {
    align->process(bgr, aligned);
    merge->process(aligned, fused);
  }
};

void TwoFrameSection(const Options& o, const std::vector<Size>& sizes, Report* report) {
  for (const Size& s : sizes) {
    TwoFrameBench b(s);
    // Has to come before Run: the OpenCV contender's preparation sets the thread count but
    // converts nothing, and the conversion contender has its turn later in the warm-up.
    b.ToBgr();
    Comparison c;
    c.section = "two frames";
    c.size = s.Text();
    c.megapixels = s.Megapixels();
    // Results are read by index below: 0 the core call, 1 OpenCV's align and merge, 2 the colour
    // conversion, 3 and 4 the integrator API with one and two threads. Insert new contenders at
    // the end.
    c.contenders.push_back({"hdrTwoFrameCore", [&b] { b.Fresh(); }, [&b] { b.Call(); }, {}});
    c.contenders.push_back({"OpenCV AlignMTB + MergeMertens, 2 threads",
                            [] { cv::setNumThreads(2); },
                            [&b] { b.AlignMerge(); },
                            {}});
    c.contenders.push_back({"OpenCV NV21 to BGR of both frames, 2 threads",
                            [] { cv::setNumThreads(2); },
                            [&b] { b.ToBgr(); },
                            {}});
    c.contenders.push_back(
        {"hdrFuseFrames, threads = 1", [&b] { b.Fresh(); }, [&b] { b.Api(1); }, {}});
    c.contenders.push_back(
        {"hdrFuseFrames, threads = 2", [&b] { b.Fresh(); }, [&b] { b.Api(2); }, {}});
    // Mertens takes seconds per 12 MP pair: fewer rounds keep the run short.
    c.Run(std::max(1, o.rounds / 2));
    c.AddRows(report);
    const double r = c.RoundRatio(0, 1);
    // The stricter bound applies from a width of 4000 up. The note prints reciprocals: a ratio of
    // 0.02 reads "1/50" and meets 1/40, since 0.02 is below 0.025.
    const double bound = s.width >= 4000 ? 1.0 / 40 : 1.0 / 15;
    report->Note(
        Fmt("two frames %s: hdrTwoFrameCore %.2f ms = 1/%.0f of AlignMTB + MergeMertens with "
            "2 threads (target at most 1/%.0f: %s); their NV21 to BGR conversion alone %.2f ms",
            c.size.c_str(), c.MedianMs(0), 1.0 / r, 1.0 / bound, Verdict(r, bound).c_str(),
            c.MedianMs(2)));
    const double two_one = c.RoundRatio(4, 3);
    const auto mm = std::min_element(c.contenders[4].ms.begin(), c.contenders[4].ms.end());
    // How far a typical round lies above the best one: a median of 12 ms over a minimum of 10 ms
    // gives 1.20. With a single round it is 1 by construction, so a quick run says nothing about
    // steadiness.
    const double spread = c.MedianMs(4) / *mm;
    report->Note(Fmt(
        "two frames %s: hdrFuseFrames with two workers %.2f ms = %.2f x threads = 1 (%.2f ms)"
        "%s; median %.2f x the minimum (target at most 1.25: %s)",
        c.size.c_str(), c.MedianMs(4), two_one, c.MedianMs(3),
        s.width >= 4000 ? Fmt(" (target at most 0.60: %s)", Verdict(two_one, 0.60).c_str()).c_str()
                        : "",
        spread, Verdict(spread, 1.25).c_str()));
  }
}

void TwoFrameTimelines(const Options& o, const std::vector<Size>& sizes, Report* report) {
  const int count = o.quick ? 2 : 5;
  for (const Size& s : sizes) {
    TwoFrameBench b(s);
    for (uint32_t threads : {2u, 1u}) {
      const std::vector<CallTimeline> calls = RecordCalls(
          count, [&b] { b.Fresh(); }, [&b, threads](hdrDiagnostics* d) { b.Api(threads, d); });
      Chart(o, Fmt("fusion %s, threads = %u", s.Text().c_str(), threads),
            Fmt("timeline-fusion-%s-t%u.png", s.Text().c_str(), threads), calls, report);
    }
  }
}
#endif  // TAVIRO_COMPARE_TWO_FRAME

// ----------------------------------------------------------------- floors

// Runs fn(begin, end) on two threads over halves of [0, rows).
void OnTwoThreads(uint32_t rows, const std::function<void(uint32_t, uint32_t)>& fn) {
  // The split is rounded down to an even row: 1080 rows split at 540, and 1082 rows also at 540,
  // leaving 542 for the second thread. With fewer than four rows the first range may be empty or
  // short, but the two still cover everything.
  const uint32_t half = (rows / 2) & ~1u;
  // The thread uses the caller's variables by reference, so the join below must come before this
  // function returns. Starting the thread is part of the time measured.
  std::thread second([&] { fn(half, rows); });
  fn(0, half);
  second.join();
}

// The cheapest remap of the same shape as the equalisation: four 32-bit
// table entries per pixel from a 256 KiB grid of 64 curves, blended
// bilinearly, written in place.
struct RemapFloor {
  std::vector<uint32_t> grid = std::vector<uint32_t>(64 * 1024);
  std::vector<uint32_t> column;  // bx | bx1 << 8 | wx << 16
  explicit RemapFloor(uint32_t width) : column(width) {
    // Curve c holds i + 1 + c at position i, and a pixel value v reads position 4v. For v = 100 in
    // curve 5 that is 400 + 1 + 5 = 406, about four times the pixel value, so the curves are close
    // to identity yet differ from one another.
    for (uint32_t i = 0; i < grid.size(); ++i) grid[i] = (i & 1023) + 1 + (i >> 10);
    for (uint32_t x = 0; x < width; ++x) {
      // Maps x to 0..255 across the frame; the top three bits pick one of eight tile columns, the
      // low five the position inside it. At x = 1100 of 4000, p = 70, so b = 2, the right
      // neighbour is 3 and the left weight is 32 - 6 = 26. The neighbour is capped at 7, so the
      // last column blends with itself.
      const uint32_t p = x * 256 / width, b = p >> 5;
      column[x] = b | (std::min(b + 1, 7u) << 8) | ((32 - (p & 31)) << 16);
    }
  }
  // The width must be the one given to the constructor, because the column table has one entry per
  // x. Two threads may share the object: it is read-only here, and they write separate rows.
  void Rows(uint8_t* luma, uint32_t width, uint32_t height, uint32_t y0, uint32_t y1) const {
    const uint32_t* g = grid.data();
    for (uint32_t y = y0; y < y1; ++y) {
      // The same mapping for rows, but fy is the weight of the lower tile, whereas wx in the
      // column table is the weight of the left one.
      const uint32_t p = y * 256 / height, by = p >> 5, by1 = std::min(by + 1, 7u), fy = p & 31;
      const uint32_t* top = g + by * 8 * 1024;
      const uint32_t* bottom = g + by1 * 8 * 1024;
      uint8_t* row = luma + size_t{y} * width;
      for (uint32_t x = 0; x < width; ++x) {
        // The pixel is read before it is overwritten, and the result depends on no other pixel,
        // which is why the remap can work in place. The factor 4 spreads 0..255 over the 1024
        // entries of a curve.
        const uint32_t c = column[x], bx = (c & 0xFF) * 1024, bx1 = ((c >> 8) & 0xFF) * 1024,
                       wx = c >> 16, k = 4u * row[x];
        const uint32_t t = top[bx + k] * wx + top[bx1 + k] * (32 - wx);
        const uint32_t b = bottom[bx + k] * wx + bottom[bx1 + k] * (32 - wx);
        // The horizontal and vertical weights each sum to 32, so the blend is scaled by 1024; the
        // shift by 12 removes that and the factor 4 of the curves. The cap is needed: pixel 255 in
        // curve 63 reads 1084, which comes out as 271. The sums stay far below 32 bits.
        row[x] = uint8_t(std::min<uint32_t>((t * (32 - fy) + b * fy) >> 12, 255));
      }
    }
  }
};

void FloorSection(const Options& o, const std::vector<Size>& sizes, Report* report) {
  for (const Size& s : sizes) {
    SingleFrameBench b(s);
    std::vector<uint8_t> dst(b.master.Bytes()), src(b.master.Bytes());
    RemapFloor remap(s.width);
    Comparison c;
    c.section = "floors";
    c.size = s.Text();
    c.contenders.push_back(
        {"hdrSingleFrameCore (2 workers)", [&b] { b.Fresh(); }, [&b] { b.Call(); }, {}});
    const std::string bytes = Fmt("%.1f MB", double(src.size()) * 1e-6);
    // The preparation writes the source just before the copy, as Fresh does for the library's
    // frame, so both start from recently written input. The second thread takes size minus half,
    // so an odd byte is not lost.
    c.contenders.push_back(
        {"memcpy of one 4:2:0 frame (" + bytes + " in, out), 2 threads",
         [&] { memset(src.data(), 7, src.size()); },
         [&] {
           const size_t half = src.size() / 2;
           std::thread t([&] { memcpy(dst.data() + half, src.data() + half, src.size() - half); });
           memcpy(dst.data(), src.data(), half);
           t.join();
         },
         {}});
    c.contenders.push_back({"remap floor: 4 table reads + blend per pixel, 2 threads",
                            [&b] { b.Fresh(); },
                            [&] {
                              // Works on the same luma buffer as the library contender. Both
                              // preparations restore it, so neither sees the other's output.
                              OnTwoThreads(s.height, [&](uint32_t y0, uint32_t y1) {
                                remap.Rows(b.work.luma.data(), s.width, s.height, y0, y1);
                              });
                            },
                            {}});
#if TAVIRO_COMPARE_TWO_FRAME
    TwoFrameBench two(s);
    std::vector<uint8_t> src2(2 * b.master.Bytes()), dst2(2 * b.master.Bytes());
    // These become contenders 3 and 4 and exist just in builds with the two-frame call, so the
    // note that reads those indices is guarded by the same condition.
    c.contenders.push_back(
        {"hdrTwoFrameCore", [&two] { two.Fresh(); }, [&two] { two.Call(); }, {}});
    c.contenders.push_back({"memcpy of two 4:2:0 frames (" +
                                Fmt("%.1f MB", double(src2.size()) * 1e-6) + " in, out), 2 threads",
                            [&] { memset(src2.data(), 7, src2.size()); },
                            [&] {
                              const size_t half = src2.size() / 2;
                              std::thread t([&] {
                                memcpy(dst2.data() + half, src2.data() + half, src2.size() - half);
                              });
                              memcpy(dst2.data(), src2.data(), half);
                              t.join();
                            },
                            {}});
#endif
    c.Run(o.rounds);
    c.AddRows(report);
    report->Note(
        Fmt("floors %s: hdrSingleFrameCore is %.1f x a two-thread memcpy of its frame (target at "
            "most 5: %s) and %.2f x the two-thread remap floor",
            c.size.c_str(), c.RoundRatio(0, 1), Verdict(c.RoundRatio(0, 1), 5).c_str(),
            c.RoundRatio(0, 2)));
#if TAVIRO_COMPARE_TWO_FRAME
    report->Note(
        Fmt("floors %s: hdrTwoFrameCore is %.1f x a two-thread memcpy of both frames (target at "
            "most 15: %s)",
            c.size.c_str(), c.RoundRatio(3, 4), Verdict(c.RoundRatio(3, 4), 15).c_str()));
#endif
  }
}

// ---------------------------------------------------------------- scaling

void ScalingSection(const Options& o, const std::vector<Size>& sizes, Report* report) {
  std::vector<double> single_per_mp, two_per_mp;
  for (const Size& s : sizes) {
    SingleFrameBench b(s);
    Comparison c;
    c.section = "scaling";
    c.size = s.Text();
    c.contenders.push_back({"hdrSingleFrameCore", [&b] { b.Fresh(); }, [&b] { b.Call(); }, {}});
#if TAVIRO_COMPARE_TWO_FRAME
    TwoFrameBench two(s);
    c.contenders.push_back(
        {"hdrTwoFrameCore", [&two] { two.Fresh(); }, [&two] { two.Call(); }, {}});
#endif
    c.Run(o.rounds);
    for (size_t i = 0; i < c.contenders.size(); ++i) {
      const Contender& k = c.contenders[i];
      const auto mm = std::minmax_element(k.ms.begin(), k.ms.end());
      const double per = MedianOf(k.ms) / s.Megapixels();
      // Written directly instead of through AddRows, since the last column holds the cost per
      // megapixel here and not a ratio.
      report->Row(Fmt("| scaling | %s | %s (%.1f MP) | %.2f | %.2f-%.2f | %.3f ms/MP |",
                      k.name.c_str(), c.size.c_str(), s.Megapixels(), MedianOf(k.ms), *mm.first,
                      *mm.second, per));
      // The limit lies just under 2 so that 1632 x 1224, which is 1.998 MP, counts, while 1152 x
      // 864 at about 1.0 MP does not. Smaller frames are listed in the table but left out of the
      // verdict, as fixed costs weigh more on them.
      if (s.Megapixels() >= 1.9) (i == 0 ? single_per_mp : two_per_mp).push_back(per);
    }
  }
  // Largest over smallest, minus one: costs of 1.00 and 1.15 ms/MP give 0.15. Fewer than two
  // values give 0, so a build without the two-frame call adds nothing to the maximum used in the
  // verdict.
  auto spread = [](const std::vector<double>& v) {
    if (v.size() < 2) return 0.0;
    const auto mm = std::minmax_element(v.begin(), v.end());
    return *mm.second / *mm.first - 1.0;
  };
  // The case of a quick run, whose sizes all lie below the limit.
  if (single_per_mp.size() < 2) {
    report->Note("scaling: fewer than two sizes from 2 MP up, no verdict");
    return;
  }
  report->Note(
      Fmt("scaling: per-megapixel cost from 2 MP up varies by %.0f %% (single frame)%s "
          "(target within 20 %%: %s)",
          100 * spread(single_per_mp),
          two_per_mp.empty() ? "" : Fmt(", %.0f %% (two frames)", 100 * spread(two_per_mp)).c_str(),
          Verdict(std::max(spread(single_per_mp), spread(two_per_mp)), 0.20).c_str()));
}

// ----------------------------------------------------------------- memory

int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  // Zero stands for "could not be read", here and on a failed parse, so a difference of two
  // readings is meaningful when both succeeded.
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  // The second number in statm counts pages, not bytes.
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

// Peak heap bytes, time and newly resident bytes of the first call of a
// kind at a size, then the same for a steady-state call (median of three).
void MeasureCalls(const std::string& name, const Size& s, const std::function<void()>& prepare,
                  const std::function<void()>& call, Report* report) {
  struct One {
    double ms;
    int64_t peak, resident;
  };
  auto once = [&]() {
    prepare();
    // Read after the preparation, so pages it touches are not charged to the call, and before
    // ResetPeak, so the buffer used to read the file is already freed when the measurement starts.
    const int64_t rss = ResidentBytes();
    ResetPeak();
    const double t0 = NowMs();
    call();
    // The order of the fields matters: a braced list is evaluated from left to right, so the clock
    // and the peak are read before ResidentBytes opens its file, whose buffer could otherwise show
    // up in the peak.
    return One{NowMs() - t0, PeakAboveBaseline(), ResidentBytes() - rss};
  };
  const One first = once();
  std::vector<double> ms;
  One steady{};
  for (int i = 0; i < 3; ++i) {
    // Just the time is a median of the three calls; the peak and the resident growth reported as
    // steady are those of the last one.
    steady = once();
    ms.push_back(steady.ms);
  }
  const double mp = s.Megapixels();
  report->Row(
      Fmt("| memory | %s | %s | first %.2f, steady %.2f | peak %.1f MB (%.2f MB/MP) | first call "
          "+%.1f MB resident, steady +%.1f MB |",
          name.c_str(), s.Text().c_str(), first.ms, MedianOf(ms), double(steady.peak) * 1e-6,
          double(steady.peak) * 1e-6 / mp, double(first.resident) * 1e-6,
          double(steady.resident) * 1e-6));
  // Mentions the first call just when its peak differs by more than one percent in either
  // direction: at a steady 50 MB, by more than 0.5 MB.
  if (std::abs(double(first.peak - steady.peak)) > 0.01 * double(steady.peak)) {
    report->Note(Fmt("memory %s %s: first call peaked at %.1f MB, later calls at %.1f MB",
                     name.c_str(), s.Text().c_str(), double(first.peak) * 1e-6,
                     double(steady.peak) * 1e-6));
  }
}

void MemorySection(const std::vector<Size>& sizes, Report* report) {
  // Contenders are measured one after another, not interleaved, because the first call at a size
  // is itself a result and a warm-up would hide it.
  for (const Size& s : sizes) {
    SingleFrameBench b(s);
    MeasureCalls(
        "hdrSingleFrameCore", s, [&b] { b.Fresh(); }, [&b] { b.Call(); }, report);
    MeasureCalls(
        "OpenCV CLAHE, 2 threads", s, [&b] { b.FreshClahe(2); }, [&b] { b.Clahe(); }, report);
#if TAVIRO_COMPARE_TWO_FRAME
    TwoFrameBench two(s);
    // The merge needs the BGR pair. Converting here keeps the conversion out of its measured time
    // and peak.
    two.ToBgr();
    MeasureCalls(
        "hdrTwoFrameCore", s, [&two] { two.Fresh(); }, [&two] { two.Call(); }, report);
    MeasureCalls(
        "OpenCV AlignMTB + MergeMertens, 2 threads", s, [] { cv::setNumThreads(2); },
        [&two] { two.AlignMerge(); }, report);
#endif
  }
}

// ---------------------------------------------------------------- strided

// Camera buffers are usually padded: the integrator API's two calls on a
// frame whose rows lie `stride` bytes apart (luma and chroma alike) against
// the same frame packed, interleaved, with the peak heap of each.
struct StridedFrame {
  uint32_t width = 0, height = 0;
  // Must stay declared before the two planes: members are initialised in declaration order, and
  // the plane sizes are computed from the stride.
  size_t stride = 0;
  std::vector<uint8_t> luma, chroma;
  // A row stride of 0 means packed rows. The planes start out filled with one constant byte; no
  // pixels are copied from the frame, so Fill has to run before the first call.
  StridedFrame(const Frame420& f, size_t row_stride)
      : width(f.width),
        height(f.height),
        stride(row_stride == 0 ? f.width : row_stride),
        luma(stride * f.height, 0x5A),
        chroma(stride * (f.height / 2), 0x5A) {}
  // Copies row by row and leaves the padding alone. A chroma row is also width bytes long, as its
  // interleaved pairs cover half the columns with two bytes each, and there are half as many rows.
  void Fill(const Frame420& f) {
    for (uint32_t y = 0; y < height; ++y)
      memcpy(&luma[y * stride], &f.luma[size_t{y} * width], width);
    for (uint32_t y = 0; y < height / 2; ++y) {
      memcpy(&chroma[y * stride], &f.chroma[size_t{y} * width], width);
    }
  }
  // The view borrows the planes, so it is valid as long as this object is.
  hdrFrame View() {
    return hdrFrame{luma.data(), chroma.data(), stride, stride, width, height, HDR_LAYOUT_NV21};
  }
};

void StridedSection(const Options& o, const std::vector<Size>& sizes, Report* report) {
  constexpr size_t kStride = 4096;
  const GammaTables gamma = PowerGamma();
  // One set of options serves both calls; the divisor and the gamma tables are there for the
  // fusion. The tables must stay alive for as long as the options are used.
  hdrOptions options;
  hdrOptionsInit(&options);
  options.searchDivisor = 40;
  for (int c = 0; c < 3; ++c) {
    options.inverseGamma[c] = gamma.inverse.data();
    options.gamma[c] = gamma.forward.data();
  }
  for (const Size& s : sizes) {
    const LinearScene scene = MakeLinearScene(s.width, s.height, 3);
    const Frame420 master1 = EncodeFrame(scene, 1, 0, 0), master2 = EncodeFrame(scene, 3, 6, -2);
    // Widths up to 4096 get a stride of 4096: 4000 leaves 96 bytes of padding per row and 1920
    // leaves 2176. Wider frames get 64 bytes of padding.
    const size_t stride = s.width <= kStride ? kStride : s.width + 64;
    StridedFrame packed1(master1, 0), padded1(master1, stride);
    StridedFrame packed2(master2, 0), padded2(master2, stride);
    // The second frames are filled once per size; the preparation step of each round refills the
    // first one.
    packed2.Fill(master2);
    padded2.Fill(master2);
    auto tone = [&options](StridedFrame* f) {
      const hdrFrame v = f->View();
      if (hdrToneMapFrame(&v, &options) != HDR_STATUS_OK) exit(1);
    };
    auto fuse = [&options](StridedFrame* f1, StridedFrame* f2) {
      const hdrFrame v1 = f1->View(), v2 = f2->View();
      if (hdrFuseFrames(&v1, &v2, &options, nullptr) != HDR_STATUS_OK) exit(1);
    };
    const std::string stride_name = Fmt("stride %zu", stride);
    for (int call = 0; call < 2; ++call) {
      Comparison c;
      c.section = "strided";
      c.size = s.Text();
      c.megapixels = s.Megapixels();
      const char* name = call == 0 ? "hdrToneMapFrame" : "hdrFuseFrames";
      // The padded frame is contender 0, so the ratio column and the note are both relative to the
      // strided call.
      c.contenders.push_back({Fmt("%s, %s", name, stride_name.c_str()),
                              [&] { padded1.Fill(master1); },
                              [&] { call == 0 ? tone(&padded1) : fuse(&padded1, &padded2); },
                              {}});
      c.contenders.push_back({Fmt("%s, packed", name),
                              [&] { packed1.Fill(master1); },
                              [&] { call == 0 ? tone(&packed1) : fuse(&packed1, &packed2); },
                              {}});
      c.Run(o.rounds);
      c.AddRows(report);
      int64_t peak[2];
      for (int k = 0; k < 2; ++k) {
        // One extra untimed call for each contender after the rounds, so the peak is that of a
        // warmed-up call. The reset follows the preparation to keep its allocations out.
        c.contenders[k].prepare();
        ResetPeak();
        c.contenders[k].run();
        peak[k] = PeakAboveBaseline();
      }
      report->Note(Fmt(
          "strided %s %s: %s is %.3f x the packed call's time (target at most 1.05: "
          "%s), peak heap %.2f MB against %.2f MB (target within 1 MB: %s)",
          name, c.size.c_str(), stride_name.c_str(), c.RoundRatio(0, 1),
          Verdict(c.RoundRatio(0, 1), 1.05).c_str(), double(peak[0]) * 1e-6, double(peak[1]) * 1e-6,
          std::abs(double(peak[0] - peak[1])) <= 1e6 ? "met" : "missed"));
    }
  }
}

// --------------------------------------------------------------- external

#if TAVIRO_COMPARE_TWO_FRAME
bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  // An unset PATH is treated as an empty one, which yields no directories and so the answer false.
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct ProcessCost {
  double ms;
  double peak_mb;
  bool ok;
};

// Runs one command line (argv), quietly; wall time and peak resident size.
ProcessCost RunProcess(const std::vector<std::string>& argv) {
  const double t0 = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    // execvp wants an array of mutable pointers ending in null. The strings belong to argv, which
    // stays alive until the new program replaces the child.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(127);
    execvp(args[0], args.data());
    // Reached just when execvp failed. _exit ends the child without running exit handlers
    // inherited from the parent, and the nonzero status makes the parent report the run as not ok.
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof(usage));
  // wait4 returns the resource usage of this one child, where getrusage would merge all children
  // waited for so far. Linux gives the peak resident size in KiB, hence the division by 1024. A
  // child killed by a signal counts as failed too.
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return {0, 0, false};
  return {NowMs() - t0, double(usage.ru_maxrss) / 1024.0,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

void ExternalSection(const Options& o, const Size& s, Report* report) {
  if (!OnPath("enfuse") || !OnPath("align_image_stack")) {
    report->Note(
        "external: enfuse or align_image_stack not installed (Debian: enfuse, hugin-tools), "
        "skipped");
    return;
  }
  // The tool is checked as a path, not looked up in PATH like the other two programs.
  if (o.tool.empty() || access(o.tool.c_str(), X_OK) != 0) {
    report->Note("external: the taviro-hdr tool was not given or not built, skipped");
    return;
  }
  // mkdtemp writes the generated name over the trailing X characters, so this has to be a writable
  // array and not a string literal.
  char dir_template[] = "/tmp/taviro-compare-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return;
  const std::string d = dir;
  TwoFrameBench b(s);
  b.ToBgr();
  // Both sides read the same JPEG files, so decoding and writing files is part of either time.
  cv::imwrite(d + "/a.jpg", b.bgr[0], {cv::IMWRITE_JPEG_QUALITY, 95});
  cv::imwrite(d + "/b.jpg", b.bgr[1], {cv::IMWRITE_JPEG_QUALITY, 95});
  std::vector<double> ours_ms, theirs_ms;
  double ours_mb = 0, theirs_mb = 0;
  // Whole processes take long, so a quarter of the rounds is used, at least one: 11 rounds become
  // 2. There is no warm-up here.
  const int rounds = std::max(1, o.rounds / 4);
  for (int r = 0; r < rounds; ++r) {
    const ProcessCost ours =
        RunProcess({o.tool, "fuse", d + "/a.jpg", d + "/b.jpg", d + "/out.jpg"});
    // Writes its aligned images under the given prefix; enfuse reads them next, so the two have to
    // run in this order.
    const ProcessCost align =
        RunProcess({"align_image_stack", "-a", d + "/aligned_", d + "/a.jpg", d + "/b.jpg"});
    const ProcessCost fuse = RunProcess(
        {"enfuse", "-o", d + "/enfused.jpg", d + "/aligned_0000.tif", d + "/aligned_0001.tif"});
    if (!ours.ok || !align.ok || !fuse.ok) {
      report->Note(Fmt(
          "external %s: a process failed (taviro-hdr %d, align_image_stack %d, enfuse %d), skipped",
          s.Text().c_str(), ours.ok, align.ok, fuse.ok));
      return;
    }
    ours_ms.push_back(ours.ms);
    theirs_ms.push_back(align.ms + fuse.ms);
    ours_mb = std::max(ours_mb, ours.peak_mb);
    // The two programs run one after the other, so their times add up but their memory does not:
    // the pair's peak is the larger of the two.
    theirs_mb = std::max({theirs_mb, align.peak_mb, fuse.peak_mb});
  }
  const double ours = MedianOf(ours_ms), theirs = MedianOf(theirs_ms);
  report->Row(
      Fmt("| external | taviro-hdr fuse a.jpg b.jpg out.jpg | %s | %.1f | %.1f-%.1f | 1 (ours), "
          "peak %.0f MB |",
          s.Text().c_str(), ours, *std::min_element(ours_ms.begin(), ours_ms.end()),
          *std::max_element(ours_ms.begin(), ours_ms.end()), ours_mb));
  report->Row(
      Fmt("| external | align_image_stack + enfuse | %s | %.1f | %.1f-%.1f | %.2f, peak %.0f MB |",
          s.Text().c_str(), theirs, *std::min_element(theirs_ms.begin(), theirs_ms.end()),
          *std::max_element(theirs_ms.begin(), theirs_ms.end()), theirs / ours, theirs_mb));
  report->Note(
      Fmt("external %s: taviro-hdr fuse %.0f ms and %.0f MB against align_image_stack + enfuse "
          "%.0f ms and %.0f MB (%.1f x faster)",
          s.Text().c_str(), ours, ours_mb, theirs, theirs_mb, theirs / ours));
  // rmdir removes just an empty directory, so this list must name every file the steps above leave
  // behind; extend it when a step writes another one.
  for (const char* f :
       {"a.jpg", "b.jpg", "out.jpg", "aligned_0000.tif", "aligned_0001.tif", "enfused.jpg"}) {
    unlink((d + "/" + f).c_str());
  }
  rmdir(dir);
}
#endif  // TAVIRO_COMPARE_TWO_FRAME

// ------------------------------------------------------------------- main

std::string Machine() {
  std::string model = "unknown CPU";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind with position 0 tests whether the line starts with the key. The value begins two
    // characters after the colon mark, past the blank, and the first processor's entry is enough.
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  double load = 0;
  if (FILE* f = fopen("/proc/loadavg", "r")) {
    // Main calls this before any section runs, so the load shown is that of other work on the
    // machine.
    if (fscanf(f, "%lf", &load) != 1) load = 0;
    fclose(f);
  }
  return Fmt("%s, %u logical CPUs, load average %.1f at the start, OpenCV %s", model.c_str(),
             std::thread::hardware_concurrency(), load, CV_VERSION);
}

// Returns 0 on success, 1 when the table cannot be written and 2 for bad usage. A missed target
// shows in the notes but does not change the exit status.
int Main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own index forward, so the value is not read again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "compare: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--rounds") {
      // atoi gives 0 for text that is not a number, and the clamp turns that, like zero or a
      // negative count, into 1.
      o.rounds = std::max(1, atoi(value().c_str()));
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--tool") {
      o.tool = value();
    } else if (a == "--only") {
      o.only = value();
    } else {
      fprintf(
          stderr,
          "usage: compare [--quick] [--rounds N] [--out FILE] [--tool PATH] [--only SECTION]\n");
      return 2;
    }
  }
  // Done after parsing, so --quick wins over --rounds in whichever order they are given.
  if (o.quick) o.rounds = 1;
  const double t_start = NowMs();
  // The two-frame call's profiling lines would otherwise go to stderr on
  // every round.
  hdrSetLogCallback([](int, const char*, const char*, void*) {}, nullptr);

  // Tiny sizes in the quick run only keep every path building and running.
  const std::vector<Size> main_sizes =
      o.quick ? std::vector<Size>{{256, 192}} : std::vector<Size>{{4000, 3000}, {1920, 1080}};
  // Both lists follow the order of the full run's sizes: the first entry belongs to 4000 x 3000,
  // the second to 1920 x 1080. Keep them in step when a size is added.
  const double single_bounds[] = {0.5, 0.6};
  const double thread_bounds[] = {0.6, 0.7};
  const Size small{64, 64};
  const std::vector<Size> scaling_sizes =
      o.quick ? std::vector<Size>{{160, 128}, {320, 256}}
              : std::vector<Size>{{640, 480},   {1152, 864},  {1632, 1224},
                                  {3264, 2448}, {4000, 3000}, {5664, 4248}};

  Report report;
  const std::string machine = Machine();
  printf("compare: %s%s\n", machine.c_str(), o.quick ? " (quick run)" : "");
  // First calls of the process come first, so that they are first calls.
  if (o.Wants("memory")) MemorySection(main_sizes, &report);
  if (o.Wants("single")) SingleFrameSection(o, main_sizes, single_bounds, thread_bounds, &report);
  if (o.Wants("small")) SmallSection(o, small, &report);
  if (o.Wants("timeline")) TimelineSection(o, main_sizes, small, &report);
#if TAVIRO_COMPARE_TWO_FRAME
  if (o.Wants("timeline")) TwoFrameTimelines(o, main_sizes, &report);
  if (o.Wants("two")) TwoFrameSection(o, main_sizes, &report);
#else
  report.Note("two frames: this build of the library has no hdrTwoFrameCore, skipped");
#endif
  if (o.Wants("strided")) StridedSection(o, main_sizes, &report);
  if (o.Wants("floors")) FloorSection(o, main_sizes, &report);
  if (o.Wants("scaling")) ScalingSection(o, scaling_sizes, &report);
#if TAVIRO_COMPARE_TWO_FRAME
  if (o.Wants("external")) ExternalSection(o, main_sizes.front(), &report);
#endif

  std::ostringstream md;
  md << "Machine: " << machine << ". " << o.rounds
     << " interleaved round(s) after one warm-up call each"
     << (o.quick ? " (quick run: tiny sizes, not a measurement)" : "") << ".\n\n";
  // Six columns, so each row added by a section needs six cells. The memory, scaling and external
  // rows put their own figures in the later ones.
  md << "| comparison | contender | size | median ms | min-max ms | ratio to ours |\n";
  md << "|---|---|---|---|---|---|\n";
  for (const std::string& row : report.table) md << row << "\n";
  md << "\n";
  for (const std::string& note : report.notes) md << "- " << note << "\n";
  // Printed before the file is written, so the results are not lost when the output path cannot be
  // used.
  printf("\n%s", md.str().c_str());
  std::ofstream out(o.out);
  out << md.str();
  // Also catches a file that could not be opened, since opening failure leaves the stream in a
  // failed state.
  if (!out) {
    fprintf(stderr, "compare: cannot write %s\n", o.out.c_str());
    return 1;
  }
  printf("\ncompare: wrote %s in %.1f s\n", o.out.c_str(), (NowMs() - t_start) * 1e-3);
  return 0;
}

}  // namespace
}  // namespace compare

int main(int argc, char** argv) { return compare::Main(argc, argv); }
