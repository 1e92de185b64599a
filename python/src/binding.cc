/*
 * Validates NumPy arrays before their memory reaches the library, gathers the library's log lines
 * per call and turns failed results into Python exceptions. Log text arrives by two routes: the
 * process-wide callback fills the buffers of open LogScope objects, while a sink set in a call's
 * options fills that call's ApiLog. The callback route collects nothing until
 * InstallMessageRouting has run, and each route guards its text with its own mutex because library
 * workers may log concurrently.
 */
#include "binding.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <vector>

namespace hdrpy {

// ---- array checks ----

std::string ShapeText(const py::array& a) {
  std::ostringstream s;
  s << '(';
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) s << ", ";
    s << a.shape(i);
  }
  // One dimension prints as Python writes it: a length of 5 gives "(5,)", not "(5)".
  if (a.ndim() == 1) s << ',';
  s << ')';
  return s.str();
}

py::array CheckU8(const py::handle& obj, const char* name, int ndim_min, int ndim_max,
                  bool writeable) {
  // Must come first: reinterpret_borrow below checks nothing and would wrap any object as an
  // array.
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(std::string(name) + ": expected a numpy.ndarray of uint8, got " +
                         std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
  }
  py::array a = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dt = a.dtype();
  if (dt.kind() != 'u' || dt.itemsize() != 1) {
    throw py::value_error(std::string(name) + ": dtype must be uint8, got " +
                          std::string(py::str(py::handle(dt))));
  }
  if (a.ndim() < ndim_min || a.ndim() > ndim_max) {
    std::string want = ndim_min == ndim_max ? std::to_string(ndim_min) + "-D"
                                            : std::to_string(ndim_min) + "-D or " +
                                                  std::to_string(ndim_max) + "-D";
    throw py::value_error(std::string(name) + ": expected a " + want + " array, got shape " +
                          ShapeText(a));
  }
  // Contiguity lets later code treat the data as one run of nbytes() bytes, as CheckDisjoint does.
  if ((a.flags() & py::array::c_style) == 0) {
    throw py::value_error(std::string(name) +
                          ": array must be C-contiguous (numpy.ascontiguousarray makes such a "
                          "copy)");
  }
  if (writeable && !a.writeable()) {
    throw py::value_error(std::string(name) + ": array is read-only, but inplace=True writes it");
  }
  return a;
}

// Accepts interleaved chroma as flat bytes or as pairs: with rows 540 and bytes 1920, both (540,
// 1920) and (540, 960, 2) pass.
void CheckChromaShape(const py::array& chroma, const char* name, size_t rows, size_t bytes,
                      const char* layout) {
  bool ok = false;
  if (chroma.ndim() == 2) {
    ok = static_cast<size_t>(chroma.shape(0)) == rows &&
         static_cast<size_t>(chroma.shape(1)) == bytes;
  } else if (chroma.ndim() == 3) {
    ok = static_cast<size_t>(chroma.shape(0)) == rows &&
         static_cast<size_t>(chroma.shape(1)) == bytes / 2 && chroma.shape(2) == 2;
  }
  if (!ok) {
    std::ostringstream s;
    s << name << ": " << layout << " chroma of this luma must have shape (" << rows << ", "
      << bytes << ") or (" << rows << ", " << bytes / 2 << ", 2), got " << ShapeText(chroma);
    throw py::value_error(s.str());
  }
}

uint32_t ChromaOrderCode(const std::string& order) {
  if (order == "nv21") return 0;
  if (order == "nv12") return 1;
  throw py::value_error("chroma_order must be 'nv21' (Cr first) or 'nv12' (Cb first), got '" +
                        order + "'");
}

// Allocates a C-contiguous uint8 array of the same shape; its contents are uninitialised, so the
// caller must fill all of it.
py::array NewLike(const py::array& like) {
  std::vector<py::ssize_t> shape(like.shape(), like.shape() + like.ndim());
  return py::array(py::dtype::of<uint8_t>(), shape);
}

void CheckDisjoint(const py::array& a, const py::array& b, const char* what) {
  const uint8_t* pa = static_cast<const uint8_t*>(a.data());
  const uint8_t* pb = static_cast<const uint8_t*>(b.data());
  const size_t na = static_cast<size_t>(a.nbytes()), nb = static_cast<size_t>(b.nbytes());
  // Half-open ranges overlap only if each starts before the other ends: 100 bytes at 0 and 100
  // bytes at 100 merely touch and pass. Empty arrays own no bytes and are skipped.
  if (na != 0 && nb != 0 && pa < pb + nb && pb < pa + na) {
    throw py::value_error(std::string(what) + " share memory; they must be separate arrays");
  }
}

// ---- log lines ----

struct LogScope::Buffer {
  std::string text;
};

namespace {

std::mutex g_log_mu;
// Never destroyed: a worker of the library may still log while the
// interpreter shuts down.
std::vector<LogScope::Buffer*>* const g_calls = new std::vector<LogScope::Buffer*>;
thread_local LogScope::Buffer* t_call = nullptr;

void OnLibraryLog(int /*priority*/, const char* /*tag*/, const char* message, void* /*user*/) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  // A thread inside a LogScope writes to its own buffer. Other threads, such as library workers,
  // can't be matched to a call, so their lines go to every open buffer, and concurrent calls may
  // see each other's worker lines.
  if (t_call != nullptr) {
    t_call->text += message;
    return;
  }
  for (LogScope::Buffer* b : *g_calls) b->text += message;
}

}  // namespace

LogScope::LogScope() : buffer_(new Buffer) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_calls->push_back(buffer_);
  t_call = buffer_;
}

// Must run on the thread that built the scope, since t_call is thread-local. Unlisting the buffer
// under the lock before deleting it keeps a late worker line from reaching freed memory.
LogScope::~LogScope() {
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    g_calls->erase(std::remove(g_calls->begin(), g_calls->end(), buffer_), g_calls->end());
    t_call = nullptr;
  }
  delete buffer_;
}

std::string LogScope::Text() const {
  std::lock_guard<std::mutex> lock(g_log_mu);
  return buffer_->text;
}

// Drops blank lines and trailing blanks but keeps indentation: "a \r\n\n b\n" becomes "a\n b",
// with no final newline.
std::string TrimLines(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos) continue;
    if (!out.empty()) out += '\n';
    out.append(line, 0, end + 1);
  }
  return out;
}

namespace {

void CollectApiLine(int /*priority*/, const char* line, void* user) {
  ApiLog* log = static_cast<ApiLog*>(user);
  std::lock_guard<std::mutex> lock(log->mu);
  log->text += line;
}

}  // namespace

// Stores a bare pointer, so the log must outlive every call made with these options.
void AttachSink(hdrOptions* options, ApiLog* log) {
  options->logSink = CollectApiLine;
  options->logUser = log;
}

// A bad argument also yields HDR_FAILURE; only the rejected flag tells it from other failures. The
// message is left for the caller to fill.
CallOutcome OutcomeOf(hdrStatus status) {
  CallOutcome outcome;
  outcome.rejected = status == HDR_STATUS_BAD_ARGUMENT;
  outcome.result = status == HDR_STATUS_OK              ? HDR_SUCCESS
                   : status == HDR_STATUS_OUT_OF_MEMORY ? HDR_NO_MEMORY
                                                        : HDR_FAILURE;
  return outcome;
}

void RaiseFailure(const CallOutcome& outcome, const char* function) {
  std::string message = outcome.message;
  if (message.empty()) {
    message = std::string(function) + " failed with result " + std::to_string(outcome.result);
  }
  // Tested before the result, which alone would turn a rejected argument into a RuntimeError.
  if (outcome.rejected) throw py::value_error(message);
  if (outcome.result == HDR_NO_MEMORY) {
    // The Python error must be set first, because error_already_set captures the pending one; this
    // needs the GIL.
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  throw std::runtime_error(message);
}

void InstallMessageRouting() {
  // The module's own copy of the library: this changes nothing for other
  // users of libtaviro_hdr_lib in the process. The callback also receives
  // the single-frame console lines.
  hdrSetLogCallback(OnLibraryLog, nullptr);
}

}  // namespace hdrpy
