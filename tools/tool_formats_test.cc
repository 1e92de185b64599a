// The tool's file formats and conversions: raw frames byte for byte, JPEG
// against TurboJPEG's own decoding, PNG, the colour conversion against the
// library's kernels, gamma tables, and outputs that never stay half written.
#include <dirent.h>
#include <turbojpeg.h>

#include <cstring>

#include "taviro_hdr.h"
#include "tools/frame.h"
#include "tools/gamma_tables.h"
#include "tools/image_io.h"
#include "tools/tool_test_support.h"

namespace tool {
namespace {

using testing_support::Lcg;
using testing_support::ScratchDir;
using testing_support::Slurp;
using testing_support::Spit;

// Deterministic test picture: the seed and the fixed order of three draws per pixel decide each
// byte, so equal arguments give equal pictures.
Rgb Pattern(uint32_t w, uint32_t h, uint32_t seed) {
  Rgb rgb;
  rgb.width = w;
  rgb.height = h;
  rgb.data.resize(size_t{w} * h * 3);
  uint32_t s = seed;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb.data[(size_t{y} * w + x) * 3];
      // Smooth ramps with noise, and the extremes forced in at the corners.
      p[0] = static_cast<uint8_t>((x * 255 / w + (Lcg(&s) & 15)) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / h + (Lcg(&s) & 15)) & 255);
      p[2] = static_cast<uint8_t>(Lcg(&s));
      // The first pixel becomes black and the last white. x == 0 chooses between them, so the
      // picture must be at least two pixels wide.
      if ((x == 0 && y == 0) || (x + 1 == w && y + 1 == h)) p[0] = p[1] = p[2] = (x == 0 ? 0 : 255);
    }
  }
  return rgb;
}

// One raw layout: how the file is named and requested, and the chroma and pair order the reader
// must then report.
struct RawCase {
  const char* name;
  // Without the dot, which the test adds when it builds the paths.
  const char* ext;
  const char* format;  // --format, or "" for the extension's
  Chroma chroma;
  bool cbFirst;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// The last entry gives .yuv no format at all, so it pins the defaults for that extension: 4:2:0
// with Cr first.
constexpr RawCase kRawCases[] = {
    {"Nv21", "nv21", "", Chroma::k420, false},     {"Nv12", "nv12", "", Chroma::k420, true},
    {"Nv16", "nv16", "", Chroma::k422, true},      {"Nv61", "nv61", "", Chroma::k422, false},
    {"Nv24", "nv24", "", Chroma::k444, true},      {"Nv42", "nv42", "", Chroma::k444, false},
    {"Yuv440", "yuv", "440", Chroma::k440, false}, {"Yuv420", "yuv", "", Chroma::k420, false},
};

class RawRoundTrip : public ::testing::TestWithParam<RawCase> {};

// Bytes in = bytes out when nothing is processed, in every layout.
TEST_P(RawRoundTrip, BytesComeBackUnchanged) {
  const RawCase& c = GetParam();
  const std::string dir = ScratchDir();
  // Both sides are even, so cropping cannot alter the bytes. In 4:2:0 this makes 988 luma bytes
  // and 19 * 13 * 2 = 494 chroma bytes, 1482 together.
  const uint32_t w = 38, h = 26;
  FrameOptions options;
  options.width = w;
  options.height = h;
  // The format is set only when the case names one, so the other cases test that the extension
  // alone decides.
  if (*c.format) {
    options.haveChroma = true;
    ASSERT_TRUE(ParseChroma(c.format, &options.chroma));
  }
  // Never holds pixels; it exists so that PairBytes can work out the chroma size from the
  // dimensions and layout.
  Frame probe;
  probe.width = w;
  probe.height = h;
  probe.chroma = c.chroma;
  std::vector<uint8_t> bytes(size_t{w} * h + probe.PairBytes());
  uint32_t s = 7;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(Lcg(&s));
  const std::string in = dir + "/in." + c.ext, out = dir + "/out." + c.ext;
  Spit(in, bytes);
  Frame frame;
  // Starts as true so that the check below proves ReadFrame clears it.
  bool cropped = true;
  std::string error;
  ASSERT_TRUE(ReadFrame(in, options, &frame, &cropped, &error)) << error;
  EXPECT_FALSE(cropped);
  EXPECT_EQ(frame.chroma, c.chroma);
  EXPECT_EQ(frame.cbFirst, c.cbFirst);
  ASSERT_TRUE(WriteFrame(out, frame, &error)) << error;
  EXPECT_EQ(Slurp(out), bytes);
  // One byte short or long is refused, naming the sizes.
  bytes.pop_back();
  Spit(in, bytes);
  EXPECT_FALSE(ReadFrame(in, options, &frame, &cropped, &error));
  EXPECT_NE(error.find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << error;
}

// The case name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, RawRoundTrip, ::testing::ValuesIn(kRawCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RawFrames, ExtensionAndFormatMustAgree) {
  FrameOptions options;
  options.haveChroma = true;
  // An .nv21 name stands for 4:2:0, so asking for 4:4:4 contradicts it, and the message has to
  // name the layout the extension implies.
  options.chroma = Chroma::k444;
  Chroma chroma;
  bool cbFirst;
  std::string error;
  EXPECT_FALSE(RawLayout("a.nv21", options, &chroma, &cbFirst, &error));
  EXPECT_NE(error.find("420"), std::string::npos) << error;
}

TEST(RawFrames, WritingAnotherLayoutConvertsTheChroma) {
  // A 4:2:0 frame written as .nv12 from Cr-first pairs swaps each pair.
  const std::string dir = ScratchDir();
  Frame f;
  f.width = 4;
  f.height = 2;
  f.chroma = Chroma::k420;
  f.cbFirst = false;
  f.luma = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two pairs, each covering a 2 x 2 block, with Cr first: (10, 20) and (30, 40). The written file
  // must hold the luma untouched, followed by 20, 10, 40, 30.
  f.pairs = {10, 20, 30, 40};
  std::string error;
  ASSERT_TRUE(WriteFrame(dir + "/x.nv12", f, &error)) << error;
  EXPECT_EQ(Slurp(dir + "/x.nv12"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 20, 10, 40, 30}));
}

// One JPEG to encode and the chroma layout its decoded frame must have.
struct JpegCase {
  const char* name;
  int subsamp;
  uint32_t width, height;
  Chroma expected;
};
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

// The odd sizes exercise cropping together with each kind of subsampling. Grey has no chroma of
// its own and is expected as 4:2:0.
constexpr JpegCase kJpegCases[] = {
    {"S420", TJSAMP_420, 64, 48, Chroma::k420},    {"S420Odd", TJSAMP_420, 35, 39, Chroma::k420},
    {"S422Odd", TJSAMP_422, 39, 41, Chroma::k422}, {"S440Odd", TJSAMP_440, 41, 35, Chroma::k440},
    {"S444", TJSAMP_444, 40, 30, Chroma::k444},    {"Gray", TJSAMP_GRAY, 33, 20, Chroma::k420},
};

std::vector<uint8_t> EncodeJpeg(const Rgb& rgb, int subsamp) {
  tjhandle tj = tjInitCompress();
  // A null pointer lets TurboJPEG allocate the buffer. It therefore has to be released with
  // tjFree, after the bytes have been copied out.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // EXPECT is used because the ASSERT macros return without a value, which a function with a
  // result cannot do. The pitch of 0 means rows without padding.
  EXPECT_EQ(tjCompress2(tj, rgb.data.data(), static_cast<int>(rgb.width), 0,
                        static_cast<int>(rgb.height), TJPF_RGB, &jpeg, &size, subsamp, 90, 0),
            0);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

class JpegDecode : public ::testing::TestWithParam<JpegCase> {};

// The reader's planes are TurboJPEG's own decode, cropped to even and with
// the chroma interleaved; the subsampling is kept.
TEST_P(JpegDecode, PlanesEqualTurboJpegs) {
  const JpegCase& c = GetParam();
  const std::string dir = ScratchDir();
  const std::vector<uint8_t> jpeg = EncodeJpeg(Pattern(c.width, c.height, 3), c.subsamp);
  Spit(dir + "/in.jpg", jpeg);

  tjhandle tj = tjInitDecompress();
  // A grey file has one plane only; the other two pointers stay null and their widths 0.
  const int planes = c.subsamp == TJSAMP_GRAY ? 1 : 3;
  std::vector<std::vector<uint8_t>> plane(3);
  unsigned char* ptr[3] = {nullptr, nullptr, nullptr};
  int pw[3] = {0, 0, 0};
  for (int i = 0; i < planes; ++i) {
    // TurboJPEG pads plane sizes up to whole chroma samples: 35 pixels wide in 4:2:0 gives a luma
    // plane of 36 and chroma planes of 18. The comparisons below must step rows by these widths,
    // not by the frame's.
    pw[i] = tjPlaneWidth(i, static_cast<int>(c.width), c.subsamp);
    plane[i].resize(size_t(pw[i]) *
                    size_t(tjPlaneHeight(i, static_cast<int>(c.height), c.subsamp)));
    ptr[i] = plane[i].data();
  }
  // The comparison is byte for byte, so the DCT method matters: the fast one can round differently
  // from the accurate one asked for here.
  ASSERT_EQ(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), ptr, static_cast<int>(c.width),
                                    nullptr, static_cast<int>(c.height), TJFLAG_ACCURATEDCT),
            0);
  tjDestroy(tj);

  // The same file is read in both pair orders; only the positions within each pair may change.
  for (bool cbFirst : {false, true}) {
    FrameOptions options;
    options.cbFirst = cbFirst;
    Frame frame;
    bool cropped = false;
    std::string error;
    ASSERT_TRUE(ReadFrame(dir + "/in.jpg", options, &frame, &cropped, &error)) << error;
    EXPECT_EQ(frame.chroma, c.expected);
    // The lowest bit of the OR is set when either side is odd, and the masks below round down to
    // even: 35 x 39 becomes 34 x 38.
    EXPECT_EQ(cropped, ((c.width | c.height) & 1u) != 0);
    // Fatal checks, because the loops below index the reference planes by the frame's size.
    ASSERT_EQ(frame.width, c.width & ~1u);
    ASSERT_EQ(frame.height, c.height & ~1u);
    for (uint32_t y = 0; y < frame.height; ++y) {
      ASSERT_EQ(0, std::memcmp(&frame.luma[size_t{y} * frame.width], &plane[0][size_t{y} * pw[0]],
                               frame.width))
          << "luma row " << y;
    }
    for (uint32_t cy = 0; cy < frame.SamplesY(); ++cy) {
      for (uint32_t cx = 0; cx < frame.SamplesX(); ++cx) {
        const uint8_t* pair = &frame.pairs[(size_t{cy} * frame.SamplesX() + cx) * 2];
        // A grey JPEG carries no colour, so 128, the neutral chroma value, is expected in both
        // places.
        const uint8_t cb = planes == 1 ? 128 : plane[1][size_t{cy} * pw[1] + cx];
        const uint8_t cr = planes == 1 ? 128 : plane[2][size_t{cy} * pw[2] + cx];
        ASSERT_EQ(pair[cbFirst ? 0 : 1], cb) << cx << "," << cy;
        ASSERT_EQ(pair[cbFirst ? 1 : 0], cr) << cx << "," << cy;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Subsamplings, JpegDecode, ::testing::ValuesIn(kJpegCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Encoding keeps the frame's subsampling and its content (high quality).
TEST(JpegEncode, KeepsSubsamplingAndPicture) {
  const std::string dir = ScratchDir();
  for (Chroma chroma : {Chroma::k420, Chroma::k422, Chroma::k440, Chroma::k444}) {
    Frame frame;
    // The picture has even sides, so the frame read back has as many luma samples as this one and
    // can be compared index by index.
    RgbToFrame(Pattern(64, 48, 5), chroma, true, &frame);
    std::string error;
    const std::string path = dir + "/out-" + ChromaName(chroma) + ".jpg";
    ASSERT_TRUE(WriteFrame(path, frame, &error)) << error;
    Frame back;
    bool cropped;
    // Default options name no layout, so the subsampling checked next has to come from the JPEG
    // itself.
    ASSERT_TRUE(ReadFrame(path, FrameOptions{}, &back, &cropped, &error)) << error;
    EXPECT_EQ(back.chroma, chroma);
    double err = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap. JPEG is lossy, hence a limit on the mean error, under 4 of 255 levels, rather than
    // equality.
    for (size_t i = 0; i < frame.luma.size(); ++i) err += std::abs(frame.luma[i] - back.luma[i]);
    EXPECT_LT(err / frame.luma.size(), 4.0) << ChromaName(chroma);
  }
}

TEST(Png, RgbRoundTripIsExactAndOddSizesCrop) {
  const std::string dir = ScratchDir();
  // Both sides are odd on purpose: ReadRgb has to return all 35 x 39 pixels, while ReadFrame gives
  // 34 x 38 and says that it cropped.
  const Rgb rgb = Pattern(35, 39, 9);
  std::string error;
  ASSERT_TRUE(WriteRgbPng(dir + "/p.png", rgb, &error)) << error;
  Rgb back;
  ASSERT_TRUE(ReadRgb(dir + "/p.png", &back, &error)) << error;
  EXPECT_EQ(back.width, 35u);
  EXPECT_EQ(back.data, rgb.data);
  Frame frame;
  bool cropped = false;
  ASSERT_TRUE(ReadFrame(dir + "/p.png", FrameOptions{}, &frame, &cropped, &error)) << error;
  EXPECT_TRUE(cropped);
  EXPECT_EQ(frame.width, 34u);
  EXPECT_EQ(frame.height, 38u);
  EXPECT_EQ(frame.chroma, Chroma::k444);
}

// RGB to 4:2:0 is the library's own RGB-to-YCbCr (with the +128 offset).
TEST(Colour, RgbToFrameMatchesTheLibrarysConverter) {
  const uint32_t w = 36, h = 20;
  const Rgb rgb = Pattern(w, h, 11);
  Frame frame;
  RgbToFrame(rgb, Chroma::k420, false, &frame);
  // The library's converter works on separate 16-bit planes, so the packed bytes are split up
  // first.
  std::vector<uint16_t> r(w * h), g(w * h), b(w * h), y(w * h);
  // In 4:2:0 a quarter as many pairs as pixels, two values each: 36 * 20 / 2 = 360.
  std::vector<int16_t> c(w * h / 2);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = rgb.data[3 * i];
    g[i] = rgb.data[3 * i + 1];
    b[i] = rgb.data[3 * i + 2];
  }
  hdrColorConvertH2V2(y.data(), c.data(), r.data(), g.data(), b.data(), h, w, 0);
  for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(frame.luma[i], y[i]) << i;
  // The library's chroma is signed around 0. Adding 128 to a value of 128 would give 256, one more
  // than a byte holds, hence the limit of 255.
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(frame.pairs[i], std::min(255, 128 + c[i])) << i;
}

// 4:4:4 to RGB is the library's YCbCr-to-RGB, in both pair orders.
TEST(Colour, FrameToRgbMatchesTheLibrarysConverter) {
  const uint32_t w = 36, h = 4;
  for (bool cbFirst : {false, true}) {
    Frame frame;
    RgbToFrame(Pattern(w, h, 13), Chroma::k444, cbFirst, &frame);
    Rgb rgb;
    FrameToRgb(frame, &rgb);
    std::vector<uint16_t> r(w), g(w), b(w);
    for (uint32_t row = 0; row < h; ++row) {
      // Converts one row at a time. In 4:4:4 each pixel has its own pair, so the chroma row starts
      // at twice the luma offset.
      hdrYuvtorgb(&frame.luma[row * w], &frame.pairs[row * w * 2], r.data(), g.data(), b.data(), w,
                  cbFirst ? 1 : 0);
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &rgb.data[(row * w + x) * 3];
        ASSERT_EQ(p[0], r[x]);
        ASSERT_EQ(p[1], g[x]);
        ASSERT_EQ(p[2], b[x]);
      }
    }
  }
}

TEST(Colour, ConvertChromaAveragesAndSwaps) {
  Frame f;
  f.width = 2;
  f.height = 2;
  f.chroma = Chroma::k444;
  f.cbFirst = true;
  f.luma = {0, 0, 0, 0};
  // Four pairs with Cb first: the Cb values are 10, 11, 13 and 14, the Cr values 100, 101, 103 and
  // 105. A 2 x 2 picture in 4:2:0 has a single pair, so all four are averaged into it.
  f.pairs = {10, 100, 11, 101, 13, 103, 14, 105};
  Frame out;
  ConvertChroma(f, Chroma::k420, false, &out);
  // Cb mean 12 (48 / 4), Cr mean 102.25 -> 102; now Cr first.
  EXPECT_EQ(out.pairs, (std::vector<uint8_t>{102, 12}));
}

TEST(Gamma, PresetsAreValidTables) {
  for (const char* name : {"srgb", "power2.2"}) {
    GammaTables t;
    ASSERT_TRUE(PresetGamma(name, &t));
    for (int c = 0; c < 3; ++c) {
      // The sizes are fatal checks because front and back below need tables that are not empty.
      ASSERT_EQ(t.inverse[c].size(), 256u);
      ASSERT_EQ(t.gamma[c].size(), 4096u);
      EXPECT_EQ(t.inverse[c].front(), 0u);
      EXPECT_EQ(t.inverse[c].back(), 1023u);
      EXPECT_EQ(t.gamma[c].front(), 0u);
      EXPECT_EQ(t.gamma[c].back(), 1023u);
      EXPECT_TRUE(std::is_sorted(t.inverse[c].begin(), t.inverse[c].end()));
      // Equal neighbours count as sorted, and they must occur here: 4096 entries share only 1024
      // possible values.
      EXPECT_TRUE(std::is_sorted(t.gamma[c].begin(), t.gamma[c].end()));
    }
  }
}

TEST(Gamma, FileRoundTripAndPerChannelTables) {
  GammaTables t;
  ASSERT_TRUE(PresetGamma("power2.2", &t));
  GammaTables srgb;
  ASSERT_TRUE(PresetGamma("srgb", &srgb));
  t.inverse[2] = srgb.inverse[2];  // a table that differs per channel survives
  GammaTables back;
  std::string error;
  // The second argument is the name that error messages put before the line number, as in t:18
  // further down.
  ASSERT_TRUE(ParseGammaText(FormatGamma(t), "t", &back, &error)) << error;
  EXPECT_EQ(back.inverse, t.inverse);
  EXPECT_EQ(back.gamma, t.gamma);
}

// Returns n values rising evenly from 0 to top, sixteen to a line. n must be at least 2 because of
// the division by n - 1. Values(256, 1023) starts 0, 4, 8 and ends with exactly 1023, on sixteen
// lines.
std::string Values(uint32_t n, uint32_t top) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i)
    s += std::to_string(i * top / (n - 1)) + (i % 16 == 15 ? "\n" : " ");
  return s;
}

// A text that must be refused, and a fragment its error message must contain.
struct BadGamma {
  const char* name;
  std::string text;
  const char* message;
};

TEST(Gamma, BadFilesAreRefusedWithTheirLine) {
  const std::string inverse = "inverse\n" + Values(256, 1023),
                    gamma = "gamma\n" + Values(4096, 1023);
  // Each text breaks one rule. In Repeated, plain inverse already counts as the table for g, so
  // inverse-g is a second one. In TooLarge, 255 good values are followed by 1024, which keeps the
  // count at 256 and leaves the range as the only fault.
  const BadGamma cases[] = {
      {"NoGamma", inverse, "no gamma table for r"},
      {"ShortTable", "inverse 0 1 2\n" + gamma, "has 3 values, needs 256"},
      {"TooLarge", "inverse\n" + Values(255, 1023) + " 1024\n" + gamma, "outside 0..1023"},
      {"Decreasing", "inverse 5 4\n", "decreases at entry 1"},
      {"UnknownWord", inverse + "gamma-x\n", "t:18: unknown keyword 'gamma-x'"},
      {"Repeated", inverse + gamma + "inverse-g\n", "given before"},
      {"ValueFirst", "12\n" + inverse, "t:1: a value before the first keyword"},
      {"NotANumber", "inverse 1 2x\n", "not a number: '2x'"},
      {"TooMany", inverse + " 1023\n" + gamma, "more than 256 values"},
  };
  for (const BadGamma& c : cases) {
    GammaTables t;
    std::string error;
    EXPECT_FALSE(ParseGammaText(c.text, "t", &t, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // The same two tables, unaltered and preceded by a comment line, must pass. This shows that the
  // refusals above come from the changes and not from the base text.
  GammaTables t;
  std::string error;
  EXPECT_TRUE(ParseGammaText("# comment\n" + inverse + gamma, "t", &t, &error)) << error;
}

// Names in a folder without the two dot entries, in whatever order readdir gives. A folder that
// cannot be opened yields an empty list as well.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

TEST(OutputFiles, NothingStaysBehindUnlessCommitted) {
  const std::string dir = ScratchDir();
  {
    // The inner block ends without Commit, so the destructor runs on an open, partly written
    // output, and the folder must be empty afterwards.
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(dir + "/a.png", &error)) << error;
    std::fputs("partial", out.file());
  }
  EXPECT_TRUE(Entries(dir).empty());
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(dir + "/a.png", &error)) << error;
  std::fputs("whole", out.file());
  ASSERT_TRUE(out.Commit(&error)) << error;
  // Comparing the whole listing checks two things at once: the final name exists and no temporary
  // file is left beside it.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.png"});
  OutputFile missing;
  // Open must report a missing parent folder itself; it is not expected to create one.
  EXPECT_FALSE(missing.Open(dir + "/no/such/folder/a.png", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace tool
