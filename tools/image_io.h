// Reading and writing frames and pictures: JPEG through TurboJPEG (straight
// to and from YCbCr planes), PNG through libpng, and raw semi-planar frames
// as camera stacks dump them. Every file is written under a temporary name
// in its target folder and renamed once complete, so a failure leaves no
// partial output behind.
#ifndef TAVIRO_HDR_TOOLS_IMAGE_IO_H_
#define TAVIRO_HDR_TOOLS_IMAGE_IO_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/frame.h"

namespace tool {

enum class FileKind { kJpeg, kPng, kRaw };

// What the command line says about an input or output.
struct FrameOptions {
  uint32_t width = 0, height = 0;  // --size, needed for raw frames
  bool haveChroma = false;         // --format given
  Chroma chroma = Chroma::k420;
  bool cbFirst = false;            // --chroma-order nv12 (else nv21)
};

// By extension, ignoring case: .jpg/.jpeg, .png, or a raw frame
// (.nv12 .nv21 .nv16 .nv61 .nv24 .nv42 .yuv). False for anything else.
bool KindOf(const std::string& path, FileKind* kind);

// The layout of a raw file: fixed by its extension, or for .yuv by
// --format (default 4:2:0) and --chroma-order. Fails when --format
// contradicts the extension.
bool RawLayout(const std::string& path, const FrameOptions& options, Chroma* chroma,
               bool* cbFirst, std::string* error);

// Reads a frame. Raw frames come in their file layout; JPEG in its own
// subsampling when the library has it (else 4:2:0) and PNG as 4:4:4, each
// re-laid to --format when that is given. Images of odd size lose their
// last column or row; *cropped tells whether that happened.
bool ReadFrame(const std::string& path, const FrameOptions& options, Frame* frame,
               bool* cropped, std::string* error);

// Writes a frame by the path's extension: JPEG in the frame's subsampling,
// PNG as RGB, raw in the extension's layout (.yuv: the frame's own).
bool WriteFrame(const std::string& path, const Frame& frame, std::string* error);

// Pictures: 8-bit RGB or grey PNG.
bool WriteRgbPng(const std::string& path, const Rgb& rgb, std::string* error);
bool WriteGrayPng(const std::string& path, const uint8_t* pixels, uint32_t width,
                  uint32_t height, std::string* error);

// Decodes a PNG or JPEG picture to RGB (for tests and the overview).
bool ReadRgb(const std::string& path, Rgb* rgb, std::string* error);

// A file written under a temporary name beside its target and renamed by
// Commit; destroyed uncommitted, it removes the temporary file.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  bool Open(const std::string& path, std::string* error);
  FILE* file() const { return file_; }
  bool Commit(std::string* error);

 private:
  std::string path_, temp_;
  FILE* file_ = nullptr;
};

// Sets the permission bits new files get (the process umask, read once
// before any thread starts).
void InitFileMode();

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_IMAGE_IO_H_
