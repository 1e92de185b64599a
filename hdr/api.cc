// The integrator API: frames with strides and named layouts mapped onto the
// parameter record, the drivers run under a per-call context (log sink,
// workers inline or on threads), their result words mapped to status codes.
#include "hdr/api.h"

#include <stddef.h>
#include <string.h>

#include "hdr/single_frame_core.h"
#include "hdr/two_frame_core.h"
#include "hdrtonemap/chroma_layout.h"
#include "platform/call_context.h"
#include "platform/platform.h"

namespace hdr {
namespace {

struct LayoutEntry {
  uint32_t layout;
  uint32_t chroma_format;
  uint32_t chroma_order;  // the record's: 0 Cr first, 1 Cb first
};

constexpr LayoutEntry kLayouts[] = {
    {HDR_LAYOUT_NV12, 0, 1},       {HDR_LAYOUT_NV21, 0, 0},
    {HDR_LAYOUT_NV16, 1, 1},       {HDR_LAYOUT_NV61, 1, 0},
    {HDR_LAYOUT_SP440_CBCR, 2, 1}, {HDR_LAYOUT_SP440_CRCB, 2, 0},
    {HDR_LAYOUT_NV24, 3, 1},       {HDR_LAYOUT_NV42, 3, 0},
};

// A search of +- 1/45 of each side: room for hand-held shake, and inside the
// limits of the common camera sizes (640 x 480 to 4000 x 3000 take 27 up).
constexpr uint32_t kDefaultSearchDivisor = 45;

// One plane of a caller's frame as the record needs it: tightly packed,
// either where it is or as a copy from the platform allocator.
class PackedPlane {
 public:
  PackedPlane() = default;
  PackedPlane(const PackedPlane&) = delete;
  PackedPlane& operator=(const PackedPlane&) = delete;
  ~PackedPlane() { Release(copy_); }

  void Describe(uint8_t* base, size_t stride, size_t rows, size_t row_bytes) {
    base_ = base;
    stride_ = stride == 0 ? row_bytes : stride;
    rows_ = rows;
    row_bytes_ = row_bytes;
  }
  bool Packed() const { return stride_ == row_bytes_ || rows_ <= 1; }

  // The packed plane: the caller's when it is packed, else a copy of it
  // (null when no memory could be had).
  uint8_t* Acquire(const char* site) {
    if (Packed()) return base_;
    copy_ = static_cast<uint8_t*>(Allocate(rows_ * row_bytes_, site));
    if (copy_ == nullptr) return nullptr;
    for (size_t r = 0; r < rows_; ++r) {
      memcpy(copy_ + r * row_bytes_, base_ + r * stride_, row_bytes_);
    }
    return copy_;
  }
  // Copies the result back into the caller's rows, leaving the padding.
  void WriteBack() const {
    if (copy_ == nullptr) return;
    for (size_t r = 0; r < rows_; ++r) {
      memcpy(base_ + r * stride_, copy_ + r * row_bytes_, row_bytes_);
    }
  }

 private:
  uint8_t* base_ = nullptr;
  size_t stride_ = 0, rows_ = 0, row_bytes_ = 0;
  uint8_t* copy_ = nullptr;
};

// The options with the defaults filled in.
struct Settings {
  uint32_t threads = 2;
  hdrLogSink sink = nullptr;
  void* user = nullptr;
  uint32_t ratio = 0;
  uint32_t divisor = 0;
  const uint32_t* inverse_gamma[3] = {nullptr, nullptr, nullptr};
  const uint32_t* gamma[3] = {nullptr, nullptr, nullptr};
};

// False when the options cannot be read at all (their size); the line then
// goes to the usual channels, since the sink itself cannot be trusted.
bool ReadOptions(const hdrOptions* o, const char* function, Settings* s) {
  if (o == nullptr) return true;
  if (o->size < sizeof(hdrOptions)) {
    LogError("%s: options size %u is below %u: fill them with hdrOptionsInit\n", function,
             static_cast<unsigned>(o->size), static_cast<unsigned>(sizeof(hdrOptions)));
    return false;
  }
  s->threads = o->threads;
  s->sink = o->logSink;
  s->user = o->logUser;
  s->ratio = o->ratio;
  s->divisor = o->searchDivisor;
  for (int i = 0; i < 3; ++i) {
    s->inverse_gamma[i] = o->inverseGamma[i];
    s->gamma[i] = o->gamma[i];
  }
  return true;
}

// The checks of a frame that the record cannot express; each failure logs
// its line (through the call's context) and returns false.
bool CheckFrame(const hdrFrame* f, const char* function, const char* name,
                uint32_t* chroma_format, uint32_t* chroma_order) {
  if (f == nullptr) {
    LogError("%s: %s is null\n", function, name);
    return false;
  }
  if (!LayoutToRecord(f->layout, chroma_format, chroma_order)) {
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
  return true;
}

void DescribeFrame(const hdrFrame& f, uint32_t chroma_format, PackedPlane* luma,
                   PackedPlane* chroma) {
  luma->Describe(f.luma, f.lumaStride, f.height, f.width);
  chroma->Describe(f.chroma, f.chromaStride, ChromaRows(chroma_format, f.height),
                   static_cast<size_t>(ChromaRowBytes(chroma_format, f.width)));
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
  if (s.threads == 1 || s.threads == 2) return true;
  LogError("%s: threads %u is neither 1 nor 2\n", function, static_cast<unsigned>(s.threads));
  return false;
}

// One call of the API: its options read, and its context on the calling
// thread for as long as the call lives.
class ApiCall {
 public:
  ApiCall(const hdrOptions* options, const char* function)
      : options_ok_(ReadOptions(options, function, &settings_)),
        scope_(Configure(&context_, settings_)) {}

  bool OptionsOk() const { return options_ok_; }
  const Settings& settings() const { return settings_; }
  hdrStatus Status(int32_t result) const {
    return StatusOfResult(result, context_.thread_start_failed.load(),
                          context_.allocation_failed.load());
  }

 private:
  static CallContext* Configure(CallContext* c, const Settings& s) {
    c->sink = s.sink;
    c->user = s.user;
    c->inline_threads = s.threads == 1;
    return c;
  }

  Settings settings_;
  bool options_ok_;
  CallContext context_;
  CallContextScope scope_;
};

bool IsDivisorRejection(TwoFrameRejection why) {
  return why == TwoFrameRejection::kDivisorBelowNine ||
         why == TwoFrameRejection::kMarginTooLarge || why == TwoFrameRejection::kVerticalRange ||
         why == TwoFrameRejection::kHorizontalRange;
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

hdrStatus StatusOfResult(int32_t result, bool thread_start_failed, bool allocation_failed) {
  if (result == HDR_SUCCESS) return HDR_STATUS_OK;
  if (result == HDR_NO_MEMORY) return HDR_STATUS_OUT_OF_MEMORY;
  // -1 covers threads, memory a stage reports as -1 (the correlation's), and
  // anything else; the platform saw which.
  if (thread_start_failed) return HDR_STATUS_THREAD_START;
  if (allocation_failed) return HDR_STATUS_OUT_OF_MEMORY;
  return HDR_STATUS_INTERNAL;
}

uint32_t DefaultSearchDivisor(const hdrParams& record) {
  hdrParams probe = record;
  // A larger divisor only narrows the search; at 9 x height + 9 the fusion
  // margin is at its minimum, so no larger one fits where that one does not.
  const uint64_t last = 9 * uint64_t{record.height} + 9;
  for (uint64_t d = kDefaultSearchDivisor; d <= last; ++d) {
    probe.mvRangeDivisor = static_cast<uint32_t>(d);
    if (!IsDivisorRejection(TwoFrameCoreRejection(probe))) return probe.mvRangeDivisor;
  }
  return kDefaultSearchDivisor;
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
  if (lumaBytes != nullptr) *lumaBytes = size_t{width} * height;
  if (chromaBytes != nullptr) {
    *chromaBytes = static_cast<size_t>(hdr::ChromaPlaneBytes(format, width, height));
  }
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

HDR_API hdrStatus hdrToneMapFrame(const hdrFrame* frame, const hdrOptions* options) {
  static const char kFunction[] = "hdrToneMapFrame";
  const hdr::ApiCall call(options, kFunction);
  uint32_t format = 0, order = 0;
  if (!call.OptionsOk() || !hdr::CheckThreads(call.settings(), kFunction) ||
      !hdr::CheckFrame(frame, kFunction, "frame", &format, &order)) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  hdrParams record = hdr::RecordOf(*frame);
  record.chromaFormat = format;
  int32_t result = HDR_FAILURE;
  if (hdr::SingleFrameRejection(record) != hdr::Rejection::kNone) {
    hdr::SingleFrameCore(&record, &result);  // logs the reason, touches nothing
    return HDR_STATUS_BAD_ARGUMENT;
  }

  hdr::PackedPlane luma, chroma;
  hdr::DescribeFrame(*frame, format, &luma, &chroma);
  record.frame1Luma = luma.Acquire(hdr::kApiLumaCopySite);
  record.frame1Chroma = record.frame1Luma ? chroma.Acquire(hdr::kApiChromaCopySite) : nullptr;
  if (record.frame1Luma == nullptr || record.frame1Chroma == nullptr) {
    hdr::LogError("%s: no memory for a packed copy of a strided plane\n", kFunction);
    return HDR_STATUS_OUT_OF_MEMORY;
  }
  hdr::SingleFrameCore(&record, &result);
  if (result == HDR_SUCCESS) {
    luma.WriteBack();
    chroma.WriteBack();
  }
  return call.Status(result);
}

HDR_API hdrStatus hdrFuseFrames(const hdrFrame* frame1, const hdrFrame* frame2,
                                const hdrOptions* options, uint32_t* ratioUsed) {
  static const char kFunction[] = "hdrFuseFrames";
  const hdr::ApiCall call(options, kFunction);
  const hdr::Settings& s = call.settings();
  uint32_t format1 = 0, order1 = 0, format2 = 0, order2 = 0;
  if (!call.OptionsOk() || !hdr::CheckThreads(s, kFunction) ||
      !hdr::CheckFrame(frame1, kFunction, "frame1", &format1, &order1) ||
      !hdr::CheckFrame(frame2, kFunction, "frame2", &format2, &order2)) {
    return HDR_STATUS_BAD_ARGUMENT;
  }
  if (format1 != 0 || frame2->layout != frame1->layout) {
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
  int32_t result = HDR_FAILURE;
  if (hdr::TwoFrameCoreRejection(record) != hdr::TwoFrameRejection::kNone) {
    hdr::TwoFrameCore(&record, &result, nullptr);  // logs the reason, touches nothing
    return HDR_STATUS_BAD_ARGUMENT;
  }

  hdr::PackedPlane luma1, chroma1, luma2, chroma2;
  hdr::DescribeFrame(*frame1, format1, &luma1, &chroma1);
  hdr::DescribeFrame(*frame2, format2, &luma2, &chroma2);
  bool ok = (record.frame1Luma = luma1.Acquire(hdr::kApiLumaCopySite)) != nullptr;
  ok = ok && (record.frame1Chroma = chroma1.Acquire(hdr::kApiChromaCopySite)) != nullptr;
  ok = ok && (record.frame2Luma = luma2.Acquire(hdr::kApiFrame2LumaCopySite)) != nullptr;
  ok = ok && (record.frame2Chroma = chroma2.Acquire(hdr::kApiFrame2ChromaCopySite)) != nullptr;
  if (!ok) {
    hdr::LogError("%s: no memory for a packed copy of a strided plane\n", kFunction);
    return HDR_STATUS_OUT_OF_MEMORY;
  }
  hdr::TwoFrameCore(&record, &result, nullptr);
  if (result == HDR_SUCCESS) {
    luma1.WriteBack();
    chroma1.WriteBack();
    if (ratioUsed != nullptr) *ratioUsed = record.lumaRatio;
  }
  return call.Status(result);
}

}  // extern "C"
