#include "hdr/two_frame_tonemap.h"

#include <stddef.h>
#include <string.h>

#include "hdrtonemap/block_curve.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/tone_curve.h"
#include "hdrtonemap/two_frame_remap.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"

namespace hdr {
namespace {

constexpr size_t kTableBytes = size_t{kCurveBins} * sizeof(uint32_t);

// A worker of either half: its record copy (histograms and its stripe, as
// the driver set them before the copy) and the planes.
struct TonemapWorker {
  hdrParams copy;
  const TonemapPlanes* planes;
};

Status RunCountStripe(TonemapWorker* w) {
  CountFusedHistograms(w->planes->luma, w->copy.histograms, w->copy.stripeStart, w->copy.stripeEnd);
  return Status::Ok();
}

// The remapping workers' own memory failure reaches the caller as -2.
Status RunRemapStripe(TonemapWorker* w) {
  const Status status = Status::FromResult(RemapFusedRows(w->planes->luma, w->planes->chroma,
                                                          w->planes->out, w->copy.histograms,
                                                          w->copy.stripeStart, w->copy.stripeEnd));
  // The fused planes are read for the last time: this stripe's rows of them
  // leave this core's caches, so that whoever writes that memory next (the
  // heap hands it out again) does not take it line by line from here.
  const TonemapPlanes& p = *w->planes;
  const uint32_t end = w->copy.stripeEnd < p.luma.height ? w->copy.stripeEnd : p.luma.height;
  if (WorkersOnThreads() && w->copy.stripeStart < end) {
    EvictRows(p.luma.data, p.luma.stride * 2, size_t{2} * p.luma.width, w->copy.stripeStart, end);
    EvictRows(p.chroma.data, p.chroma.stride * 2, size_t{2} * p.chroma.width,
              w->copy.stripeStart / 2, end / 2);
  }
  return status;
}

// The phase's two workers, each with its record copy taken after the
// driver set its stripe.
template <Status (*kRun)(TonemapWorker*)>
void AddWorkers(hdrParams* record, const RowStripe (&stripes)[2], const TonemapPlanes* planes,
                TonemapWorker (&workers)[2], Phase* phase) {
  for (int i = 0; i < 2; ++i) {
    record->stripeStart = stripes[i].start;
    record->stripeEnd = stripes[i].end;
    workers[i] = TonemapWorker{*record, planes};
    phase->AddWorker(MakeTask<TonemapWorker, kRun>(&workers[i]));
  }
}

void ReleaseAll(uint32_t* const (&buffers)[5]) {
  for (uint32_t* b : buffers) Release(b);
}

}  // namespace

Status TwoFrameTonemap(hdrParams* record, const TonemapPlanes& planes, int64_t call_start,
                       Timeline* timeline, hdrDiagnostics* diagnostics) {
  uint32_t* grid_a =
      static_cast<uint32_t*>(AllocateZeroed(kGridValues, sizeof(uint32_t), kTonemapGridASite));
  // Grid B is not cleared: the smoothing writes every value of it.
  uint32_t* grid_b =
      static_cast<uint32_t*>(Allocate(size_t{kGridValues} * sizeof(uint32_t), kTonemapGridBSite));
  uint32_t* scratch1 = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapScratch1Site));
  uint32_t* scratch2 = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapScratch2Site));
  uint32_t* limit = static_cast<uint32_t*>(Allocate(kTableBytes, kTonemapLimitSite));
  uint32_t* const all[5] = {grid_a, grid_b, scratch1, scratch2, limit};
  if (grid_a == nullptr || grid_b == nullptr || scratch1 == nullptr || scratch2 == nullptr ||
      limit == nullptr) {
    ReleaseAll(all);
    return Status::NoMemory();
  }
  BuildLimitTable(limit);

  const TonemapStripes stripes = TwoFrameTonemapStripes(planes.luma.height);
  TonemapWorker workers[2];
  Phase counting(HDR_PHASE_HISTOGRAM, kTonemapHistogramThreadSite, Channel::kLog,
                 "hdrTwoFrameCore: histogram thread create failed ", true);
  record->histograms = grid_a;
  AddWorkers<RunCountStripe>(record, stripes.histogram, &planes, workers, &counting);
  Status status = RunPhase(counting, timeline);
  if (!status.ok()) {
    ReleaseAll(all);
    return status;
  }
  LogProfile("Profiling: HDR  Compute histogram %ld microseconds\n",
             static_cast<long>(ProfileLap(call_start)));

  const int64_t curves_begin = timeline != nullptr && timeline->on() ? timeline->Now() : 0;
  BuildBlockCurves(grid_a, kGridBlocks, scratch1, scratch2, limit);
  Release(scratch1);
  Release(scratch2);
  Release(limit);
  SmoothBlockCurves(grid_a, grid_b);
  Release(grid_a);
  if (timeline != nullptr && timeline->on()) {
    timeline->AddLap(HDR_PHASE_CURVES, curves_begin, timeline->Now());
  }
  if (uint32_t* curves = DiagnosticsBuffer(diagnostics, &hdrDiagnostics::toneCurves)) {
    memcpy(curves, grid_b, size_t{kGridValues} * sizeof(uint32_t));
    MarkDiagnostics(diagnostics, HDR_DIAGNOSTICS_TONE_CURVES);
  }
  LogProfile("Profiling: HDR  Histogram processing done %ld microseconds\n",
             static_cast<long>(ProfileLap(call_start)));

  Phase remapping(HDR_PHASE_REMAP, kTonemapRemapThreadSite, Channel::kLog,
                  "hdrTwoFrameCore: equalize thread create failed ", true);
  record->histograms = grid_b;
  AddWorkers<RunRemapStripe>(record, stripes.remap, &planes, workers, &remapping);
  status = RunPhase(remapping, timeline);
  Release(grid_b);
  return status;
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrTwoFrameTonemap(hdrParams* params) {
  if (hdr::CheckTwoFrameRecord(params) != HDR_SUCCESS) return HDR_FAILURE;
  const uint32_t w = params->width, h = params->height;
  const hdr::TonemapPlanes planes{
      hdr::PackedPlane(reinterpret_cast<const uint16_t*>(params->frame2Luma), w, h),
      hdr::PackedPlane(reinterpret_cast<const int16_t*>(params->frame2Chroma), w, h / 2),
      hdr::PackedFrame(params->frame1Luma, params->frame1Chroma, w, h, hdr::kH2V2)};
  return hdr::TwoFrameTonemap(params, planes, hdr::ProfileLastStart(), nullptr, nullptr).result();
}
