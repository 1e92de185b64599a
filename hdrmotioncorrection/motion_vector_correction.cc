// Smoothing of the 7 x 7 motion grid: a least-squares plane is fitted to each
// of the nine 3 x 3 neighbourhoods at even corners, the worst-fitting value is
// replaced by its fit twice over, and the final fits are averaged where
// neighbourhoods overlap.
#include "hdrmotioncorrection/motion_vector_correction.h"

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {
namespace {

constexpr int kGrid = 7;
constexpr int kCells = 9;

// Sums run in 64 bits: displacements from the correlation are a few hundred
// pixels at most, where 32 bits would do, but a caller's grid of any values
// must not overflow. Results are the same wherever 32 bits would not wrap.
void FitPlane(const int64_t in[kCells], int64_t fit[kCells]) {
  for (int i = 0; i < kCells; ++i) {
    int64_t sum = 0;
    for (int k = 0; k < kCells; ++k) sum += int64_t{kCorrectMvMatrix[k * kCells + i]} * in[k];
    fit[i] = (sum + 2048) >> 12;  // arithmetic: floor, so halves round up
  }
}

// Index of the first largest |value - fit| and that residual.
int64_t LargestResidual(const int64_t value[kCells], const int64_t fit[kCells], int* index) {
  int64_t best = -1;
  for (int i = 0; i < kCells; ++i) {
    const int64_t d = value[i] - fit[i];
    const int64_t r = d < 0 ? -d : d;
    if (r > best) {
      best = r;
      *index = i;
    }
  }
  return best;
}

// Quarter pixels to whole pixels, halves away from zero: 6 -> 2, 5 -> 1,
// -5 -> -1, -6 -> -2, -2 -> -1.
int64_t QuarterToPixels(int64_t f) { return f > 0 ? (f + 2) >> 2 : (f + 1) >> 2; }

}  // namespace

void CorrectMotionVector(const hdrMotionGrid* raw, hdrMotionGrid* corrected) {
  int64_t sum_v[kGrid * kGrid] = {};
  int64_t sum_h[kGrid * kGrid] = {};
  for (int r0 = 0; r0 <= 4; r0 += 2) {
    for (int c0 = 0; c0 <= 4; c0 += 2) {
      int64_t v[kCells], h[kCells], fv[kCells], fh[kCells];
      for (int i = 0; i < kCells; ++i) {
        const int cell = (r0 + i / 3) * kGrid + c0 + i % 3;
        v[i] = int64_t{raw->vertical[cell]} * 4;  // work in quarter pixels
        h[i] = int64_t{raw->horizontal[cell]} * 4;
      }
      FitPlane(v, fv);
      FitPlane(h, fh);
      for (int step = 0; step < 2; ++step) {
        int iv = 0, ih = 0;
        const int64_t worst_v = LargestResidual(v, fv, &iv);
        const int64_t worst_h = LargestResidual(h, fh, &ih);
        // One value per step; a tie replaces the horizontal one.
        if (worst_v > worst_h) {
          v[iv] = fv[iv];
          FitPlane(v, fv);
        } else {
          h[ih] = fh[ih];
          FitPlane(h, fh);
        }
      }
      for (int i = 0; i < kCells; ++i) {
        const int cell = (r0 + i / 3) * kGrid + c0 + i % 3;
        sum_v[cell] += QuarterToPixels(fv[i]);
        sum_h[cell] += QuarterToPixels(fh[i]);
      }
    }
  }
  // Rows and columns 2 and 4 are shared by two neighbourhoods each; their
  // sums are averaged, truncating toward zero.
  for (int r = 0; r < kGrid; ++r) {
    for (int c = 0; c < kGrid; ++c) {
      const int64_t shares = ((r == 2 || r == 4) ? 2 : 1) * ((c == 2 || c == 4) ? 2 : 1);
      const int cell = r * kGrid + c;
      corrected->vertical[cell] = static_cast<int32_t>(sum_v[cell] / shares);
      corrected->horizontal[cell] = static_cast<int32_t>(sum_h[cell] / shares);
    }
  }
}

}  // namespace hdr

extern "C" HDR_API void hdrTwoFrameCorrectMotionVector(const hdrMotionGrid* raw,
                                                       hdrMotionGrid* corrected) {
  hdr::CorrectMotionVector(raw, corrected);
}
