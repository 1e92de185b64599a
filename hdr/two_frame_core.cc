// Two-frame driver: both frames to linear light side by side, the exposure
// ratio, both projections side by side, the mask reconstruction beside the
// 98 correlations and the grid correction, the fusion in two stripes, then
// the tone map into frame 1's planes. Each phase is a function over the
// call's work struct, run by the worker runner.
#include "hdr/two_frame_core.h"

#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "hdr/two_frame_tonemap.h"
#include "hdrcolorgamma/frame_converters.h"
#include "hdrfusion/fusion_stripe.h"
#include "hdrmotioncorrection/band_projections.h"
#include "hdrmotioncorrection/exposure_ratio.h"
#include "hdrmotioncorrection/mask_reconstruction.h"
#include "hdrmotioncorrection/motion_vector_correction.h"
#include "hdrmotioncorrection/overlap_ratio.h"
#include "hdrmotioncorrection/projection_correlation.h"
#include "hdrmotioncorrection/robust_motion.h"
#include "hdrtonemap/two_frame_remap.h"
#include "platform/call_context.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "platform/worker_runner.h"

namespace hdr {
namespace {

constexpr uint64_t kMaxBufferBytes = 0xFFFFFFFFu;  // sizes held in a 32-bit size_t
constexpr uint32_t kMaxTableEntry = 1023;          // scalematrix and histogram bins end here
constexpr uint32_t kInverseGammaEntries = 256;
constexpr uint32_t kGammaEntries = 4096;
// The largest ratio the record holds (six bits of sixteenths).
constexpr uint32_t kMaxRatio = 63;

struct TableEntry {
  const char* table;
  uint32_t index;
  uint32_t value;
};

// First entry above 1023 of the three inverse-gamma (or gamma) tables.
bool FindEntryAboveLimit(const hdrParams& p, bool gamma, TableEntry* found) {
  const uint32_t* const tables[3] = {gamma ? p.gammaR : p.invGammaR, gamma ? p.gammaG : p.invGammaG,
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
      LogError(
          "hdrTwoFrameCore: record rejected, linear frame of %ux%u exceeds 4294967295 "
          "bytes\n",
          w, h);
      break;
    case TwoFrameRejection::kWidthBeyondRuns:
      LogError(
          "hdrTwoFrameCore: record rejected, width %u above %u, too many column runs for "
          "the tone map\n",
          w, static_cast<unsigned>(kTwoFrameMaxWidth));
      break;
    case TwoFrameRejection::kHeightBeyondGrid:
      LogError(
          "hdrTwoFrameCore: record rejected, height %u above %u, too large for the block "
          "grid\n",
          h, static_cast<unsigned>(kTwoFrameMaxHeight));
      break;
    case TwoFrameRejection::kDivisorBelowNine:
      LogError("hdrTwoFrameCore: record rejected, mvRangeDivisor %u is below 9\n", d);
      break;
    case TwoFrameRejection::kGridTooSmall:
      LogError("hdrTwoFrameCore: record rejected, %ux%u too small for the motion grid\n", w, h);
      break;
    case TwoFrameRejection::kStripeTooShort:
      LogError(
          "hdrTwoFrameCore: record rejected, height %u leaves a fusion stripe below 16 "
          "rows\n",
          h);
      break;
    case TwoFrameRejection::kMarginTooLarge: {
      const FusionGeometry g = ComputeFusionGeometry(p.width, p.height, p.mvRangeDivisor);
      LogError(
          "hdrTwoFrameCore: record rejected, margin %u of mvRangeDivisor %u does not fit "
          "the second stripe of %u rows\n",
          static_cast<unsigned>(g.margin), d,
          static_cast<unsigned>(p.height - g.first_stripe_rows));
      break;
    }
    case TwoFrameRejection::kVerticalRange: {
      const CorrelationGeometry g = TwoFrameCorrelationGeometry(p.width, p.height, d);
      LogError(
          "hdrTwoFrameCore: record rejected, search range %u (height %u / mvRangeDivisor "
          "%u) exceeds its window of %u columns\n",
          static_cast<unsigned>(g.range_y), h, d, static_cast<unsigned>(g.lx));
      break;
    }
    case TwoFrameRejection::kHorizontalRange: {
      const CorrelationGeometry g = TwoFrameCorrelationGeometry(p.width, p.height, d);
      LogError(
          "hdrTwoFrameCore: record rejected, search range %u (width %u / mvRangeDivisor "
          "%u) exceeds its window of %u rows\n",
          static_cast<unsigned>(g.range_x), w, d, static_cast<unsigned>(g.ly));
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
    case TwoFrameRejection::kNone: break;
  }
}

// The stages of the workers with their failure lines; shared by the
// exported thread entries and the driver's workers.
Status ReconstructWithLine(uint8_t* mask, uint8_t* marker, uint32_t rows, uint32_t cols) {
  const int32_t result = Reconstruct(mask, marker, rows, cols);
  if (result != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeImfillThread");
  return Status::FromResult(result);
}

Status FuseStripeWithLine(const FusionInputs& inputs, uint32_t start, uint32_t rows) {
  const int32_t result = FuseStripe(inputs, start, rows);
  if (result != HDR_SUCCESS) LogError("%s: failed", "hdrTwoframeMotionCorrectionThread");
  return Status::FromResult(result);
}

// With the lookups in vector lanes a row of frame 1 costs about 1.8 times
// one of frame 2 (the full YCbCr to RGB, three lookups and a weight against
// green and one lookup; 6.2 and 3.4 ms a frame at 12 MP), so the conversion
// worker takes the first three quarters of frame 1 and the driver frame 2
// and the last quarter; both then finish at about the same time. A multiple
// of 4 keeps each block row of the mask with one of them.
uint32_t Frame1WorkerRows(uint32_t height) { return (height / 4 * 3) & ~3u; }

// Block rows of the robust mode's ratio estimates: the first one only seeds
// the projections of the whole-frame search; the one on the overlap, from
// every other block row, keeps some ten thousand blocks at 896 x 480.
constexpr uint32_t kSeedRatioRowStep = 4;
constexpr uint32_t kOverlapRatioRowStep = 2;

// Laps are logged with %ld, as long.
long Lap(int64_t call_start) { return static_cast<long>(ProfileLap(call_start)); }

// Everything one call owns between its record check and its return, under
// its own names. The record mirrors the buffers in the fields the record API
// names for them (frame1Linear, frame2Linear, mask, marker), so that every
// worker's copy carries them as that API promises; the stages read them
// from here.
struct TwoFrameWork {
  hdrParams* record = nullptr;
  ConstFrame8 frame1;  // the caller's frame 1, read by the conversions and the fusion
  ConstFrame8 frame2;  // the caller's frame 2, only read
  Frame8 output;       // where the tone map writes: frame 1's planes unless the caller chose
  uint32_t width = 0, height = 0;
  int64_t call_start = 0;
  Timeline* timeline = nullptr;
  hdrDiagnostics* diagnostics = nullptr;

  // Linear green planes, width x height; after the fusion the first holds
  // the fused 10-bit luma and the second the fused signed chroma.
  uint16_t* linear1 = nullptr;
  uint16_t* linear2 = nullptr;
  // Column-sum and row-sum profiles of each frame, each block one allocation
  // of eight arrays back to back.
  hdrProjectionSet set1{}, set2{};
  // The bordered quarter-resolution highlight mask and the reconstruction's
  // marker, (width / 4 + 4) x (height / 4 + 4); after the reconstruction the
  // mask's first (width / 4) x (height / 4) bytes hold the filled mask (in the
  // robust mode, after the alignment, the mask before the fill).
  uint8_t* mask = nullptr;
  uint8_t* marker = nullptr;
  size_t mask_pitch = 0, mask_bytes = 0;
  hdrMotionGrid raw{}, corrected{};

  // The robust mode: whether the ratio is estimated, the whole-frame shift,
  // each cell's clipped share and confidence.
  bool robust = false;
  bool estimate_ratio = false;
  GlobalShift global{};
  uint32_t clipped_shares[49] = {};
  MotionConfidence confidence{};

  Plane16 Linear1() const { return PackedPlane(linear1, width, height); }
  Plane16 Linear2() const { return PackedPlane(linear2, width, height); }
  Plane16 FusedLuma() const { return Linear1(); }
  PlaneS16 FusedChroma() const {
    return PackedPlane(reinterpret_cast<int16_t*>(linear2), width, height / 2);
  }
  const uint32_t* InverseGamma(int c) const {
    return c == 0 ? record->invGammaR : c == 1 ? record->invGammaG : record->invGammaB;
  }
  const uint32_t* Gamma(int c) const {
    return c == 0 ? record->gammaR : c == 1 ? record->gammaG : record->gammaB;
  }
  bool Timed() const { return timeline != nullptr && timeline->on(); }
};

// --- allocation --------------------------------------------------------------

Status AllocateBuffers(TwoFrameWork* work) {
  hdrParams* p = work->record;
  const uint32_t w = work->width, h = work->height;
  const size_t linear_bytes = size_t{2} * w * h;
  work->linear1 = static_cast<uint16_t*>(AllocateLarge(linear_bytes, kTwoFrameLinear1Site));
  if (work->linear1 != nullptr) {
    work->linear2 = static_cast<uint16_t*>(AllocateLarge(linear_bytes, kTwoFrameLinear2Site));
  }
  p->frame1Linear = work->linear1;
  p->frame2Linear = work->linear2;
  // An odd-length last correlation window reads on into the next array of
  // the same block, so each block is one allocation of eight arrays.
  if (work->linear2 != nullptr) {
    work->set1.bandColumnSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * w, sizeof(uint32_t), kTwoFrameColumnSums1Site));
  }
  if (work->set1.bandColumnSums[0] != nullptr) {
    work->set1.stripeRowSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * h, sizeof(uint32_t), kTwoFrameRowSums1Site));
  }
  if (work->set1.stripeRowSums[0] != nullptr) {
    work->set2.bandColumnSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * w, sizeof(uint32_t), kTwoFrameColumnSums2Site));
  }
  if (work->set2.bandColumnSums[0] != nullptr) {
    work->set2.stripeRowSums[0] = static_cast<uint32_t*>(
        AllocateZeroed(size_t{8} * h, sizeof(uint32_t), kTwoFrameRowSums2Site));
  }
  if (work->set2.stripeRowSums[0] == nullptr) {
    LogError("hdrTwoFrameCore: Memory allocation failed for projections \n");
    return Status::NoMemory();
  }
  for (hdrProjectionSet* set : {&work->set1, &work->set2}) {
    for (uint32_t k = 1; k < 8; ++k) {
      set->bandColumnSums[k] = set->bandColumnSums[0] + size_t{k} * w;
      set->stripeRowSums[k] = set->stripeRowSums[0] + size_t{k} * h;
    }
  }

  work->mask_pitch = size_t{w / 4} + 4;
  work->mask_bytes = work->mask_pitch * (size_t{h / 4} + 4);
  work->mask = static_cast<uint8_t*>(AllocateZeroed(work->mask_bytes, 1, kTwoFrameMaskSite));
  if (work->mask != nullptr) {
    work->marker = static_cast<uint8_t*>(AllocateZeroed(work->mask_bytes, 1, kTwoFrameMarkerSite));
  }
  p->mask = work->mask;
  p->marker = work->marker;
  if (work->marker == nullptr) {
    LogError("hdrTwoFrameCore: Memory allocation failed for mask and marker \n");
    return Status::NoMemory();
  }
  return Status::Ok();
}

// The common exit: every buffer released and its field null, the fields
// that would point at storage gone with the call null too.
void ReleaseBuffers(TwoFrameWork* work) {
  hdrParams* p = work->record;
  Release(work->linear1);
  Release(work->linear2);
  Release(work->marker);
  Release(work->mask);
  work->linear1 = work->linear2 = nullptr;
  work->mask = work->marker = nullptr;
  p->frame1Linear = p->frame2Linear = nullptr;
  p->mask = p->marker = nullptr;
  FreeProjections(&work->set1, &work->set2);
  p->motionVectors = nullptr;
  p->histograms = nullptr;
}

// --- conversion --------------------------------------------------------------

// Frame 1's rows first .. end - 1 with their mask rows.
int32_t ConvertFrame1Rows(const TwoFrameWork& work, uint32_t first, uint32_t end) {
  return ConvertFrameRows(work.frame1, work.InverseGamma(0), work.InverseGamma(1),
                          work.InverseGamma(2), work.mask, work.linear1, 1,
                          work.record->chromaOrder, first, end);
}

struct ConversionWorker {
  hdrParams copy;  // frameIndex 1
  const TwoFrameWork* work;
  uint32_t end_row;  // frame 1's rows 0 .. end_row - 1
};

Status RunConversionWorker(ConversionWorker* w) {
  if (WorkersOnThreads()) {
    // Frame 1 may still sit in the cache of the thread that filled it: from
    // memory its rows come 2 to 3 times faster than from another core.
    const ConstFrame8& f = w->work->frame1;
    EvictRows(f.luma.data, f.luma.stride, f.luma.width, 0, w->end_row);
    EvictRows(f.chroma.data, f.chroma.stride, f.chroma.width, 0, w->end_row / 2);
  }
  return Status::FromResult(ConvertFrame1Rows(*w->work, 0, w->end_row));
}

// The calling thread's share: frame 2, whose result is not examined by the
// record API's driver (this one reports it), then frame 1's last rows.
struct ConversionOwn {
  const TwoFrameWork* work;
  uint32_t first_row;
  int32_t frame1, frame2;
};

Status RunConversionOwn(ConversionOwn* own) {
  const TwoFrameWork& work = *own->work;
  own->frame2 = ConvertFrameRows(work.frame2, work.InverseGamma(0), work.InverseGamma(1),
                                 work.InverseGamma(2), work.mask, work.linear2, 2,
                                 work.record->chromaOrder, 0, work.height);
  own->frame1 = ConvertFrame1Rows(work, own->first_row, work.height);
  return Status::Ok();
}

Status ConvertFrames(TwoFrameWork* work) {
  ConversionWorker worker{*work->record, work, Frame1WorkerRows(work->height)};
  worker.copy.frameIndex = 1;
  ConversionOwn own{work, worker.end_row, HDR_SUCCESS, HDR_SUCCESS};
  Phase phase(HDR_PHASE_CONVERSION, kColorThreadSite, Channel::kLog,
              "hdrTwoFrameCore:color correction thread create failed \n");
  phase.AddWorker(MakeTask<ConversionWorker, RunConversionWorker>(&worker))
      .SetCaller(MakeTask<ConversionOwn, RunConversionOwn>(&own));
  // The worker's status is frame 1's first rows'; the frame-1 line stands
  // for both parts of frame 1.
  const Status started = RunPhase(phase, work->timeline);
  if (started.cause() == Cause::kThreadStart) return started;
  const Status frame1 = started.And(Status::FromResult(own.frame1));
  if (!frame1.ok()) LogError("%s: failed", "hdrTwoframeColorCorrectionThread");
  const Status status = frame1.And(Status::FromResult(own.frame2));
  if (!status.ok()) return status;
  if (uint8_t* before = DiagnosticsBuffer(work->diagnostics, &hdrDiagnostics::maskBeforeFill)) {
    // The interior the conversion filled, without the border.
    const size_t w4 = work->width / 4;
    for (size_t r = 0; r < work->height / 4; ++r) {
      memcpy(before + r * w4, work->mask + (r + 2) * work->mask_pitch + 2, w4);
    }
    MarkDiagnostics(work->diagnostics, HDR_DIAGNOSTICS_MASK_BEFORE_FILL);
  }
  LogProfile("Profiling: HDR  After color conversion frame1 &2 %ld microseconds\n",
             Lap(work->call_start));
  return status;
}

// --- exposure ratio ----------------------------------------------------------

Status FindRatio(TwoFrameWork* work) {
  hdrParams* p = work->record;
  const int64_t begin = work->Timed() ? work->timeline->Now() : 0;
  uint32_t source = HDR_RATIO_GIVEN;
  work->estimate_ratio = p->ratioMode == 1 || p->lumaRatio == 0;
  if (work->estimate_ratio) {
    // The robust mode measures the ratio again on the overlap; its first
    // projections need only a rough one, from every fourth block row.
    const RatioEstimate e =
        work->robust ? EstimateOverlapRatio(work->Linear1(), work->Linear2(), p->invGammaG, 0, 0,
                                            kSeedRatioRowStep)
                     : EstimateExposureRatio(work->Linear1(), work->Linear2(), p->invGammaG);
    p->ratioLowThreshold = e.low;
    p->ratioHighThreshold = e.high;
    p->lumaRatio = e.ratio;
    source = e.blocks == 0 ? HDR_RATIO_NO_ESTIMATE
             : e.limited   ? HDR_RATIO_LIMITED
                           : HDR_RATIO_ESTIMATED;
  } else if (p->lumaRatio > kMaxRatio) {
    LogError("hdrTwoFrameCore: Ratio passed in for main image not correct exceeding 63 \n");
    return Status::Failed();
  }
  uint32_t* ratio = DiagnosticsField(work->diagnostics, &hdrDiagnostics::ratio);
  uint32_t* ratio_source = DiagnosticsField(work->diagnostics, &hdrDiagnostics::ratioSource);
  if (ratio != nullptr && ratio_source != nullptr) {
    *ratio = p->lumaRatio;
    *ratio_source = source;
    MarkDiagnostics(work->diagnostics, HDR_DIAGNOSTICS_RATIO);
  }
  if (work->Timed()) work->timeline->AddLap(HDR_PHASE_RATIO, begin, work->timeline->Now());
  LogProfile("Profiling: HDR  luma ratio complete %ld microseconds\n", Lap(work->call_start));
  return Status::Ok();
}

// --- projections -------------------------------------------------------------

struct ProjectionWorker {
  hdrParams copy;  // frameIndex 1, projectionSet = set 1
  const TwoFrameWork* work;
};

// After its projections each side evicts its linear plane, which the fusion
// workers rewrite next, stripe by stripe, from other cores.
void EvictLinear(const uint16_t* plane, const TwoFrameWork& work) {
  if (WorkersOnThreads()) EvictFromCaches(plane, size_t{2} * work.width * work.height);
}

Status RunProjectionWorker(ProjectionWorker* w) {
  ProjectFrame(w->work->Linear1(), Exposure::kReference, 0, w->copy.projectionSet);
  EvictLinear(w->work->linear1, *w->work);
  return Status::Ok();
}

Status RunProjectionOwn(TwoFrameWork* work) {
  ProjectFrame(work->Linear2(), Exposure::kScaled, work->record->lumaRatio, &work->set2);
  EvictLinear(work->linear2, *work);
  return Status::Ok();
}

Status ProjectFrames(TwoFrameWork* work) {
  ProjectionWorker worker{*work->record, work};
  worker.copy.frameIndex = 1;
  worker.copy.projectionSet = &work->set1;
  Phase phase(HDR_PHASE_PROJECTIONS, kProjectionThreadSite, Channel::kLog,
              "hdrTwoFrameCore:Projection thread create failed \n");
  phase.AddWorker(MakeTask<ProjectionWorker, RunProjectionWorker>(&worker))
      .SetCaller(MakeTask<TwoFrameWork, RunProjectionOwn>(work));
  const Status status = RunPhase(phase, work->timeline);
  if (!status.ok()) return status;
  LogProfile("Profiling: HDR  after projections %ld microseconds\n", Lap(work->call_start));
  return status;
}

// --- alignment (robust mode) -------------------------------------------------

// A worker's share: each cell's clipped share, then the mask packed for the
// blend, as the fill leaves it (no fill runs here): its rows move up in
// place, each landing before where it was read.
Status RunMaskWorker(TwoFrameWork* work) {
  const uint32_t w4 = work->width / 4, h4 = work->height / 4;
  const uint8_t* interior = work->mask + 2 * work->mask_pitch + 2;
  CellClippedShares(interior, work->mask_pitch, w4, h4, work->clipped_shares);
  for (uint32_t r = 0; r < h4; ++r) {
    memmove(work->mask + size_t{r} * w4, interior + r * work->mask_pitch, w4);
  }
  return Status::Ok();
}

// The calling thread's share meanwhile: the whole-frame shift.
Status RunGlobalShiftOwn(TwoFrameWork* work) {
  const CorrelationGeometry g =
      TwoFrameCorrelationGeometry(work->width, work->height, work->record->mvRangeDivisor);
  if (FindGlobalShift(work->set1, work->set2, work->width, work->height, g.range_y, g.range_x,
                      &work->global) != 0) {
    return Status::Failed(Cause::kNoMemory);
  }
  return Status::Ok();
}

// One part of the ratio on the overlap: frame 1's rows y_begin to y_end.
struct OverlapPart {
  const TwoFrameWork* work;
  uint32_t y_begin, y_end;
  OverlapSums sums;
};

Status RunOverlapPart(OverlapPart* part) {
  const TwoFrameWork& work = *part->work;
  part->sums = SumOverlapBlocks(work.Linear1(), work.Linear2(), work.record->invGammaG,
                                work.global.horizontal, work.global.vertical, kOverlapRatioRowStep,
                                part->y_begin, part->y_end);
  return Status::Ok();
}

// Frame 2's profiles again with the new ratio, and the shift from them.
Status RunReprojectionOwn(TwoFrameWork* work) {
  memset(work->set2.bandColumnSums[0], 0, size_t{8} * work->width * sizeof(uint32_t));
  memset(work->set2.stripeRowSums[0], 0, size_t{8} * work->height * sizeof(uint32_t));
  ProjectFrame(work->Linear2(), Exposure::kScaled, work->record->lumaRatio, &work->set2);
  return RunGlobalShiftOwn(work);
}

// Each cell's clipped share and the packed mask beside the whole-frame
// shift; when the ratio is estimated, the ratio on the overlap in two
// halves; frame 2's profiles and the shift again when it changed.
Status AlignFrames(TwoFrameWork* work) {
  if (!work->robust) return Status::Ok();
  const char* const start_failure = "hdrTwoFrameCore: alignment thread create failed \n";
  Phase shift(HDR_PHASE_ALIGNMENT, kProjectionThreadSite, Channel::kLog, start_failure);
  shift.AddWorker(MakeTask<TwoFrameWork, RunMaskWorker>(work))
      .SetCaller(MakeTask<TwoFrameWork, RunGlobalShiftOwn>(work));
  Status status = RunPhase(shift, work->timeline);
  if (status.ok() && work->estimate_ratio) {
    const uint32_t split = OverlapSplitRow(work->height, kOverlapRatioRowStep);
    OverlapPart top{work, 0, split, {}}, bottom{work, split, work->height, {}};
    Phase overlap(HDR_PHASE_ALIGNMENT, kProjectionThreadSite, Channel::kLog, start_failure);
    overlap.AddWorker(MakeTask<OverlapPart, RunOverlapPart>(&top))
        .SetCaller(MakeTask<OverlapPart, RunOverlapPart>(&bottom));
    status = RunPhase(overlap, work->timeline);
    if (status.ok()) {
      const OverlapSums sums{top.sums.accumulator + bottom.sums.accumulator,
                             top.sums.count + bottom.sums.count};
      hdrParams* p = work->record;
      const RatioEstimate e = OverlapRatioOf(sums, p->invGammaG);
      uint32_t* ratio = DiagnosticsField(work->diagnostics, &hdrDiagnostics::ratio);
      uint32_t* ratio_source = DiagnosticsField(work->diagnostics, &hdrDiagnostics::ratioSource);
      if (ratio != nullptr && ratio_source != nullptr && e.blocks != 0) {
        *ratio = e.ratio;
        *ratio_source = e.limited ? HDR_RATIO_LIMITED : HDR_RATIO_ESTIMATED;
      }
      if (e.blocks != 0 && e.ratio != p->lumaRatio) {
        p->lumaRatio = e.ratio;
        Phase again(HDR_PHASE_ALIGNMENT, kProjectionThreadSite, Channel::kLog, start_failure);
        again.SetCaller(MakeTask<TwoFrameWork, RunReprojectionOwn>(work));
        status = RunPhase(again, work->timeline);
      }
    }
  }
  if (!status.ok()) {
    LogError("hdrtwoframecore:Motion correlation failed \n");
    return status;
  }
  LogProfile("Profiling: HDR  global alignment %ld microseconds\n", Lap(work->call_start));
  return status;
}

// --- motion: correlations and grid correction beside the reconstruction ------

struct ReconstructionWorker {
  hdrParams copy;
  const TwoFrameWork* work;
};

Status RunReconstructionWorker(ReconstructionWorker* w) {
  return ReconstructWithLine(w->work->mask, w->work->marker, w->work->height / 4,
                             w->work->width / 4);
}

// The robust mode's correlations: the same 98 shifts, each with its
// confidence.
uint32_t CorrelateWithConfidence(TwoFrameWork* work, const CorrelationGeometry& g) {
  const hdrProjectionSet& set1 = work->set1;
  const hdrProjectionSet& set2 = work->set2;
  uint32_t status = 0;
  CurveMeasure m;
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t b = 0; b < 7; ++b) {
      const uint32_t cell = 7 * b + k;
      status |= MeasureCorrelation(set1.bandColumnSums[b] + size_t{k} * g.sx,
                                   set2.bandColumnSums[b] + size_t{k} * g.sx, g.lx, g.range_y, &m);
      work->raw.horizontal[cell] = m.shift;
      work->confidence.horizontal[cell] = CellConfidence(m, work->clipped_shares[cell]);
    }
    for (uint32_t b = 0; b < 7; ++b) {
      const uint32_t cell = 7 * k + b;
      status |= MeasureCorrelation(set1.stripeRowSums[b] + size_t{k} * g.sy,
                                   set2.stripeRowSums[b] + size_t{k} * g.sy, g.ly, g.range_x, &m);
      work->raw.vertical[cell] = m.shift;
      work->confidence.vertical[cell] = CellConfidence(m, work->clipped_shares[cell]);
    }
  }
  return status;
}

// The calling thread's share: the 98 correlations, the sets released, the
// grid corrected (in the robust mode from the robust grid).
Status RunMotionOwn(TwoFrameWork* work) {
  const CorrelationGeometry geometry =
      TwoFrameCorrelationGeometry(work->width, work->height, work->record->mvRangeDivisor);
  const uint32_t failed = work->robust
                              ? CorrelateWithConfidence(work, geometry)
                              : CorrelateProjections(work->set1, work->set2, geometry, &work->raw);
  FreeProjections(&work->set1, &work->set2);
  if (failed != 0) {
    // Its temporary arrays are the only thing a correlation can miss.
    LogError("hdrtwoframecore:Motion correlation failed \n");
    return Status::Failed(Cause::kNoMemory);
  }
  if (work->robust) {
    hdrMotionGrid robust;
    RobustGrid(work->raw, work->confidence, work->global, &robust);
    CorrectMotionVector(&robust, &work->corrected);
  } else {
    CorrectMotionVector(&work->raw, &work->corrected);
  }
  return Status::Ok();
}

Status MeasureMotion(TwoFrameWork* work) {
  ReconstructionWorker worker{*work->record, work};
  Phase phase(HDR_PHASE_MOTION, kReconstructionThreadSite, Channel::kLog,
              "hdrTwoFrameCore:imfill thread create failed \n");
  // The robust blend follows the mask before the fill: it has no fill to run.
  if (!work->robust) {
    PaintReconstructionRing(work->mask, work->marker, work->width / 4, work->height / 4);
    phase.AddWorker(MakeTask<ReconstructionWorker, RunReconstructionWorker>(&worker));
  }
  phase.SetCaller(MakeTask<TwoFrameWork, RunMotionOwn>(work));
  const Status status = RunPhase(phase, work->timeline);
  hdrDiagnostics* d = work->diagnostics;
  // The four grids are one field of the struct's reach: the last one held.
  if (status.ok() && DiagnosticsField(d, &hdrDiagnostics::motionHorizontal) != nullptr) {
    memcpy(d->motionRawVertical, work->raw.vertical, sizeof(work->raw.vertical));
    memcpy(d->motionRawHorizontal, work->raw.horizontal, sizeof(work->raw.horizontal));
    memcpy(d->motionVertical, work->corrected.vertical, sizeof(work->corrected.vertical));
    memcpy(d->motionHorizontal, work->corrected.horizontal, sizeof(work->corrected.horizontal));
    MarkDiagnostics(d, HDR_DIAGNOSTICS_MOTION);
  }
  if (status.ok() && work->robust &&
      DiagnosticsField(d, &hdrDiagnostics::motionGlobalHorizontal) != nullptr) {
    memcpy(d->motionConfidenceVertical, work->confidence.vertical, 49);
    memcpy(d->motionConfidenceHorizontal, work->confidence.horizontal, 49);
    d->motionGlobalVertical = work->global.vertical;
    d->motionGlobalHorizontal = work->global.horizontal;
    MarkDiagnostics(d, HDR_DIAGNOSTICS_MOTION_CONFIDENCE);
  }
  // The robust mode blends under the mask before the fill: no filled mask.
  uint8_t* after =
      status.ok() && !work->robust ? DiagnosticsBuffer(d, &hdrDiagnostics::maskAfterFill) : nullptr;
  if (after != nullptr) {
    memcpy(after, work->mask, size_t{work->width / 4} * (work->height / 4));
    MarkDiagnostics(d, HDR_DIAGNOSTICS_MASK_AFTER_FILL);
  }
  // A failed reconstruction leaves the bordered mask, which the fusion would
  // misread as the compact one: the call ends.
  if (!status.ok()) return status;
  LogProfile("Profiling: HDR  correlation done ,im fill thread joined %ld microseconds\n",
             Lap(work->call_start));
  Release(work->marker);
  work->marker = nullptr;
  work->record->marker = nullptr;
  return status;
}

// --- fusion ------------------------------------------------------------------

struct FusionWorker {
  hdrParams copy;  // stripeStart, stripeRows
  const FusionInputs* inputs;
};

Status RunFusionWorker(FusionWorker* w) {
  return FuseStripeWithLine(*w->inputs, w->copy.stripeStart, w->copy.stripeRows);
}

Status Fuse(TwoFrameWork* work) {
  hdrParams* p = work->record;
  FusionInputs inputs;
  inputs.frame1 = work->frame1;
  inputs.frame2 = work->frame2;
  for (int c = 0; c < 3; ++c) {
    inputs.inverse_gamma[c] = work->InverseGamma(c);
    inputs.gamma[c] = work->Gamma(c);
  }
  inputs.ratio = p->lumaRatio;
  inputs.chroma_order = p->chromaOrder;
  inputs.divisor = p->mvRangeDivisor;
  inputs.motion = &work->corrected.vertical[0];
  inputs.mask = work->mask;
  inputs.guard_clipped = work->robust;
  inputs.fused_luma = work->FusedLuma();
  inputs.fused_chroma = work->FusedChroma();

  p->motionVectors = &work->corrected.vertical[0];
  const uint32_t first_stripe_rows =
      ComputeFusionGeometry(work->width, work->height, p->mvRangeDivisor).first_stripe_rows;
  FusionWorker workers[2];
  Phase phase(HDR_PHASE_FUSION, kFusionThreadSite, Channel::kLog,
              "hdrTwoFrameCore: Motion correction thread create failed ", true);
  p->stripeStart = 0;
  for (int i = 0; i < 2; ++i) {
    p->stripeRows = i == 0 ? first_stripe_rows : work->height - p->stripeStart;
    workers[i] = FusionWorker{*p, &inputs};
    phase.AddWorker(MakeTask<FusionWorker, RunFusionWorker>(&workers[i]));
    p->stripeStart = p->stripeRows;
  }
  const Status status = RunPhase(phase, work->timeline);
  if (!status.ok()) return status;
  // Either fused plane alone when only one is asked for.
  hdrDiagnostics* d = work->diagnostics;
  if (uint16_t* luma = DiagnosticsBuffer(d, &hdrDiagnostics::fusedLuma)) {
    memcpy(luma, work->linear1, size_t{2} * work->width * work->height);
    MarkDiagnostics(d, HDR_DIAGNOSTICS_FUSED_PLANES);
  }
  if (int16_t* chroma = DiagnosticsBuffer(d, &hdrDiagnostics::fusedChroma)) {
    memcpy(chroma, work->linear2, size_t{2} * work->width * (work->height / 2));
    MarkDiagnostics(d, HDR_DIAGNOSTICS_FUSED_PLANES);
  }
  LogProfile("Profiling: HDR  Motion correction and combine %ld microseconds\n",
             Lap(work->call_start));
  return status;
}

// --- tone map ----------------------------------------------------------------

Status ToneMap(TwoFrameWork* work) {
  // The fused 16-bit planes are the tone map's input, the caller's output
  // planes (frame 1's, unless it chose others) its output.
  const TonemapPlanes planes{work->FusedLuma(), work->FusedChroma(), work->output};
  const Status status =
      TwoFrameTonemap(work->record, planes, work->call_start, work->timeline, work->diagnostics);
  if (status.ok()) LogProfile("Profiling: Tone mapping complete %ld \n", Lap(work->call_start));
  return status;
}

}  // namespace

void PaintReconstructionRing(uint8_t* mask, uint8_t* marker, uint32_t w4, uint32_t h4) {
  const size_t pitch = size_t{w4} + 4;
  for (uint8_t* image : {mask, marker}) {
    memset(image + pitch * 1 + 1, 255, size_t{w4} + 2);
    memset(image + pitch * (size_t{h4} + 2) + 1, 255, size_t{w4} + 2);
    for (size_t y = 1; y <= size_t{h4} + 2; ++y) {
      image[y * pitch + 1] = 255;
      image[y * pitch + w4 + 2] = 255;
    }
  }
}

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

Status TwoFrameCore(hdrParams* params, const TwoFramePlanes* planes, hdrDiagnostics* diagnostics,
                    MotionMode mode) {
  if (params == nullptr) {
    LogError("hdrTwoFrameCore: null record\n");
    return Status::Failed();
  }
  const TwoFrameRejection why = TwoFrameCoreRejection(*params);
  if (why != TwoFrameRejection::kNone) {
    LogRejection(why, *params);
    return Status::Failed();
  }

  Timeline timeline(diagnostics);
  TwoFrameWork work;
  work.record = params;
  work.width = params->width;
  work.height = params->height;
  if (planes != nullptr) {
    work.frame1 = planes->frame1;
    work.frame2 = planes->frame2;
    work.output = planes->output;
  } else {
    work.output =
        PackedFrame(params->frame1Luma, params->frame1Chroma, work.width, work.height, kH2V2);
    work.frame1 = work.output;
    work.frame2 = PackedFrame<const uint8_t>(params->frame2Luma, params->frame2Chroma, work.width,
                                             work.height, kH2V2);
  }
  work.call_start = ProfileStart();
  work.timeline = &timeline;
  work.diagnostics = diagnostics;
  work.robust = mode == MotionMode::kRobust;

  Status status = AllocateBuffers(&work);
  // AlignFrames does nothing outside the robust mode.
  for (Status (*phase)(TwoFrameWork*) :
       {ConvertFrames, FindRatio, ProjectFrames, AlignFrames, MeasureMotion, Fuse, ToneMap}) {
    if (!status.ok()) break;
    status = phase(&work);
  }
  ReleaseBuffers(&work);
  return status;
}

}  // namespace hdr

extern "C" {

HDR_API void* hdrTwoframeColorCorrectionThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (p == nullptr) return nullptr;
  const hdr::ConstFrame8 frame = hdr::PackedFrame<const uint8_t>(p->frame1Luma, p->frame1Chroma,
                                                                 p->width, p->height, hdr::kH2V2);
  if (hdr::ConvertFrameRows(frame, p->invGammaR, p->invGammaG, p->invGammaB, p->mask,
                            p->frame1Linear, p->frameIndex, p->chromaOrder, 0,
                            p->height) != HDR_SUCCESS) {
    hdr::LogError("%s: failed", "hdrTwoframeColorCorrectionThread");
  }
  return nullptr;
}

HDR_API void* hdrTwoframeProjectionThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (p == nullptr) return nullptr;
  const uint32_t w = p->width, h = p->height;
  if (p->frameIndex == 1 || p->frameIndex == 2) {
    const uint16_t* linear = p->frameIndex == 1 ? p->frame1Linear : p->frame2Linear;
    hdr::ProjectFrame(hdr::PackedPlane(linear, w, h),
                      p->frameIndex == 1 ? hdr::Exposure::kReference : hdr::Exposure::kScaled,
                      p->lumaRatio, p->projectionSet);
  } else {
    hdr::MergeProjections(w, h, p->projectionSet);
  }
  return nullptr;
}

HDR_API void* hdrTwoframeImfillThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (p != nullptr) {
    const hdr::Status unused =
        hdr::ReconstructWithLine(p->mask, p->marker, p->height / 4, p->width / 4);
    (void)unused;
  }
  return nullptr;
}

HDR_API void* hdrTwoframeMotionCorrectionThread(void* arg) {
  hdrParams* p = static_cast<hdrParams*>(arg);
  if (p != nullptr && hdr::FuseRecordStripe(p) != HDR_SUCCESS) {
    hdr::LogError("%s: failed", "hdrTwoframeMotionCorrectionThread");
  }
  return nullptr;
}

HDR_API void hdrTwoFrameCore(hdrParams* params, int32_t* result) {
  if (result == nullptr) return;
  // The record API's channels, whatever an integrator call whose sink never
  // returned left on this thread.
  hdr::SetCurrentCallContext(nullptr);
  *result = hdr::TwoFrameCore(params, nullptr, nullptr).result();
}

}  // extern "C"
