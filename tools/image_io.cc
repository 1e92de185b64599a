/*
 * Moves frames and pictures between files and memory: JPEG through TurboJPEG, PNG through libpng
 * and raw planes directly. The path's extension picks the format. Inputs pass through InputFile,
 * and sizes taken from a header or an option are checked against limits before pixel memory is
 * allocated. Outputs go through OutputFile, which writes a temporary beside the target and renames
 * it in Commit, so a failed write leaves the old file alone. Temporaries are also listed in
 * lock-free slots that a signal handler can walk to delete them. InitFileMode and
 * InstallSignalCleanup set process-wide state and belong before the first output.
 */
#include "tools/image_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace tool {

namespace {

// Permission bits given to finished outputs. This value holds until InitFileMode replaces it with
// one that follows the umask.
mode_t g_file_mode = 0644;

// Lower-cased text after the last dot of the file name: "A.PNG" gives "png". A dot in a directory
// name does not count, so "dir.v2/frame" gives an empty string.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Ties a raw file's extension to the subsampling and pair order that it fixes.
struct RawExtension {
  const char* ext;
  Chroma chroma;
  bool cbFirst;
};
// No entry is 4:4:0, so raw files in that layout have to use .yuv.
constexpr RawExtension kRawExtensions[] = {
    {"nv12", Chroma::k420, true},  {"nv21", Chroma::k420, false}, {"nv16", Chroma::k422, true},
    {"nv61", Chroma::k422, false}, {"nv24", Chroma::k444, true},  {"nv42", Chroma::k444, false},
};

// An input opened for reading: refused when it is a directory or, if
// regularOnly, anything but a regular file. Opened without blocking, so
// that a FIFO cannot hang the open; reads block again afterwards.
class InputFile {
 public:
  InputFile() = default;
  // Copying is barred because two owners would close the same descriptor twice.
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  // Call it once per object, as there is room for one descriptor. After a failure past the open
  // itself, the destructor still closes it. *cannotOpen separates a path that does not open from
  // one that opens but is refused, which LoadGamma needs to pick its exit code.
  bool Open(const std::string& path, bool regularOnly, bool* cannotOpen, std::string* error) {
    path_ = path;
    *cannotOpen = false;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      *cannotOpen = true;
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    // Examining the open descriptor, rather than the path, means that the file tested is the very
    // file read later.
    if (fstat(fd_, &st) != 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = path + " is a directory";
      return false;
    }
    regular_ = S_ISREG(st.st_mode);
    if (!regular_ && regularOnly) {
      *error = path + " is not a regular file";
      return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // Without this step a read from a pipe whose writer is slow would fail with EAGAIN instead of
    // waiting.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool regular() const { return regular_; }
  uint64_t size() const { return size_; }  // of a regular file, from fstat
  // Up to n bytes; *got is short only at the end of the file.
  bool Read(uint8_t* dst, size_t n, size_t* got, std::string* error) {
    *got = 0;
    // One read may return fewer bytes than asked, above all from a pipe, so the loop goes on until
    // n bytes or the end. An interrupted call is repeated, and each request is held to 1 GiB.
    while (*got < n) {
      const ssize_t r = read(fd_, dst + *got, std::min<size_t>(n - *got, size_t{1} << 30));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *error = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return true;
  }
  // Exactly n bytes and then the end of the file: a file that changes while
  // it is read is refused.
  bool ReadAll(uint8_t* dst, size_t n, std::string* error) {
    // The extra byte detects growth: a file that shrank gives got < n, one that grew gives more ==
    // 1. With n = 0 an empty file passes.
    size_t got = 0;
    uint8_t extra = 0;
    size_t more = 0;
    if (!Read(dst, n, &got, error) || !Read(&extra, 1, &more, error)) return false;
    if (got != n || more != 0) {
      *error = path_ + " changed while it was read";
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
};

std::string SizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Both bounds are inclusive. Sides come as 64-bit values so that callers can pass a header's
// numbers without narrowing them first.
bool SidesFit(const std::string& name, uint64_t width, uint64_t height, const SideLimits& limits,
              std::string* error) {
  if (width < limits.min || height < limits.min) {
    *error = name + ": " + SizeText(width, height) + " is too small: frames need at least " +
             SizeText(limits.min, limits.min);
    return false;
  }
  if (width > limits.max || height > limits.max) {
    *error = name + ": " + SizeText(width, height) + " is too large: frames take at most " +
             std::to_string(limits.max) + " pixels a side";
    return false;
  }
  return true;
}

// Bytes from a size already checked against the limits, which fit size_t
// on every target; the checks keep it so if the limits ever grow.
size_t Bytes(uint64_t a, uint64_t b, uint64_t c = 1) {
  // The comparisons with SIZE_MAX come first because the casts would otherwise cut a 64-bit value
  // on a 32-bit target. Overflow is thrown as bad_alloc, which ReadFrame reports as out of memory.
  size_t ab = 0, abc = 0;
  if (a > SIZE_MAX || b > SIZE_MAX || c > SIZE_MAX ||
      !CheckedMul(static_cast<size_t>(a), static_cast<size_t>(b), &ab) ||
      !CheckedMul(ab, static_cast<size_t>(c), &abc)) {
    throw std::bad_alloc();
  }
  return abc;
}

// The library's layout for a TurboJPEG subsampling, when it has one.
bool ChromaOfJpeg(int subsamp, Chroma* chroma) {
  // The default leaves *chroma untouched, and DecodeJpeg relies on that: its initial 4:2:0 stays
  // in force for subsamplings that the library lacks.
  switch (subsamp) {
    case TJSAMP_420: *chroma = Chroma::k420; return true;
    case TJSAMP_422: *chroma = Chroma::k422; return true;
    case TJSAMP_440: *chroma = Chroma::k440; return true;
    case TJSAMP_444: *chroma = Chroma::k444; return true;
    default: return false;
  }
}

int JpegOfChroma(Chroma chroma) {
  switch (chroma) {
    case Chroma::k420: return TJSAMP_420;
    case Chroma::k422: return TJSAMP_422;
    case Chroma::k440: return TJSAMP_440;
    case Chroma::k444: return TJSAMP_444;
  }
  return TJSAMP_420;
}

// A tjhandle is a plain void pointer, so unique_ptr needs this to release it on each early return.
struct TjDeleter {
  void operator()(void* tj) const { tjDestroy(tj); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Decodes to separate planes without going through RGB, then interleaves the chroma as Cb, Cr
// pairs. *frame is written only on success, and *cropped tells that an odd last column or row was
// dropped.
bool DecodeJpeg(const uint8_t* data, size_t size, const std::string& name, const SideLimits& limits,
                Frame* frame, bool* cropped, std::string* error) {
  *cropped = false;
  if (size > kMaxPictureFileBytes) {
    *error = name + ": larger than any JPEG the tool reads";
    return false;
  }
  const TjHandle tj(tjInitDecompress());
  if (tj == nullptr) {
    *error = "cannot start the JPEG decoder";
    return false;
  }
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(size), &w, &h, &subsamp,
                          &colorspace) != 0) {
    *error = name + ": not a readable JPEG (" + tjGetErrorStr2(tj.get()) + ")";
    return false;
  }
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    *error = name + ": CMYK JPEG images are not supported";
    return false;
  }
  if (w <= 0 || h <= 0) {
    *error = name + ": not a readable JPEG (no size)";
    return false;
  }
  // The header's size decides before any plane is made.
  if (!SidesFit(name, static_cast<uint64_t>(w), static_cast<uint64_t>(h), limits, error))
    return false;
  const int planes = subsamp == TJSAMP_GRAY ? 1 : 3;
  // Left uninitialised: a header that promises more than the data holds
  // then costs address space, not resident memory, until decoding fails.
  std::unique_ptr<uint8_t[]> plane[3];
  int pw[3] = {0, 0, 0}, ph[3] = {0, 0, 0};
  unsigned char* ptr[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < planes; ++i) {
    // Plane sizes are padded to whole chroma samples: a 4:2:0 image 1921 wide has a luma plane of
    // 1922 and chroma planes of 961. An unknown subsampling gives a negative size, caught below.
    pw[i] = tjPlaneWidth(i, w, subsamp);
    ph[i] = tjPlaneHeight(i, h, subsamp);
    if (pw[i] <= 0 || ph[i] <= 0) {
      *error = name + ": not a readable JPEG (unknown subsampling)";
      return false;
    }
    plane[i].reset(new uint8_t[Bytes(static_cast<uint64_t>(pw[i]), static_cast<uint64_t>(ph[i]))]);
    ptr[i] = plane[i].get();
  }
  // A damaged file stops at its first warning, and a progressive one with
  // an absurd number of scans is refused instead of decoded for minutes.
  if (tjDecompressToYUVPlanes(tj.get(), data, static_cast<unsigned long>(size), ptr, w, nullptr, h,
                              TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    *error = name + ": JPEG decoding failed (" + tjGetErrorStr2(tj.get()) + ")";
    return false;
  }
  Frame out;
  // Clearing the low bit rounds down to even, so 1921 becomes 1920.
  out.width = static_cast<uint32_t>(w) & ~1u;
  out.height = static_cast<uint32_t>(h) & ~1u;
  *cropped = out.width != static_cast<uint32_t>(w) || out.height != static_cast<uint32_t>(h);
  Chroma native = Chroma::k420;
  const bool direct = ChromaOfJpeg(subsamp, &native);
  out.chroma = native;
  out.cbFirst = true;
  out.Allocate();
  // Rows are copied one at a time because the strides differ: the decoded rows are pw[0] wide with
  // their padding, the frame's rows only out.width.
  for (uint32_t y = 0; y < out.height; ++y) {
    std::copy_n(&plane[0][size_t{y} * static_cast<size_t>(pw[0])], out.width,
                &out.luma[size_t{y} * out.width]);
  }
  if (planes == 3) {
    // Samples of the planes: the library layout's own, or for 4:1:1 and
    // 4:4:1 those of the decoded planes, spread and averaged into 4:2:0.
    const uint32_t stepX =
        direct ? ChromaStepX(native) : static_cast<uint32_t>((w + pw[1] - 1) / pw[1]);
    const uint32_t stepY =
        direct ? ChromaStepY(native) : static_cast<uint32_t>((h + ph[1] - 1) / ph[1]);
    const uint32_t cols = out.SamplesX(), rows = out.SamplesY();
    // ox and oy are the pixels that one output sample covers, stepX and stepY those that one
    // decoded sample covers. In a direct layout they agree, so every read hits the same sample and
    // the rounded mean gives it back unchanged. For a 4:1:1 image 640 wide, pw[1] is 160 and stepX
    // is 799 / 160 = 4, against ox = 2; output columns 0 and 1 then both read decoded column 0.
    const uint32_t ox = ChromaStepX(native), oy = ChromaStepY(native);
    for (uint32_t cy = 0; cy < rows; ++cy) {
      for (uint32_t cx = 0; cx < cols; ++cx) {
        uint32_t cb = 0, cr = 0;
        for (uint32_t dy = 0; dy < oy; ++dy) {
          for (uint32_t dx = 0; dx < ox; ++dx) {
            const size_t at = size_t((cy * oy + dy) / stepY) * static_cast<size_t>(pw[1]) +
                              (cx * ox + dx) / stepX;
            cb += plane[1][at];
            cr += plane[2][at];
          }
        }
        // Adding n / 2 rounds to nearest: with n = 4, a sum of 10 gives 12 / 4 = 3.
        const uint32_t n = ox * oy;
        uint8_t* pair = &out.pairs[(size_t{cy} * cols + cx) * 2];
        pair[0] = static_cast<uint8_t>((cb + n / 2) / n);
        pair[1] = static_cast<uint8_t>((cr + n / 2) / n);
      }
    }
  }
  *frame = std::move(out);
  return true;
}

// Frees what png_image_begin_read made, on every way out.
struct PngImage {
  png_image image;
  PngImage() {
    // libpng requires the struct to be zeroed and its version set before the first call. The null
    // opaque pointer also makes png_image_free harmless if reading never began.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

// Deflate packs at most 1032 bytes into one (a 258-byte match in two bits),
// so a file smaller than its pixel bits over 1032 cannot hold them.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Any PNG type comes out as packed 8-bit RGB, with odd sides kept. The size checks run on the
// header alone, before pixel memory is asked for, and *rgb changes only on success.
bool DecodePngRgb(const uint8_t* data, size_t size, const std::string& name,
                  const SideLimits& limits, Rgb* rgb, std::string* error) {
  PngImage png;
  if (png_image_begin_read_from_memory(&png.image, data, size) == 0) {
    *error = name + ": not a readable PNG (" + png.image.message + ")";
    return false;
  }
  const uint32_t w = png.image.width, h = png.image.height;
  if (!SidesFit(name, w, h, limits, error)) return false;
  // 33 bytes are the 8-byte signature and the 25-byte header chunk; the two reads below need
  // offsets 24 and 25 to exist.
  if (size < 33) {
    *error = name + ": not a readable PNG (no header)";
    return false;
  }
  // The header chunk comes first (libpng has just read it): bit depth and
  // colour type give the bits of a pixel.
  const uint32_t depth = data[24], type = data[25];
  // Colour type 2 is RGB, 4 gray with alpha and 6 RGB with alpha. Gray and palette images store
  // one value per pixel.
  const uint32_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  // An 8-bit RGB image of 1000x1000 needs 3000000 bytes, and 3000000 / 1032 = 2906, so a smaller
  // file is refused. The row filter bytes are left out, which can only make the test more lenient.
  // SidesFit has bounded w and h before this product is formed.
  const uint64_t pixelBytes = (uint64_t{w} * h * depth * channels + 7) / 8;
  if (pixelBytes / kMaxDeflateRatio > size) {
    *error = name + ": truncated: a " + SizeText(w, h) + " PNG cannot fit in " +
             std::to_string(size) + " bytes";
    return false;
  }
  png.image.format = PNG_FORMAT_RGB;
  Rgb out;
  out.width = w;
  out.height = h;
  out.data.assign(Bytes(w, h, 3), 0);
  // Transparent parts are laid on white, as a viewer shows them.
  png_color white = {255, 255, 255};
  if (png_image_finish_read(&png.image, &white, out.data.data(), 0, nullptr) == 0) {
    *error = name + ": PNG decoding failed (" + png.image.message + ")";
    return false;
  }
  *rgb = std::move(out);
  return true;
}

// Insists on a regular file, unlike LoadGamma, so pictures cannot come from a pipe.
bool ReadPicture(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  bool cannotOpen = false;
  return ReadCappedFile(path, kMaxPictureFileBytes, true, data, &cannotOpen, error);
}

// Rows must be packed, one byte per pixel for gray and three for RGB. An early return leaves the
// target as it was, since the destructor of out deletes the temporary.
bool WritePng(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
              bool gray, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // Faster filtering and compression: a few percent larger, several times quicker.
  image.flags = PNG_IMAGE_FLAG_FAST;
  if (png_image_write_to_stdio(&image, out.file(), 0, pixels, 0, nullptr) == 0) {
    *error = "writing " + path + " failed: " + image.message;
    return false;
  }
  return out.Commit(error);
}

bool WriteJpeg(const std::string& path, const Frame& frame, std::string* error) {
  // TurboJPEG takes separate Cb and Cr planes.
  const size_t samples = size_t{frame.SamplesX()} * frame.SamplesY();
  std::vector<uint8_t> cb(samples), cr(samples);
  // cbIndex is the place of Cb within a pair and 1 - cbIndex that of Cr. With Cr first it is 1, so
  // Cb is read from 2i + 1 and Cr from 2i.
  const int cbIndex = frame.cbFirst ? 0 : 1;
  for (size_t i = 0; i < samples; ++i) {
    cb[i] = frame.pairs[2 * i + cbIndex];
    cr[i] = frame.pairs[2 * i + 1 - cbIndex];
  }
  const unsigned char* planes[3] = {frame.luma.data(), cb.data(), cr.data()};
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) {
    *error = "cannot start the JPEG encoder";
    return false;
  }
  // A null buffer with size 0 lets TurboJPEG allocate the output itself, which is why tjFree must
  // release it on every path below.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompressFromYUVPlanes(tj, planes, static_cast<int>(frame.width), nullptr,
                                         static_cast<int>(frame.height), JpegOfChroma(frame.chroma),
                                         &jpeg, &size, 95, TJFLAG_ACCURATEDCT);
  // The message has to be fetched before tjDestroy, as it belongs to the handle.
  if (rc != 0) *error = "JPEG encoding of " + path + " failed (" + tjGetErrorStr2(tj) + ")";
  tjDestroy(tj);
  bool ok = rc == 0;
  // The file is opened only after encoding succeeded, so a failed encode creates no temporary. If
  // writing falls short, Commit is skipped and the destructor of out removes what was written.
  if (ok) {
    OutputFile out;
    ok = out.Open(path, error);
    if (ok && std::fwrite(jpeg, 1, size, out.file()) != size) {
      *error = "writing " + path + " failed: " + std::strerror(errno);
      ok = false;
    }
    ok = ok && out.Commit(error);
  }
  tjFree(jpeg);
  return ok;
}

// A raw file has no header, so its length must equal the size worked out from the options exactly;
// a wrong --size usually shows up here.
bool ReadRaw(const std::string& path, const FrameOptions& options, Frame* frame,
             std::string* error) {
  Frame out;
  size_t want = 0;
  if (!RawFileBytes(path, options, SideLimits{}, &out, &want, error)) return false;
  // The size on disk is compared before a byte is read, so neither a huge
  // (or sparse) file nor a device costs memory or time.
  InputFile in;
  bool cannotOpen = false;
  if (!in.Open(path, true, &cannotOpen, error)) return false;
  if (in.size() != want) {
    *error = path + ": " + std::to_string(in.size()) + " bytes, but a " +
             SizeText(out.width, out.height) + " " + ChromaName(out.chroma) + " frame has " +
             std::to_string(want);
    return false;
  }
  out.Allocate();
  size_t got = 0;
  // The luma plane comes first in the file. ReadAll then takes the pairs and confirms that nothing
  // follows them.
  if (!in.Read(out.luma.data(), out.luma.size(), &got, error)) return false;
  if (got != out.luma.size() || !in.ReadAll(out.pairs.data(), out.pairs.size(), error)) {
    // ReadAll sets its own message, so only a short luma read needs one here.
    if (got != out.luma.size()) *error = path + " changed while it was read";
    return false;
  }
  *frame = std::move(out);
  return true;
}

// Writing an NV21 frame to a .nv12 path swaps each pair, and writing it to .nv24 spreads the
// chroma to 4:4:4 as well.
bool WriteRaw(const std::string& path, const Frame& frame, std::string* error) {
  // An nv* extension fixes the layout; .yuv keeps the frame's own.
  Chroma chroma = frame.chroma;
  bool cbFirst = frame.cbFirst;
  const std::string ext = Extension(path);
  for (const RawExtension& r : kRawExtensions) {
    if (ext == r.ext) {
      chroma = r.chroma;
      cbFirst = r.cbFirst;
    }
  }
  Frame converted;
  // Points at the caller's frame unless a conversion is needed, which avoids copying the planes in
  // the common case.
  const Frame* src = &frame;
  if (chroma != frame.chroma || cbFirst != frame.cbFirst) {
    ConvertChroma(frame, chroma, cbFirst, &converted);
    src = &converted;
  }
  OutputFile out;
  if (!out.Open(path, error)) return false;
  if (std::fwrite(src->luma.data(), 1, src->luma.size(), out.file()) != src->luma.size() ||
      std::fwrite(src->pairs.data(), 1, src->pairs.size(), out.file()) != src->pairs.size()) {
    *error = "writing " + path + " failed: " + std::strerror(errno);
    return false;
  }
  return out.Commit(error);
}

}  // namespace

// Judges by the extension alone and never opens the file, so it also serves outputs that do not
// exist yet. *kind is left unset when the result is false.
bool KindOf(const std::string& path, FileKind* kind) {
  const std::string ext = Extension(path);
  if (ext == "jpg" || ext == "jpeg") {
    *kind = FileKind::kJpeg;
    return true;
  }
  if (ext == "png") {
    *kind = FileKind::kPng;
    return true;
  }
  if (ext == "yuv") {
    *kind = FileKind::kRaw;
    return true;
  }
  for (const RawExtension& r : kRawExtensions) {
    if (ext == r.ext) {
      *kind = FileKind::kRaw;
      return true;
    }
  }
  return false;
}

// For nv* files the extension decides both values: a contradicting --format is an error, while
// options.cbFirst is ignored. A .yuv file says nothing about itself, so the options decide, with
// 4:2:0 as the default.
bool RawLayout(const std::string& path, const FrameOptions& options, Chroma* chroma, bool* cbFirst,
               std::string* error) {
  const std::string ext = Extension(path);
  for (const RawExtension& r : kRawExtensions) {
    if (ext != r.ext) continue;
    if (options.haveChroma && options.chroma != r.chroma) {
      *error = path + ": a ." + ext + " frame is " + ChromaName(r.chroma) + ", not --format " +
               ChromaName(options.chroma);
      return false;
    }
    *chroma = r.chroma;
    *cbFirst = r.cbFirst;
    return true;
  }
  if (ext != "yuv") {
    *error = path + ": not a raw frame (.nv12 .nv21 .nv16 .nv61 .nv24 .nv42 .yuv)";
    return false;
  }
  *chroma = options.haveChroma ? options.chroma : Chroma::k420;
  *cbFirst = options.cbFirst;
  return true;
}

// Works from the path's text and the options without touching the file. The geometry it returns
// has no planes yet; ReadRaw allocates them after comparing the size. A 1920x1080 4:2:0 frame
// comes to 2073600 + 1036800 = 3110400 bytes.
bool RawFileBytes(const std::string& path, const FrameOptions& options, const SideLimits& limits,
                  Frame* geometry, size_t* bytes, std::string* error) {
  Frame out;
  if (!RawLayout(path, options, &out.chroma, &out.cbFirst, error)) return false;
  if (options.width == 0 || options.height == 0) {
    *error = path + ": a raw frame needs --size WxH";
    return false;
  }
  // The low bit of the OR is set when either side is odd, so one test covers both.
  if ((options.width | options.height) & 1u) {
    *error = path + ": a raw frame needs an even width and height, not " +
             SizeText(options.width, options.height);
    return false;
  }
  if (!SidesFit(path, options.width, options.height, limits, error)) return false;
  out.width = options.width;
  out.height = options.height;
  size_t lumaBytes = 0, pairBytes = 0;
  if (!FrameBytes(out.width, out.height, out.chroma, &lumaBytes, &pairBytes) ||
      !CheckedAdd(lumaBytes, pairBytes, bytes)) {
    *error = path + ": a " + SizeText(out.width, out.height) + " frame does not fit in memory";
    return false;
  }
  *geometry = std::move(out);
  return true;
}

// A file of exactly maxBytes is accepted. After a failure *data may hold a partial read and should
// not be used.
bool ReadCappedFile(const std::string& path, size_t maxBytes, bool regularOnly,
                    std::vector<uint8_t>* data, bool* cannotOpen, std::string* error) {
  InputFile in;
  if (!in.Open(path, regularOnly, cannotOpen, error)) return false;
  const std::string tooLarge =
      path + ": larger than " + std::to_string(maxBytes) + " bytes, the most the tool reads";
  // A regular file's size is known, so one over the cap is refused before memory is set aside, and
  // ReadAll notices if the size changes afterwards.
  if (in.regular()) {
    if (in.size() > maxBytes) {
      *error = tooLarge;
      return false;
    }
    data->resize(static_cast<size_t>(in.size()));
    return in.ReadAll(data->data(), data->size(), error);
  }
  // A pipe or device: read in steps, never past the cap.
  data->clear();
  uint8_t buf[1 << 16];
  for (;;) {
    size_t got = 0;
    if (!in.Read(buf, sizeof(buf), &got, error)) return false;
    // data->size() never exceeds maxBytes, so the subtraction cannot wrap, whereas adding got to
    // the size might.
    if (got > maxBytes - data->size()) {
      *error = tooLarge;
      return false;
    }
    data->insert(data->end(), buf, buf + got);
    // Read comes back short only at the end of the input. When the length is a multiple of 65536,
    // one more pass reads nothing and ends here.
    if (got < sizeof(buf)) return true;
  }
}

// Without a requested chroma format a PNG becomes 4:4:4 and a JPEG keeps its decoded layout. The
// pair order follows options.cbFirst in either case.
bool DecodePicture(FileKind kind, const uint8_t* data, size_t size, const std::string& name,
                   const FrameOptions& options, const SideLimits& limits, Frame* frame,
                   bool* cropped, std::string* error) {
  *cropped = false;
  if (kind == FileKind::kPng) {
    Rgb rgb;
    if (!DecodePngRgb(data, size, name, limits, &rgb, error)) return false;
    *cropped = ((rgb.width | rgb.height) & 1u) != 0;
    RgbToFrame(rgb, options.haveChroma ? options.chroma : Chroma::k444, options.cbFirst, frame);
    return true;
  }
  if (kind != FileKind::kJpeg) {
    *error = name + ": not a JPEG or PNG picture";
    return false;
  }
  if (!DecodeJpeg(data, size, name, limits, frame, cropped, error)) return false;
  const Chroma want = options.haveChroma ? options.chroma : frame->chroma;
  if (want != frame->chroma || options.cbFirst != frame->cbFirst) {
    // Source and destination are the same frame, so ConvertChroma has to keep working when they
    // alias.
    ConvertChroma(*frame, want, options.cbFirst, frame);
  }
  return true;
}

// Turns allocation failures from any of the decoders into an ordinary error: bad_alloc from new,
// Bytes or Allocate, and length_error from a vector asked for too much. *cropped stays false for
// raw files, whose sides must be even anyway.
bool ReadFrame(const std::string& path, const FrameOptions& options, Frame* frame, bool* cropped,
               std::string* error) {
  FileKind kind;
  *cropped = false;
  if (!KindOf(path, &kind)) {
    *error = path +
             ": unknown file type (use .jpg, .png or a raw frame: .nv21 .nv12 .nv16 "
             ".nv61 .nv24 .nv42 .yuv)";
    return false;
  }
  try {
    if (kind == FileKind::kRaw) return ReadRaw(path, options, frame, error);
    std::vector<uint8_t> data;
    return ReadPicture(path, &data, error) &&
           DecodePicture(kind, data.data(), data.size(), path, options, SideLimits{}, frame,
                         cropped, error);
  } catch (const std::bad_alloc&) {
    *error = path + ": out of memory";
  } catch (const std::length_error&) {
    *error = path + ": out of memory";
  }
  return false;
}

// Only the PNG path goes through RGB. JPEG takes the planes as they are, and raw output converts
// them just when the extension demands it.
bool WriteFrame(const std::string& path, const Frame& frame, std::string* error) {
  FileKind kind;
  if (!KindOf(path, &kind)) {
    *error = path +
             ": unknown output type (use .jpg, .png or a raw frame: .nv21 .nv12 .nv16 "
             ".nv61 .nv24 .nv42 .yuv)";
    return false;
  }
  if (kind == FileKind::kJpeg) return WriteJpeg(path, frame, error);
  if (kind == FileKind::kRaw) return WriteRaw(path, frame, error);
  Rgb rgb;
  FrameToRgb(frame, &rgb);
  return WriteRgbPng(path, rgb, error);
}

bool WriteRgbPng(const std::string& path, const Rgb& rgb, std::string* error) {
  return WritePng(path, rgb.data.data(), rgb.width, rgb.height, false, error);
}

bool WriteGrayPng(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                  std::string* error) {
  return WritePng(path, pixels, width, height, true, error);
}

// Raw frames are turned away because they need a size, which this function has no options to
// supply. A PNG is decoded straight to RGB; a JPEG takes the detour through a Frame.
bool ReadRgb(const std::string& path, Rgb* rgb, std::string* error) {
  FileKind kind;
  if (!KindOf(path, &kind) || kind == FileKind::kRaw) {
    *error = path + ": not a PNG or JPEG picture";
    return false;
  }
  std::vector<uint8_t> data;
  if (!ReadPicture(path, &data, error)) return false;
  // Pictures keep every pixel; a JPEG's frame loses an odd last one.
  const SideLimits limits{kind == FileKind::kPng ? 1u : 2u, SideLimits{}.max};
  if (kind == FileKind::kPng)
    return DecodePngRgb(data.data(), data.size(), path, limits, rgb, error);
  // The two-pixel minimum for JPEG keeps a one-pixel side from being cropped to zero.
  Frame frame;
  bool cropped = false;
  if (!DecodeJpeg(data.data(), data.size(), path, limits, &frame, &cropped, error)) return false;
  FrameToRgb(frame, rgb);
  return true;
}

// Temporaries being written, for the signal handler. Slots are never freed,
// only reused, so that the handler can walk the list at any moment; a slot
// goes free -> claimed -> armed, and the handler takes an armed one for
// itself before it reads the name, so no thread rewrites a name it unlinks.
struct TempSlot {
  // kTaken is final: neither ArmTemp nor DisarmTemp moves a slot out of it.
  enum State : int { kFree, kClaimed, kArmed, kTaken };
  std::atomic<int> state{kFree};
  // A fixed array lets the handler read the name without touching the heap, which is off limits in
  // a signal handler.
  char path[PATH_MAX];
  // Set before the slot is published and not changed afterwards, so the list can be walked without
  // a lock.
  TempSlot* next = nullptr;
};

namespace {

std::atomic<TempSlot*> g_temp_slots{nullptr};
// Threads between creating a temporary and arming its slot; the handler
// waits for them (signals are blocked on such a thread meanwhile).
std::atomic<int> g_temps_pending{0};
// A plain bool that PendingTemp reads on whatever thread opens an output, so it should be set
// before other threads start.
bool g_signal_cleanup = false;

// Records the name for the handler and returns its slot, or null for a name too long to store. It
// must run within a PendingTemp scope, or a signal could arrive while the file exists but is not
// yet listed.
TempSlot* ArmTemp(const char* path) {
  const size_t n = std::strlen(path);
  if (n >= PATH_MAX) return nullptr;  // mkstemp could not have made it
  TempSlot* slot = nullptr;
  for (TempSlot* t = g_temp_slots.load(std::memory_order_acquire); t != nullptr && slot == nullptr;
       t = t->next) {
    // Reset on every pass, because a failed exchange overwrites expected with the state that it
    // found.
    int expected = TempSlot::kFree;
    if (t->state.compare_exchange_strong(expected, TempSlot::kClaimed, std::memory_order_acquire))
      slot = t;
  }
  if (slot == nullptr) {
    slot = new TempSlot;
    slot->state.store(TempSlot::kClaimed, std::memory_order_relaxed);
    TempSlot* head = g_temp_slots.load(std::memory_order_relaxed);
    // A failed exchange reloads head, and the loop links next to it again, so slots pushed by
    // other threads at the same moment are not lost.
    do {
      slot->next = head;
    } while (!g_temp_slots.compare_exchange_weak(head, slot, std::memory_order_release,
                                                 std::memory_order_relaxed));
  }
  std::memcpy(slot->path, path, n + 1);
  // The release store publishes the name copied above. The handler's acquire on the same state
  // then sees the whole string, its final zero included.
  slot->state.store(TempSlot::kArmed, std::memory_order_release);
  return slot;
}

// Call it only once the temporary is renamed or deleted; before that, a signal would leave the
// file behind.
void DisarmTemp(TempSlot* slot) {
  if (slot == nullptr) return;
  // A slot the handler took stays taken: the process is ending.
  int expected = TempSlot::kArmed;
  slot->state.compare_exchange_strong(expected, TempSlot::kFree, std::memory_order_release);
}

// Sticks to calls that may be made from a signal handler plus lock-free atomics: no heap, no
// stdio, no locks.
void RemoveTempsAndRaise(int sig) {
  const int saved = errno;
  // Bounded: a thread that is arming its slot has signals blocked and takes
  // a few system calls.
  for (int spins = 0; g_temps_pending.load(std::memory_order_acquire) > 0 && spins < 100000;
       ++spins) {
    sched_yield();
  }
  for (TempSlot* t = g_temp_slots.load(std::memory_order_acquire); t != nullptr; t = t->next) {
    int expected = TempSlot::kArmed;
    // Only armed slots are taken. Free and claimed ones may hold an old or half-written name.
    if (t->state.compare_exchange_strong(expected, TempSlot::kTaken, std::memory_order_acquire)) {
      unlink(t->path);
    }
  }
  // With the default action restored, raise ends the process by the signal itself, so a parent
  // sees the true cause. The signal is blocked while its handler runs, so it is delivered on
  // return.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// Blocks the cleanup signals on this thread for a scope, and counts the
// thread as pending for the handler.
class PendingTemp {
 public:
  // The signals are blocked before the count goes up. In the other order a handler on this very
  // thread would wait for a count that only this thread can lower.
  PendingTemp() {
    if (!g_signal_cleanup) return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    g_temps_pending.fetch_add(1, std::memory_order_acq_rel);
    active_ = true;
  }
  // The reverse order of the constructor: the count drops first, so a signal that was held back
  // finds the slot armed and does not wait for this thread.
  ~PendingTemp() {
    if (!active_) return;
    g_temps_pending.fetch_sub(1, std::memory_order_acq_rel);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;

 private:
  // The mask as it was before, restored whole so that signals the caller had blocked stay blocked.
  // It is valid only while active_ is true.
  sigset_t old_;
  bool active_ = false;
};

}  // namespace

// file_ is still set only when Open succeeded and Commit was never called, so this is the path of
// an abandoned write. The slot is released last, after the file is gone.
OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temp_.c_str());
    DisarmTemp(slot_);
  }
}

// The temporary sits in the target's own directory because rename cannot cross file systems:
// "out/a.png" is written as "out/.a.png." plus six characters chosen by mkstemp.
bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  // mkstemp writes the chosen name back into its argument, so it needs a writable, zero-terminated
  // buffer.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = -1;
  {
    // From its creation on, the temporary is known to the signal handler.
    const PendingTemp pending;
    fd = mkstemp(name.data());
    if (fd >= 0) slot_ = ArmTemp(name.data());
  }
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  temp_ = name.data();
  // mkstemp makes the file private; give it the mode a plain create would.
  if (fchmod(fd, g_file_mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    // file_ is null on both failing paths, so the destructor will not act and the cleanup has to
    // happen here.
    close(fd);
    std::remove(temp_.c_str());
    DisarmTemp(slot_);
    slot_ = nullptr;
    return false;
  }
  return true;
}

// Needs a successful Open and works once. Clearing file_ first hands the clean-up from the
// destructor to this function.
bool OutputFile::Commit(std::string* error) {
  FILE* f = file_;
  file_ = nullptr;
  // Flushing shows errors for data still in the buffer, and ferror those of earlier writes. errno
  // is saved because fclose, which must run in any case, may change it.
  const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  bool ok = true;
  if (!written || !closed) {
    *error = "writing " + path_ + " failed: " + std::strerror(written ? errno : saved);
    std::remove(temp_.c_str());
    ok = false;
  } else if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(temp_.c_str());
    ok = false;
  }
  // After the rename the handler's unlink of the old name finds nothing.
  DisarmTemp(slot_);
  // Another commit or the destructor must not disarm this slot again, as by then it may belong to
  // a different file.
  slot_ = nullptr;
  return ok;
}

void InstallSignalCleanup() {
  g_signal_cleanup = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RemoveTempsAndRaise;
  sigemptyset(&action.sa_mask);
  // Blocking all three signals during the handler keeps a second one from interrupting the
  // clean-up on the same thread.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller ignores (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// The umask can only be read by setting it, so it is 0 for a moment; call this before other
// threads can create files. A umask of 022 gives 0666 & ~022 = 0644.
void InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  g_file_mode = static_cast<mode_t>(0666 & ~mask);
}

}  // namespace tool
