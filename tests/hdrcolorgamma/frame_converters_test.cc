// Frame converters against a pixel-by-pixel model of what they compute
// (upsampled chroma, 8-bit R, G, B, inverse gamma, 4 x 4 weight means), the
// mask geometry, bands as complete images, and the out-of-memory path.
#include "hdrcolorgamma/frame_converters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

// Checks the frame converters against a model that computes each pixel on its own from the source
// planes, with no row walk or shared buffers, so an error in the order of rows cannot repeat
// itself in the expectation. Random frames and tables go through the model and the converter, and
// the planes are compared including their guard elements. Hand-made frames fix the mask's layout
// with known values, and other tests compare calls that must agree: row ranges, two threads,
// different modes. The last tests make working buffers fail one by one and check the result code,
// the log line and the untouched outputs.
constexpr uint16_t kGuard16 = 0xBEEF;
// Fills the mask before a call, so cells the converter must leave alone, such as the border, can
// be recognised afterwards.
constexpr uint8_t kMaskFill = 0x77;
constexpr size_t kGuardElements = 16;

// Packed planes: height rows of width luma bytes, then height / 2 rows of width chroma bytes
// holding interleaved pairs.
struct Frame {
  uint32_t width, height;
  std::vector<uint8_t> luma, chroma;
};

// The two planes use neighbouring seeds, so a test that needs unrelated data, such as its tables,
// takes a seed further away.
Frame RandomFrame(uint32_t width, uint32_t height, uint32_t seed) {
  return {width, height, test::RandomBytes(size_t{width} * height, seed),
          test::RandomBytes(size_t{width} * (height / 2), seed + 1)};
}

struct Tables {
  std::vector<uint32_t> r, g, b;
};

// Levels go up to 1023, which keeps the weight index within (1023 + 2) >> 2 = 256.
Tables RandomTables(uint32_t seed) {
  return {test::RandomU32(256, seed, 0, 1023), test::RandomU32(256, seed + 1, 0, 1023),
          test::RandomU32(256, seed + 2, 0, 1023)};
}

// --- The model: one pixel at a time, straight from the definitions. -------

// Byte `byte` of the upsampled chroma pair of pixel (x, y) of an image of
// `rows` rows: bilinear with weights 9, 3, 3, 1 (sixteenths) between the two
// nearest chroma rows and columns; the first and the last luma rows use
// their own chroma row alone (weights 3, 1 in quarters); edges replicated.
uint32_t UpsampledChroma(const uint8_t* chroma, uint32_t width, uint32_t rows, uint32_t x,
                         uint32_t y, int byte) {
  // The width must be even here, since a trailing odd pixel would have no pair of its own.
  const int32_t pairs = static_cast<int32_t>(width / 2);
  const int32_t k = static_cast<int32_t>(x / 2);
  // The second column lies to the left of an even pixel and to the right of an odd one. For width
  // 16, pixel 0 would want pair -1 and pixel 15 pair 8; clamping turns these into 0 and 7, their
  // own pairs, and the full weight falls on one pair.
  const int32_t o = std::min(std::max((x % 2 == 0) ? k - 1 : k + 1, 0), pairs - 1);
  auto at = [&](uint32_t row, int32_t col) -> uint32_t {
    return chroma[size_t{row} * width + 2 * static_cast<size_t>(col) + byte];
  };
  // This has to come before the two-row blend: row 0 has no chroma row above it, and for the last
  // row near_row + 1 would lie beyond the plane.
  if (y == 0 || y == rows - 1) return (3 * at(y / 2, k) + at(y / 2, o) + 2) >> 2;
  const uint32_t near_row = y / 2;
  // Odd rows look down and even rows look up. Row 1 has chroma row 0 near and row 1 far; row 2 has
  // them the other way round.
  const uint32_t far_row = (y % 2 == 1) ? near_row + 1 : near_row - 1;
  // The weights add up to 16 and 8 rounds to nearest, so an area of constant chroma keeps its
  // value.
  return (9 * at(near_row, k) + 3 * at(near_row, o) + 3 * at(far_row, k) + at(far_row, o) + 8) >> 4;
}

// Dividing by 256 comes first and limiting second, so sums below 0 give 0 and sums from 65536
// upwards give 255.
int32_t Clamp8(int32_t sum) { return std::min(std::max(sum >> 8, 0), 255); }

// Plain integers already limited to 0..255, which the callers use directly as indices into
// 256-entry tables.
struct Rgb8 {
  int32_t r, g, b;
};

Rgb8 PixelRgb(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint32_t rows, uint32_t x,
              uint32_t y, uint32_t order) {
  const int32_t yy = luma[size_t{y} * width + x];
  const int32_t first = static_cast<int32_t>(UpsampledChroma(chroma, width, rows, x, y, 0));
  const int32_t second = static_cast<int32_t>(UpsampledChroma(chroma, width, rows, x, y, 1));
  // Order 0 means Cr comes first in the pair, and any nonzero order means it comes second. The
  // cases below also use 2 and 3 for this reason.
  const int32_t cr = order == 0 ? first : second;
  const int32_t cb = order == 0 ? second : first;
  // Strong chroma can run past the range: luma 200 with Cr 255 gives 51200 + 91545 - 45824 =
  // 96921, which is 378 after the shift and 255 after the clamp.
  return {Clamp8(256 * yy + 359 * cr - 45824), Clamp8(256 * yy - 88 * cb - 183 * cr + 34816),
          Clamp8(256 * yy + 454 * cb - 57984)};
}

// Starts from guards and fills in only the pixels, so comparing the whole vector also shows writes
// behind the last row.
std::vector<uint16_t> ModelGreen(const Frame& f, const Tables& t, uint32_t order) {
  std::vector<uint16_t> g(size_t{f.width} * f.height + kGuardElements, kGuard16);
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const Rgb8 p = PixelRgb(f.luma.data(), f.chroma.data(), f.width, f.height, x, y, order);
      g[size_t{y} * f.width + x] = static_cast<uint16_t>(t.g[p.g]);
    }
  }
  return g;
}

// The bordered mask after converting frame 1 into a mask full of kMaskFill.
std::vector<uint8_t> ModelMask(const Frame& f, const Tables& t, uint32_t order) {
  // Two border cells stand on each side of the width / 4 block cells. The rows number height / 4 +
  // 4, with the first block row at row 2.
  const uint32_t pitch = f.width / 4 + 4;
  std::vector<uint8_t> mask(size_t{pitch} * (f.height / 4 + 4), kMaskFill);
  // Weighs one pixel by its brightest linear channel. The colour is taken before the table lookup
  // but the maximum after it, so a dim code with a high table entry still counts as bright.
  auto weight = [&](uint32_t x, uint32_t y) -> uint32_t {
    const Rgb8 p = PixelRgb(f.luma.data(), f.chroma.data(), f.width, f.height, x, y, order);
    const uint32_t m = std::max({t.r[p.r], t.g[p.g], t.b[p.b]});
    return scalematrix[(m + 2) >> 2];
  };
  // Rounds up, so a height of 6 has two block rows and a height of 14 has four, while 4 and 8 have
  // one and two.
  const uint32_t block_rows = (f.height + 3) / 4;
  for (uint32_t r = 0; r < block_rows; ++r) {
    // The last block row of a height 4k + 2 covers the frame's last 4 rows.
    const uint32_t top = (4 * r + 4 > f.height) ? f.height - 4 : 4 * r;
    for (uint32_t c = 0; c < f.width / 4; ++c) {
      uint32_t sum = 0;
      // For height 6 the second block would need rows 4 to 7, so top is moved back to 2 and it
      // covers rows 2 to 5. Rows 2 and 3 then count in both blocks.
      for (uint32_t y = top; y < top + 4; ++y) {
        for (uint32_t x = 4 * c; x < 4 * c + 4; ++x) sum += weight(x, y);
      }
      // The mean is truncated: half a block at weight 255 adds up to 2040 and gives 127, not 128.
      mask[size_t{2 + r} * pitch + 2 + c] = static_cast<uint8_t>(sum >> 4);
    }
  }
  return mask;
}

// --- Whole-frame converter ----------------------------------------------

// The whole-frame converter's outputs against the pixel model: the linear
// green of any frame, the mask of frame 1 (other frames leave it as it was).
void ExpectPixelModel(const Frame& f, const Tables& t, uint32_t frame_index, uint32_t chroma_order,
                      const std::vector<uint16_t>& green, const std::vector<uint8_t>& mask,
                      const std::vector<uint8_t>& untouched) {
  // Non-fatal checks, so a wrong green plane does not keep the mask from being compared as well.
  EXPECT_EQ(green, ModelGreen(f, t, chroma_order));
  if (frame_index == 1) {
    EXPECT_EQ(mask, ModelMask(f, t, chroma_order));
  } else {
    EXPECT_EQ(mask, untouched) << "only frame 1 builds the mask";
  }
}

// Heights such as 6, 10 and 14 make the last block row overlap the one before it, while 4, 8 and
// 12 divide evenly.
struct MaskCase {
  const char* name;
  uint32_t width, height, frame_index, chroma_order;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskConverterTest : public test::SeamTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskConverterTest, MatchesThePixelModel) {
  const MaskCase& c = GetParam();
  const Frame f = RandomFrame(c.width, c.height, 100 + c.width * c.height);
  const Tables t = RandomTables(7 + c.height);
  std::vector<uint16_t> green(size_t{c.width} * c.height + kGuardElements, kGuard16);
  std::vector<uint8_t> mask(size_t{c.width / 4 + 4} * (c.height / 4 + 4), kMaskFill);
  // A copy from before the call, which is the expected mask for frame numbers other than 1.
  const std::vector<uint8_t> untouched = mask;
  ASSERT_EQ(HDR_SUCCESS,
            hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(),
                                            t.b.data(), mask.data(), green.data(), c.height,
                                            c.width, c.frame_index, c.chroma_order));
  ExpectPixelModel(f, t, c.frame_index, c.chroma_order, green, mask, untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MaskConverterTest,
    ::testing::Values(MaskCase{"H4W16Frame1", 16, 4, 1, 0}, MaskCase{"H6W16Frame1", 16, 6, 1, 1},
                      MaskCase{"H8W20Frame1", 20, 8, 1, 0}, MaskCase{"H10W36Frame1", 36, 10, 1, 3},
                      MaskCase{"H14W52Frame1", 52, 14, 1, 0}, MaskCase{"H4W16Frame2", 16, 4, 2, 0},
                      MaskCase{"H6W20Frame2", 20, 6, 2, 1}, MaskCase{"H12W36Frame0", 36, 12, 0, 0}),
    [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

// Row ranges of the whole-frame converter, one after another (the driver
// splits frame 1 between two threads), write what the whole call writes.
struct RangeCase {
  const char* name;
  uint32_t width, height, frame_index, chroma_order;
  // The splits used below are multiples of 4, so a boundary never cuts through a regular 4-row
  // mask block.
  std::vector<uint32_t> splits;  // range ends before the frame's height
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class FrameRowsTest : public test::SeamTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FrameRowsTest, RangesTogetherMatchThePixelModel) {
  const RangeCase& c = GetParam();
  const Frame f = RandomFrame(c.width, c.height, 500 + c.width * c.height);
  const Tables t = RandomTables(9 + c.height);
  std::vector<uint16_t> green(size_t{c.width} * c.height + kGuardElements, kGuard16);
  std::vector<uint8_t> mask(size_t{c.width / 4 + 4} * (c.height / 4 + 4), kMaskFill);
  const std::vector<uint8_t> untouched = mask;
  // Last range first: no range may rely on another having run before it.
  std::vector<uint32_t> ends = c.splits;
  // The frame's height closes the list, so range i runs from the end before it, or from 0, up to
  // ends[i]. Splits {4, 16} with height 24 give rows 0..4, 4..16 and 16..24.
  ends.push_back(c.height);
  // Packed, then with padded rows of a different length in each plane.
  for (const size_t pad : {size_t{0}, size_t{24}}) {
    SCOPED_TRACE("pad " + std::to_string(pad));
    // The strides differ in both passes, so using one plane's stride for the other would show.
    // With pad 0 luma is packed while chroma rows still carry 2 extra bytes; with pad 24 the extra
    // is 24 and 14 bytes.
    const size_t luma_stride = c.width + pad, chroma_stride = c.width + pad / 2 + 2;
    // Padding bytes hold a fixed value that is not part of the frame. If they were read as
    // samples, the result would move away from the model, which works on the packed frame.
    std::vector<uint8_t> luma(luma_stride * c.height, 0xEE),
        chroma(chroma_stride * (c.height / 2), 0xEE);
    for (size_t y = 0; y < c.height; ++y) {
      std::memcpy(&luma[y * luma_stride], &f.luma[y * c.width], c.width);
    }
    for (size_t y = 0; y < c.height / 2; ++y) {
      std::memcpy(&chroma[y * chroma_stride], &f.chroma[y * c.width], c.width);
    }
    // The chroma plane is described by its width in bytes, equal to the luma width, and by half
    // the rows.
    const ConstFrame8 frame{{luma.data(), luma_stride, c.width, c.height},
                            {chroma.data(), chroma_stride, c.width, c.height / 2},
                            kH2V2};
    // Both outputs are reset for each padding, or results of the first pass could stand in for
    // rows the second one failed to write.
    std::fill(green.begin(), green.end(), kGuard16);
    mask = untouched;
    // The unsigned index is tested before it is decremented, so the loop visits the last range
    // down to index 0 and then stops without wrapping.
    for (size_t i = ends.size(); i-- > 0;) {
      const uint32_t first = i == 0 ? 0 : ends[i - 1];
      ASSERT_EQ(HDR_SUCCESS,
                ConvertFrameRows(frame, t.r.data(), t.g.data(), t.b.data(), mask.data(),
                                 green.data(), c.frame_index, c.chroma_order, first, ends[i]))
          << "rows " << first << " .. " << ends[i];
    }
    // Compared only once the ranges have all run, since each of them fills just its own part of
    // the two outputs.
    ExpectPixelModel(f, t, c.frame_index, c.chroma_order, green, mask, untouched);
  }
}

// With height 22 split at 12, the final block covers rows 18 to 21 and overlaps the block of rows
// 16 to 19, both inside the second range. The split at 0 makes an empty first range, which must
// succeed and, because it runs last here, must not disturb what is already written.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FrameRowsTest,
    ::testing::Values(RangeCase{"H8SplitAt4", 16, 8, 1, 0, {4}},
                      RangeCase{"H60TwoThirds", 36, 60, 1, 1, {40}},
                      RangeCase{"H24ThreeRanges", 20, 24, 1, 0, {4, 16}},
                      RangeCase{"H22LastRangeOverlapsTheBlockBefore", 20, 22, 1, 1, {12}},
                      RangeCase{"H12EmptyFirstRange", 16, 12, 1, 0, {0}},
                      RangeCase{"H20Frame2", 16, 20, 2, 1, {12}}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// A frame of neutral chroma whose luma codes map to chosen linear levels.
Frame NeutralFrame(uint32_t width, uint32_t height, uint8_t code) {
  // Chroma of 128 survives interpolation unchanged and cancels out in the conversion, so red,
  // green and blue all equal the luma code. The table entry at that code is then the pixel's
  // level.
  return {width, height, std::vector<uint8_t>(size_t{width} * height, code),
          std::vector<uint8_t>(size_t{width} * (height / 2), 128)};
}

TEST(MaskConverter, LastBlockRowOverlapsWhenHeightIsTwoMoreThanAMultipleOfFour) {
  // Codes 200 (level 900: weight 0) and 100 (level 400: weight 255). Luma
  // rows 0 and 1 and block column 3 are bright, the rest dark.
  std::vector<uint32_t> levels(256, 0);
  // Level 400 gives index 402 >> 2 = 100, in the part of the weight table that holds 255. Level
  // 900 gives 902 >> 2 = 225, where it holds 0.
  levels[100] = 400;
  levels[200] = 900;
  Frame f = NeutralFrame(16, 6, 100);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      if (y < 2 || x >= 12) f.luma[y * 16 + x] = 200;
    }
  }
  std::vector<uint16_t> green(16 * 6);
  // Width 16 gives 4 + 4 = 8 cells per row, and height 6 gives 6 / 4 + 4 = 5 rows.
  std::vector<uint8_t> mask(8 * 5, kMaskFill);
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseMaskH2V2(
                             f.luma.data(), f.chroma.data(), levels.data(), levels.data(),
                             levels.data(), mask.data(), green.data(), 6, 16, 1, 0));
  const uint8_t x = kMaskFill;
  // Mask row 2: luma rows 0..3 (half bright: 8 * 255 / 16 = 127);
  // mask row 3: luma rows 2..5, all dark. Columns 0, 1, 6, 7 and the other
  // rows keep their content.
  const std::vector<uint8_t> want = {x, x, x,   x,   x,   x, x, x,  // row 0
                                     x, x, x,   x,   x,   x, x, x,  // row 1
                                     x, x, 127, 127, 127, 0, x, x,  // row 2
                                     x, x, 255, 255, 255, 0, x, x,  // row 3
                                     x, x, x,   x,   x,   x, x, x};
  EXPECT_EQ(mask, want);
  // The green plane holds levels rather than weights: pixel 0 lies in the bright rows, and the
  // first pixel of row 2 is the first dark one.
  EXPECT_EQ(green[0], 900);
  EXPECT_EQ(green[2 * 16], 400);
}

TEST(MaskConverter, SaturatedAndDarkFramesGiveZeroAndFullMasks) {
  std::vector<uint32_t> levels(256);
  // With four levels per code, the weight index (4 * i + 2) >> 2 is simply i, so a code picks its
  // own table entry.
  for (uint32_t i = 0; i < 256; ++i) levels[i] = i * 4;  // code 214 -> 856
  // The two codes sit at the ends of the ramp: 185 is the last index with weight 255 and 214 the
  // first with weight 0. An index off by one towards the ramp would change the mask.
  for (const auto& [code, value] : {std::pair<uint8_t, uint8_t>{214, 0}, {185, 255}}) {
    const Frame f = NeutralFrame(16, 8, code);  // 185 -> level 740
    std::vector<uint16_t> green(16 * 8);
    std::vector<uint8_t> mask(8 * 6, kMaskFill);
    ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseMaskH2V2(
                               f.luma.data(), f.chroma.data(), levels.data(), levels.data(),
                               levels.data(), mask.data(), green.data(), 8, 16, 1, 1));
    for (size_t i = 0; i < mask.size(); ++i) {
      const size_t row = i / 8, col = i % 8;
      // Height 8 and width 16 make 2 x 4 blocks, placed at rows 2 and 3 and columns 2 to 5 of an
      // 8-cell-wide mask.
      const bool inside = row >= 2 && row <= 3 && col >= 2 && col <= 5;
      ASSERT_EQ(mask[i], inside ? value : kMaskFill) << "code " << int{code} << " byte " << i;
    }
  }
}

TEST(MaskConverter, FrameNumberDoesNotChangeTheGreenPlane) {
  const Frame f = RandomFrame(36, 10, 5);
  const Tables t = RandomTables(9);
  // The planes start with different contents, so a pixel that neither call writes still makes the
  // comparison fail.
  std::vector<uint16_t> green1(36 * 10), green2(36 * 10, 1);
  std::vector<uint8_t> mask(13 * 6, 0);
  ASSERT_EQ(HDR_SUCCESS,
            hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(),
                                            t.b.data(), mask.data(), green1.data(), 10, 36, 1, 0));
  // Frame 2 is given a null mask, which is accepted because only frame 1 builds one.
  ASSERT_EQ(HDR_SUCCESS,
            hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(),
                                            t.b.data(), nullptr, green2.data(), 10, 36, 2, 0));
  EXPECT_EQ(green1, green2);
}

// The pipeline converts both frames at once on two threads, sharing the
// tables: the results must be those of converting them one after the other.
TEST(MaskConverter, TwoFramesAtOnceGiveTheSequentialResults) {
  const Frame f1 = RandomFrame(52, 14, 61), f2 = RandomFrame(52, 14, 62);
  const Tables t = RandomTables(63);
  // The mask for 52 x 14 has 52 / 4 + 4 = 17 cells per row and 14 / 4 + 4 = 7 rows.
  const size_t n = 52 * 14, mask_bytes = 17 * 7;
  std::vector<uint16_t> seq1(n), seq2(n), par1(n), par2(n);
  std::vector<uint8_t> seq_mask(mask_bytes, 0), par_mask(mask_bytes, 0);
  // Captures the tables by reference, so both threads read the same ones; outputs and source
  // frames are passed separately for each call.
  auto convert = [&](const Frame& f, uint16_t* green, uint8_t* mask, uint32_t index) {
    return hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(),
                                           t.b.data(), mask, green, 14, 52, index, 1);
  };
  ASSERT_EQ(HDR_SUCCESS, convert(f1, seq1.data(), seq_mask.data(), 1));
  // Gets the same mask as frame 1 but must not change it, or the parallel run would have two
  // threads writing to one buffer.
  ASSERT_EQ(HDR_SUCCESS, convert(f2, seq2.data(), seq_mask.data(), 2));
  // Starts at a value that is not the expected success code, so the check below passes only if the
  // worker has stored its result.
  int32_t result1 = -99;
  std::thread worker([&] { result1 = convert(f1, par1.data(), par_mask.data(), 1); });
  const int32_t result2 = convert(f2, par2.data(), par_mask.data(), 2);
  // The worker writes result1, par1 and par_mask, so nothing of these may be read before the join.
  worker.join();
  EXPECT_EQ(result1, HDR_SUCCESS);
  EXPECT_EQ(result2, HDR_SUCCESS);
  EXPECT_EQ(par1, seq1);
  EXPECT_EQ(par2, seq2);
  EXPECT_EQ(par_mask, seq_mask);
}

TEST(MaskConverter, TableEntriesOutOfRangeStayInsideTheBuffers) {
  // Entries up to 65535 (the top of the 16 bits that are used): the mask
  // index is limited to scalematrix's last entry, so these weigh 0.
  const Frame f = RandomFrame(20, 6, 77);
  // Green keeps the low 16 bits of an entry, 0xFFFF, which is what the loop below expects for
  // every pixel.
  const std::vector<uint32_t> huge(256, 0xFFFFFFFFu);
  std::vector<uint16_t> green(20 * 6 + kGuardElements, kGuard16);
  std::vector<uint8_t> mask(9 * 5, kMaskFill);
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(),
                                                         huge.data(), huge.data(), huge.data(),
                                                         mask.data(), green.data(), 6, 20, 1, 0));
  for (size_t i = 0; i < 20 * 6; ++i) ASSERT_EQ(green[i], 0xFFFF);
  for (size_t i = 20 * 6; i < green.size(); ++i) ASSERT_EQ(green[i], kGuard16);
  for (size_t i = 0; i < mask.size(); ++i) {
    const size_t row = i / 9, col = i % 9;
    // Width 20 gives a 9-cell row with five block columns, 2 to 6, and height 6 gives two block
    // rows. The other cells must still hold the fill value.
    const bool inside = row >= 2 && row <= 3 && col >= 2 && col <= 6;
    ASSERT_EQ(mask[i], inside ? 0 : kMaskFill) << "byte " << i;
  }
}

// --- Band converter ------------------------------------------------------

struct BandCase {
  // A band is treated as an image of its own, so rows is passed as the full height, and the band's
  // first and last rows use a single chroma row.
  const char* name;
  uint32_t width, rows;
  int32_t mode;
  uint32_t ratio, chroma_order;
};
void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class BandConverterTest : public test::SeamTest, public ::testing::WithParamInterface<BandCase> {};

// Compares the three linear planes with the model, guards included, for the modes that go through
// the tables.
TEST_P(BandConverterTest, MatchesThePixelModel) {
  const BandCase& c = GetParam();
  const Frame f = RandomFrame(c.width, c.rows, 300 + c.rows);
  const Tables t = RandomTables(11 + c.width);
  const size_t n = size_t{c.width} * c.rows;
  std::vector<uint16_t> planes[3], want[3];
  for (int i = 0; i < 3; ++i) {
    planes[i].assign(n + kGuardElements, kGuard16);
    want[i].assign(n + kGuardElements, kGuard16);
  }
  for (uint32_t y = 0; y < c.rows; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      const Rgb8 p =
          PixelRgb(f.luma.data(), f.chroma.data(), c.width, c.rows, x, y, c.chroma_order);
      const uint32_t level[3] = {t.r[p.r], t.g[p.g], t.b[p.b]};
      for (int i = 0; i < 3; ++i) {
        // Mode 1 stores the level; the cases below otherwise use mode 2, which scales in
        // sixteenths and keeps 12 bits. Only the low half of the ratio counts: 0x10000 + 17 acts
        // as 17, so level 1000 becomes 17008 >> 4 = 1063.
        want[i][size_t{y} * c.width + x] = static_cast<uint16_t>(
            c.mode == 1 ? level[i] : ((level[i] * (c.ratio & 0xFFFF) + 8) >> 4) & 4095);
      }
    }
  }
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseH2V2(f.luma.data(), f.chroma.data(), t.r.data(),
                                                     t.g.data(), t.b.data(), planes[0].data(),
                                                     planes[1].data(), planes[2].data(), c.rows,
                                                     c.width, c.mode, c.ratio, c.chroma_order));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(planes[i], want[i]) << "plane " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BandConverterTest,
    ::testing::Values(BandCase{"TwoRowsMode1", 16, 2, 1, 16, 0},
                      BandCase{"FourRowsMode2", 20, 4, 2, 37, 1},
                      BandCase{"SixteenRowsMode1", 36, 16, 1, 0, 0},
                      BandCase{"SixteenRowsMode2Ratio63", 16, 16, 2, 63, 2},
                      BandCase{"Mode2UsesLow16BitsOfRatio", 16, 6, 2, 0x10000u + 17u, 0}),
    [](const ::testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

// The band walk without the tables: the 8-bit codes of every pixel.
TEST_P(BandConverterTest, CodesMatchThePixelModel) {
  // Uses the same list of cases for their sizes and chroma orders. Mode and ratio have no part in
  // this call, since no table is applied.
  const BandCase& c = GetParam();
  const Frame f = RandomFrame(c.width, c.rows, 700 + c.rows);
  const size_t n = size_t{c.width} * c.rows;
  std::vector<uint16_t> planes[3], want[3];
  for (int i = 0; i < 3; ++i) {
    planes[i].assign(n + kGuardElements, kGuard16);
    want[i].assign(n + kGuardElements, kGuard16);
  }
  for (uint32_t y = 0; y < c.rows; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      const Rgb8 p =
          PixelRgb(f.luma.data(), f.chroma.data(), c.width, c.rows, x, y, c.chroma_order);
      const size_t at = size_t{y} * c.width + x;
      // Codes are stored as they come from the colour conversion, 0 to 255 in 16-bit elements.
      want[0][at] = static_cast<uint16_t>(p.r);
      want[1][at] = static_cast<uint16_t>(p.g);
      want[2][at] = static_cast<uint16_t>(p.b);
    }
  }
  ASSERT_EQ(HDR_SUCCESS,
            ConvertBandToCodes(
                PackedFrame<const uint8_t>(f.luma.data(), f.chroma.data(), c.width, c.rows, kH2V2),
                planes[0].data(), planes[1].data(), planes[2].data(), c.chroma_order));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(planes[i], want[i]) << "plane " << i;
}

// Three zero-filled planes without guard elements, used where two runs are compared with each
// other or where the caller fills them itself.
struct RgbPlanes {
  std::vector<uint16_t> r, g, b;
  explicit RgbPlanes(size_t n) : r(n, 0), g(n, 0), b(n, 0) {}
};

// With ratio 16 the scaling is (level * 16 + 8) >> 4 = level, and levels up to 1023 pass the
// 12-bit mask unchanged. The mode 1 call is given ratio 40, which must have no influence.
TEST(BandConverter, Mode2WithRatio16EqualsMode1) {
  const Frame f = RandomFrame(20, 8, 21);
  const Tables t = RandomTables(22);
  RgbPlanes m1(20 * 8), m2(20 * 8);
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseH2V2(f.luma.data(), f.chroma.data(), t.r.data(),
                                                     t.g.data(), t.b.data(), m1.r.data(),
                                                     m1.g.data(), m1.b.data(), 8, 20, 1, 40, 0));
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseH2V2(f.luma.data(), f.chroma.data(), t.r.data(),
                                                     t.g.data(), t.b.data(), m2.r.data(),
                                                     m2.g.data(), m2.b.data(), 8, 20, 2, 16, 0));
  EXPECT_EQ(m1.r, m2.r);
  EXPECT_EQ(m1.g, m2.g);
  EXPECT_EQ(m1.b, m2.b);
}

TEST(BandConverter, SixteenRowBandsDifferFromTheWholeFrameOnlyAtTheirEdgeRows) {
  constexpr uint32_t kW = 16, kH = 48, kBand = 16;
  const Frame f = RandomFrame(kW, kH, 31);
  const Tables t = RandomTables(32);
  RgbPlanes whole(kW * kH), bands(kW * kH);
  ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseH2V2(
                             f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(), t.b.data(),
                             whole.r.data(), whole.g.data(), whole.b.data(), kH, kW, 1, 16, 0));
  for (uint32_t top = 0; top < kH; top += kBand) {
    // Band tops are counted in luma rows. A chroma row is as many bytes wide but there are half as
    // many, so the chroma offset is off / 2: for top 16 that is 128 bytes, or 8 chroma rows.
    const size_t off = size_t{top} * kW;
    ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseH2V2(
                               f.luma.data() + off, f.chroma.data() + off / 2, t.r.data(),
                               t.g.data(), t.b.data(), bands.r.data() + off, bands.g.data() + off,
                               bands.b.data() + off, kBand, kW, 1, 16, 0));
  }
  // Collects the rows in which any channel differs. A band's edge row sees just its own chroma
  // row, while in the whole frame the same row also blends in the chroma row across the boundary,
  // so the seams at 16 and 32 affect rows 15, 16, 31 and 32.
  std::set<uint32_t> differing;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const size_t i = size_t{y} * kW + x;
      if (whole.r[i] != bands.r[i] || whole.g[i] != bands.g[i] || whole.b[i] != bands.b[i]) {
        differing.insert(y);
      }
    }
  }
  // Rows 0 and 47 are the frame's own edges, treated alike both ways.
  EXPECT_EQ(differing, (std::set<uint32_t>{15, 16, 31, 32}));
}

// --- Out of memory -------------------------------------------------------

struct FailureCase {
  const char* name;
  bool whole_frame;
  uint32_t frame_index;
  // The whole-frame converter takes four buffers for frame 1 but only one for frame 2, which needs
  // no weights.
  int allocations;  // working buffers the call obtains
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConverterFailureTest : public test::SeamTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Repeats the call with the first, second and later allocation failing until one call succeeds.
// The number of failed rounds then equals the number of allocations the call makes.
TEST_P(ConverterFailureTest, EveryAllocationFailureLeavesOutputsAndNothingBehind) {
  const FailureCase& c = GetParam();
  constexpr uint32_t kW = 20, kH = 6;
  const Frame f = RandomFrame(kW, kH, 41);
  const Tables t = RandomTables(42);
  // The log line begins with the name of the exported function, so the expected text depends on
  // which converter the case uses.
  const std::string line = std::string(c.whole_frame ? "hdrTwoColorGammaInverseMaskH2V2"
                                                     : "hdrTwoColorGammaInverseH2V2") +
                           ": Memory allocation failed\n";
  int failures = 0;
  for (int nth = 1;; ++nth) {
    // Removes the failure set up in the previous round before a new one is placed, so just one
    // allocation fails in each round.
    seams::ClearFaults();
    // No site is named, so the count runs over the call's allocations wherever they are made. For
    // WholeFrame1, rounds 1 to 4 fail and round 5 gets through.
    seams::FailAllocation(nullptr, nth);
    RgbPlanes out(kW * kH);
    for (auto* p : {&out.r, &out.g, &out.b}) std::fill(p->begin(), p->end(), kGuard16);
    std::vector<uint8_t> mask(9 * 5, kMaskFill);
    // Copies taken before the call. A failed call must leave the outputs exactly as they were, so
    // it may not write anything before its last buffer is obtained.
    const RgbPlanes before = out;
    const std::vector<uint8_t> mask_before = mask;
    seams::StartLogCapture();
    const int32_t result =
        c.whole_frame ? hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.r.data(),
                                                        t.g.data(), t.b.data(), mask.data(),
                                                        out.g.data(), kH, kW, c.frame_index, 0)
                      : hdrTwoColorGammaInverseH2V2(f.luma.data(), f.chroma.data(), t.r.data(),
                                                    t.g.data(), t.b.data(), out.r.data(),
                                                    out.g.data(), out.b.data(), kH, kW, 2, 20, 0);
    const std::string log = seams::StopLogCapture();
    // Success means that nth is beyond the last allocation. It must also leave the log empty, and
    // it is the normal way out of the loop.
    if (result == HDR_SUCCESS) {
      EXPECT_EQ(log, "");
      break;
    }
    ++failures;
    EXPECT_EQ(result, HDR_NO_MEMORY) << "allocation " << nth;
    EXPECT_EQ(log, line) << "allocation " << nth;
    EXPECT_EQ(out.r, before.r) << "allocation " << nth;
    EXPECT_EQ(out.g, before.g) << "allocation " << nth;
    EXPECT_EQ(out.b, before.b) << "allocation " << nth;
    EXPECT_EQ(mask, mask_before) << "allocation " << nth;
    // Bounds the loop in case the call never succeeds; the fatal check ends the test at round 100.
    ASSERT_LT(nth, 100);
  }
  EXPECT_EQ(failures, c.allocations);
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterFailureTest,
                         ::testing::Values(FailureCase{"WholeFrame1", true, 1, 4},
                                           FailureCase{"WholeFrame2", true, 2, 1},
                                           FailureCase{"Band", false, 0, 1}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) {
                           return std::string(i.param.name);
                         });

using ConverterSiteTest = test::SeamTest;

// Makes one named buffer fail at a time, which ties each site name to a real allocation instead of
// just counting them.
TEST_F(ConverterSiteTest, EachWorkingBufferHasItsOwnSite) {
  for (const char* site : {kMaskConverterChromaSite, kMaskConverterRedSite, kMaskConverterBlueSite,
                           kMaskConverterWeightsSite}) {
    seams::ClearFaults();
    seams::FailAllocation(site, 1);
    const Frame f = NeutralFrame(16, 4, 10);
    // The contents do not matter because the call is expected to fail; the buffers only need the
    // right sizes for 16 x 4.
    const std::vector<uint32_t> t(256, 5);
    std::vector<uint16_t> green(64, 1);
    std::vector<uint8_t> mask(8 * 5, 0);
    seams::StartLogCapture();
    EXPECT_EQ(HDR_NO_MEMORY,
              hdrTwoColorGammaInverseMaskH2V2(f.luma.data(), f.chroma.data(), t.data(), t.data(),
                                              t.data(), mask.data(), green.data(), 4, 16, 1, 0))
        << site;
    seams::StopLogCapture();
    // Exactly one request at the site shows that the failure came from this buffer and that the
    // converter gave up without trying again.
    EXPECT_EQ(seams::AllocationCalls(site), 1) << site;
  }
}

}  // namespace
}  // namespace hdr
