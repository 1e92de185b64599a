/* Declarations being built; merged into taviro_hdr.h when done. */

/* ---- Motion estimation: exposure ratio, band projections, correlation ---- */

/**
 * Estimates the exposure ratio of frame 1 to frame 2 from their linear
 * planes (params->frame1Linear, params->frame2Linear: width x height 16-bit
 * values each, row pitch width, completely filled).
 *
 * Both frames are cut into 4 x 4 blocks from the top-left corner; a block
 * counts when its 16-value sum lies strictly between the thresholds in both
 * frames, and then contributes floor(S1 * 128 / S2). Partial blocks at the
 * right and bottom edges (a dimension that is not a multiple of 4) are
 * skipped; nothing outside the frames is read.
 *
 * Writes params->ratioLowThreshold = invGammaG[20] << 4 and
 * params->ratioHighThreshold = invGammaG[220] << 4 (block sums of 16 pixels
 * at gamma codes 20 and 220; informational), and *ratio = the mean of the
 * block ratios in sixteenths (16: equal exposure), truncated and limited to
 * 63; 63 when no block counts. Does not write params->lumaRatio.
 * Reads params->width, height, frame1Linear, frame2Linear, invGammaG (256
 * entries). Allocates nothing; safe on any thread for distinct records.
 */
HDR_API void hdrTwoFrameGetRatio(hdrParams *params, uint32_t *ratio);

/**
 * Projects one linear frame into a projection set.
 *
 * params: reads width, height, lumaRatio and frame1Linear (frame 1) or
 *   frame2Linear (frame 2), width x height 16-bit values.
 * set: its eight bandColumnSums arrays (width values each) and eight
 *   stripeRowSums arrays (height values each) must hold zeros; the sums are
 *   added to them, wrapping modulo 2^32. Owned by the caller.
 * frame: 1 projects frame1Linear unchanged; 2 projects frame2Linear scaled to
 *   frame 1's exposure, min((v * lumaRatio + 8) >> 4, 1023); any other value
 *   projects nothing and only merges.
 *
 * The rows are cut into eight bands and the columns into eight stripes of
 * about an eighth each (c, q - c, 3c - q, h2 - 3c twice over, c = (n + 7) / 8,
 * q = n / 4, h2 = n / 2). bandColumnSums[k] receives the column sums of band
 * k and stripeRowSums[s] the row sums of stripe s; then neighbours are
 * merged: entry k (k = 0..6) becomes the sum over bands (stripes) k and k + 1,
 * entry 7 stays band (stripe) 7 alone.
 * Unchecked: an even width of at least 82 (every stripe 8 pixels or more)
 * and a height of at least 18 (no band empty or overlapping its neighbour);
 * smaller sizes are processed without leaving the frame.
 * Allocates nothing; two calls may run at once on different sets.
 */
HDR_API void hdrTwoFrameProjections(const hdrParams *params, hdrProjectionSet *set,
                                    uint32_t frame);

/**
 * Row kernel of frame 1: adds row y of a linear frame into its band's column
 * sums and the eight stripes' row sums.
 *
 * row: the row's first value; 2 * (width / 2) values are read.
 * columnSums: the band's column-sum array; elements 0 .. 2 * (width / 2) - 1
 *   are added to (wrapping modulo 2^32).
 * stripe0..stripe7: element y of stripe arrays 0..7; each receives the sum of
 *   its stripe's pixels of this row (stripe widths as in
 *   hdrTwoFrameProjections, for the row's width).
 * width: pixels of the row, at least 0.
 * Returns row + 2 * (width / 2), the pointer after the last pixel used.
 * Values are used unchanged (up to 65535). Nothing outside the row and its
 * column sums is touched.
 */
HDR_API const uint16_t *hdrTwoFrameCalculateProjectionsFirstFrame(
    const uint16_t *row, uint32_t *columnSums, uint32_t *stripe0, uint32_t *stripe1,
    uint32_t *stripe2, uint32_t *stripe3, uint32_t *stripe4, uint32_t *stripe5,
    uint32_t *stripe6, uint32_t *stripe7, int32_t width);

/**
 * Row kernel of frame 2: as hdrTwoFrameCalculateProjectionsFirstFrame, but
 * each value v is first scaled to frame 1's exposure and limited,
 * min((v * r + 8) >> 4, 1023), with r the low 16 bits of ratio (sixteenths).
 */
HDR_API const uint16_t *hdrTwoFrameCalculateProjectionsSecondFrame(
    const uint16_t *row, uint32_t *columnSums, uint32_t *stripe0, uint32_t *stripe1,
    uint32_t *stripe2, uint32_t *stripe3, uint32_t *stripe4, uint32_t *stripe5,
    uint32_t *stripe6, uint32_t *stripe7, int32_t width, uint32_t ratio);

/**
 * Releases the two blocks of each projection set: the column-sum block
 * through bandColumnSums[0] and the row-sum block through stripeRowSums[0]
 * (each only when not null; it must come from the library's allocator, as the
 * two-frame driver's blocks do), then sets those two entries to null. The
 * other entries keep their stale values. Calling it again is harmless.
 * Both pointers must be valid.
 */
HDR_API void hdrFreeProjections(hdrProjectionSet *set1, hdrProjectionSet *set2);

/**
 * Integer square root: floor(sqrt(x)) for any 64-bit x (the result fits 32
 * bits). Pure function.
 */
HDR_API uint32_t hdrSqrt32(uint64_t x);

/**
 * Normalises a window of profile sums to fixed-point standard scores.
 *
 * profile: length unsigned 32-bit values (read only).
 * out: length signed 64-bit values, written: ((v - mean) * s) >> 8 with
 *   v - mean taken modulo 2^32 as signed 32-bit, mean = floor(sum / length),
 *   s = floor(2^20 / hdrSqrt32(var)) and var = floor(E[v^2] / 1024) -
 *   floor(mean / 32)^2 (about the variance / 1024); about (v - mean) * 2^17 /
 *   sigma. A flat window (var 0) gives all zeros.
 * length: at least 1; 0 writes nothing and returns 0.
 * Returns s (0 for a flat window). Allocates nothing; thread-safe.
 */
HDR_API int32_t hdrTwoFrameNormalizeProjections(const uint32_t *profile, int64_t *out,
                                                uint32_t length);

/**
 * Finds the displacement between a frame-1 window and the frame-2 window at
 * the same place of the matching profile.
 *
 * profile1, profile2: length unsigned 32-bit values each (read only).
 * length: window length.
 * range: search range; the 2 * range + 1 displacements +range .. -range are
 *   tried. A range larger than length is limited to length.
 * shift: receives the displacement d (-range <= d <= range): content at index
 *   i of window 1 lies at index i + d of window 2.
 *
 * Both windows are normalised as by hdrTwoFrameNormalizeProjections; the
 * displacement range - t with the smallest sum over the length - range
 * overlapping pairs of ((N1 - N2) / 8)^2 >> p (p = 8 below 256 values, one
 * more per doubling up to 13 from 4096; terms and sums modulo 2^32) wins;
 * among equal sums the larger displacement. A window of length 0 gives 0.
 * Returns 0, or 1 when its two temporary arrays (8 * length bytes each)
 * cannot be obtained; then *shift is not written and nothing is kept.
 * Keeps no state; any number of calls may run at once.
 */
HDR_API uint32_t hdrTwoFrameCorrelation(const uint32_t *profile1, const uint32_t *profile2,
                                        uint32_t length, uint32_t range, int32_t *shift);
