/*
 * Turns the diagnostics of several calls into a picture and into text. TimelineOf copies one
 * call's laps and runs into a CallTimeline; DrawGantt and SummarizeTimelines each take a vector of
 * those and do not depend on each other. Both match a run to its phase by the phase number, and
 * both provide for the calling thread and two workers. Times stay in nanoseconds until they are
 * drawn or averaged, and the chart measures them from a common zero at its left edge.
 */
#include "bench/compare/timeline.h"

#include <sched.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace compare {
namespace {

// BGR, one per phase, light enough that black text reads on them.
cv::Scalar PhaseColour(uint32_t phase) {
  switch (phase) {
    case HDR_PHASE_PREPARE: return {120, 200, 120};
    case HDR_PHASE_REMAP: return {230, 160, 90};
    case HDR_PHASE_CONVERSION: return {110, 190, 240};
    case HDR_PHASE_RATIO: return {200, 200, 200};
    case HDR_PHASE_PROJECTIONS: return {200, 140, 210};
    case HDR_PHASE_MOTION: return {120, 120, 230};
    case HDR_PHASE_FUSION: return {90, 210, 210};
    case HDR_PHASE_HISTOGRAM: return {170, 220, 150};
    case HDR_PHASE_CURVES: return {150, 150, 150};
    // A phase not listed here is still drawn, in dark grey, and PhaseName labels it "?".
    default: return {60, 60, 60};
  }
}

// Row of a share: 1 the calling thread, 2 + worker for a worker.
int RowOf(const hdrWorkerRun& r) { return r.worker == HDR_CALLING_THREAD ? 1 : 2 + int(r.worker); }

}  // namespace

// Returns a string literal for every value, so the result can go straight to %s and needs no
// freeing.
const char* PhaseName(uint32_t phase) {
  switch (phase) {
    case HDR_PHASE_PREPARE: return "prepare";
    case HDR_PHASE_REMAP: return "remap";
    case HDR_PHASE_CONVERSION: return "conversion";
    case HDR_PHASE_RATIO: return "ratio";
    case HDR_PHASE_PROJECTIONS: return "projections";
    case HDR_PHASE_MOTION: return "motion";
    case HDR_PHASE_FUSION: return "fusion";
    case HDR_PHASE_HISTOGRAM: return "histogram";
    case HDR_PHASE_CURVES: return "curves";
    default: return "?";
  }
}

CallTimeline TimelineOf(const hdrDiagnostics& d, double call_ms, int32_t caller_cpu) {
  CallTimeline t;
  // The counts are capped before they serve as end pointers below; a count above the maximum keeps
  // only the first entries up to it.
  const uint32_t laps = std::min<uint32_t>(d.lapCount, HDR_DIAGNOSTICS_MAX_LAPS);
  const uint32_t runs = std::min<uint32_t>(d.runCount, HDR_DIAGNOSTICS_MAX_RUNS);
  t.laps.assign(d.laps, d.laps + laps);
  t.runs.assign(d.runs, d.runs + runs);
  t.call_ms = call_ms;
  t.caller_cpu = caller_cpu;
  return t;
}

bool DrawGantt(const std::string& title, const std::vector<CallTimeline>& calls,
               const std::string& path) {
  constexpr int kWidth = 1800, kLeft = 150, kRight = 30, kTop = 60, kLane = 18, kLaneGap = 3;
  constexpr int kRowGap = 16, kRows = 4;
  // At least one lane, so an empty vector still gives a chart with rows of normal height. Five
  // calls make each row 5 * 21 = 105 pixels high.
  const int lanes = std::max<int>(1, int(calls.size()));
  const int row_h = lanes * (kLane + kLaneGap);
  const int legend_top = kTop + kRows * (row_h + kRowGap) + 40;
  const int height = legend_top + 60;
  cv::Mat img(height, kWidth, CV_8UC3, cv::Scalar(255, 255, 255));

  // Starts at 1 rather than 0 so that the scale below never divides by zero, even with no calls.
  // For a run the join is the last moment drawn, so that is the one compared.
  int64_t span = 1;
  for (const CallTimeline& c : calls) {
    for (const hdrPhaseLap& l : c.laps) span = std::max(span, l.endNanos);
    for (const hdrWorkerRun& r : c.runs) span = std::max(span, r.joinedNanos);
  }
  // The plot is 1620 pixels wide. A span of 8.1 ms gives 5 us per pixel, so the moment 4.05 ms
  // lands at x = 150 + 810 = 960.
  const double px_per_ns = double(kWidth - kLeft - kRight) / double(span);
  auto X = [&](int64_t ns) { return kLeft + int(std::lround(double(ns) * px_per_ns)); };

  const cv::Scalar black(0, 0, 0), grey(150, 150, 150), light(235, 235, 235);
  cv::putText(img, title, {10, 28}, cv::FONT_HERSHEY_SIMPLEX, 0.75, black, 2, cv::LINE_AA);

  // Time axis: a tick every 1, 2 or 5 x 10^k microseconds, about 10 of them.
  const double span_us = double(span) * 1e-3;
  // The power of ten leaves 10 to 100 steps in the span, and the factors 2 and 5 thin them out.
  // For 8100 us the step starts at 100, which would be 81 steps, and becomes 500; for 2500 us it
  // becomes 200.
  double step = std::pow(10.0, std::floor(std::log10(span_us / 10)));
  if (span_us / step > 40)
    step *= 5;
  else if (span_us / step > 20)
    step *= 2;
  const int axis_bottom = kTop + kRows * (row_h + kRowGap);
  for (double t = 0; t <= span_us; t += step) {
    const int x = X(int64_t(t * 1e3));
    cv::line(img, {x, kTop - 6}, {x, axis_bottom}, light, 1);
    const std::string label = step >= 1000 ? Fmt("%.0f ms", t * 1e-3) : Fmt("%.0f us", t);
    cv::putText(img, label, {x - 15, axis_bottom + 18}, cv::FONT_HERSHEY_SIMPLEX, 0.4, black, 1,
                cv::LINE_AA);
  }

  // The order must agree with RowOf, which gives 1 to the calling thread and 2 and 3 to the
  // workers; row 0 holds the laps.
  const char* row_names[kRows] = {"phases", "calling thread", "worker 0", "worker 1"};
  for (int row = 0; row < kRows; ++row) {
    const int y = kTop + row * (row_h + kRowGap);
    cv::putText(img, row_names[row], {10, y + row_h / 2 + 5}, cv::FONT_HERSHEY_SIMPLEX, 0.5, black,
                1, cv::LINE_AA);
    cv::rectangle(img, {kLeft - 2, y - 2}, {kWidth - kRight + 2, y + row_h}, grey, 1);
  }

  for (size_t k = 0; k < calls.size(); ++k) {
    const CallTimeline& c = calls[k];
    // Call k has the same offset in every row, so its phases and its threads' shares can be
    // compared straight down the chart.
    auto lane_top = [&](int row) {
      return kTop + row * (row_h + kRowGap) + int(k) * (kLane + kLaneGap);
    };
    for (const hdrPhaseLap& l : c.laps) {
      const int y = lane_top(0);
      // The end is at least one pixel past the beginning, so a phase too short for the scale stays
      // visible.
      cv::rectangle(img, {X(l.beginNanos), y},
                    {std::max(X(l.endNanos), X(l.beginNanos) + 1), y + kLane}, PhaseColour(l.phase),
                    cv::FILLED);
      cv::rectangle(img, {X(l.beginNanos), y},
                    {std::max(X(l.endNanos), X(l.beginNanos) + 1), y + kLane}, grey, 1);
    }
    for (const hdrWorkerRun& r : c.runs) {
      const int y = lane_top(RowOf(r));
      const cv::Scalar colour = PhaseColour(r.phase);
      // Asked to first run: hatched in the phase's colour.
      for (int x = X(r.askedNanos); x < X(r.startedNanos); x += 4) {
        // Strokes start every 4 pixels and lean 6 to the right; the last ones are cut at the start
        // of the run so they do not reach into its bar.
        cv::line(img, {x, y + kLane}, {std::min(x + 6, X(r.startedNanos)), y}, colour, 1);
      }
      const int x0 = X(r.startedNanos), x1 = std::max(X(r.finishedNanos), x0 + 1);
      cv::rectangle(img, {x0, y}, {x1, y + kLane}, colour, cv::FILLED);
      cv::rectangle(img, {x0, y}, {x1, y + kLane}, grey, 1);
      // Finished to joined: a thin line at mid height.
      if (X(r.joinedNanos) > x1) {
        cv::line(img, {x1, y + kLane / 2}, {X(r.joinedNanos), y + kLane / 2}, black, 1);
        cv::line(img, {X(r.joinedNanos), y + 3}, {X(r.joinedNanos), y + kLane - 3}, black, 1);
      }
      // Narrower bars have no room for the label. At 5 us per pixel, a run needs more than 170 us
      // to get one.
      if (x1 - x0 > 34) {
        // The calling thread's own share is never marked. The test for cpu >= 0 matters because
        // caller_cpu defaults to -1, and two unknown CPUs would otherwise count as equal.
        const bool on_callers =
            r.worker != HDR_CALLING_THREAD && r.cpu >= 0 && r.cpu == c.caller_cpu;
        cv::putText(img, Fmt("cpu %d%s", int(r.cpu), on_callers ? "!" : ""),
                    {x0 + 3, y + kLane - 5}, cv::FONT_HERSHEY_SIMPLEX, 0.38, black, 1, cv::LINE_AA);
      }
    }
    cv::putText(img, Fmt("%.2f ms", c.call_ms), {kWidth - kRight - 70, lane_top(0) + kLane - 4},
                cv::FONT_HERSHEY_SIMPLEX, 0.38, black, 1, cv::LINE_AA);
  }

  // Legend: the phases that appear, then the marks.
  std::map<uint32_t, bool> seen;
  // The map drops repeats and sorts by phase number, so the legend follows that order and not the
  // order in time.
  for (const CallTimeline& c : calls) {
    for (const hdrPhaseLap& l : c.laps) seen[l.phase] = true;
  }
  int x = kLeft;
  for (const auto& p : seen) {
    cv::rectangle(img, {x, legend_top}, {x + 24, legend_top + 14}, PhaseColour(p.first),
                  cv::FILLED);
    cv::putText(img, PhaseName(p.first), {x + 30, legend_top + 12}, cv::FONT_HERSHEY_SIMPLEX, 0.45,
                black, 1, cv::LINE_AA);
    x += 140;
  }
  cv::putText(img,
              "one lane per call; hatched: asked to start until first run; solid: running (cpu it "
              "began on, ! = the caller's cpu); line: finished until joined",
              {kLeft, legend_top + 38}, cv::FONT_HERSHEY_SIMPLEX, 0.45, black, 1, cv::LINE_AA);
  // OpenCV picks the file format from the extension, so the path has to end in .png to get a PNG.
  return cv::imwrite(path, img);
}

std::vector<std::string> SummarizeTimelines(const std::string& title,
                                            const std::vector<CallTimeline>& calls) {
  // The arrays are indexed by worker number, 0 or 1. Each vector gathers one sample per matching
  // lap or run over all the calls, and the medians are taken at the end.
  struct PhaseStats {
    std::vector<double> lap_ms, caller_ms;
    std::vector<double> delay_us[2], run_ms[2], join_us[2];
    int runs[2] = {0, 0};
    int on_callers_cpu = 0, shared_cpu = 0, pairs = 0;
  };
  std::map<uint32_t, PhaseStats> stats;
  std::vector<uint32_t> order;
  std::vector<double> call_ms;
  for (const CallTimeline& c : calls) {
    call_ms.push_back(c.call_ms);
    for (const hdrPhaseLap& l : c.laps) {
      // Remembers the order in which phases first appear, for the output lines. The check has to
      // come before the next line, where operator[] inserts the phase.
      if (!stats.count(l.phase)) order.push_back(l.phase);
      stats[l.phase].lap_ms.push_back(double(l.endNanos - l.beginNanos) * 1e-6);
    }
    // For each lap, all the call's runs are searched for its phase. A run does not say which lap
    // it belongs to, so this relies on a phase having one lap per call.
    for (const hdrPhaseLap& l : c.laps) {
      PhaseStats& s = stats[l.phase];
      // Starts as the CPU seen before the call and is replaced by the one where the calling thread
      // ran its share of this phase. That loop therefore comes before the workers' loop, which
      // compares against it.
      int32_t caller_cpu = c.caller_cpu, cpu[2] = {-1, -1};
      for (const hdrWorkerRun& r : c.runs) {
        if (r.phase != l.phase || r.worker != HDR_CALLING_THREAD) continue;
        s.caller_ms.push_back(double(r.finishedNanos - r.startedNanos) * 1e-6);
        caller_cpu = r.cpu;
      }
      for (const hdrWorkerRun& r : c.runs) {
        if (r.phase != l.phase || r.worker > 1) continue;
        const int w = int(r.worker);
        s.delay_us[w].push_back(double(r.startedNanos - r.askedNanos) * 1e-3);
        s.run_ms[w].push_back(double(r.finishedNanos - r.startedNanos) * 1e-6);
        s.join_us[w].push_back(double(r.joinedNanos - r.finishedNanos) * 1e-3);
        ++s.runs[w];
        cpu[w] = r.cpu;
        // A share flagged onCallingThread still enters the medians and the run count, but not this
        // one.
        if (!r.onCallingThread && r.cpu >= 0 && r.cpu == caller_cpu) ++s.on_callers_cpu;
      }
      // A pair needs a known CPU for both workers in this phase, so a phase that used one worker
      // adds nothing.
      if (cpu[0] >= 0 && cpu[1] >= 0) {
        ++s.pairs;
        if (cpu[0] == cpu[1]) ++s.shared_cpu;
      }
    }
  }
  std::vector<std::string> lines;
  lines.push_back(Fmt("timeline %s: %zu calls, median %.3f ms", title.c_str(), calls.size(),
                      MedianOf(call_ms)));
  for (uint32_t phase : order) {
    const PhaseStats& s = stats[phase];
    std::string line =
        Fmt("timeline %s: %s %.3f ms", title.c_str(), PhaseName(phase), MedianOf(s.lap_ms));
    if (!s.caller_ms.empty()) line += Fmt("; calling thread runs %.3f ms", MedianOf(s.caller_ms));
    for (int w = 0; w < 2; ++w) {
      // Without this, a worker that had no share would be reported with medians of 0, as if
      // measured.
      if (s.runs[w] == 0) continue;
      line +=
          Fmt("; worker %d first runs after %.0f us, runs %.3f ms, joined %.0f us after it ends", w,
              MedianOf(s.delay_us[w]), MedianOf(s.run_ms[w]), MedianOf(s.join_us[w]));
    }
    // Counts runs, not calls: five calls using both workers give 10 runs here but at most 5 pairs
    // below.
    const int worker_runs = s.runs[0] + s.runs[1];
    if (worker_runs > 0) {
      line +=
          Fmt("; %d of %d worker runs began on the caller's CPU", s.on_callers_cpu, worker_runs);
    }
    // Can begin with a comma because a pair implies worker runs, so the clause above has been
    // written.
    if (s.pairs > 0) line += Fmt(", both workers on one CPU in %d of %d", s.shared_cpu, s.pairs);
    lines.push_back(line);
  }
  return lines;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the middle
// two: 1, 2, 3, 10 gives 2.5.
double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Declared apart from the definition because GCC rejects an attribute in this position on a
// definition. It makes the compiler check arguments against the format.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Cuts longer text and still terminates it. The limit holds per call, so summary lines joined
  // from several pieces can be longer.
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

}  // namespace compare
