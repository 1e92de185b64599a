// The robust motion grid: every correlation with what its score curve says
// about it, a confidence per cell, a whole-frame search, and the grid in
// which low-confidence cells take the value of confident neighbours or of
// the whole-frame shift before the plane fits.
#ifndef TAVIRO_HDRMOTIONCORRECTION_ROBUST_MOTION_H_
#define TAVIRO_HDRMOTIONCORRECTION_ROBUST_MOTION_H_

#include <stdint.h>

#include "taviro_hdr.h"

namespace hdr {

// One correlation of two windows of `length` values over -range .. +range.
struct CurveMeasure {
  int32_t shift = 0;     // the best displacement, as hdrTwoFrameCorrelation gives it
  uint32_t best = 0;     // its score
  uint32_t rival = 0;    // the lowest score 2 or more shifts away; `best` when there is none
  uint32_t texture = 0;  // 0..256: the less varied window's spread over its mean, 256 from 1/32 up
};

// The correlation of hdrTwoFrameCorrelation (same shift, bit for bit) with
// its curve's measures. Returns 0, or 1 when its scratch cannot be had.
uint32_t MeasureCorrelation(const uint32_t* profile1, const uint32_t* profile2, uint32_t length,
                            uint32_t range, CurveMeasure* out);

// 0..256 of how clearly the best shift beats its rivals: 256 (rival - best) / rival.
uint32_t CurveDistinctness(const CurveMeasure& m);

// Confidence 0..255 of a cell from its curve and the share of its window
// (0..256) that frame 1 clips.
uint8_t CellConfidence(const CurveMeasure& m, uint32_t clipped_share);

// Clipped share (0..256) of each cell's window, from frame 1's highlight mask
// before the fill (w4 x h4 bytes at `pitch`; 255 keeps frame 1, 0 takes
// frame 2): cell (r, c) covers the mask's eighths r, r + 1 down and c, c + 1
// across, as its correlation windows cover the frame.
void CellClippedShares(const uint8_t* mask, size_t pitch, uint32_t w4, uint32_t h4,
                       uint32_t shares[49]);

// The whole-frame shift, found on the sums of a projection set's profiles
// (every row, every column) and its confidences.
struct GlobalShift {
  int32_t vertical = 0, horizontal = 0;
  uint8_t confidence_vertical = 0, confidence_horizontal = 0;
};

// Whole-frame profiles of two projection sets of a width x height frame
// searched over +- range_y columns (the column sums) and +- range_x rows
// (the row sums), as the cells are. 0, or 1 when its scratch cannot be had.
uint32_t FindGlobalShift(const hdrProjectionSet& set1, const hdrProjectionSet& set2, uint32_t width,
                         uint32_t height, uint32_t range_y, uint32_t range_x, GlobalShift* out);

// Per-cell confidences in hdrMotionGrid layout.
struct MotionConfidence {
  uint8_t vertical[49];
  uint8_t horizontal[49];
};

// Confidence from which a cell's value stands on its own when it agrees with
// the whole-frame shift within 1 px; one that disagrees needs kStrongCell
// and a neighbour of at least kConfidentCell agreeing with it within 1 px.
constexpr uint8_t kConfidentCell = 64;
constexpr uint8_t kStrongCell = 160;

// The grid the plane fits start from: each cell's raw value where it
// stands, else the median of its standing 8-neighbours when at least three
// stand, else the whole-frame shift.
void RobustGrid(const hdrMotionGrid& raw, const MotionConfidence& confidence,
                const GlobalShift& global, hdrMotionGrid* out);

}  // namespace hdr

#endif  // TAVIRO_HDRMOTIONCORRECTION_ROBUST_MOTION_H_
