// Two-frame driver: both frames to linear light side by side, the exposure
// ratio, both projections side by side, the mask reconstruction beside the
// 98 correlations and the grid correction, the fusion in two stripes, then
// the tone map into frame 1's planes.
#include "hdr/two_frame_core.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "hdrcolorgamma/frame_converters.h"
#include "hdrfusion/motion_correction.h"
#include "hdrmotioncorrection/band_projections.h"
#include "hdrmotioncorrection/exposure_ratio.h"
#include "hdrmotioncorrection/mask_reconstruction.h"
#include "hdrmotioncorrection/motion_vector_correction.h"
#include "hdrmotioncorrection/projection_correlation.h"
#include "hdrtonemap/two_frame_tonemap.h"
#include "platform/platform.h"

namespace hdr {
namespace {

constexpr uint64_t kMaxBufferBytes = 0xFFFFFFFFu;  // sizes held in a 32-bit size_t
constexpr uint32_t kMaxTableEntry = 1023;         // scalematrix and histogram bins end here
constexpr uint32_t kInverseGammaEntries = 256;
constexpr uint32_t kGammaEntries = 4096;

struct TableEntry {
  const char* table;
  uint32_t index;
  uint32_t value;
};

// First entry above 1023 of the three inverse-gamma (or gamma) tables.
bool FindEntryAboveLimit(const hdrParams& p, bool gamma, TableEntry* found) {
  const uint32_t* const tables[3] = {gamma ? p.gammaR : p.invGammaR,
                                     gamma ? p.gammaG : p.invGammaG,
                                     gamma ? p.gammaB : p.invGammaB};
  static const char* const kInverseNames[3] = {"invGammaR", "invGammaG", "invGammaB"};
  static const char* const kGammaNames[3] = {"gammaR", "gammaG", "gammaB"};
  const uint32_t entries = gamma ? kGammaEntries : kInverseGammaEntries;
  for (int t = 0; t < 3; ++t) {
    uint32_t largest = 0;  // one pass without a branch per entry; the rare hit rescans
    for (uint32_t i = 0; i < entries; ++i) largest |= tables[t][i];
    if (largest <= kMaxTableEntry) continue;
    for (uint32_t i = 0; i < entries; ++i) {
      if (tables[t][i] > kMaxTableEntry) {
        *found = {gamma ? kGammaNames[t] : kInverseNames[t], i, tables[t][i]};
        return true;
      }
    }
  }
  return false;
}

void LogRejection(TwoFrameRejection why, const hdrParams& p) {
  const unsigned w = p.width, h = p.height, d = p.mvRangeDivisor;
  switch (why) {
    case TwoFrameRejection::kNullPlane:
      LogError("hdrTwoFrameCore: record rejected, null plane pointer\n");
      break;
    case TwoFrameRejection::kNullTable:
      LogError("hdrTwoFrameCore: record rejected, null gamma table pointer\n");
      break;
    case TwoFrameRejection::kWidth:
      LogError("hdrTwoFrameCore: record rejected, width %u is 0 or not a multiple of 4\n", w);
      break;
    case TwoFrameRejection::kHeight:
      LogError("hdrTwoFrameCore: record rejected, height %u is 0 or not a multiple of 4\n", h);
      break;
    case TwoFrameRejection::kLinearFrameBytes:
      LogError("hdrTwoFrameCore: record rejected, linear frame of %ux%u exceeds 4294967295 "
               "bytes\n", w, h);
      break;
    case TwoFrameRejection::kWidthBeyondRuns:
      LogError("hdrTwoFrameCore: record rejected, width %u above %u, too many column runs for "
               "the tone map\n", w, static_cast<unsigned>(kTwoFrameMaxWidth));
      break;
    case TwoFrameRejection::kHeightBeyondGrid:
      LogError("hdrTwoFrameCore: record rejected, height %u above %u, too large for the block "
               "grid\n", h, static_cast<unsigned>(kTwoFrameMaxHeight));
      break;
    case TwoFrameRejection::kDivisorBelowNine:
      LogError("hdrTwoFrameCore: record rejected, mvRangeDivisor %u is below 9\n", d);
      break;
    case TwoFrameRejection::kGridTooSmall:
      LogError("hdrTwoFrameCore: record rejected, %ux%u too small for the motion grid\n", w, h);
      break;
    case TwoFrameRejection::kStripeTooShort:
      LogError("hdrTwoFrameCore: record rejected, height %u leaves a fusion stripe below 16 "
               "rows\n", h);
      break;
    case TwoFrameRejection::kMarginTooLarge: {
      const FusionGeometry g = ComputeFusionGeometry(p.width, p.height, p.mvRangeDivisor);
      LogError("hdrTwoFrameCore: record rejected, margin %u of mvRangeDivisor %u does not fit "
               "the second stripe of %u rows\n", static_cast<unsigned>(g.margin), d,
               static_cast<unsigned>(p.height - g.first_stripe_rows));
      break;
    }
    case TwoFrameRejection::kVerticalRange: {
      const CorrelationGeometry g = TwoFrameCorrelationGeometry(p.width, p.height, d);
      LogError("hdrTwoFrameCore: record rejected, search range %u (height %u / mvRangeDivisor "
               "%u) exceeds its window of %u columns\n", static_cast<unsigned>(g.range_y), h, d,
               static_cast<unsigned>(g.lx));
      break;
    }
    case TwoFrameRejection::kHorizontalRange: {
      const CorrelationGeometry g = TwoFrameCorrelationGeometry(p.width, p.height, d);
      LogError("hdrTwoFrameCore: record rejected, search range %u (width %u / mvRangeDivisor "
               "%u) exceeds its window of %u rows\n", static_cast<unsigned>(g.range_x), w, d,
               static_cast<unsigned>(g.ly));
      break;
    }
    case TwoFrameRejection::kInverseGammaEntry:
    case TwoFrameRejection::kGammaEntry: {
      TableEntry e{"", 0, 0};
      FindEntryAboveLimit(p, why == TwoFrameRejection::kGammaEntry, &e);
      LogError("hdrTwoFrameCore: record rejected, %s[%u] = %u is above 1023\n", e.table,
               static_cast<unsigned>(e.index), static_cast<unsigned>(e.value));
      break;
    }
    case TwoFrameRejection::kNone:
      break;
  }
}

// The stages of the four workers with their failure lines; shared by the
// exported thread entries and the driver's own start routines.
int32_t RunColorStage(hdrParams* p) {
  const int32_t status = ConvertFrameRows(p->frame1Luma, p->frame1Chroma, p->invGammaR,
                                          p->invGammaG, p->invGammaB, p->mask, p->frame1Linear,
                                          p->height, p->width, p->frameIndex, p->chromaOrder, 0,
                                          p->height);
  if (status != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeColorCorrectionThread");
  return status;
}

int32_t RunImfillStage(hdrParams* p) {
  const int32_t status = Reconstruct(p->mask, p->marker, p->height / 4, p->width / 4);
  if (status != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeImfillThread");
  return status;
}

int32_t RunMotionCorrectionStage(hdrParams* p) {
  const int32_t status = TwoFrameMotionCorrection(p);
  if (status != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeMotionCorrectionThread");
  return status;
}

// A worker's record copy with the status slot that only the driver's start
// routine fills and only the driver reads, after the join.
struct StageWorker {
  hdrParams copy;
  int32_t status;
  uint32_t end_row;  // the conversion worker: frame 1's rows 0 .. end_row - 1
};

// Rows first .. end - 1 of frame 1 with their mask rows.
int32_t ConvertFrame1Rows(const hdrParams& p, uint32_t first, uint32_t end) {
  return ConvertFrameRows(p.frame1Luma, p.frame1Chroma, p.invGammaR, p.invGammaG, p.invGammaB,
                          p.mask, p.frame1Linear, p.height, p.width, 1, p.chromaOrder, first, end);
}

// Frame 1 costs about three times frame 2 per row (three table reads and a
// weight per pixel against one read), so the conversion worker takes the
// first two thirds of frame 1 and the driver frame 2 and the last third;
// both then finish at about the same time. A multiple of 4 keeps each block
// row of the mask with one of them.
uint32_t Frame1WorkerRows(uint32_t height) { return (height / 3 * 2) & ~3u; }

void* ColorWorkerEntry(void* arg) {
  StageWorker* w = static_cast<StageWorker*>(arg);
  w->status = ConvertFrame1Rows(w->copy, 0, w->end_row);
  return nullptr;
}

void* ProjectionWorkerEntry(void* arg) {
  StageWorker* w = static_cast<StageWorker*>(arg);
  TwoFrameProjections(&w->copy, w->copy.projectionSet, w->copy.frameIndex);
  w->status = HDR_SUCCESS;  // the projections cannot fail
  return nullptr;
}

void* ImfillWorkerEntry(void* arg) {
  StageWorker* w = static_cast<StageWorker*>(arg);
  w->status = RunImfillStage(&w->copy);
  return nullptr;
}

void* MotionCorrectionWorkerEntry(void* arg) {
  StageWorker* w = static_cast<StageWorker*>(arg);
  w->status = RunMotionCorrectionStage(&w->copy);
  return nullptr;
}

// -1 (a thread, a check or a stage that failed for another reason) wins over
// -2 (memory) when both meet in one call.
int32_t CombineStatus(int32_t a, int32_t b) {
  if (a == HDR_FAILURE || b == HDR_FAILURE) return HDR_FAILURE;
  if (a != HDR_SUCCESS || b != HDR_SUCCESS) return HDR_NO_MEMORY;
  return HDR_SUCCESS;
}

// Everything one call owns between its record check and its return.
struct TwoFrameCall {
  hdrParams* p;
  uint8_t* entry_planes[4];  // frame1Luma, frame1Chroma, frame2Luma, frame2Chroma
  hdrProjectionSet set1, set2;
  hdrMotionGrid raw, corrected;
  StageWorker workers[2];
  pthread_t threads[2];
  bool running[2];

  // A worker's copy is taken after the driver set the fields all workers
  // share; the fields that only the copy carries are set on the result.
  hdrParams& Prepare(int slot) {
    workers[slot].copy = *p;
    workers[slot].status = HDR_SUCCESS;
    workers[slot].end_row = 0;
    return workers[slot].copy;
  }
  bool Start(int slot, void* (*entry)(void*), const char* site) {
    if (StartThread(&threads[slot], entry, &workers[slot], site) != 0) return false;
    running[slot] = true;
    return true;
  }
  int32_t Join(int slot) {
    if (running[slot]) {
      JoinThread(threads[slot]);
      running[slot] = false;
    }
    return workers[slot].status;
  }

  // The common exit: no worker left running, every buffer released and its
  // field null, the caller's plane pointers back, the result written.
  void Finish(int32_t status, int32_t* result) {
    Join(0);
    Join(1);
    Release(p->frame1Linear);
    p->frame1Linear = nullptr;
    Release(p->frame2Linear);
    p->frame2Linear = nullptr;
    Release(p->marker);
    p->marker = nullptr;
    Release(p->mask);
    p->mask = nullptr;
    FreeProjections(&set1, &set2);
    // Both would point at storage that is gone once the call returns.
    p->motionVectors = nullptr;
    p->histograms = nullptr;
    p->frame1Luma = entry_planes[0];
    p->frame1Chroma = entry_planes[1];
    p->frame2Luma = entry_planes[2];
    p->frame2Chroma = entry_planes[3];
    *result = status;
  }
};

// Laps are logged with %ld, as long.
long Lap(int64_t call_start) { return static_cast<long>(ProfileLap(call_start)); }

}  // namespace

CorrelationGeometry TwoFrameCorrelationGeometry(uint32_t width, uint32_t height,
                                                uint32_t mv_range_divisor) {
  CorrelationGeometry g;
  g.lx = width / 4;
  g.sx = (g.lx + 1) / 2;
  g.ly = height / 4;
  g.sy = (g.ly + 1) / 2;
  // Column-sum windows run along x but are searched over the vertical
  // range, and row-sum windows the other way round.
  g.range_y = mv_range_divisor == 0 ? 0 : height / mv_range_divisor;
  g.range_x = mv_range_divisor == 0 ? 0 : width / mv_range_divisor;
  return g;
}

uint32_t CorrelateProjections(const hdrProjectionSet& set1, const hdrProjectionSet& set2,
                              const CorrelationGeometry& g, hdrMotionGrid* raw) {
  uint32_t status = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t b = 0; b < 7; ++b) {
      status |= TwoFrameCorrelation(set1.bandColumnSums[b] + size_t{k} * g.sx,
                                    set2.bandColumnSums[b] + size_t{k} * g.sx, g.lx, g.range_y,
                                    &raw->horizontal[7 * b + k]);
    }
    for (uint32_t b = 0; b < 7; ++b) {
      status |= TwoFrameCorrelation(set1.stripeRowSums[b] + size_t{k} * g.sy,
                                    set2.stripeRowSums[b] + size_t{k} * g.sy, g.ly, g.range_x,
                                    &raw->vertical[7 * k + b]);
    }
  }
  return status;
}

TwoFrameRejection TwoFrameCoreRejection(const hdrParams& p) {
  if (p.frame1Luma == nullptr || p.frame1Chroma == nullptr || p.frame2Luma == nullptr ||
      p.frame2Chroma == nullptr) {
    return TwoFrameRejection::kNullPlane;
  }
  if (p.invGammaR == nullptr || p.invGammaG == nullptr || p.invGammaB == nullptr ||
      p.gammaR == nullptr || p.gammaG == nullptr || p.gammaB == nullptr) {
    return TwoFrameRejection::kNullTable;
  }
  if (p.width == 0 || p.width % 4 != 0) return TwoFrameRejection::kWidth;
  if (p.height == 0 || p.height % 4 != 0) return TwoFrameRejection::kHeight;
  // The largest buffer of the call; every other one (planes, projection
  // blocks, mask, the fusion's ring) is smaller.
  if (2 * uint64_t{p.width} * p.height > kMaxBufferBytes) {
    return TwoFrameRejection::kLinearFrameBytes;
  }
  if (p.width > kTwoFrameMaxWidth) return TwoFrameRejection::kWidthBeyondRuns;
  if (p.height > kTwoFrameMaxHeight) return TwoFrameRejection::kHeightBeyondGrid;
  switch (CheckFusionLimits(p.width, p.height, p.mvRangeDivisor)) {
    case FusionLimit::kNone: break;
    case FusionLimit::kDivisorBelowNine: return TwoFrameRejection::kDivisorBelowNine;
    case FusionLimit::kGridTooSmall: return TwoFrameRejection::kGridTooSmall;
    case FusionLimit::kStripeTooShort: return TwoFrameRejection::kStripeTooShort;
    case FusionLimit::kMarginTooLarge: return TwoFrameRejection::kMarginTooLarge;
  }
  const CorrelationGeometry g = TwoFrameCorrelationGeometry(p.width, p.height, p.mvRangeDivisor);
  if (g.range_y > g.lx) return TwoFrameRejection::kVerticalRange;
  if (g.range_x > g.ly) return TwoFrameRejection::kHorizontalRange;
  TableEntry e{"", 0, 0};
  if (FindEntryAboveLimit(p, false, &e)) return TwoFrameRejection::kInverseGammaEntry;
  if (FindEntryAboveLimit(p, true, &e)) return TwoFrameRejection::kGammaEntry;
  return TwoFrameRejection::kNone;
}

void TwoFrameCore(hdrParams* params, int32_t* result, TwoFrameDiagnostics* diagnostics) {
  if (result == nullptr) return;
  if (params == nullptr) {
    LogError("hdrTwoFrameCore: null record\n");
    *result = HDR_FAILURE;
    return;
  }
  const TwoFrameRejection why = TwoFrameCoreRejection(*params);
  if (why != TwoFrameRejection::kNone) {
    LogRejection(why, *params);
    *result = HDR_FAILURE;
    return;
  }

  const int64_t call_start = ProfileStart();
  hdrParams* const p = params;
  const uint32_t w = p->width, h = p->height;
  TwoFrameCall call{};
  call.p = p;
  call.entry_planes[0] = p->frame1Luma;
  call.entry_planes[1] = p->frame1Chroma;
  call.entry_planes[2] = p->frame2Luma;
  call.entry_planes[3] = p->frame2Chroma;
  // The caller's values in the owned fields are not ours to release.
  p->frame1Linear = p->frame2Linear = nullptr;
  p->mask = p->marker = nullptr;

  // Linear frames and projection blocks. Each block is one allocation
  // holding its eight arrays back to back: an odd-length last correlation
  // window reads on into the next array of the same block.
  const size_t linear_bytes = size_t{2} * w * h;
  p->frame1Linear = static_cast<uint16_t*>(AllocateLarge(linear_bytes, kTwoFrameLinear1Site));
  if (p->frame1Linear != nullptr) {
    p->frame2Linear = static_cast<uint16_t*>(AllocateLarge(linear_bytes, kTwoFrameLinear2Site));
  }
  if (p->frame2Linear != nullptr) {
    call.set1.bandColumnSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * w, sizeof(uint32_t), kTwoFrameColumnSums1Site));
  }
  if (call.set1.bandColumnSums[0] != nullptr) {
    call.set1.stripeRowSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * h, sizeof(uint32_t), kTwoFrameRowSums1Site));
  }
  if (call.set1.stripeRowSums[0] != nullptr) {
    call.set2.bandColumnSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * w, sizeof(uint32_t), kTwoFrameColumnSums2Site));
  }
  if (call.set2.bandColumnSums[0] != nullptr) {
    call.set2.stripeRowSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * h, sizeof(uint32_t), kTwoFrameRowSums2Site));
  }
  if (call.set2.stripeRowSums[0] == nullptr) {
    LogError("hdrTwoFrameCore: Memory allocation failed for projections \n");
    call.Finish(HDR_NO_MEMORY, result);
    return;
  }
  for (hdrProjectionSet* set : {&call.set1, &call.set2}) {
    for (uint32_t k = 1; k < 8; ++k) {
      set->bandColumnSums[k] = set->bandColumnSums[0] + size_t{k} * w;
      set->stripeRowSums[k] = set->stripeRowSums[0] + size_t{k} * h;
    }
  }

  const uint32_t w4 = w / 4, h4 = h / 4;
  const size_t pitch = size_t{w4} + 4;
  const size_t mask_bytes = pitch * (size_t{h4} + 4);
  p->mask = static_cast<uint8_t*>(AllocateZeroed(mask_bytes, 1, kTwoFrameMaskSite));
  if (p->mask != nullptr) {
    p->marker = static_cast<uint8_t*>(AllocateZeroed(mask_bytes, 1, kTwoFrameMarkerSite));
  }
  if (p->marker == nullptr) {
    LogError("hdrTwoFrameCore: Memory allocation failed for mask and marker \n");
    call.Finish(HDR_NO_MEMORY, result);
    return;
  }

  // Conversion: frame 1 with its mask on a worker, frame 2 here, and the
  // last rows of frame 1 here too, so that neither side waits long.
  const uint32_t frame1_split = Frame1WorkerRows(h);
  call.Prepare(0).frameIndex = 1;
  call.workers[0].end_row = frame1_split;
  if (!call.Start(0, ColorWorkerEntry, kColorThreadSite)) {
    LogError("hdrTwoFrameCore:color correction thread create failed \n");
    call.Finish(HDR_FAILURE, result);
    return;
  }
  const int32_t frame2_status =
      ConvertFrameRows(p->frame2Luma, p->frame2Chroma, p->invGammaR, p->invGammaG, p->invGammaB,
                       p->mask, p->frame2Linear, h, w, 2, p->chromaOrder, 0, h);
  const int32_t frame1_rest = ConvertFrame1Rows(*p, frame1_split, h);
  const int32_t frame1_status = CombineStatus(call.Join(0), frame1_rest);
  if (frame1_status != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeColorCorrectionThread");
  int32_t status = CombineStatus(frame1_status, frame2_status);
  if (status != HDR_SUCCESS) {
    call.Finish(status, result);
    return;
  }
  LogError("Profiling: HDR  After color conversion frame1 &2 %ld microseconds\n", Lap(call_start));

  if (p->ratioMode == 1 || p->lumaRatio == 0) {
    uint32_t estimate = 0;
    TwoFrameGetRatio(p, &estimate);
    p->lumaRatio = estimate;
  } else if (p->lumaRatio >= 64) {
    LogError("hdrTwoFrameCore: Ratio passed in for main image not correct exceeding 63 \n");
    call.Finish(HDR_FAILURE, result);
    return;
  }
  LogError("Profiling: HDR  luma ratio complete %ld microseconds\n", Lap(call_start));

  // Projections: frame 1 into set 1 on a worker, frame 2 into set 2 here.
  hdrParams& projection = call.Prepare(0);
  projection.frameIndex = 1;
  projection.projectionSet = &call.set1;
  if (!call.Start(0, ProjectionWorkerEntry, kProjectionThreadSite)) {
    LogError("hdrTwoFrameCore:Projection thread create failed \n");
    call.Finish(HDR_FAILURE, result);
    return;
  }
  TwoFrameProjections(p, &call.set2, 2);
  call.Join(0);
  LogError("Profiling: HDR  after projections %ld microseconds\n", Lap(call_start));

  // A ring of 255 around the h4 x w4 interior of both images seeds the
  // reconstruction; the outermost ring stays 0.
  for (uint8_t* image : {p->mask, p->marker}) {
    memset(image + pitch * 1 + 1, 255, size_t{w4} + 2);
    memset(image + pitch * (size_t{h4} + 2) + 1, 255, size_t{w4} + 2);
    for (size_t y = 1; y <= size_t{h4} + 2; ++y) {
      image[y * pitch + 1] = 255;
      image[y * pitch + w4 + 2] = 255;
    }
  }
  if (diagnostics != nullptr && diagnostics->mask_before_fill != nullptr) {
    memcpy(diagnostics->mask_before_fill, p->mask, mask_bytes);
  }

  // Reconstruction on a worker while this thread correlates: the worker
  // touches only mask and marker, the correlations only read the sets.
  call.Prepare(0);
  if (!call.Start(0, ImfillWorkerEntry, kImfillThreadSite)) {
    LogError("hdrTwoFrameCore:imfill thread create failed \n");
    call.Finish(HDR_FAILURE, result);
    return;
  }
  const CorrelationGeometry geometry = TwoFrameCorrelationGeometry(w, h, p->mvRangeDivisor);
  const uint32_t correlation_status =
      CorrelateProjections(call.set1, call.set2, geometry, &call.raw);
  FreeProjections(&call.set1, &call.set2);
  if (correlation_status != 0) {
    LogError("hdrtwoframecore:Motion correlation failed \n");
    call.Finish(HDR_FAILURE, result);
    return;
  }
  CorrectMotionVector(&call.raw, &call.corrected);
  status = call.Join(0);
  if (diagnostics != nullptr) {
    diagnostics->raw = call.raw;
    diagnostics->corrected = call.corrected;
    diagnostics->grids_written = true;
    if (diagnostics->mask_after_fill != nullptr) {
      memcpy(diagnostics->mask_after_fill, p->mask, mask_bytes);
    }
  }
  if (status != HDR_SUCCESS) {
    // A failed reconstruction leaves the bordered mask, which the fusion
    // would misread as the compact one.
    call.Finish(status, result);
    return;
  }
  LogError("Profiling: HDR  correlation done ,im fill thread joined %ld microseconds\n",
           Lap(call_start));

  Release(p->marker);
  p->marker = nullptr;
  p->motionVectors = &call.corrected.vertical[0];

  // Fusion in two stripes, the first a multiple of 16 rows.
  const uint32_t first_stripe_rows =
      ComputeFusionGeometry(w, h, p->mvRangeDivisor).first_stripe_rows;
  p->stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    p->stripeRows = i == 0 ? first_stripe_rows : h - p->stripeStart;
    call.Prepare(i);
    if (!call.Start(i, MotionCorrectionWorkerEntry, kMotionCorrectionThreadSite)) {
      LogError("hdrTwoFrameCore: Motion correction thread create failed %d\n", i);
      call.Finish(HDR_FAILURE, result);
      return;
    }
    p->stripeStart = p->stripeRows;
  }
  const int32_t stripe0 = call.Join(0);
  status = CombineStatus(stripe0, call.Join(1));
  if (status != HDR_SUCCESS) {
    call.Finish(status, result);
    return;
  }

  // Hand-over: the fused 16-bit planes become the tone map's input, the
  // caller's frame-1 planes its output.
  p->frame2Luma = reinterpret_cast<uint8_t*>(p->frame1Linear);
  p->frame2Chroma = reinterpret_cast<uint8_t*>(p->frame2Linear);
  LogError("Profiling: HDR  Motion correction and combine %ld microseconds\n", Lap(call_start));
  p->frame1Luma = call.entry_planes[0];
  p->frame1Chroma = call.entry_planes[1];
  status = TwoFrameTonemap(p, call_start);
  if (status == HDR_SUCCESS) LogError("Profiling: Tone mapping complete %ld \n", Lap(call_start));
  call.Finish(status, result);
}

}  // namespace hdr

extern "C" {

HDR_API void* hdrTwoframeColorCorrectionThread(void* arg) {
  if (arg != nullptr) hdr::RunColorStage(static_cast<hdrParams*>(arg));
  return nullptr;
}

HDR_API void* hdrTwoframeProjectionThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (p != nullptr) hdr::TwoFrameProjections(p, p->projectionSet, p->frameIndex);
  return nullptr;
}

HDR_API void* hdrTwoframeImfillThread(void* arg) {
  if (arg != nullptr) hdr::RunImfillStage(static_cast<hdrParams*>(arg));
  return nullptr;
}

HDR_API void* hdrTwoframeMotionCorrectionThread(void* arg) {
  if (arg != nullptr) hdr::RunMotionCorrectionStage(static_cast<hdrParams*>(arg));
  return nullptr;
}

HDR_API void hdrTwoFrameCore(hdrParams* params, int32_t* result) {
  hdr::TwoFrameCore(params, result, nullptr);
}

}  // extern "C"
