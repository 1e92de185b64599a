// Mask reconstruction: small drawn cases with their known fills, masks that
// overflow a queue of one append per pixel, markers above the mask and a
// corrupted outer ring, the compact result layout and allocation failure.
// Every result is compared with plain dilation-and-min iterated to a fixed
// point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hdrmotioncorrection/mask_reconstruction.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/highlight_mask.h"
#include "tests/support/hostile_masks.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace {

// Bordered images as the two-frame driver prepares them: the interior of
// the mask holds the highlight mask, the marker's interior is 0, the inner
// ring is 255 in both and the outer ring 0 in both.
struct Images {
  uint32_t rows = 0, cols = 0;
  std::vector<uint8_t> mask, marker;
  size_t At(uint32_t y, uint32_t x) const { return size_t{y} * (cols + 4) + x; }
  bool Outer(uint32_t y, uint32_t x) const {
    return y == 0 || x == 0 || y == rows + 3 || x == cols + 3;
  }
};

Images Prepare(uint32_t rows, uint32_t cols, const std::vector<uint8_t>& interior) {
  Images im;
  im.rows = rows;
  im.cols = cols;
  im.mask.assign(size_t{rows + 4} * (cols + 4), 0);
  im.marker = im.mask;
  for (uint32_t y = 1; y <= rows + 2; ++y) {
    for (uint32_t x = 1; x <= cols + 2; ++x) {
      if (y == 1 || x == 1 || y == rows + 2 || x == cols + 2) {
        im.mask[im.At(y, x)] = im.marker[im.At(y, x)] = 255;
      } else {
        im.mask[im.At(y, x)] = interior[size_t{y - 2} * cols + (x - 2)];
      }
    }
  }
  return im;
}

// The reconstruction by its definition: lower the marker of the interior and
// inner ring to the mask, then raise each of those pixels to min(mask, max of
// itself and its four neighbours) until nothing changes; the outer ring stays
// as it is.
std::vector<uint8_t> Reference(const Images& im) {
  std::vector<uint8_t> m = im.marker;
  const size_t w = im.cols + 4;
  for (uint32_t y = 1; y <= im.rows + 2; ++y) {
    for (uint32_t x = 1; x <= im.cols + 2; ++x) {
      m[im.At(y, x)] = std::min(m[im.At(y, x)], im.mask[im.At(y, x)]);
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t y = 1; y <= im.rows + 2; ++y) {
      for (uint32_t x = 1; x <= im.cols + 2; ++x) {
        const size_t p = im.At(y, x);
        const uint8_t around = std::max({m[p], m[p - 1], m[p + 1], m[p - w], m[p + w]});
        const uint8_t v = std::min(im.mask[p], around);
        if (v != m[p]) {
          m[p] = v;
          changed = true;
        }
      }
    }
  }
  return m;
}

std::vector<uint8_t> Interior(const Images& im, const std::vector<uint8_t>& bordered) {
  std::vector<uint8_t> out;
  for (uint32_t y = 2; y < im.rows + 2; ++y) {
    for (uint32_t x = 2; x < im.cols + 2; ++x) out.push_back(bordered[im.At(y, x)]);
  }
  return out;
}

// A queue that takes at most one append per swept pixel over the whole call
// and then drops further appends (the passes in column order, then a plain
// first-in first-out flood). Returns how many appends the flood asked for;
// `result` receives the marker it leaves.
uint64_t FixedQueueAppends(const Images& im, std::vector<uint8_t>* result) {
  std::vector<uint8_t> m = im.marker;
  const std::vector<uint8_t>& k = im.mask;
  const uint32_t w = im.cols + 4;
  const size_t capacity = size_t{im.rows + 2} * (im.cols + 2);
  for (uint32_t x = 1; x <= im.cols + 2; ++x) {
    for (uint32_t y = 1; y <= im.rows + 2; ++y) {
      const size_t p = im.At(y, x);
      m[p] = std::min(k[p], std::max({m[p], m[p - w], m[p - 1]}));
    }
  }
  std::vector<size_t> queue;
  uint64_t asked = 0;
  for (uint32_t x = im.cols + 2; x >= 1; --x) {
    for (uint32_t y = im.rows + 2; y >= 1; --y) {
      const size_t p = im.At(y, x);
      const uint8_t s = m[p + w], e = m[p + 1];
      const uint8_t v = std::min(k[p], std::max({m[p], s, e}));
      m[p] = v;
      if ((s < v && k[p + w] > s) || (e < v && k[p + 1] > e)) {
        queue.push_back(p);
        ++asked;
      }
    }
  }
  for (size_t read = 0; read < queue.size(); ++read) {
    const size_t p = queue[read];
    for (const size_t q : {p - 1, p - w, p + w, p + 1}) {
      if (m[q] < m[p] && k[q] != m[q]) {
        m[q] = std::min(m[p], k[q]);
        ++asked;
        if (queue.size() < capacity) queue.push_back(q);
      }
    }
  }
  *result = m;
  return asked;
}

// Runs the reconstruction and checks it against the reference: the compact
// interior at the start of the mask, the rest of the mask untouched, the
// whole marker equal to the reference.
std::vector<uint8_t> RunAndCheck(Images im) {
  const std::vector<uint8_t> want = Reference(im);
  const std::vector<uint8_t> mask_before = im.mask;
  EXPECT_EQ(hdrReconstruct(im.mask.data(), im.marker.data(), im.rows, im.cols), HDR_SUCCESS);
  const size_t n = size_t{im.rows} * im.cols;
  const std::vector<uint8_t> compact(im.mask.begin(), im.mask.begin() + n);
  EXPECT_EQ(compact, Interior(im, want)) << "compact result";
  EXPECT_TRUE(std::equal(im.mask.begin() + n, im.mask.end(), mask_before.begin() + n))
      << "bytes after the compact result changed";
  EXPECT_EQ(im.marker, want) << "marker";
  return compact;
}

// Drawn cases. '.' 0, 'c' 50, 'a' 100, 'b' 200, '#' 255.
uint8_t Level(char c) {
  switch (c) {
    case '#': return 255;
    case 'b': return 200;
    case 'a': return 100;
    case 'c': return 50;
    default: return 0;
  }
}

struct DrawnCase {
  const char* name;
  std::vector<std::string> mask, want;
};
void PrintTo(const DrawnCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Levels(const std::vector<std::string>& art) {
  std::vector<uint8_t> out;
  for (const std::string& row : art) {
    for (char c : row) out.push_back(Level(c));
  }
  return out;
}

const DrawnCase kDrawnCases[] = {
    {"AllFull", {"#####", "#####", "#####"}, {"#####", "#####", "#####"}},
    {"AllEmpty", {".....", ".....", "....."}, {".....", ".....", "....."}},
    {"SinglePixelKept", {"#"}, {"#"}},
    {"SinglePixelEmpty", {"."}, {"."}},
    {"RegionTouchingTheEdgeKept",
     {"##....", "##....", "...##.", "......"},
     {"##....", "##....", "......", "......"}},
    {"EnclosedSquareEmptied",
     {"......", ".####.", ".####.", ".####.", "......"},
     {"......", "......", "......", "......", "......"}},
    {"EnclosedRegionTakesItsBarrier",
     {"aaaaaa", "abbbba", "abbbba", "aaaaaa"},
     {"aaaaaa", "aaaaaa", "aaaaaa", "aaaaaa"}},
    // The 200 region reaches the edge over 100 above it and over 50 below it.
    {"BestOfTwoBarriers",
     {"##a####", "#.b...#", "#.bbb.#", "#..c..#", "#######"},
     {"##a####", "#.a...#", "#.aaa.#", "#..c..#", "#######"}},
    {"DiagonalContactDoesNotConnect",
     {"#.....", ".#....", "......"},
     {"#.....", "......", "......"}},
    {"HoleInTheMiddleOfABlob",
     {"######", "#....#", "#.##.#", "#....#", "######"},
     {"######", "#....#", "#....#", "#....#", "######"}},
    // Paths that turn back against both raster directions.
    {"Spiral",
     {"#.......", "#.######", "#.#....#", "#.#.##.#", "#.#..#.#", "#.####.#", "#......#",
      "########"},
     {"#.......", "#.######", "#.#....#", "#.#.##.#", "#.#..#.#", "#.####.#", "#......#",
      "########"}},
};

class DrawnReconstructionTest : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(DrawnReconstructionTest, FillsAsDrawn) {
  const DrawnCase& c = GetParam();
  const uint32_t rows = static_cast<uint32_t>(c.mask.size());
  const uint32_t cols = static_cast<uint32_t>(c.mask[0].size());
  EXPECT_EQ(RunAndCheck(Prepare(rows, cols, Levels(c.mask))), Levels(c.want));
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawnReconstructionTest, ::testing::ValuesIn(kDrawnCases),
                         ::testing::PrintToStringParamName());

// Larger masks against the reference. `overflows` marks masks on which a
// queue of one append per swept pixel runs full and leaves a wrong result.
enum class Kind { kNoise, kHighlights, kTwoLevelNoise };
struct MaskCase {
  const char* name;
  uint32_t rows, cols, seed;
  Kind kind;
  bool overflows;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> MakeMask(const MaskCase& c) {
  if (c.kind == Kind::kHighlights) return hdr::test::HighlightMask(c.rows, c.cols, 12, c.seed);
  std::mt19937 rng(c.seed);
  std::vector<uint8_t> m(size_t{c.rows} * c.cols);
  for (uint8_t& v : m) {
    v = c.kind == Kind::kNoise ? static_cast<uint8_t>(rng()) : (rng() % 2 ? 255 : 0);
  }
  return m;
}

constexpr MaskCase kMaskCases[] = {
    {"NoiseSquare", 64, 64, 1, Kind::kNoise, true},
    {"NoiseWide", 60, 150, 2, Kind::kNoise, true},
    {"NoiseTall", 131, 37, 3, Kind::kNoise, true},
    {"NoiseLarge", 128, 128, 4, Kind::kNoise, true},
    {"TwoLevelNoise", 61, 67, 5, Kind::kTwoLevelNoise, false},
    {"Highlights", 150, 200, 6, Kind::kHighlights, false},
    {"HighlightsOddSize", 97, 131, 7, Kind::kHighlights, false},
    {"OneRow", 1, 300, 8, Kind::kNoise, false},
    {"OneColumn", 300, 1, 9, Kind::kNoise, false},
    {"NoRows", 0, 10, 10, Kind::kNoise, false},
    {"NoColumns", 10, 0, 11, Kind::kNoise, false},
};

class MaskReconstructionTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskReconstructionTest, EqualsTheReference) {
  const MaskCase& c = GetParam();
  const Images im = Prepare(c.rows, c.cols, MakeMask(c));
  if (c.overflows) {
    std::vector<uint8_t> truncated;
    EXPECT_GT(FixedQueueAppends(im, &truncated), uint64_t{c.rows + 2} * (c.cols + 2));
    EXPECT_NE(truncated, Reference(im)) << "the fixed queue should have gone wrong here";
  }
  RunAndCheck(im);
}

INSTANTIATE_TEST_SUITE_P(Masks, MaskReconstructionTest, ::testing::ValuesIn(kMaskCases),
                         ::testing::PrintToStringParamName());

// Whatever the images hold, the flood stays inside them (exact-size buffers,
// so the address sanitizer sees any stray access), the outer ring is never
// written, and the result is the reconstruction of min(marker, mask) with the
// outer ring as fixed seeds.
struct WildCase {
  const char* name;
  uint32_t rows, cols, seed;
  bool wild_interior_marker, wild_outer_ring;
};
void PrintTo(const WildCase& c, std::ostream* os) { *os << c.name; }

constexpr WildCase kWildCases[] = {
    {"MarkerAboveMask", 40, 50, 11, true, false},
    {"OuterRingDiffers", 40, 50, 12, false, true},
    {"Both", 33, 71, 13, true, true},
    {"BothTiny", 1, 1, 14, true, true},
};

class WildImagesTest : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildImagesTest, StaysInsideAndMatchesTheReference) {
  const WildCase& c = GetParam();
  std::mt19937 rng(c.seed);
  std::vector<uint8_t> interior(size_t{c.rows} * c.cols);
  for (uint8_t& v : interior) v = static_cast<uint8_t>(rng());
  Images im = Prepare(c.rows, c.cols, interior);
  for (uint32_t y = 0; y < c.rows + 4; ++y) {
    for (uint32_t x = 0; x < c.cols + 4; ++x) {
      const size_t p = im.At(y, x);
      const bool outer = im.Outer(y, x);
      if ((outer && c.wild_outer_ring) || (!outer && c.wild_interior_marker)) {
        im.marker[p] = static_cast<uint8_t>(rng());
      }
      if (outer && c.wild_outer_ring) im.mask[p] = static_cast<uint8_t>(rng());
    }
  }
  RunAndCheck(im);
}

INSTANTIATE_TEST_SUITE_P(Cases, WildImagesTest, ::testing::ValuesIn(kWildCases),
                         ::testing::PrintToStringParamName());

// The raster passes on every SIMD target give the scalar passes' marker,
// queue and queue order, byte for byte, for any image content and for
// rows of every length around the vector width.
struct PassRun {
  std::vector<uint8_t> after_forward, after_backward;
  std::vector<uint32_t> queued;
};

template <class Forward, class Backward>
PassRun RunPasses(const Images& im, Forward forward, Backward backward) {
  PassRun run;
  std::vector<uint8_t> m = im.marker;
  const uint32_t w = im.cols + 4;
  forward(im.mask.data(), m.data(), im.rows, w);
  run.after_forward = m;
  std::vector<uint32_t> entries(size_t{im.rows + 2} * (im.cols + 2));
  hdr::ReconstructQueue queue;
  queue.entries = entries.data();
  queue.capacity = static_cast<uint32_t>(entries.size());
  backward(im.mask.data(), m.data(), &queue, im.rows, w);
  run.after_backward = m;
  run.queued.assign(entries.begin(), entries.begin() + queue.count);
  return run;
}

TEST(ReconstructPasses, EveryTargetMatchesTheScalarPasses) {
  std::mt19937 rng(31);
  std::vector<uint32_t> widths;
  for (uint32_t c = 0; c <= 70; ++c) widths.push_back(c);
  widths.push_back(1000);
  enum Content { kAnyBytes, kFewLevels, kMostlyAtTheMask, kHighlightSetUp };
  const char* const kContentNames[] = {"any bytes", "few levels", "mostly at the mask",
                                       "highlight set-up"};
  for (const uint32_t cols : widths) {
    for (const Content content : {kAnyBytes, kFewLevels, kMostlyAtTheMask, kHighlightSetUp}) {
      SCOPED_TRACE("cols " + std::to_string(cols) + ", " + kContentNames[content]);
      const uint32_t rows = 6;
      Images im;
      if (content == kHighlightSetUp) {
        im = Prepare(rows, cols, hdr::test::HighlightMask(rows, cols, 3, cols));
      } else {
        im.rows = rows;
        im.cols = cols;
        const size_t n = size_t{rows + 4} * (cols + 4);
        im.mask.resize(n);
        im.marker.resize(n);
        // Few levels give long runs of equal values; mostly-at-the-mask rows
        // take the vector shortcuts, with stray lanes (markers above the mask
        // among them) that must not be skipped.
        for (size_t i = 0; i < n; ++i) {
          switch (content) {
            case kAnyBytes:
              im.mask[i] = static_cast<uint8_t>(rng());
              im.marker[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0;
              break;
            case kFewLevels:
              im.mask[i] = static_cast<uint8_t>((rng() % 3) * 127);
              im.marker[i] = static_cast<uint8_t>((rng() % 4 == 0) * (rng() % 3) * 127);
              break;
            default:
              im.mask[i] = rng() % 40 == 0 ? static_cast<uint8_t>(rng()) : 200;
              im.marker[i] = rng() % 40 == 0 ? static_cast<uint8_t>(rng()) : 200;
              break;
          }
        }
      }
      const PassRun want =
          RunPasses(im, hdr::ref::ReconstructForwardPass, hdr::ref::ReconstructBackwardPass);
      hdr::test::ForEachSimdTarget([&] {
        const PassRun got =
            RunPasses(im, hdr::ReconstructForwardPass, hdr::ReconstructBackwardPass);
        EXPECT_EQ(got.after_forward, want.after_forward);
        EXPECT_EQ(got.after_backward, want.after_backward);
        EXPECT_EQ(got.queued, want.queued);
      });
      if (HasFailure()) return;
    }
  }
}

// One level of the flood on every SIMD target raises the same pixels to the
// same values as the scalar level, and files the same pixels in each part of
// the queue (in any order within a part), for any image content, rows of
// every length around the vector width, and queues both long (noise) and
// short (paths one pixel wide).
struct LevelRun {
  std::vector<uint8_t> marker;
  std::vector<uint32_t> at_level, below;
  uint32_t count = 0, low = 0;
};

template <class Level>
LevelRun RunLevel(const Images& im, const std::vector<uint32_t>& seeds, uint32_t v, Level level) {
  LevelRun run;
  run.marker = im.marker;
  const uint32_t swept = (im.rows + 2) * (im.cols + 2);
  const uint32_t top = swept + hdr::kReconstructFloodSpare;
  // Any content in the slots not yet written: the kernels may fill them.
  std::vector<uint32_t> fifo(top, 0xDEADBEEFu);
  std::copy(seeds.begin(), seeds.end(), fifo.begin());
  run.count = static_cast<uint32_t>(seeds.size());
  run.low = level(im.mask.data(), run.marker.data(), fifo.data(), &run.count, top, im.cols + 4, v);
  run.at_level.assign(fifo.begin(), fifo.begin() + run.count);
  run.below.assign(fifo.begin() + run.low, fifo.end());
  std::sort(run.at_level.begin(), run.at_level.end());
  std::sort(run.below.begin(), run.below.end());
  return run;
}

TEST(ReconstructFloodLevel, EveryTargetMatchesTheScalarLevel) {
  std::mt19937 rng(41);
  std::vector<uint32_t> widths;
  for (uint32_t c = 0; c <= 40; ++c) widths.push_back(c);
  for (uint32_t c : {63u, 64u, 65u, 127u, 1000u}) widths.push_back(c);
  enum Content { kAnyBytes, kFewLevels, kPaths };
  const char* const kContentNames[] = {"any bytes", "few levels", "paths"};
  for (const uint32_t cols : widths) {
    for (const Content content : {kAnyBytes, kFewLevels, kPaths}) {
      if (content == kPaths && cols < 3) continue;  // too narrow for the drawing
      for (const uint32_t v : {1u, 100u, 200u, 255u}) {
        SCOPED_TRACE("cols " + std::to_string(cols) + ", " + kContentNames[content] + ", level " +
                     std::to_string(v));
        const uint32_t rows = 7;
        Images im;
        if (content == kPaths) {
          im = Prepare(rows, cols, hdr::test::SerpentineColumnsMask(rows, cols));
        } else {
          im = Prepare(rows, cols, std::vector<uint8_t>(size_t{rows} * cols, 0));
          for (uint32_t y = 1; y <= rows + 2; ++y) {
            for (uint32_t x = 1; x <= cols + 2; ++x) {
              uint8_t& k = im.mask[im.At(y, x)];
              uint8_t& m = im.marker[im.At(y, x)];
              if (content == kAnyBytes) {
                k = static_cast<uint8_t>(rng());
                m = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
              } else {
                k = static_cast<uint8_t>((rng() % 4) * 85);
                m = static_cast<uint8_t>((rng() % 5 == 0) * (rng() % 4) * 85);
              }
            }
          }
        }
        // Seeds: every swept pixel whose marker is the level, each once, and
        // some pixels of the level put there first; the outer ring held at
        // 255 as the flood has it.
        std::vector<uint32_t> seeds;
        for (uint32_t y = 0; y < rows + 4; ++y) {
          for (uint32_t x = 0; x < cols + 4; ++x) {
            const size_t p = im.At(y, x);
            if (im.Outer(y, x)) {
              im.marker[p] = 255;
              continue;
            }
            if (rng() % 16 == 0) im.marker[p] = static_cast<uint8_t>(v);
            if (im.marker[p] == v) seeds.push_back(static_cast<uint32_t>(p));
          }
        }
        if (seeds.empty()) continue;
        std::shuffle(seeds.begin(), seeds.end(), rng);
        const LevelRun want = RunLevel(im, seeds, v, hdr::ref::ReconstructFloodLevel);
        hdr::test::ForEachSimdTarget([&] {
          const LevelRun got = RunLevel(im, seeds, v, hdr::ReconstructFloodLevel);
          EXPECT_EQ(got.marker, want.marker);
          EXPECT_EQ(got.count, want.count);
          EXPECT_EQ(got.low, want.low);
          EXPECT_EQ(got.at_level, want.at_level);
          EXPECT_EQ(got.below, want.below);
        });
        if (HasFailure()) return;
      }
    }
  }
}

class ReconstructFaultTest : public hdr::test::SeamTest {};

TEST_F(ReconstructFaultTest, NoMemoryLeavesBothImagesUnchanged) {
  Images im = Prepare(20, 30, hdr::test::HighlightMask(20, 30, 3, 21));
  const Images before = im;
  hdr::seams::FailAllocation("hdrReconstruct.queue", 1);
  EXPECT_EQ(hdrReconstruct(im.mask.data(), im.marker.data(), im.rows, im.cols), HDR_NO_MEMORY);
  EXPECT_EQ(im.mask, before.mask);
  EXPECT_EQ(im.marker, before.marker);
  // The next call gets its memory and releases it (the fixture checks).
  RunAndCheck(im);
}

// Byte indices into the bordered image are 32-bit: an image they cannot
// address is refused like missing memory, before anything is touched.
TEST_F(ReconstructFaultTest, ImageTooLargeToIndexIsRefused) {
  uint8_t mask[16] = {}, marker[16] = {};
  hdr::seams::FailAllocation("hdrReconstruct.queue", 1000);  // only counts the calls
  EXPECT_EQ(hdrReconstruct(mask, marker, 70000, 70000), HDR_NO_MEMORY);
  EXPECT_EQ(hdr::seams::AllocationCalls("hdrReconstruct.queue"), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mask[i] | marker[i], 0);
}

// ------------------------------------------------------------ hostile masks

// Masks that make a first-in first-out flood raise pixels again and again:
// the flood raises each swept pixel at most once on them, and still gives
// the reconstruction.
struct HostileCase {
  const char* name;
  uint32_t rows, cols;
  std::vector<uint8_t> (*make)(uint32_t rows, uint32_t cols);
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> RandomBytes(uint32_t rows, uint32_t cols) {
  std::mt19937 rng(rows * 131 + cols);
  std::vector<uint8_t> m(size_t{rows} * cols);
  for (uint8_t& v : m) v = static_cast<uint8_t>(rng());
  return m;
}

const HostileCase kHostileCases[] = {
    {"WindingFeeds", 90, 220, hdr::test::WindingFeedsMask},
    {"WindingFeedsOddSize", 61, 67, hdr::test::WindingFeedsMask},
    {"RandomBytes", 120, 160, RandomBytes},
};

// The passes and then the flood on the bordered images, as the
// reconstruction runs them: the marker after the passes, the marker after
// the flood, and how many raises the flood made.
struct FloodRun {
  std::vector<uint8_t> after_passes, marker;
  uint32_t raises = 0;
};

FloodRun PassesThenFlood(const Images& im) {
  const uint64_t swept = uint64_t{im.rows + 2} * (im.cols + 2);
  const uint32_t w = im.cols + 4, h = im.rows + 4;
  FloodRun run;
  run.marker = im.marker;
  std::vector<uint32_t> entries(swept);
  std::vector<uint32_t> work(hdr::ReconstructFloodEntries(static_cast<uint32_t>(swept)));
  hdr::ReconstructQueue seeds;
  seeds.entries = entries.data();
  seeds.capacity = static_cast<uint32_t>(swept);
  hdr::ReconstructForwardPass(im.mask.data(), run.marker.data(), im.rows, w);
  hdr::ReconstructBackwardPass(im.mask.data(), run.marker.data(), &seeds, im.rows, w);
  run.after_passes = run.marker;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (im.Outer(y, x)) run.marker[im.At(y, x)] = 255;
    }
  }
  run.raises = hdr::ReconstructPropagate(im.mask.data(), run.marker.data(), &seeds, work.data(), w);
  return run;
}

class HostileMaskTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileMaskTest, EqualsTheReference) {
  const HostileCase& c = GetParam();
  RunAndCheck(Prepare(c.rows, c.cols, c.make(c.rows, c.cols)));
}

TEST_P(HostileMaskTest, FloodRaisesEachPixelAtMostOnce) {
  const HostileCase& c = GetParam();
  const Images im = Prepare(c.rows, c.cols, c.make(c.rows, c.cols));
  const uint64_t swept = uint64_t{c.rows + 2} * (c.cols + 2);
  std::vector<uint8_t> fifo;
  // More appends than swept pixels: a plain flood raises some pixel twice.
  EXPECT_GT(FixedQueueAppends(im, &fifo), swept) << "not a hostile mask for a plain flood";

  const FloodRun run = PassesThenFlood(im);
  EXPECT_LE(run.raises, swept);
  EXPECT_EQ(Interior(im, run.marker), Interior(im, Reference(im)));
}

INSTANTIATE_TEST_SUITE_P(Masks, HostileMaskTest, ::testing::ValuesIn(kHostileCases),
                         ::testing::PrintToStringParamName());

// Masks hostile to the level flood itself rather than to a first-in
// first-out one: one path snaking column by column (a chain of raises one
// row stride apart) and binary noise at the percolation threshold. They give
// the reconstruction, and the flood raises each swept pixel at most once.
struct ChainCase {
  const char* name;
  uint32_t rows, cols;
  std::vector<uint8_t> (*make)(uint32_t rows, uint32_t cols);
  bool busy;  // the passes leave more than an eighth of the swept pixels to the flood
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Percolation(uint32_t rows, uint32_t cols) {
  return hdr::test::PercolationNoiseMask(rows, cols, rows * 7 + cols);
}

const ChainCase kChainCases[] = {
    {"SerpentineColumns", 60, 67, hdr::test::SerpentineColumnsMask, true},
    {"SerpentineColumnsEvenWidth", 41, 90, hdr::test::SerpentineColumnsMask, true},
    {"SerpentineColumnsSmallest", 3, 3, hdr::test::SerpentineColumnsMask, false},
    {"PercolationNoise", 120, 160, Percolation, true},
    {"PercolationNoiseOddSize", 61, 67, Percolation, true},
};

class ChainMaskTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainMaskTest, EqualsTheReference) {
  const ChainCase& c = GetParam();
  RunAndCheck(Prepare(c.rows, c.cols, c.make(c.rows, c.cols)));
}

TEST_P(ChainMaskTest, FloodRaisesEachPixelAtMostOnce) {
  const ChainCase& c = GetParam();
  const Images im = Prepare(c.rows, c.cols, c.make(c.rows, c.cols));
  const uint64_t swept = uint64_t{c.rows + 2} * (c.cols + 2);
  const FloodRun run = PassesThenFlood(im);
  EXPECT_LE(run.raises, swept);
  const std::vector<uint8_t> want = Reference(im);
  EXPECT_EQ(Interior(im, run.marker), Interior(im, want));
  // Every pixel the passes left below its result was raised by the flood.
  uint64_t unsettled = 0;
  for (uint32_t y = 1; y <= c.rows + 2; ++y) {
    for (uint32_t x = 1; x <= c.cols + 2; ++x) {
      unsettled += run.after_passes[im.At(y, x)] != want[im.At(y, x)];
    }
  }
  EXPECT_EQ(run.raises, unsettled);
  if (c.busy) {
    EXPECT_GT(unsettled * 8, swept) << unsettled << " of " << swept;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, ChainMaskTest, ::testing::ValuesIn(kChainCases),
                         ::testing::PrintToStringParamName());

}  // namespace
