// taviro_hdr: numpy binding of libtaviro_hdr_lib. Single-frame tone mapping,
// two-frame fusion with its diagnostics (fuse.cc), and the colour and gamma
// helpers around them. Every call checks its arrays with the GIL held, then
// releases the GIL for the library's work.
#include <string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "binding.h"
#include "gamma_presets.h"
#include "platform/test_seams.h"

namespace hdrpy {
namespace {

// The library's chroma layouts by their usual names; the pair order does
// not matter to the tone mapping, so each name takes the Cr-first layout.
struct Layout {
  // FindLayout compares this text exactly, so case matters. It is also handed to CheckChromaShape
  // with the sizes the chroma array must have.
  const char* name;
  uint32_t layout;  // an hdrLayout
  bool half_rows;   // one chroma row per two luma rows
};
// The same four names are spelled out again in FindLayout's error text, in the module's LAYOUTS
// attribute and in the tone_map docstring, so adding an entry here means changing those as well.
constexpr Layout kLayouts[] = {{"420", HDR_LAYOUT_NV21, true},
                               {"422", HDR_LAYOUT_NV61, false},
                               {"440", HDR_LAYOUT_SP440_CRCB, true},
                               {"444", HDR_LAYOUT_NV42, false}};

// Returns a reference into kLayouts, which has static storage, so callers may keep it for as long
// as they like. An unknown name, the empty string included, becomes a Python ValueError.
const Layout& FindLayout(const std::string& name) {
  for (const Layout& l : kLayouts) {
    if (name == l.name) return l;
  }
  throw py::value_error("layout must be one of '420', '422', '440', '444', got '" + name + "'");
}

// ToneMap uses this limit because hdrFrame holds its width and height as uint32_t. The colour
// conversions use the lower int32_t limit below, the type hdrColorConvertH2V2 takes its sizes in.
constexpr size_t kMaxU32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxI32 = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Height and width of a luma array, within the record's 32-bit fields.
void LumaSize(const py::array& luma, size_t limit, size_t* height, size_t* width) {
  *height = static_cast<size_t>(luma.shape(0));
  *width = static_cast<size_t>(luma.shape(1));
  // This has to run before the sizes are narrowed: a width of 2^32 + 2 would otherwise be cast to
  // 2 and describe a different picture. A size equal to the limit passes.
  if (*height > limit || *width > limit) {
    throw py::value_error("luma: shape " + ShapeText(luma) + " exceeds the library's sizes (" +
                          std::to_string(limit) + ")");
  }
}

// Zero counts as even and passes, so an empty picture is dealt with later by each caller. A width
// of 5 gives the text "width 5 is odd: " followed by the reason.
void CheckEven(size_t value, const char* what, const char* why) {
  if (value % 2 != 0) {
    throw py::value_error(std::string(what) + " " + std::to_string(value) + " is odd: " + why);
  }
}

// The library works in place, so the default mode first copies the inputs into new arrays and
// processes those, while inplace hands it the caller's arrays. Checks, allocation and raising
// happen with the GIL held; the copying and the library call do not touch Python objects.
py::tuple ToneMap(const py::object& luma_obj, const py::object& chroma_obj,
                  const std::string& layout_name, bool inplace) {
  const Layout& layout = FindLayout(layout_name);
  py::array luma = CheckU8(luma_obj, "luma", 2, 2, inplace);
  size_t height = 0, width = 0;
  LumaSize(luma, kMaxU32, &height, &width);
  CheckEven(width, "width", "the library reads luma in pixel pairs");
  // The binding is stricter than the library here. hdrPlaneBytes rounds the chroma rows down for
  // an odd height, so 481 luma rows give 240, and the C interface tone maps such frames.
  if (layout.half_rows) {
    CheckEven(height, "height", "each chroma row of this layout covers two luma rows");
  }
  py::array chroma = CheckU8(chroma_obj, "chroma", 2, 3, inplace);
  size_t rows = 0, bytes = 0;
  // Asks for the chroma row count and bytes per row and passes null for the two plane totals,
  // which are not needed. For "440" at 640 x 480 this gives 240 rows of 1280 bytes.
  hdrPlaneBytes(layout.layout, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                nullptr, nullptr, &rows, &bytes);
  CheckChromaShape(chroma, "chroma", rows, bytes, layout.name);
  // In place, both planes are written during the call, so shared bytes would let one plane's
  // output spoil the other's input. Without inplace the inputs are just read, and an overlap
  // between them does no harm.
  if (inplace) CheckDisjoint(luma, chroma, "luma and chroma");

  // Assigning a py::array shares the Python object and copies no pixels. In place, the tuple
  // returned at the end therefore refers to the same buffers that were checked above.
  py::array out_luma = inplace ? luma : NewLike(luma);
  py::array out_chroma = inplace ? chroma : NewLike(chroma);
  const uint8_t* in_y = static_cast<const uint8_t*>(luma.data());
  const uint8_t* in_c = static_cast<const uint8_t*>(chroma.data());
  // The raw pointers are taken while the GIL is held, because mutable_data() looks at the array
  // object and throws if it is not writeable. In place, y equals in_y and c equals in_c.
  uint8_t* y = static_cast<uint8_t*>(out_luma.mutable_data());
  uint8_t* c = static_cast<uint8_t*>(out_chroma.mutable_data());
  const size_t luma_bytes = static_cast<size_t>(luma.nbytes());
  const size_t chroma_bytes = static_cast<size_t>(chroma.nbytes());

  // The two zeros are the strides and mean packed rows, which is what a C-contiguous array has.
  const hdrFrame frame{y, c, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       layout.layout};
  hdrOptions options;
  hdrOptionsInit(&options);
  // Declared outside the released block so that it outlives the library call. The lines gathered
  // here during the call become the text of the Python exception.
  ApiLog log;
  AttachSink(&options, &log);

  // Kept outside the block below so that a failure is raised after the GIL has been taken back.
  CallOutcome outcome;
  {
    py::gil_scoped_release release;
    if (!inplace) {
      // An empty array may have a null data pointer, which memcpy must not be given even for zero
      // bytes. The empty frame still goes to the library, which rejects a width or height of 0.
      if (luma_bytes != 0) memcpy(y, in_y, luma_bytes);
      if (chroma_bytes != 0) memcpy(c, in_c, chroma_bytes);
    }
    outcome = OutcomeOf(hdrToneMapFrame(&frame, &options));
    outcome.message = TrimLines(log.text);
  }
  // Without inplace, a failure drops the new arrays and the inputs stay as they were. In place,
  // the caller's arrays may already be partly processed.
  if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrToneMapFrame");
  return py::make_tuple(out_luma, out_chroma);
}

// 8-bit codes in, the same codes out: the colour conversion below needs
// tables but must leave its values as they are.
struct IdentityTable {
  uint32_t entries[256];
  // Each code maps to itself, 200 to 200 for instance. The entries are uint32_t because the
  // library takes its gamma tables in that type.
  IdentityTable() {
    for (uint32_t i = 0; i < 256; ++i) entries[i] = i;
  }
};
// Built once when the module is loaded and constant afterwards, so concurrent calls can read it
// with the GIL released and without a lock.
const IdentityTable kIdentity;

// Runs the library's planar conversion into three temporary 16-bit planes, then interleaves them
// into the RGB array. The inputs are not written, and the result is returned just when the
// conversion succeeded.
py::array Yuv420ToRgb(const py::object& luma_obj, const py::object& chroma_obj,
                      const std::string& order) {
  const uint32_t chroma_order = ChromaOrderCode(order);
  py::array luma = CheckU8(luma_obj, "luma", 2, 2, false);
  size_t height = 0, width = 0;
  LumaSize(luma, kMaxI32, &height, &width);
  CheckEven(width, "width", "4:2:0 chroma pairs cover two pixels each");
  CheckEven(height, "height", "4:2:0 chroma rows cover two luma rows each");
  py::array chroma = CheckU8(chroma_obj, "chroma", 2, 3, false);
  // A chroma row holds width / 2 pairs of two bytes, so it is as long as a luma row: 640 x 480
  // needs 240 rows of 640 bytes.
  CheckChromaShape(chroma, "chroma", height / 2, width, "420");

  // The new array's contents are not initialised. The loop below fills each byte on success, and
  // on failure the array is dropped with the exception.
  py::array rgb(py::dtype::of<uint8_t>(),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(height),
                                         static_cast<py::ssize_t>(width), 3});
  const uint8_t* in_y = static_cast<const uint8_t*>(luma.data());
  const uint8_t* in_c = static_cast<const uint8_t*>(chroma.data());
  uint8_t* out = static_cast<uint8_t*>(rgb.mutable_data());
  // This equals the element count of an existing array, so the product cannot overflow size_t.
  const size_t pixels = height * width;
  CallOutcome outcome;
  {
    py::gil_scoped_release release;
    // An empty picture skips the library and returns an empty (height, width, 3) array. That path
    // relies on a fresh CallOutcome comparing equal to HDR_SUCCESS.
    if (pixels != 0) {
      // The planes take six bytes per pixel for the length of the call. If they cannot be
      // allocated, std::bad_alloc leaves the block, the GIL is taken back on the way out, and
      // pybind11 turns it into MemoryError.
      std::vector<uint16_t> r(pixels), g(pixels), b(pixels);
      // The call below takes no hdrOptions and so no sink, hence this scope around it. Its text
      // has to be read before the scope ends.
      LogScope log;
      // Mode 0 keeps the 8-bit codes of the library's own 4:2:0 upsampling
      // and BT.601 conversion: no gamma step.
      outcome.result = hdrTwoColorGammaInverseH2V2(
          in_y, in_c, kIdentity.entries, kIdentity.entries, kIdentity.entries, r.data(),
          g.data(), b.data(), static_cast<uint32_t>(height), static_cast<uint32_t>(width), 0, 16,
          chroma_order);
      outcome.message = TrimLines(log.Text());
      if (outcome.result == HDR_SUCCESS) {
        for (size_t i = 0; i < pixels; ++i) {
          // With the identity tables the planes hold 8-bit codes, so narrowing from 16 bits loses
          // nothing.
          out[3 * i] = static_cast<uint8_t>(r[i]);
          out[3 * i + 1] = static_cast<uint8_t>(g[i]);
          out[3 * i + 2] = static_cast<uint8_t>(b[i]);
        }
      }
    }
  }
  if (outcome.result != HDR_SUCCESS) RaiseFailure(outcome, "hdrTwoColorGammaInverseH2V2");
  return rgb;
}

// Converts the picture in bands through small 16-bit planes and writes each band straight to its
// place in the two output arrays.
py::tuple RgbToYuv420(const py::object& rgb_obj, const std::string& order) {
  const uint32_t chroma_order = ChromaOrderCode(order);
  py::array rgb = CheckU8(rgb_obj, "rgb", 3, 3, false);
  const size_t height = static_cast<size_t>(rgb.shape(0));
  const size_t width = static_cast<size_t>(rgb.shape(1));
  // Exactly three channels are accepted; an array with an alpha channel is refused rather than
  // having it dropped.
  if (rgb.shape(2) != 3) {
    throw py::value_error("rgb: expected shape (height, width, 3), got " + ShapeText(rgb));
  }
  if (height > kMaxI32 || width > kMaxI32) {
    throw py::value_error("rgb: shape " + ShapeText(rgb) + " exceeds the library's sizes");
  }
  CheckEven(width, "width", "4:2:0 chroma pairs cover two pixels each");
  CheckEven(height, "height", "4:2:0 chroma rows cover two luma rows each");

  const auto h = static_cast<py::ssize_t>(height), w = static_cast<py::ssize_t>(width);
  py::array luma(py::dtype::of<uint8_t>(), std::vector<py::ssize_t>{h, w});
  // The chroma width is w bytes, not w / 2, because each of the w / 2 positions in a row stores a
  // pair.
  py::array chroma(py::dtype::of<uint8_t>(), std::vector<py::ssize_t>{h / 2, w});
  const uint8_t* in = static_cast<const uint8_t*>(rgb.data());
  uint8_t* y_out = static_cast<uint8_t*>(luma.mutable_data());
  uint8_t* c_out = static_cast<uint8_t*>(chroma.mutable_data());
  {
    py::gil_scoped_release release;
    // Row pairs are converted independently, so bands of rows keep the
    // working planes small without changing a value.
    constexpr size_t kBandRows = 64;
    // Sized for a full band even when the picture is shorter, and reused for each band. At a width
    // of 1920 that is 122880 pixels.
    const size_t band_pixels = kBandRows * width;
    std::vector<uint16_t> r(band_pixels), g(band_pixels), b(band_pixels), y(band_pixels);
    // Each 2 x 2 block of four pixels yields one pair of values, so half as many entries as pixels
    // are enough.
    std::vector<int16_t> c(band_pixels / 2);
    // The band height must stay even: an odd one would split a row pair between two bands and
    // change its chroma. A height of 100 gives bands of 64 and 36 rows, both even because the
    // height is.
    for (size_t row0 = 0; row0 < height; row0 += kBandRows) {
      const size_t rows = std::min(kBandRows, height - row0);
      const uint8_t* src = in + 3 * row0 * width;
      const size_t n = rows * width;
      for (size_t i = 0; i < n; ++i) {
        r[i] = src[3 * i];
        g[i] = src[3 * i + 1];
        b[i] = src[3 * i + 2];
      }
      hdrColorConvertH2V2(y.data(), c.data(), r.data(), g.data(), b.data(),
                          static_cast<int32_t>(rows), static_cast<int32_t>(width), chroma_order);
      // 8-bit inputs give luma 0..255 (the weights sum to 256) and chroma
      // -127..128 around 0: offset by 128, the one value 256 clamps.
      uint8_t* yo = y_out + row0 * width;
      // White gives (256 * 255 + 128) >> 8 = 255, the largest luma, so the cast keeps the value.
      for (size_t i = 0; i < n; ++i) yo[i] = static_cast<uint8_t>(y[i]);
      // Two luma rows share one chroma row, so the band starting at luma row 64 writes from chroma
      // row 32.
      uint8_t* co = c_out + (row0 / 2) * width;
      for (size_t i = 0; i < n / 2; ++i) {
        // The sum is computed as int and cannot wrap before it is limited. The lowest value, -127,
        // becomes 1, so no lower limit is needed.
        co[i] = static_cast<uint8_t>(std::min(c[i] + 128, 255));
      }
    }
  }
  return py::make_tuple(luma, chroma);
}

// GammaPreset fills both new arrays directly and returns false for an unknown name, in which case
// they are dropped. In "srgb", code 10 is 0.0392 and lies on the linear branch: 0.0392 / 12.92 *
// 1023 is about 3.1, so inverse[10] is 3.
py::tuple GammaPresetArrays(const std::string& name) {
  py::array_t<uint32_t> inverse(kInverseEntries), forward(kForwardEntries);
  if (!GammaPreset(name, inverse.mutable_data(), forward.mutable_data())) {
    throw py::value_error("gamma preset must be 'srgb' or 'power2.2', got '" + name + "'");
  }
  return py::make_tuple(inverse, forward);
}

}  // namespace
}  // namespace hdrpy

// The name must match the built extension's file name, because Python looks for an init function
// derived from it.
PYBIND11_MODULE(_taviro_hdr, m) {
  namespace py = pybind11;
  using namespace pybind11::literals;
  m.doc() = "numpy binding of libtaviro_hdr_lib (see the taviro_hdr package docstring)";
  m.attr("__version__") = TAVIRO_HDR_PY_VERSION;
  m.attr("LAYOUTS") = py::make_tuple("420", "422", "440", "444");
  m.attr("GAMMA_PRESETS") = py::make_tuple("srgb", "power2.2");
  // Runs once at import, before Python code can call any of the functions registered below.
  hdrpy::InstallMessageRouting();
  hdrpy::AddFuse(m);

  // Test hooks: the platform seams of the module's own copy of the library,
  // so that the tests can make its allocations and thread starts fail.
  m.def("_fail_allocation", [](const py::object& site, int nth) {
    // The local string keeps the site's characters alive during the call. None is passed as a null
    // pointer, which is distinct from an empty name.
    const std::string s = site.is_none() ? std::string() : py::cast<std::string>(site);
    hdr::seams::FailAllocation(site.is_none() ? nullptr : s.c_str(), nth);
  }, "site"_a, "nth"_a, "Tests only: fail the nth allocation at a site (None: any site).");
  m.def("_fail_thread_start", [](const py::object& site, int nth) {
    const std::string s = site.is_none() ? std::string() : py::cast<std::string>(site);
    hdr::seams::FailThreadStart(site.is_none() ? nullptr : s.c_str(), nth);
  }, "site"_a, "nth"_a, "Tests only: fail the nth thread start at a site (None: any site).");
  m.def("_clear_faults", &hdr::seams::ClearFaults, "Tests only: disarm every fault.");

  // inplace is keyword-only, so a call that overwrites its inputs has to say so: tone_map(y, c,
  // "420", True) raises TypeError.
  m.def("tone_map", &hdrpy::ToneMap, "luma"_a, "chroma"_a, "layout"_a = "420",
        py::kw_only(), "inplace"_a = false,
        R"doc(Single-frame tone mapping (hdrToneMapFrame; the output of hdrSingleFrameCore):
local contrast by 8 x 8 block histograms with bilinear curve interpolation; the
chroma follows the luma gain.

luma:    uint8 array (height, width), C-contiguous; width even.
chroma:  uint8 interleaved chroma pairs of `layout`, as (rows, bytes) or
         (rows, bytes // 2, 2):
           "420": (height // 2, width)      "422": (height, width)
           "440": (height // 2, 2 * width)  "444": (height, 2 * width)
         height even for "420" and "440". The byte order of a pair does not matter.
inplace: False (default) returns new arrays and leaves the inputs alone;
         True writes the result into `luma` and `chroma` (writeable, not
         overlapping) and returns them.

Returns (luma, chroma), the same shapes as given. The GIL is released while
the library runs. Raises ValueError for bad arrays or a record the library
rejects (with the library's message), MemoryError when the library runs out
of memory, RuntimeError for any other failure; with inplace=True the arrays
may then be partly processed.)doc");

  m.def("rgb_to_yuv420", &hdrpy::RgbToYuv420, "rgb"_a, "chroma_order"_a = "nv21",
        R"doc(RGB to 8-bit YCbCr 4:2:0 with the library's full-range BT.601 arithmetic
(hdrColorConvertH2V2): Y = (77 R + 150 G + 29 B + 128) >> 8 per pixel; Cr and
Cb from the sums of each 2 x 2 block, rounded once, plus 128 and limited to
255 (only saturated red or blue reaches 256).

rgb:          uint8 array (height, width, 3), C-contiguous, both sizes even.
chroma_order: "nv21" (Cr first, default) or "nv12" (Cb first).
Returns (luma (height, width), chroma (height // 2, width)).)doc");

  m.def("yuv420_to_rgb", &hdrpy::Yuv420ToRgb, "luma"_a, "chroma"_a, "chroma_order"_a = "nv21",
        R"doc(8-bit YCbCr 4:2:0 to RGB with the library's own path (hdrTwoColorGammaInverseH2V2
without its gamma step): bilinear 2x chroma upsampling of centred chroma
(first and last rows horizontal only), then full-range BT.601 in Q8, clamped.

luma:         uint8 (height, width), C-contiguous, both sizes even.
chroma:       uint8 (height // 2, width) or (height // 2, width // 2, 2).
chroma_order: "nv21" (Cr first, default) or "nv12" (Cb first).
Returns a uint8 array (height, width, 3).)doc");

  m.def("gamma_preset", &hdrpy::GammaPresetArrays, "name"_a = "srgb",
        R"doc(The gamma tables of a preset, shared by R, G and B, as uint32 arrays:
(inverse (256,): 8-bit code to linear 0..1023,
 forward (4096,): linear 0..4095 to 10-bit 0..1023).

  inverse[c] = floor(1023 * decode(c / 255) + 1/2)
  forward[l] = floor(1023 * encode(l / 4095) + 1/2)
"srgb":     decode(v) = v / 12.92 (v <= 0.04045) else ((v + 0.055) / 1.055) ** 2.4,
            encode(x) = 12.92 x (x <= 0.0031308) else 1.055 x ** (1 / 2.4) - 0.055
"power2.2": decode(v) = v ** 2.2, encode(x) = x ** (1 / 2.2)
No entry lies within 1e-5 of a rounding boundary, so any double-precision
evaluation gives these tables. The forward table spans the whole fused range,
so highlights taken from the darker frame keep their detail.)doc");
}
