/*
 * Connects the tool's frames and settings to the library's two-frame call. CheckFuseGeometry tells
 * in advance, in words for the user, whether a size and search divisor will do; Fuse does not
 * repeat that check and reports only the library's status. When the caller passes stages, Fuse
 * also lends the library buffers for its intermediate results and copies the rest out after
 * success.
 */
#include <cstring>

#include "tools/cli.h"
#include "tools/pipelines.h"

namespace tool {

// Asks the library for the smallest divisor this size allows and compares the user's with it. If
// the smallest were 50, a divisor of 45 would be refused with "use at least 50", while 0, the
// library default, passes.
bool CheckFuseGeometry(uint32_t width, uint32_t height, uint32_t divisor, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  uint32_t smallest = 0, chosen = 0;
  if (hdrSearchDivisorRange(width, height, &smallest, &chosen) != HDR_STATUS_OK) {
    *error = size + " is a size fusion does not take (both sides multiples of 4, at least " +
             std::to_string(kFuseMinSize) + "; see hdrFrame in taviro_hdr_api.h)";
    // Prepends the plainer reason to the general message, which is why the general one is built
    // first.
    if (width < kFuseMinSize || height < kFuseMinSize) *error = size + " is too small: " + *error;
    return false;
  }
  if (divisor != 0 && divisor < smallest) {
    *error = "--mv-divisor " + std::to_string(divisor) + " does not fit " + size +
             ": use at least " + std::to_string(smallest);
    return false;
  }
  return true;
}

// The options hold bare pointers into settings.gamma and into local buffers, so all of these must
// stay alive and unresized until hdrFuseFrames returns.
bool Fuse(Frame* frame1, Frame* frame2, const FuseSettings& settings, uint32_t* ratio,
          std::string* error, FuseStages* stages) {
  const hdrFrame f1 = ApiFrame(frame1), f2 = ApiFrame(frame2);
  hdrOptions options;
  hdrOptionsInit(&options);
  AttachLog(&options);
  options.ratio = settings.autoRatio ? 0 : settings.ratio;
  // 0 lets the library pick its default search.
  options.searchDivisor = settings.divisor;
  options.motion = settings.motion;
  for (size_t c = 0; c < 3; ++c) {
    options.inverseGamma[c] = settings.gamma.inverse[c].data();
    options.gamma[c] = settings.gamma.gamma[c].data();
  }
  hdrDiagnostics diagnostics;
  hdrDiagnosticsInit(&diagnostics);
  const uint32_t w = frame1->width, h = frame1->height;
  std::vector<int16_t> fused_chroma;
  if (stages != nullptr) {
    // One mask entry per 4x4 block: a 1920x1080 frame has 480 x 270 = 129600. The library writes
    // through bare pointers, so every buffer must have its full size before the call.
    stages->maskBeforeFill.assign(size_t{w / 4} * (h / 4), 0);
    stages->maskAfterFill.assign(size_t{w / 4} * (h / 4), 0);
    // 64 curves, one per block of the 8 x 8 layout, with 1024 entries each.
    stages->curves.assign(64 * 1024, 0);
    stages->fusedLuma.assign(size_t{w} * h, 0);
    // Pairs of 4:2:0 chroma: w/2 by h/2 samples of two values come to w * (h / 2) entries.
    fused_chroma.assign(size_t{w} * (h / 2), 0);
    diagnostics.maskBeforeFill = stages->maskBeforeFill.data();
    diagnostics.maskAfterFill = stages->maskAfterFill.data();
    diagnostics.toneCurves = stages->curves.data();
    diagnostics.fusedLuma = stages->fusedLuma.data();
    diagnostics.fusedChroma = fused_chroma.data();
    options.diagnostics = &diagnostics;
  }
  const hdrStatus status = hdrFuseFrames(&f1, &f2, &options, ratio);
  if (status != HDR_STATUS_OK) {
    *error = std::string("hdrFuseFrames failed: ") + hdrStatusString(status);
    return false;
  }
  if (stages != nullptr) {
    stages->ratio = diagnostics.ratio;
    // 49 is the 7 x 7 motion grid. These arrays sit inside the local diagnostics struct and would
    // be lost on return.
    std::memcpy(stages->rawGrid.vertical, diagnostics.motionRawVertical, sizeof(int32_t) * 49);
    std::memcpy(stages->rawGrid.horizontal, diagnostics.motionRawHorizontal, sizeof(int32_t) * 49);
    std::memcpy(stages->correctedGrid.vertical, diagnostics.motionVertical, sizeof(int32_t) * 49);
    std::memcpy(stages->correctedGrid.horizontal, diagnostics.motionHorizontal,
                sizeof(int32_t) * 49);
    stages->fusedChroma.assign(fused_chroma.size(), 0);
    std::memcpy(stages->fusedChroma.data(), fused_chroma.data(),
                fused_chroma.size() * sizeof(int16_t));
  }
  return true;
}

}  // namespace tool
