// Single-frame driver: chroma preprocessing on a worker beside the histogram
// stage on the calling thread (the worker then takes the block rows of the
// stage that are still unclaimed), then two remap workers, one per
// horizontal stripe.
#include "hdr/single_frame_core.h"

#include <stddef.h>
#include <string.h>

#include "hdrtonemap/chroma_preprocess.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/single_frame_remap.h"
#include "hdrtonemap/stripes.h"
#include "hdrtonemap/tone_curve.h"
#include "image/frame_layout.h"
#include "platform/call_context.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "platform/worker_runner.h"

namespace hdr {
namespace {

constexpr uint64_t kMaxPlaneBytes = 0xFFFFFFFFu;  // 32-bit plane offsets

// The remap of one stripe with its failure line; shared by the exported
// thread entry and the driver's remap workers.
Status RemapWithLine(const ConstPlane8& source_luma, const Frame8& frame, const uint32_t* grid,
                     uint32_t start, uint32_t end) {
  const int32_t result = RemapSingleFrameRows(source_luma, frame, grid, start, end);
  if (result != HDR_SUCCESS) ConsoleLine("hdrEqualizeThread: failed");
  return Status::FromResult(result);
}

// The first phase's worker: the chroma, then whatever block rows of the
// histogram stage the calling thread has not claimed yet (none when the
// stage could not start). The histogram stage is the longer half of the
// phase, so sharing it lets both threads end together; when this worker gets
// a core only late, the calling thread has claimed every block row and
// nothing is lost.
struct PrepareJob {
  ConstPlane8 luma;
  ConstPlane8 chroma;  // the source's
  Plane8 out;          // the output's chroma, which may be the source's
  uint32_t chroma_format;
  CountGeometry geometry;
  HistogramShare* share;
};

Status RunPrepare(PrepareJob* job) {
  PreprocessChroma(job->luma, job->chroma, job->out, job->chroma_format);
  if (job->share != nullptr) {
    uint32_t scratch_a[kCurveBins], scratch_b[kCurveBins];
    CurveBlockRows(job->luma, job->geometry, job->share, scratch_a, scratch_b);
  }
  return Status::Ok();
}

// The calling thread's share of the first phase: the block rows it claims,
// or the line of what the stage could not obtain.
struct CurvesJob {
  ConstPlane8 luma;
  CountGeometry geometry;
  const uint32_t* grid;
  HistogramShare* share;
  HistogramJob* histogram;
};

Status RunCurves(CurvesJob* job) {
  if (job->grid == nullptr) {
    ConsoleLine("hdrSingleFrameCore:filtered histogram memory failed");
    return Status::NoMemory();
  }
  if (job->share == nullptr) {
    // The stage's own memory failure is reported as a failure, not as -2.
    ConsoleLine("hdrSingleFrameCore: Histogram process failed");
    return Status::Failed(Cause::kNoMemory);
  }
  CurveBlockRows(job->luma, job->geometry, job->share, job->histogram->scratch_a,
                 job->histogram->scratch_b);
  return Status::Ok();
}

// A remap worker: its record copy, taken after the driver set its stripe,
// the source's luma and the output frame (its chroma already in signed
// form).
struct RemapJob {
  hdrParams copy;
  ConstPlane8 source_luma;
  Frame8 frame;
};

Status RunRemap(RemapJob* job) {
  return RemapWithLine(job->source_luma, job->frame, job->copy.histograms, job->copy.stripeStart,
                       job->copy.stripeEnd);
}

void PrintRejection(Rejection why, const hdrParams& p) {
  const unsigned w = p.width, h = p.height, f = p.chromaFormat;
  switch (why) {
    case Rejection::kNullPlane:
      ConsoleLine("hdrSingleFrameCore: record rejected, null plane pointer");
      break;
    case Rejection::kWidth:
      ConsolePrintf("hdrSingleFrameCore: record rejected, width %u is 0 or odd\n", w);
      break;
    case Rejection::kHeight: ConsoleLine("hdrSingleFrameCore: record rejected, height is 0"); break;
    case Rejection::kChromaFormat:
      ConsolePrintf("hdrSingleFrameCore: record rejected, chromaFormat %u is not 0 to 3\n", f);
      break;
    case Rejection::kLumaPlane:
      ConsolePrintf(
          "hdrSingleFrameCore: record rejected, luma plane %ux%u exceeds 4294967295 bytes\n", w, h);
      break;
    case Rejection::kChromaPlane:
      ConsolePrintf(
          "hdrSingleFrameCore: record rejected, chroma plane of %ux%u format %u exceeds "
          "4294967295 bytes\n",
          w, h, f);
      break;
    case Rejection::kWidthBeyondGrid:
      ConsolePrintf("hdrSingleFrameCore: record rejected, width %u too large for the block grid\n",
                    w);
      break;
    case Rejection::kHeightBeyondGrid:
      ConsolePrintf("hdrSingleFrameCore: record rejected, height %u too large for the block grid\n",
                    h);
      break;
    case Rejection::kNone: break;
  }
}

}  // namespace

StripeEnds SingleFrameStripeEnds(uint32_t height) {
  const uint32_t end0 = RemapStripeEnd(0, height);
  return {end0, RemapStripeEnd(end0, height)};
}

Rejection SingleFrameRejection(const hdrParams& p) {
  if (p.frame1Luma == nullptr || p.frame1Chroma == nullptr) return Rejection::kNullPlane;
  if (p.width == 0 || (p.width & 1u) != 0) return Rejection::kWidth;
  if (p.height == 0) return Rejection::kHeight;
  if (p.chromaFormat > 3) return Rejection::kChromaFormat;
  if (uint64_t{p.width} * p.height > kMaxPlaneBytes) return Rejection::kLumaPlane;
  if (ChromaPlaneBytes(p.chromaFormat, p.width, p.height) > kMaxPlaneBytes) {
    return Rejection::kChromaPlane;
  }
  if (!FitsBlockGrid(p.width)) return Rejection::kWidthBeyondGrid;
  if (!FitsBlockGrid(p.height)) return Rejection::kHeightBeyondGrid;
  return Rejection::kNone;
}

Status SingleFrameCore(hdrParams* params, const Frame8* planes, hdrDiagnostics* diagnostics) {
  if (planes == nullptr) return SingleFrameCoreOn(params, nullptr, diagnostics);
  const SingleFramePlanes in_place{*planes, *planes};
  return SingleFrameCoreOn(params, &in_place, diagnostics);
}

Status SingleFrameCoreOn(hdrParams* params, const SingleFramePlanes* planes,
                         hdrDiagnostics* diagnostics) {
  if (params == nullptr) {
    ConsoleLine("hdrSingleFrameCore: null record");
    return Status::Failed();
  }
  const Rejection why = SingleFrameRejection(*params);
  if (why != Rejection::kNone) {
    PrintRejection(why, *params);
    return Status::Failed();
  }
  const Frame8 frame = planes != nullptr
                           ? planes->output
                           : PackedFrame(params->frame1Luma, params->frame1Chroma, params->width,
                                         params->height, params->chromaFormat);
  const ConstFrame8 source = planes != nullptr ? planes->source : ConstFrame8(frame);
  Timeline timeline(diagnostics);

  // The grid and the histogram stage's buffers are obtained before the
  // preprocessing worker starts, so that it can share the stage's block
  // rows; every failure still ends as if the worker had been started first.
  // Not cleared: the smoothing writes every value before the remap reads one.
  uint32_t* grid = static_cast<uint32_t*>(
      Allocate(size_t{kGridValues} * sizeof(uint32_t), kSingleFrameGridSite));
  HistogramJob histogram;
  HistogramShare share;
  bool shared = grid != nullptr && BeginHistogram(&histogram) == HDR_SUCCESS;
  if (shared) {
    share.next_row.store(0, std::memory_order_relaxed);
    share.raw = histogram.raw;
    share.limit = histogram.limit;
    // Only when the remap stripes go to other threads than the counting.
    share.evict_rows = WorkersOnThreads();
  }
  params->histograms = grid;

  const CountGeometry geometry = MakeCountGeometry(frame.height(), frame.width());
  PrepareJob prepare{source.luma,         source.chroma, frame.chroma,
                     frame.chroma_format, geometry,      shared ? &share : nullptr};
  CurvesJob curves{source.luma, geometry, grid, shared ? &share : nullptr, &histogram};
  Phase first(HDR_PHASE_PREPARE, kPreprocessThreadSite, Channel::kConsole,
              "hdrSingleFrameCore: preprocess thread creation failed\n");
  first.AddWorker(MakeTask<PrepareJob, RunPrepare>(&prepare))
      .SetCaller(MakeTask<CurvesJob, RunCurves>(&curves));
  Status status = RunPhase(first, &timeline);
  if (!status.ok()) {
    ReleaseHistogram(&histogram);
    Release(grid);
    params->histograms = nullptr;
    return status;
  }
  // Overwrites the share: the worker has been joined.
  FinishHistogram(&histogram, grid);
  if (uint32_t* out = DiagnosticsBuffer(diagnostics, &hdrDiagnostics::toneCurves)) {
    memcpy(out, grid, size_t{kGridValues} * sizeof(uint32_t));
    MarkDiagnostics(diagnostics, HDR_DIAGNOSTICS_TONE_CURVES);
  }

  RemapJob remap[2];
  Phase second(HDR_PHASE_REMAP, kRemapThreadSite, Channel::kConsole,
               "hdrSingleFrameCore: equalize thread create failed ", true);
  params->stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    params->histograms = grid;
    params->stripeEnd = RemapStripeEnd(params->stripeStart, params->height);
    remap[i].copy = *params;
    remap[i].source_luma = source.luma;
    remap[i].frame = frame;
    second.AddWorker(MakeTask<RemapJob, RunRemap>(&remap[i]));
    params->stripeStart = params->stripeEnd;
  }
  status = RunPhase(second, &timeline);
  Release(grid);
  params->histograms = nullptr;
  return status;
}

}  // namespace hdr

extern "C" {

HDR_API void* hdrPreprocessThread(void* arg) {
  const hdrParams* p = static_cast<const hdrParams*>(arg);
  if (p != nullptr) {
    // The preprocessing's own addressing: a luma row is the samples'
    // pixels, a chroma row their pairs; an unknown format has no sample.
    const hdr::ChromaLayout layout = hdr::ChromaLayoutOf(p->chromaFormat);
    const uint32_t samples = hdr::ChromaSamplesPerRow(p->chromaFormat, p->width);
    hdr::SingleFramePreprocess(p->frame1Luma, size_t{samples} * layout.step_x, p->frame1Chroma,
                               size_t{samples} * 2, hdr::ChromaRows(p->chromaFormat, p->height),
                               samples, layout.step_x, layout.step_y);
  }
  return nullptr;
}

HDR_API void* hdrEqualizeThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (hdr::RemapSingleFrameRecord(p) != HDR_SUCCESS) hdr::ConsoleLine("hdrEqualizeThread: failed");
  return nullptr;
}

HDR_API void hdrSingleFrameCore(hdrParams* params, int32_t* result) {
  if (result == nullptr) return;
  // The record API's channels, whatever an integrator call whose sink never
  // returned left on this thread.
  hdr::SetCurrentCallContext(nullptr);
  *result = hdr::SingleFrameCore(params, nullptr, nullptr).result();
}

}  // extern "C"
