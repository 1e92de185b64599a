// The tool's calls into the library: the two jobs through the integrator API
// (taviro_hdr_api.h) on frames, and the two-frame pipeline run stage by stage
// through the exported stages so that its intermediate results can be shown.
#ifndef TAVIRO_HDR_TOOLS_PIPELINES_H_
#define TAVIRO_HDR_TOOLS_PIPELINES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "taviro_hdr_api.h"
#include "tools/frame.h"
#include "tools/gamma_tables.h"

namespace tool {

// ---- Single frame ----

// The block grid needs a few pixels per block, and the library's last row
// and column must stay on the grid.
constexpr uint32_t kSingleMinSize = 16;
constexpr uint32_t kSingleMaxSize = 30834;

bool CheckSingleSize(uint32_t width, uint32_t height, std::string* error);
// The frame as the integrator API takes it: packed planes, the tool's own.
hdrFrame ApiFrame(Frame* frame);
// hdrToneMapFrame on the frame, in place, on `threads` threads (1 or 2),
// its lines routed as InstallLog says.
bool ToneMapSingle(Frame* frame, std::string* error, uint32_t threads = 2);
// The block grid of tone curves the call would use (hdrHistogramProcess).
bool SingleFrameCurves(const Frame& frame, std::vector<uint32_t>* grid, std::string* error);

// ---- Two frames ----

struct FuseSettings {
  GammaTables gamma;
  bool autoRatio = true;
  uint32_t ratio = 0;     // sixteenths, 1..63, when not automatic
  uint32_t divisor = 0;   // mvRangeDivisor; 0 picks DefaultDivisor()
};

constexpr uint32_t kFuseMinSize = 124;
constexpr uint32_t kDefaultDivisor = 45;

// Whether the pipeline can run on this size with this divisor (the motion
// search must fit the correlation windows and the fusion's row margin the
// lower stripe); the message says what would work.
bool CheckFuseGeometry(uint32_t width, uint32_t height, uint32_t divisor, std::string* error);
// kDefaultDivisor, or the smallest larger one that fits the size (0: none).
uint32_t DefaultDivisor(uint32_t width, uint32_t height);

// Fills the record for a two-frame call on frame 1 (output, in place) and
// frame 2, both 4:2:0 in the same pair order.
void FillTwoFrameParams(Frame* frame1, Frame* frame2, const FuseSettings& settings,
                        hdrParams* params);

// hdrFuseFrames: frame 1 becomes the fused, tone-mapped frame. *ratio
// receives the exposure ratio used, in sixteenths.
bool Fuse(Frame* frame1, Frame* frame2, const FuseSettings& settings, uint32_t* ratio,
          std::string* error);

// The two-frame pipeline's intermediate results.
struct FuseStages {
  uint32_t ratio = 0;
  std::vector<uint8_t> maskBeforeFill;  // width / 4 x height / 4
  std::vector<uint8_t> maskAfterFill;   // the same, after the reconstruction
  hdrMotionGrid rawGrid{}, correctedGrid{};
  std::vector<uint16_t> fusedLuma;      // width x height, 10-bit
  std::vector<uint16_t> fusedChroma;    // height / 2 rows of width signed values
  std::vector<uint32_t> curves;         // 64 x 1024 smoothed tone curves
  Frame output;                         // the tone-mapped result
};

// Runs the stages one by one as the two-frame call does (conversion, ratio,
// projections, reconstruction, correlation and grid correction, fusion,
// histograms, curves, remapping) and keeps what each produced.
bool InspectFuse(const Frame& frame1, const Frame& frame2, const FuseSettings& settings,
                 FuseStages* stages, std::string* error);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_PIPELINES_H_
