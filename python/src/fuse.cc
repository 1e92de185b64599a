// fuse: the two-frame pipeline (hdrFuseFrames) and the diagnostics the call
// itself fills in (hdrDiagnostics): the ratio and where it came from, the
// motion grids, the masks before and after the fill and, on request, the
// fused planes before the tone map.
#include <string.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "binding.h"
#include "gamma_tables.h"

namespace hdrpy {
namespace {

// Validates two 4:2:0 frames and their gamma tables, runs hdrFuseFrames on them and returns the
// result with the requested diagnostics. The library works in place on frame 1's planes, so those
// planes are set up over the output arrays and frame 1's pixels are brought into them first; frame
// 2 gets planes over its own arrays. Checks and allocations happen with the GIL held, the pixel
// copies and the fusion without it, and Python objects are built again once it is back.
struct Frame {
  py::array luma, chroma;
};

Frame CheckFrame(const py::object& luma_obj, const py::object& chroma_obj,
                 const std::string& name) {
  Frame f{CheckU8(luma_obj, name + " luma", 2, 2, false),
          CheckU8(chroma_obj, name + " chroma", 2, 3, false)};
  const size_t h = static_cast<size_t>(f.luma.shape(0));
  const size_t w = static_cast<size_t>(f.luma.shape(1));
  // Fuse narrows both sizes to uint32_t, so anything larger has to stop here or the cast would
  // wrap.
  if (h > std::numeric_limits<uint32_t>::max() || w > std::numeric_limits<uint32_t>::max()) {
    throw py::value_error(name + " luma: shape " + ShapeText(f.luma) +
                          " exceeds the library's sizes");
  }
  if (w % 2 != 0 || h % 2 != 0) {
    throw py::value_error(name + " luma: shape " + ShapeText(f.luma) +
                          " has an odd size: 4:2:0 chroma covers 2 x 2 pixels");
  }
  // A chroma row holds w / 2 pairs of two bytes, which is w bytes again: a 1920 x 1080 frame needs
  // 540 rows of 1920 bytes.
  CheckChromaShape(f.chroma, name + " chroma", h / 2, w, "420");
  return f;
}

// A gamma table set as the package hands it over: uint32, C-contiguous,
// (3, entries), every entry in 0..1023 already.
const uint32_t* Tables(const py::array& a, size_t entries, const char* what) {
  // The library reads the returned pointer directly, so type and contiguity are refused rather
  // than converted. The array must outlive the use of the pointer.
  if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 4 || a.ndim() != 2 || a.shape(0) != 3 ||
      static_cast<size_t>(a.shape(1)) != entries || (a.flags() & py::array::c_style) == 0) {
    throw py::value_error(std::string(what) + " tables must be C-contiguous uint32 (3, " +
                          std::to_string(entries) + ")");
  }
  return static_cast<const uint32_t*>(a.data());
}

// (2, 7, 7): vertical, then horizontal.
py::array Grid(const int32_t* vertical, const int32_t* horizontal) {
  py::array_t<int32_t> a(std::vector<py::ssize_t>{2, 7, 7});
  memcpy(a.mutable_data(), vertical, 49 * sizeof(int32_t));
  // Each grid has 7 x 7 = 49 cells, so element 49 is [1, 0, 0], the start of the horizontal half.
  memcpy(a.mutable_data() + 49, horizontal, 49 * sizeof(int32_t));
  return std::move(a);
}

// The options borrow the table pointers, so both arrays have to stay alive until the library call
// returns.
hdrOptions OptionsFor(uint32_t ratio, uint32_t divisor, const uint32_t* inverse,
                      const uint32_t* forward, uint32_t threads, ApiLog* log) {
  hdrOptions o;
  hdrOptionsInit(&o);
  // Zero keeps the thread count that hdrOptionsInit chose.
  if (threads != 0) o.threads = threads;
  AttachSink(&o, log);
  o.logPriority = HDR_LOG_PRIORITY_INFO;  // the profiling lines are part of the result
  o.ratio = ratio;
  o.searchDivisor = divisor;
  for (int c = 0; c < 3; ++c) {
    // One row per channel: for c = 2 the inverse table starts at entry 512 and the forward one at
    // 8192.
    o.inverseGamma[c] = inverse + c * kInverseEntries;
    o.gamma[c] = forward + c * kForwardEntries;
  }
  return o;
}

// Returns (luma, chroma, ratio used in sixteenths, its hdrRatioSource,
// motion_raw, motion_corrected, mask, filled_mask, fused_luma, fused_chroma,
// log lines); the diagnostics arrays are None unless asked for.
py::tuple Fuse(const py::object& luma1, const py::object& chroma1, const py::object& luma2,
               const py::object& chroma2, uint32_t ratio, uint32_t divisor,
               const py::array& inverse_tables, const py::array& forward_tables, uint32_t layout,
               bool diagnostics, bool fused_planes, uint32_t threads, uint32_t motion,
               const py::object& out_luma, const py::object& out_chroma) {
  const Frame f1 = CheckFrame(luma1, chroma1, "frame1");
  const Frame f2 = CheckFrame(luma2, chroma2, "frame2");
  // One w and h describe both frames from here on, so the shapes must agree.
  if (f1.luma.shape(0) != f2.luma.shape(0) || f1.luma.shape(1) != f2.luma.shape(1)) {
    throw py::value_error("frame2: luma " + ShapeText(f2.luma) + " differs from frame1's " +
                          ShapeText(f1.luma));
  }
  const uint32_t* inverse = Tables(inverse_tables, kInverseEntries, "inverse gamma");
  const uint32_t* forward = Tables(forward_tables, kForwardEntries, "forward gamma");
  const uint32_t h = static_cast<uint32_t>(f1.luma.shape(0));
  const uint32_t w = static_cast<uint32_t>(f1.luma.shape(1));
  const ByteRows in1_luma = ViewOf(f1.luma), in1_chroma = ViewOf(f1.chroma);
  const ByteRows in2_luma = ViewOf(f2.luma), in2_chroma = ViewOf(f2.chroma);

  // Sizes and divisors the library refuses are refused before any output or
  // copy exists.
  uint32_t smallest = 0, default_divisor = 0;
  if (hdrSearchDivisorRange(w, h, &smallest, &default_divisor) != HDR_STATUS_OK) {
    // The library's own line: a frame of a size fusion refuses is not touched.
    ApiLog log;
    // This call is made for its log text and status, which become the exception; no output array
    // exists yet.
    const hdrOptions options = OptionsFor(ratio, divisor, inverse, forward, 0, &log);
    const hdrFrame refused1{in1_luma.data, in1_chroma.data, 0, 0, w, h, layout};
    const hdrFrame refused2{in2_luma.data, in2_chroma.data, 0, 0, w, h, layout};
    CallOutcome outcome = OutcomeOf(hdrFuseFrames(&refused1, &refused2, &options, nullptr));
    outcome.message = FailureLines(log.text);
    if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrFuseFrames");
    // Reached when the two library checks disagree, so that a refused size cannot carry on into
    // the allocations below.
    throw std::runtime_error("hdrFuseFrames took a size hdrSearchDivisorRange refuses");
  }
  // Zero passes through as the request for the default. With a smallest divisor of 16, for
  // example, 8 is refused while 0 and 16 go on.
  if (divisor != 0 && divisor < smallest) {
    std::ostringstream s;
    s << "mv_divisor " << divisor << " does not fit " << w << " x " << h << " frames: this size "
      << "takes " << smallest << " or more (None or 0: the default, " << default_divisor << ")";
    throw py::value_error(s.str());
  }

  py::array out_l, out_c;
  // out_luma alone decides for the pair: when it is None, out_chroma is not looked at.
  if (out_luma.is_none()) {
    out_l = NewLike(f1.luma);
    out_c = NewLike(f1.chroma);
  } else {
    out_l = CheckU8(out_luma, "out luma", 2, 2, true, "it receives the result");
    out_c = CheckU8(out_chroma, "out chroma", 2, 3, true, "it receives the result");
    if (out_l.shape(0) != f1.luma.shape(0) || out_l.shape(1) != f1.luma.shape(1)) {
      throw py::value_error("out luma: shape " + ShapeText(out_l) + " differs from frame1's " +
                            ShapeText(f1.luma));
    }
    CheckChromaShape(out_c, "out chroma", h / 2, w, "420");
  }
  const ByteRows to_luma = ViewOf(out_l), to_chroma = ViewOf(out_c);
  const LibraryPlane p1_luma = PlaneFor(to_luma), p1_chroma = PlaneFor(to_chroma);
  const LibraryPlane p2_luma = PlaneFor(in2_luma), p2_chroma = PlaneFor(in2_chroma);
  // Decided for each plane separately, since a caller may reuse frame 1's luma array as output and
  // still give a new chroma array.
  const bool luma_in_place = SameView(in1_luma, to_luma);
  const bool chroma_in_place = SameView(in1_chroma, to_chroma);

  // The buffers the call fills, made with the GIL held.
  auto dims = [](size_t a, size_t b) {
    return std::vector<py::ssize_t>{static_cast<py::ssize_t>(a), static_cast<py::ssize_t>(b)};
  };
  py::object mask = py::none(), filled = py::none();
  py::object fused_luma = py::none(), fused_chroma = py::none();
  // Passed on every call, even with no diagnostics requested, because the ratio source in the
  // result is read from it.
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  if (diagnostics) {
    // One mask cell per 4 x 4 luma pixels, rounded down: 1920 x 1080 gives 270 rows of 480.
    py::array_t<uint8_t> m(dims(h / 4, w / 4)), f(dims(h / 4, w / 4));
    d.maskBeforeFill = m.mutable_data();
    d.maskAfterFill = f.mutable_data();
    // Shares the array instead of copying it, which keeps the memory behind d's pointers alive
    // after this block ends.
    mask = m;
    filled = f;
  }
  if (fused_planes) {
    py::array_t<uint16_t> fl(dims(h, w));
    std::vector<py::ssize_t> pairs = dims(h / 2, w / 2);
    pairs.push_back(2);
    // Signed 16-bit chroma of shape (h / 2, w / 2, 2), unlike the unsigned luma plane.
    py::array_t<int16_t> fc(pairs);
    d.fusedLuma = fl.mutable_data();
    d.fusedChroma = fc.mutable_data();
    fused_luma = fl;
    fused_chroma = fc;
  }

  ApiLog log;
  hdrOptions options = OptionsFor(ratio, divisor, inverse, forward, threads, &log);
  options.diagnostics = &d;
  options.motion = motion;
  // Only addresses and strides are recorded here; the pixels arrive in the block below, before the
  // call.
  const hdrFrame frame1{
      p1_luma.Data(), p1_chroma.Data(), p1_luma.Stride(), p1_chroma.Stride(), w, h, layout};
  const hdrFrame frame2{
      p2_luma.Data(), p2_chroma.Data(), p2_luma.Stride(), p2_chroma.Stride(), w, h, layout};
  CallOutcome outcome;
  uint32_t ratio_used = 0;
  {
    py::gil_scoped_release release;
    // When output and input are the same view, the plane loads from its own target; otherwise
    // frame 1 must be copied in, as the target holds unrelated pixels.
    if (luma_in_place) {
      p1_luma.ReadIn();
    } else {
      CopyRows(in1_luma, p1_luma.packed);
    }
    if (chroma_in_place) {
      p1_chroma.ReadIn();
    } else {
      CopyRows(in1_chroma, p1_chroma.packed);
    }
    p2_luma.ReadIn();
    p2_chroma.ReadIn();
    outcome = OutcomeOf(hdrFuseFrames(&frame1, &frame2, &options, &ratio_used));
    // Results are written back only on success; a failure turns the collected log into the
    // exception's message instead.
    if (outcome.result == HDR_SUCCESS) {
      p1_luma.WriteBack();
      p1_chroma.WriteBack();
    } else {
      outcome.message = FailureLines(log.text);
    }
  }
  // Raised outside the block above because creating a Python exception needs the GIL.
  if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrFuseFrames");

  py::object raw = py::none(), corrected = py::none();
  if (diagnostics) {
    raw = Grid(d.motionRawVertical, d.motionRawHorizontal);
    corrected = Grid(d.motionVertical, d.motionHorizontal);
    // The robust mode runs no fill.
    if ((d.written & HDR_DIAGNOSTICS_MASK_AFTER_FILL) == 0) filled = py::none();
  }
  std::istringstream lines(TrimLines(log.text));
  py::list log_lines;
  std::string line;
  while (std::getline(lines, line)) log_lines.append(py::str(line));
  return py::make_tuple(out_l, out_c, ratio_used, d.ratioSource, raw, corrected, mask, filled,
                        fused_luma, fused_chroma, py::tuple(log_lines));
}

}  // namespace

void AddFuse(py::module_& m) {
  using namespace pybind11::literals;
  // The names bind to Fuse's parameters by position, so both lists must change together. None has
  // a default: the caller passes all fifteen.
  m.def("fuse", &Fuse, "luma1"_a, "chroma1"_a, "luma2"_a, "chroma2"_a, "ratio"_a, "divisor"_a,
        "inverse"_a, "forward"_a, "layout"_a, "diagnostics"_a, "fused_planes"_a, "threads"_a,
        "motion"_a, "out_luma"_a, "out_chroma"_a,
        "hdrFuseFrames on checked arrays; see taviro_hdr.fuse.");
}

}  // namespace hdrpy
