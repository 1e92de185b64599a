/*
 * taviro_hdr.h: the C interface of libtaviro_hdr_lib, a library that makes
 * high-dynamic-range still images from 8-bit YCbCr frames held in memory.
 *
 * Integer fixed point throughout: every function gives the same values, bit
 * for bit, on every CPU. The library reads no files (but, once, the CPU
 * cache topology the system exports) and keeps no state between calls
 * except the log callback, the profiling clock, its idle worker threads and
 * the large buffers it keeps for the next call.
 *
 * Conventions of every declaration below:
 *  - Image planes are tightly packed (row pitch = the row's width), owned by
 *    the caller, and never kept after a call returns.
 *  - Functions that report a status return or write HDR_SUCCESS,
 *    HDR_FAILURE or HDR_NO_MEMORY; kernels return nothing.
 *  - Kernels check nothing: their preconditions (sizes, value ranges) are the
 *    caller's to keep, and the library's own callers keep them.
 *  - The library never calls or reads the names declared here itself: the
 *    exported tables are copies of the ones it reads, so an application
 *    that defines one of these names changes nothing the library computes.
 */
#ifndef TAVIRO_HDR_H_
#define TAVIRO_HDR_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#define TAVIRO_HDR_VERSION_MAJOR 0
#define TAVIRO_HDR_VERSION_MINOR 2
#define TAVIRO_HDR_VERSION_PATCH 0

/* Defined alike in taviro_hdr_api.h, so that a file may include both. */
#if defined(TAVIRO_HDR_BUILDING)
#define HDR_API __attribute__((visibility("default")))
#else
#define HDR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result values of the entry points and of the stages that report a status. */
#define HDR_SUCCESS 0
#define HDR_FAILURE (-1)
#define HDR_NO_MEMORY (-2)

/**
 * Projections of one frame (filled by hdrTwoFrameProjections): for each of
 * the eight horizontal bands the column sums of its rows, and for each of the
 * eight vertical stripes the row sums of its columns.
 */
typedef struct hdrProjectionSet {
  uint32_t *bandColumnSums[8];
  uint32_t *stripeRowSums[8];
} hdrProjectionSet;

/** The 7 x 7 grid of motion vectors, row-major: vertical then horizontal. */
typedef struct hdrMotionGrid {
  int32_t vertical[49];
  int32_t horizontal[49];
} hdrMotionGrid;

/**
 * The parameter record of both pipelines: forty 32-bit words on a 32-bit
 * target, fields in this order. The caller fills the fields its pipeline
 * reads; the drivers write their scratch fields in it and hand each worker a
 * whole copy. Reserved words are neither read nor written by the library,
 * only copied along.
 *
 * Who fills what:
 *   hdrSingleFrameCore reads frame1Luma, frame1Chroma, width, height and
 *   chromaFormat; it writes histograms (null afterwards), stripeStart and
 *   stripeEnd, and nothing else.
 *   hdrTwoFrameCore reads frame1Luma, frame1Chroma, frame2Luma,
 *   frame2Chroma, width, height, ratioMode, mvRangeDivisor, lumaRatio, the
 *   six gamma-table pointers and chromaOrder; it writes lumaRatio (when it
 *   estimates it), the two ratio thresholds, stripeStart, stripeEnd,
 *   stripeRows, and frame1Linear, frame2Linear, mask, marker, motionVectors
 *   and histograms (all null afterwards).
 *   Scratch values left behind carry no meaning; a record can be reused.
 *
 * Planes are tightly packed: a luma plane is width x height bytes, row y at
 * byte y x width. A chroma plane holds one pair of bytes per chroma sample
 * (the two colour differences side by side), rows after each other:
 *
 *   chromaFormat       sample covers  chroma rows   row bytes  plane bytes
 *   0 H2V2 (4:2:0)     2 x 2 pixels   height / 2    width      width x (height / 2)
 *   1 H2V1 (4:2:2)     2 x 1 pixels   height        width      width x height
 *   2 H1V2 (4:4:0)     1 x 2 pixels   height / 2    2 width    2 width x (height / 2)
 *   3 H1V1 (4:4:4)     1 pixel        height        2 width    2 width x height
 *
 * The sample of pixel (x, y) is at chroma column x / 2 (H2V2, H2V1) or x
 * and chroma row y / 2 (H2V2, H1V2) or y. Divisions truncate: with an odd
 * height the last luma row of formats 0 and 2 has no chroma row (the plane
 * holds height / 2 rows), and the single-frame pipeline tone-maps that row's
 * luma and reads or writes no chroma for it. Odd heights are supported by
 * the single-frame pipeline; widths must be even.
 *
 * Byte order of a pair: the single-frame pipeline treats both bytes alike,
 * so NV12 (Cb first) and NV21 (Cr first) frames both work, and so do their
 * 4:2:2 and 4:4:4 forms (NV16/NV61, NV24/NV42). The two-frame pipeline reads
 * and writes H2V2 only, pairs in chromaOrder: 0 Cr first (NV21), any other
 * value Cb first (NV12).
 */
typedef struct hdrParams {
  /** Luma plane of the single frame, or of frame 1 (the reference) of a
   *  two-frame call: width x height bytes. The output luma of both pipelines. */
  uint8_t *frame1Luma;
  /** Interleaved chroma pairs belonging to frame1Luma (layout by
   *  chromaFormat). The output chroma of both pipelines. */
  uint8_t *frame1Chroma;
  uint32_t reserved0;
  /** Two-frame driver's working buffer, width x height 16-bit values: frame
   *  1's linear green, later the fused 16-bit luma. Null after the call. */
  uint16_t *frame1Linear;
  uint32_t reserved1;
  /** Luma plane of frame 2 (two-frame calls only). */
  uint8_t *frame2Luma;
  /** Interleaved 4:2:0 chroma of frame 2 (two-frame calls only). */
  uint8_t *frame2Chroma;
  uint32_t reserved2;
  /** Two-frame driver's working buffer like frame1Linear: frame 2's linear
   *  green, later the fused chroma pairs. Null after the call. */
  uint16_t *frame2Linear;
  uint32_t reserved3;
  uint32_t reserved4;
  uint32_t reserved5;
  uint32_t reserved6;
  /** Image width in pixels, also the luma row stride in bytes. Even. */
  uint32_t width;
  /** Image height in rows. */
  uint32_t height;
  /** Single-frame chroma subsampling: 0 H2V2 (4:2:0), 1 H2V1 (4:2:2),
   *  2 H1V2 (4:4:0), 3 H1V1 (4:4:4). Not read by the two-frame pipeline. */
  uint32_t chromaFormat;
  /** Two-frame: 1 always estimates the exposure ratio; any other value uses
   *  lumaRatio when it is not 0, else estimates. */
  uint32_t ratioMode;
  /** Two-frame: divisor of the motion search range (+- height / divisor
   *  rows, +- width / divisor columns). At least 9. */
  uint32_t mvRangeDivisor;
  /** Exposure ratio of frame 1 to frame 2 in sixteenths (16: equal), 0..63.
   *  After a two-frame call: the ratio that was used. */
  uint32_t lumaRatio;
  /** Inverse-gamma tables, 256 entries each: 8-bit code to linear 0..1023. */
  const uint32_t *invGammaR;
  const uint32_t *invGammaG;
  const uint32_t *invGammaB;
  /** Gamma tables, 4096 entries each: linear 0..4095 to 10-bit 0..1023. */
  const uint32_t *gammaR;
  const uint32_t *gammaG;
  const uint32_t *gammaB;
  /** Which frame a two-frame worker processes (1 or 2); written only in
   *  worker copies. */
  uint8_t frameIndex;
  /** The projection set a projection worker fills; written only in worker
   *  copies. */
  hdrProjectionSet *projectionSet;
  /** Two-frame driver: the corrected hdrMotionGrid read by fusion workers. */
  int32_t *motionVectors;
  /** Two-frame driver: rows of a fusion worker's stripe. */
  uint32_t stripeRows;
  /** Two-frame driver: quarter-resolution ghost mask with a 2-pixel border. */
  uint8_t *mask;
  /** Two-frame driver: marker image of the reconstruction, same size. */
  uint8_t *marker;
  /** Drivers: the block grid of 64 x 1024 values (histograms, then tone
   *  curves) the equalisation workers read. Null after hdrSingleFrameCore. */
  uint32_t *histograms;
  /** Drivers: first row of a worker's stripe. */
  uint32_t stripeStart;
  /** Drivers: end row (exclusive) of a worker's stripe. */
  uint32_t stripeEnd;
  /** Ratio estimation: lower and upper block-sum bounds (informational). */
  uint32_t ratioLowThreshold;
  uint32_t ratioHighThreshold;
  /** Two-frame chroma byte order: 0 Cr first, any other value Cb first. */
  uint32_t chromaOrder;
  uint32_t reserved7;
  uint32_t reserved8;
  uint32_t reserved9;
} hdrParams;

#if defined(__cplusplus)
static_assert(sizeof(void *) != 4 || sizeof(hdrParams) == 160,
              "hdrParams must be forty 32-bit words on 32-bit targets");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(void *) != 4 || sizeof(hdrParams) == 160,
               "hdrParams must be forty 32-bit words on 32-bit targets");
#endif

/**
 * Log lines of the library (priority 6 = error, tag "taviro") go to this
 * callback instead of the default sink (the Android log on Android, stderr
 * elsewhere). `message` is the formatted text, with its own newline if it has
 * one; it is valid only during the call. The callback may run on any of the
 * library's threads, several at once.
 *
 * Pass a null callback to restore the default sink. Meant to be set before
 * calls start; safe at any time (the pair is swapped atomically), and as often
 * as wanted: it allocates nothing and keeps nothing of the replaced pair.
 * When it returns, the replaced pair is no longer in use: deliveries that had
 * started through it have finished, so the replaced `user` may be freed then.
 * It therefore waits for a running callback to return, and must not be
 * called from inside the callback. The callback must not throw.
 * Lines longer than 1023 bytes are cut to 1022 bytes and a newline.
 * While a callback is set it also receives the single-frame pipeline's
 * console lines (priority 6, tag "taviro", the text as it would have been
 * printed, newline included), and nothing is printed to standard output;
 * without a callback they go to standard output. The lines of a call of the
 * integrator API (taviro_hdr_api.h) whose options set a log sink go to that
 * sink alone; without one they come here at their own priority (4 for the
 * profiling lines, which such a call hands on only when its options ask for
 * them, 6 for failures), and without a callback nowhere: that API prints
 * nothing.
 */
typedef void (*hdrLogCallback)(int priority, const char *tag, const char *message, void *user);
HDR_API void hdrSetLogCallback(hdrLogCallback callback, void *user);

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
HDR_API void hdrTonemapContrastControl(uint32_t *histogram, uint32_t *scratchA, uint32_t *scratchB,
                                       const uint32_t *limit);

/**
 * out[i] = (341 * (a[i] + b[i] + c[i]) + 512) >> 10 for the 1024 entries:
 * the mean of three tone curves (three curves at 1024 give 1023). `out` may
 * be any array of 1024 values other than the inputs.
 */
HDR_API void hdrAverageHistogramThreeBlocks(const uint32_t *a, const uint32_t *b, const uint32_t *c,
                                            uint32_t *out);

/**
 * out[i] = (205 * (a[i] + b[i] + c[i] + d[i] + e[i]) + 512) >> 10 for the 1024
 * entries: the mean of five tone curves (five curves at 1024 give 1025).
 * `out` may be any array of 1024 values other than the inputs.
 */
HDR_API void hdrAverageHistogramFiveBlocks(const uint32_t *a, const uint32_t *b, const uint32_t *c,
                                           const uint32_t *d, const uint32_t *e, uint32_t *out);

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
 *   c * lumaStep. Only those pixels are read, so the plane may end at the
 *   pixel of the last sample: (rows - 1) * lumaRowsPerChromaRow * samples *
 *   lumaStep + (samples - 1) * lumaStep + 1 bytes are enough.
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
HDR_API void hdrSingleFrameHistogram(const hdrParams *params, uint32_t *grid, uint32_t height,
                                     uint32_t width);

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
HDR_API int32_t hdrHistogramProcess(const hdrParams *params, uint32_t *filtered, uint32_t height,
                                    uint32_t width);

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
 *   a plane above 2^32 - 1 bytes, or a width or height that does not fit the
 *   block grid, the smallest such being 30835: the rule and the larger sizes
 *   that fit are given with hdrSingleFrameEqualize), in which case nothing
 *   is touched, or when a worker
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

/* ----------------------------------------------------------------------
 * Single-frame equalisation and the epsilon filter
 */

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
 * a luma or chroma plane of 2^32 bytes or more, or a width or height that
 * does not fit the block grid (below); HDR_NO_MEMORY, touching nothing, when
 * its table cannot be allocated.
 *
 * The block grid fits a dimension d (a width or a height) when its last
 * coordinate lands in block 7 or before, that is when
 * (d - 1) * 32 * s < 271 * 2^16 with s = floor((0x7FFFF + d) / d) in
 * unsigned 32-bit arithmetic. That is every d from 1 to 30834, none from
 * 30835 to 30840, and of the larger ones 30841-32648, 32768-34688,
 * 34953-37001, 37450-39644, 40330-42693, 43691-46251, 47663-50456,
 * 52429-55501, 58255-61668, 65536-69376, 74899-79287, 87382-92502,
 * 104858-111002, 131072-138752, 174763-185003, 262144-277504,
 * 524288-555008 and, where 0x7FFFF + d wraps, 4294443009 and above. The
 * single-frame driver and the two-frame tone map use the same rule.
 */
HDR_API int32_t hdrSingleFrameEqualize(hdrParams *params);

/**
 * Edge-preserving smoothing of a plane of 16-bit samples, in place: each
 * sample v moves to v + ((3277 * sum + 16384) >> 15) (arithmetic shift),
 * where sum adds those differences between its four direct neighbours
 * (inside the plane) and v, as signed 16-bit values, that are smaller in
 * magnitude than epsilon. 3277 / 32768 is a tenth to within 0.01 %, so the
 * step is about sum / 10 rounded, halves upwards, but not always exactly:
 * a centre of -32768 with four neighbours of 32767 (sum 262140) moves by
 * 26216 to -6552, where the exact tenth would give -6554. Every difference
 * is taken from the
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

/* ---------------------------------------------------------------------------
 * Colour kernels: one luma row of an 8-bit YCbCr 4:2:0 frame and its chroma
 * to full-resolution colour. Chroma rows are interleaved byte pairs; which
 * byte of a pair is Cr is set by chromaOrder (0: Cr first, Cb second; any
 * other value: Cb first, Cr second). The upsamplers filter both bytes of a
 * pair alike and never look at chromaOrder.
 * All four are re-entrant, allocate nothing and write exactly the elements
 * named below. Outputs must not overlap inputs. Nothing is checked.
 * ------------------------------------------------------------------------- */

/**
 * Doubles one subsampled chroma row horizontally. With P the source pairs
 * (replicated at both ends), output pair n, for each byte of the pair:
 * n = 2k: (P[k-1] + 3 P[k] + 2) >> 2;  n = 2k+1: (3 P[k] + P[k+1] + 2) >> 2.
 *
 * src:   (width + 1) / 2 chroma pairs, read only.
 * dst:   receives exactly width pairs (2 * width bytes).
 * width: number of output pairs (the luma width), 1 or more; 0 or less
 *        writes nothing.
 */
HDR_API void hdrChromaUpsampleHori(const uint8_t *src, uint8_t *dst, int32_t width);

/**
 * Doubles a chroma row horizontally while blending it vertically with its
 * neighbour row (weights 3/4 near, 1/4 far): bilinear 2x upsampling with
 * weights 9/16, 3/16, 3/16, 1/16, ends replicated, rounding to nearest.
 * With A the near and B the far pairs, for each byte of a pair:
 * n = 2k:   (3 A[k-1] + 9 A[k] + B[k-1] + 3 B[k] + 8) >> 4;
 * n = 2k+1: (9 A[k] + 3 A[k+1] + 3 B[k] + B[k+1] + 8) >> 4.
 *
 * nearRow, farRow: (width + 1) / 2 chroma pairs each, read only.
 * dst:   receives exactly width pairs (2 * width bytes).
 * width: number of output pairs, 1 or more; 0 or less writes nothing.
 */
HDR_API void hdrChromaUpsample2d(const uint8_t *nearRow, const uint8_t *farRow, uint8_t *dst,
                                 int32_t width);

/**
 * Full-range BT.601 YCbCr to R, G, B (Q8 coefficients), each clamped to
 * 0..255 and stored as a 16-bit element:
 * R = (256 Y + 359 Cr - 45824) >> 8, G = (256 Y - 88 Cb - 183 Cr + 34816) >> 8,
 * B = (256 Y + 454 Cb - 57984) >> 8 (arithmetic shifts of 32-bit sums).
 *
 * luma:   width bytes.  chroma: width upsampled pairs (2 * width bytes).
 * r, g, b: receive exactly width elements each.
 * width:  precondition: a multiple of 4 and at least 16 (every width of 1 or
 *         more is converted correctly; 0 or less writes nothing).
 * chromaOrder: 0 Cr first, any other value Cb first.
 */
HDR_API void hdrYuvtorgb(const uint8_t *luma, const uint8_t *chroma, uint16_t *r, uint16_t *g,
                         uint16_t *b, int32_t width, uint32_t chromaOrder);

/** hdrYuvtorgb's G alone, with the same arithmetic and arguments. */
HDR_API void hdrYuvtog(const uint8_t *luma, const uint8_t *chroma, uint16_t *g, int32_t width,
                       uint32_t chromaOrder);

/* ---------------------------------------------------------------------------
 * Gamma kernels. Gamma tables are caller-owned arrays of 32-bit entries whose
 * low 16 bits are used: inverse-gamma tables have 256 entries (8-bit code to
 * linear level 0..1023), gamma tables 4096 entries (linear level 0..4095 to
 * 10-bit level 0..1023). All convert in place, allocate nothing and are
 * re-entrant; tables are only read.
 * ------------------------------------------------------------------------- */

/**
 * Highlight weight of a quarter-scaled linear level (0..256): 255 up to 185,
 * falling by 8.8 a step from 186 to 213, 0 from 214 on.
 */
HDR_API extern const uint8_t scalematrix[257];

/**
 * R, G, B rows to linear light through the three inverse-gamma tables.
 * mode 1: c = T[c]; mode 2: c = ((T[c] * ratio + 8) >> 4) & 4095 (the level
 * times ratio / 16, rounded); any other mode leaves the rows unchanged.
 *
 * r, g, b: count elements each, converted in place. Precondition: every
 *          element is an 8-bit code (0..255); larger values index past the
 *          tables.
 * invGammaR, invGammaG, invGammaB: 256 entries each.
 * count: pixels; 0 or less converts nothing.
 * ratio: exposure ratio in sixteenths (16: unchanged), used in mode 2.
 */
HDR_API void hdrInvGammaRGB(uint16_t *r, uint16_t *g, uint16_t *b, const uint32_t *invGammaR,
                            const uint32_t *invGammaG, const uint32_t *invGammaB, int32_t count,
                            int32_t mode, uint16_t ratio);

/**
 * G row to linear light: g = invGammaG[g] for count elements, in place.
 * Precondition: every element is 0..255. count 0 or less converts nothing.
 */
HDR_API void hdrInvGammaGreen(uint16_t *g, const uint32_t *invGammaG, int32_t count);

/**
 * G row to linear light in place, and one highlight weight per pixel:
 * weight[i] = scalematrix[(m + 2) >> 2], m the largest of the three linear
 * levels of pixel i (255 for m <= 741, 0 for m >= 854). A level above 1023
 * (a table entry out of range) weighs as 1023 does: 0.
 *
 * r, b: count elements, read only; g: count elements, converted in place.
 *       Precondition: every element is 0..255.
 * weight: receives count bytes.
 * count: pixels; 0 or less converts nothing.
 */
HDR_API void hdrInvGammaGreenScale(const uint16_t *r, uint16_t *g, const uint16_t *b,
                                   uint8_t *weight, const uint32_t *invGammaR,
                                   const uint32_t *invGammaG, const uint32_t *invGammaB,
                                   int32_t count);

/**
 * Truncating mean of 4 x 4 byte blocks: dst[j] = (sum of the 16 bytes in
 * columns 4j..4j+3 of the four rows) >> 4, for j = 0 .. width/4 - 1.
 *
 * src: four consecutive rows of width bytes each, read only.
 * dst: receives exactly width / 4 bytes.
 * width: a multiple of 4 (the last width % 4 columns are ignored otherwise).
 */
HDR_API void hdrDownsampleScale16(const uint8_t *src, uint8_t *dst, uint32_t width);

/**
 * Linear R, G, B planes back to gamma-encoded levels: c = gammaC[c] for
 * rows x width elements of each plane, in place (nothing when either is 0).
 * gammaR, gammaG, gammaB: 4096 entries each.
 * Precondition: every plane element is below 4096; larger values index past
 * the tables.
 */
HDR_API void hdrGammaConvert(const uint32_t *gammaR, const uint32_t *gammaG, const uint32_t *gammaB,
                             uint16_t *r, uint16_t *g, uint16_t *b, uint32_t rows, uint32_t width);

/* ---------------------------------------------------------------------------
 * Frame converters: an 8-bit YCbCr 4:2:0 frame (luma rows of width bytes,
 * one interleaved chroma row of width bytes per two luma rows, both with row
 * pitch width) to 16-bit linear-light planes. Each luma row gets its chroma
 * by 2x upsampling (horizontal only for the first and the last row, else
 * blended with the nearest other chroma row), goes through hdrYuvtorgb or
 * hdrYuvtog and then through the inverse-gamma tables. Working memory is a
 * few rows, private to the call. Re-entrant; tables and inputs are only read.
 * Preconditions (not checked): width a multiple of 4 and at least 16; the
 * row count even and at least 2 (at least 4 for a whole frame); table
 * entries in their documented ranges for meaningful values (an entry out of
 * range never makes a converter read or write outside its buffers).
 * Outside them: an odd last row has no chroma row and is not converted; with
 * fewer than 2 rows or a width of 0 nothing is converted and the result is
 * HDR_SUCCESS.
 * ------------------------------------------------------------------------- */

/**
 * Converts a whole frame to its linear green plane and, for frame 1, builds
 * the quarter-resolution highlight mask.
 *
 * luma, chroma: the frame (height x width bytes, height / 2 chroma rows).
 * invGammaR, invGammaG, invGammaB: inverse-gamma tables, 256 entries each.
 * mask: (width/4 + 4) x (height/4 + 4) bytes, row pitch width/4 + 4; read
 *       and written only when frameIndex is 1 (may be null otherwise). Only
 *       the interior columns 2 .. width/4 + 1 of mask rows 2 .. 1 + ceil(height/4)
 *       are written: mask row 2 + r holds the truncating mean of the highlight
 *       weights (hdrInvGammaGreenScale) of luma rows 4r .. 4r+3; when height
 *       is 2 more than a multiple of 4 the last of these rows covers luma
 *       rows height-4 .. height-1. Every other mask byte keeps its content.
 * linearGreen: receives width x height elements, invGammaG of each pixel's
 *       8-bit green (0..1023 for tables in range); the same for any frameIndex.
 * height: even, at least 4.  width: a multiple of 4, at least 16.
 * frameIndex: 1 also builds the mask; any other value: green only.
 * chromaOrder: 0 Cr first, any other value Cb first.
 *
 * Returns HDR_SUCCESS, or HDR_NO_MEMORY when a working buffer cannot be
 * obtained: then one line "hdrTwoColorGammaInverseMaskH2V2: Memory allocation
 * failed" is logged and linearGreen and mask are left unchanged.
 */
HDR_API int32_t hdrTwoColorGammaInverseMaskH2V2(
    const uint8_t *luma, const uint8_t *chroma, const uint32_t *invGammaR,
    const uint32_t *invGammaG, const uint32_t *invGammaB, uint8_t *mask, uint16_t *linearGreen,
    uint32_t height, uint32_t width, uint32_t frameIndex, uint32_t chromaOrder);

/**
 * Converts a band of rows, taken as a complete image (its first and last
 * luma rows use its first and last chroma rows alone), to linear R, G, B.
 *
 * luma: the band's first luma row (rows x width bytes).
 * chroma: the band's first chroma row (rows / 2 chroma rows).
 * invGammaR, invGammaG, invGammaB: inverse-gamma tables, 256 entries each.
 * r, g, b: receive rows x width elements each: the linear levels (mode 1,
 *       0..1023) or the levels times ratio / 16, rounded, kept to 12 bits
 *       (mode 2, 0..4095); any other mode leaves the 8-bit codes of
 *       hdrYuvtorgb in them (see hdrInvGammaRGB).
 * rows: even, at least 2.  width: a multiple of 4, at least 16.
 * mode: 1 or 2.  ratio: exposure ratio in sixteenths (low 16 bits used),
 *       mode 2 only.  chromaOrder: 0 Cr first, any other value Cb first.
 *
 * Returns HDR_SUCCESS, or HDR_NO_MEMORY when a working buffer cannot be
 * obtained: then one line "hdrTwoColorGammaInverseH2V2: Memory allocation
 * failed" is logged and r, g, b are left unchanged.
 */
HDR_API int32_t hdrTwoColorGammaInverseH2V2(const uint8_t *luma, const uint8_t *chroma,
                                            const uint32_t *invGammaR, const uint32_t *invGammaG,
                                            const uint32_t *invGammaB, uint16_t *r, uint16_t *g,
                                            uint16_t *b, uint32_t rows, uint32_t width,
                                            int32_t mode, uint32_t ratio, uint32_t chromaOrder);

/* ---------------------------------------------------------------------------
 * Fused R, G, B back to YCbCr 4:2:0 with 16-bit samples.
 * ------------------------------------------------------------------------- */

/**
 * Converts gamma-encoded R, G, B planes to 16-bit luma and one signed chroma
 * pair per 2 x 2 block (full-range BT.601, Q8). For every pixel
 *   Y = (77 R + 150 G + 29 B + 128) >> 8,
 * and with SR, SG, SB the sums of the block's four R, G, B values,
 *   Cr = (128 SR - 107 SG - 21 SB + 512) >> 10,
 *   Cb = (-43 SR - 85 SG + 128 SB + 512) >> 10
 * (arithmetic shifts: the block mean converted and rounded to nearest once).
 * Nothing is clamped and no +128 offset is added: levels 0..1023 give Y in
 * 0..1023 and Cr, Cb in -511..512. The block sums are carried in 16 bits, so
 * the chroma is exact for levels up to 16383; above that the sums wrap
 * modulo 65536 (still well defined, never out of bounds).
 *
 * luma:   receives rows x width elements, row pitch width.
 * chroma: receives rows / 2 chroma rows of width elements (width / 2 pairs,
 *         Cr then Cb when chromaOrder is 0, Cb then Cr otherwise), pitch width.
 * r, g, b: rows x width elements each, row pitch width, read only.
 * rows:   even, at least 2 (rows are taken in pairs; an odd last row is
 *         neither read nor written; below 2 writes nothing).
 * width:  a multiple of 4 in the two-frame pipeline; any even width of 2 or
 *         more is converted (an odd last column is neither read nor written;
 *         below 2 writes nothing).
 * Outputs must not overlap the inputs. Re-entrant, allocates nothing, writes
 * exactly the elements named above; nothing is checked.
 */
HDR_API void hdrColorConvertH2V2(uint16_t *luma, int16_t *chroma, const uint16_t *r,
                                 const uint16_t *g, const uint16_t *b, int32_t rows, int32_t width,
                                 uint32_t chromaOrder);

/* ---------------------------------------------------------------------------
 * x4 mask upsampler.
 * ------------------------------------------------------------------------- */

/**
 * Enlarges a quarter-resolution byte image four times in each direction by
 * truncating bilinear interpolation, in bands of four destination rows.
 * Source sample (j, k) stands for destination pixel (4j, 4k); pixel
 * (4j + p, 4k + q), p and q in 0..3, is
 *   ((4-p)(4-q) S(j,k) + p(4-q) S(j+1,k) + (4-p)q S(j,k+1) + pq S(j+1,k+1)) / 16
 * rounded down, with the last source column and row repeated past the edge:
 * the rightmost four columns blend only vertically, the bottom four rows only
 * horizontally, and the bottom-right 4 x 4 block repeats the last sample.
 *
 * Band walk: starting at startRow, every band row .. row + 3 with row below
 * both endRow and dstHeight - 4 is written from source rows row / 4 and
 * row / 4 + 1; the image's last band (rows dstHeight - 4 .. dstHeight - 1,
 * from the last source row alone) is written when the walk reaches it and
 * endRow lies beyond its first row by 2 or more. With bounds that are
 * multiples of 4 a call writes destination rows startRow ..
 * min(endRow, dstHeight) - 1 and nothing else; a startRow at or past
 * dstHeight writes nothing.
 *
 * src:       the source image, srcWidth x dstHeight / 4 bytes, pitch srcWidth,
 *            read only.
 * dst:       where destination row startRow is written; receives whole rows of
 *            dstWidth bytes, row after row (pitch dstWidth).
 * srcWidth:  source width and row pitch; must equal dstWidth / 4.
 * srcHeight: source height (dstHeight / 4); informational, not read.
 * dstWidth:  destination width and row pitch, a multiple of 4.
 * dstHeight: full destination height, a multiple of 4.
 * startRow:  first destination row to produce, a multiple of 4.
 * endRow:    row at which to stop, above startRow.
 * Returns 0. dst must not overlap src. Re-entrant, allocates nothing;
 * the preconditions are not checked.
 */
HDR_API uint32_t hdrUpsampleScale2d(const uint8_t *src, uint8_t *dst, uint32_t srcWidth,
                                    uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                                    uint32_t startRow, uint32_t endRow);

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
HDR_API void hdrTwoFrameProjections(const hdrParams *params, hdrProjectionSet *set, uint32_t frame);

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
    uint32_t *stripe2, uint32_t *stripe3, uint32_t *stripe4, uint32_t *stripe5, uint32_t *stripe6,
    uint32_t *stripe7, int32_t width);

/**
 * Row kernel of frame 2: as hdrTwoFrameCalculateProjectionsFirstFrame, but
 * each value v is first scaled to frame 1's exposure and limited,
 * min((v * r + 8) >> 4, 1023), with r the low 16 bits of ratio (sixteenths).
 */
HDR_API const uint16_t *hdrTwoFrameCalculateProjectionsSecondFrame(
    const uint16_t *row, uint32_t *columnSums, uint32_t *stripe0, uint32_t *stripe1,
    uint32_t *stripe2, uint32_t *stripe3, uint32_t *stripe4, uint32_t *stripe5, uint32_t *stripe6,
    uint32_t *stripe7, int32_t width, uint32_t ratio);

/**
 * Releases the two blocks of each projection set: the column-sum block
 * through bandColumnSums[0] and the row-sum block through stripeRowSums[0]
 * (each only when not null) with free, so each must come from malloc, calloc
 * or realloc, as the two-frame driver's blocks do; then sets those two entries
 * to null. The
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
 *   sigma; s = 0 when var is 0. The sum, the sum of squares and var are
 *   unsigned 64-bit and wrap modulo 2^64, which only windows far beyond any
 *   image's projections reach (251 values of 707395640 wrap: var is then
 *   about 2^64 and s 0). A flat window gives all zeros, whatever s is: its var
 *   need not be 0 (sixteen 63s: var 3 - 1 = 2, s = 2^20).
 * length: at least 1; 0 writes nothing and returns 0.
 * Returns s. Allocates nothing; thread-safe.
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

/* ---- Motion estimation: motion-vector grid correction, mask reconstruction ---- */

/**
 * Least-squares projection onto planes over a 3 x 3 neighbourhood, 9 x 9
 * weights in 1/4096. With cell i = 3 row + column, x = column - 1 and
 * y = row - 1: entry 9 i + j = 4096 (1/9 + x_i x_j / 6 + y_i y_j / 6) rounded
 * to nearest. Symmetric; every row sums to 4095.
 */
HDR_API extern const int32_t correctMvMatrix[81];

/**
 * Smooths a raw 7 x 7 motion grid (whole pixels) into a corrected one.
 *
 * For each of the nine 3 x 3 neighbourhoods with top-left cell (r0, c0), r0
 * and c0 in 0, 2, 4: both components are taken in quarter pixels and fitted
 * with correctMvMatrix ((sum + 2048) >> 12); twice, the value with the
 * largest |value - fit| (first in cell order; the horizontal one when the
 * two components tie) is replaced by its fit and the component refitted.
 * The final fits, converted to whole pixels with halves rounded away from
 * zero, are summed per cell; cells in rows or columns 2 and 4 (shared by two
 * or four neighbourhoods) are then divided by 2 or 4, truncating toward zero.
 * A planar grid with values within +-512 comes back unchanged.
 *
 * raw:       the measured grid, read only.
 * corrected: receives all 98 values. Must not overlap raw.
 * Sums are formed in 64 bits: no input overflows, and the results are those
 * of 32-bit arithmetic wherever that would not wrap (any grid the correlation
 * can measure). Cannot fail, allocates nothing, keeps no state; safe on any
 * thread.
 */
HDR_API void hdrTwoFrameCorrectMotionVector(const hdrMotionGrid *raw, hdrMotionGrid *corrected);

/**
 * Grayscale reconstruction by dilation, 4-connectivity, of the bordered
 * quarter-resolution ghost mask: every pixel of the interior gets the largest
 * value v for which a 4-connected path of mask values >= v joins it to the
 * marker's seeds. With the two-frame set-up (inner ring 255 in both images,
 * marker interior 0, outer ring 0 in both) this fills every region of higher
 * values that is enclosed by lower ones up to the level of its lowest
 * barrier towards the image edge.
 *
 * Both images are (rows + 4) x (cols + 4) bytes, row stride cols + 4, pixel
 * (y, x) at byte y (cols + 4) + x: the interior is rows 2 .. rows + 1 and
 * columns 2 .. cols + 1, the inner ring the rows and columns 1 and rows + 2 /
 * cols + 2 around it, the outer ring rows 0 and rows + 3 and columns 0 and
 * cols + 3.
 *
 * mask:   the mask image (read). On success its first rows x cols bytes are
 *         overwritten with the reconstructed interior, row stride cols, no
 *         border; the bytes after them keep their values.
 * marker: the marker image (read and written). On success it holds the
 *         reconstruction over the interior and the inner ring; the outer ring
 *         is unchanged. A marker above the mask is first lowered to it, and
 *         the outer ring's marker values act as fixed seeds, so the result is
 *         the reconstruction under the mask of min(marker, mask) whatever the
 *         images hold; nothing outside the bordered images is touched.
 * rows:   height / 4 of the frame; cols: width / 4.
 *
 * The two images must not overlap.
 *
 * Allocates about 12 (rows + 2) (cols + 2) + (rows + 4) (cols + 4) bytes
 * plus 66 KiB (seeds, waiting pixels, the flood's queue, flags), released
 * before it returns. The flood takes the grey levels from the highest down
 * and raises each pixel at most once, so the work is linear in the pixels
 * whatever the mask holds; a mask of noise, whose paths wind at every pixel,
 * still takes many times as long as a realistic one. Returns HDR_SUCCESS, or
 * HDR_NO_MEMORY with both images unchanged when that memory cannot be
 * obtained or the bordered image has more than 2^32 - 1 bytes. Keeps no
 * state; calls on distinct images may run at once.
 */
HDR_API int32_t hdrReconstruct(uint8_t *mask, uint8_t *marker, uint32_t rows, uint32_t cols);

/* ---- Two-frame tone mapping: fused 16-bit image to the 8-bit output ---- */

/**
 * The limiter's allowance of the two-frame tone map: the same 128 values as
 * curveNew, falling from 1024 to 4.
 */
HDR_API extern const uint32_t curveNewTwoFrame[128];

/**
 * Tone-maps the fused 16-bit image into the 8-bit YCbCr 4:2:0 output planes
 * by block-histogram tone mapping: two worker threads count the 64 block
 * histograms (rows split by block rows 0..3 and 4..7); the calling thread
 * turns each into a tone curve (hdrTonemapIntraFilterHistogram four times,
 * hdrTonemapHistogramNorm, hdrTonemapContrastControl with the limit table of
 * curveNewTwoFrame) and smooths them as hdrHistogramProcess does; then two
 * worker threads remap the upper and the lower stripe (hdrTwoFrameEqualize).
 *
 * params: Read: frame2Luma (the fused luma, width x height 16-bit values,
 *   0..1023), frame2Chroma (the fused chroma, width x height / 2 signed
 *   16-bit values in pairs), both 16-bit aligned; frame1Luma (width x height
 *   bytes) and frame1Chroma (width x height / 2 bytes), the output planes,
 *   written whole; width, height. Written: histograms (left pointing at a
 *   released grid: do not use), stripeStart and stripeEnd (scratch); nothing
 *   else.
 * Threads: starts up to four workers, at most two at a time, and joins every
 *   one it started before returning. Allocates two 256-KiB grids and three
 *   4-KiB tables for the call, plus each remap worker's buffers. Logs
 *   "Profiling: HDR  Compute histogram %ld microseconds\n" after the counting
 *   and "Profiling: HDR  Histogram processing done %ld microseconds\n" after
 *   the smoothing, with the microseconds since td1 (the start of the latest
 *   hdrTwoFrameCore call).
 * Returns HDR_SUCCESS; HDR_FAILURE, touching nothing, for a null params or
 *   plane, a misaligned 16-bit plane, a width or height of 0 or odd, or a
 *   width or height that does not fit the block grid (the rule given with
 *   hdrSingleFrameEqualize: every size up to 30834, some larger ones);
 *   HDR_NO_MEMORY when one of
 *   its buffers cannot be obtained (before any plane is written);
 *   HDR_FAILURE when a worker cannot be started (logging "hdrTwoFrameCore:
 *   histogram thread create failed %d\n" or "hdrTwoFrameCore: equalize
 *   thread create failed %d\n" with the worker number 0 or 1); HDR_NO_MEMORY
 *   when a remap worker could not obtain its buffers and HDR_FAILURE when it
 *   failed otherwise (HDR_FAILURE when both meet). A remap failure is found
 *   after the workers ran, so the other stripe, or an earlier thread start's
 *   stripe, may already be written.
 */
HDR_API int32_t hdrTwoFrameTonemap(hdrParams *params);

/**
 * Adds the pixels of rows firstRow .. min(endRow, height) - 1 of a fused
 * 16-bit luma plane to the block histograms of `histograms` (64 x 1024
 * values; not cleared first): bin v of block (r, c) at
 * histograms[(8 r + c) * 1024 + v] for a sample v (samples above 1023 count
 * in bin 1023). With bh = (height + 7) / 8 and bw = (width + 7) / 8, the block
 * row starts at firstRow / bh and advances every bh rows from firstRow; pixel
 * pairs (x, x + 1), x even, both count in block column floor(x / bw) (x / 2
 * when bw is 1), so a pair straddling a block border counts left of it.
 * luma: rows of width samples (read). Does nothing for a null pointer, a
 * width of 0 or odd, or an empty row range. Allocates nothing (uses 32 KiB
 * of stack); concurrent calls may add to disjoint block rows of one grid.
 */
HDR_API void hdrTwoFrameHistogram(const uint16_t *luma, uint32_t *histograms, uint32_t height,
                                  uint32_t width, uint32_t firstRow, uint32_t endRow);

/**
 * Thread start routine of one histogram worker: calls hdrTwoFrameHistogram
 * (frame2Luma, histograms, height, width, stripeStart, stripeEnd) of the
 * record copy `arg`. Returns null.
 */
HDR_API void *hdrTwoframeHistogramThread(void *arg);

/**
 * Thread start routine of one remap worker: calls hdrTwoFrameEqualize on the
 * record copy `arg` and drops its result. Returns null.
 */
HDR_API void *hdrTwoframeEqualizeThread(void *arg);

/**
 * Remaps one stripe of the fused 16-bit image into the 8-bit output planes.
 * Each luma sample v of rows stripeStart .. min(height, stripeEnd) - 1 (v
 * indexes the curves directly; above 1023 it reads as 1023) is passed
 * through the tone curves of the four nearest blocks, blended bilinearly
 * with weights in 32nds, and divided by 4096; a result above 255 is written
 * as 255. After each odd row y, the chroma row y / 2 is scaled by the luma
 * gain of each pair's bottom-right pixel (about 255 out / (v + 1), 64 being
 * unchanged) through hdrTwoFrameChromaProcess.
 *
 * params: the record copy of one worker. Read: histograms (64 x 1024 tone
 *   curves, read only), frame2Luma and frame2Chroma (as for
 *   hdrTwoFrameTonemap), width, height, stripeStart, stripeEnd. Written: the
 *   stripe's rows of frame1Luma and their chroma rows of frame1Chroma. No
 *   field is written. A stripe starting on an even row owns the chroma rows
 *   of its odd rows alone.
 * Threads: two calls may run at once on disjoint stripes of the same planes.
 * Allocates one block of about 72 KiB + 5 x width bytes for the call.
 * Returns HDR_SUCCESS (also for an empty stripe); HDR_FAILURE, touching
 * nothing, for a null histograms pointer or any record hdrTwoFrameTonemap
 * rejects; HDR_NO_MEMORY, touching nothing, when its block cannot be
 * allocated.
 */
HDR_API int32_t hdrTwoFrameEqualize(hdrParams *params);

/**
 * Chroma of one row pair to 8 bits: for value i (pair i / 2) with the gain
 * g = gains[i / 2] limited to 64..192, out = ((c * 257 * g + 32768) >> 16)
 * + 128, limited to 0..255 (about c * g / 255 + 128: g = 64 brings a 10-bit
 * scale chroma to 8 bits).
 *
 * chromaIn: count signed 16-bit values (read). chromaOut: receives exactly
 * count bytes. gains: (count + 1) / 2 values (read). count: any value; 0 or
 * less writes nothing. Allocates nothing; re-entrant. Outputs must not
 * overlap inputs.
 */
HDR_API void hdrTwoFrameChromaProcess(const int16_t *chromaIn, uint8_t *chromaOut,
                                      const uint16_t *gains, int32_t count);

/* ---- Motion-compensated fusion: kernels and the stripe stage ---- */

/**
 * Writes the arithmetic sequence out[i] = start + i * step, i = 0 .. count - 1,
 * in 32-bit two's-complement arithmetic: a sum past 2^31 wraps, nothing
 * saturates. The fusion passes motion values in Q20 (value x 2^20).
 *
 * out:   receives exactly count values (none when count <= 0); nothing
 *        after them is touched, for any count.
 * Re-entrant, allocates nothing, cannot fail.
 */
HDR_API void hdrTwoFrameInterpolateMv(int32_t start, int32_t step, int32_t count, int32_t *out);

/**
 * As hdrTwoFrameInterpolateMv, but stores each value v = start + i * step
 * (wrapping as above) rounded from Q20 to whole units:
 *   out[i] = floor((v + 2^19) / 2^20),
 * the addition made without overflow, so halves round towards plus infinity
 * (2^19 gives 1, -2^19 gives 0, -2^19 - 1 gives -1) and every result lies in
 * -2048 .. 2048.
 *
 * out:   receives exactly count values (none when count <= 0).
 * Re-entrant, allocates nothing, cannot fail.
 */
HDR_API void hdrTwoFrameInterpolateMvRounded(int32_t start, int32_t step, int32_t count,
                                             int32_t *out);

/**
 * Blends three destination planes (frame 1) with three source planes (the
 * compensated frame 2) under a per-pixel weight w of the destination:
 *   t = dst * w + src * (255 - w)   (samples taken as signed 16-bit values),
 *   dst = the low 16 bits of (t * 257 + 32768) >> 16
 * (t * 257 wraps in 32 bits, the rounding addition does not): the
 * fixed-point division by 255, exact for samples 0..32767. Plane k of the
 * destination pairs with plane k of the source. Worked values (dst, src, w):
 * (1000, 0, 128) -> 502; (100, 200, 1) -> 200; (4095, 0, 255) -> 4095.
 *
 * Pixels go in groups of four, whose weights are read as one word:
 *  - all four weights 255: the group is skipped, neither the source nor the
 *    destination is read or written (so the caller need not fill the source
 *    there);
 *  - all four weights 0: the three source groups are copied to the
 *    destinations;
 *  - otherwise the blend above is applied to the four pixels.
 * A trailing group of 1 to 3 pixels (count not a multiple of 4) takes the
 * same shortcuts on the weights it has.
 *
 * weights:          count bytes, read only.
 * dst0, dst1, dst2: count samples each, read and written.
 * src0, src1, src2: count samples each, read only.
 * count:            pixels; exactly these are processed, nothing after them
 *                   is touched; <= 0 does nothing.
 * The source and destination planes must not overlap. Re-entrant, allocates
 * nothing, cannot fail.
 */
HDR_API void hdrTwoFrameCombine(const uint8_t *weights, uint16_t *dst0, uint16_t *dst1,
                                uint16_t *dst2, const uint16_t *src0, const uint16_t *src1,
                                const uint16_t *src2, int32_t count);

/**
 * The fusion stage of the two-frame pipeline for one stripe of rows: blends
 * frame 1 with the exposure-scaled, motion-compensated frame 2 under the
 * upsampled reconstructed mask and writes the result as 16-bit YCbCr 4:2:0.
 * The two-frame driver runs two at once, stripe 0 (rows 0 .. S0 - 1,
 * S0 = (height / 2 + 16) & ~15) and stripe 1 (S0 .. height - 1).
 *
 * Reads from params: frame1Luma, frame1Chroma, frame2Luma, frame2Chroma
 * (8-bit 4:2:0, luma pitch width, one chroma row of width bytes per two
 * luma rows); width, height, mvRangeDivisor, lumaRatio, chromaOrder;
 * invGammaR/G/B (256 entries) and gammaR/G/B (4096 entries); motionVectors
 * (an hdrMotionGrid of 98 values, whole pixels); mask (the reconstructed
 * mask: its first (height / 4) x (width / 4) bytes, pitch width / 4, no
 * border); stripeStart and stripeRows. The record is not modified.
 *
 * Per pixel (x, y) of the stripe:
 *  - frame 1 in linear RGB (hdrTwoColorGammaInverseH2V2, mode 1, in blocks
 *    of 16 rows from stripeStart) and the weight w of the mask upsampled by
 *    hdrUpsampleScale2d;
 *  - the displacement (DX, DY) interpolated from the grid: down each grid
 *    column in Q20 (grid row k at image row (k + 1) rowPitch, extended
 *    linearly above the first and below the last), then across each row,
 *    rounded to whole pixels (grid column k at image column (k + 1) colPitch),
 *    rowPitch = (height + 7) >> 3, colPitch = (width + 7) >> 3;
 *  - when w is not 255, the compensated frame-2 sample: frame 2 at
 *    (x + DX, y + DY) when that lies inside the image and its row within
 *    y0 - M .. y0 + M - 1 of the block starting at y0 (the ring of frame-2
 *    rows the stage holds, converted by hdrTwoColorGammaInverseH2V2 in mode 2
 *    with lumaRatio), otherwise frame 2 at (x, y). The margin is
 *    M = (height / (mvRangeDivisor / 9) + 24) & ~15;
 *  - hdrTwoFrameCombine of the two, hdrGammaConvert, and hdrColorConvertH2V2.
 * Output: luma row y to frame1Linear + y * width, the chroma row of luma rows
 * y, y + 1 (y even) to frame2Linear + (y / 2) * width as signed pairs.
 * Only the stripe's rows of the two buffers are written.
 *
 * Supported records (anything else returns HDR_FAILURE and writes nothing):
 * every pointer above non-null; width and height multiples of 4 with
 * width x height below 2^32; mvRangeDivisor of at least 9; rowPitch,
 * colPitch, height - 6 rowPitch and width - 6 colPitch at least 16; both
 * driver stripes at least 16 rows and M <= height - S0 (about 124 x 124 and
 * mvRangeDivisor of about 27 or more for large images); a stripe of at
 * least 16 rows, starting at a multiple of 4 and ending inside the image,
 * with its rows stripeStart - M .. stripeStart + M - 1 inside the image
 * unless stripeStart is 0; every inverse-gamma and gamma entry at most 1023.
 * Grid values may be anything: out of +-2047 they wrap (as 32-bit Q20
 * arithmetic does) and the fetch rule keeps every read inside the frame.
 *
 * Frame 2 is converted in the bands of the ring's refill schedule (the top
 * stripe's prefill of rows 0 .. M - 1, otherwise 16-row bands from
 * stripeStart - M), each band only when a fetch of a pixel whose weight is
 * not 255 can read it: a stripe whose mask is all 255 converts no frame-2
 * row, and the values are those of the full schedule.
 *
 * Returns HDR_SUCCESS; HDR_NO_MEMORY when its working buffers (about
 * (12 M + 216) x width + 56 x height bytes) cannot be obtained, then
 * nothing is written, or when a converter inside it runs out of memory, then
 * the stage stops at once (blocks before it may have been written) and
 * releases everything; HDR_FAILURE for an unsupported record. Keeps no
 * state; calls on different stripes of the same buffers may run at once.
 */
HDR_API int32_t hdrTwoFrameMotionCorrection(hdrParams *params);

/* ---- Two-frame pipeline ---- */

/**
 * Profiling clock of the two-frame pipeline: td1 holds the start of the
 * latest hdrTwoFrameCore call, td2 the time of its latest profiling line; tz
 * is passed along and never read. Process-wide and informational only: the
 * logged microseconds are measured from each call's own start, so calls that
 * run at the same time log their own times. Written under a lock by the
 * library; read them only when no two-frame call runs. Calls of the
 * integrator API (taviro_hdr_api.h) never write them.
 *
 * These three names belong to the library: an application must not define
 * td1, td2 or tz itself. The shared library's writes would land in the
 * application's own variable of that name (the names are preemptible, so
 * that an application reading them sees the library's values), and a
 * static link would find the name defined twice.
 */
HDR_API extern struct timeval td1;
HDR_API extern struct timeval td2;
HDR_API extern struct timezone tz;

/**
 * Fuses two 8-bit YCbCr 4:2:0 exposures of one scene (frame 1 the reference,
 * frame 2 darker) into one tone-mapped frame written over frame 1.
 *
 * Phases, each ended by joining its workers (at most two run at a time):
 *  1. both frames to linear green (hdrTwoColorGammaInverseMaskH2V2), frame 1
 *     with its highlight mask on a worker, frame 2 on the calling thread,
 *     which then also converts the last third of frame 1's rows (the same
 *     values, shared out so that neither side waits long);
 *  2. the exposure ratio (hdrTwoFrameGetRatio) when ratioMode is 1 or
 *     lumaRatio is 0, else lumaRatio as given;
 *  3. the band projections of both frames (hdrTwoFrameProjections), frame 1
 *     on a worker;
 *  4. the mask reconstruction (hdrReconstruct) on a worker while the calling
 *     thread runs the 98 correlations (hdrTwoFrameCorrelation) into a 7 x 7
 *     motion grid and corrects it (hdrTwoFrameCorrectMotionVector);
 *  5. the fusion (hdrTwoFrameMotionCorrection) in two stripes on two
 *     workers, rows 0 .. S0 - 1 and S0 .. height - 1, S0 =
 *     (height / 2 + 16) & ~15;
 *  6. the tone map of the fused 16-bit frame into frame 1's planes
 *     (hdrTwoFrameTonemap, with its own two-thread phases).
 * A profiling line (priority 6, tag "taviro") with the microseconds since
 * the call's start is logged after each phase that completes.
 *
 * params: the caller's record.
 *   Read: frame1Luma, frame2Luma (width x height bytes), frame1Chroma,
 *   frame2Chroma (height / 2 rows of width bytes, interleaved pairs in
 *   chromaOrder: 0 Cr first, else Cb first), width, height, ratioMode,
 *   mvRangeDivisor, lumaRatio, the six gamma-table pointers (invGammaR/G/B:
 *   256 entries, gammaR/G/B: 4096 entries), chromaOrder. frame2Luma and
 *   frame2Chroma are only read; frame1Luma and frame1Chroma receive the
 *   output, same layout.
 *   Written: lumaRatio (the estimate, when one is made: the ratio used),
 *   ratioLowThreshold, ratioHighThreshold, stripeStart, stripeEnd and
 *   stripeRows (scratch). frame1Linear, frame2Linear, mask, marker,
 *   motionVectors and histograms are the library's: whatever the caller left
 *   there is overwritten (never released), and every call that passes the
 *   record check returns with all six null. The four plane pointers are
 *   changed during the call and hold the caller's values again on return,
 *   on every path. frameIndex, projectionSet, chromaFormat and the reserved
 *   words are neither read nor written.
 * result: receives
 *   HDR_SUCCESS: the output planes hold the fused, tone-mapped frame;
 *   HDR_FAILURE: the record was rejected (below; one log line "hdrTwoFrameCore:
 *     record rejected, ..." naming the reason, and nothing is allocated,
 *     started or written, the record included), a caller-supplied lumaRatio
 *     above 63 (when ratioMode is not 1), a worker thread could not be
 *     started, a correlation failed, or a stage failed for another reason;
 *   HDR_NO_MEMORY: a working buffer of the driver or of a stage could not be
 *     obtained, and nothing else failed.
 *   A failure found before the tone map leaves the caller's planes
 *   unchanged; a failure inside the tone map (its own memory or threads) may
 *   leave some output rows written. When params is null, HDR_FAILURE is
 *   written and one line logged; when result is null the call returns at
 *   once and touches nothing.
 *
 * Supported records (everything else is rejected):
 *   - no null plane or gamma-table pointer;
 *   - width a multiple of 4, at most 29104 (the tone map's column runs);
 *     height a multiple of 4, at most 30832 (the tone map's block grid);
 *     2 x width x height at most 2^32 - 1;
 *   - the fusion's limits: mvRangeDivisor at least 9; with
 *     rowPitch = (height + 7) >> 3 and colPitch = (width + 7) >> 3, each of
 *     rowPitch, colPitch, height - 6 rowPitch and width - 6 colPitch at
 *     least 16 (so width and height of at least 124); both stripes at
 *     least 16 rows; and the margin
 *     M = (height / (mvRangeDivisor / 9) + 24) & ~15 at most height - S0;
 *   - the search ranges within their windows: height / mvRangeDivisor at
 *     most width / 4 and width / mvRangeDivisor at most height / 4;
 *   - every inverse-gamma and gamma entry at most 1023.
 * For example 640 x 480, 1920 x 1080 and 4000 x 3000 take any
 * mvRangeDivisor of 27 or more, 124 x 124 one of 36 or more.
 *
 * Memory: two linear frames of 2 x width x height bytes each for the whole
 * call, projection blocks of 64 x (width + height) bytes, two
 * (width / 4 + 4) x (height / 4 + 4) byte masks, and the stages' own
 * buffers. Nothing is kept between calls.
 *
 * Threads: starts up to two workers at a time and joins every one it
 * started before it returns. The caller's planes and tables must not be
 * changed or released during the call. Calls on different records and
 * planes may run at the same time.
 */
HDR_API void hdrTwoFrameCore(hdrParams *params, int32_t *result);

/**
 * Thread start routine of the frame-1 conversion: calls
 * hdrTwoColorGammaInverseMaskH2V2 with the record copy's frame1Luma,
 * frame1Chroma, invGammaR/G/B, mask, frame1Linear, height, width, frameIndex
 * and chromaOrder, and logs "hdrTwoframeColorCorrectionThread: failed"
 * (priority 6, tag "taviro") when that fails. arg: an hdrParams. Returns null;
 * the status is not reported (the driver uses a routine of its own that
 * carries it back).
 */
HDR_API void *hdrTwoframeColorCorrectionThread(void *arg);

/**
 * Thread start routine of one frame's projections: calls
 * hdrTwoFrameProjections(arg, arg->projectionSet, arg->frameIndex), which
 * cannot fail. arg: an hdrParams. Returns null.
 */
HDR_API void *hdrTwoframeProjectionThread(void *arg);

/**
 * Thread start routine of the mask reconstruction: calls
 * hdrReconstruct(mask, marker, height / 4, width / 4) on the record copy
 * and logs "hdrTwoframeImfillThread: failed" when that fails. arg: an
 * hdrParams. Returns null; the status is not reported.
 */
HDR_API void *hdrTwoframeImfillThread(void *arg);

/**
 * Thread start routine of one fusion stripe: calls
 * hdrTwoFrameMotionCorrection(arg) and logs
 * "hdrTwoframeMotionCorrectionThread: failed" when that fails. arg: an
 * hdrParams. Returns null; the status is not reported.
 */
HDR_API void *hdrTwoframeMotionCorrectionThread(void *arg);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIRO_HDR_H_ */
