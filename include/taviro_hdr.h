/*
 * taviro_hdr.h: the C interface of libtaviro_hdr_lib, a library that makes
 * high-dynamic-range still images from 8-bit YCbCr frames held in memory.
 *
 * Integer fixed point throughout: every function gives the same values, bit
 * for bit, on every CPU. The library reads no files and keeps no state
 * between calls except the log callback and the profiling clock.
 *
 * Conventions of every declaration below:
 *  - Image planes are tightly packed (row pitch = the row's width), owned by
 *    the caller, and never kept after a call returns.
 *  - Functions that report a status return or write HDR_SUCCESS,
 *    HDR_FAILURE or HDR_NO_MEMORY; kernels return nothing.
 *  - Kernels check nothing: their preconditions (sizes, value ranges) are the
 *    caller's to keep, and the library's own callers keep them.
 */
#ifndef TAVIRO_HDR_H_
#define TAVIRO_HDR_H_

#include <stddef.h>
#include <stdint.h>

#define TAVIRO_HDR_VERSION_MAJOR 0
#define TAVIRO_HDR_VERSION_MINOR 1
#define TAVIRO_HDR_VERSION_PATCH 0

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
 * calls start; safe at any time (the pair is swapped atomically).
 * The single-frame pipeline's console messages are not log lines: they stay
 * on standard output.
 */
typedef void (*hdrLogCallback)(int priority, const char *tag, const char *message,
                               void *user);
HDR_API void hdrSetLogCallback(hdrLogCallback callback, void *user);

/* Declarations under development, merged here as each lands. */
#include "wip/a1_singleframe.h"
#include "wip/a2_equalize.h"
#include "wip/b1_motion.h"
#include "wip/b2_reconstruct.h"
#include "wip/c1_color.h"
#include "wip/c2_upsample.h"

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIRO_HDR_H_ */
