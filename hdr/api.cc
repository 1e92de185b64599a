// The integrator API: frames with strides and named layouts mapped onto the
// parameter record and typed plane views, the drivers run under a per-call
// context (log sink, workers inline or on threads), their statuses mapped to
// status codes.
#include "hdr/api.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdr/single_frame_core.h"
#include "hdr/two_frame_core.h"
#include "hdrcolorgamma/gamma_presets.h"
#include "hdrfusion/fusion_stripe.h"
#include "image/frame_layout.h"
#include "platform/call_context.h"
#include "platform/platform.h"
#include "platform/worker_pool.h"

namespace hdr {
namespace {

struct LayoutEntry {
  uint32_t layout;
  uint32_t chroma_format;
  uint32_t chroma_order;  // the record's: 0 Cr first, 1 Cb first
};

constexpr LayoutEntry kLayouts[] = {
    {HDR_LAYOUT_NV12, kH2V2, 1},       {HDR_LAYOUT_NV21, kH2V2, 0},
    {HDR_LAYOUT_NV16, kH2V1, 1},       {HDR_LAYOUT_NV61, kH2V1, 0},
    {HDR_LAYOUT_SP440_CBCR, kH1V2, 1}, {HDR_LAYOUT_SP440_CRCB, kH1V2, 0},
    {HDR_LAYOUT_NV24, kH1V1, 1},       {HDR_LAYOUT_NV42, kH1V1, 0},
};

// A search of +- 1/45 of each side: room for hand-held shake, and inside the
// limits of the common camera sizes (640 x 480 to 4000 x 3000 take 27 up).
constexpr uint32_t kDefaultSearchDivisor = 45;

// The options with the defaults filled in.
struct Settings {
  uint32_t threads = 2;
  hdrLogSink sink = nullptr;
  void* user = nullptr;
  uint32_t ratio = 0;
  uint32_t divisor = 0;
  const uint32_t* inverse_gamma[3] = {nullptr, nullptr, nullptr};
  const uint32_t* gamma[3] = {nullptr, nullptr, nullptr};
  hdrDiagnostics* diagnostics = nullptr;
  uint32_t strict_workers = 0;
  uint32_t worker_cpu_count = 0;
  const uint32_t* worker_cpus = nullptr;
  CpuSet cpu_set{};  // the workers' CPUs, when worker_cpu_count is not 0
};

// True when a caller's options of `size` bytes reach to the end of `field`.
template <class Field>
bool Holds(const hdrOptions& o, const Field& field) {
  const size_t end = static_cast<size_t>(reinterpret_cast<const char*>(&field) -
                                         reinterpret_cast<const char*>(&o)) +
                     sizeof(Field);
  return o.size >= end;
}

// False when the options cannot be read at all (their size); the line then
// goes to the usual channels, since the sink itself cannot be trusted.
bool ReadOptions(const hdrOptions* o, const char* function, Settings* s) {
  if (o == nullptr) return true;
  if (o->size < HDR_OPTIONS_SIZE_V1) {
    LogError("%s: options size %u is below %u: fill them with hdrOptionsInit\n", function,
             static_cast<unsigned>(o->size), static_cast<unsigned>(HDR_OPTIONS_SIZE_V1));
    return false;
  }
  // The first version's fields; every later one only when the caller's
  // struct has it.
  s->threads = o->threads;
  s->sink = o->logSink;
  s->user = o->logUser;
  s->ratio = o->ratio;
  s->divisor = o->searchDivisor;
  for (int i = 0; i < 3; ++i) {
    s->inverse_gamma[i] = o->inverseGamma[i];
    s->gamma[i] = o->gamma[i];
  }
  if (Holds(*o, o->diagnostics)) s->diagnostics = o->diagnostics;
  if (Holds(*o, o->strictWorkers)) s->strict_workers = o->strictWorkers;
  if (Holds(*o, o->workerCpus)) {
    s->worker_cpu_count = o->workerCpuCount;
    s->worker_cpus = o->workerCpus;
  }
  return true;
}

// [first, end) of the bytes a plane of `rows` rows of `row_bytes` at
// `stride` spans, false when that cannot be addressed: its size does not fit
// a size_t or it runs past the end of the address space.
bool PlaneSpan(const uint8_t* base, size_t stride, size_t rows, size_t row_bytes,
               uintptr_t* first, uintptr_t* end) {
  *first = reinterpret_cast<uintptr_t>(base);
  *end = *first;
  if (rows == 0 || row_bytes == 0) return true;
  size_t span = 0;
  if (__builtin_mul_overflow(rows - 1, stride, &span) ||
      __builtin_add_overflow(span, row_bytes, &span)) {
    return false;
  }
  return !__builtin_add_overflow(*first, span, end);
}

// The checks of a frame that the record cannot express; each failure logs
// its line (through the call's context) and returns false. On success the
// frame's views, strides resolved.
bool CheckFrame(const hdrFrame* f, const char* function, const char* name,
                uint32_t* chroma_format, uint32_t* chroma_order, Frame8* view) {
  if (f == nullptr) {
    LogError("%s: %s is null\n", function, name);
    return false;
  }
  bool known = false;
  for (const LayoutEntry& e : kLayouts) {
    if (e.layout == f->layout) {
      *chroma_format = e.chroma_format;
      *chroma_order = e.chroma_order;
      known = true;
    }
  }
  if (!known) {
    LogError("%s: %s layout %u is not an hdrLayout\n", function, name,
             static_cast<unsigned>(f->layout));
    return false;
  }
  const uint64_t row_bytes = ChromaRowBytes(*chroma_format, f->width);
  if (f->lumaStride != 0 && f->lumaStride < f->width) {
    LogError("%s: %s luma stride %zu is below its width %u\n", function, name, f->lumaStride,
             static_cast<unsigned>(f->width));
    return false;
  }
  if (f->chromaStride != 0 && f->chromaStride < row_bytes) {
    LogError("%s: %s chroma stride %zu is below its row of %llu bytes\n", function, name,
             f->chromaStride, static_cast<unsigned long long>(row_bytes));
    return false;
  }
  const size_t luma_stride = f->lumaStride != 0 ? f->lumaStride : f->width;
  const size_t chroma_stride = f->chromaStride != 0 ? f->chromaStride : row_bytes;
  const uint32_t chroma_rows = ChromaRows(*chroma_format, f->height);
  uintptr_t first = 0, end = 0;
  if (!PlaneSpan(f->luma, luma_stride, f->height, f->width, &first, &end) ||
      !PlaneSpan(f->chroma, chroma_stride, chroma_rows, row_bytes, &first, &end)) {
    LogError("%s: %s planes of %ux%u with strides %zu and %zu do not fit the address space\n",
             function, name, static_cast<unsigned>(f->width), static_cast<unsigned>(f->height),
             luma_stride, chroma_stride);
    return false;
  }
  view->luma = Plane8{f->luma, luma_stride, f->width, f->height};
  view->chroma = Plane8{f->chroma, chroma_stride, static_cast<uint32_t>(row_bytes), chroma_rows};
  view->chroma_format = *chroma_format;
  return true;
}

// The frame's two planes share no byte (checked once its size has passed
// the pipeline's checks, whose lines come first).
bool CheckDisjointPlanes(const Frame8& f, const char* function, const char* name) {
  uintptr_t luma_first, luma_end, chroma_first, chroma_end;
  PlaneSpan(f.luma.data, f.luma.stride, f.luma.height, f.luma.width, &luma_first, &luma_end);
  PlaneSpan(f.chroma.data, f.chroma.stride, f.chroma.height, f.chroma.width, &chroma_first,
            &chroma_end);
  if (luma_first < chroma_end && chroma_first < luma_end) {
    LogError("%s: %s luma and chroma planes overlap\n", function, name);
    return false;
  }
  return true;
}

// A record with the frame's planes as frame 1 (the output) and its size.
hdrParams RecordOf(const hdrFrame& f) {
  hdrParams record;
  memset(&record, 0, sizeof(record));
  record.frame1Luma = f.luma;
  record.frame1Chroma = f.chroma;
  record.width = f.width;
  record.height = f.height;
  return record;
}

bool CheckThreads(const Settings& s, const char* function) {
  if (s.threads != 1 && s.threads != 2) {
    LogError("%s: threads %u is neither 1 nor 2\n", function, static_cast<unsigned>(s.threads));
    return false;
  }
  if (s.strict_workers > 1) {
    LogError("%s: strictWorkers %u is neither 0 nor 1\n", function,
             static_cast<unsigned>(s.strict_workers));
    return false;
  }
  if (s.worker_cpu_count != 0 && s.worker_cpus == nullptr) {
    LogError("%s: workerCpus is null with workerCpuCount %u\n", function,
             static_cast<unsigned>(s.worker_cpu_count));
    return false;
  }
  const CpuSet allowed = AllowedCpus();
  for (uint32_t i = 0; i < s.worker_cpu_count; ++i) {
    if (!allowed.Has(s.worker_cpus[i])) {
      LogError("%s: workerCpus[%u] = %u is not a CPU this thread may run on\n", function,
               static_cast<unsigned>(i), static_cast<unsigned>(s.worker_cpus[i]));
      return false;
    }
  }
  return true;
}

// One call of the API: its options read, and its context on the calling
// thread for as long as the call lives. A context left behind by a sink that
// never returned (a longjmp out of it) is not restored: every call starts on
// its own.
class ApiCall {
 public:
  ApiCall(const hdrOptions* options, const char* function)
      : options_ok_(ReadOptions(options, function, &settings_)) {
    context_.sink = settings_.sink;
    context_.user = settings_.user;
    context_.inline_threads = settings_.threads == 1;
    context_.strict_workers = settings_.strict_workers != 0;
    if (settings_.worker_cpu_count != 0 && settings_.worker_cpus != nullptr) {
      settings_.cpu_set.Clear();
      for (uint32_t i = 0; i < settings_.worker_cpu_count; ++i) {
        settings_.cpu_set.Add(settings_.worker_cpus[i]);
      }
      context_.worker_cpus = &settings_.cpu_set;
    }
    SetCurrentCallContext(&context_);
  }
  ~ApiCall() { SetCurrentCallContext(nullptr); }
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  bool OptionsOk() const { return options_ok_; }
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  bool options_ok_;
  CallContext context_;
};

// The divisor's checks alone, for a size whose other checks pass.
bool DivisorFits(uint32_t width, uint32_t height, uint32_t divisor) {
  if (CheckFusionLimits(width, height, divisor) != FusionLimit::kNone) return false;
  const CorrelationGeometry g = TwoFrameCorrelationGeometry(width, height, divisor);
  return g.range_y <= g.lx && g.range_x <= g.ly;
}

// Checks of a fusion size that no divisor changes: multiples of 4 inside the
// tone map's limits, with a grid and stripes of at least 16 rows.
bool FusionSizeFits(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width % 4 != 0 || height % 4 != 0) return false;
  if (width > kTwoFrameMaxWidth || height > kTwoFrameMaxHeight) return false;
  const FusionLimit at_most = CheckFusionLimits(width, height, 0xFFFFFFFFu);
  return at_most == FusionLimit::kNone;
}

}  // namespace

bool LayoutToRecord(uint32_t layout, uint32_t* chroma_format, uint32_t* chroma_order) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.layout == layout) {
      *chroma_format = e.chroma_format;
      *chroma_order = e.chroma_order;
      return true;
    }
  }
  return false;
}

hdrStatus ApiStatus(Status status) {
  if (status.ok()) return HDR_STATUS_OK;
  if (status.result() == HDR_NO_MEMORY) return HDR_STATUS_OUT_OF_MEMORY;
  // -1 covers threads, memory a stage reports as -1 (the correlation's), and
  // anything else; the status says which.
  switch (status.cause()) {
    case Cause::kThreadStart: return HDR_STATUS_THREAD_START;
    case Cause::kNoMemory: return HDR_STATUS_OUT_OF_MEMORY;
    default: return HDR_STATUS_INTERNAL;
  }
}

bool SearchDivisorLimits(uint32_t width, uint32_t height, uint32_t* smallest,
                         uint32_t* default_divisor) {
  if (!FusionSizeFits(width, height)) return false;
  // A larger divisor only narrows the search and the fusion's margin, so the
  // divisors that fit are all those from the smallest one up; at 9 x height
  // + 9 the margin is at its minimum, so none fits where that one does not.
  uint64_t lo = 9, hi = 9 * uint64_t{height} + 9;
  if (!DivisorFits(width, height, static_cast<uint32_t>(hi))) return false;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (DivisorFits(width, height, static_cast<uint32_t>(mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *smallest = static_cast<uint32_t>(lo);
  *default_divisor = *smallest > kDefaultSearchDivisor ? *smallest : kDefaultSearchDivisor;
  return true;
}

uint32_t DefaultSearchDivisor(const hdrParams& record) {
  uint32_t smallest = 0, chosen = kDefaultSearchDivisor;
  // A size no divisor fits keeps 45, and the record is then refused with the
  // driver's line.
  if (!SearchDivisorLimits(record.width, record.height, &smallest, &chosen)) {
    return kDefaultSearchDivisor;
  }
  return chosen;
}

}  // namespace hdr

extern "C" {

HDR_API const char* hdrStatusString(int status) {
  switch (status) {
    case HDR_STATUS_OK: return "ok";
    case HDR_STATUS_BAD_ARGUMENT: return "bad argument";
    case HDR_STATUS_OUT_OF_MEMORY: return "out of memory";
    case HDR_STATUS_THREAD_START: return "a worker thread could not be started";
    case HDR_STATUS_INTERNAL: return "internal failure of a stage";
    default: return "unknown status";
  }
}

HDR_API uint32_t hdrVersion(void) { return TAVIRO_HDR_VERSION_NUMBER; }

HDR_API hdrStatus hdrPlaneBytes(uint32_t layout, uint32_t width, uint32_t height,
                                size_t* lumaBytes, size_t* chromaBytes, size_t* chromaRows,
                                size_t* chromaRowBytes) {
  uint32_t format = 0, order = 0;
  if (!hdr::LayoutToRecord(layout, &format, &order)) return HDR_STATUS_BAD_ARGUMENT;
  // Sizes that do not fit a size_t (32-bit targets) are refused, nothing written.
  const uint64_t luma = uint64_t{width} * height;
  const uint64_t chroma = hdr::ChromaPlaneBytes(format, width, height);
  if (luma > SIZE_MAX || chroma > SIZE_MAX || hdr::ChromaRowBytes(format, width) > SIZE_MAX) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (lumaBytes != nullptr) *lumaBytes = static_cast<size_t>(luma);
  if (chromaBytes != nullptr) *chromaBytes = static_cast<size_t>(chroma);
  if (chromaRows != nullptr) *chromaRows = hdr::ChromaRows(format, height);
  if (chromaRowBytes != nullptr) {
    *chromaRowBytes = static_cast<size_t>(hdr::ChromaRowBytes(format, width));
  }
  return HDR_STATUS_OK;
}

HDR_API void hdrOptionsInit(hdrOptions* options) {
  if (options == nullptr) return;
  memset(options, 0, sizeof(*options));
  options->size = sizeof(*options);
  options->threads = 2;
}

HDR_API void hdrDiagnosticsInit(hdrDiagnostics* diagnostics) {
  if (diagnostics == nullptr) return;
  memset(diagnostics, 0, sizeof(*diagnostics));
  diagnostics->size = sizeof(*diagnostics);
}

HDR_API hdrStatus hdrGammaPreset(uint32_t curve, uint32_t* inverseGamma, uint32_t* gamma) {
  if (curve != HDR_GAMMA_SRGB && curve != HDR_GAMMA_POWER_2_2) return HDR_STATUS_BAD_ARGUMENT;
  const hdr::GammaPresetTables& t = hdr::GammaPreset(
      curve == HDR_GAMMA_SRGB ? hdr::GammaCurve::kSrgb : hdr::GammaCurve::kPower22);
  if (inverseGamma != nullptr) memcpy(inverseGamma, t.inverse, sizeof(t.inverse));
  if (gamma != nullptr) memcpy(gamma, t.gamma, sizeof(t.gamma));
  return HDR_STATUS_OK;
}

HDR_API hdrStatus hdrSearchDivisorRange(uint32_t width, uint32_t height, uint32_t* smallest,
                                        uint32_t* defaultDivisor) {
  uint32_t s = 0, d = 0;
  if (!hdr::SearchDivisorLimits(width, height, &s, &d)) return HDR_STATUS_BAD_ARGUMENT;
  if (smallest != nullptr) *smallest = s;
  if (defaultDivisor != nullptr) *defaultDivisor = d;
  return HDR_STATUS_OK;
}

HDR_API hdrStatus hdrToneMapFrame(const hdrFrame* frame, const hdrOptions* options) {
  static const char kFunction[] = "hdrToneMapFrame";
  const hdr::ApiCall call(options, kFunction);
  uint32_t format = 0, order = 0;
  hdr::Frame8 view;
  if (!call.OptionsOk() || !hdr::CheckThreads(call.settings(), kFunction) ||
      !hdr::CheckFrame(frame, kFunction, "frame", &format, &order, &view)) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  hdrParams record = hdr::RecordOf(*frame);
  record.chromaFormat = format;
  if (hdr::SingleFrameRejection(record) != hdr::Rejection::kNone) {
    // Logs the reason and touches nothing.
    const hdr::Status refused = hdr::SingleFrameCore(&record, nullptr, nullptr);
    (void)refused;
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (!hdr::CheckDisjointPlanes(view, kFunction, "frame")) return HDR_STATUS_BAD_ARGUMENT;
  return hdr::ApiStatus(hdr::SingleFrameCore(&record, &view, call.settings().diagnostics));
}

HDR_API hdrStatus hdrFuseFrames(const hdrFrame* frame1, const hdrFrame* frame2,
                                const hdrOptions* options, uint32_t* ratioUsed) {
  static const char kFunction[] = "hdrFuseFrames";
  const hdr::ApiCall call(options, kFunction);
  const hdr::Settings& s = call.settings();
  uint32_t format1 = 0, order1 = 0, format2 = 0, order2 = 0;
  hdr::Frame8 view1, view2;
  if (!call.OptionsOk() || !hdr::CheckThreads(s, kFunction) ||
      !hdr::CheckFrame(frame1, kFunction, "frame1", &format1, &order1, &view1) ||
      !hdr::CheckFrame(frame2, kFunction, "frame2", &format2, &order2, &view2)) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (format1 != hdr::kH2V2 || frame2->layout != frame1->layout) {
    hdr::LogError("%s: frames must both be NV12 or both NV21 (layouts %u and %u)\n", kFunction,
                  static_cast<unsigned>(frame1->layout), static_cast<unsigned>(frame2->layout));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (frame2->width != frame1->width || frame2->height != frame1->height) {
    hdr::LogError("%s: frame2 is %ux%u, frame1 %ux%u\n", kFunction,
                  static_cast<unsigned>(frame2->width), static_cast<unsigned>(frame2->height),
                  static_cast<unsigned>(frame1->width), static_cast<unsigned>(frame1->height));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (s.ratio > 63) {
    hdr::LogError("%s: ratio %u is above 63\n", kFunction, static_cast<unsigned>(s.ratio));
    return HDR_STATUS_BAD_ARGUMENT;
  }

  hdrParams record = hdr::RecordOf(*frame1);
  record.frame2Luma = frame2->luma;
  record.frame2Chroma = frame2->chroma;
  record.ratioMode = s.ratio == 0 ? 1 : 0;
  record.lumaRatio = s.ratio;
  record.invGammaR = s.inverse_gamma[0];
  record.invGammaG = s.inverse_gamma[1];
  record.invGammaB = s.inverse_gamma[2];
  record.gammaR = s.gamma[0];
  record.gammaG = s.gamma[1];
  record.gammaB = s.gamma[2];
  record.chromaOrder = order1;
  record.mvRangeDivisor = s.divisor != 0 ? s.divisor : hdr::DefaultSearchDivisor(record);
  if (hdr::TwoFrameCoreRejection(record) != hdr::TwoFrameRejection::kNone) {
    // Logs the reason and touches nothing.
    const hdr::Status refused = hdr::TwoFrameCore(&record, nullptr, nullptr);
    (void)refused;
    return HDR_STATUS_BAD_ARGUMENT;
  }
  // Frame 2 is only read, and read before frame 1 is written: the two frames
  // may share bytes, even be the same frame.
  if (!hdr::CheckDisjointPlanes(view1, kFunction, "frame1") ||
      !hdr::CheckDisjointPlanes(view2, kFunction, "frame2")) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  const hdr::TwoFramePlanes planes{view1, view2};
  const hdr::Status status = hdr::TwoFrameCore(&record, &planes, s.diagnostics);
  if (status.ok() && ratioUsed != nullptr) *ratioUsed = record.lumaRatio;
  return hdr::ApiStatus(status);
}

}  // extern "C"
