/* Declarations being built; merged into taviro_hdr.h when done. */

/**
 * Single-frame equalisation of one stripe of rows, in place.
 *
 * Every luma value Y of rows stripeStart .. min(height, stripeEnd) - 1 is
 * mapped through the tone curves of the four blocks nearest to its pixel
 * (curve level 4 Y), the four results blended bilinearly; a result above 255
 * is written as 255. The chroma sample that hangs on the pixel (by
 * chromaFormat: the bottom-right pixel of a 2 x 2 group for H2V2, the right
 * pixel of a pair for H2V1, the lower pixel of a pair for H1V2, every pixel
 * for H1V1) is scaled by the luma gain Yout / Y, limited to 1..3, and
 * written back in offset-binary form.
 *
 * params: the record copy of one worker. Read: frame1Luma (width x height
 *   bytes, rewritten in the stripe), frame1Chroma (chroma plane in the signed
 *   form that hdrSingleFramePreprocess leaves, rewritten to offset binary in
 *   the stripe's samples), width, height, chromaFormat, histograms (the
 *   filtered block grid of 64 x 1024 curve values, read only), stripeStart,
 *   stripeEnd. No field is written. The chroma row of each sample follows
 *   from its pixel's absolute row, so stripes of the subsampled-vertical
 *   formats should start on an even row for each sample to be updated by
 *   exactly one stripe (the single-frame driver's do).
 * Threads: two calls may run at once on disjoint stripes of the same planes.
 * Allocates one block of 5 x width bytes of column tables and row scratch
 * for the call and releases it before returning.
 *
 * Returns HDR_SUCCESS (also for an empty stripe, stripeStart >= height);
 * HDR_FAILURE, touching nothing, for a null params, frame1Luma, frame1Chroma
 * or histograms, a width of 0 or odd, a height of 0, a chromaFormat above 3,
 * a luma or chroma plane of 2^32 bytes or more, or a width or height whose
 * last column or row would fall past the eighth block (some sizes of 30836
 * and more); HDR_NO_MEMORY, touching nothing, when its table cannot be
 * allocated.
 */
HDR_API int32_t hdrSingleFrameEqualize(hdrParams *params);

/**
 * Edge-preserving smoothing of a plane of 16-bit samples, in place: each
 * sample v moves to v + round(sum / 10), where sum adds those differences
 * between its four direct neighbours (inside the plane) and v that are
 * smaller in magnitude than epsilon. Every difference is taken from the
 * input values (a copy in scratch), not from samples already smoothed.
 *
 * scratch: caller-owned, at least rows x cols samples; overwritten with the
 *   input (rows packed, no gap).
 * image: the plane, rows rows of cols samples, row r starting at sample
 *   r x pitch; samples past cols in a row are neither read nor written.
 *   Results are stored as their low 16 bits.
 * rows, cols: plane size; nothing is done when either is 0 or less.
 * pitch: row pitch of image in samples (at least cols for disjoint rows).
 * epsilon: edge threshold; 0 or less leaves the plane unchanged.
 * Threads: none started; concurrent calls need their own scratch.
 * scratch and image must not overlap.
 */
HDR_API void epsilonFilterSmooth(int16_t *scratch, int16_t *image, int32_t rows, int32_t cols,
                                 int32_t pitch, int32_t epsilon);
