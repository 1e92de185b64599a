// The motion-compensated fusion stage: one stripe of rows in blocks of 16.
// Frame 2 is held in linear RGB for the 2M rows a displacement can reach
// (a ring of rows, refilled 16 at a time behind the block), frame 1 for the
// block alone. Displacements are interpolated once per stripe down the grid
// columns and once per row across them, fetched only where the mask is not
// 255, blended, gamma-encoded and handed over as 16-bit YCbCr 4:2:0.
#include "hdrfusion/fusion_stripe.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrcolorgamma/color_convert.h"
#include "hdrcolorgamma/frame_converters.h"
#include "hdrcolorgamma/upsample_scale.h"
#include "hdrfusion/clip_guard.h"
#include "hdrfusion/compensated_fetch.h"
#include "hdrfusion/fusion_kernels.h"
#include "hdrfusion/gamma_fuse.h"
#include "platform/platform.h"
#include "taviro_hdr.h"

namespace hdr {

FusionGeometry ComputeFusionGeometry(uint32_t width, uint32_t height, uint32_t mv_range_divisor) {
  FusionGeometry g{};
  g.row_pitch = static_cast<uint32_t>((uint64_t{height} + 7) >> 3);
  g.col_pitch = static_cast<uint32_t>((uint64_t{width} + 7) >> 3);
  g.first_stripe_rows = static_cast<uint32_t>((uint64_t{height / 2} + 16) & ~uint64_t{15});
  const uint32_t q = mv_range_divisor / 9;
  if (q != 0) {
    const uint64_t m = (uint64_t{height / q} + 24) & ~uint64_t{15};
    // Above 2^32 - 16 only for heights no check lets through; keep it large.
    g.margin = m > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(m);
  }
  return g;
}

FusionLimit CheckFusionLimits(uint32_t width, uint32_t height, uint32_t mv_range_divisor) {
  if (mv_range_divisor < 9) return FusionLimit::kDivisorBelowNine;
  const FusionGeometry g = ComputeFusionGeometry(width, height, mv_range_divisor);
  if (g.row_pitch < 16 || g.col_pitch < 16 || int64_t{height} - 6 * int64_t{g.row_pitch} < 16 ||
      int64_t{width} - 6 * int64_t{g.col_pitch} < 16) {
    return FusionLimit::kGridTooSmall;
  }
  const uint64_t s0 = g.first_stripe_rows;
  if (s0 < kFusionBlockRows || s0 + kFusionBlockRows > height) {
    return FusionLimit::kStripeTooShort;
  }
  if (g.margin > height - s0) return FusionLimit::kMarginTooLarge;
  return FusionLimit::kNone;
}

StripeWalk WalkStripe(uint32_t stripe_start, uint32_t stripe_rows) {
  StripeWalk walk{};
  walk.start = stripe_start;
  // Loop blocks start at y0 < end - 16; the block after the last of them
  // (or the first, when there is none) ends the stripe.
  const uint32_t rest = stripe_rows > kFusionBlockRows ? stripe_rows - kFusionBlockRows : 0;
  walk.loop_blocks = rest / kFusionBlockRows + (rest % kFusionBlockRows != 0 ? 1 : 0);
  walk.last_start = stripe_start + kFusionBlockRows * walk.loop_blocks;
  walk.last_rows = stripe_rows - kFusionBlockRows * walk.loop_blocks;
  return walk;
}

bool StripeSupported(uint32_t height, uint32_t margin, uint32_t stripe_start,
                     uint32_t stripe_rows) {
  if (stripe_rows < kFusionBlockRows || stripe_start % 4 != 0 || stripe_rows % 4 != 0) {
    return false;
  }
  if (uint64_t{stripe_start} + stripe_rows > height) return false;
  if (stripe_start == 0) return margin <= height;
  return margin <= stripe_start && uint64_t{stripe_start} + margin <= height;
}

namespace {

constexpr size_t kAlign = 64;

size_t RoundUp(size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

// bytes of `count` elements of `size`, rounded up to kAlign, or 0 when that
// does not fit a size_t (only possible on 32-bit targets).
size_t ArrayBytes(uint64_t count, uint64_t size) {
  const uint64_t bytes = count * size;  // both factors below 2^34
  if (bytes > SIZE_MAX - kAlign) return 0;
  return RoundUp(static_cast<size_t>(bytes));
}

// Q20 of a whole-pixel value, wrapping like the 32-bit arithmetic of the
// stage (values beyond +-2047 do not fit and wrap).
inline uint32_t Q20(uint32_t v) { return v << 20; }

// One interpolated segment from `start` towards `to` over `span` elements:
// step = (to - start) / span, signed and truncating (span >= 16, so never
// INT32_MIN / -1), then count values.
template <void (*Kernel)(int32_t, int32_t, int32_t, int32_t*)>
inline void Segment(int32_t* out, uint32_t start, uint32_t to, uint32_t span, uint32_t count) {
  const int32_t step = static_cast<int32_t>(to - start) / static_cast<int32_t>(span);
  Kernel(static_cast<int32_t>(start), step, static_cast<int32_t>(count), out);
}

// Column tables: table c of each component holds, for every image row, the
// grid column c interpolated vertically in Q20.
void FillColumnTables(const int32_t* grid, uint32_t height, uint32_t row_pitch, int32_t* tx,
                      int32_t* ty) {
  const uint32_t rp = row_pitch;
  for (uint32_t c = 0; c < 7; ++c) {
    for (int component = 0; component < 2; ++component) {
      const uint32_t base = component == 0 ? 49 : 0;  // horizontal into TX, vertical into TY
      int32_t* table = (component == 0 ? tx : ty) + size_t{c} * height;
      uint32_t g[7];
      for (uint32_t k = 0; k < 7; ++k) g[k] = static_cast<uint32_t>(grid[base + 7 * k + c]);
      Segment<InterpolateMv>(table, Q20(2 * g[0] - g[1]), Q20(g[0]), rp, 2 * rp);
      for (uint32_t k = 2; k <= 5; ++k) {
        Segment<InterpolateMv>(table + size_t{k} * rp, Q20(g[k - 1]), Q20(g[k]), rp, rp);
      }
      Segment<InterpolateMv>(table + size_t{6} * rp, Q20(g[5]), Q20(g[6]), rp, height - 6 * rp);
    }
  }
}

// The rounded values a segment takes lie between those of its ends when
// the Q20 sequence does not wrap on the way (it is then monotone).
struct Span {
  int64_t lo, hi;
  bool bounded;
};

inline int64_t RoundedQ20(int64_t v) { return (v + 524288) >> 20; }

inline void Widen(Span& span, uint32_t start, uint32_t to, uint32_t len, uint32_t count) {
  const int64_t first = static_cast<int32_t>(start);
  const int64_t step = static_cast<int32_t>(to - start) / static_cast<int32_t>(len);
  const int64_t last = first + step * (int64_t{count} - 1);
  if (last < INT32_MIN || last > INT32_MAX) {
    span.bounded = false;
    return;
  }
  const int64_t a = RoundedQ20(first), b = RoundedQ20(last);
  span.lo = a < span.lo ? a : span.lo;
  span.lo = b < span.lo ? b : span.lo;
  span.hi = a > span.hi ? a : span.hi;
  span.hi = b > span.hi ? b : span.hi;
}

// Whole-pixel displacements of every pixel of row y from the seven
// column-table values of that row; returns the range they lie in.
Span FillRowDisplacements(const int32_t* table, uint32_t height, uint32_t y, uint32_t width,
                          uint32_t col_pitch, int32_t* out) {
  const uint32_t cp = col_pitch;
  uint32_t t[7];
  for (uint32_t k = 0; k < 7; ++k) t[k] = static_cast<uint32_t>(table[size_t{k} * height + y]);
  Span span{INT64_MAX, INT64_MIN, true};
  Segment<InterpolateMvRounded>(out, 2 * t[0] - t[1], t[1], 2 * cp, 2 * cp);
  Widen(span, 2 * t[0] - t[1], t[1], 2 * cp, 2 * cp);
  for (uint32_t k = 1; k <= 4; ++k) {
    Segment<InterpolateMvRounded>(out + size_t{k + 1} * cp, t[k], t[k + 1], cp, cp);
    Widen(span, t[k], t[k + 1], cp, cp);
  }
  Segment<InterpolateMvRounded>(out + size_t{6} * cp, t[5], t[6], cp, width - 6 * cp);
  Widen(span, t[5], t[6], cp, width - 6 * cp);
  return span;
}

// True when all n weights are 255 (nothing of the row to fetch).
bool AllFull(const uint8_t* w, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, w + i, sizeof(word));
    if (word != ~uint64_t{0}) return false;
  }
  for (; i < n; ++i) {
    if (w[i] != 255) return false;
  }
  return true;
}

bool TableInRange(const uint32_t* table, size_t entries) {
  uint32_t high = 0;
  for (size_t i = 0; i < entries; ++i) high |= table[i] > 1023u ? 1u : 0u;
  return high == 0;
}

// Everything the exported stage needs from the record, checked.
bool RecordSupported(const hdrParams* p) {
  if (p == nullptr) return false;
  if (p->frame1Luma == nullptr || p->frame1Chroma == nullptr || p->frame2Luma == nullptr ||
      p->frame2Chroma == nullptr || p->frame1Linear == nullptr || p->frame2Linear == nullptr ||
      p->invGammaR == nullptr || p->invGammaG == nullptr || p->invGammaB == nullptr ||
      p->gammaR == nullptr || p->gammaG == nullptr || p->gammaB == nullptr ||
      p->motionVectors == nullptr || p->mask == nullptr) {
    return false;
  }
  const uint32_t w = p->width, h = p->height;
  if (w % 4 != 0 || h % 4 != 0 || uint64_t{w} * h > 0xFFFFFFFFu) return false;
  if (CheckFusionLimits(w, h, p->mvRangeDivisor) != FusionLimit::kNone) return false;
  const FusionGeometry g = ComputeFusionGeometry(w, h, p->mvRangeDivisor);
  if (!StripeSupported(h, g.margin, p->stripeStart, p->stripeRows)) return false;
  return TableInRange(p->invGammaR, 256) && TableInRange(p->invGammaG, 256) &&
         TableInRange(p->invGammaB, 256) && TableInRange(p->gammaR, 4096) &&
         TableInRange(p->gammaG, 4096) && TableInRange(p->gammaB, 4096);
}

// Rows first .. first + rows - 1 of a 4:2:0 frame (first even).
ConstFrame8 Band(const ConstFrame8& f, uint32_t first, uint32_t rows) {
  return ConstFrame8{{f.luma.Row(first), f.luma.stride, f.luma.width, rows},
                     {f.chroma.Row(first / 2), f.chroma.stride, f.chroma.width, rows / 2},
                     f.chroma_format};
}

struct Plane3 {
  uint16_t* r;
  uint16_t* g;
  uint16_t* b;
  Plane3 Row(size_t offset) const { return {r + offset, g + offset, b + offset}; }
};

// The caller's tables as 16-bit levels for one stripe. Every entry is at
// most 1023 (checked), so a linear level indexes a gamma table directly.
// Frame 1 stays in 8-bit codes until the blend: a pixel of weight 255 keeps
// frame 1, and the combine gives exactly its linear level (255 l 257 + 32768
// >> 16 = l for l <= 32768), so its gamma level is one lookup of the code.
struct FusionTables {
  uint16_t linear[3][256];  // frame-1 code to linear level (mode 1)
  uint16_t scaled[3][256];  // frame-2 code to its level times lumaRatio / 16 (mode 2)
  uint16_t direct[3][256];  // frame-1 code to the gamma level of its linear level
  uint16_t gamma[3][4096];  // fused linear level to gamma level
};

void BuildTables(const FusionInputs& in, FusionTables* t) {
  // Only the ratio's low 16 bits are a factor; level * ratio + 8 < 2^32.
  const uint32_t ratio = in.ratio & 0xFFFFu;
  for (int c = 0; c < 3; ++c) {
    for (uint32_t l = 0; l < 4096; ++l) t->gamma[c][l] = static_cast<uint16_t>(in.gamma[c][l]);
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t level = in.inverse_gamma[c][v] & 0xFFFFu;
      t->linear[c][v] = static_cast<uint16_t>(level);
      t->scaled[c][v] = static_cast<uint16_t>(((level * ratio + 8) >> 4) & 4095u);
      t->direct[c][v] = t->gamma[c][level];
    }
  }
}

// The combine and the gamma lookups of n pixels: frame 1's codes in r, g, b
// become the gamma levels of the fused pixel; r2, g2, b2 hold frame 2's
// compensated levels wherever the weight is not 255 (zero or an earlier
// row's levels elsewhere).
void FuseToGamma(const uint8_t* weights, uint16_t* r, uint16_t* g, uint16_t* b, const uint16_t* r2,
                 const uint16_t* g2, const uint16_t* b2, size_t n, const FusionTables& t,
                 const FusionInputs& in, uint16_t floor_code = 0) {
  const GammaFuseTables tables = {{t.linear[0], t.linear[1], t.linear[2]},
                                  {t.direct[0], t.direct[1], t.direct[2]},
                                  {in.gamma[0], in.gamma[1], in.gamma[2]},
                                  floor_code};
  FuseToGammaRow(weights, r, g, b, r2, g2, b2, n, tables);
}

// The combine of frame 1's level f1 (<= 1023) with frame 2's f2 (<= 4095)
// under weight w, ((f1 w + f2 (255 - w)) 257 + 32768) >> 16: the sum stays
// below 4095 * 255 * 257 < 2^31, so nothing wraps, and w = 0 gives f2.
inline uint32_t Blend(uint32_t f1, uint32_t f2, uint32_t w) {
  return ((f1 * w + f2 * (255 - w)) * 257 + 32768) >> 16;
}

// Whether frame 2 shows a pixel far below frame 1's clip: frame 1's green
// clipped and frame 2's under 7/8 of it. Green alone: a single red or blue
// code at the top is often the 4:2:0 chroma's overshoot at an edge, not a
// highlight.
inline bool ShowsMoved(uint32_t code, uint32_t level2, const uint16_t* linear) {
  return code >= kClippedCode && 8 * level2 < 7 * uint32_t{linear[code]};
}

// The robust form, one row at a time: a pixel the guard gave weight 0
// because frame 1 clips takes frame 2, raised in each channel to frame 1's
// level, which the scene reaches at least. Where frame 2 is far below that
// (under 7/8 of it in a clipped channel) it shows something that moved into
// the highlight: such runs of pixels take the row's fused levels on either
// side of them instead, interpolated across (still at least frame 1's), so
// that the object is not shown a second time. The levels are formed in
// r2, g2, b2 and the weights become the run marks.
constexpr size_t kMovedEdge = 3;
constexpr size_t kMovedSide = 4;
// Marks of the guarded row: a pixel frame 2 shows far below frame 1's clip,
// and one clipped in frame 1 that frame 2 agrees with.
constexpr uint8_t kMoved = 1;
constexpr uint8_t kClippedHere = 2;

void GuardedRow(uint8_t* __restrict weights, uint16_t* __restrict r, uint16_t* __restrict g,
                uint16_t* __restrict b, uint16_t* __restrict r2, uint16_t* __restrict g2,
                uint16_t* __restrict b2, size_t n, const FusionTables& t) {
  bool moved = false;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = weights[i];
    const uint32_t fr = t.linear[0][r[i]], fg = t.linear[1][g[i]], fb = t.linear[2][b[i]];
    uint32_t lr, lg, lb;
    uint8_t mark = 0;
    if (w == 255) {
      lr = fr, lg = fg, lb = fb;
    } else if (w == 0) {
      // Weight 0 is frame 2 alone, raised where the guard found frame 1 clipped.
      lr = r2[i], lg = g2[i], lb = b2[i];
      const bool cr = r[i] >= kClippedCode, cg = g[i] >= kClippedCode, cb = b[i] >= kClippedCode;
      if (cr || cg || cb) {
        mark = ShowsMoved(g[i], lg, t.linear[1]) ? kMoved : kClippedHere;
        lr = lr > fr ? lr : fr;
        lg = lg > fg ? lg : fg;
        lb = lb > fb ? lb : fb;
      }
    } else {
      lr = Blend(fr, r2[i], w), lg = Blend(fg, g2[i], w), lb = Blend(fb, b2[i], w);
    }
    r2[i] = static_cast<uint16_t>(lr);
    g2[i] = static_cast<uint16_t>(lg);
    b2[i] = static_cast<uint16_t>(lb);
    weights[i] = mark;
    moved = moved || mark == kMoved;
  }
  if (moved) {
    uint16_t* const planes[3] = {r2, g2, b2};
    size_t i = 0;
    while (i < n) {
      if (weights[i] != kMoved) {
        ++i;
        continue;
      }
      // A run of moved pixels, with the runs that follow within 2 kMovedEdge.
      size_t end = i;
      for (;;) {
        while (end < n && weights[end] == kMoved) ++end;
        size_t look = end;
        while (look < n && look < end + 2 * kMovedEdge && weights[look] != kMoved) ++look;
        if (look < n && look < end + 2 * kMovedEdge) {
          end = look;
          continue;
        }
        break;
      }
      const size_t next = end;
      // The object's soft edge and its 4:2:0 chroma reach a few pixels past
      // the marks: the run takes up to kMovedEdge more clipped pixels on
      // each side, and up to kMovedSide pixels beyond it on each side give
      // its end levels.
      size_t first = i, last = end;  // last: one past
      while (first > 0 && i - first < kMovedEdge && weights[first - 1] == kClippedHere) --first;
      while (last < n && last - end < kMovedEdge && weights[last] == kClippedHere) ++last;
      const size_t left_n = first < kMovedSide ? first : kMovedSide;
      const size_t right_n = n - last < kMovedSide ? n - last : kMovedSide;
      if (left_n + right_n != 0) {
        const int64_t span = static_cast<int64_t>(last - first) + 1;
        for (int c = 0; c < 3; ++c) {
          uint16_t* p = planes[c];
          uint64_t left_sum = 0, right_sum = 0;
          for (size_t k = 0; k < left_n; ++k) left_sum += p[first - 1 - k];
          for (size_t k = 0; k < right_n; ++k) right_sum += p[last + k];
          const int64_t left =
              static_cast<int64_t>(left_n != 0 ? left_sum / left_n : right_sum / right_n);
          const int64_t right =
              static_cast<int64_t>(right_n != 0 ? right_sum / right_n : left_sum / left_n);
          for (size_t k = first; k < last; ++k) {
            const int64_t v = left + (right - left) * static_cast<int64_t>(k - first + 1) / span;
            // The floor already in p[k] stays the least value.
            if (v > p[k]) p[k] = static_cast<uint16_t>(v);
          }
        }
      }
      i = next;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    r[i] = t.gamma[0][r2[i]];
    g[i] = t.gamma[1][g2[i]];
    b[i] = t.gamma[2][b2[i]];
  }
}

// The stage's working state for one call.
class Fusion {
 public:
  Fusion(const FusionInputs& in, uint32_t stripe_start, uint32_t stripe_rows)
      : in_(in),
        w_(in.frame1.width()),
        h_(in.frame1.height()),
        geo_(ComputeFusionGeometry(w_, h_, in.divisor)),
        m_(geo_.margin),
        walk_(WalkStripe(stripe_start, stripe_rows)) {}
  ~Fusion() {
    for (void* b : buffers_) Release(b);
  }
  Fusion(const Fusion&) = delete;
  Fusion& operator=(const Fusion&) = delete;

  bool Allocate();
  int32_t Run();

 private:
  // Ring slot of image row r: (r - stripeStart + M) mod 2M.
  uint32_t Slot(uint32_t r) const {
    return static_cast<uint32_t>((uint64_t{r} + m_ - walk_.start) % (uint64_t{2} * m_));
  }
  bool ConvertFrame2(uint32_t first_row, uint32_t rows, uint32_t slot);
  bool ConvertFrame1(uint32_t y0, uint32_t rows);
  bool TopPrefillNeeded() const;
  bool EnsureRows(int64_t lo, int64_t hi);
  bool FetchRow(uint32_t y0, uint32_t y);
  bool Block(uint32_t y0, uint32_t rows);

  const FusionInputs& in_;
  const uint32_t w_, h_;
  const FusionGeometry geo_;
  const uint32_t m_;
  const StripeWalk walk_;
  void* buffers_[4] = {nullptr, nullptr, nullptr, nullptr};
  Plane3 f1_{}, f2_{}, ring_{};
  uint8_t* weights_ = nullptr;
  int32_t *tx_ = nullptr, *ty_ = nullptr, *dx_ = nullptr, *dy_ = nullptr;
  // Frame-2 bands: band j holds rows origin + 16 j .. in ring slots
  // 16 (j mod groups) on; resident_[g] is the band slot group g holds, or -1.
  // For the top stripe the bands below 2M / 16 are the prefill (rows 0 ..
  // M - 1, one band of M rows) and the rows above the image.
  int64_t origin_ = 0;
  uint32_t groups_ = 0;
  int64_t* resident_ = nullptr;
  FusionTables* tables_ = nullptr;
};

bool Fusion::Allocate() {
  const uint64_t w = w_;
  const size_t block_plane = ArrayBytes(kFusionBlockRows * w, sizeof(uint16_t));
  const size_t block_weights = ArrayBytes(kFusionBlockRows * w, 1);
  const size_t ring_plane = ArrayBytes(uint64_t{2} * m_ * w, sizeof(uint16_t));
  const size_t table = ArrayBytes(uint64_t{7} * h_, sizeof(int32_t));
  const size_t row = ArrayBytes(w, sizeof(int32_t));
  const size_t bands = ArrayBytes(2 * m_ / kFusionBlockRows, sizeof(int64_t));
  const size_t lookups = RoundUp(sizeof(FusionTables));
  if (block_plane == 0 || block_weights == 0 || ring_plane == 0 || table == 0 || row == 0 ||
      bands == 0 || table > (SIZE_MAX - bands - lookups) / 2 ||
      block_plane > (SIZE_MAX - block_weights) / 6 || ring_plane > SIZE_MAX / 3 ||
      table > SIZE_MAX / 2) {
    return false;
  }
  // Zeroed: the compensated samples of weight-255 pixels are never fetched,
  // yet the combiner may load them beside a blended pixel of their vector.
  buffers_[0] = AllocateZeroed(6 * block_plane + block_weights, 1, kFusionBlockSite);
  if (buffers_[0] == nullptr) return false;
  buffers_[1] = hdr::Allocate(3 * ring_plane, kFusionRingSite);
  if (buffers_[1] == nullptr) return false;
  buffers_[2] = hdr::Allocate(2 * table + lookups + bands, kFusionTablesSite);
  if (buffers_[2] == nullptr) return false;
  buffers_[3] = hdr::Allocate(2 * row, kFusionRowsSite);
  if (buffers_[3] == nullptr) return false;

  auto plane = [](void* base, size_t index, size_t bytes) {
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(base) + index * bytes);
  };
  f1_ = {plane(buffers_[0], 0, block_plane), plane(buffers_[0], 1, block_plane),
         plane(buffers_[0], 2, block_plane)};
  f2_ = {plane(buffers_[0], 3, block_plane), plane(buffers_[0], 4, block_plane),
         plane(buffers_[0], 5, block_plane)};
  weights_ = static_cast<uint8_t*>(buffers_[0]) + 6 * block_plane;
  ring_ = {plane(buffers_[1], 0, ring_plane), plane(buffers_[1], 1, ring_plane),
           plane(buffers_[1], 2, ring_plane)};
  tx_ = static_cast<int32_t*>(buffers_[2]);
  ty_ = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(buffers_[2]) + table);
  tables_ = reinterpret_cast<FusionTables*>(static_cast<uint8_t*>(buffers_[2]) + 2 * table);
  resident_ = reinterpret_cast<int64_t*>(static_cast<uint8_t*>(buffers_[2]) + 2 * table + lookups);
  groups_ = 2 * m_ / kFusionBlockRows;
  for (uint32_t g = 0; g < groups_; ++g) resident_[g] = -1;
  origin_ = int64_t{walk_.start} - m_;
  dx_ = static_cast<int32_t*>(buffers_[3]);
  dy_ = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(buffers_[3]) + row);
  return true;
}

// Both frames go into their planes as 8-bit codes; the tables turn them
// into levels where a pixel needs them.
bool Fusion::ConvertFrame2(uint32_t first_row, uint32_t rows, uint32_t slot) {
  const size_t w = w_;
  const Plane3 to = ring_.Row(size_t{slot} * w);
  return ConvertBandToCodes(Band(in_.frame2, first_row, rows), to.r, to.g, to.b,
                            in_.chroma_order) == HDR_SUCCESS;
}

bool Fusion::ConvertFrame1(uint32_t y0, uint32_t rows) {
  return ConvertBandToCodes(Band(in_.frame1, y0, rows), f1_.r, f1_.g, f1_.b, in_.chroma_order) ==
         HDR_SUCCESS;
}

// Whether a fetch of the top stripe can read the prefill rows 0 .. M - 1:
// only pixels of rows 0 .. 2M + 15 (blocks whose window reaches them) whose
// weight is not 255, and a weight row is all 255 when the mask rows it is
// interpolated from are.
bool Fusion::TopPrefillNeeded() const {
  const size_t cols = w_ / 4, rows = h_ / 4;
  size_t last = (uint64_t{2} * m_ + 15) / 4 + 1;
  if (last > rows - 1) last = rows - 1;
  return !AllFull(in_.mask, (last + 1) * cols);
}

// Converts the frame-2 bands holding rows lo .. hi (inside the image and the
// current block's window) that the ring does not hold yet. Every band of
// the window has a slot group of its own, so no band still in the window is
// overwritten.
bool Fusion::EnsureRows(int64_t lo, int64_t hi) {
  const int64_t first_band = (lo - origin_) / kFusionBlockRows;
  const int64_t last_band = (hi - origin_) / kFusionBlockRows;
  for (int64_t j = first_band; j <= last_band; ++j) {
    if (walk_.start == 0 && j < groups_) continue;  // the prefill, converted up front
    const uint32_t g = static_cast<uint32_t>(j % groups_);
    if (resident_[g] == j) continue;
    const int64_t first = origin_ + kFusionBlockRows * j;
    const uint32_t rows = RingBandRows(static_cast<uint64_t>(first), h_);
    if (!ConvertFrame2(static_cast<uint32_t>(first), rows, g * kFusionBlockRows)) return false;
    resident_[g] = j;
  }
  return true;
}

// The compensated samples of row y of the block at y0, for the pixels whose
// weight is not 255. A displaced fetch needs its source inside the image and
// its row inside the ring's window y0 - M .. y0 + M - 1 (never another row's slot);
// any other pixel takes frame 2 at its own place, which the ring holds.
bool Fusion::FetchRow(uint32_t y0, uint32_t y) {
  const size_t w = w_;
  const size_t row = size_t{y - y0} * w;
  const uint8_t* weights = weights_ + row;
  if (AllFull(weights, w)) return true;
  FillRowDisplacements(tx_, h_, y, w_, geo_.col_pitch, dx_);
  const Span dy_span = FillRowDisplacements(ty_, h_, y, w_, geo_.col_pitch, dy_);

  // The window's rows inside the image: lo .. lo + len - 1, held from slot
  // slot_lo on, wrapping at 2M.
  const int64_t lo64 = int64_t{y0} - m_ > 0 ? int64_t{y0} - m_ : 0;
  const int64_t hi64 =
      int64_t{y0} + m_ - 1 < int64_t{h_} - 1 ? int64_t{y0} + m_ - 1 : int64_t{h_} - 1;
  // Frame-2 rows this row can read: its own, and the displaced ones.
  if (!EnsureRows(y, y)) return false;
  int64_t need_lo = lo64, need_hi = hi64;
  if (dy_span.bounded) {
    need_lo = int64_t{y} + dy_span.lo > lo64 ? int64_t{y} + dy_span.lo : lo64;
    need_hi = int64_t{y} + dy_span.hi < hi64 ? int64_t{y} + dy_span.hi : hi64;
  }
  if (need_lo <= need_hi && !EnsureRows(need_lo, need_hi)) return false;

  // Sizes that pass the limits keep every coordinate far inside 32 bits:
  // width x height < 2^32 with both at least 121, |DX|, |DY| <= 2048.
  const int32_t lo = static_cast<int32_t>(lo64);
  const uint32_t len = static_cast<uint32_t>(hi64 - lo64 + 1);
  const uint32_t ring_rows = 2 * m_;
  const uint32_t slot_lo = Slot(static_cast<uint32_t>(lo));
  const size_t own = size_t{Slot(y)} * w;
  const int32_t yi = static_cast<int32_t>(y);

  const CompensatedRow fetch = {weights,
                                dx_,
                                dy_,
                                {ring_.r, ring_.g, ring_.b},
                                {tables_->scaled[0], tables_->scaled[1], tables_->scaled[2]},
                                {f2_.r + row, f2_.g + row, f2_.b + row},
                                w_,
                                yi,
                                lo,
                                len,
                                slot_lo,
                                ring_rows,
                                own};
  FetchCompensatedRow(fetch);
  return true;
}

// Fetch, blend, gamma and hand-over of a block of `rows` rows at y0 whose
// frame-1 planes and weight rows are filled.
bool Fusion::Block(uint32_t y0, uint32_t rows) {
  const size_t w = w_;
  const size_t pixels = size_t{rows} * w;
  if (!AllFull(weights_, pixels)) {
    for (uint32_t y = y0; y < y0 + rows; ++y) {
      if (!FetchRow(y0, y)) return false;
    }
  }
  // Two rows at a time, so that the fused rows are still in the cache when
  // they are handed over.
  for (uint32_t y = 0; y < rows; y += 2) {
    const size_t at = size_t{y} * w;
    if (in_.guard_clipped) {
      // Rows where nothing moved into a highlight take the one-pass blend.
      for (size_t k = at; k < at + 2 * w; k += w) {
        const bool moved = ShowsMovedIntoClip(weights_ + k, f1_.g + k, f2_.g + k, w,
                                              tables_->linear[1], kClippedCode);
        if (moved) {
          GuardedRow(weights_ + k, f1_.r + k, f1_.g + k, f1_.b + k, f2_.r + k, f2_.g + k, f2_.b + k,
                     w, *tables_);
        } else {
          // Weight 0 where frame 1 clips takes frame 2 raised in each channel to
          // frame 1's level.
          FuseToGamma(weights_ + k, f1_.r + k, f1_.g + k, f1_.b + k, f2_.r + k, f2_.g + k,
                      f2_.b + k, w, *tables_, in_, kClippedCode);
        }
      }
    } else {
      FuseToGamma(weights_ + at, f1_.r + at, f1_.g + at, f1_.b + at, f2_.r + at, f2_.g + at,
                  f2_.b + at, 2 * w, *tables_, in_);
    }
    ColorConvertH2V2(in_.fused_luma.Row(y0 + y), in_.fused_chroma.Row((y0 + y) / 2), f1_.r + at,
                     f1_.g + at, f1_.b + at, 2, static_cast<int32_t>(w_), in_.chroma_order);
  }
  return true;
}

int32_t Fusion::Run() {
  // The ring holds frame 2 in the bands of the refill schedule (the prefill,
  // then 16-row bands behind the blocks), each in the slots the schedule
  // gives it, but a band is converted only when a fetch can read it. For the
  // top stripe, ring rows 0 .. M - 1 stand for rows above the image and are
  // never read (the fetch keeps to the image); its prefill of rows 0 .. M - 1
  // is one band, converted up front when any fetch can reach it.
  BuildTables(in_, tables_);
  // The guard can open any pixel to a fetch, whatever its mask.
  const bool prefill = in_.guard_clipped || TopPrefillNeeded();
  if (walk_.start == 0 && prefill && !ConvertFrame2(0, m_, m_)) return HDR_NO_MEMORY;
  FillColumnTables(in_.motion, h_, geo_.row_pitch, tx_, ty_);

  const uint32_t blocks = StripeBlockCount(walk_);
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t y0 = BlockStart(walk_, b);
    const uint32_t rows = BlockRows(walk_, b);
    if (!ConvertFrame1(y0, rows)) return HDR_NO_MEMORY;
    const uint32_t mask_end = y0 + kFusionBlockRows < h_ ? y0 + kFusionBlockRows : h_;
    UpsampleScale2d(in_.mask, weights_, w_ / 4, h_ / 4, w_, h_, y0, mask_end);
    if (in_.guard_clipped) {
      GuardClippedWeights(f1_.r, f1_.g, f1_.b, weights_, size_t{rows} * w_, kClippedCode);
    }
    if (!Block(y0, rows)) return HDR_NO_MEMORY;
  }
  return HDR_SUCCESS;
}

}  // namespace

int32_t FuseStripe(const FusionInputs& inputs, uint32_t stripe_start, uint32_t stripe_rows) {
  Fusion fusion(inputs, stripe_start, stripe_rows);
  if (!fusion.Allocate()) return HDR_NO_MEMORY;
  return fusion.Run();
}

int32_t FuseRecordStripe(hdrParams* params) {
  if (!RecordSupported(params)) return HDR_FAILURE;
  const uint32_t w = params->width, h = params->height;
  FusionInputs in;
  in.frame1 = PackedFrame<const uint8_t>(params->frame1Luma, params->frame1Chroma, w, h, kH2V2);
  in.frame2 = PackedFrame<const uint8_t>(params->frame2Luma, params->frame2Chroma, w, h, kH2V2);
  in.inverse_gamma[0] = params->invGammaR;
  in.inverse_gamma[1] = params->invGammaG;
  in.inverse_gamma[2] = params->invGammaB;
  in.gamma[0] = params->gammaR;
  in.gamma[1] = params->gammaG;
  in.gamma[2] = params->gammaB;
  in.ratio = params->lumaRatio;
  in.chroma_order = params->chromaOrder;
  in.divisor = params->mvRangeDivisor;
  in.motion = params->motionVectors;
  in.mask = params->mask;
  // The fused 16-bit planes go where the record keeps the linear buffers.
  in.fused_luma = PackedPlane(params->frame1Linear, w, h);
  in.fused_chroma = PackedPlane(reinterpret_cast<int16_t*>(params->frame2Linear), w, h / 2);
  return FuseStripe(in, params->stripeStart, params->stripeRows);
}

}  // namespace hdr

extern "C" HDR_API int32_t hdrTwoFrameMotionCorrection(hdrParams* params) {
  return hdr::FuseRecordStripe(params);
}
