// taviro-hdr-single: tone-maps one raw YCbCr frame with hdrSingleFrameCore.
//
// The frame file is the library's in-memory layout: width x height luma
// bytes, then the interleaved chroma pairs of the chosen subsampling. The
// tool only reads and writes files; all image work is the library's.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "taviro_hdr.h"

namespace {

// Turns command-line options into two byte planes, hands them to the library and writes the same
// two buffers back out. Parse fills Options, main checks and allocates the sizes, MakeScene or
// ReadFile supplies the pixels, and WriteFile stores the result. Both sources fill vectors that
// main has already sized, so the figures from ChromaBytes decide how much is read, processed and
// written. Exit status 2 stands for bad arguments or sizes, 1 for a file or library failure.
const char kUsage[] =
    "usage: taviro-hdr-single --width W --height H [--format F] [--pgm LUMA.pgm]\n"
    "                         (--input IN.yuv | --synthetic) --output OUT.yuv\n"
    "\n"
    "  --width W, --height H  frame size in pixels (W even)\n"
    "  --format F             chroma subsampling: 0 H2V2 (4:2:0, default), 1 H2V1 (4:2:2),\n"
    "                         2 H1V2 (4:4:0), 3 H1V1 (4:4:4)\n"
    "  --input IN.yuv         raw frame: luma plane, then interleaved chroma pairs\n"
    "  --synthetic            make a test scene instead (dark and bright gradients with texture)\n"
    "  --output OUT.yuv       the tone-mapped frame, same layout\n"
    "  --pgm LUMA.pgm         also write the output luma as a PGM picture\n";

// Zero sizes and empty strings mean "not given". Parse refuses that for the required options,
// while format 0 and an empty pgm are valid defaults.
struct Options {
  uint32_t width = 0, height = 0, format = 0;
  std::string input, output, pgm;
  bool synthetic = false;
};

// The whole string must be a number: "12x" stops at the x and is refused, and "" leaves end at
// text. On failure *out keeps its old value.
bool ParseU32(const char* text, uint32_t* out) {
  // strtoul reports overflow through errno and does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // The last test matters where unsigned long has 64 bits: 4294967296 parses without an error
  // there but would be cut to 0 by the cast.
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Checked ahead of the options that take a value, so argv[++i] below stays inside the argument
    // list.
    const bool has_value = i + 1 < argc;
    if (arg == "--synthetic") {
      o->synthetic = true;
    } else if (arg == "--help" || arg == "-h") {
      return false;
    } else if (!has_value) {
      std::fprintf(stderr, "taviro-hdr-single: %s needs a value\n", arg.c_str());
      return false;
    } else if (arg == "--width" || arg == "--height" || arg == "--format") {
      uint32_t* field = arg == "--width" ? &o->width : arg == "--height" ? &o->height : &o->format;
      if (!ParseU32(argv[++i], field)) {
        std::fprintf(stderr, "taviro-hdr-single: %s: not a number: %s\n", arg.c_str(), argv[i]);
        return false;
      }
    } else if (arg == "--input") {
      o->input = argv[++i];
    } else if (arg == "--output") {
      o->output = argv[++i];
    } else if (arg == "--pgm") {
      o->pgm = argv[++i];
    } else {
      std::fprintf(stderr, "taviro-hdr-single: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  // The last comparison holds when both sources are given or neither is, so exactly one of
  // --synthetic and --input gets through.
  if (o->width == 0 || o->height == 0 || o->output.empty() ||
      o->synthetic == !o->input.empty()) {
    return false;
  }
  return true;
}

// Chroma plane size in bytes for the four subsamplings.
uint64_t ChromaBytes(uint32_t width, uint32_t height, uint32_t format) {
  // For a 4x2 frame the four formats give 1 x 4 = 4, 2 x 4 = 8, 1 x 8 = 8 and 2 x 8 = 16 bytes. A
  // row of halved chroma is width bytes because it has width / 2 pairs of two bytes, which needs
  // an even width.
  const uint64_t rows = (format == 0 || format == 2) ? height / 2 : height;
  const uint64_t row_bytes = (format == 0 || format == 1) ? width : 2ull * width;
  return rows * row_bytes;
}

// A scene with what local tone mapping is for: a dark room and a bright
// window side by side, smooth gradients, and fine texture in both.
void MakeScene(uint32_t w, uint32_t h, std::vector<uint8_t>* luma, std::vector<uint8_t>* chroma) {
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // Taken from the top byte because the low bits of a power-of-two generator repeat after
      // short periods.
      const uint32_t noise = (seed >> 24) & 15;
      const bool window = x > w / 2 && y < (h * 2) / 3;
      // Multiplying before dividing keeps the ramp in integers: with h = 240, row 120 of the
      // window gets 180 + 7200 / 240 = 210.
      const uint32_t base = window ? 180 + (60 * y) / h : 8 + (50 * x) / w;
      const uint32_t stripes = ((x / 4 + y / 4) & 1) ? 6 : 0;
      const uint32_t v = base + stripes + noise;
      (*luma)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  // Even bytes land in 119..125 and odd ones in 140..146, a mild tint that stays clear of the byte
  // limits.
  for (size_t i = 0; i < chroma->size(); ++i) {
    (*chroma)[i] = static_cast<uint8_t>(128 + ((i & 1) ? 12 : -9) + static_cast<int>(i % 7));
  }
}

// The caller sizes data to the exact frame beforehand; a file of another length is refused, since
// it suggests a wrong size or format option.
bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "taviro-hdr-single: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const size_t got = std::fread(data->data(), 1, data->size(), f);
  // Reading one byte past the frame is what reveals a file that is too long.
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  if (got != data->size() || more) {
    std::fprintf(stderr, "taviro-hdr-single: %s holds %s bytes than a %zu-byte frame\n", path.c_str(),
                 got != data->size() ? "fewer" : "more", data->size());
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& header, const uint8_t* a, size_t na,
               const uint8_t* b, size_t nb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "taviro-hdr-single: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // With nb == 0 the second buffer is not touched, so the PGM call can pass nullptr.
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            std::fwrite(a, 1, na, f) == na && (nb == 0 || std::fwrite(b, 1, nb, f) == nb);
  // fclose stands first so that the file is closed even after a failed write. It also flushes, so
  // a full disk may show up here for the first time.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "taviro-hdr-single: writing %s failed\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Runs before ChromaBytes, which would size an unknown format as if it were 3.
  if (o.format > 3 || (o.width & 1u)) {
    std::fprintf(stderr, "taviro-hdr-single: need an even width and a format 0..3\n");
    return 2;
  }
  const uint64_t luma_bytes = uint64_t{o.width} * o.height;
  const uint64_t chroma_bytes = ChromaBytes(o.width, o.height, o.format);
  // The 64-bit products cannot hide an overflow here: luma always fits, and chroma is at most
  // twice the luma.
  if (luma_bytes > 0xFFFFFFFFull || chroma_bytes > 0xFFFFFFFFull) {
    std::fprintf(stderr, "taviro-hdr-single: frame too large\n");
    return 2;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(luma_bytes + chroma_bytes));
  std::vector<uint8_t> luma(static_cast<size_t>(luma_bytes)), chroma(static_cast<size_t>(chroma_bytes));
  if (o.synthetic) {
    MakeScene(o.width, o.height, &luma, &chroma);
  } else {
    if (!ReadFile(o.input, &frame)) return 1;
    std::memcpy(luma.data(), frame.data(), luma.size());
    std::memcpy(chroma.data(), frame.data() + luma.size(), chroma.size());
  }

  hdrParams params;
  // Fields that are not assigned below reach the library as zero.
  std::memset(&params, 0, sizeof(params));
  params.frame1Luma = luma.data();
  params.frame1Chroma = chroma.data();
  params.width = o.width;
  params.height = o.height;
  params.chromaFormat = o.format;
  // Preset to failure, so a call that stores no result is not taken for success.
  int32_t result = HDR_FAILURE;
  hdrSingleFrameCore(&params, &result);
  if (result != HDR_SUCCESS) {
    std::fprintf(stderr, "taviro-hdr-single: hdrSingleFrameCore failed with %d\n", static_cast<int>(result));
    return 1;
  }
  // The library works in place, so luma and chroma now hold the tone-mapped frame.
  if (!WriteFile(o.output, "", luma.data(), luma.size(), chroma.data(), chroma.size())) return 1;
  if (!o.pgm.empty()) {
    // A binary PGM header: magic, size and maximum value, for example "P5", "320 240" and "255" on
    // three lines, followed directly by the luma bytes.
    const std::string header =
        "P5\n" + std::to_string(o.width) + " " + std::to_string(o.height) + "\n255\n";
    if (!WriteFile(o.pgm, header, luma.data(), luma.size(), nullptr, 0)) return 1;
  }
  std::printf("taviro-hdr-single: %ux%u format %u written to %s\n", o.width, o.height, o.format,
              o.output.c_str());
  return 0;
}
