// _taviro_hdr: the core of the taviro_hdr package. Single-frame tone mapping
// (here), two-frame fusion with its diagnostics (fuse.cc), the colour
// helpers (color.cc) and the library's tables and limits. Every function
// checks its arrays and sizes with the GIL held, before it allocates
// anything, then releases the GIL for the work. The arguments arrive as the
// package's Python layer resolved them: layouts as hdrLayout values, 0 for
// "the library's default".
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "binding.h"
#include "gamma_tables.h"
#include "hdr/api.h"
#include "hdr/single_frame_core.h"
#ifdef TAVIRO_HDR_PYTHON_TEST_HOOKS
#include <hwy/highway.h>
#include <hwy/targets.h>

#include "platform/test_seams.h"
#endif

namespace hdrpy {
namespace {

constexpr size_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Zero counts as even and passes, so an empty picture is dealt with later by each caller. A width
// of 5 gives the text "width 5 is odd: " followed by the reason.
void CheckEven(size_t value, const char* what, const char* why) {
  if (value % 2 != 0) {
    throw py::value_error(std::string(what) + " " + std::to_string(value) + " is odd: " + why);
  }
}

// True for the layouts whose chroma rows each cover two luma rows.
bool HalfRows(uint32_t layout) {
  return layout == HDR_LAYOUT_NV12 || layout == HDR_LAYOUT_NV21 ||
         layout == HDR_LAYOUT_SP440_CBCR || layout == HDR_LAYOUT_SP440_CRCB;
}

// Output arrays of a call: the caller's `out` pair when given, checked
// against the shapes of the inputs, else new arrays shaped like them.
struct OutPair {
  py::array luma, chroma;
};
OutPair OutputsFor(const py::object& out_luma, const py::object& out_chroma, const py::array& luma,
                   const py::array& chroma, size_t rows, size_t bytes, const char* layout) {
  if (out_luma.is_none()) return OutPair{NewLike(luma), NewLike(chroma)};
  OutPair o{CheckU8(out_luma, "out luma", 2, 2, true, "it receives the result"),
            CheckU8(out_chroma, "out chroma", 2, 3, true, "it receives the result")};
  if (o.luma.shape(0) != luma.shape(0) || o.luma.shape(1) != luma.shape(1)) {
    throw py::value_error("out luma: shape " + ShapeText(o.luma) + " differs from luma's " +
                          ShapeText(luma));
  }
  CheckChromaShape(o.chroma, "out chroma", rows, bytes, layout);
  return o;
}

py::tuple ToneMap(const py::object& luma_obj, const py::object& chroma_obj, uint32_t layout,
                  bool inplace, const py::object& out_luma, const py::object& out_chroma,
                  uint32_t threads) {
  const char* purpose = "inplace=True writes it";
  py::array luma = CheckU8(luma_obj, "luma", 2, 2, inplace, purpose);
  const size_t height = static_cast<size_t>(luma.shape(0));
  const size_t width = static_cast<size_t>(luma.shape(1));
  if (height > kMaxU32 || width > kMaxU32) {
    throw py::value_error("luma: shape " + ShapeText(luma) + " exceeds the library's sizes");
  }
  CheckEven(width, "width", "the library reads luma in pixel pairs");
  if (HalfRows(layout)) {
    CheckEven(height, "height", "each chroma row of this layout covers two luma rows");
  }
  py::array chroma = CheckU8(chroma_obj, "chroma", 2, 3, inplace, purpose);
  size_t rows = 0, bytes = 0;
  if (!ChromaPlane(layout, width, height, &rows, &bytes)) {
    throw py::value_error("layout " + std::to_string(layout) + " is not an hdrLayout");
  }
  CheckChromaShape(chroma, "chroma", rows, bytes, SubsamplingName(layout));
  const ByteRows in_luma = ViewOf(luma), in_chroma = ViewOf(chroma);
  {
    // Sizes the library refuses are refused before any output or copy exists.
    hdrParams record;
    memset(&record, 0, sizeof(record));
    record.frame1Luma = in_luma.data;
    record.frame1Chroma = in_chroma.data;
    record.width = static_cast<uint32_t>(width);
    record.height = static_cast<uint32_t>(height);
    uint32_t order = 0;
    hdr::LayoutToRecord(layout, &record.chromaFormat, &order);
    static uint8_t placeholder[2];
    if (record.frame1Luma == nullptr) record.frame1Luma = &placeholder[0];
    if (record.frame1Chroma == nullptr) record.frame1Chroma = &placeholder[1];
    if (hdr::SingleFrameRejection(record) != hdr::Rejection::kNone) {
      // The library's own line: a refused frame is not touched.
      const hdrFrame refused{record.frame1Luma, record.frame1Chroma, 0,     0,
                             record.width,      record.height,       layout};
      hdrOptions options;
      hdrOptionsInit(&options);
      ApiLog log;
      AttachSink(&options, &log);
      CallOutcome outcome = OutcomeOf(hdrToneMapFrame(&refused, &options));
      outcome.message = FailureLines(log.text);
      if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrToneMapFrame");
      throw std::runtime_error("hdrToneMapFrame took a frame its size check refuses");
    }
  }
  if (inplace && MayOverlap(in_luma, in_chroma)) {
    throw py::value_error("luma and chroma share memory; they must be separate arrays");
  }
  const OutPair out = inplace ? OutPair{luma, chroma}
                              : OutputsFor(out_luma, out_chroma, luma, chroma, rows, bytes,
                                           SubsamplingName(layout));
  const ByteRows to_luma = ViewOf(out.luma), to_chroma = ViewOf(out.chroma);
  const LibraryPlane plane_luma = PlaneFor(to_luma), plane_chroma = PlaneFor(to_chroma);
  const bool start_from_target = inplace || SameView(in_luma, to_luma);
  const bool chroma_from_target = inplace || SameView(in_chroma, to_chroma);

  hdrOptions options;
  hdrOptionsInit(&options);
  if (threads != 0) options.threads = threads;
  ApiLog log;
  AttachSink(&options, &log);
  const hdrFrame frame{plane_luma.Data(),
                       plane_chroma.Data(),
                       plane_luma.Stride(),
                       plane_chroma.Stride(),
                       static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height),
                       layout};
  CallOutcome outcome;
  {
    py::gil_scoped_release release;
    if (start_from_target) {
      plane_luma.ReadIn();
    } else {
      CopyRows(in_luma, plane_luma.packed);
    }
    if (chroma_from_target) {
      plane_chroma.ReadIn();
    } else {
      CopyRows(in_chroma, plane_chroma.packed);
    }
    outcome = OutcomeOf(hdrToneMapFrame(&frame, &options));
    outcome.message = FailureLines(log.text);
    if (outcome.result == HDR_SUCCESS) {
      plane_luma.WriteBack();
      plane_chroma.WriteBack();
    }
  }
  if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrToneMapFrame");
  return py::make_tuple(out.luma, out.chroma);
}

py::tuple GammaPresetArrays(uint32_t curve) {
  py::array_t<uint32_t> inverse(kInverseEntries), forward(kForwardEntries);
  if (hdrGammaPreset(curve, inverse.mutable_data(), forward.mutable_data()) != HDR_STATUS_OK) {
    throw py::value_error("gamma curve " + std::to_string(curve) + " is not an hdrGammaCurve");
  }
  return py::make_tuple(inverse, forward);
}

// (smallest, default) search divisor of a fusion size, None for a size that
// fusion refuses whatever the divisor.
py::object SearchDivisorRange(uint32_t width, uint32_t height) {
  uint32_t smallest = 0, chosen = 0;
  if (hdrSearchDivisorRange(width, height, &smallest, &chosen) != HDR_STATUS_OK) {
    return py::none();
  }
  return py::make_tuple(smallest, chosen);
}

// (luma bytes, chroma rows, chroma row bytes) of a packed frame.
py::tuple PlaneBytes(uint32_t layout, uint32_t width, uint32_t height) {
  size_t luma = 0, chroma = 0, rows = 0, bytes = 0;
  if (hdrPlaneBytes(layout, width, height, &luma, &chroma, &rows, &bytes) != HDR_STATUS_OK) {
    throw py::value_error("a " + std::to_string(width) + " x " + std::to_string(height) +
                          " frame does not fit this machine's memory");
  }
  return py::make_tuple(luma, rows, bytes);
}

#if defined(TAVIRO_HDR_PYTHON_TEST_HOOKS) && !defined(HWY_COMPILE_ONLY_STATIC)
// Every target, listed before a test narrows the supported set to one.
const std::vector<int64_t>& AllSimdTargets() {
  static const std::vector<int64_t> all = hwy::SupportedAndGeneratedTargets();
  return all;
}
#endif

}  // namespace
}  // namespace hdrpy

PYBIND11_MODULE(_taviro_hdr, m) {
  namespace py = pybind11;
  using namespace pybind11::literals;
  m.doc() = "The core of the taviro_hdr package; use the package's functions.";
  m.attr("__version__") = TAVIRO_HDR_PY_VERSION;
  py::dict motion_modes;
  motion_modes["grid"] = static_cast<uint32_t>(HDR_MOTION_GRID);
  motion_modes["robust"] = static_cast<uint32_t>(HDR_MOTION_ROBUST);
  m.attr("motion_modes") = motion_modes;
  py::dict layouts;
  layouts["nv12"] = static_cast<uint32_t>(HDR_LAYOUT_NV12);
  layouts["nv21"] = static_cast<uint32_t>(HDR_LAYOUT_NV21);
  layouts["nv16"] = static_cast<uint32_t>(HDR_LAYOUT_NV16);
  layouts["nv61"] = static_cast<uint32_t>(HDR_LAYOUT_NV61);
  layouts["sp440_cbcr"] = static_cast<uint32_t>(HDR_LAYOUT_SP440_CBCR);
  layouts["sp440_crcb"] = static_cast<uint32_t>(HDR_LAYOUT_SP440_CRCB);
  layouts["nv24"] = static_cast<uint32_t>(HDR_LAYOUT_NV24);
  layouts["nv42"] = static_cast<uint32_t>(HDR_LAYOUT_NV42);
  m.attr("layouts") = layouts;
  py::dict curves;
  curves["srgb"] = static_cast<uint32_t>(HDR_GAMMA_SRGB);
  curves["power2.2"] = static_cast<uint32_t>(HDR_GAMMA_POWER_2_2);
  m.attr("gamma_curves") = curves;
  py::dict sources;
  sources[py::int_(static_cast<int>(HDR_RATIO_GIVEN))] = "given";
  sources[py::int_(static_cast<int>(HDR_RATIO_ESTIMATED))] = "estimated";
  sources[py::int_(static_cast<int>(HDR_RATIO_LIMITED))] = "limited";
  sources[py::int_(static_cast<int>(HDR_RATIO_NO_ESTIMATE))] = "no estimate";
  m.attr("ratio_sources") = sources;
  hdrpy::InstallMessageRouting();
  hdrpy::AddFuse(m);
  hdrpy::AddColor(m);

  m.def("tone_map", &hdrpy::ToneMap, "luma"_a, "chroma"_a, "layout"_a, "inplace"_a, "out_luma"_a,
        "out_chroma"_a, "threads"_a, "hdrToneMapFrame on checked arrays; see taviro_hdr.tone_map.");
  m.def("gamma_preset", &hdrpy::GammaPresetArrays, "curve"_a,
        "hdrGammaPreset: (inverse (256,), forward (4096,)) uint32.");
  m.def("search_divisor_range", &hdrpy::SearchDivisorRange, "width"_a, "height"_a,
        "hdrSearchDivisorRange: (smallest, default), or None for a size fusion refuses.");
  m.def("plane_bytes", &hdrpy::PlaneBytes, "layout"_a, "width"_a, "height"_a,
        "hdrPlaneBytes: (luma bytes, chroma rows, chroma row bytes).");

#ifdef TAVIRO_HDR_PYTHON_TEST_HOOKS
  // Test hooks, compiled only into the build folder's module of a test
  // build (TAVIRO_HDR_PYTHON_TEST_HOOKS): the platform seams of the module's
  // own copy of the library. They act on every thread of the process.
  py::module_ testing =
      m.def_submodule("testing", "Fault injection and SIMD targets for the tests.");
#if !defined(HWY_COMPILE_ONLY_STATIC)
  hdrpy::AllSimdTargets();
#endif
  testing.def(
      "fail_allocation",
      [](const py::object& site, int nth) {
        const std::string s = site.is_none() ? std::string() : py::cast<std::string>(site);
        hdr::seams::FailAllocation(site.is_none() ? nullptr : s.c_str(), nth);
      },
      "site"_a, "nth"_a, "Fail the nth allocation at a site (None: any site).");
  testing.def(
      "fail_thread_start",
      [](const py::object& site, int nth) {
        const std::string s = site.is_none() ? std::string() : py::cast<std::string>(site);
        hdr::seams::FailThreadStart(site.is_none() ? nullptr : s.c_str(), nth);
      },
      "site"_a, "nth"_a, "Fail the nth thread start at a site (None: any site).");
  testing.def("clear_faults", &hdr::seams::ClearFaults, "Disarm every fault.");
  // The SIMD targets the kernels can run on this CPU, and a switch that
  // makes every dispatching kernel (the library's and the module's) use one.
  testing.def(
      "simd_targets",
      [] {
        py::list names;
#if defined(HWY_COMPILE_ONLY_STATIC)
        names.append(hwy::TargetName(HWY_STATIC_TARGET));
#else
        for (int64_t t : hdrpy::AllSimdTargets()) names.append(hwy::TargetName(t));
#endif
        return names;
      },
      "Names of the SIMD targets compiled in and supported here, best first.");
  testing.def(
      "use_simd_target",
      [](const std::string& name) {
#if !defined(HWY_COMPILE_ONLY_STATIC)
        if (name.empty()) {
          hwy::SetSupportedTargetsForTest(0);
          return;
        }
        for (int64_t t : hdrpy::AllSimdTargets()) {
          if (name == hwy::TargetName(t)) {
            hwy::SetSupportedTargetsForTest(t);
            return;
          }
        }
        throw py::value_error("no SIMD target " + name);
#else
        if (!name.empty() && name != hwy::TargetName(HWY_STATIC_TARGET)) {
          throw py::value_error("no SIMD target " + name);
        }
#endif
      },
      "name"_a, "Makes dispatch pick target `name` ('': the best one again).");
#endif
}
