// The colour helpers: 8-bit YCbCr frames of every layout the library takes
// to RGB and back, with the library's full-range BT.601 arithmetic. They
// walk the frame one row (4:2:0 and 4:4:0: one row pair) at a time through
// the library's row kernels (hdrChromaUpsampleHori, hdrChromaUpsample2d,
// hdrYuvtorgb, hdrColorConvertH2V2) where one fits, so the working memory
// is a few rows whatever the frame size, and read and write the caller's
// arrays through their strides (no copy of a whole plane).
#include <string.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "binding.h"
#include "rgb_rows.h"

namespace hdrpy {
namespace {

constexpr size_t kMaxI32 = static_cast<size_t>(std::numeric_limits<int32_t>::max());

struct Subsampling {
  bool half_width;  // one chroma pair per two pixels of a row
  bool half_rows;   // one chroma row per two luma rows
  const char* name;
};

Subsampling SubsamplingOf(uint32_t layout) {
  switch (layout) {
    case HDR_LAYOUT_NV12:
    case HDR_LAYOUT_NV21: return {true, true, "4:2:0"};
    case HDR_LAYOUT_NV16:
    case HDR_LAYOUT_NV61: return {true, false, "4:2:2"};
    case HDR_LAYOUT_SP440_CBCR:
    case HDR_LAYOUT_SP440_CRCB: return {false, true, "4:4:0"};
    case HDR_LAYOUT_NV24:
    case HDR_LAYOUT_NV42: return {false, false, "4:4:4"};
    default: throw py::value_error("layout " + std::to_string(layout) + " is not an hdrLayout");
  }
}

// The kernels' chromaOrder: 0 Cr first, 1 Cb first.
uint32_t ChromaOrder(uint32_t layout) {
  return layout == HDR_LAYOUT_NV21 || layout == HDR_LAYOUT_NV61 ||
                 layout == HDR_LAYOUT_SP440_CRCB || layout == HDR_LAYOUT_NV42
             ? 0
             : 1;
}

void CheckSize(size_t height, size_t width, const Subsampling& s, const std::string& name,
               const py::array& a) {
  if (height > kMaxI32 || width > kMaxI32) {
    throw py::value_error(name + ": shape " + ShapeText(a) + " exceeds the library's sizes");
  }
  if (s.half_width && width % 2 != 0) {
    throw py::value_error("width " + std::to_string(width) + " is odd: " + s.name +
                          " chroma pairs cover two pixels each");
  }
  if (s.half_rows && height % 2 != 0) {
    throw py::value_error("height " + std::to_string(height) + " is odd: " + s.name +
                          " chroma rows cover two luma rows each");
  }
}

// Row r of a view as a pointer to its bytes in order: the row itself when
// they are, else `scratch` filled from it.
const uint8_t* RowBytes(const ByteRows& v, size_t r, uint8_t* scratch) {
  if (v.PackedRows()) return v.Row(r);
  v.ReadRow(r, scratch);
  return scratch;
}

// 4:4:0 chroma to the row of luma row y: the near chroma row at 3/4 and the
// next nearest at 1/4, rounded as the library's 4:2:0 upsampling rounds.
void BlendRows(const uint8_t* near_row, const uint8_t* far_row, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>((3 * uint32_t{near_row[i]} + far_row[i] + 2) >> 2);
  }
}

py::array YuvToRgb(const py::object& luma_obj, const py::object& chroma_obj, uint32_t layout,
                   const py::object& out_obj) {
  const Subsampling sub = SubsamplingOf(layout);
  const py::array luma = CheckU8(luma_obj, "luma", 2, 2, false);
  const size_t height = static_cast<size_t>(luma.shape(0));
  const size_t width = static_cast<size_t>(luma.shape(1));
  CheckSize(height, width, sub, "luma", luma);
  const py::array chroma = CheckU8(chroma_obj, "chroma", 2, 3, false);
  size_t rows = 0, bytes = 0;
  ChromaPlane(layout, width, height, &rows, &bytes);
  CheckChromaShape(chroma, "chroma", rows, bytes, SubsamplingName(layout));
  py::array rgb;
  if (out_obj.is_none()) {
    rgb = NewU8({height, width, 3});
  } else {
    rgb = CheckU8(out_obj, "out", 3, 3, true, "it receives the result");
    if (static_cast<size_t>(rgb.shape(0)) != height || static_cast<size_t>(rgb.shape(1)) != width ||
        rgb.shape(2) != 3) {
      throw py::value_error("out: expected shape (" + std::to_string(height) + ", " +
                            std::to_string(width) + ", 3), got " + ShapeText(rgb));
    }
  }
  const ByteRows y_view = ViewOf(luma), c_view = ViewOf(chroma), out_view = ViewOf(rgb);
  const uint32_t order = ChromaOrder(layout);
  // Row buffers, made with the GIL held (a failure is a MemoryError).
  std::vector<uint8_t> luma_row(width), near_row(bytes), far_row(bytes), pairs(2 * width),
      out_row(3 * width);
  std::vector<uint16_t> r(width), g(width), b(width);
  {
    py::gil_scoped_release release;
    const int32_t w = static_cast<int32_t>(width);
    const bool out_packed = out_view.PackedRows();
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* yrow = RowBytes(y_view, y, luma_row.data());
      const uint8_t* upsampled = pairs.data();
      const bool edge_row = y == 0 || y + 1 == height;
      // Chroma row k sits between luma rows 2k and 2k + 1: an inner row's
      // next nearest chroma row is above it for even rows, below for odd.
      const size_t near_index = sub.half_rows ? y / 2 : y;
      const size_t far_index = y % 2 == 1 ? near_index + 1 : near_index - 1;
      const uint8_t* c_near = RowBytes(c_view, near_index, near_row.data());
      if (sub.half_rows && !edge_row) {
        const uint8_t* c_far = RowBytes(c_view, far_index, far_row.data());
        if (sub.half_width) {
          hdrChromaUpsample2d(c_near, c_far, pairs.data(), w);
        } else {
          BlendRows(c_near, c_far, pairs.data(), 2 * width);
        }
      } else if (sub.half_width) {
        hdrChromaUpsampleHori(c_near, pairs.data(), w);
      } else {
        upsampled = c_near;
      }
      hdrYuvtorgb(yrow, upsampled, r.data(), g.data(), b.data(), w, order);
      uint8_t* dst = out_packed ? out_view.Row(y) : out_row.data();
      JoinRgb(r.data(), g.data(), b.data(), dst, width);
      if (!out_packed) out_view.WriteRow(y, dst);
    }
  }
  return rgb;
}

// One row of R, G, B codes from a view of (rows, width, 3).
void RgbRow(const ByteRows& v, size_t row, uint16_t* r, uint16_t* g, uint16_t* b) {
  const uint8_t* p = v.Row(row);
  const size_t n = v.cols;
  if (v.col_step == 3 && v.depth_step == 1) {
    SplitRgb(p, r, g, b, n);
    return;
  }
  const ptrdiff_t col_step = v.col_step, depth_step = v.depth_step;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = p + static_cast<ptrdiff_t>(i) * col_step;
    r[i] = e[0];
    g[i] = e[depth_step];
    b[i] = e[2 * depth_step];
  }
}

py::tuple RgbToYuv(const py::object& rgb_obj, uint32_t layout, const py::object& out_luma,
                   const py::object& out_chroma) {
  const Subsampling sub = SubsamplingOf(layout);
  const py::array rgb = CheckU8(rgb_obj, "rgb", 3, 3, false);
  if (rgb.shape(2) != 3) {
    throw py::value_error("rgb: expected shape (height, width, 3), got " + ShapeText(rgb));
  }
  const size_t height = static_cast<size_t>(rgb.shape(0));
  const size_t width = static_cast<size_t>(rgb.shape(1));
  CheckSize(height, width, sub, "rgb", rgb);
  size_t rows = 0, bytes = 0;
  ChromaPlane(layout, width, height, &rows, &bytes);
  py::array luma, chroma;
  if (out_luma.is_none()) {
    luma = NewU8({height, width});
    chroma = NewU8({rows, bytes});
  } else {
    luma = CheckU8(out_luma, "out luma", 2, 2, true, "it receives the result");
    chroma = CheckU8(out_chroma, "out chroma", 2, 3, true, "it receives the result");
    if (static_cast<size_t>(luma.shape(0)) != height ||
        static_cast<size_t>(luma.shape(1)) != width) {
      throw py::value_error("out luma: expected shape (" + std::to_string(height) + ", " +
                            std::to_string(width) + "), got " + ShapeText(luma));
    }
    CheckChromaShape(chroma, "out chroma", rows, bytes, SubsamplingName(layout));
  }
  const ByteRows in = ViewOf(rgb), y_view = ViewOf(luma), c_view = ViewOf(chroma);
  const uint32_t order = ChromaOrder(layout);
  const bool y_packed = y_view.PackedRows(), c_packed = c_view.PackedRows();
  // Bands of row pairs (4:2:0 and 4:4:0) or single rows; a few thousand
  // pixels a band keep the working rows in the cache.
  const size_t unit = sub.half_rows ? 2 : 1;
  size_t band_rows = std::max<size_t>(unit, (8192 / std::max<size_t>(width, 1)) / unit * unit);
  band_rows = std::min(band_rows, std::max(height, unit));
  const size_t band = band_rows * width;
  std::vector<uint16_t> r(band), g(band), b(band), y16(band);
  std::vector<uint16_t> sr(width), sg(width), sb(width);
  std::vector<int16_t> c16(band / 2 + 1);
  std::vector<uint8_t> y_row(width), c_row(bytes);
  {
    py::gil_scoped_release release;
    for (size_t row0 = 0; row0 < height; row0 += band_rows) {
      const size_t n_rows = std::min(band_rows, height - row0);
      for (size_t k = 0; k < n_rows; ++k) {
        RgbRow(in, row0 + k, r.data() + k * width, g.data() + k * width, b.data() + k * width);
      }
      if (sub.half_width && sub.half_rows) {
        hdrColorConvertH2V2(y16.data(), c16.data(), r.data(), g.data(), b.data(),
                            static_cast<int32_t>(n_rows), static_cast<int32_t>(width), order);
        for (size_t k = 0; k < n_rows; ++k) {
          uint8_t* dst = y_packed ? y_view.Row(row0 + k) : y_row.data();
          const uint16_t* src = y16.data() + k * width;
          NarrowToBytes(src, dst, width);
          if (!y_packed) y_view.WriteRow(row0 + k, dst);
        }
        for (size_t k = 0; k < n_rows / 2; ++k) {
          const size_t chroma_row = row0 / 2 + k;
          uint8_t* dst = c_packed ? c_view.Row(chroma_row) : c_row.data();
          const int16_t* src = c16.data() + k * width;
          OffsetChroma(src, dst, width);
          if (!c_packed) c_view.WriteRow(chroma_row, dst);
        }
        continue;
      }
      for (size_t k = 0; k < n_rows; ++k) {
        uint8_t* dst = y_packed ? y_view.Row(row0 + k) : y_row.data();
        const size_t at = k * width;
        LumaOfRgb(r.data() + at, g.data() + at, b.data() + at, dst, width);
        if (!y_packed) y_view.WriteRow(row0 + k, dst);
      }
      // The chroma of each pair's pixels from their sums: a row pair's
      // columns (4:4:0), a row's pixel pairs (4:2:2), single pixels (4:4:4).
      for (size_t k = 0; k < n_rows; k += unit) {
        const size_t at = k * width;
        const uint16_t *rr = r.data() + at, *gg = g.data() + at, *bb = b.data() + at;
        const size_t chroma_row = (row0 + k) / unit;
        uint8_t* dst = c_packed ? c_view.Row(chroma_row) : c_row.data();
        if (sub.half_rows) {
          for (size_t i = 0; i < width; ++i) {
            sr[i] = static_cast<uint16_t>(rr[i] + rr[i + width]);
            sg[i] = static_cast<uint16_t>(gg[i] + gg[i + width]);
            sb[i] = static_cast<uint16_t>(bb[i] + bb[i + width]);
          }
          ChromaOfSums(sr.data(), sg.data(), sb.data(), dst, width, 1, order == 0);
        } else if (sub.half_width) {
          SumPairs(rr, sr.data(), width / 2);
          SumPairs(gg, sg.data(), width / 2);
          SumPairs(bb, sb.data(), width / 2);
          ChromaOfSums(sr.data(), sg.data(), sb.data(), dst, width / 2, 1, order == 0);
        } else {
          ChromaOfSums(rr, gg, bb, dst, width, 0, order == 0);
        }
        if (!c_packed) c_view.WriteRow(chroma_row, dst);
      }
    }
  }
  return py::make_tuple(luma, chroma);
}

}  // namespace

void AddColor(py::module_& m) {
  using namespace pybind11::literals;
  m.def("yuv_to_rgb", &YuvToRgb, "luma"_a, "chroma"_a, "layout"_a, "out"_a,
        "YCbCr of an hdrLayout to RGB; see taviro_hdr.yuv_to_rgb.");
  m.def("rgb_to_yuv", &RgbToYuv, "rgb"_a, "layout"_a, "out_luma"_a, "out_chroma"_a,
        "RGB to YCbCr of an hdrLayout; see taviro_hdr.rgb_to_yuv.");
}

}  // namespace hdrpy
