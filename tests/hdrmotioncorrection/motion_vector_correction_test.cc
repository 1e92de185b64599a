// Motion-grid correction: the projection table, grids that a plane fit must
// keep, and outliers whose removal shows the replacement order, the tie rule,
// the rounding to whole pixels and the averaging of shared cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "taviro_hdr.h"

namespace {

int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

TEST(CorrectMvMatrix, IsTheRoundedPlaneProjection) {
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      const int s = (i % 3 - 1) * (j % 3 - 1) + (i / 3 - 1) * (j / 3 - 1);
      // 4096 (1/9 + s/6) = 4096 (2 + 3 s) / 18, rounded to nearest.
      const int want = FloorDiv(2 * 4096 * (2 + 3 * s) + 18, 36);
      EXPECT_EQ(correctMvMatrix[9 * i + j], want) << "entry " << i << "," << j;
    }
  }
}

hdrMotionGrid Correct(const hdrMotionGrid& raw) {
  hdrMotionGrid out;
  std::memset(&out, 0x5A, sizeof(out));  // every value must be written
  hdrTwoFrameCorrectMotionVector(&raw, &out);
  return out;
}

void ExpectGridEq(const hdrMotionGrid& got, const hdrMotionGrid& want) {
  for (int cell = 0; cell < 49; ++cell) {
    EXPECT_EQ(got.vertical[cell], want.vertical[cell])
        << "vertical (" << cell / 7 << "," << cell % 7 << ")";
    EXPECT_EQ(got.horizontal[cell], want.horizontal[cell])
        << "horizontal (" << cell / 7 << "," << cell % 7 << ")";
  }
}

// Grids a plane fits exactly come back unchanged.
struct PlaneCase {
  const char* name;
  int v0, v_row, v_col;  // vertical value v0 + v_row r + v_col c
  int h0, h_row, h_col;
};
void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.name; }

constexpr PlaneCase kPlaneCases[] = {
    {"Zero", 0, 0, 0, 0, 0, 0},
    {"ConstantLargest", 512, 0, 0, -512, 0, 0},
    {"ConstantLargestNegative", -512, 0, 0, 512, 0, 0},
    {"ConstantSmall", -1, 0, 0, 1, 0, 0},
    {"RowRampAndColumnRamp", 0, 1, 0, -3, 0, 1},
    {"Tilted", 5, 2, -1, -4, -3, 2},
    {"SteepTilt", 0, -40, 25, 7, -30, 60},
};

class PlaneGridTest : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneGridTest, ComesBackUnchanged) {
  const PlaneCase& p = GetParam();
  hdrMotionGrid raw;
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      raw.vertical[7 * r + c] = p.v0 + p.v_row * r + p.v_col * c;
      raw.horizontal[7 * r + c] = p.h0 + p.h_row * r + p.h_col * c;
    }
  }
  const hdrMotionGrid before = raw;
  ExpectGridEq(Correct(raw), raw);
  EXPECT_EQ(std::memcmp(&raw, &before, sizeof(raw)), 0) << "raw grid changed";
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneGridTest, ::testing::ValuesIn(kPlaneCases),
                         ::testing::PrintToStringParamName());

// Sparse grids: every cell not listed is 0.
struct Cell {
  int r, c, value;
};
struct SparseCase {
  const char* name;
  std::vector<Cell> raw_v, raw_h, want_v, want_h;
};
void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

hdrMotionGrid FromCells(const std::vector<Cell>& v, const std::vector<Cell>& h) {
  hdrMotionGrid g;
  std::memset(&g, 0, sizeof(g));
  for (const Cell& x : v) g.vertical[7 * x.r + x.c] = x.value;
  for (const Cell& x : h) g.horizontal[7 * x.r + x.c] = x.value;
  return g;
}

const SparseCase kSparseCases[] = {
    // An outlier in the middle is replaced in all four neighbourhoods that
    // hold it, and the leftovers of the fits round to 0.
    {"VerticalOutlierInTheMiddleVanishes", {{3, 3, 20}}, {}, {}, {}},
    {"HorizontalOutlierInTheMiddleVanishes", {}, {{3, 3, 20}}, {}, {}},
    // A corner cell belongs to one neighbourhood only: twice replaced, a
    // trace of 1 pixel stays on it and its two nearest neighbours.
    {"VerticalOutlierInTheCorner", {{0, 0, 12}}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}}, {}},
    {"HorizontalOutlierInTheCorner", {}, {{0, 0, 12}}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}}},
    // Both steps see equal largest residuals (2 quarter pixels each), so the
    // horizontal grid is replaced twice and the vertical outlier survives;
    // replacing the vertical one on a tie would leave it all 0.
    {"TieReplacesTheHorizontalValue",
     {{0, 0, -1}},
     {{0, 0, -1}, {1, 0, -1}},
     {{0, 0, -1}},
     {{0, 0, -1}, {0, 1, -1}, {1, 0, -1}}},
    // Cell (2, 2) sums -7 over its four neighbourhoods: -7 / 4 truncates to
    // -1 (a floor would give -2). Its shared neighbours sum -4 and -2.
    {"SharedCellTruncatesTowardZeroVertical",
     {{2, 2, -6}, {2, 3, -3}},
     {},
     {{1, 2, -1}, {1, 3, -1}, {2, 2, -1}, {2, 3, -2}, {3, 3, -1}},
     {}},
    {"SharedCellTruncatesTowardZeroHorizontal",
     {},
     {{2, 2, -6}, {2, 3, -3}},
     {},
     {{1, 2, -1}, {1, 3, -1}, {2, 2, -1}, {2, 3, -2}, {3, 3, -1}}},
};

class SparseGridTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseGridTest, MatchesTheWorkedResult) {
  const SparseCase& s = GetParam();
  const hdrMotionGrid raw = FromCells(s.raw_v, s.raw_h);
  ExpectGridEq(Correct(raw), FromCells(s.want_v, s.want_h));
}

INSTANTIATE_TEST_SUITE_P(Outliers, SparseGridTest, ::testing::ValuesIn(kSparseCases),
                         ::testing::PrintToStringParamName());

// Grids far beyond any search range (the sums need more than 32 bits) stay
// within the fit's 1/4096 per step of the plane instead of wrapping.
TEST(CorrectMotionVector, ExtremeValuesDoNotWrap) {
  hdrMotionGrid raw;
  for (int cell = 0; cell < 49; ++cell) {
    raw.vertical[cell] = 2000000000;
    raw.horizontal[cell] = -300000000 * (cell % 7 - 3);  // -9e8 .. 9e8
  }
  const hdrMotionGrid out = Correct(raw);
  for (int cell = 0; cell < 49; ++cell) {
    EXPECT_NEAR(out.vertical[cell], raw.vertical[cell], 2000000) << "cell " << cell;
    EXPECT_NEAR(out.horizontal[cell], raw.horizontal[cell], 1000000) << "cell " << cell;
  }
}

}  // namespace
