// A second, independent reading of the colour and gamma kernels: each
// oracle below is a slow, literal transcription of the documented steps
// (formulas per element, replicated ends, the converters' row walk and
// four-row weight ring, the upsampler's band walk), written without looking
// at the library's own references. Every exported function is compared with
// its oracle on seeded random inputs, on every SIMD target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "taviro_hdr.h"
#include "tests/support/random_data.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/simd_targets.h"

namespace hdr {
namespace {

// Runs the colour and gamma kernels beside plain scalar code and asks for identical buffers, not
// merely close ones. Output buffers are longer than the result and pre-filled with guard values,
// and the expected buffer carries the same guards, so one comparison covers both wrong values and
// writes past the end. The kernel sweeps are listed in a table of check functions and run under
// each SIMD target with two seeds. The converter test chains the same oracles: chroma rows first,
// then RGB per pixel, then the table lookups, and for the mask the weights and their block means.
constexpr uint8_t kGuard8 = 0xC3;
constexpr uint16_t kGuard16 = 0xD00D;
constexpr size_t kGuards = 24;

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// --- Oracles -------------------------------------------------------------

// Source pair k of a row of (w + 1) / 2 pairs, replicated past both ends.
int32_t Pair(const uint8_t* row, int32_t w, int32_t k, int byte) {
  // An odd width still has a pair for its last pixel: w = 5 gives 3 pairs, so last is 2. Asking
  // for pair -1 then reads pair 0, and asking for pair 3 reads pair 2.
  const int32_t last = (w + 1) / 2 - 1;
  return row[2 * std::min(std::max(k, 0), last) + byte];
}

// Each output pixel takes three quarters of its own pair and one quarter of the pair on its nearer
// side, left for even n and right for odd n. With neighbouring values 10 and 20, pixel 1 gives (30
// + 20 + 2) >> 2 = 13 and pixel 2 gives (10 + 60 + 2) >> 2 = 18. At the row ends Pair returns the
// pixel's own pair again, so the value passes unchanged.
Bytes OracleHori(const uint8_t* p, int32_t w) {
  Bytes out(2 * static_cast<size_t>(w));
  for (int32_t n = 0; n < w; ++n) {
    const int32_t k = n / 2;
    for (int byte = 0; byte < 2; ++byte) {
      const int32_t v = (n % 2 == 0) ? (Pair(p, w, k - 1, byte) + 3 * Pair(p, w, k, byte) + 2) >> 2
                                     : (3 * Pair(p, w, k, byte) + Pair(p, w, k + 1, byte) + 2) >> 2;
      out[2 * n + byte] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

// Row a is the near row, with weights 9 and 3, and row b the far one, with 3 and 1, so swapping
// the arguments changes the result. With a at 100 and b at 20 throughout, the sum is 1200 + 80 + 8
// = 1288, which shifts down to 80. Callers choose the nearer chroma row by argument order.
Bytes Oracle2d(const uint8_t* a, const uint8_t* b, int32_t w) {
  Bytes out(2 * static_cast<size_t>(w));
  for (int32_t n = 0; n < w; ++n) {
    const int32_t k = n / 2;
    for (int byte = 0; byte < 2; ++byte) {
      auto A = [&](int32_t i) { return Pair(a, w, i, byte); };
      auto B = [&](int32_t i) { return Pair(b, w, i, byte); };
      const int32_t v = (n % 2 == 0) ? (3 * A(k - 1) + 9 * A(k) + B(k - 1) + 3 * B(k) + 8) >> 4
                                     : (9 * A(k) + 3 * A(k + 1) + 3 * B(k) + B(k + 1) + 8) >> 4;
      out[2 * n + byte] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

// Values stay within 0..255 after ShiftClamp, but the fields are 16 bits wide like the planes the
// kernels write.
struct Rgb {
  uint16_t r, g, b;
};

// The shift comes before the clamp, so the fraction is dropped first: a sum of 65535 gives 255
// directly, while 65536 gives 256 and is clamped. Negative sums end at 0.
uint16_t ShiftClamp(int32_t sum) { return static_cast<uint16_t>(std::clamp(sum >> 8, 0, 255)); }

// One pixel from its luma byte and upsampled pair (roles by chromaOrder).
Rgb OracleRgb(int32_t y, const uint8_t* pair, uint32_t order) {
  // Only order 0 takes Cr from byte 0. Any other value, whichever bits are set, takes it from byte
  // 1.
  const int32_t cr = order == 0 ? pair[0] : pair[1];
  const int32_t cb = order == 0 ? pair[1] : pair[0];
  // Each offset removes the chroma centre of 128 and leaves a rounding half: 359 * 128 - 45824 =
  // 128, 34816 - (88 + 183) * 128 = 128 and 454 * 128 - 57984 = 128. A neutral pair therefore
  // returns (256 * y + 128) >> 8 = y in all three channels.
  return {ShiftClamp(256 * y + 359 * cr - 45824), ShiftClamp(256 * y - 88 * cb - 183 * cr + 34816),
          ShiftClamp(256 * y + 454 * cb - 57984)};
}

// The weight table as listed: 255 through 185, the 28 ramp values, 0 from 214.
std::vector<uint8_t> ListedScaleMatrix() {
  // Indices 0 to 185 hold 255. The 28 values appended next take indices 186 to 213, so the order
  // of these steps fixes the position of the ramp.
  std::vector<uint8_t> t(186, 255);
  for (int v : {246, 237, 229, 220, 211, 202, 193, 185, 176, 167, 158, 149, 141, 132,
                123, 114, 105, 97,  88,  79,  70,  61,  53,  44,  35,  26,  17,  9}) {
    t.push_back(static_cast<uint8_t>(v));
  }
  // The table needs 257 entries, not 256, because the largest level of 1023 is rounded up to index
  // (1023 + 2) >> 2 = 256.
  t.resize(257, 0);
  return t;
}

// The brightest channel alone decides the weight, looked up at a quarter of its level, rounded.
// Level 740 gives index 185 and weight 255, and level 744 gives index 186 and weight 246. Levels
// must not exceed 1025, or the index leaves the table; the callers draw theirs from 0..1023.
uint8_t OracleWeight(uint32_t r, uint32_t g, uint32_t b) {
  static const std::vector<uint8_t> table = ListedScaleMatrix();
  return table[(std::max({r, g, b}) + 2) >> 2];
}

// Truncating 4 x 4 means of four rows of w bytes.
Bytes OracleBlockMeans(const uint8_t* rows, uint32_t w) {
  // The four rows lie back to back, w bytes apart, and w is a multiple of 4. Their order does not
  // affect the sum, which is what lets the converter test pass a ring whose rows are out of
  // sequence.
  Bytes out(w / 4);
  for (uint32_t j = 0; j < w / 4; ++j) {
    uint32_t sum = 0;
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t col = 4 * j; col < 4 * j + 4; ++col) sum += rows[row * w + col];
    }
    // There is no rounding term, so a block sum of 15 gives 0. The largest sum, 16 * 255 = 4080,
    // gives 255.
    out[j] = static_cast<uint8_t>(sum >> 4);
  }
  return out;
}

// hdrColorConvertH2V2 for levels up to 16383 (block sums exact in 32 bits).
void OracleColorConvert(Words& luma, std::vector<int16_t>& chroma, const Words& r, const Words& g,
                        const Words& b, int32_t rows, int32_t w, uint32_t order) {
  // Luma is taken per pixel. The weights 77 + 150 + 29 make 256 and 128 rounds, so a grey pixel
  // keeps its level exactly.
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      luma[i] = static_cast<uint16_t>((77 * r[i] + 150 * g[i] + 29 * b[i] + 128) >> 8);
    }
  }
  for (int32_t j = 0; j < rows / 2; ++j) {
    for (int32_t k = 0; k < w / 2; ++k) {
      // Chroma works from sums over a 2 x 2 block rather than from means, so nothing is rounded
      // before the final shift. Four levels of 16383 add up to 65532, and 128 times that still
      // fits in 32 bits.
      int32_t sr = 0, sg = 0, sb = 0;
      for (int32_t y = 2 * j; y <= 2 * j + 1; ++y) {
        for (int32_t x = 2 * k; x <= 2 * k + 1; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          sr += r[i];
          sg += g[i];
          sb += b[i];
        }
      }
      // The shift by 10 divides by 256 for the coefficients and by 4 for the block. Each set of
      // coefficients adds up to 0, so grey gives 0. A block of pure red at 1000 has sr = 4000,
      // giving Cr = 512512 >> 10 = 500 and Cb = -171488 >> 10 = -168, rounded downwards.
      const int32_t cr = (128 * sr - 107 * sg - 21 * sb + 512) >> 10;
      const int32_t cb = (-43 * sr - 85 * sg + 128 * sb + 512) >> 10;
      // A chroma row holds w entries, w / 2 interleaved pairs, so row j starts at j * w just as a
      // luma row does.
      chroma[static_cast<size_t>(j) * w + 2 * k] = static_cast<int16_t>(order == 0 ? cr : cb);
      chroma[static_cast<size_t>(j) * w + 2 * k + 1] = static_cast<int16_t>(order == 0 ? cb : cr);
    }
  }
}

// hdrUpsampleScale2d into a buffer addressed at startRow: the band walk as
// listed, each pixel by its floor((..)/16) blend with the last source column
// and row repeated.
void OracleUpsample(const Bytes& src, uint8_t* dst, uint32_t dst_w, uint32_t dst_h, uint32_t start,
                    uint32_t end) {
  // Both sizes are a quarter of the destination's. dst_h has to be at least 4, since the row
  // limits here and in the walk below are unsigned and would wrap.
  const uint32_t cols = dst_w / 4, last_row = dst_h / 4 - 1;
  // Writes four whole destination rows from source row k and the one below it, even when the
  // requested end falls inside the band.
  auto band = [&](uint32_t row) {
    const uint32_t k = row / 4;
    for (uint32_t q = 0; q < 4; ++q) {
      for (uint32_t x = 0; x < dst_w; ++x) {
        const uint32_t j = x / 4, p = x % 4;
        // Clamping the neighbours makes the last column blend with itself. In the last source row,
        // c equals a and d equals b, which leaves a purely horizontal blend.
        const uint32_t j1 = std::min(j + 1, cols - 1), k1 = std::min(k + 1, last_row);
        const uint32_t a = src[k * cols + j], b = src[k * cols + j1];
        const uint32_t c = src[k1 * cols + j], d = src[k1 * cols + j1];
        // The four weights always add up to 16, and the division truncates. With a = 0 and b =
        // 255, the pixel at p = 1, q = 0 gets 1020 / 16 = 63.
        const uint32_t v =
            ((4 - p) * (4 - q) * a + p * (4 - q) * b + (4 - p) * q * c + p * q * d) / 16;
        // The destination begins at row start of the image, not at row 0, so start is subtracted
        // before the row offset is formed.
        dst[static_cast<size_t>(row - start + q) * dst_w + x] = static_cast<uint8_t>(v);
      }
    }
  };
  uint32_t row = start;
  // The walk stops short of the image's last band even when end lies beyond the image. For height
  // 40 and rows 24..56 it writes the bands at 24, 28 and 32 and leaves row at 36 for the step
  // below.
  while (row < end && row < dst_h - 4) {
    band(row);
    row += 4;
  }
  // The test is against end - 1, so a request reaching just one row into the last band leaves it
  // unwritten. For height 64, rows 56..62 write the band at 60 in full, down to row 63, while rows
  // 56..61 stop after row 59.
  if (row < end - 1) band(row);  // the last band, from its source row alone
}

// An 8-bit 4:2:0 frame (or band) as the converters read it.
struct Frame {
  // Rows are packed. The chroma plane has h / 2 rows of w bytes, each row being w / 2 interleaved
  // pairs.
  uint32_t w, h;
  Bytes luma, chroma;
};

// The upsampled chroma rows of every luma row, by the documented row walk.
std::vector<Bytes> WalkChroma(const Frame& f) {
  // Luma rows 0 and h - 1 come from one chroma row each, and the rows between them come in twos
  // from adjacent chroma rows, with the nearer one passed first. For h = 6, rows 1 and 2 blend
  // chroma rows 0 and 1, and rows 3 and 4 blend 1 and 2. For h = 2 the loop does not run and both
  // rows use chroma row 0. The height must be even and at least 2.
  const uint32_t k_rows = f.h / 2;
  const int32_t w = static_cast<int32_t>(f.w);
  auto crow = [&](uint32_t i) { return f.chroma.data() + static_cast<size_t>(i) * f.w; };
  std::vector<Bytes> up(f.h);
  up[0] = OracleHori(crow(0), w);
  for (uint32_t i = 0; i + 2 <= k_rows; ++i) {
    up[2 * i + 1] = Oracle2d(crow(i), crow(i + 1), w);
    up[2 * i + 2] = Oracle2d(crow(i + 1), crow(i), w);
  }
  up[2 * k_rows - 1] = OracleHori(crow(k_rows - 1), w);
  return up;
}

// One lookup table per channel. Entries are 32 bits wide, though the converters' outputs are
// stored in 16.
struct Tables {
  std::vector<uint32_t> r, g, b;
};

// --- Kernel sweeps: every exported kernel against its oracle ----------------

struct SweepCase {
  // The name becomes the suffix of the test's name. The check uses fatal assertions, which end
  // that one check at its first mismatch but do not stop its caller.
  const char* name;
  std::function<void(uint32_t seed)> check;  // one seeded round on the current target
};
// GoogleTest finds this by argument lookup and prints the name for the parameter instead of the
// raw bytes of the struct.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// Covers odd widths too, where the source holds one pair more than w / 2 but the output is still
// exactly 2 * w bytes.
void CheckUpsamplers(uint32_t seed) {
  for (uint32_t uw : test::AwkwardWidths(1, 1283)) {
    const int32_t w = static_cast<int32_t>(uw);
    const size_t pairs = (uw + 1) / 2;
    const Bytes a = test::RandomBytes(2 * pairs, seed + uw), b = test::RandomBytes(2 * pairs, ~uw);
    Bytes got(2 * uw + kGuards, kGuard8);
    hdrChromaUpsampleHori(a.data(), got.data(), w);
    Bytes want = OracleHori(a.data(), w);
    // Extending the expected row with guard bytes makes a write beyond the last output byte fail
    // the same comparison.
    want.resize(got.size(), kGuard8);
    ASSERT_EQ(got, want) << "horizontal, width " << uw;
    // Both kernels share the output buffer, so it is refilled; otherwise bytes the second kernel
    // missed would still hold the first one's results.
    std::fill(got.begin(), got.end(), kGuard8);
    hdrChromaUpsample2d(a.data(), b.data(), got.data(), w);
    want = Oracle2d(a.data(), b.data(), w);
    want.resize(got.size(), kGuard8);
    ASSERT_EQ(got, want) << "two-row, width " << uw;
  }
}

void CheckColourRows(uint32_t seed) {
  for (uint32_t uw : test::AwkwardWidths(16, 4099, 4)) {
    const int32_t w = static_cast<int32_t>(uw);
    const Bytes y = test::RandomBytes(uw, seed + uw), c = test::RandomBytes(2 * uw, seed - uw);
    // The last order has only its top bit set. A kernel that tested the low bit, or narrowed the
    // value, would wrongly treat it like order 0.
    for (uint32_t order : {0u, 1u, 0x80000000u}) {
      Words r(uw + kGuards, kGuard16), g = r, b = r, g_only = r;
      hdrYuvtorgb(y.data(), c.data(), r.data(), g.data(), b.data(), w, order);
      // The green-only kernel has to agree bit for bit with the green plane of the full
      // conversion, so both are held against the same expected row.
      hdrYuvtog(y.data(), c.data(), g_only.data(), w, order);
      Words wr(uw + kGuards, kGuard16), wg = wr, wb = wr;
      for (uint32_t i = 0; i < uw; ++i) {
        const Rgb p = OracleRgb(y[i], &c[2 * i], order);
        wr[i] = p.r;
        wg[i] = p.g;
        wb[i] = p.b;
      }
      ASSERT_EQ(r, wr) << "R, width " << uw << " order " << order;
      ASSERT_EQ(g, wg) << "G, width " << uw << " order " << order;
      ASSERT_EQ(b, wb) << "B, width " << uw << " order " << order;
      ASSERT_EQ(g_only, wg) << "G alone, width " << uw << " order " << order;
    }
  }
}

// Goes through the in-place lookups in turn: three planes by mode, green alone, green with
// weights, and finally the 4096-entry tables over whole planes.
void CheckGammaRows(uint32_t seed) {
  const Tables t = {test::RandomU32(256, seed, 0, 1023), test::RandomU32(256, seed + 1, 0, 1023),
                    test::RandomU32(256, seed + 2, 0, 1023)};
  // A count of 300 leaves a remainder for loops that advance by 8 or 16, namely 4 or 12 elements,
  // so tail handling is exercised as well.
  constexpr int32_t kCount = 300;
  const Words r8 = test::RandomU16(kCount, seed + 3, 0, 255);
  const Words g8 = test::RandomU16(kCount, seed + 4, 0, 255);
  const Words b8 = test::RandomU16(kCount, seed + 5, 0, 255);
  for (int32_t mode : {1, 2, 3}) {
    // Ratio 0 gives 0 throughout and ratio 16 returns the level itself. Ratio 200 overflows the 12
    // bits: level 1023 gives 204608 >> 4 = 12788, which the mask reduces to 500.
    for (uint16_t ratio : {uint16_t{0}, uint16_t{16}, uint16_t{37}, uint16_t{63}, uint16_t{200}}) {
      Words r = r8, g = g8, b = b8;
      r.resize(kCount + kGuards, kGuard16);
      g.resize(kCount + kGuards, kGuard16);
      b.resize(kCount + kGuards, kGuard16);
      // The kernel overwrites its input, so the expected rows are copied from the codes before the
      // call.
      Words wr = r, wg = g, wb = b;
      // Mode 3 matches neither branch, so the expected rows keep their codes, and the kernel must
      // leave them alone.
      auto apply = [&](const std::vector<uint32_t>& table, uint16_t& v) {
        if (mode == 1) v = static_cast<uint16_t>(table[v]);
        if (mode == 2) v = static_cast<uint16_t>(((table[v] * ratio + 8) >> 4) & 4095);
      };
      for (int32_t i = 0; i < kCount; ++i) {
        apply(t.r, wr[i]);
        apply(t.g, wg[i]);
        apply(t.b, wb[i]);
      }
      hdrInvGammaRGB(r.data(), g.data(), b.data(), t.r.data(), t.g.data(), t.b.data(), kCount, mode,
                     ratio);
      ASSERT_EQ(r, wr) << "mode " << mode << " ratio " << ratio;
      ASSERT_EQ(g, wg) << "mode " << mode << " ratio " << ratio;
      ASSERT_EQ(b, wb) << "mode " << mode << " ratio " << ratio;
    }
  }
  Words g = g8;
  g.resize(kCount + kGuards, kGuard16);
  Words want = g;
  for (int32_t i = 0; i < kCount; ++i) want[i] = static_cast<uint16_t>(t.g[want[i]]);
  // Works on a copy because g must still hold codes, not levels, when it goes to the weighted form
  // below.
  Words g2 = g;
  hdrInvGammaGreen(g2.data(), t.g.data(), kCount);
  ASSERT_EQ(g2, want);
  Bytes weight(kCount + kGuards, kGuard8), want_weight = weight;
  for (int32_t i = 0; i < kCount; ++i) {
    want_weight[i] = OracleWeight(t.r[r8[i]], t.g[g8[i]], t.b[b8[i]]);
  }
  Words r = r8, b = b8;
  // Green is converted in place and the weights go to their own row, while red and blue are only
  // read. The last two assertions of this block check that those rows are unchanged.
  hdrInvGammaGreenScale(r.data(), g.data(), b.data(), weight.data(), t.r.data(), t.g.data(),
                        t.b.data(), kCount);
  ASSERT_EQ(g, want) << "green of the weighted form";
  ASSERT_EQ(weight, want_weight);
  ASSERT_EQ(r, r8);
  ASSERT_EQ(b, b8);
  // Gamma tables: 4096 entries, planes of rows x width.
  const std::vector<uint32_t> gr = test::RandomU32(4096, seed + 6, 0, 1023);
  const std::vector<uint32_t> gg = test::RandomU32(4096, seed + 7, 0, 1023);
  const std::vector<uint32_t> gb = test::RandomU32(4096, seed + 8, 0, 1023);
  constexpr uint32_t kRows = 7, kWidth = 36;
  Words pr = test::RandomU16(kRows * kWidth, seed + 9, 0, 4095), pg = pr, pb = pr;
  // Reversing and rotating turn one random draw into three different planes, so a kernel that
  // mixed up planes or tables would be noticed.
  std::reverse(pg.begin(), pg.end());
  std::rotate(pb.begin(), pb.begin() + 5, pb.end());
  // The guards are appended only after the reordering, which would otherwise move them in among
  // the data.
  for (Words* p : {&pr, &pg, &pb}) p->resize(kRows * kWidth + kGuards, kGuard16);
  Words qr = pr, qg = pg, qb = pb;
  for (uint32_t i = 0; i < kRows * kWidth; ++i) {
    qr[i] = static_cast<uint16_t>(gr[qr[i]]);
    qg[i] = static_cast<uint16_t>(gg[qg[i]]);
    qb[i] = static_cast<uint16_t>(gb[qb[i]]);
  }
  hdrGammaConvert(gr.data(), gg.data(), gb.data(), pr.data(), pg.data(), pb.data(), kRows, kWidth);
  ASSERT_EQ(pr, qr);
  ASSERT_EQ(pg, qg);
  ASSERT_EQ(pb, qb);
}

void CheckBlockMeans(uint32_t seed) {
  for (uint32_t w : test::AwkwardWidths(4, 4099, 4)) {
    const Bytes src = test::RandomBytes(4 * w, seed + w);
    Bytes got(w / 4 + kGuards, kGuard8);
    hdrDownsampleScale16(src.data(), got.data(), w);
    Bytes want = OracleBlockMeans(src.data(), w);
    want.resize(got.size(), kGuard8);
    ASSERT_EQ(got, want) << "width " << w;
  }
}

void CheckColorConvert(uint32_t seed) {
  for (uint32_t uw : test::AwkwardWidths(4, 4099, 4)) {
    const int32_t w = static_cast<int32_t>(uw);
    // Two rows make a single chroma row, and six rows show that the row offsets advance properly
    // in both planes.
    for (int32_t rows : {2, 6}) {
      const size_t n = static_cast<size_t>(rows) * uw;
      const Words r = test::RandomU16(n, seed + uw, 0, 16383);
      const Words g = test::RandomU16(n, seed + 2 * uw, 0, 16383);
      const Words b = test::RandomU16(n, seed + 3 * uw, 0, 16383);
      for (uint32_t order : {0u, 9u}) {
        Words luma(n + kGuards, kGuard16), want_luma = luma;
        // Chroma has rows / 2 rows of w entries, hence n / 2 in total. Entries can be negative, so
        // the guard is a signed value.
        std::vector<int16_t> chroma(n / 2 + kGuards, -5), want_chroma = chroma;
        hdrColorConvertH2V2(luma.data(), chroma.data(), r.data(), g.data(), b.data(), rows, w,
                            order);
        OracleColorConvert(want_luma, want_chroma, r, g, b, rows, w, order);
        ASSERT_EQ(luma, want_luma) << "width " << uw << " rows " << rows;
        ASSERT_EQ(chroma, want_chroma) << "width " << uw << " rows " << rows;
      }
    }
  }
}

void CheckUpsampleWalks(uint32_t seed) {
  struct Walk {
    uint32_t dst_h, start, end;
  };
  // The documented ranges (a height of 64 with rows 16..32, the last 16 and
  // the last 4 rows), the fusion's stripe requests, and ends beyond the image.
  constexpr Walk kWalkList[] = {{64, 0, 64}, {64, 16, 32}, {64, 48, 64}, {64, 60, 64},
                                {64, 0, 16}, {64, 32, 48}, {40, 32, 40}, {40, 24, 56},
                                {8, 0, 8},   {4, 0, 4},    {64, 56, 62}, {64, 56, 61}};
  // With a single column there is no right-hand neighbour at all, so each blend uses the
  // replicated column.
  for (uint32_t cols : {1u, 2u, 5u, 16u, 17u, 33u}) {
    const uint32_t dst_w = 4 * cols;
    for (const Walk& wk : kWalkList) {
      const Bytes src = test::RandomBytes(cols * (wk.dst_h / 4), seed + cols + wk.start);
      // The buffer reaches 8 rows beyond the image, counted from start. Rows the walk must not
      // touch, including those between the image's bottom and a larger end, stay guard bytes in
      // both buffers.
      const size_t span = static_cast<size_t>(wk.dst_h + 8 - wk.start) * dst_w;
      Bytes got(span + kGuards, kGuard8), want = got;
      hdrUpsampleScale2d(src.data(), got.data(), cols, wk.dst_h / 4, dst_w, wk.dst_h, wk.start,
                         wk.end);
      OracleUpsample(src, want.data(), dst_w, wk.dst_h, wk.start, wk.end);
      ASSERT_EQ(got, want) << "columns " << cols << " height " << wk.dst_h << " rows " << wk.start
                           << ".." << wk.end;
    }
  }
}

const SweepCase kSweeps[] = {
    {"ChromaUpsamplers", CheckUpsamplers},   {"YuvToRgbAndGreen", CheckColourRows},
    {"GammaLookups", CheckGammaRows},        {"BlockMeans", CheckBlockMeans},
    {"ColorConvertH2V2", CheckColorConvert}, {"UpsampleScale2dWalks", CheckUpsampleWalks},
};

class KernelOracleTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(KernelOracleTest, EveryTargetMatchesTheLiteralSteps) {
  const SweepCase& c = GetParam();
  test::ForEachSimdTarget([&] {
    // A fatal failure in the first seed's check returns only from that check, so the second seed
    // still runs and reports.
    for (uint32_t seed : {1u, 77u}) c.check(seed);
  });
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelOracleTest, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& i) {
                           return std::string(i.param.name);
                         });

// --- Worked values not covered elsewhere --------------------------------

struct BlockCase {
  const char* name;
  // The 2 x 2 source in reading order: a and b are the top row, c and d the bottom row.
  uint8_t a, b, c, d;
  uint8_t rows[4][4];
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
constexpr BlockCase kUpsampleBlocks[] = {
    {"Saddle", 0, 255, 255, 0, {{0, 63, 127, 191}, {63, 95, 127, 159}, {127, 127, 127, 127},
                                {191, 159, 127, 95}}},
    {"Corner", 255, 0, 0, 0, {{255, 191, 127, 63}, {191, 143, 95, 47}, {127, 95, 63, 31},
                              {63, 47, 31, 15}}},
};
// clang-format on

class UpsampleBlockTest : public ::testing::TestWithParam<BlockCase> {};

// The top-left block of a 2 x 2 source is the full four-sample blend.
TEST_P(UpsampleBlockTest, GivesTheListedBlock) {
  const BlockCase& c = GetParam();
  const uint8_t src[4] = {c.a, c.b, c.c, c.d};
  test::ForEachSimdTarget([&] {
    uint8_t dst[8 * 8];
    // Only the first 4 x 4 block has real neighbours both to the right and below. For Saddle at p
    // = 1, q = 1 the blend is (3 * 255 + 3 * 255) / 16 = 95.
    hdrUpsampleScale2d(src, dst, 2, 2, 8, 8, 0, 8);
    for (int q = 0; q < 4; ++q) {
      for (int p = 0; p < 4; ++p) ASSERT_EQ(dst[8 * q + p], c.rows[q][p]) << p << ", " << q;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Blocks, UpsampleBlockTest, ::testing::ValuesIn(kUpsampleBlocks),
                         [](const ::testing::TestParamInfo<BlockCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(ScaleMatrixConformance, HoldsTheListedValues) {
  const std::vector<uint8_t> listed = ListedScaleMatrix();
  // A fatal check, so the loop after it covers exactly indices 0 to 256 of the exported table.
  ASSERT_EQ(listed.size(), 257u);
  for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(scalematrix[i], listed[i]) << "entry " << i;
}

// --- Frame converters against the literal row walk ---------------------------

struct ConverterCase {
  const char* name;
  uint32_t w, h;
  uint32_t frame_index;  // whole frame; 0 for the band converter
  // Mode and ratio reach the band converter only; the whole-frame converter has no such
  // parameters.
  int32_t mode;
  uint32_t ratio, order;
};
void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
constexpr ConverterCase kConverters[] = {
    {"Frame1H4", 16, 4, 1, 0, 0, 0},        {"Frame1H6", 16, 6, 1, 0, 0, 1},
    {"Frame1H18W28", 28, 18, 1, 0, 0, 0},   {"Frame1H20W100", 100, 20, 1, 0, 0, 5},
    {"Frame2H18W28", 28, 18, 2, 0, 0, 1},   {"Band2RowsMode2", 16, 2, 0, 2, 63, 0},
    {"Band16RowsMode1", 44, 16, 0, 1, 0, 1}, {"Band10RowsMode2", 20, 10, 0, 2, 23, 0},
    {"Band6RowsOtherMode", 16, 6, 0, 0, 16, 0},
};
// clang-format on

class ConverterOracleTest : public test::SeamTest,
                            public ::testing::WithParamInterface<ConverterCase> {};

TEST_P(ConverterOracleTest, FollowsTheRowWalk) {
  const ConverterCase& c = GetParam();
  const uint32_t seed = c.w * 131 + c.h;
  const Frame f = {c.w, c.h, test::RandomBytes(size_t{c.w} * c.h, seed),
                   test::RandomBytes(size_t{c.w} * (c.h / 2), seed + 1)};
  const Tables t = {test::RandomU32(256, seed + 2, 0, 1023),
                    test::RandomU32(256, seed + 3, 0, 1023),
                    test::RandomU32(256, seed + 4, 0, 1023)};
  // Both bytes of a pair are interpolated alike, so these rows do not depend on the chroma order.
  // The order matters only once OracleRgb assigns the roles.
  const std::vector<Bytes> up = WalkChroma(f);
  const size_t n = size_t{c.w} * c.h;
  if (c.frame_index != 0) {
    // The mask has one cell per 4 x 4 block, plus two border cells on the left and two on the
    // right.
    const size_t pitch = c.w / 4 + 4;
    const size_t mask_bytes = pitch * (c.h / 4 + 4);
    Words green(n + kGuards, kGuard16), want_green = green;
    Bytes mask(mask_bytes, kGuard8), want_mask = mask;
    // Row by row: green always; for frame 1 the weights into slot y mod 4
    // and a mask row after every fourth row but the last, one more at the end.
    Bytes ring(4 * size_t{c.w});
    size_t mask_row = 2;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const Rgb p = OracleRgb(f.luma[size_t{y} * c.w + x], &up[y][2 * x], c.order);
        want_green[size_t{y} * c.w + x] = static_cast<uint16_t>(t.g[p.g]);
        ring[(y % 4) * c.w + x] = OracleWeight(t.r[p.r], t.g[p.g], t.b[p.b]);
      }
      // Leaving out the last row avoids writing the final block row twice when the height is a
      // multiple of 4, as the step after the loop handles it.
      if (c.frame_index == 1 && y % 4 == 3 && y != c.h - 1) {
        const Bytes means = OracleBlockMeans(ring.data(), c.w);
        std::copy(means.begin(), means.end(), want_mask.begin() + mask_row * pitch + 2);
        ++mask_row;
      }
    }
    // For height 18 the ring now holds rows 16 and 17 in slots 0 and 1, and still rows 14 and 15
    // in slots 2 and 3. The last mask row therefore averages rows 14 to 17 and overlaps the one
    // before it.
    if (c.frame_index == 1) {
      const Bytes means = OracleBlockMeans(ring.data(), c.w);
      std::copy(means.begin(), means.end(), want_mask.begin() + mask_row * pitch + 2);
    }
    test::ForEachSimdTarget([&] {
      // Each target starts from guards again, so results left by the previous target cannot hide
      // missing writes.
      std::fill(green.begin(), green.end(), kGuard16);
      std::fill(mask.begin(), mask.end(), kGuard8);
      ASSERT_EQ(HDR_SUCCESS, hdrTwoColorGammaInverseMaskH2V2(
                                 f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(), t.b.data(),
                                 mask.data(), green.data(), c.h, c.w, c.frame_index, c.order));
      ASSERT_EQ(green, want_green);
      ASSERT_EQ(mask, want_mask);
    });
    return;
  }
  Words want[3];
  for (Words& p : want) p.assign(n + kGuards, kGuard16);
  for (uint32_t y = 0; y < c.h; ++y) {
    for (uint32_t x = 0; x < c.w; ++x) {
      const Rgb p = OracleRgb(f.luma[size_t{y} * c.w + x], &up[y][2 * x], c.order);
      const uint16_t code[3] = {p.r, p.g, p.b};
      const std::vector<uint32_t>* table[3] = {&t.r, &t.g, &t.b};
      for (int i = 0; i < 3; ++i) {
        const uint32_t level = (*table[i])[code[i]];
        // Starts from the plain code, which is what remains for a mode other than 1 or 2. In mode
        // 2 with ratio 23, level 1000 becomes 23008 >> 4 = 1438.
        uint16_t v = code[i];
        if (c.mode == 1) v = static_cast<uint16_t>(level);
        if (c.mode == 2) v = static_cast<uint16_t>(((level * c.ratio + 8) >> 4) & 4095);
        want[i][size_t{y} * c.w + x] = v;
      }
    }
  }
  test::ForEachSimdTarget([&] {
    Words got[3];
    for (Words& p : got) p.assign(n + kGuards, kGuard16);
    ASSERT_EQ(HDR_SUCCESS,
              hdrTwoColorGammaInverseH2V2(f.luma.data(), f.chroma.data(), t.r.data(), t.g.data(),
                                          t.b.data(), got[0].data(), got[1].data(), got[2].data(),
                                          c.h, c.w, c.mode, c.ratio, c.order));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], want[i]) << "plane " << i;
  });
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterOracleTest, ::testing::ValuesIn(kConverters),
                         [](const ::testing::TestParamInfo<ConverterCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hdr
