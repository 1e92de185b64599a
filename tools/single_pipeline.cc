/*
 * Connects the tool's Frame to the library's single-frame tone mapping. ToneMapSingle wraps the
 * planes with ApiFrame, sets up the options and turns a library status into an error text.
 */
#include "tools/cli.h"
#include "tools/pipelines.h"

namespace tool {

// Both limits are inclusive and apply to each side separately.
bool CheckSingleSize(uint32_t width, uint32_t height, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width < kSingleMinSize || height < kSingleMinSize) {
    *error = size + " is too small: single-frame tone mapping needs at least " +
             std::to_string(kSingleMinSize) + "x" + std::to_string(kSingleMinSize);
    return false;
  }
  if (width > kSingleMaxSize || height > kSingleMaxSize) {
    *error = size + " is too large: single-frame tone mapping takes at most " +
             std::to_string(kSingleMaxSize) + " pixels a side";
    return false;
  }
  return true;
}

// The result borrows the frame's buffers, so the frame must outlive it and its vectors must not be
// resized meanwhile.
hdrFrame ApiFrame(Frame* frame) {
  return hdrFrame{frame->luma.data(),
                  frame->pairs.data(),
                  0,
                  0,
                  frame->width,
                  frame->height,
                  LayoutOf(frame->chroma, frame->cbFirst)};
}

bool ToneMapSingle(Frame* frame, std::string* error, uint32_t threads,
                   std::vector<uint32_t>* curves) {
  const hdrFrame f = ApiFrame(frame);
  hdrOptions options;
  hdrOptionsInit(&options);
  options.threads = threads;
  AttachLog(&options);
  hdrDiagnostics diagnostics;
  hdrDiagnosticsInit(&diagnostics);
  if (curves != nullptr) {
    // Room for 64 curves of 1024 entries, allocated before the call because the library gets only
    // a pointer. Diagnostics are attached only when curves are wanted.
    curves->assign(64 * 1024, 0);
    diagnostics.toneCurves = curves->data();
    options.diagnostics = &diagnostics;
  }
  const hdrStatus status = hdrToneMapFrame(&f, &options);
  if (status != HDR_STATUS_OK) {
    *error = std::string("hdrToneMapFrame failed: ") + hdrStatusString(status);
    return false;
  }
  return true;
}

}  // namespace tool
