// The tool's calls into the library: the two jobs through the integrator API
// (taviro_hdr_api.h) on frames, with what the calls saw on the way (their
// diagnostics) for the debug pictures.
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
// its lines routed as InstallLog says; with `curves` not null, the call's
// block grid of tone curves (64 x 1024) lands there.
bool ToneMapSingle(Frame* frame, std::string* error, uint32_t threads = 2,
                   std::vector<uint32_t>* curves = nullptr);

// ---- Two frames ----

struct FuseSettings {
  GammaTables gamma;
  bool autoRatio = true;
  uint32_t ratio = 0;                 // sixteenths, 1..63, when not automatic
  uint32_t divisor = 0;               // the search divisor; 0: the library's default
  uint32_t motion = HDR_MOTION_GRID;  // an hdrMotionMode
};

constexpr uint32_t kFuseMinSize = 124;

// Whether the pipeline can run on this size with this divisor (0: the
// library's default), as the library's hdrSearchDivisorRange says; the
// message says what would work.
bool CheckFuseGeometry(uint32_t width, uint32_t height, uint32_t divisor, std::string* error);

// The two-frame pipeline's intermediate results, as the call reports them.
struct FuseStages {
  uint32_t ratio = 0;
  std::vector<uint8_t> maskBeforeFill;  // width / 4 x height / 4
  std::vector<uint8_t> maskAfterFill;   // the same, after the reconstruction
  hdrMotionGrid rawGrid{}, correctedGrid{};
  std::vector<uint16_t> fusedLuma;    // width x height, 10-bit
  std::vector<uint16_t> fusedChroma;  // height / 2 rows of width signed values
  std::vector<uint32_t> curves;       // 64 x 1024 smoothed tone curves
};

// hdrFuseFrames: frame 1 becomes the fused, tone-mapped frame. *ratio
// receives the exposure ratio used, in sixteenths; with `stages` not null,
// what the call saw on the way.
bool Fuse(Frame* frame1, Frame* frame2, const FuseSettings& settings, uint32_t* ratio,
          std::string* error, FuseStages* stages = nullptr);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_PIPELINES_H_
