// Shared pieces of the taviro_hdr module: array checks, the routing of the
// library's messages into exceptions, and the functions each file adds.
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

// ---- array checks (GIL held); every failure is a ValueError or TypeError ----

// `obj` as a C-contiguous uint8 array of `ndim_min`..`ndim_max` dimensions,
// writeable when `writeable`; `name` prefixes the messages.
py::array CheckU8(const py::handle& obj, const char* name, int ndim_min, int ndim_max,
                  bool writeable);

// "(2, 3)" for the messages.
std::string ShapeText(const py::array& a);

// An interleaved chroma plane of `rows` rows of `bytes` bytes, as a 2-D
// (rows, bytes) or a 3-D (rows, bytes / 2, 2) array of pairs.
void CheckChromaShape(const py::array& chroma, const char* name, size_t rows, size_t bytes,
                      const char* layout);

// 0 for "nv21" (Cr first), 1 for "nv12" (Cb first).
uint32_t ChromaOrderCode(const std::string& order);

// A new uint8 array of the same shape as `like`.
py::array NewLike(const py::array& like);

// Raises ValueError when the two arrays share bytes.
void CheckDisjoint(const py::array& a, const py::array& b, const char* what);

// ---- messages (GIL released) ----

// Collects the log lines (hdrSetLogCallback) of one call while it lives: lines
// from the calling thread, and lines from the library's worker threads, which
// every call in flight hears since the library does not say whose they are.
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

// ---- results to exceptions (GIL held) ----

// ValueError when rejected, MemoryError for HDR_NO_MEMORY, else RuntimeError,
// carrying the library's message (or a line naming `function` and the result).
[[noreturn]] void RaiseFailure(const CallOutcome& outcome, const char* function);

// Installs the log callback (which also receives the console lines) of the
// module's private copy of the library; once, at import.
void InstallMessageRouting();

// Adds each file's functions to the module.
void AddFuse(py::module_& m);

}  // namespace hdrpy

#endif  // TAVIRO_HDR_PYTHON_BINDING_H_
