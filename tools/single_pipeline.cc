/*
 * Connects the tool's Frame to two library calls. ToneMapSingle maps the frame in place through
 * the integrator API, while SingleFrameCurves fills the plain parameter record and fetches just
 * the grid of curves. Neither checks the dimensions itself, so CheckSingleSize has to be called
 * first.
 */
#include <cstring>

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

namespace {

void FillSingleParams(Frame* frame, hdrParams* params) {
  // Clears the record first, so the fields not set below are zero.
  std::memset(params, 0, sizeof(*params));
  params->frame1Luma = frame->luma.data();
  params->frame1Chroma = frame->pairs.data();
  params->width = frame->width;
  params->height = frame->height;
  params->chromaFormat = static_cast<uint32_t>(frame->chroma);
}

}  // namespace

// The result borrows the frame's buffers and must not outlive them or a resize.
hdrFrame ApiFrame(Frame* frame) {
  return hdrFrame{frame->luma.data(), frame->pairs.data(), 0, 0, frame->width, frame->height,
                  LayoutOf(frame->chroma, frame->cbFirst)};
}

bool ToneMapSingle(Frame* frame, std::string* error, uint32_t threads) {
  const hdrFrame f = ApiFrame(frame);
  hdrOptions options;
  // The defaults come first; called later, they could overwrite the thread count and the log.
  hdrOptionsInit(&options);
  options.threads = threads;
  AttachLog(&options);
  const hdrStatus status = hdrToneMapFrame(&f, &options);
  if (status != HDR_STATUS_OK) {
    *error = std::string("hdrToneMapFrame failed: ") + hdrStatusString(status);
    return false;
  }
  return true;
}

bool SingleFrameCurves(const Frame& frame, std::vector<uint32_t>* grid, std::string* error) {
  hdrParams params;
  // The record takes writable plane pointers, so a copy stands in for the const frame.
  Frame copy = frame;
  FillSingleParams(&copy, &params);
  // 64 blocks of 1024 entries, allocated before the library gets the pointer.
  grid->assign(64 * 1024, 0);
  const int32_t rc = hdrHistogramProcess(&params, grid->data(), frame.height, frame.width);
  if (rc != HDR_SUCCESS) {
    *error = "hdrHistogramProcess failed (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace tool
