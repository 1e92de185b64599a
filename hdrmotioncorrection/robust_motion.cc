// The robust motion grid. Each correlation keeps its whole score curve (the
// vector scorer of the plain search, so its best shift is the same), and a
// cell is trusted by how far its best score lies below every score two or
// more shifts away, by how textured its windows are and by how little of
// them frame 1 clips. Cells that are not trusted take their trusted
// neighbours' median or the whole-frame shift, so that one bad window does
// not drag a plane fit.
#include "hdrmotioncorrection/robust_motion.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdrmotioncorrection/projection_correlation.h"
#include "platform/platform.h"

namespace hdr {
namespace {

constexpr int kGrid = 7;
// Spread over mean (in 1/4096) from which a window counts as fully
// textured: 1/32, well above the shot noise left in a profile of a hundred
// rows or more, below the contrast of any real edge.
constexpr uint64_t kFullTexture = 128;

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Spread over mean of a profile, in 1/4096, saturated at 2^20.
uint64_t RelativeSpread(const uint32_t* profile, uint32_t length) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += profile[i];
  const uint64_t mean = sum / length;
  if (mean == 0) return 0;
  // Deviations / 16, squared / 64: below 2^36 a term for projection values
  // (at most 1023 x 30832 < 2^25), so any profile length keeps to 64 bits.
  uint64_t squares = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t d = Magnitude(int64_t{profile[i]} - static_cast<int64_t>(mean)) >> 4;
    squares += (d * d) >> 6;
  }
  const uint64_t spread = uint64_t{Sqrt32((squares / length) << 6)} << 4;
  const uint64_t relative = spread * 4096 / mean;
  return relative > (uint64_t{1} << 20) ? (uint64_t{1} << 20) : relative;
}

// Rewrites a window as 32-bit values in the front half of its storage (each
// element lands at or before where it was read).
const int32_t* Narrow(int64_t* n, uint32_t length) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(n);
  for (uint32_t i = 0; i < length; ++i) {
    int64_t wide;
    memcpy(&wide, bytes + 8 * size_t{i}, sizeof(wide));
    const int32_t narrow = static_cast<int32_t>(wide);
    memcpy(bytes + 4 * size_t{i}, &narrow, sizeof(narrow));
  }
  return reinterpret_cast<const int32_t*>(n);
}

uint64_t MaxMagnitude(const int64_t* n, uint32_t length) {
  uint64_t most = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t m = Magnitude(n[i]);
    most = m > most ? m : most;
  }
  return most;
}

int32_t Median(int32_t* v, int n) {
  for (int i = 1; i < n; ++i) {
    const int32_t x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
  return v[n / 2];
}

int32_t Distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// One component of the robust grid (49 values, row-major).
void RobustComponent(const int32_t raw[49], const uint8_t confidence[49], int32_t global,
                     int32_t out[49]) {
  bool stands[49];
  for (int i = 0; i < 49; ++i) {
    stands[i] = false;
    if (confidence[i] < kConfidentCell) continue;
    if (Distance(raw[i], global) <= 1) {
      stands[i] = true;
      continue;
    }
    if (confidence[i] < kStrongCell) continue;
    const int r = i / kGrid, c = i % kGrid;
    for (int dr = -1; dr <= 1 && !stands[i]; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int rr = r + dr, cc = c + dc;
        if ((dr == 0 && dc == 0) || rr < 0 || rr >= kGrid || cc < 0 || cc >= kGrid) continue;
        const int j = rr * kGrid + cc;
        if (confidence[j] >= kConfidentCell && Distance(raw[j], raw[i]) <= 1) {
          stands[i] = true;
          break;
        }
      }
    }
  }
  for (int i = 0; i < 49; ++i) {
    if (stands[i]) {
      out[i] = raw[i];
      continue;
    }
    const int r = i / kGrid, c = i % kGrid;
    int32_t near[8];
    int n = 0;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int rr = r + dr, cc = c + dc;
        if ((dr == 0 && dc == 0) || rr < 0 || rr >= kGrid || cc < 0 || cc >= kGrid) continue;
        if (stands[rr * kGrid + cc]) near[n++] = raw[rr * kGrid + cc];
      }
    }
    out[i] = n >= 3 ? Median(near, n) : global;
  }
}

}  // namespace

uint32_t MeasureCorrelation(const uint32_t* profile1, const uint32_t* profile2, uint32_t length,
                            uint32_t range, CurveMeasure* out) {
  *out = CurveMeasure{};
  if (range > length) range = length;
  if (length == 0) return 0;
  if (uint64_t{length} > uint64_t{SIZE_MAX / 32}) return 1;
  const uint64_t shifts = 2 * uint64_t{range} + 1;
  const size_t window_bytes = size_t{length} * sizeof(int64_t);
  const size_t bytes = 2 * window_bytes + static_cast<size_t>(shifts) * sizeof(uint32_t);
  void* scratch = Allocate(bytes, "hdrRobustMotion.curve");
  if (scratch == nullptr) return 1;
  int64_t* n1 = static_cast<int64_t*>(scratch);
  int64_t* n2 = n1 + length;
  uint32_t* scores = reinterpret_cast<uint32_t*>(n2 + length);
  TwoFrameNormalizeProjections(profile1, n1, length);
  TwoFrameNormalizeProjections(profile2, n2, length);
  const uint32_t p = CorrelationTermShift(length);
  const uint64_t most1 = MaxMagnitude(n1, length), most2 = MaxMagnitude(n2, length);
  constexpr uint64_t kNarrowLimit = uint64_t{1} << 31;
  if (most1 < kNarrowLimit && most2 < kNarrowLimit && most1 + most2 < kNarrowLimit) {
    const int32_t* w1 = Narrow(n1, length);
    const int32_t* w2 = Narrow(n2, length);
    ScoreShiftsNarrow(w1, w2, length, range, p, 0, static_cast<uint32_t>(shifts), scores);
  } else {
    for (uint64_t t = 0; t < shifts; ++t) scores[t] = ref::ShiftScore(n1, n2, length, range, p, t);
  }
  // The first smallest score, as the plain search takes it.
  uint64_t best_t = 0;
  for (uint64_t t = 1; t < shifts; ++t) {
    if (scores[t] < scores[best_t]) best_t = t;
  }
  uint32_t rival = 0xFFFFFFFFu;
  bool any = false;
  for (uint64_t t = 0; t < shifts; ++t) {
    if (t + 1 < best_t + 2 && best_t < t + 2) continue;  // |t - best_t| < 2
    any = true;
    rival = scores[t] < rival ? scores[t] : rival;
  }
  out->shift = static_cast<int32_t>(static_cast<int64_t>(range) - static_cast<int64_t>(best_t));
  out->best = scores[best_t];
  out->rival = any ? rival : scores[best_t];
  const uint64_t t1 = RelativeSpread(profile1, length), t2 = RelativeSpread(profile2, length);
  const uint64_t spread = t1 < t2 ? t1 : t2;
  out->texture = spread >= kFullTexture ? 256 : static_cast<uint32_t>(spread * 256 / kFullTexture);
  Release(scratch);
  return 0;
}

uint32_t CurveDistinctness(const CurveMeasure& m) {
  if (m.rival <= m.best || m.rival == 0) return 0;
  return static_cast<uint32_t>((uint64_t{m.rival - m.best} * 256) / m.rival);
}

uint8_t CellConfidence(const CurveMeasure& m, uint32_t clipped_share) {
  const uint64_t unclipped = clipped_share >= 256 ? 0 : 256 - clipped_share;
  const uint64_t c = (uint64_t{CurveDistinctness(m)} * m.texture * unclipped) >> 16;
  return static_cast<uint8_t>(c > 255 ? 255 : c);
}

void CellClippedShares(const uint8_t* mask, size_t pitch, uint32_t w4, uint32_t h4,
                       uint32_t shares[49]) {
  // Pixel (x, y) lies in block (y 8 / h4, x 8 / w4): block k of a side of n
  // starts at ceil(k n / 8).
  uint32_t col_start[9], row_start[9];
  for (uint32_t k = 0; k <= 8; ++k) {
    col_start[k] = static_cast<uint32_t>((uint64_t{k} * w4 + 7) / 8);
    row_start[k] = static_cast<uint32_t>((uint64_t{k} * h4 + 7) / 8);
  }
  uint64_t dark[8][8] = {};
  uint64_t count[8][8] = {};
  for (uint32_t br = 0; br < 8; ++br) {
    for (uint32_t y = row_start[br]; y < row_start[br + 1]; ++y) {
      const uint8_t* row = mask + y * pitch;
      for (uint32_t bc = 0; bc < 8; ++bc) {
        uint64_t sum = 0;
        for (uint32_t x = col_start[bc]; x < col_start[bc + 1]; ++x) sum += row[x];
        dark[br][bc] += uint64_t{255} * (col_start[bc + 1] - col_start[bc]) - sum;
      }
    }
    for (uint32_t bc = 0; bc < 8; ++bc) {
      count[br][bc] =
          uint64_t{row_start[br + 1] - row_start[br]} * (col_start[bc + 1] - col_start[bc]);
    }
  }
  for (int r = 0; r < kGrid; ++r) {
    for (int c = 0; c < kGrid; ++c) {
      uint64_t d = 0, n = 0;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          d += dark[r + i][c + j];
          n += count[r + i][c + j];
        }
      }
      shares[r * kGrid + c] = n == 0 ? 0 : static_cast<uint32_t>(d * 256 / (255 * n));
    }
  }
}

uint32_t FindGlobalShift(const hdrProjectionSet& set1, const hdrProjectionSet& set2, uint32_t width,
                         uint32_t height, uint32_t range_y, uint32_t range_x, GlobalShift* out) {
  *out = GlobalShift{};
  const size_t values = 2 * (size_t{width} + height);
  uint32_t* sums =
      static_cast<uint32_t*>(Allocate(values * sizeof(uint32_t), "hdrRobustMotion.wholeFrame"));
  if (sums == nullptr) return 1;
  uint32_t* columns1 = sums;
  uint32_t* columns2 = columns1 + width;
  uint32_t* rows1 = columns2 + width;
  uint32_t* rows2 = rows1 + height;
  // After the merge, profile k holds bands k and k + 1: the even ones tile
  // the frame.
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t a = 0, b = 0;
    for (int k = 0; k < 8; k += 2) {
      a += set1.bandColumnSums[k][x];
      b += set2.bandColumnSums[k][x];
    }
    columns1[x] = a;
    columns2[x] = b;
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t a = 0, b = 0;
    for (int k = 0; k < 8; k += 2) {
      a += set1.stripeRowSums[k][y];
      b += set2.stripeRowSums[k][y];
    }
    rows1[y] = a;
    rows2[y] = b;
  }
  CurveMeasure h, v;
  uint32_t failed = MeasureCorrelation(columns1, columns2, width, range_y, &h);
  failed |= MeasureCorrelation(rows1, rows2, height, range_x, &v);
  Release(sums);
  if (failed != 0) return 1;
  out->horizontal = h.shift;
  out->vertical = v.shift;
  out->confidence_horizontal = CellConfidence(h, 0);
  out->confidence_vertical = CellConfidence(v, 0);
  return 0;
}

void RobustGrid(const hdrMotionGrid& raw, const MotionConfidence& confidence,
                const GlobalShift& global, hdrMotionGrid* out) {
  RobustComponent(raw.vertical, confidence.vertical, global.vertical, out->vertical);
  RobustComponent(raw.horizontal, confidence.horizontal, global.horizontal, out->horizontal);
}

}  // namespace hdr
