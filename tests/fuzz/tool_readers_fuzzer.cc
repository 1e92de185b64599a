// The command-line tool's readers on the fuzz bytes: the first byte picks
// one of them. JPEG and PNG pictures (decoded from memory, as the tool does
// once it has read a file), raw frame sizes (--size and the layout against
// the file's byte count) and gamma files. Each input is either refused with
// one printable line naming the input, or gives a frame, a byte count or
// tables that keep every promise the tool builds on.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/frame.h"
#include "tools/gamma_tables.h"
#include "tools/image_io.h"

namespace {

using hdr::fuzz::Reader;

// Sides above this are refused here as the tool refuses those above its
// own limit, so that a header may claim any size without an input costing
// more than a few megabytes; the same code decides, with another bound.
constexpr uint32_t kFuzzMaxSide = 1024;

// A message as the tool prints it: one line of printable ASCII.
bool OneLine(const std::string& message) {
  return !message.empty() &&
         std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

tool::Chroma ChromaOfByte(uint8_t b) { return static_cast<tool::Chroma>(b % 4); }

void CheckPicture(tool::FileKind kind, Reader* in, const uint8_t* data, size_t size) {
  const uint8_t flags = in->Byte();
  tool::FrameOptions options;
  options.haveChroma = (flags & 1) != 0;
  options.chroma = ChromaOfByte(static_cast<uint8_t>(flags >> 1));
  options.cbFirst = (flags & 8) != 0;
  const tool::SideLimits limits{16, kFuzzMaxSide};
  tool::Frame frame;
  bool cropped = false;
  std::string error;
  const bool ok =
      tool::DecodePicture(kind, data, size, "in", options, limits, &frame, &cropped, &error);
  if (!ok) {
    FUZZ_CHECK(OneLine(error));
    FUZZ_CHECK(error.rfind("in: ", 0) == 0 || error.rfind("cannot ", 0) == 0);
    return;
  }
  // Even sides within the limits, planes of exactly the layout's size.
  FUZZ_CHECK(frame.width % 2 == 0 && frame.height % 2 == 0);
  FUZZ_CHECK(frame.width >= limits.min && frame.height >= limits.min);
  FUZZ_CHECK(frame.width <= limits.max && frame.height <= limits.max);
  FUZZ_CHECK(frame.luma.size() == size_t{frame.width} * frame.height);
  FUZZ_CHECK(frame.pairs.size() == frame.PairBytes());
  if (options.haveChroma) FUZZ_CHECK(frame.chroma == options.chroma);
  FUZZ_CHECK(frame.cbFirst == options.cbFirst);
  // And every writer's first step takes it.
  tool::Rgb rgb;
  tool::FrameToRgb(frame, &rgb);
  FUZZ_CHECK(rgb.data.size() == size_t{frame.width} * frame.height * 3);
}

// --size and a raw layout against an independent count in 128 bits.
void CheckRawSize(Reader* in) {
  struct Layout {
    const char* name;
    tool::Chroma chroma;  // of the extension; .yuv takes --format
  };
  static const Layout kLayouts[] = {{"f.nv21", tool::Chroma::k420}, {"f.nv12", tool::Chroma::k420},
                                    {"f.nv16", tool::Chroma::k422}, {"f.nv61", tool::Chroma::k422},
                                    {"f.nv24", tool::Chroma::k444}, {"f.nv42", tool::Chroma::k444},
                                    {"f.yuv", tool::Chroma::k420}};
  const uint8_t pick = in->Byte();
  const Layout& layout = kLayouts[pick % 7];
  const std::string name = layout.name;
  tool::FrameOptions options;
  options.width = in->SmallOr32() * ((pick & 0x80) ? 1u : 2u);
  options.height = in->SmallOr32() * ((pick & 0x40) ? 1u : 2u);
  const uint8_t format = in->Byte();
  options.haveChroma = (format & 4) != 0;
  options.chroma = ChromaOfByte(format);
  tool::Frame geometry;
  size_t bytes = 0;
  std::string error;
  const tool::SideLimits limits;
  const bool ok = tool::RawFileBytes(name, options, limits, &geometry, &bytes, &error);
  const uint32_t w = options.width, h = options.height;
  const bool sidesOk = w != 0 && h != 0 && w % 2 == 0 && h % 2 == 0 && w >= limits.min &&
                       h >= limits.min && w <= limits.max && h <= limits.max;
  const bool contradicts = options.haveChroma && pick % 7 != 6 && options.chroma != layout.chroma;
  // Refused exactly for the sides or a --format the extension contradicts.
  FUZZ_CHECK(ok == (sidesOk && !contradicts));
  if (!ok) {
    FUZZ_CHECK(OneLine(error));
    FUZZ_CHECK(error.rfind(name + ":", 0) == 0);
    return;
  }
  const tool::Chroma chroma = geometry.chroma;
  if (options.haveChroma) FUZZ_CHECK(chroma == options.chroma);
  const unsigned __int128 want =
      static_cast<unsigned __int128>(w) * h + static_cast<unsigned __int128>(2) *
                                                  (w / tool::ChromaStepX(chroma)) *
                                                  (h / tool::ChromaStepY(chroma));
  FUZZ_CHECK(static_cast<unsigned __int128>(bytes) == want);
  FUZZ_CHECK(geometry.width == w && geometry.height == h);
}

void CheckGamma(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tool::GammaTables tables;
  std::string error;
  const bool ok = tool::ParseGammaText(text, "g", &tables, &error);
  if (!ok) {
    // One printable line: no byte of the file reaches the terminal as it is.
    FUZZ_CHECK(OneLine(error));
    // "g:LINE: what", the line within the file.
    FUZZ_CHECK(error.rfind("g:", 0) == 0);
    const size_t end = error.find(':', 2);
    FUZZ_CHECK(end != std::string::npos && end > 2);
    const std::string line = error.substr(2, end - 2);
    FUZZ_CHECK(line.find_first_not_of("0123456789") == std::string::npos);
    const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(std::stoul(line) >= 1 && std::stoul(line) <= lines);
    return;
  }
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  for (int c = 0; c < 3; ++c) {
    FUZZ_CHECK(tables.inverse[c].size() == 256 && tables.gamma[c].size() == 4096);
    for (const auto* t : {&tables.inverse[c], &tables.gamma[c]}) {
      FUZZ_CHECK(std::is_sorted(t->begin(), t->end()));
      FUZZ_CHECK(t->back() <= 1023);
    }
  }
  // What the tool writes, it reads back unchanged.
  tool::GammaTables back;
  FUZZ_CHECK(tool::ParseGammaText(tool::FormatGamma(tables), "g", &back, &error));
  FUZZ_CHECK(back.inverse == tables.inverse && back.gamma == tables.gamma);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      // One option byte, then the file.
      const tool::FileKind kind = data[0] % 4 == 0 ? tool::FileKind::kJpeg : tool::FileKind::kPng;
      const size_t skip = size > 1 ? 2 : 1;
      CheckPicture(kind, &in, data + skip, size - skip);
      break;
    }
    case 2: CheckRawSize(&in); break;
    default: CheckGamma(data + 1, size - 1); break;
  }
  return 0;
}
