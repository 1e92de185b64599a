#include "hdrtonemap/single_frame_remap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/frame_layout.h"
#include "hdrtonemap/histogram_stage.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

size_t ChromaBytes(uint32_t width, uint32_t height, uint32_t format) {
  return static_cast<size_t>(ChromaPlaneBytes(format, width, height));
}

// Planes with guard bytes on both sides, so a write outside them shows.
struct Frame {
  Frame(uint32_t w, uint32_t h, uint32_t f)
      : width(w),
        height(h),
        format(f),
        luma_buffer(size_t{w} * h + 2 * kGuard, kGuardByte),
        chroma_buffer(ChromaBytes(w, h, f) + 2 * kGuard, kGuardByte),
        grid(kGridValues, 0) {}

  uint8_t* luma() { return luma_buffer.data() + kGuard; }
  uint8_t* chroma() { return chroma_buffer.data() + kGuard; }
  size_t luma_size() const { return luma_buffer.size() - 2 * kGuard; }
  size_t chroma_size() const { return chroma_buffer.size() - 2 * kGuard; }

  void SetLuma(const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), luma()); }
  void SetChroma(const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), chroma()); }

  hdrParams Record(uint32_t start, uint32_t end) {
    hdrParams p;
    memset(&p, 0, sizeof(p));
    p.frame1Luma = luma();
    p.frame1Chroma = chroma();
    p.width = width;
    p.height = height;
    p.chromaFormat = format;
    p.histograms = grid.data();
    p.stripeStart = start;
    p.stripeEnd = end;
    return p;
  }

  bool GuardsIntact() const {
    for (const auto* b : {&luma_buffer, &chroma_buffer}) {
      for (size_t i = 0; i < kGuard; ++i) {
        if ((*b)[i] != kGuardByte || (*b)[b->size() - 1 - i] != kGuardByte) return false;
      }
    }
    return true;
  }

  uint32_t width, height, format;
  std::vector<uint8_t> luma_buffer, chroma_buffer;
  std::vector<uint32_t> grid;
};

// Every block holds the same curve.
void FillGrid(std::vector<uint32_t>* grid, const std::function<uint32_t(uint32_t)>& curve) {
  for (size_t i = 0; i < kGridValues; ++i) (*grid)[i] = curve(i % 1024);
}

// Non-decreasing curves whose tops reach 960..1100, so that some blends
// exceed 255 before the limit.
void FillRandomCurves(std::vector<uint32_t>* grid, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t b = 0; b < 64; ++b) {
    const uint32_t top = 960 + rng() % 141;
    uint32_t level = 0;
    for (uint32_t k = 0; k < 1024; ++k) {
      const uint32_t target = static_cast<uint32_t>((uint64_t{top} * (k + 1)) / 1024);
      const uint32_t jitter = static_cast<uint32_t>(rng() % 40);
      level = std::max(level, target > 40 ? target - jitter : target);
      (*grid)[b * 1024 + k] = level;
    }
  }
}

// Arbitrary words: every product of the blend wraps modulo 2^32.
void FillRandomWords(std::vector<uint32_t>* grid, uint32_t seed) {
  *grid = test::RandomU32(kGridValues, seed);
}

// Stripe bounds of the single-frame driver: ends at (start + 1 + m) & ~1.
void DriverStripes(uint32_t height, uint32_t* e0, uint32_t* e1) {
  const uint32_t m = (height + 1) / 2;
  *e0 = (1 + m) & ~1u;
  *e1 = (*e0 + 1 + m) & ~1u;
}

// Signed-form chroma as the preprocessing leaves it, with the four extremes
// of a signed byte forced in.
std::vector<uint8_t> SignedChroma(size_t n, uint32_t seed) {
  std::vector<uint8_t> c = test::RandomBytes(n, seed);
  const uint8_t extremes[] = {0x80, 0x7F, 0x00, 0xFF};
  for (size_t i = 0; i < n; i += 7) c[i] = extremes[(i / 7) % 4];
  return c;
}

using EqualizeFn = int32_t (*)(hdrParams*);

struct Implementation {
  const char* name;
  EqualizeFn fn;
};
const Implementation kImplementations[] = {{"exported", &hdrSingleFrameEqualize},
                                           {"reference", &ref::RemapSingleFrameRecord}};

// ---------------------------------------------------------------------------
// Gains and chroma: an H1V1 pair of pixels of luma y whose curve sends y to
// yout, with the gain seen through four signed chroma bytes.

struct GainCase {
  const char* name;
  uint8_t y;
  uint32_t curve_value;  // C[4y]; the output luma is curve_value / 4, limited
  int8_t chroma[4];
  uint8_t luma_out;
  uint8_t chroma_out[4];
};

const GainCase kGainCases[] = {
    // 100 -> 150: gain 95 (94 and 96 would give 222/34 and 224/32).
    {"Gain95", 100, 600, {64, -64, 64, -64}, 150, {223, 33, 223, 33}},
    {"Gain127", 100, 800, {-64, 32, -64, 32}, 200, {1, 192, 1, 192}},
    {"Gain96", 64, 388, {50, -50, 50, -50}, 97, {203, 53, 203, 53}},
    // 100 -> 50 is a gain of 32, limited to 64: chroma back unchanged.
    {"DarkerKeepsChroma", 100, 200, {64, -64, 127, -128}, 50, {192, 64, 255, 0}},
    // 0 -> 10 is a gain of 2550, limited to 192.
    {"BlackLiftedLimitedTo192", 0, 40, {40, -128, 127, 0}, 10, {248, 0, 255, 128}},
    {"BlackStaysBlack", 0, 0, {64, -64, 1, -1}, 0, {192, 64, 129, 127}},
    // The four darkest levels divide, truncating: 255 * yout / (4y + 1), so
    // 2 -> 5 has the gain 141 (not 142) and 3 -> 6 the gain 117 (not 118).
    {"DivideByFive", 1, 8, {-64, 64, -64, 64}, 2, {26, 230, 26, 230}},
    {"DivideByNine", 2, 20, {-40, 40, -40, 40}, 5, {40, 216, 40, 216}},
    {"DivideByThirteen", 3, 24, {-64, 64, -64, 64}, 6, {11, 245, 11, 245}},
    {"ThreeStaysThreeGain58Limited", 3, 12, {64, -64, 64, -64}, 3, {192, 64, 192, 64}},
    // A blend of 275 is written as 255 (not 275 & 255 = 19), and the gain is
    // that of 255 (81), not of 275 (88, giving 216).
    {"LumaLimitedGainFromLimited", 200, 1100, {64, -64, 64, -64}, 255, {209, 47, 209, 47}},
};

TEST(SingleFrameEqualizeTest, WorkedGains) {
  for (const Implementation& impl : kImplementations) {
    for (const GainCase& c : kGainCases) {
      SCOPED_TRACE(std::string(impl.name) + " " + c.name);
      Frame f(2, 1, 3);
      f.SetLuma({c.y, c.y});
      memcpy(f.chroma(), c.chroma, 4);
      FillGrid(&f.grid, [&](uint32_t k) { return k == 4u * c.y ? c.curve_value : 0u; });
      hdrParams p = f.Record(0, 1);
      ASSERT_EQ(impl.fn(&p), HDR_SUCCESS);
      EXPECT_EQ(f.luma()[0], c.luma_out);
      EXPECT_EQ(f.luma()[1], c.luma_out);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f.chroma()[i], c.chroma_out[i]) << "byte " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Block geometry: with block curves constant at 128 c (or 128 r), the output
// luma of a pixel is its column's (row's) block position p, up to 224.

struct PositionCase {
  const char* name;
  uint32_t width, height;
  bool columns;
  std::vector<std::pair<uint32_t, uint8_t>> expected;  // coordinate, position
};

TEST(SingleFrameEqualizeTest, BlockPositions) {
  const PositionCase cases[] = {
      // Width 640: columns 0..39 in block 0 alone, 40 at p 1, 100 at p 25
      // (weights 7 and 25), 639 at p 240 in block 7 alone.
      {"Columns640", 640, 2, true, {{0, 0}, {39, 0}, {40, 1}, {100, 25}, {639, 224}}},
      {"Rows480", 2, 480, false, {{0, 0}, {29, 0}, {30, 1}, {240, 113}, {479, 224}}},
      {"Columns2", 2, 1, true, {{0, 0}, {1, 113}}},
  };
  for (const Implementation& impl : kImplementations) {
    for (const PositionCase& c : cases) {
      SCOPED_TRACE(std::string(impl.name) + " " + c.name);
      Frame f(c.width, c.height, 0);
      f.SetLuma(test::RandomBytes(f.luma_size(), 5));
      for (size_t b = 0; b < 64; ++b) {
        const uint32_t value = 128 * static_cast<uint32_t>(c.columns ? b % 8 : b / 8);
        for (size_t k = 0; k < 1024; ++k) f.grid[b * 1024 + k] = value;
      }
      hdrParams p = f.Record(0, c.height);
      ASSERT_EQ(impl.fn(&p), HDR_SUCCESS);
      for (const auto& e : c.expected) {
        const size_t at = c.columns ? e.first : size_t{e.first} * c.width;
        EXPECT_EQ(f.luma()[at], e.second) << "coordinate " << e.first;
      }
    }
  }
}

TEST(SingleFrameEqualizeTest, LocateBlockSplitsPositions) {
  struct Case {
    uint32_t t, dimension, first, second, fraction;
  };
  const Case cases[] = {
      {0, 640, 0, 1, 0},    {39, 640, 0, 1, 0},   {40, 640, 0, 1, 1}, {100, 640, 0, 1, 25},
      {639, 640, 7, 7, 16}, {479, 480, 7, 7, 16}, {1, 2, 3, 4, 17},   {0, 1, 0, 1, 0},
  };
  EXPECT_EQ(BlockScale(640), 820u);
  for (const Case& c : cases) {
    const BlockPosition pos = LocateBlock(c.t, BlockScale(c.dimension));
    EXPECT_EQ(pos.first, c.first) << c.t << " of " << c.dimension;
    EXPECT_EQ(pos.second, c.second) << c.t << " of " << c.dimension;
    EXPECT_EQ(pos.fraction, c.fraction) << c.t << " of " << c.dimension;
  }
}

// ---------------------------------------------------------------------------
// The sizes the block grid fits, at each end of every range the header
// lists: a width fits when hdrSingleFrameEqualize remaps a two-row frame of
// it, and the same rule decides for a height.
struct FitCase {
  uint32_t dimension;
  bool fits;
};
// clang-format off
constexpr FitCase kFitCases[] = {
    {1, true},          {2, true},          {30834, true},      {30835, false},
    {30840, false},     {30841, true},      {32648, true},      {32649, false},
    {32767, false},     {32768, true},      {34688, true},      {34689, false},
    {34953, true},      {37001, true},      {37002, false},     {37450, true},
    {39644, true},      {39645, false},     {40330, true},      {42693, true},
    {42694, false},     {43691, true},      {46251, true},      {46252, false},
    {47663, true},      {50456, true},      {50457, false},     {52429, true},
    {55501, true},      {55502, false},     {58255, true},      {61668, true},
    {61669, false},     {65536, true},      {69376, true},      {69377, false},
    {74899, true},      {79287, true},      {79288, false},     {87382, true},
    {92502, true},      {92503, false},     {104858, true},     {111002, true},
    {111003, false},    {131072, true},     {138752, true},     {138753, false},
    {174763, true},     {185003, true},     {185004, false},    {262144, true},
    {277504, true},     {277505, false},    {524288, true},     {555008, true},
    {555009, false},    {4294443008u, false}, {4294443009u, true}, {4294967295u, true},
};
// clang-format on

TEST(SingleFrameEqualizeTest, BlockGridFitsTheListedSizes) {
  for (const FitCase& c : kFitCases) {
    EXPECT_EQ(FitsBlockGrid(c.dimension), c.fits) << c.dimension;
    // The closed form the header states.
    const uint64_t s = static_cast<uint32_t>(0x7FFFFu + c.dimension) / c.dimension;
    EXPECT_EQ((uint64_t{c.dimension} - 1) * 32 * s < 271u * 65536u, c.fits) << c.dimension;
    if (c.dimension % 2 != 0 || c.dimension > 555010) continue;
    Frame f(c.dimension, 2, 1);
    FillGrid(&f.grid, [](uint32_t k) { return k + 1; });
    hdrParams p = f.Record(0, 2);
    EXPECT_EQ(hdrSingleFrameEqualize(&p), c.fits ? HDR_SUCCESS : HDR_FAILURE) << c.dimension;
  }
}

// Identity curves C[k] = k + 1 leave luma unchanged, limit every gain to 64
// and give back the chroma from before its conversion to signed form.

struct SizeCase {
  uint32_t width, height, format;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "_format" << c.format;
}

std::vector<SizeCase> SizesAllFormats(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  std::vector<SizeCase> out;
  for (const auto& s : sizes) {
    for (uint32_t format = 0; format < 4; ++format) out.push_back({s.first, s.second, format});
  }
  return out;
}

class EqualizeSizeTest : public ::testing::TestWithParam<SizeCase> {};
INSTANTIATE_TEST_SUITE_P(
    Sizes, EqualizeSizeTest,
    ::testing::ValuesIn(SizesAllFormats(
        {{2, 1}, {2, 2}, {8, 3}, {6, 5}, {70, 7}, {102, 37}, {18, 479}, {18, 480}, {18, 481}})));

TEST_P(EqualizeSizeTest, IdentityCurvesGiveInputBack) {
  const SizeCase c = GetParam();
  Frame f(c.width, c.height, c.format);
  const std::vector<uint8_t> luma = test::RandomBytes(f.luma_size(), 11);
  const std::vector<uint8_t> chroma = test::RandomBytes(f.chroma_size(), 12);
  f.SetLuma(luma);
  std::vector<uint8_t> signed_chroma(chroma);
  for (uint8_t& v : signed_chroma) v = static_cast<uint8_t>(v - 128);
  f.SetChroma(signed_chroma);
  FillGrid(&f.grid, [](uint32_t k) { return k + 1; });
  uint32_t e0, e1;
  DriverStripes(c.height, &e0, &e1);
  hdrParams p0 = f.Record(0, e0);
  hdrParams p1 = f.Record(e0, e1);
  ASSERT_EQ(hdrSingleFrameEqualize(&p0), HDR_SUCCESS);
  ASSERT_EQ(hdrSingleFrameEqualize(&p1), HDR_SUCCESS);
  EXPECT_TRUE(std::equal(luma.begin(), luma.end(), f.luma()));
  EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), f.chroma()));
  EXPECT_TRUE(f.GuardsIntact());
}

// The driver's two stripes give the same planes as one stripe over the whole
// image; a first stripe alone leaves the rows after it untouched; a stripe
// end past the height stops at the height.
TEST_P(EqualizeSizeTest, TwoStripesEqualOne) {
  const SizeCase c = GetParam();
  Frame whole(c.width, c.height, c.format);
  whole.SetLuma(test::RandomBytes(whole.luma_size(), 21));
  whole.SetChroma(SignedChroma(whole.chroma_size(), 22));
  FillRandomCurves(&whole.grid, 23);
  const Frame input = whole;
  Frame split = input;

  hdrParams all = whole.Record(0, c.height + 3);
  ASSERT_EQ(hdrSingleFrameEqualize(&all), HDR_SUCCESS);

  uint32_t e0, e1;
  DriverStripes(c.height, &e0, &e1);
  hdrParams p0 = split.Record(0, e0);
  ASSERT_EQ(hdrSingleFrameEqualize(&p0), HDR_SUCCESS);
  const uint32_t first_rows = std::min(e0, c.height);
  const size_t luma_rest = kGuard + size_t{first_rows} * c.width;
  const size_t chroma_rest = kGuard + ChromaBytes(c.width, first_rows, c.format);
  EXPECT_TRUE(std::equal(split.luma_buffer.begin() + luma_rest, split.luma_buffer.end(),
                         input.luma_buffer.begin() + luma_rest));
  EXPECT_TRUE(std::equal(split.chroma_buffer.begin() + chroma_rest, split.chroma_buffer.end(),
                         input.chroma_buffer.begin() + chroma_rest));
  hdrParams p1 = split.Record(e0, e1);
  ASSERT_EQ(hdrSingleFrameEqualize(&p1), HDR_SUCCESS);

  EXPECT_EQ(0, memcmp(split.luma(), whole.luma(), whole.luma_size()));
  EXPECT_EQ(0, memcmp(split.chroma(), whole.chroma(), whole.chroma_size()));
  EXPECT_TRUE(whole.GuardsIntact());
  EXPECT_TRUE(split.GuardsIntact());

  // A split at an odd row too: a sample belongs to the stripe of the row
  // that carries it, so it is still updated exactly once.
  if (c.height >= 2) {
    Frame odd = input;
    hdrParams upper = odd.Record(0, 1);
    hdrParams lower = odd.Record(1, c.height);
    ASSERT_EQ(hdrSingleFrameEqualize(&upper), HDR_SUCCESS);
    ASSERT_EQ(hdrSingleFrameEqualize(&lower), HDR_SUCCESS);
    EXPECT_EQ(0, memcmp(odd.luma(), whole.luma(), whole.luma_size()));
    EXPECT_EQ(0, memcmp(odd.chroma(), whole.chroma(), whole.chroma_size()));
  }
}

// ---------------------------------------------------------------------------
// The vector rows equal the scalar oracle bit for bit on every target,
// whatever the fields the call does not read hold, and write no field.

struct GridKind {
  const char* name;
  void (*fill)(std::vector<uint32_t>*, uint32_t);
};
const GridKind kGridKinds[] = {{"curves", &FillRandomCurves}, {"words", &FillRandomWords}};

// Arbitrary values in every field the equalisation does not read; its
// pointers are never followed.
void ScribbleUnreadFields(hdrParams* p) {
  uint32_t* words[] = {&p->reserved0,          &p->reserved1,  &p->reserved2,
                       &p->reserved3,          &p->reserved4,  &p->reserved5,
                       &p->reserved6,          &p->reserved7,  &p->reserved8,
                       &p->reserved9,          &p->ratioMode,  &p->mvRangeDivisor,
                       &p->lumaRatio,          &p->stripeRows, &p->ratioLowThreshold,
                       &p->ratioHighThreshold, &p->chromaOrder};
  uint32_t v = 0x9E3779B9u;
  for (uint32_t* w : words) *w = (v = v * 1664525u + 1013904223u);
  p->frameIndex = 0xA7;
  static uint8_t elsewhere[4];
  p->frame2Luma = elsewhere;
  p->frame2Chroma = elsewhere + 1;
  p->motionVectors = reinterpret_cast<int32_t*>(elsewhere);
  p->mask = p->marker = elsewhere + 2;
}

void ExpectSameAsReference(Frame* input, uint32_t start, uint32_t end) {
  Frame simd = *input;
  Frame oracle = *input;
  hdrParams ps = simd.Record(start, end);
  ScribbleUnreadFields(&ps);
  hdrParams record;
  memcpy(&record, &ps, sizeof(ps));  // padding bytes included
  hdrParams po = oracle.Record(start, end);
  ASSERT_EQ(hdrSingleFrameEqualize(&ps), HDR_SUCCESS);
  ASSERT_EQ(ref::RemapSingleFrameRecord(&po), HDR_SUCCESS);
  EXPECT_EQ(0, memcmp(&ps, &record, sizeof(ps))) << "record changed";
  EXPECT_EQ(0, memcmp(simd.luma_buffer.data(), oracle.luma_buffer.data(), simd.luma_buffer.size()));
  EXPECT_EQ(
      0, memcmp(simd.chroma_buffer.data(), oracle.chroma_buffer.data(), simd.chroma_buffer.size()));
  EXPECT_TRUE(simd.GuardsIntact());
}

TEST(SingleFrameEqualizeSimdTest, MatchesReferenceOnEveryTarget) {
  std::vector<uint32_t> widths = test::AwkwardWidths(2, 70, 2);
  for (uint32_t w : {1282u, 1284u, 4000u}) widths.push_back(w);
  test::ForEachSimdTarget([&] {
    uint32_t seed = 100;
    for (const GridKind& kind : kGridKinds) {
      for (uint32_t format = 0; format < 4; ++format) {
        for (uint32_t width : widths) {
          const uint32_t height = width >= 1000 ? 4 : 9;
          SCOPED_TRACE(std::string(kind.name) + " format " + std::to_string(format) + " width " +
                       std::to_string(width));
          Frame f(width, height, format);
          f.SetLuma(test::RandomBytes(f.luma_size(), ++seed));
          f.SetChroma(SignedChroma(f.chroma_size(), ++seed));
          kind.fill(&f.grid, ++seed);
          uint32_t e0, e1;
          DriverStripes(height, &e0, &e1);
          ExpectSameAsReference(&f, 0, e0);
          ExpectSameAsReference(&f, e0, e1);
          if (HasFailure()) return;
        }
      }
    }
  });
}

// Every input level against every output level, including blends above 255,
// through the gain and chroma arithmetic of each target.
TEST(SingleFrameEqualizeSimdTest, EveryLevelPairMatchesReference) {
  test::ForEachSimdTarget([&] {
    for (uint32_t shift = 0; shift < 300; ++shift) {
      SCOPED_TRACE("shift " + std::to_string(shift));
      Frame f(256, 2, 3);
      for (uint32_t i = 0; i < f.luma_size(); ++i) f.luma()[i] = static_cast<uint8_t>(i);
      f.SetChroma(SignedChroma(f.chroma_size(), shift));
      // y -> (y + shift) % 300 over all shifts: every output level for every
      // input level, and outputs up to 299 that are limited to 255.
      FillGrid(&f.grid, [&](uint32_t k) { return 4 * ((k / 4 + shift) % 300); });
      ExpectSameAsReference(&f, 0, 2);
      if (HasFailure()) return;
    }
  });
}

// ---------------------------------------------------------------------------
// Rejected records and missing memory change nothing.

class SingleFrameEqualizeFailureTest : public test::SeamTest {};

struct RejectCase {
  const char* name;
  std::function<void(hdrParams*)> mutate;
};

TEST_F(SingleFrameEqualizeFailureTest, RejectsRecordsItCannotProcess) {
  // clang-format off
  const RejectCase cases[] = {
      {"NullLuma", [](hdrParams* p) { p->frame1Luma = nullptr; }},
      {"NullChroma", [](hdrParams* p) { p->frame1Chroma = nullptr; }},
      {"NullGrid", [](hdrParams* p) { p->histograms = nullptr; }},
      {"WidthZero", [](hdrParams* p) { p->width = 0; }},
      {"WidthOdd", [](hdrParams* p) { p->width = 7; }},
      {"HeightZero", [](hdrParams* p) { p->height = 0; }},
      {"ChromaFormat4", [](hdrParams* p) { p->chromaFormat = 4; }},
      {"ChromaFormatHuge", [](hdrParams* p) { p->chromaFormat = 0xFFFFFFFFu; }},
      // The last column of 30836 lies at position 272, in a ninth block column.
      {"WidthPastLastBlock", [](hdrParams* p) { p->width = 30836; }},
      {"HeightPastLastBlock", [](hdrParams* p) { p->height = 30836; }},
      {"LumaPlane4GiB", [](hdrParams* p) { p->width = 65536; p->height = 65536; }},
      {"ChromaPlane4GiB",
       [](hdrParams* p) { p->width = 65536; p->height = 32768; p->chromaFormat = 3; }},
  };
  // clang-format on
  for (const Implementation& impl : kImplementations) {
    for (const RejectCase& c : cases) {
      SCOPED_TRACE(std::string(impl.name) + " " + c.name);
      Frame f(8, 4, 0);
      f.SetLuma(test::RandomBytes(f.luma_size(), 31));
      f.SetChroma(test::RandomBytes(f.chroma_size(), 32));
      FillRandomCurves(&f.grid, 33);
      const Frame before = f;
      hdrParams p = f.Record(0, 4);
      c.mutate(&p);
      hdrParams record;
      memcpy(&record, &p, sizeof(p));                            // padding bytes included
      seams::FailAllocation(kSingleFrameRemapTablesSite, 1000);  // only counts the calls
      EXPECT_EQ(impl.fn(&p), HDR_FAILURE);
      EXPECT_EQ(seams::AllocationCalls(kSingleFrameRemapTablesSite), 0);
      seams::ClearFaults();
      EXPECT_EQ(0, memcmp(&p, &record, sizeof(p)));
      EXPECT_EQ(f.luma_buffer, before.luma_buffer);
      EXPECT_EQ(f.chroma_buffer, before.chroma_buffer);
    }
    EXPECT_EQ(impl.fn(nullptr), HDR_FAILURE);
  }
}

TEST_F(SingleFrameEqualizeFailureTest, MissingTableLeavesStripeUntouched) {
  for (const Implementation& impl : kImplementations) {
    SCOPED_TRACE(impl.name);
    Frame f(64, 16, 0);
    f.SetLuma(test::RandomBytes(f.luma_size(), 41));
    f.SetChroma(SignedChroma(f.chroma_size(), 42));
    FillRandomCurves(&f.grid, 43);
    const Frame before = f;
    hdrParams p = f.Record(0, 16);
    seams::FailAllocation(kSingleFrameRemapTablesSite, 1);
    EXPECT_EQ(impl.fn(&p), HDR_NO_MEMORY);
    EXPECT_EQ(f.luma_buffer, before.luma_buffer);
    EXPECT_EQ(f.chroma_buffer, before.chroma_buffer);
    // The next call gets its table again.
    EXPECT_EQ(impl.fn(&p), HDR_SUCCESS);
  }
}

TEST_F(SingleFrameEqualizeFailureTest, StripeAtOrPastHeightChangesNothing) {
  Frame f(10, 5, 1);
  f.SetLuma(test::RandomBytes(f.luma_size(), 51));
  f.SetChroma(SignedChroma(f.chroma_size(), 52));
  FillRandomCurves(&f.grid, 53);
  const Frame before = f;
  for (uint32_t start : {5u, 6u, 0xFFFFFFFFu}) {
    hdrParams p = f.Record(start, start + 4);
    EXPECT_EQ(hdrSingleFrameEqualize(&p), HDR_SUCCESS);
  }
  hdrParams empty = f.Record(3, 3);
  EXPECT_EQ(hdrSingleFrameEqualize(&empty), HDR_SUCCESS);
  EXPECT_EQ(f.luma_buffer, before.luma_buffer);
  EXPECT_EQ(f.chroma_buffer, before.chroma_buffer);
}

}  // namespace
}  // namespace hdr
