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
