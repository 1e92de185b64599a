/*
 * Turns numpy uint8 arrays into planes of byte rows that the library can work on, and the
 * library's status and log lines into Python exceptions. An array passes CheckU8, becomes a view
 * in ViewOf and a plane in PlaneFor. ReadIn before the library call and WriteBack after it move
 * bytes only when that plane is a copy. On the message side AttachSink gathers a call's lines in
 * an ApiLog, OutcomeOf maps its status, and RaiseFailure throws from the outcome once the caller
 * has filled in the message.
 */
#include "binding.h"

#include <string.h>

#include <sstream>
#include <vector>

namespace hdrpy {

// ---- array views ----

namespace {

// The bytes of one row lie in order, one after another.
bool RowInOrder(const ByteRows& v) {
  // depth_step is not looked at here, since ViewOf leaves it 0 for a 2-D array. With a single
  // column col_step addresses nothing, so its value does not matter.
  if (v.depth == 1) return v.cols <= 1 || v.col_step == 1;
  return v.depth_step == 1 && (v.cols <= 1 || v.col_step == static_cast<ptrdiff_t>(v.depth));
}

}  // namespace

bool ByteRows::PackedRows() const {
  if (rows == 0 || cols == 0) return true;
  if (!RowInOrder(*this)) return false;
  // A flipped array (negative step) or a broadcast one (step 0) fails here and gets a copy in
  // PlaneFor. With 6 bytes a row, steps of 6 and 8 pass, while -6 does not.
  return rows == 1 || row_step >= static_cast<ptrdiff_t>(RowBytes());
}

size_t ByteRows::Stride() const {
  // A single row can carry any step, even one below its width, so the row's own size is reported
  // instead.
  return rows <= 1 || row_step <= 0 ? RowBytes() : static_cast<size_t>(row_step);
}

void ByteRows::ReadRow(size_t r, uint8_t* out) const {
  const uint8_t* row = Row(r);
  if (RowInOrder(*this)) {
    // An empty array may have no usable address, and memcpy requires valid pointers even for zero
    // bytes.
    if (RowBytes() != 0) memcpy(out, row, RowBytes());
    return;
  }
  // The packed side is indexed by c * depth + d: with depth 2, column 3 and d = 1 it is byte 7,
  // wherever the array's steps put that byte.
  for (size_t c = 0; c < cols; ++c) {
    const uint8_t* e = row + static_cast<ptrdiff_t>(c) * col_step;
    for (size_t d = 0; d < depth; ++d)
      out[c * depth + d] = e[static_cast<ptrdiff_t>(d) * depth_step];
  }
}

void ByteRows::WriteRow(size_t r, const uint8_t* in) const {
  uint8_t* row = Row(r);
  if (RowInOrder(*this)) {
    if (RowBytes() != 0) memcpy(row, in, RowBytes());
    return;
  }
  for (size_t c = 0; c < cols; ++c) {
    uint8_t* e = row + static_cast<ptrdiff_t>(c) * col_step;
    for (size_t d = 0; d < depth; ++d)
      e[static_cast<ptrdiff_t>(d) * depth_step] = in[c * depth + d];
  }
}

std::string ShapeText(const py::array& a) {
  std::ostringstream s;
  s << '(';
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) s << ", ";
    s << a.shape(i);
  }
  if (a.ndim() == 1) s << ',';
  s << ')';
  return s.str();
}

py::array CheckU8(const py::handle& obj, const std::string& name, int ndim_min, int ndim_max,
                  bool writeable, const char* purpose) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(name + ": expected a numpy.ndarray of uint8, got " +
                         std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
  }
  // Borrows the caller's object without converting it: a converted array would be a new one, and
  // results written to it would never reach the caller.
  py::array a = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dt = a.dtype();
  if (dt.kind() != 'u' || dt.itemsize() != 1) {
    throw py::value_error(name + ": dtype must be uint8, got " +
                          std::string(py::str(py::handle(dt))));
  }
  if (a.ndim() < ndim_min || a.ndim() > ndim_max) {
    std::string want = ndim_min == ndim_max
                           ? std::to_string(ndim_min) + "-D"
                           : std::to_string(ndim_min) + "-D or " + std::to_string(ndim_max) + "-D";
    throw py::value_error(name + ": expected a " + want + " array, got shape " + ShapeText(a));
  }
  if (writeable && !a.writeable()) {
    throw py::value_error(name + ": array is read-only, but " + purpose);
  }
  return a;
}

ByteRows ViewOf(const py::array& a) {
  ByteRows v;
  v.array = a;
  // data() gives a const pointer even for a writeable array. The cast drops that, so a view may be
  // written through only if its array passed CheckU8 with `writeable` set.
  v.data = const_cast<uint8_t*>(static_cast<const uint8_t*>(a.data()));
  v.rows = static_cast<size_t>(a.shape(0));
  v.cols = static_cast<size_t>(a.shape(1));
  v.row_step = a.strides(0);
  v.col_step = a.strides(1);
  if (a.ndim() == 3) {
    v.depth = static_cast<size_t>(a.shape(2));
    v.depth_step = a.strides(2);
  }
  return v;
}

void CheckChromaShape(const py::array& chroma, const std::string& name, size_t rows, size_t bytes,
                      const char* layout) {
  bool ok = false;
  if (chroma.ndim() == 2) {
    ok = static_cast<size_t>(chroma.shape(0)) == rows &&
         static_cast<size_t>(chroma.shape(1)) == bytes;
  } else if (chroma.ndim() == 3) {
    // For 540 rows of 1920 bytes this accepts (540, 960, 2), and the branch above (540, 1920).
    ok = static_cast<size_t>(chroma.shape(0)) == rows &&
         static_cast<size_t>(chroma.shape(1)) == bytes / 2 && chroma.shape(2) == 2;
  }
  if (!ok) {
    std::ostringstream s;
    s << name << ": " << layout << " chroma of this luma must have shape (" << rows << ", " << bytes
      << ") or (" << rows << ", " << bytes / 2 << ", 2), got " << ShapeText(chroma);
    throw py::value_error(s.str());
  }
}

py::array NewLike(const py::array& like) {
  std::vector<py::ssize_t> shape(like.shape(), like.shape() + like.ndim());
  // Only the shape is taken over, not the strides, so the new array is contiguous even when `like`
  // is not. Its bytes are not initialised.
  return py::array(py::dtype::of<uint8_t>(), shape);
}

py::array NewU8(std::initializer_list<size_t> shape) {
  std::vector<py::ssize_t> s;
  for (size_t n : shape) s.push_back(static_cast<py::ssize_t>(n));
  return py::array(py::dtype::of<uint8_t>(), s);
}

void CopyRows(const ByteRows& from, const ByteRows& to) {
  const bool from_in_order = RowInOrder(from), to_in_order = RowInOrder(to);
  for (size_t r = 0; r < from.rows; ++r) {
    // An ordered side serves directly as the packed buffer of ReadRow or WriteRow, so no temporary
    // row is needed. All counts come from `from`; `to` must match them and must not share memory
    // with it.
    if (to_in_order) {
      from.ReadRow(r, to.Row(r));
    } else if (from_in_order) {
      to.WriteRow(r, from.Row(r));
    } else {
      const uint8_t* src = from.Row(r);
      uint8_t* dst = to.Row(r);
      for (size_t c = 0; c < from.cols; ++c) {
        for (size_t d = 0; d < from.depth; ++d) {
          dst[static_cast<ptrdiff_t>(c) * to.col_step + static_cast<ptrdiff_t>(d) * to.depth_step] =
              src[static_cast<ptrdiff_t>(c) * from.col_step +
                  static_cast<ptrdiff_t>(d) * from.depth_step];
        }
      }
    }
  }
}

bool SameView(const ByteRows& a, const ByteRows& b) {
  // A step along an axis of length one or less is never taken, so a difference there does not make
  // two views distinct.
  return a.data == b.data && a.rows == b.rows && a.cols == b.cols && a.depth == b.depth &&
         (a.rows <= 1 || a.row_step == b.row_step) && (a.cols <= 1 || a.col_step == b.col_step) &&
         (a.depth <= 1 || a.depth_step == b.depth_step);
}

namespace {

// [first, end) of the bytes a non-empty view spans.
void Span(const ByteRows& v, uintptr_t* first, uintptr_t* end) {
  // Negative steps extend the range below `data`, positive ones above it. For 4 rows of 6 bytes
  // with row_step -8, low is -24 and high is 5, giving [data - 24, data + 6). A count of 0 would
  // wrap in counts[i] - 1, hence the need for a non-empty view.
  ptrdiff_t low = 0, high = 0;
  const size_t counts[3] = {v.rows, v.cols, v.depth};
  const ptrdiff_t steps[3] = {v.row_step, v.col_step, v.depth_step};
  for (int i = 0; i < 3; ++i) {
    const ptrdiff_t reach = static_cast<ptrdiff_t>(counts[i] - 1) * steps[i];
    (reach < 0 ? low : high) += reach;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(v.data);
  *first = base + static_cast<uintptr_t>(low);
  *end = base + static_cast<uintptr_t>(high) + 1;
}

}  // namespace

bool MayOverlap(const ByteRows& a, const ByteRows& b) {
  if (a.rows == 0 || a.cols == 0 || a.depth == 0 || b.rows == 0 || b.cols == 0 || b.depth == 0) {
    return false;
  }
  uintptr_t a0, a1, b0, b1;
  Span(a, &a0, &a1);
  Span(b, &b0, &b1);
  // Ranges that merely touch do not meet, as the ends are exclusive. The answer can be true
  // without a shared byte: the left and right halves of one image interleave row by row.
  return a0 < b1 && b0 < a1;
}

LibraryPlane PlaneFor(const ByteRows& view) {
  LibraryPlane p;
  p.view = view;
  if (view.PackedRows()) {
    p.packed = view;
    return p;
  }
  py::array copy =
      view.depth == 1 ? NewU8({view.rows, view.cols}) : NewU8({view.rows, view.cols, view.depth});
  // The view holds a reference to the new array, which keeps the copy alive after `copy` goes out
  // of scope. Its contents are undefined until ReadIn or the library fills them.
  p.packed = ViewOf(copy);
  p.copied = true;
  return p;
}

void LibraryPlane::ReadIn() const {
  if (copied) CopyRows(view, packed);
}

void LibraryPlane::WriteBack() const {
  if (copied) CopyRows(packed, view);
}

// ---- log lines ----

std::string TrimLines(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Leading blanks stay and newlines go only between kept lines: "a \n\n b\t\n" becomes "a\n b".
    const size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos) continue;
    if (!out.empty()) out += '\n';
    out.append(line, 0, end + 1);
  }
  return out;
}

std::string FailureLines(const std::string& text) {
  std::string out;
  std::istringstream in(TrimLines(text));
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test; the
    // word further along keeps its line.
    if (line.rfind("Profiling:", 0) == 0) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

namespace {

void CollectApiLine(int /*priority*/, const char* line, void* user) {
  ApiLog* log = static_cast<ApiLog*>(user);
  // The library's worker threads log to the same sink as the calling thread, so appends can come
  // at the same time.
  std::lock_guard<std::mutex> lock(log->mu);
  log->text += line;
}

// Every call the module makes carries its own sink; a line that reaches the
// process-wide callback belongs to no call of ours and must not reach the
// terminal.
void DropLine(int /*priority*/, const char* /*tag*/, const char* /*message*/, void* /*user*/) {}

}  // namespace

void AttachSink(hdrOptions* options, ApiLog* log) {
  options->logSink = CollectApiLine;
  // Only the pointer is stored, so the log must outlive the library call that uses these options.
  options->logUser = log;
}

CallOutcome OutcomeOf(hdrStatus status) {
  CallOutcome outcome;
  // A refused argument also gets HDR_FAILURE as its result; `rejected` is what lets RaiseFailure
  // tell it from other failures.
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
  if (outcome.rejected) throw py::value_error(message);
  if (outcome.result == HDR_NO_MEMORY) {
    // error_already_set takes over the Python error that is pending when it is constructed, so the
    // error has to be set first.
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  throw std::runtime_error(message);
}

void InstallMessageRouting() {
  // The module's own copy of the library: this changes nothing for other
  // users of libtaviro_hdr_lib in the process.
  hdrSetLogCallback(DropLine, nullptr);
}

// ---- layouts ----

bool ChromaPlane(uint32_t layout, size_t width, size_t height, size_t* rows, size_t* bytes) {
  return hdrPlaneBytes(layout, static_cast<uint32_t>(width), static_cast<uint32_t>(height), nullptr,
                       nullptr, rows, bytes) == HDR_STATUS_OK;
}

const char* SubsamplingName(uint32_t layout) {
  switch (layout) {
    case HDR_LAYOUT_NV12:
    case HDR_LAYOUT_NV21: return "420";
    case HDR_LAYOUT_NV16:
    case HDR_LAYOUT_NV61: return "422";
    case HDR_LAYOUT_SP440_CBCR:
    case HDR_LAYOUT_SP440_CRCB: return "440";
    // Every value not listed ends here, unknown ones included, so validity has to be asked of
    // ChromaPlane.
    default: return "444";
  }
}

}  // namespace hdrpy
