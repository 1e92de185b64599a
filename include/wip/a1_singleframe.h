/* Declarations being built; merged into taviro_hdr.h when done. */

/* ---- Tone-curve primitives (1024-bin arrays of 10-bit luma levels) ---- */

/**
 * Normalises a 1024-bin histogram in place so that its bins sum to about
 * 2^20 (never more than 2^20 + 512): with S the exact sum of the bins (1 when
 * it is 0) and f = floor(2^28 / S), every bin becomes (f * bin + 128) >> 8
 * (unsigned 32-bit). A sum above 2^28 gives f = 0 and all bins 0.
 * Returns f.
 */
HDR_API uint32_t hdrTonemapHistogramNorm(uint32_t *histogram);

/**
 * Smooths a 1024-bin histogram in place with a five-tap box filter
 * ((205 * sum + 512) >> 10), three taps next to the ends ((341 * sum + 512)
 * >> 10); bins 0 and 1023 are kept. `scratch` (1024 values, caller-owned)
 * receives a copy of the input. Unsigned 32-bit arithmetic, wrapping.
 */
HDR_API void hdrTonemapIntraFilterHistogram(uint32_t *histogram, uint32_t *scratch);

/**
 * Turns a normalised 1024-bin histogram into a tone curve in place: clips
 * every bin to `limit` (1024 values, read only), spreading the clipped excess
 * evenly over the following bins once forwards (in `scratchA`) and once
 * backwards (in `scratchB`), never above their limit; averages the two,
 * normalises (hdrTonemapHistogramNorm), takes the running sum and keeps bits
 * 10 to 26. The result is non-decreasing, with 1024 standing for white; a flat
 * histogram gives entry k = k + 1. The scratch arrays (1024 values each,
 * caller-owned) are overwritten. The three arrays must not overlap.
 */
HDR_API void hdrTonemapContrastControl(uint32_t *histogram, uint32_t *scratchA,
                                       uint32_t *scratchB, const uint32_t *limit);

/**
 * out[i] = (341 * (a[i] + b[i] + c[i]) + 512) >> 10 for the 1024 entries:
 * the mean of three tone curves (three curves at 1024 give 1023). `out` may
 * be any array of 1024 values other than the inputs.
 */
HDR_API void hdrAverageHistogramThreeBlocks(const uint32_t *a, const uint32_t *b,
                                            const uint32_t *c, uint32_t *out);

/**
 * out[i] = (205 * (a[i] + b[i] + c[i] + d[i] + e[i]) + 512) >> 10 for the 1024
 * entries: the mean of five tone curves (five curves at 1024 give 1025).
 * `out` may be any array of 1024 values other than the inputs.
 */
HDR_API void hdrAverageHistogramFiveBlocks(const uint32_t *a, const uint32_t *b,
                                           const uint32_t *c, const uint32_t *d,
                                           const uint32_t *e, uint32_t *out);

/* ---- Single-frame histogram stage ---- */

/**
 * The limiter's allowance: 128 values falling from 1024 to 4, one per four
 * 10-bit levels of the darker half. The limit table of the single-frame
 * histogram stage is ((24 * curveNew[i / 4]) >> 4) + 1024 for levels below
 * 512 and 1024 above.
 */
HDR_API extern const uint32_t curveNew[128];

/**
 * Rewrites an interleaved chroma plane in place from offset-binary into
 * signed form (two's complement, -128..127), fading the chroma of dark pixels
 * towards 0: with Y the luma of the sample's pixel, each chroma byte v becomes
 * v - 128 when Y >= 20, else ((v - 128) * f) >> 10 (flooring) with
 * f = (52429 * Y + 512) >> 10.
 *
 * luma: the luma plane (read), rows of samples * lumaStep bytes; the pixel of
 *   sample c of chroma row r is at luma row r * lumaRowsPerChromaRow, column
 *   c * lumaStep.
 * chroma: rows * samples byte pairs, row after row (rewritten in place).
 * rows: chroma rows. samples: chroma samples (byte pairs) per row.
 * lumaStep: 2 when the chroma is subsampled horizontally, else 1.
 * lumaRowsPerChromaRow: 2 when it is subsampled vertically, else 1.
 * Nothing is checked: the planes must hold the bytes these values address.
 */
HDR_API void hdrSingleFramePreprocess(const uint8_t *luma, uint8_t *chroma, uint32_t rows,
                                      uint32_t samples, uint32_t lumaStep,
                                      uint32_t lumaRowsPerChromaRow);

/**
 * Adds the luma of params->frame1Luma (width x height bytes, the only field
 * read) into the 64 block histograms of `grid` (64 x 1024 values, caller
 * zeroes it): bin 4 * Y of block (r, c) at grid[(8 r + c) * 1024 + 4 * Y].
 * Rows sit in block row floor(y / sy) with sy = (height + 7) / 8; pixel pairs
 * (x, x + 1), x even, both in block column floor(x / sx) with
 * sx = (width + 7) / 8, or x / 2 when sx is 1. An odd width's last pair takes
 * the next row's first pixel; no byte past the plane is read.
 */
HDR_API void hdrSingleFrameHistogram(const hdrParams *params, uint32_t *grid,
                                     uint32_t height, uint32_t width);

/**
 * Builds the filtered block grid of the single-frame equalisation: counts the
 * block histograms of params->frame1Luma, turns each into a tone curve
 * (hdrTonemapIntraFilterHistogram four times, hdrTonemapHistogramNorm,
 * hdrTonemapContrastControl with the limit table of curveNew) and writes into
 * `filtered` (64 x 1024 values, caller-owned) the corner curves unchanged,
 * the other border curves averaged with their two neighbours along the
 * border, the interior ones with their four neighbours.
 * Allocates and releases its own raw grid and three 4-KiB tables.
 * Returns HDR_SUCCESS; HDR_NO_MEMORY when a buffer cannot be allocated
 * (`filtered` untouched); HDR_FAILURE, before anything is touched, for a null
 * params or filtered pointer, a null luma plane, an odd width or a plane of
 * more than 2^32 - 1 bytes.
 */
HDR_API int32_t hdrHistogramProcess(const hdrParams *params, uint32_t *filtered,
                                    uint32_t height, uint32_t width);

/* ---- Single-frame pipeline ---- */

/**
 * Improves the local contrast of one YCbCr frame in place: the chroma is
 * turned into signed form (hdrSingleFramePreprocess, on a worker thread)
 * while the calling thread builds the 8 x 8 grid of block tone curves
 * (hdrHistogramProcess); then two worker threads remap the upper and the
 * lower stripe of rows (hdrSingleFrameEqualize).
 *
 * params: the caller's record. Read: frame1Luma (width x height bytes) and
 *   frame1Chroma (layout by chromaFormat), both rewritten in place; width
 *   (even, not 0), height (not 0), chromaFormat (0..3). Written: histograms
 *   (null after the call), stripeStart and stripeEnd (scratch); every other
 *   field, the reserved words included, is left as it was.
 * result: receives HDR_SUCCESS; HDR_FAILURE when the record is rejected
 *   (null params, null plane, width 0 or odd, height 0, chromaFormat above 3,
 *   a plane above 2^32 - 1 bytes, or a width or height whose last column or
 *   row the equalisation would place past the block grid, the smallest such
 *   being 30835), in which case nothing is touched, or when a worker
 *   thread cannot be started or the histogram stage fails; HDR_NO_MEMORY when
 *   the block grid or an equalisation worker's tables cannot be allocated.
 *   When result is null the call returns at once.
 * Each failure prints its own line on standard output. After a failure past
 * the record check, the planes may be partly processed. Starts up to three
 * threads and joins every one it started before it returns; the planes must
 * not be touched meanwhile.
 */
HDR_API void hdrSingleFrameCore(hdrParams *params, int32_t *result);

/**
 * Thread start routine of the chroma preprocessing: calls
 * hdrSingleFramePreprocess on the record's frame1Luma and frame1Chroma with
 * the rows, samples per row, luma step and luma rows per chroma row of its
 * chromaFormat (none for a format above 3). arg: pointer to an hdrParams.
 * Returns null.
 */
HDR_API void *hdrPreprocessThread(void *arg);

/**
 * Thread start routine of one equalisation stripe: calls
 * hdrSingleFrameEqualize on the record copy `arg` and prints
 * "hdrEqualizeThread: failed" on standard output when that fails. Returns
 * null; the status is not reported.
 */
HDR_API void *hdrEqualizeThread(void *arg);
