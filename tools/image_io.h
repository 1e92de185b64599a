// Reading and writing frames and pictures: JPEG through TurboJPEG (straight
// to and from YCbCr planes), PNG through libpng, and raw semi-planar frames
// as camera stacks dump them. Every file is written under a temporary name
// in its target folder and renamed once complete, so a failure leaves no
// partial output behind.
#ifndef TAVIRO_HDR_TOOLS_IMAGE_IO_H_
#define TAVIRO_HDR_TOOLS_IMAGE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/frame.h"

namespace tool {

enum class FileKind { kJpeg, kPng, kRaw };

// What the command line says about an input or output.
struct FrameOptions {
  uint32_t width = 0, height = 0;  // --size, needed for raw frames
  bool haveChroma = false;         // --format given
  Chroma chroma = Chroma::k420;
  bool cbFirst = false;  // --chroma-order nv12 (else nv21)
};

// By extension, ignoring case: .jpg/.jpeg, .png, or a raw frame
// (.nv12 .nv21 .nv16 .nv61 .nv24 .nv42 .yuv). False for anything else.
bool KindOf(const std::string& path, FileKind* kind);

// The layout of a raw file: fixed by its extension, or for .yuv by
// --format (default 4:2:0) and --chroma-order. Fails when --format
// contradicts the extension.
bool RawLayout(const std::string& path, const FrameOptions& options, Chroma* chroma, bool* cbFirst,
               std::string* error);

// The sides a frame read from a file may have: the smallest and largest
// that any command takes (single's). A picture's header is checked against
// them before any image buffer is made, a raw frame's --size before its
// file is read.
struct SideLimits {
  uint32_t min = 16, max = 30834;
};

// The largest picture file (JPEG, PNG) the tool reads, and the largest
// gamma file.
constexpr size_t kMaxPictureFileBytes = size_t{1} << 30;
constexpr size_t kMaxGammaFileBytes = size_t{1} << 20;

// Reads a frame. Raw frames come in their file layout; JPEG in its own
// subsampling when the library has it (else 4:2:0) and PNG as 4:4:4, each
// re-laid to --format when that is given. Images of odd size lose their
// last column or row; *cropped tells whether that happened. Only regular
// files are read; their size (fstat) is checked first. Running out of
// memory is a failure like any other, with the path in its message.
bool ReadFrame(const std::string& path, const FrameOptions& options, Frame* frame, bool* cropped,
               std::string* error);

// ReadFrame's decoding of a JPEG or PNG held in memory (`name` for the
// messages). Throws std::bad_alloc when memory runs out.
bool DecodePicture(FileKind kind, const uint8_t* data, size_t size, const std::string& name,
                   const FrameOptions& options, const SideLimits& limits, Frame* frame,
                   bool* cropped, std::string* error);

// The bytes of a raw frame of --size in the path's layout, checked against
// the limits and for overflow; the message says what is wrong.
bool RawFileBytes(const std::string& path, const FrameOptions& options, const SideLimits& limits,
                  Frame* geometry, size_t* bytes, std::string* error);

// Reads a whole file of at most maxBytes. A directory is refused, and so
// is anything but a regular file when regularOnly (a device never ends, a
// FIFO may block); other files are read up to the cap. *cannotOpen tells
// that the path could not be opened at all.
bool ReadCappedFile(const std::string& path, size_t maxBytes, bool regularOnly,
                    std::vector<uint8_t>* data, bool* cannotOpen, std::string* error);

// Writes a frame by the path's extension: JPEG in the frame's subsampling,
// PNG as RGB, raw in the extension's layout (.yuv: the frame's own).
bool WriteFrame(const std::string& path, const Frame& frame, std::string* error);

// Pictures: 8-bit RGB or grey PNG.
bool WriteRgbPng(const std::string& path, const Rgb& rgb, std::string* error);
bool WriteGrayPng(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                  std::string* error);

// Decodes a PNG or JPEG picture to RGB (for tests and the overview).
bool ReadRgb(const std::string& path, Rgb* rgb, std::string* error);

struct TempSlot;

// A file written under a temporary name beside its target and renamed by
// Commit; destroyed uncommitted, it removes the temporary file, and so does
// SIGINT, SIGTERM or SIGHUP once InstallSignalCleanup has run.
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
  TempSlot* slot_ = nullptr;  // where the signal handler finds temp_
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries being written,
// then end the process by the same signal.
void InstallSignalCleanup();

// Sets the permission bits new files get (the process umask, read once
// before any thread starts).
void InitFileMode();

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_IMAGE_IO_H_
