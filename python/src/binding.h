// Shared pieces of the taviro_hdr core module: array views and their checks,
// the routing of the library's messages into exceptions, and the functions
// each file adds. The package's Python layer (taviro_hdr/__init__.py) turns
// names, numbers and defaults into the plain values these functions take.
#ifndef TAVIRO_HDR_PYTHON_BINDING_H_
#define TAVIRO_HDR_PYTHON_BINDING_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"

namespace hdrpy {

namespace py = pybind11;

// ---- array views (made with the GIL held, walked without it) ----

// A uint8 array as rows of bytes: 2-D (rows, cols), or 3-D (rows, cols, depth)
// with the depth's bytes of one element next to each other in the row
// (chroma pairs, RGB pixels). Any strides, negative ones included.
struct ByteRows {
  py::array array;  // keeps the memory alive
  uint8_t* data = nullptr;
  size_t rows = 0, cols = 0, depth = 1;
  ptrdiff_t row_step = 0, col_step = 0, depth_step = 0;

  size_t RowBytes() const { return cols * depth; }
  // Each row's bytes lie in order one after another and the rows follow each
  // other at a positive stride that keeps them apart: the library and the
  // row kernels take such a plane as it is.
  bool PackedRows() const;
  // The row stride to give the library for a plane with PackedRows().
  size_t Stride() const;
  uint8_t* Row(size_t r) const { return data + static_cast<ptrdiff_t>(r) * row_step; }
  // Copies row r to or from RowBytes() bytes in order (any strides).
  void ReadRow(size_t r, uint8_t* out) const;
  void WriteRow(size_t r, const uint8_t* in) const;
};

// `obj` as a uint8 array of `ndim_min`..`ndim_max` dimensions, writeable when
// `writeable`; `name` prefixes the messages (TypeError for a non-array,
// ValueError otherwise). `purpose` says why a read-only array is refused.
py::array CheckU8(const py::handle& obj, const std::string& name, int ndim_min, int ndim_max,
                  bool writeable, const char* purpose = "the call writes it");

// A view of a checked 2-D array, or of a 3-D one whose last axis has `depth`
// elements.
ByteRows ViewOf(const py::array& a);

// "(2, 3)" for the messages.
std::string ShapeText(const py::array& a);

// An interleaved chroma plane of `rows` rows of `bytes` bytes, as a 2-D
// (rows, bytes) or a 3-D (rows, bytes / 2, 2) array of pairs.
void CheckChromaShape(const py::array& chroma, const std::string& name, size_t rows, size_t bytes,
                      const char* layout);

// A new uint8 array of the same shape as `like`.
py::array NewLike(const py::array& like);
py::array NewU8(std::initializer_list<size_t> shape);

// Copies every row of `from` into `to` (same rows and row bytes), any
// strides on either side (GIL not needed).
void CopyRows(const ByteRows& from, const ByteRows& to);

// Two views of the same bytes in the same order: the same array, or one
// that numpy made again from the same memory.
bool SameView(const ByteRows& a, const ByteRows& b);
// The address ranges the two views span meet (as numpy.may_share_memory).
bool MayOverlap(const ByteRows& a, const ByteRows& b);

// A plane the library works on: the caller's array where its rows are
// packed (PackedRows), else a packed copy made here (read into it before
// the call when `input`, and written back after it by WriteBack).
struct LibraryPlane {
  ByteRows view;    // the caller's
  ByteRows packed;  // what the library gets: view itself or the copy
  bool copied = false;
  uint8_t* Data() const { return packed.data; }
  size_t Stride() const { return packed.Stride(); }
  // With the GIL released: fills the copy from the caller's array.
  void ReadIn() const;
  // With the GIL released: the copy back into the caller's array.
  void WriteBack() const;
};
// Sets up the plane of `view` (allocates a copy with the GIL held when needed).
LibraryPlane PlaneFor(const ByteRows& view);

// ---- messages (GIL released) ----

// Collects the log lines (hdrSetLogCallback) of one record-API call while it
// lives: lines from the calling thread, and lines from the library's worker
// threads, which every call in flight hears since the library does not say
// whose they are.
class LogScope {
 public:
  LogScope();
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  std::string Text() const;
  struct Buffer;

 private:
  Buffer* buffer_;
};

// What a call of the library left: its result word (HDR_NO_MEMORY for the
// integrator API's out-of-memory status, HDR_FAILURE for its other
// failures), whether its arguments were refused, and its lines.
struct CallOutcome {
  int32_t result = HDR_SUCCESS;
  bool rejected = false;  // the library refused the record
  std::string message;    // the library's lines, trimmed
};

// The lines of one integrator-API call, through its per-call sink: exactly
// that call's, its workers' included.
struct ApiLog {
  std::mutex mu;
  std::string text;
};
void AttachSink(hdrOptions* options, ApiLog* log);
// The outcome of an integrator-API call from its status; `message` is left
// to the caller.
CallOutcome OutcomeOf(hdrStatus status);

// The lines of `text` without trailing blanks, empty lines dropped.
std::string TrimLines(const std::string& text);
// The same without the profiling lines: what an error carries.
std::string FailureLines(const std::string& text);

// ---- results to exceptions (GIL held) ----

// ValueError when rejected, MemoryError for HDR_NO_MEMORY, else RuntimeError,
// carrying the library's message (or a line naming `function` and the result).
[[noreturn]] void RaiseFailure(const CallOutcome& outcome, const char* function);

// Installs the log callback (which also receives the console lines) of the
// module's private copy of the library; once, at import.
void InstallMessageRouting();

// ---- the library's layouts ----

// An hdrLayout's chroma plane for a luma size: rows and bytes per row; false
// for an unknown layout.
bool ChromaPlane(uint32_t layout, size_t width, size_t height, size_t* rows, size_t* bytes);
// "420", "422", "440" or "444" for an hdrLayout.
const char* SubsamplingName(uint32_t layout);

// Adds each file's functions to the module.
void AddFuse(py::module_& m);
void AddColor(py::module_& m);

}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_BINDING_H_
