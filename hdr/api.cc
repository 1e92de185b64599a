// The integrator API: frames with strides and named layouts mapped onto the
// parameter record and typed plane views, checked in the API's own terms,
// the drivers run under a per-call context (log sink, the call's failure
// line, workers inline or on threads), their statuses mapped to status
// codes and every outcome left in hdrLastError.
#include "hdr/api.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hdr/single_frame_core.h"
#include "hdr/two_frame_core.h"
#include "hdrcolorgamma/gamma_presets.h"
#include "hdrfusion/fusion_stripe.h"
#include "image/frame_layout.h"
#include "platform/call_context.h"
#include "platform/platform.h"
#include "platform/simd_target.h"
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

// Either side of a tone-mapped frame: every size up to it fits the block
// grid, and its planes stay far below 2^32 bytes. The record API also takes
// the few larger sizes the grid fits; an application gets one plain limit.
constexpr uint32_t kMaxToneMapSide = 30834;

// The smallest fusion side that leaves the motion grid its 16-row segments.
constexpr uint32_t kMinFusionSide = 124;

constexpr uint32_t kMaxTableEntry = 1023;
constexpr uint32_t kMaxRatio = 63;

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
  uint32_t log_priority = 0;
  uint32_t motion = HDR_MOTION_GRID;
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

// The fields of an hdrFrame or an hdrConstFrame, read only.
struct FrameArgs {
  const uint8_t* luma;
  const uint8_t* chroma;
  size_t luma_stride;
  size_t chroma_stride;
  uint32_t width, height, layout;
};

FrameArgs ArgsOf(const hdrFrame& f) {
  return {f.luma, f.chroma, f.lumaStride, f.chromaStride, f.width, f.height, f.layout};
}
FrameArgs ArgsOf(const hdrConstFrame& f) {
  return {f.luma, f.chroma, f.lumaStride, f.chromaStride, f.width, f.height, f.layout};
}

const LayoutEntry* FindLayout(uint32_t layout) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.layout == layout) return &e;
  }
  return nullptr;
}

// [first, end) of the bytes a plane of `rows` rows of `row_bytes` at
// `stride` spans, false when that cannot be addressed: its size does not fit
// a size_t or it runs past the end of the address space.
bool PlaneSpan(const uint8_t* base, size_t stride, size_t rows, size_t row_bytes, uintptr_t* first,
               uintptr_t* end) {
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

template <class T>
bool Overlap(const PlaneView<T>& a, const PlaneView<const uint8_t>& b) {
  uintptr_t a_first, a_end, b_first, b_end;
  PlaneSpan(reinterpret_cast<const uint8_t*>(a.data), a.stride, a.height, a.width, &a_first,
            &a_end);
  PlaneSpan(b.data, b.stride, b.height, b.width, &b_first, &b_end);
  return a_first < b_end && b_first < a_end;
}

// A plane that is another one itself: the same rows at the same stride.
bool SamePlane(const Plane8& a, const ConstPlane8& b) {
  return a.data == b.data && a.stride == b.stride;
}

enum class Pipeline { kToneMap, kFusion };

// One call of the API: its context on the calling thread for as long as the
// call lives, its options, its refusals in the API's terms and its outcome
// in hdrLastError. A context left behind by a sink that never returned (a
// longjmp out of it) is not restored: every call starts on its own.
class ApiCall {
 public:
  explicit ApiCall(const char* function) : function_(function) { SetCurrentCallContext(&context_); }
  ~ApiCall() { SetCurrentCallContext(nullptr); }
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  const Settings& settings() const { return settings_; }

  // A refused argument: "function: reason" goes where the call's lines go
  // (the sink once the options are read, else the application's callback)
  // and becomes the call's failure line.
  hdrStatus Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Reads the options into the settings and the context; refuses them when
  // they cannot be read or hold a value no call takes.
  bool ReadOptions(const hdrOptions* o);

  // The call's outcome, left in hdrLastError: "" for success; the refusal
  // line for a bad argument; otherwise the status's text with the first line
  // a stage or worker logged.
  hdrStatus Finish(hdrStatus status) const;

  // Checks a frame as the pipeline takes it; on success its views (strides
  // resolved) and the record's chroma format and pair order.
  bool CheckFrame(const FrameArgs* f, const char* name, Pipeline pipeline, ConstFrame8* view,
                  uint32_t* chroma_order);
  // Its luma and chroma planes lie apart.
  bool CheckPlanesApart(const ConstFrame8& f, const char* name);

 private:
  const char* function_;
  Settings settings_;
  CallContext context_;
};

hdrStatus ApiCall::Refuse(const char* format, ...) {
  char reason[kMaxLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof(reason), format, args);
  va_end(args);
  LogError("%s: %s\n", function_, reason);
  return HDR_STATUS_BAD_ARGUMENT;
}

bool ApiCall::ReadOptions(const hdrOptions* o) {
  if (o == nullptr) return true;
  if (o->size < HDR_OPTIONS_SIZE_V1) {
    // The sink's own field may lie past the caller's struct: not used.
    Refuse("options size %u is below %u: fill them with hdrOptionsInit",
           static_cast<unsigned>(o->size), static_cast<unsigned>(HDR_OPTIONS_SIZE_V1));
    return false;
  }
  // The first version's fields; every later one only when the caller's
  // struct has it.
  Settings& s = settings_;
  s.threads = o->threads;
  s.sink = o->logSink;
  s.user = o->logUser;
  s.ratio = o->ratio;
  s.divisor = o->searchDivisor;
  for (int i = 0; i < 3; ++i) {
    s.inverse_gamma[i] = o->inverseGamma[i];
    s.gamma[i] = o->gamma[i];
  }
  if (Holds(*o, o->diagnostics)) s.diagnostics = o->diagnostics;
  if (Holds(*o, o->logPriority)) s.log_priority = o->logPriority;
  if (Holds(*o, o->motion)) s.motion = o->motion;
  if (Holds(*o, o->strictWorkers)) s.strict_workers = o->strictWorkers;
  if (Holds(*o, o->workerCpus)) {
    s.worker_cpu_count = o->workerCpuCount;
    s.worker_cpus = o->workerCpus;
  }
  context_.sink = s.sink;
  context_.user = s.user;
  if (s.threads != 1 && s.threads != 2) {
    Refuse("threads %u is neither 1 nor 2", static_cast<unsigned>(s.threads));
    return false;
  }
  if (s.log_priority != 0 && s.log_priority != HDR_LOG_PRIORITY_INFO &&
      s.log_priority != HDR_LOG_PRIORITY_ERROR) {
    Refuse("logPriority %u is neither HDR_LOG_PRIORITY_INFO (4) nor HDR_LOG_PRIORITY_ERROR (6)",
           static_cast<unsigned>(s.log_priority));
    return false;
  }
  if (s.strict_workers > 1) {
    Refuse("strictWorkers %u is neither 0 nor 1", static_cast<unsigned>(s.strict_workers));
    return false;
  }
  if (s.worker_cpu_count != 0 && s.worker_cpus == nullptr) {
    Refuse("workerCpus is null with workerCpuCount %u", static_cast<unsigned>(s.worker_cpu_count));
    return false;
  }
  if (s.worker_cpu_count != 0) {
    const CpuSet allowed = AllowedCpus();
    s.cpu_set.Clear();
    for (uint32_t i = 0; i < s.worker_cpu_count; ++i) {
      if (!allowed.Has(s.worker_cpus[i])) {
        Refuse("workerCpus[%u] = %u is not a CPU this thread may run on", static_cast<unsigned>(i),
               static_cast<unsigned>(s.worker_cpus[i]));
        return false;
      }
      s.cpu_set.Add(s.worker_cpus[i]);
    }
    context_.worker_cpus = &s.cpu_set;
  }
  context_.inline_threads = s.threads == 1;
  context_.strict_workers = s.strict_workers != 0;
  context_.min_priority =
      s.log_priority == 0 ? kSinkPriorityError : static_cast<int>(s.log_priority);
  return true;
}

hdrStatus ApiCall::Finish(hdrStatus status) const {
  const char* failure = context_.Failure();
  if (status == HDR_STATUS_OK) {
    SetLastError("");
  } else if (status == HDR_STATUS_BAD_ARGUMENT && failure != nullptr) {
    SetLastError(failure);
  } else if (failure != nullptr) {
    SetLastErrorf("%s: %s (%s)", function_, StatusText(status), failure);
  } else {
    SetLastErrorf("%s: %s", function_, StatusText(status));
  }
  return status;
}

bool ApiCall::CheckFrame(const FrameArgs* f, const char* name, Pipeline pipeline, ConstFrame8* view,
                         uint32_t* chroma_order) {
  if (f == nullptr) {
    Refuse("%s is null", name);
    return false;
  }
  const LayoutEntry* layout = FindLayout(f->layout);
  if (layout == nullptr) {
    Refuse("%s layout %u is not an hdrLayout", name, static_cast<unsigned>(f->layout));
    return false;
  }
  if (f->luma == nullptr || f->chroma == nullptr) {
    Refuse("%s %s is null", name, f->luma == nullptr ? "luma" : "chroma");
    return false;
  }
  const unsigned w = f->width, h = f->height;
  if (pipeline == Pipeline::kToneMap) {
    if (w == 0 || w % 2 != 0 || w > kMaxToneMapSide) {
      Refuse("%s width %u is not an even number from 2 to %u", name, w,
             static_cast<unsigned>(kMaxToneMapSide));
      return false;
    }
    if (h == 0 || h > kMaxToneMapSide) {
      Refuse("%s height %u is not from 1 to %u", name, h, static_cast<unsigned>(kMaxToneMapSide));
      return false;
    }
  } else {
    if (w % 4 != 0 || w < kMinFusionSide || w > kTwoFrameMaxWidth) {
      Refuse("%s width %u is not a multiple of 4 from %u to %u", name, w,
             static_cast<unsigned>(kMinFusionSide), static_cast<unsigned>(kTwoFrameMaxWidth));
      return false;
    }
    if (h % 4 != 0 || h < kMinFusionSide || h > kTwoFrameMaxHeight) {
      Refuse("%s height %u is not a multiple of 4 from %u to %u", name, h,
             static_cast<unsigned>(kMinFusionSide), static_cast<unsigned>(kTwoFrameMaxHeight));
      return false;
    }
  }
  // Within those sizes every row's bytes fit 32 bits.
  const uint32_t format = layout->chroma_format;
  const uint32_t row_bytes = static_cast<uint32_t>(ChromaRowBytes(format, f->width));
  if (f->luma_stride != 0 && f->luma_stride < f->width) {
    Refuse("%s lumaStride %zu is below its width %u", name, f->luma_stride, w);
    return false;
  }
  if (f->chroma_stride != 0 && f->chroma_stride < row_bytes) {
    Refuse("%s chromaStride %zu is below its row of %u bytes", name, f->chroma_stride,
           static_cast<unsigned>(row_bytes));
    return false;
  }
  const size_t luma_stride = f->luma_stride != 0 ? f->luma_stride : f->width;
  const size_t chroma_stride = f->chroma_stride != 0 ? f->chroma_stride : row_bytes;
  const uint32_t chroma_rows = ChromaRows(format, f->height);
  uintptr_t first = 0, end = 0;
  if (!PlaneSpan(f->luma, luma_stride, f->height, f->width, &first, &end) ||
      !PlaneSpan(f->chroma, chroma_stride, chroma_rows, row_bytes, &first, &end)) {
    Refuse("%s planes of %ux%u with strides %zu and %zu do not fit the address space", name, w, h,
           luma_stride, chroma_stride);
    return false;
  }
  view->luma = ConstPlane8{f->luma, luma_stride, f->width, f->height};
  view->chroma = ConstPlane8{f->chroma, chroma_stride, row_bytes, chroma_rows};
  view->chroma_format = format;
  *chroma_order = layout->chroma_order;
  return true;
}

bool ApiCall::CheckPlanesApart(const ConstFrame8& f, const char* name) {
  if (!Overlap(f.luma, f.chroma)) return true;
  Refuse("%s luma and chroma planes overlap", name);
  return false;
}

// The views of a frame the call writes: the checked view's rows, the
// caller's writable pointers.
Frame8 Writable(const hdrFrame& f, const ConstFrame8& view) {
  return Frame8{Plane8{f.luma, view.luma.stride, view.luma.width, view.luma.height},
                Plane8{f.chroma, view.chroma.stride, view.chroma.width, view.chroma.height},
                view.chroma_format};
}

// The destination of a call writing a frame other than its source: the
// source's size and layout.
bool SameShape(ApiCall* call, const FrameArgs& a, const char* a_name, const FrameArgs& b,
               const char* b_name) {
  if (a.width == b.width && a.height == b.height && a.layout == b.layout) return true;
  call->Refuse("%s is %ux%u of layout %u, %s %ux%u of layout %u", b_name,
               static_cast<unsigned>(b.width), static_cast<unsigned>(b.height),
               static_cast<unsigned>(b.layout), a_name, static_cast<unsigned>(a.width),
               static_cast<unsigned>(a.height), static_cast<unsigned>(a.layout));
  return false;
}

// A record for the driver's checks and worker copies, of the output's size;
// with planes given, the driver reads and writes the frames through them, so
// the record's plane fields only need to be set.
hdrParams RecordOf(const Frame8& output) {
  hdrParams record;
  memset(&record, 0, sizeof(record));
  record.frame1Luma = output.luma.data;
  record.frame1Chroma = output.chroma.data;
  record.width = output.width();
  record.height = output.height();
  return record;
}

// Tone mapping from `source` into `output` (in place when they are the
// same), both checked, with a sink or not.
hdrStatus ToneMap(ApiCall* call, const ConstFrame8& source, const Frame8& output) {
  hdrParams record = RecordOf(output);
  record.chromaFormat = output.chroma_format;
  if (SingleFrameRejection(record) != Rejection::kNone) {
    // Cannot happen within the sizes CheckFrame takes; kept so that a
    // record the driver would refuse never reaches it.
    return call->Refuse("frame of %ux%u is not supported", static_cast<unsigned>(record.width),
                        static_cast<unsigned>(record.height));
  }
  const SingleFramePlanes planes{source, output};
  return ApiStatus(SingleFrameCoreOn(&record, &planes, call->settings().diagnostics));
}

hdrStatus CheckToneMapOutput(ApiCall* call, const ConstFrame8& source, const Frame8& output) {
  // Each output plane is the source's own, or apart from both source planes.
  const struct {
    const Plane8& plane;
    const ConstPlane8& own;
    const char* name;
  } outputs[2] = {{output.luma, source.luma, "luma"}, {output.chroma, source.chroma, "chroma"}};
  for (const auto& o : outputs) {
    if (SamePlane(o.plane, o.own)) continue;
    if (Overlap(o.plane, source.luma) || Overlap(o.plane, source.chroma)) {
      return call->Refuse(
          "destination %s overlaps the source without being the source's %s plane itself", o.name,
          o.name);
    }
  }
  return HDR_STATUS_OK;
}

// The first entry above 1023 of a caller's table, as option[channel][index].
bool TableEntryAbove(ApiCall* call, const uint32_t* table, uint32_t entries, const char* option,
                     int channel) {
  uint32_t largest = 0;  // one pass without a branch per entry; the rare hit rescans
  for (uint32_t i = 0; i < entries; ++i) largest |= table[i];
  if (largest <= kMaxTableEntry) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    if (table[i] > kMaxTableEntry) {
      call->Refuse("%s[%d][%u] = %u is above %u", option, channel, static_cast<unsigned>(i),
                   static_cast<unsigned>(table[i]), static_cast<unsigned>(kMaxTableEntry));
      return true;
    }
  }
  return false;
}

// A record the fusion driver refuses although every check above passed: the
// divisor against the size, in the options' terms.
hdrStatus RefuseFusionRecord(ApiCall* call, TwoFrameRejection why, const hdrParams& r) {
  const unsigned w = r.width, h = r.height, d = r.mvRangeDivisor;
  uint32_t smallest = 0, chosen = 0;
  switch (why) {
    case TwoFrameRejection::kDivisorBelowNine:
      return call->Refuse("searchDivisor %u is below 9", d);
    case TwoFrameRejection::kMarginTooLarge:
    case TwoFrameRejection::kVerticalRange:
    case TwoFrameRejection::kHorizontalRange:
      if (SearchDivisorLimits(r.width, r.height, &smallest, &chosen)) {
        return call->Refuse("searchDivisor %u is too small for %ux%u, which takes %u and up", d, w,
                            h, static_cast<unsigned>(smallest));
      }
      break;
    default: break;
  }
  return call->Refuse("frames of %ux%u are not supported for fusion (searchDivisor %u)", w, h, d);
}

// Fusion of two checked frames into `output` (frame 1's planes for in place).
hdrStatus Fuse(ApiCall* call, const ConstFrame8& frame1, uint32_t order, const ConstFrame8& frame2,
               const Frame8& output, uint32_t* ratio_used) {
  const Settings& s = call->settings();
  if (s.motion != HDR_MOTION_GRID && s.motion != HDR_MOTION_ROBUST) {
    return call->Refuse("motion %u is not an hdrMotionMode", static_cast<unsigned>(s.motion));
  }
  if (s.ratio > kMaxRatio) {
    return call->Refuse("ratio %u is above %u", static_cast<unsigned>(s.ratio),
                        static_cast<unsigned>(kMaxRatio));
  }
  // Null tables are the sRGB preset's; the caller's own are checked here, in
  // the options' names, before the driver sees them.
  const GammaPresetTables& srgb = GammaPreset(GammaCurve::kSrgb);
  const uint32_t* inverse[3];
  const uint32_t* gamma[3];
  for (int c = 0; c < 3; ++c) {
    inverse[c] = s.inverse_gamma[c] != nullptr ? s.inverse_gamma[c] : srgb.inverse;
    gamma[c] = s.gamma[c] != nullptr ? s.gamma[c] : srgb.gamma;
    if (s.inverse_gamma[c] != nullptr &&
        TableEntryAbove(call, inverse[c], kInverseGammaTableEntries, "inverseGamma", c)) {
      return HDR_STATUS_BAD_ARGUMENT;
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (s.gamma[c] != nullptr && TableEntryAbove(call, gamma[c], kGammaTableEntries, "gamma", c)) {
      return HDR_STATUS_BAD_ARGUMENT;
    }
  }

  hdrParams record = RecordOf(output);
  record.frame2Luma = output.luma.data;
  record.frame2Chroma = output.chroma.data;
  record.ratioMode = s.ratio == 0 ? 1 : 0;
  record.lumaRatio = s.ratio;
  record.invGammaR = inverse[0];
  record.invGammaG = inverse[1];
  record.invGammaB = inverse[2];
  record.gammaR = gamma[0];
  record.gammaG = gamma[1];
  record.gammaB = gamma[2];
  record.chromaOrder = order;
  record.mvRangeDivisor = s.divisor != 0 ? s.divisor : DefaultSearchDivisor(record);
  const TwoFrameRejection why = TwoFrameCoreRejection(record);
  if (why != TwoFrameRejection::kNone) return RefuseFusionRecord(call, why, record);

  const TwoFramePlanes planes{frame1, frame2, output};
  const Status status =
      TwoFrameCore(&record, &planes, s.diagnostics,
                   s.motion == HDR_MOTION_ROBUST ? MotionMode::kRobust : MotionMode::kGrid);
  if (status.ok() && ratio_used != nullptr) *ratio_used = record.lumaRatio;
  return ApiStatus(status);
}

// The checks both fusion calls share: the frames, their pair, and each
// frame's planes apart.
bool CheckFusionFrames(ApiCall* call, const FrameArgs* f1, const FrameArgs* f2, ConstFrame8* view1,
                       ConstFrame8* view2, uint32_t* order) {
  uint32_t order2 = 0;
  if (!call->CheckFrame(f1, "frame1", Pipeline::kFusion, view1, order) ||
      !call->CheckFrame(f2, "frame2", Pipeline::kFusion, view2, &order2)) {
    return false;
  }
  if (view1->chroma_format != kH2V2 || f2->layout != f1->layout) {
    call->Refuse("frames must both be NV12 or both NV21 (layouts %u and %u)",
                 static_cast<unsigned>(f1->layout), static_cast<unsigned>(f2->layout));
    return false;
  }
  if (f2->width != f1->width || f2->height != f1->height) {
    call->Refuse("frame2 is %ux%u, frame1 %ux%u", static_cast<unsigned>(f2->width),
                 static_cast<unsigned>(f2->height), static_cast<unsigned>(f1->width),
                 static_cast<unsigned>(f1->height));
    return false;
  }
  // Frame 2 is only read, and read before anything is written: the two
  // frames may share bytes, even be the same frame.
  return call->CheckPlanesApart(*view1, "frame1") && call->CheckPlanesApart(*view2, "frame2");
}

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
  const LayoutEntry* e = FindLayout(layout);
  if (e == nullptr) return false;
  *chroma_format = e->chroma_format;
  *chroma_order = e->chroma_order;
  return true;
}

const char* StatusText(int status) {
  switch (status) {
    case HDR_STATUS_OK: return "ok";
    case HDR_STATUS_BAD_ARGUMENT: return "bad argument";
    case HDR_STATUS_OUT_OF_MEMORY: return "out of memory";
    case HDR_STATUS_THREAD_START: return "a worker thread could not be started";
    case HDR_STATUS_INTERNAL: return "internal failure of a stage";
    default: return "unknown status";
  }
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
  // A size no divisor fits keeps 45, and the record is then refused.
  if (!SearchDivisorLimits(record.width, record.height, &smallest, &chosen)) {
    return kDefaultSearchDivisor;
  }
  return chosen;
}

}  // namespace hdr

extern "C" {

HDR_API const char* hdrStatusString(int status) { return hdr::StatusText(status); }

HDR_API const char* hdrLastError(void) { return hdr::LastError(); }

HDR_API uint32_t hdrVersion(void) { return TAVIRO_HDR_VERSION_NUMBER; }

#define HDR_STRINGIFY_(x) #x
#define HDR_STRINGIFY(x) HDR_STRINGIFY_(x)
HDR_API const char* hdrVersionString(void) {
  return HDR_STRINGIFY(TAVIRO_HDR_VERSION_MAJOR) "." HDR_STRINGIFY(
      TAVIRO_HDR_VERSION_MINOR) "." HDR_STRINGIFY(TAVIRO_HDR_VERSION_PATCH);
}

HDR_API const char* hdrSimdTarget(void) { return hdr::SimdTargetName(); }

HDR_API hdrStatus hdrPlaneBytes(uint32_t layout, uint32_t width, uint32_t height, size_t* lumaBytes,
                                size_t* chromaBytes, size_t* chromaRows, size_t* chromaRowBytes) {
  uint32_t format = 0, order = 0;
  if (!hdr::LayoutToRecord(layout, &format, &order)) {
    hdr::SetLastErrorf("hdrPlaneBytes: layout %u is not an hdrLayout",
                       static_cast<unsigned>(layout));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  // Every size in 64 bits with overflow checks (4:4:4 chroma of two 32-bit
  // sides reaches 2^65), then against size_t (32-bit targets).
  const uint64_t row_bytes = hdr::ChromaRowBytes(format, width);
  uint64_t luma = 0, chroma = 0;
  if (__builtin_mul_overflow(uint64_t{width}, uint64_t{height}, &luma) ||
      __builtin_mul_overflow(row_bytes, uint64_t{hdr::ChromaRows(format, height)}, &chroma) ||
      luma > SIZE_MAX || chroma > SIZE_MAX || row_bytes > SIZE_MAX) {
    hdr::SetLastErrorf("hdrPlaneBytes: the planes of %ux%u in layout %u do not fit a size_t",
                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                       static_cast<unsigned>(layout));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (lumaBytes != nullptr) *lumaBytes = static_cast<size_t>(luma);
  if (chromaBytes != nullptr) *chromaBytes = static_cast<size_t>(chroma);
  if (chromaRows != nullptr) *chromaRows = hdr::ChromaRows(format, height);
  if (chromaRowBytes != nullptr) *chromaRowBytes = static_cast<size_t>(row_bytes);
  hdr::SetLastError("");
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
  if (curve != HDR_GAMMA_SRGB && curve != HDR_GAMMA_POWER_2_2) {
    hdr::SetLastErrorf("hdrGammaPreset: curve %u is not an hdrGammaCurve",
                       static_cast<unsigned>(curve));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  const hdr::GammaPresetTables& t = hdr::GammaPreset(
      curve == HDR_GAMMA_SRGB ? hdr::GammaCurve::kSrgb : hdr::GammaCurve::kPower22);
  if (inverseGamma != nullptr) memcpy(inverseGamma, t.inverse, sizeof(t.inverse));
  if (gamma != nullptr) memcpy(gamma, t.gamma, sizeof(t.gamma));
  hdr::SetLastError("");
  return HDR_STATUS_OK;
}

HDR_API hdrStatus hdrSearchDivisorRange(uint32_t width, uint32_t height, uint32_t* smallest,
                                        uint32_t* defaultDivisor) {
  uint32_t s = 0, d = 0;
  if (!hdr::SearchDivisorLimits(width, height, &s, &d)) {
    hdr::SetLastErrorf("hdrSearchDivisorRange: fusion takes no frame of %ux%u",
                       static_cast<unsigned>(width), static_cast<unsigned>(height));
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (smallest != nullptr) *smallest = s;
  if (defaultDivisor != nullptr) *defaultDivisor = d;
  hdr::SetLastError("");
  return HDR_STATUS_OK;
}

HDR_API hdrStatus hdrToneMapFrame(const hdrFrame* frame, const hdrOptions* options) {
  hdr::ApiCall call("hdrToneMapFrame");
  if (!call.ReadOptions(options)) return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  const hdr::FrameArgs args = frame != nullptr ? hdr::ArgsOf(*frame) : hdr::FrameArgs{};
  hdr::ConstFrame8 view;
  uint32_t order = 0;
  if (!call.CheckFrame(frame != nullptr ? &args : nullptr, "frame", hdr::Pipeline::kToneMap, &view,
                       &order) ||
      !call.CheckPlanesApart(view, "frame")) {
    return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  }
  return call.Finish(hdr::ToneMap(&call, view, hdr::Writable(*frame, view)));
}

HDR_API hdrStatus hdrToneMapFrameTo(const hdrConstFrame* source, const hdrFrame* destination,
                                    const hdrOptions* options) {
  hdr::ApiCall call("hdrToneMapFrameTo");
  if (!call.ReadOptions(options)) return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  const hdr::FrameArgs in = source != nullptr ? hdr::ArgsOf(*source) : hdr::FrameArgs{};
  const hdr::FrameArgs out = destination != nullptr ? hdr::ArgsOf(*destination) : hdr::FrameArgs{};
  hdr::ConstFrame8 in_view, out_view;
  uint32_t order = 0;
  if (!call.CheckFrame(source != nullptr ? &in : nullptr, "source", hdr::Pipeline::kToneMap,
                       &in_view, &order) ||
      !call.CheckFrame(destination != nullptr ? &out : nullptr, "destination",
                       hdr::Pipeline::kToneMap, &out_view, &order) ||
      !hdr::SameShape(&call, in, "source", out, "destination") ||
      !call.CheckPlanesApart(in_view, "source") ||
      !call.CheckPlanesApart(out_view, "destination")) {
    return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  }
  const hdr::Frame8 output = hdr::Writable(*destination, out_view);
  const hdrStatus placed = hdr::CheckToneMapOutput(&call, in_view, output);
  if (placed != HDR_STATUS_OK) return call.Finish(placed);
  return call.Finish(hdr::ToneMap(&call, in_view, output));
}

HDR_API hdrStatus hdrFuseFrames(const hdrFrame* frame1, const hdrFrame* frame2,
                                const hdrOptions* options, uint32_t* ratioUsed) {
  hdr::ApiCall call("hdrFuseFrames");
  if (!call.ReadOptions(options)) return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  const hdr::FrameArgs a1 = frame1 != nullptr ? hdr::ArgsOf(*frame1) : hdr::FrameArgs{};
  const hdr::FrameArgs a2 = frame2 != nullptr ? hdr::ArgsOf(*frame2) : hdr::FrameArgs{};
  hdr::ConstFrame8 view1, view2;
  uint32_t order = 0;
  if (!hdr::CheckFusionFrames(&call, frame1 != nullptr ? &a1 : nullptr,
                              frame2 != nullptr ? &a2 : nullptr, &view1, &view2, &order)) {
    return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  }
  return call.Finish(
      hdr::Fuse(&call, view1, order, view2, hdr::Writable(*frame1, view1), ratioUsed));
}

HDR_API hdrStatus hdrFuseFramesTo(const hdrConstFrame* frame1, const hdrConstFrame* frame2,
                                  const hdrFrame* destination, const hdrOptions* options,
                                  uint32_t* ratioUsed) {
  hdr::ApiCall call("hdrFuseFramesTo");
  if (!call.ReadOptions(options)) return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  const hdr::FrameArgs a1 = frame1 != nullptr ? hdr::ArgsOf(*frame1) : hdr::FrameArgs{};
  const hdr::FrameArgs a2 = frame2 != nullptr ? hdr::ArgsOf(*frame2) : hdr::FrameArgs{};
  const hdr::FrameArgs out = destination != nullptr ? hdr::ArgsOf(*destination) : hdr::FrameArgs{};
  hdr::ConstFrame8 view1, view2, out_view;
  uint32_t order = 0, out_order = 0;
  if (!hdr::CheckFusionFrames(&call, frame1 != nullptr ? &a1 : nullptr,
                              frame2 != nullptr ? &a2 : nullptr, &view1, &view2, &order) ||
      !call.CheckFrame(destination != nullptr ? &out : nullptr, "destination",
                       hdr::Pipeline::kFusion, &out_view, &out_order) ||
      !hdr::SameShape(&call, a1, "frame1", out, "destination") ||
      !call.CheckPlanesApart(out_view, "destination")) {
    return call.Finish(HDR_STATUS_BAD_ARGUMENT);
  }
  return call.Finish(
      hdr::Fuse(&call, view1, order, view2, hdr::Writable(*destination, out_view), ratioUsed));
}

}  // extern "C"
