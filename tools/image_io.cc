/*
 * Reads and writes pictures as JPEG, PNG or headerless raw frames, with the file extension
 * choosing the format. ReadFrame turns each kind into a Frame of luma plus interleaved chroma
 * pairs and converts it to the layout the options ask for; ReadRgb and the PNG writers work on
 * packed pixels instead. Each writer goes through OutputFile, which collects the data in a
 * temporary file and renames it to the final path in Commit, so a failed write leaves an existing
 * target alone. InitFileMode sets the permissions those files get and has to run before the first
 * write to have an effect on it.
 */
#include "tools/image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tool {

namespace {

// Applied by OutputFile::Open; this value holds until InitFileMode replaces it.
mode_t g_file_mode = 0644;

// Returns the lower-case extension without its dot. A dot before the last slash belongs to a
// directory, so shots.v2/frame has no extension.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

struct RawExtension {
  const char* ext;
  Chroma chroma;
  bool cbFirst;
};
// KindOf, RawLayout and WriteRaw all search this table, so a new entry takes effect in reading and
// writing alike. The .yuv extension is absent because it fixes no layout and is handled
// separately.
constexpr RawExtension kRawExtensions[] = {
    {"nv12", Chroma::k420, true}, {"nv21", Chroma::k420, false}, {"nv16", Chroma::k422, true},
    {"nv61", Chroma::k422, false}, {"nv24", Chroma::k444, true}, {"nv42", Chroma::k444, false},
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  data->clear();
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + got);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it has
  // to be asked before the close. An empty file counts as success.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

// The library's layout for a TurboJPEG subsampling, when it has one.
bool ChromaOfJpeg(int subsamp, Chroma* chroma) {
  switch (subsamp) {
    case TJSAMP_420: *chroma = Chroma::k420; return true;
    case TJSAMP_422: *chroma = Chroma::k422; return true;
    case TJSAMP_440: *chroma = Chroma::k440; return true;
    case TJSAMP_444: *chroma = Chroma::k444; return true;
    // Grey, 4:1:1 and 4:4:1 end here; ReadJpeg then keeps its 4:2:0 default.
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

// Decodes to planes without going through RGB, so the stored luma and chroma samples are kept. The
// frame comes out Cb first, in the JPEG's own subsampling where the library has it, and with even
// sides. The caller's frame is assigned only on success.
bool ReadJpeg(const std::string& path, Frame* frame, bool* cropped, std::string* error) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data, error)) return false;
  tjhandle tj = tjInitDecompress();
  if (tj == nullptr) {
    *error = "cannot start the JPEG decoder";
    return false;
  }
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(tj, data.data(), static_cast<unsigned long>(data.size()), &w, &h,
                                &subsamp, &colorspace) == 0;
  if (!ok) {
    *error = path + ": not a readable JPEG (" + tjGetErrorStr2(tj) + ")";
  } else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    *error = path + ": CMYK JPEG images are not supported";
    ok = false;
  }
  const int planes = subsamp == TJSAMP_GRAY ? 1 : 3;
  std::vector<std::vector<uint8_t>> plane(planes);
  std::vector<int> pw(planes), ph(planes);
  if (ok) {
    unsigned char* ptr[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < planes; ++i) {
      // TurboJPEG pads a plane to whole chroma samples: a 4:2:0 picture 101 wide has a luma plane
      // of 102 and chroma planes of 51. Rows must therefore be addressed with pw, not with w or
      // the frame's width.
      pw[i] = tjPlaneWidth(i, w, subsamp);
      ph[i] = tjPlaneHeight(i, h, subsamp);
      plane[i].resize(size_t(pw[i]) * size_t(ph[i]));
      ptr[i] = plane[i].data();
    }
    if (tjDecompressToYUVPlanes(tj, data.data(), static_cast<unsigned long>(data.size()), ptr, w,
                                nullptr, h, TJFLAG_ACCURATEDCT) != 0) {
      *error = path + ": JPEG decoding failed (" + tjGetErrorStr2(tj) + ")";
      ok = false;
    }
  }
  // The error texts above are fetched through the handle, so it is released only after them.
  tjDestroy(tj);
  if (!ok) return false;
  Frame out;
  // Clearing the low bit drops the last column or row of an odd side: 101 becomes 100, and cropped
  // reports it.
  out.width = static_cast<uint32_t>(w) & ~1u;
  out.height = static_cast<uint32_t>(h) & ~1u;
  *cropped = out.width != static_cast<uint32_t>(w) || out.height != static_cast<uint32_t>(h);
  Chroma native = Chroma::k420;
  const bool direct = ChromaOfJpeg(subsamp, &native);
  out.chroma = native;
  out.cbFirst = true;
  out.Allocate();
  for (uint32_t y = 0; y < out.height; ++y) {
    std::copy_n(&plane[0][size_t{y} * pw[0]], out.width, &out.luma[size_t{y} * out.width]);
  }
  // A grey JPEG has no chroma planes, so its pairs stay as Allocate left them.
  if (planes == 3) {
    // Samples of the planes: the library layout's own, or for 4:1:1 and
    // 4:4:1 those of the decoded planes, spread and averaged into 4:2:0.
    const uint32_t stepX = direct ? ChromaStepX(native) : static_cast<uint32_t>((w + pw[1] - 1) / pw[1]);
    const uint32_t stepY = direct ? ChromaStepY(native) : static_cast<uint32_t>((h + ph[1] - 1) / ph[1]);
    const uint32_t cols = out.SamplesX(), rows = out.SamplesY();
    const uint32_t ox = ChromaStepX(native), oy = ChromaStepY(native);
    for (uint32_t cy = 0; cy < rows; ++cy) {
      for (uint32_t cx = 0; cx < cols; ++cx) {
        uint32_t cb = 0, cr = 0;
        for (uint32_t dy = 0; dy < oy; ++dy) {
          for (uint32_t dx = 0; dx < ox; ++dx) {
            // Maps a luma position covered by the output sample to a sample of the decoded plane.
            // For a 640 wide 4:1:1 picture stepX is 4 and ox is 2, so output columns 0 and 1 both
            // read plane column 0, and rows are averaged in twos. With a direct layout the steps
            // equal ox and oy, so one sample is summed n times and comes back unchanged.
            const size_t at = size_t((cy * oy + dy) / stepY) * pw[1] + (cx * ox + dx) / stepX;
            cb += plane[1][at];
            cr += plane[2][at];
          }
        }
        const uint32_t n = ox * oy;
        uint8_t* pair = &out.pairs[(size_t{cy} * cols + cx) * 2];
        // Adding n / 2 rounds to nearest: 100, 101, 101, 101 sum to 403 and give 405 / 4 = 101.
        pair[0] = static_cast<uint8_t>((cb + n / 2) / n);
        pair[1] = static_cast<uint8_t>((cr + n / 2) / n);
      }
    }
  }
  *frame = std::move(out);
  return true;
}

bool ReadPngRgb(const std::string& path, Rgb* rgb, std::string* error) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data, error)) return false;
  png_image image;
  // libpng's simplified interface expects a zeroed struct with its version set before the first
  // call; WritePng follows the same rule.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    *error = path + ": not a readable PNG (" + image.message + ")";
    return false;
  }
  // The output format has to be chosen between the two read calls, as the first fills in the
  // file's own format and the second converts to the one set here. Odd sizes are kept.
  image.format = PNG_FORMAT_RGB;
  rgb->width = image.width;
  rgb->height = image.height;
  rgb->data.assign(size_t{image.width} * image.height * 3, 0);
  // Transparent parts are laid on white, as a viewer shows them.
  png_color white = {255, 255, 255};
  if (png_image_finish_read(&image, &white, rgb->data.data(), 0, nullptr) == 0) {
    *error = path + ": PNG decoding failed (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}

// Both row strides of 0 and the format mean tightly packed rows, of width or 3 * width bytes. On
// an early return the destructor of out discards the temporary file.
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
  // cbIndex is the offset of Cb within a pair and 1 - cbIndex that of Cr: with Cr first, Cb is
  // read from 2 * i + 1 and Cr from 2 * i.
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
  // A null pointer and zero size let TurboJPEG allocate the buffer, which is why it is released
  // with tjFree on success and failure alike.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompressFromYUVPlanes(tj, planes, static_cast<int>(frame.width), nullptr,
                                         static_cast<int>(frame.height), JpegOfChroma(frame.chroma),
                                         &jpeg, &size, 95, TJFLAG_ACCURATEDCT);
  if (rc != 0) *error = "JPEG encoding of " + path + " failed (" + tjGetErrorStr2(tj) + ")";
  tjDestroy(tj);
  bool ok = rc == 0;
  // The output file is opened only after encoding has succeeded.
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

// The layout is settled before the sizes, because PairBytes depends on the chroma format as well
// as on width and height.
bool ReadRaw(const std::string& path, const FrameOptions& options, Frame* frame, std::string* error) {
  Frame out;
  if (!RawLayout(path, options, &out.chroma, &out.cbFirst, error)) return false;
  if (options.width == 0 || options.height == 0) {
    *error = path + ": a raw frame needs --size WxH";
    return false;
  }
  // The OR has its low bit set when either side is odd, so one test covers both.
  if ((options.width | options.height) & 1u) {
    *error = path + ": a raw frame needs an even width and height, not " +
             std::to_string(options.width) + "x" + std::to_string(options.height);
    return false;
  }
  out.width = options.width;
  out.height = options.height;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data, error)) return false;
  // A raw file has no header, so its byte count is the one check on the given size. A 640x480
  // frame in 4:2:0 needs 307200 luma bytes and 153600 for the pairs, 460800 in all; a longer file
  // is refused as well as a shorter one.
  const size_t want = size_t{out.width} * out.height + out.PairBytes();
  if (data.size() != want) {
    *error = path + ": " + std::to_string(data.size()) + " bytes, but a " +
             std::to_string(out.width) + "x" + std::to_string(out.height) + " " +
             ChromaName(out.chroma) + " frame has " + std::to_string(want);
    return false;
  }
  out.luma.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size_t{out.width} * out.height));
  out.pairs.assign(data.begin() + static_cast<std::ptrdiff_t>(out.luma.size()), data.end());
  *frame = std::move(out);
  return true;
}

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
  const Frame* src = &frame;
  // A frame that already has the right layout is written without a copy. Differing order alone
  // also needs a conversion, as when a Cb-first 4:2:0 frame goes to .nv21. src may point at
  // converted, which therefore lives until the writes are done.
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

// On false, kind is left unset, so callers must test the result before reading it.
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

// An nv* name decides both layout and order: a contradicting chroma option is an error, whereas
// options.cbFirst is ignored. Only .yuv takes them from the options, with 4:2:0 when no format was
// given.
bool RawLayout(const std::string& path, const FrameOptions& options, Chroma* chroma,
               bool* cbFirst, std::string* error) {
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

bool ReadFrame(const std::string& path, const FrameOptions& options, Frame* frame,
               bool* cropped, std::string* error) {
  FileKind kind;
  *cropped = false;
  if (!KindOf(path, &kind)) {
    *error = path + ": unknown file type (use .jpg, .png or a raw frame: .nv21 .nv12 .nv16 "
             ".nv61 .nv24 .nv42 .yuv)";
    return false;
  }
  if (kind == FileKind::kRaw) return ReadRaw(path, options, frame, error);
  if (kind == FileKind::kPng) {
    Rgb rgb;
    if (!ReadPngRgb(path, &rgb, error)) return false;
    *cropped = ((rgb.width | rgb.height) & 1u) != 0;
    // Without a requested format a PNG becomes 4:4:4, which keeps one chroma sample per pixel.
    RgbToFrame(rgb, options.haveChroma ? options.chroma : Chroma::k444, options.cbFirst, frame);
    return true;
  }
  if (!ReadJpeg(path, frame, cropped, error)) return false;
  const Chroma want = options.haveChroma ? options.chroma : frame->chroma;
  // ReadJpeg delivers Cb first, so a request for Cr first converts even when the subsampling
  // matches. The call relies on ConvertChroma accepting one frame as both source and destination.
  if (want != frame->chroma || options.cbFirst != frame->cbFirst) {
    ConvertChroma(*frame, want, options.cbFirst, frame);
  }
  return true;
}

bool WriteFrame(const std::string& path, const Frame& frame, std::string* error) {
  FileKind kind;
  if (!KindOf(path, &kind)) {
    *error = path + ": unknown output type (use .jpg, .png or a raw frame: .nv21 .nv12 .nv16 "
             ".nv61 .nv24 .nv42 .yuv)";
    return false;
  }
  if (kind == FileKind::kJpeg) return WriteJpeg(path, frame, error);
  if (kind == FileKind::kRaw) return WriteRaw(path, frame, error);
  // PNG is the one kind left at this point.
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

bool ReadRgb(const std::string& path, Rgb* rgb, std::string* error) {
  FileKind kind;
  if (KindOf(path, &kind) && kind == FileKind::kPng) return ReadPngRgb(path, rgb, error);
  // The short circuit keeps kind from being read when KindOf has failed. A JPEG loses the last
  // column or row of an odd side in ReadJpeg and this is not reported, while a PNG keeps its full
  // size.
  if (!KindOf(path, &kind) || kind != FileKind::kJpeg) {
    *error = path + ": not a PNG or JPEG picture";
    return false;
  }
  Frame frame;
  bool cropped = false;
  if (!ReadJpeg(path, &frame, &cropped, error)) return false;
  FrameToRgb(frame, rgb);
  return true;
}

// A file still open here was never committed, so its temporary is deleted. Commit clears file_
// first, which makes this a no-op afterwards.
OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temp_.c_str());
  }
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary sits beside the target, so the rename in Commit stays within one directory:
  // out/a.png is written as out/.a.png. plus six characters. mkstemp replaces the X's in place,
  // hence the writable, terminated copy.
  std::string temp = dir + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  temp_ = name.data();
  // mkstemp makes the file private; give it the mode a plain create would.
  if (fchmod(fd, g_file_mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    // No FILE owns the descriptor on this path, so it is closed directly, after errno has been
    // read.
    close(fd);
    std::remove(temp_.c_str());
    return false;
  }
  return true;
}

// Needs a successful Open before it and may be called once, since it gives up file_ whatever the
// outcome.
bool OutputFile::Commit(std::string* error) {
  FILE* f = file_;
  file_ = nullptr;
  // Buffered data may first hit a full disk in this flush, and ferror also catches a write that
  // failed earlier.
  const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  // fclose can change errno, so the flush's value is kept for the message; a failure of fclose
  // itself is reported from errno.
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    *error = "writing " + path_ + " failed: " + std::strerror(written ? errno : saved);
    std::remove(temp_.c_str());
    return false;
  }
  // rename replaces an existing file in one step, so a reader sees the old content or the complete
  // new one.
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(temp_.c_str());
    return false;
  }
  return true;
}

void InitFileMode() {
  // The mask can only be read by setting it, so it is 0 for a moment; call this before other
  // threads create files. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  g_file_mode = static_cast<mode_t>(0666 & ~mask);
}

}  // namespace tool
