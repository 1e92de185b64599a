// Single-frame driver: chroma preprocessing on a worker beside the histogram
// stage on the calling thread (the worker then takes the block rows of the
// stage that are still unclaimed), then two equalisation workers, one per
// horizontal stripe.
#include "hdr/single_frame_core.h"

#include <pthread.h>
#include <stddef.h>

#include <new>

#include "hdrtonemap/chroma_layout.h"
#include "hdrtonemap/chroma_preprocess.h"
#include "hdrtonemap/histogram_stage.h"
#include "hdrtonemap/stripes.h"
#include "hdrtonemap/single_frame_equalize.h"
#include "hdrtonemap/tone_curve.h"
#include "platform/platform.h"

namespace hdr {
namespace {

constexpr uint64_t kMaxPlaneBytes = 0xFFFFFFFFu;  // 32-bit plane offsets

// The equalisation of one stripe with its failure line; shared by the
// exported thread entry and the driver's own start routine.
int32_t RunEqualizeStage(hdrParams* copy) {
  const int32_t status = SingleFrameEqualize(copy);
  if (status != HDR_SUCCESS) ConsoleLine("hdrEqualizeThread: failed");
  return status;
}

// A worker's record copy with the status slot that only the driver's start
// routine fills and only the driver reads, after the join.
struct EqualizeWorker {
  hdrParams copy;
  int32_t status;
};

void* EqualizeWorkerEntry(void* arg) {
  EqualizeWorker* worker = static_cast<EqualizeWorker*>(arg);
  worker->status = RunEqualizeStage(&worker->copy);
  return nullptr;
}

// The chroma preprocessing of a whole record, by chroma format.
void RunPreprocess(const hdrParams* p) {
  // An unknown format has steps and rows of 0: no sample.
  const ChromaLayout layout = ChromaLayoutOf(p->chromaFormat);
  SingleFramePreprocess(p->frame1Luma, p->frame1Chroma, ChromaRows(p->chromaFormat, p->height),
                        ChromaSamplesPerRow(p->chromaFormat, p->width), layout.step_x,
                        layout.step_y);
}

// The driver's preprocessing worker: the chroma, then whatever block rows
// of the histogram stage the calling thread has not claimed yet, through the
// share that the driver laid out in the block grid (`histograms`, set
// before this worker starts; null when the stage could not start). The
// histogram stage is the longer half of the first phase, so sharing it lets
// both threads end together; when this worker gets a core only late, the
// calling thread has claimed every block row and nothing is lost.
void* PreprocessWorkerEntry(void* arg) {
  const hdrParams* p = static_cast<const hdrParams*>(arg);
  RunPreprocess(p);
  if (p->histograms != nullptr) {
    uint32_t scratch_a[kCurveBins], scratch_b[kCurveBins];
    CurveBlockRows(p->frame1Luma, MakeCountGeometry(p->height, p->width),
                   reinterpret_cast<HistogramShare*>(p->histograms), scratch_a, scratch_b);
  }
  return nullptr;
}

// Memory failures of the workers reach the caller as -2 unless a failure
// of -1 meets them in the same call.
int32_t CombineStatus(int32_t a, int32_t b) {
  if (a == HDR_FAILURE || b == HDR_FAILURE) return HDR_FAILURE;
  if (a != HDR_SUCCESS || b != HDR_SUCCESS) return HDR_NO_MEMORY;
  return HDR_SUCCESS;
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

namespace {

void PrintRejection(Rejection why, const hdrParams& p) {
  const unsigned w = p.width, h = p.height, f = p.chromaFormat;
  switch (why) {
    case Rejection::kNullPlane:
      ConsoleLine("hdrSingleFrameCore: record rejected, null plane pointer");
      break;
    case Rejection::kWidth:
      ConsolePrintf("hdrSingleFrameCore: record rejected, width %u is 0 or odd\n", w);
      break;
    case Rejection::kHeight:
      ConsoleLine("hdrSingleFrameCore: record rejected, height is 0");
      break;
    case Rejection::kChromaFormat:
      ConsolePrintf("hdrSingleFrameCore: record rejected, chromaFormat %u is not 0 to 3\n", f);
      break;
    case Rejection::kLumaPlane:
      ConsolePrintf("hdrSingleFrameCore: record rejected, luma plane %ux%u exceeds 4294967295 bytes\n",
                    w, h);
      break;
    case Rejection::kChromaPlane:
      ConsolePrintf("hdrSingleFrameCore: record rejected, chroma plane of %ux%u format %u exceeds 4294967295 bytes\n",
                    w, h, f);
      break;
    case Rejection::kWidthBeyondGrid:
      ConsolePrintf("hdrSingleFrameCore: record rejected, width %u too large for the block grid\n", w);
      break;
    case Rejection::kHeightBeyondGrid:
      ConsolePrintf("hdrSingleFrameCore: record rejected, height %u too large for the block grid\n", h);
      break;
    case Rejection::kNone:
      break;
  }
}

}  // namespace

void SingleFrameCore(hdrParams* params, int32_t* result) {
  if (result == nullptr) return;
  if (params == nullptr) {
    ConsoleLine("hdrSingleFrameCore: null record");
    *result = HDR_FAILURE;
    return;
  }
  const Rejection why = SingleFrameRejection(*params);
  if (why != Rejection::kNone) {
    PrintRejection(why, *params);
    *result = HDR_FAILURE;
    return;
  }

  // The grid and the histogram stage's buffers are obtained before the
  // preprocessing worker starts, so that the grid can carry the shared block
  // rows to that worker (through `histograms`); every failure still ends as
  // if the worker had been started first.
  uint32_t* grid =
      static_cast<uint32_t*>(AllocateZeroed(kGridValues, sizeof(uint32_t), kSingleFrameGridSite));
  HistogramJob job;
  HistogramShare* share = nullptr;
  if (grid != nullptr &&
      BeginHistogram(params, grid, params->height, params->width, &job) == HDR_SUCCESS) {
    share = new (grid) HistogramShare;
    share->next_row.store(0, std::memory_order_relaxed);
    share->raw = job.raw;
    share->limit = job.limit;
  }
  params->histograms = share != nullptr ? grid : nullptr;

  pthread_t preprocess;
  if (StartThread(&preprocess, PreprocessWorkerEntry, params, kPreprocessThreadSite) != 0) {
    ConsoleLine("hdrSingleFrameCore: preprocess thread creation failed");
    ReleaseHistogram(&job);
    Release(grid);
    params->histograms = nullptr;
    *result = HDR_FAILURE;
    return;
  }
  if (grid == nullptr) {
    ConsoleLine("hdrSingleFrameCore:filtered histogram memory failed");
    JoinThread(preprocess);
    *result = HDR_NO_MEMORY;
    return;
  }
  if (share == nullptr) {
    JoinThread(preprocess);
    ConsoleLine("hdrSingleFrameCore: Histogram process failed");
    Release(grid);
    *result = HDR_FAILURE;
    return;
  }

  // Block rows read only the luma plane while the worker rewrites only the
  // chroma; each block row's raw grid entries belong to the thread that
  // claimed it.
  CurveBlockRows(params->frame1Luma, MakeCountGeometry(params->height, params->width), share,
                 job.scratch_a, job.scratch_b);
  JoinThread(preprocess);
  // Overwrites the share: the worker has been joined.
  FinishHistogram(&job, grid);

  EqualizeWorker workers[2];
  pthread_t equalize[2];
  params->stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    params->histograms = grid;
    params->stripeEnd = RemapStripeEnd(params->stripeStart, params->height);
    workers[i].copy = *params;
    workers[i].status = HDR_SUCCESS;
    if (StartThread(&equalize[i], EqualizeWorkerEntry, &workers[i], kEqualizeThreadSite) != 0) {
      ConsolePrintf("hdrSingleFrameCore: equalize thread create failed %d\n", i);
      if (i == 1) JoinThread(equalize[0]);
      Release(grid);
      params->histograms = nullptr;
      *result = HDR_FAILURE;
      return;
    }
    params->stripeStart = params->stripeEnd;
  }
  JoinThread(equalize[0]);
  JoinThread(equalize[1]);
  Release(grid);
  params->histograms = nullptr;
  *result = CombineStatus(workers[0].status, workers[1].status);
}

}  // namespace hdr

extern "C" {

HDR_API void* hdrPreprocessThread(void* arg) {
  const hdrParams* p = static_cast<const hdrParams*>(arg);
  if (p != nullptr) hdr::RunPreprocess(p);
  return nullptr;
}

HDR_API void* hdrEqualizeThread(void* arg) {
  hdr::RunEqualizeStage(static_cast<hdrParams*>(arg));
  return nullptr;
}

HDR_API void hdrSingleFrameCore(hdrParams* params, int32_t* result) {
  hdr::SingleFrameCore(params, result);
}

}  // extern "C"
