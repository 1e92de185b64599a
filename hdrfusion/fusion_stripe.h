// The motion-compensated fusion of one stripe of rows (the exported
// hdrTwoFrameMotionCorrection wraps it): its inputs, its geometry, its
// limits, the walk of a stripe in blocks of 16 rows and its allocation
// sites, shared by the stage, the two-frame driver and the tests, so that
// everyone checks the geometry the stage really runs.
#ifndef TAVIRO_HDRFUSION_FUSION_STRIPE_H_
#define TAVIRO_HDRFUSION_FUSION_STRIPE_H_

#include <stdint.h>

#include "image/frame_layout.h"
#include "taviro_hdr.h"

namespace hdr {

// What the fusion of a stripe reads and writes.
struct FusionInputs {
  ConstFrame8 frame1, frame2;        // 4:2:0, the same size, any strides
  const uint32_t* inverse_gamma[3];  // R, G, B: 256 entries, each at most 1023
  const uint32_t* gamma[3];          // 4096 entries, each at most 1023
  uint32_t ratio = 0;                // exposure ratio in sixteenths (low 16 bits)
  uint32_t chroma_order = 0;         // 0: Cr first
  uint32_t divisor = 0;              // the search divisor, which sets the ring margin
  const int32_t* motion = nullptr;   // the corrected grid, hdrMotionGrid layout
  const uint8_t* mask = nullptr;     // the filled mask, (width / 4) x (height / 4)
  Plane16 fused_luma;                // out: width x height, 10-bit
  PlaneS16 fused_chroma;             // out: height / 2 rows of width signed values
  // The robust blend: a frame-1 pixel with a channel at kClippedCode or above
  // gets weight 0 whatever the mask says, and takes frame 2 raised to at
  // least frame 1's level in each channel.
  bool guard_clipped = false;
};

// One stripe of the fusion on inputs that pass CheckFusionLimits and a
// stripe that passes StripeSupported: 0, or -2 when its buffers cannot be
// obtained (its rows of the fused planes untouched).
int32_t FuseStripe(const FusionInputs& inputs, uint32_t stripe_start, uint32_t stripe_rows);

// hdrTwoFrameMotionCorrection: the record checked, then FuseStripe on its
// planes, tables and stripe, writing into frame1Linear and frame2Linear.
int32_t FuseRecordStripe(hdrParams* params);

// Allocation sites of the stage (tests fail them on purpose).
// Frame-1 block planes R1, G1, B1, compensated planes R2, G2, B2 and the
// weight rows, 16 rows each.
constexpr const char* kFusionBlockSite = "hdrTwoFrameMotionCorrection.block";
// Ring planes QR, QG, QB of 2M frame-2 rows.
constexpr const char* kFusionRingSite = "hdrTwoFrameMotionCorrection.ring";
// Column tables TX, TY (7 x height Q20 values each).
constexpr const char* kFusionTablesSite = "hdrTwoFrameMotionCorrection.tables";
// Displacement rows DX, DY (width values each).
constexpr const char* kFusionRowsSite = "hdrTwoFrameMotionCorrection.rows";

// Rows of a block of the stripe walk, and of a ring refill.
constexpr uint32_t kFusionBlockRows = 16;

// Derived geometry of the fusion for a frame size and divisor (divisor >= 9).
struct FusionGeometry {
  uint32_t margin;  // M
  uint32_t row_pitch, col_pitch;
  uint32_t first_stripe_rows;  // S0 = (height / 2 + 16) & ~15
};
// rowPitch = (height + 7) >> 3, colPitch = (width + 7) >> 3 and
// M = (height / (divisor / 9) + 24) & ~15, formed without overflow for any
// input; M is 0 (meaningless) for a divisor below 9.
FusionGeometry ComputeFusionGeometry(uint32_t width, uint32_t height, uint32_t mv_range_divisor);

enum class FusionLimit {
  kNone,
  kDivisorBelowNine,  // mvRangeDivisor < 9
  kGridTooSmall,      // rowPitch, colPitch, height - 6 rowPitch or width - 6 colPitch below 16
  kStripeTooShort,    // a stripe of fewer than 16 rows
  kMarginTooLarge,    // M > height - S0: the second stripe's prefill would leave the image
};
// Width and height must already be multiples of 4 (the driver checks that first).
// The first limit found, in the order of the enumeration.
FusionLimit CheckFusionLimits(uint32_t width, uint32_t height, uint32_t mv_range_divisor);

// The walk of one stripe (stripe_rows >= 16): loop_blocks blocks of 16 rows
// at start, start + 16, ..., then the last block at last_start with
// last_rows (1 .. 16) rows, ending at start + stripe_rows.
struct StripeWalk {
  uint32_t start;
  uint32_t loop_blocks;
  uint32_t last_start;
  uint32_t last_rows;
};
StripeWalk WalkStripe(uint32_t stripe_start, uint32_t stripe_rows);
inline uint32_t StripeBlockCount(const StripeWalk& walk) { return walk.loop_blocks + 1; }
// Start and rows of block b (0 .. StripeBlockCount - 1).
inline uint32_t BlockStart(const StripeWalk& walk, uint32_t b) {
  return walk.start + kFusionBlockRows * b;
}
inline uint32_t BlockRows(const StripeWalk& walk, uint32_t b) {
  return b < walk.loop_blocks ? kFusionBlockRows : walk.last_rows;
}

// Rows of the frame-2 band that starts at image row first_row: 16, or those
// left to the bottom of the image; 0 from the height on. The ring is filled
// in such bands (after the prefill of the top stripe, rows 0 .. M - 1 in one
// band), each converted by one call.
inline uint32_t RingBandRows(uint64_t first_row, uint32_t height) {
  if (first_row >= height) return 0;
  const uint64_t left = height - first_row;
  return left < kFusionBlockRows ? static_cast<uint32_t>(left) : kFusionBlockRows;
}

// The refill schedule: frame-2 rows converted into the ring after the loop
// block starting at block_start, rows block_start + M .. on. The stage
// converts the same bands into the same slots, but only those a fetch of a
// pixel whose weight is not 255 can read (and each at most once while it is
// in the ring's window), which gives the same values.
inline uint32_t RingRefillRows(uint32_t block_start, uint32_t margin, uint32_t height) {
  return RingBandRows(uint64_t{block_start} + margin, height);
}

// Why a stripe of a frame that passes CheckFusionLimits cannot be fused on
// its own (hdrTwoFrameMotionCorrection called directly): fewer than 16 rows,
// a start or row count that is not a multiple of 4, an end past the height,
// or a prefill outside the image (rows 0 .. M - 1 for a start of 0, else
// stripe_start - M .. stripe_start + M - 1). True when the stripe is
// supported.
bool StripeSupported(uint32_t height, uint32_t margin, uint32_t stripe_start, uint32_t stripe_rows);

}  // namespace hdr

#endif  // TAVIRO_HDRFUSION_FUSION_STRIPE_H_
