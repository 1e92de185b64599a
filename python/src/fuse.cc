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
#include "gamma_presets.h"

namespace hdrpy {
namespace {

struct FuseResult {
  py::object luma, chroma;
  uint32_t ratio = 0;
  bool ratio_estimated = false;
  py::object ratio_source = py::none();
  py::object motion_raw = py::none(), motion_corrected = py::none();
  py::object mask = py::none(), filled_mask = py::none();
  py::object fused_luma = py::none(), fused_chroma = py::none();
  py::tuple log;
};

struct Frame {
  py::array luma, chroma;
};

Frame CheckFrame(const py::handle& obj, const char* name) {
  if (!py::isinstance<py::sequence>(obj) || py::len(obj) != 2 ||
      py::isinstance<py::array>(obj)) {
    throw py::type_error(std::string(name) + ": expected a (luma, chroma) pair of arrays");
  }
  py::sequence pair = py::reinterpret_borrow<py::sequence>(obj);
  const std::string luma_name = std::string(name) + " luma";
  const std::string chroma_name = std::string(name) + " chroma";
  Frame f{CheckU8(pair[0], luma_name.c_str(), 2, 2, false),
          CheckU8(pair[1], chroma_name.c_str(), 2, 3, false)};
  const size_t h = static_cast<size_t>(f.luma.shape(0));
  const size_t w = static_cast<size_t>(f.luma.shape(1));
  if (h > std::numeric_limits<uint32_t>::max() || w > std::numeric_limits<uint32_t>::max()) {
    throw py::value_error(luma_name + ": shape " + ShapeText(f.luma) +
                          " exceeds the library's sizes");
  }
  if (w % 2 != 0 || h % 2 != 0) {
    throw py::value_error(luma_name + ": shape " + ShapeText(f.luma) +
                          " has an odd size: 4:2:0 chroma covers 2 x 2 pixels");
  }
  CheckChromaShape(f.chroma, chroma_name.c_str(), h / 2, w, "420");
  return f;
}

// A gamma table given as an array: integers, 1-D of `entries` (all three
// channels) or (3, entries) (R, G, B); values go to the library as uint32,
// which checks their range itself.
std::vector<uint32_t> TableArray(const py::handle& obj, const char* name, size_t entries) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(std::string("gamma: the ") + name + " table must be a numpy array");
  }
  py::array a = py::reinterpret_borrow<py::array>(obj);
  const char kind = a.dtype().kind();
  if (kind != 'u' && kind != 'i') {
    throw py::value_error(std::string("gamma: the ") + name + " table must hold integers, got " +
                          std::string(py::str(py::handle(a.dtype()))));
  }
  const bool shared = a.ndim() == 1 && static_cast<size_t>(a.shape(0)) == entries;
  const bool per_channel = a.ndim() == 2 && a.shape(0) == 3 &&
                           static_cast<size_t>(a.shape(1)) == entries;
  if (!shared && !per_channel) {
    throw py::value_error(std::string("gamma: the ") + name + " table must have shape (" +
                          std::to_string(entries) + ",) or (3, " + std::to_string(entries) +
                          "), got " + ShapeText(a));
  }
  auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!values) throw py::error_already_set();
  // A uint64 above 2^63 arrives negative here and is refused with the rest.
  const int64_t* v = values.data();
  std::vector<uint32_t> out(3 * entries);
  for (size_t i = 0; i < 3 * entries; ++i) {
    const size_t at = shared ? i % entries : i;
    if (v[at] < 0 || v[at] > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
      throw py::value_error(std::string("gamma: ") + name + " table entry " + std::to_string(at) +
                            " is " + std::to_string(v[at]) + ", outside 0..4294967295");
    }
    out[i] = static_cast<uint32_t>(v[at]);
  }
  return out;
}

// Six tables, R, G, B of each kind, laid out one after another.
struct GammaSet {
  std::vector<uint32_t> inverse;  // 3 x 256
  std::vector<uint32_t> forward;  // 3 x 4096
};

GammaSet Gamma(const py::handle& obj) {
  GammaSet set;
  if (py::isinstance<py::str>(obj)) {
    const std::string name = py::cast<std::string>(obj);
    std::vector<uint32_t> inverse(kInverseEntries), forward(kForwardEntries);
    if (!GammaPreset(name, inverse.data(), forward.data())) {
      throw py::value_error("gamma must be 'srgb', 'power2.2' or (inverse, forward) arrays, got '" +
                            name + "'");
    }
    for (int c = 0; c < 3; ++c) {
      set.inverse.insert(set.inverse.end(), inverse.begin(), inverse.end());
      set.forward.insert(set.forward.end(), forward.begin(), forward.end());
    }
    return set;
  }
  if (!py::isinstance<py::sequence>(obj) || py::len(obj) != 2) {
    throw py::type_error("gamma must be 'srgb', 'power2.2' or an (inverse, forward) pair of arrays");
  }
  py::sequence pair = py::reinterpret_borrow<py::sequence>(obj);
  set.inverse = TableArray(pair[0], "inverse", kInverseEntries);
  set.forward = TableArray(pair[1], "forward", kForwardEntries);
  return set;
}

uint32_t U32Argument(const py::handle& obj, const char* what) {
  if (!py::isinstance<py::int_>(obj) || py::isinstance<py::bool_>(obj)) {
    throw py::type_error(std::string(what) + " must be an integer");
  }
  const long long v = py::cast<long long>(obj);
  if (v < 0 || v > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    throw py::value_error(std::string(what) + " " + std::to_string(v) + " is outside 0..4294967295");
  }
  return static_cast<uint32_t>(v);
}

// The library's lines without its profiling lines: what an error carries.
std::string FailureLines(const std::string& text) {
  std::string out;
  std::istringstream in(TrimLines(text));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Profiling:", 0) == 0) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// (2, 7, 7): vertical, then horizontal.
py::array Grid(const int32_t* vertical, const int32_t* horizontal) {
  py::array_t<int32_t> a(std::vector<py::ssize_t>{2, 7, 7});
  memcpy(a.mutable_data(), vertical, 49 * sizeof(int32_t));
  memcpy(a.mutable_data() + 49, horizontal, 49 * sizeof(int32_t));
  return std::move(a);
}

const char* RatioSourceName(uint32_t source) {
  switch (source) {
    case HDR_RATIO_GIVEN: return "given";
    case HDR_RATIO_ESTIMATED: return "estimated";
    case HDR_RATIO_LIMITED: return "limited";
    case HDR_RATIO_NO_ESTIMATE: return "no estimate";
    default: return "unknown";
  }
}

// The checked arguments of a call and its record, frame 1 copied into new
// output arrays (with the GIL released by the caller).
struct Prepared {
  Frame f1, f2;
  GammaSet gamma;
  py::array out_luma, out_chroma;
  hdrParams record;
  bool estimate = false;
  uint32_t ratio = 0;
};

void Prepare(const py::object& frame1_obj, const py::object& frame2_obj,
             const py::object& ratio_obj, const py::object& divisor_obj,
             const py::object& gamma_obj, const std::string& order, Prepared* p) {
  p->f1 = CheckFrame(frame1_obj, "frame1");
  p->f2 = CheckFrame(frame2_obj, "frame2");
  const Frame& f1 = p->f1;
  const Frame& f2 = p->f2;
  if (ShapeText(f1.luma) != ShapeText(f2.luma) || ShapeText(f1.chroma) != ShapeText(f2.chroma)) {
    throw py::value_error("frame2: planes " + ShapeText(f2.luma) + ", " + ShapeText(f2.chroma) +
                          " differ from frame1's " + ShapeText(f1.luma) + ", " +
                          ShapeText(f1.chroma));
  }
  const uint32_t chroma_order = ChromaOrderCode(order);
  p->estimate = ratio_obj.is_none();
  p->ratio = p->estimate ? 0 : U32Argument(ratio_obj, "ratio");
  // None (or 0): the library's own default for the frame size.
  const uint32_t divisor = divisor_obj.is_none() ? 0 : U32Argument(divisor_obj, "mv_divisor");
  p->gamma = Gamma(gamma_obj);
  p->out_luma = NewLike(f1.luma);
  p->out_chroma = NewLike(f1.chroma);

  hdrParams& record = p->record;
  memset(&record, 0, sizeof(record));
  record.frame1Luma = static_cast<uint8_t*>(p->out_luma.mutable_data());
  record.frame1Chroma = static_cast<uint8_t*>(p->out_chroma.mutable_data());
  // Frame 2 is only read by the library.
  record.frame2Luma = const_cast<uint8_t*>(static_cast<const uint8_t*>(f2.luma.data()));
  record.frame2Chroma = const_cast<uint8_t*>(static_cast<const uint8_t*>(f2.chroma.data()));
  record.width = static_cast<uint32_t>(f1.luma.shape(1));
  record.height = static_cast<uint32_t>(f1.luma.shape(0));
  record.ratioMode = p->estimate ? 1 : 0;
  record.lumaRatio = p->ratio;
  record.mvRangeDivisor = divisor;
  record.invGammaR = p->gamma.inverse.data();
  record.invGammaG = p->gamma.inverse.data() + kInverseEntries;
  record.invGammaB = p->gamma.inverse.data() + 2 * kInverseEntries;
  record.gammaR = p->gamma.forward.data();
  record.gammaG = p->gamma.forward.data() + kForwardEntries;
  record.gammaB = p->gamma.forward.data() + 2 * kForwardEntries;
  record.chromaOrder = chroma_order;
}

// The record's settings as the integrator API's options.
hdrOptions ApiOptions(const hdrParams& record, ApiLog* log) {
  hdrOptions o;
  hdrOptionsInit(&o);
  AttachSink(&o, log);
  o.logPriority = HDR_LOG_PRIORITY_INFO;  // the profiling lines are part of the result
  o.ratio = record.ratioMode == 1 ? 0 : record.lumaRatio;
  o.searchDivisor = record.mvRangeDivisor;
  o.inverseGamma[0] = record.invGammaR;
  o.inverseGamma[1] = record.invGammaG;
  o.inverseGamma[2] = record.invGammaB;
  o.gamma[0] = record.gammaR;
  o.gamma[1] = record.gammaG;
  o.gamma[2] = record.gammaB;
  return o;
}

void CopyFrame1(const Prepared& p) {
  memcpy(p.record.frame1Luma, p.f1.luma.data(), static_cast<size_t>(p.f1.luma.nbytes()));
  memcpy(p.record.frame1Chroma, p.f1.chroma.data(), static_cast<size_t>(p.f1.chroma.nbytes()));
}

FuseResult Fuse(const py::object& frame1_obj, const py::object& frame2_obj,
                const py::object& ratio_obj, const py::object& divisor_obj,
                const py::object& gamma_obj, const std::string& order, bool diagnostics,
                bool fused_planes, const std::string& motion) {
  if (motion != "grid" && motion != "robust") {
    throw py::value_error("motion must be 'grid' or 'robust', got '" + motion + "'");
  }
  Prepared prepared;
  Prepare(frame1_obj, frame2_obj, ratio_obj, divisor_obj, gamma_obj, order, &prepared);
  hdrParams& record = prepared.record;
  const size_t h = record.height, w = record.width, h4 = h / 4, w4 = w / 4;
  const bool estimate = prepared.estimate;
  const uint32_t ratio = prepared.ratio;
  FuseResult out;

  // The buffers the call fills, made with the GIL held.
  py::array_t<uint8_t> mask, filled;
  py::array_t<uint16_t> fused_luma;
  py::array_t<int16_t> fused_chroma;
  hdrDiagnostics d;
  hdrDiagnosticsInit(&d);
  auto dims = [](size_t a, size_t b) {
    return std::vector<py::ssize_t>{static_cast<py::ssize_t>(a), static_cast<py::ssize_t>(b)};
  };
  if (diagnostics) {
    mask = py::array_t<uint8_t>(dims(h4, w4));
    filled = py::array_t<uint8_t>(dims(h4, w4));
    d.maskBeforeFill = mask.mutable_data();
    d.maskAfterFill = filled.mutable_data();
  }
  if (fused_planes) {
    fused_luma = py::array_t<uint16_t>(dims(h, w));
    std::vector<py::ssize_t> pairs = dims(h / 2, w / 2);
    pairs.push_back(2);
    fused_chroma = py::array_t<int16_t>(pairs);
    d.fusedLuma = fused_luma.mutable_data();
    d.fusedChroma = fused_chroma.mutable_data();
  }

  CallOutcome outcome;
  std::string log_text;
  {
    py::gil_scoped_release release;
    CopyFrame1(prepared);
    // The status tells a refused argument (ValueError) from a failed thread
    // start, which the record's result word does not.
    ApiLog log;
    hdrOptions options = ApiOptions(record, &log);
    options.diagnostics = &d;
    options.motion = motion == "robust" ? HDR_MOTION_ROBUST : HDR_MOTION_GRID;
    const uint32_t layout = record.chromaOrder == 0 ? HDR_LAYOUT_NV21 : HDR_LAYOUT_NV12;
    const hdrFrame frame1{record.frame1Luma, record.frame1Chroma, 0, 0, record.width,
                          record.height, layout};
    const hdrFrame frame2{record.frame2Luma, record.frame2Chroma, 0, 0, record.width,
                          record.height, layout};
    uint32_t ratio_used = 0;
    outcome = OutcomeOf(hdrFuseFrames(&frame1, &frame2, &options, &ratio_used));
    log_text = log.text;
    if (outcome.result == HDR_SUCCESS) record.lumaRatio = ratio_used;
    if (outcome.result != HDR_SUCCESS) outcome.message = FailureLines(log_text);
  }
  if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrFuseFrames");

  out.luma = prepared.out_luma;
  out.chroma = prepared.out_chroma;
  out.ratio = record.lumaRatio;
  out.ratio_estimated = estimate || ratio == 0;
  if (diagnostics) {
    out.ratio_source = py::str(RatioSourceName(d.ratioSource));
    out.motion_raw = Grid(d.motionRawVertical, d.motionRawHorizontal);
    out.motion_corrected = Grid(d.motionVertical, d.motionHorizontal);
    out.mask = mask;
    // The robust mode runs no fill.
    if (d.written & HDR_DIAGNOSTICS_MASK_AFTER_FILL) out.filled_mask = filled;
  }
  if (fused_planes) {
    out.fused_luma = fused_luma;
    out.fused_chroma = fused_chroma;
  }
  std::istringstream lines(TrimLines(log_text));
  py::list log;
  std::string line;
  while (std::getline(lines, line)) log.append(py::str(line));
  out.log = py::tuple(log);
  return out;
}

std::string Repr(const FuseResult& r) {
  std::ostringstream s;
  const py::array luma = py::reinterpret_borrow<py::array>(r.luma);
  s << "FuseResult(" << luma.shape(1) << "x" << luma.shape(0) << ", ratio=" << r.ratio << "/16"
    << (r.ratio_estimated ? " estimated" : " given")
    << (r.motion_raw.is_none() ? ", no diagnostics" : ", with diagnostics") << ")";
  return s.str();
}

}  // namespace

void AddFuse(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<FuseResult>(m, "FuseResult",
                         "What fuse returns: the fused frame and what the library saw on the way.")
      .def_readonly("luma", &FuseResult::luma, "Fused, tone-mapped luma (height, width), uint8.")
      .def_readonly("chroma", &FuseResult::chroma,
                    "Its 4:2:0 chroma, the shape and byte order of frame 1's.")
      .def_readonly("ratio", &FuseResult::ratio,
                    "Exposure ratio of frame 1 to frame 2 in sixteenths (16: equal) that was used.")
      .def_readonly("ratio_estimated", &FuseResult::ratio_estimated,
                    "True when the library estimated the ratio.")
      .def_readonly("motion_raw", &FuseResult::motion_raw,
                    "int32 (2, 7, 7): [0] vertical, [1] horizontal displacement of frame 2 against "
                    "frame 1 in pixels per grid cell (row-major), as the 98 correlations measured "
                    "them. None without diagnostics.")
      .def_readonly("motion_corrected", &FuseResult::motion_corrected,
                    "int32 (2, 7, 7): the grid after the plane fits, which the fusion uses.")
      .def_readonly("mask", &FuseResult::mask,
                    "uint8 (height // 4, width // 4): frame 1's highlight mask before the fill "
                    "(255 keeps frame 1, 0 takes frame 2).")
      .def_readonly("filled_mask", &FuseResult::filled_mask,
                    "uint8 (height // 4, width // 4): the mask after the reconstruction, as the "
                    "fusion blends with it; None with motion='robust', which blends with the "
                    "mask before the fill.")
      .def_readonly("ratio_source", &FuseResult::ratio_source,
                    "Where the ratio came from: 'given', 'estimated', 'limited' (the estimate "
                    "was above 63/16 and held there) or 'no estimate' (no usable block: 63/16). "
                    "None without diagnostics.")
      .def_readonly("fused_luma", &FuseResult::fused_luma,
                    "uint16 (height, width): the fused 10-bit luma before the tone map; None "
                    "unless fused_planes=True.")
      .def_readonly("fused_chroma", &FuseResult::fused_chroma,
                    "int16 (height // 2, width // 2, 2): the fused chroma pairs before the tone "
                    "map (signed, centred on 0), in frame 1's pair order; None unless "
                    "fused_planes=True.")
      .def_readonly("log", &FuseResult::log,
                    "The library's log lines of the call (its profiling lines), as a tuple.")
      .def("__iter__",
           [](const FuseResult& r) { return py::iter(py::make_tuple(r.luma, r.chroma)); },
           "Unpacks as (luma, chroma).")
      .def("__repr__", &Repr);

  m.def("fuse", &Fuse, "frame1"_a, "frame2"_a, "ratio"_a = py::none(),
        "mv_divisor"_a = py::none(), "gamma"_a = "srgb", "chroma_order"_a = "nv21",
        py::kw_only(), "diagnostics"_a = true, "fused_planes"_a = false, "motion"_a = "grid",
        R"doc(Two-frame fusion (hdrFuseFrames; the output of hdrTwoFrameCore): fuses two
8-bit YCbCr 4:2:0 exposures of one scene, frame 1 the reference, with motion
compensation and a highlight mask, then tone-maps the result.

frame1, frame2: (luma, chroma) pairs of uint8 arrays, luma (height, width),
      chroma (height // 2, width) or (height // 2, width // 2, 2), the same
      shapes for both; frame 2 is the darker exposure. The library needs
      width and height multiples of 4, at least 124, and rejects others.
ratio: exposure ratio of frame 1 to frame 2 in sixteenths (16: equal), 1..63;
      None (default) or 0 lets the library estimate it.
mv_divisor: the motion search covers +- height / mv_divisor columns
      horizontally and +- width / mv_divisor rows vertically (each direction's
      range comes from the other dimension); at least 9, and large enough for
      the library's limits (27 or more fits any frame); None (default) or 0
      takes the library's default, 45 or the smallest larger value the frame
      size allows.
gamma: "srgb" (default) or "power2.2" (see gamma_preset), or an
      (inverse, forward) pair of integer arrays, (256,) and (4096,) for all
      channels or (3, 256) and (3, 4096) for R, G, B; entries 0..1023.
chroma_order: "nv21" (Cr first, default) or "nv12" (Cb first).
diagnostics: True (default) returns the ratio's source, the motion grids and
      the masks as the call itself used them; False leaves them None.
fused_planes: True also returns the fused 16-bit planes before the tone map
      (a copy of both, 3 bytes per pixel).
motion: "grid" (default, the record API's output) or "robust"
      (HDR_MOTION_ROBUST: confidence-weighted grid with a whole-frame
      fallback, the ratio on the overlap, no weight on clipped frame-1 pixels).

Returns a FuseResult (luma, chroma, ratio, ratio_estimated, ratio_source,
motion_raw, motion_corrected, mask, filled_mask, fused_luma, fused_chroma,
log); it unpacks as (luma, chroma). The
inputs are left alone. The GIL is released while the library runs. Raises
ValueError for bad arguments or a record the library rejects (with the
library's message), MemoryError, or RuntimeError for any other failure.)doc");
}

}  // namespace hdrpy
