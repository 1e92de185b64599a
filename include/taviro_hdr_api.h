/*
 * taviro_hdr_api.h: the integrator interface of libtaviro_hdr_lib, for the
 * two jobs an application has: tone-map one frame in place, and fuse two
 * exposures into one. It sits beside taviro_hdr.h (the parameter record and
 * every stage) and runs the same pipelines, with the same output bit for bit;
 * it adds row strides, named layouts, per-call options, a log sink per call
 * and status codes with texts. C99; stable: later versions only append
 * fields to hdrOptions (its `size` tells which) and values to the enums.
 *
 * Ownership: the caller owns every frame, plane, table and options struct it
 * passes; the library keeps no pointer to any of them after a call returns
 * and frees nothing of the caller's.
 *
 * Threads: every function may be called from any thread, and calls on
 * different frames may run at the same time. A call runs synchronously:
 * with the default options it starts up to two worker threads at a time and
 * joins all of them before it returns. The planes and tables of a call must
 * not be changed or freed until it returns.
 */
#ifndef TAVIRO_HDR_API_H_
#define TAVIRO_HDR_API_H_

#include <stddef.h>
#include <stdint.h>

/* The export macro and the version numbers. */
#include "taviro_hdr.h"

#ifdef __cplusplus
extern "C" {
#endif

/** What a call reports. hdrStatusString gives each a text. */
typedef enum hdrStatus {
  /** The output planes hold the result. */
  HDR_STATUS_OK = 0,
  /** A frame, option or size the call does not support; nothing was
   *  written. One log line says which (with a sink set: to the sink). */
  HDR_STATUS_BAD_ARGUMENT = 1,
  /** A working buffer could not be obtained (the library's own or a packed
   *  copy of a strided plane). */
  HDR_STATUS_OUT_OF_MEMORY = 2,
  /** A worker thread could not be started. */
  HDR_STATUS_THREAD_START = 3,
  /** A stage failed for another reason. */
  HDR_STATUS_INTERNAL = 4
} hdrStatus;

/** A static text for a status ("ok", "bad argument", ...); "unknown status"
 *  for any other value. Never null. */
HDR_API const char *hdrStatusString(int status);

/** The library's version as (major << 16) | (minor << 8) | patch, at run
 *  time; compare it with TAVIRO_HDR_VERSION_NUMBER of the header compiled in. */
HDR_API uint32_t hdrVersion(void);
#define TAVIRO_HDR_VERSION_NUMBER                                                  \
  (((uint32_t)TAVIRO_HDR_VERSION_MAJOR << 16) | ((uint32_t)TAVIRO_HDR_VERSION_MINOR << 8) | \
   (uint32_t)TAVIRO_HDR_VERSION_PATCH)

/**
 * Frame layouts: a luma plane of one byte per pixel and a semi-planar
 * chroma plane of interleaved byte pairs, the pair order in the name
 * (CbCr: Cb first).
 *
 *   layout              subsampling  chroma rows   bytes per chroma row
 *   NV12, NV21          4:2:0        height / 2    width
 *   NV16, NV61          4:2:2        height        width
 *   SP440_CBCR/_CRCB    4:4:0        height / 2    2 x width
 *   NV24, NV42          4:4:4        height        2 x width
 *
 * Divisions truncate. Tone mapping takes every layout; fusion takes NV12
 * and NV21. 0 is no layout, so a zeroed hdrFrame is refused.
 */
typedef enum hdrLayout {
  HDR_LAYOUT_NV12 = 1,
  HDR_LAYOUT_NV21 = 2,
  HDR_LAYOUT_NV16 = 3,
  HDR_LAYOUT_NV61 = 4,
  HDR_LAYOUT_SP440_CBCR = 5,
  HDR_LAYOUT_SP440_CRCB = 6,
  HDR_LAYOUT_NV24 = 7,
  HDR_LAYOUT_NV42 = 8
} hdrLayout;

/**
 * Plane sizes of a tightly packed frame of a layout: luma bytes (width x
 * height), chroma bytes, chroma rows and bytes per chroma row, each written
 * when its pointer is not null. Returns HDR_STATUS_BAD_ARGUMENT, writing
 * nothing, for an unknown layout; any width and height are measured, even
 * ones the pipelines refuse. Logs nothing.
 */
HDR_API hdrStatus hdrPlaneBytes(uint32_t layout, uint32_t width, uint32_t height,
                                size_t *lumaBytes, size_t *chromaBytes, size_t *chromaRows,
                                size_t *chromaRowBytes);

/**
 * One frame in the caller's memory.
 *
 * Row y of the luma starts at luma + y x lumaStride, chroma row r at
 * chroma + r x chromaStride. A stride of 0 means tightly packed (width for
 * the luma, the layout's chroma row bytes); a stride must otherwise be at
 * least the row's bytes. Planes must not overlap.
 *
 * Cost: a packed plane is processed where it is (no copy). A plane with a
 * larger stride is copied into a packed buffer from the library's allocator
 * (its packed size, hdrPlaneBytes) for the call and, for an output plane,
 * copied back row by row when the call succeeds; only the rows' bytes are
 * written, never the padding, and after a failure the caller's rows are as
 * they were. At 4000 x 3000 NV21 that is a 12 MB luma and a 6 MB chroma
 * buffer, each read once and written once more.
 */
typedef struct hdrFrame {
  /** Luma plane; the output luma when the frame is written. */
  uint8_t *luma;
  /** Interleaved chroma pairs in the layout's order and subsampling. */
  uint8_t *chroma;
  /** Bytes from one luma row to the next; 0: width. */
  size_t lumaStride;
  /** Bytes from one chroma row to the next; 0: the layout's row bytes. */
  size_t chromaStride;
  /** Size in pixels. Tone mapping: an even width from 2 and a height from
   *  1, each up to 30834 (and a few larger sizes the block grid fits, see
   *  hdrSingleFrameEqualize in taviro_hdr.h). Fusion: both multiples of 4, from
   *  124, width up to 29104 and height up to 30832, with further limits that
   *  depend on searchDivisor (hdrTwoFrameCore in taviro_hdr.h). */
  uint32_t width;
  uint32_t height;
  /** An hdrLayout value. */
  uint32_t layout;
} hdrFrame;

/** Priorities of the lines a sink receives (the Android log's values). */
#define HDR_LOG_PRIORITY_INFO 4  /* profiling: microseconds since the call began */
#define HDR_LOG_PRIORITY_ERROR 6 /* a failure or a refused argument */

/**
 * A per-call log sink: receives every line the call would otherwise print to
 * standard output or log (its own and its workers'), the text with its
 * newline if it has one, valid only during the callback. It runs on the
 * calling thread and on the call's worker threads, possibly several at once
 * (never with threads = 1), and must not call the library or throw. `user` is passed back unchanged; it must stay valid until the call
 * returns and may be freed then.
 */
typedef void (*hdrLogSink)(int priority, const char *line, void *user);

/**
 * Options of a call. Fill it with hdrOptionsInit, then change what you need;
 * a null options pointer means the defaults.
 */
typedef struct hdrOptions {
  /** sizeof(hdrOptions) as the caller compiled it (hdrOptionsInit sets it).
   *  A smaller value than this version's is refused; from a larger one only
   *  the fields known here are read. */
  uint32_t size;
  /** 2 (default): the pipelines' worker threads; 1: the same stages one
   *  after the other on the calling thread, starting no thread, with the same
   *  output bit for bit. Other values are refused. */
  uint32_t threads;
  /** Null (default): lines go where the record API sends them
   *  (hdrSetLogCallback's callback when set, else standard output and the
   *  log). Set: every line of this call goes to the sink and nowhere else. */
  hdrLogSink logSink;
  void *logUser;
  /** Fusion: exposure ratio of frame 1 to frame 2 in sixteenths (16: equal),
   *  1..63; 0 (default) estimates it. */
  uint32_t ratio;
  /** Fusion: the motion search covers +- height / searchDivisor rows and
   *  +- width / searchDivisor columns; 0 (default) takes 45, or the smallest
   *  larger value the frame size allows. */
  uint32_t searchDivisor;
  /** Fusion: the gamma tables, required (there is no default curve). For R,
   *  G and B: 256 entries each mapping an 8-bit code to linear 0..1023
   *  (1023: frame 1's white), and 4096 entries each mapping the fused linear
   *  range 0..4095 to a 10-bit code; every entry at most 1023. The three may
   *  point to the same table. Read during the call only. */
  const uint32_t *inverseGamma[3];
  const uint32_t *gamma[3];
} hdrOptions;

/** Sets every field to its default (size, threads = 2, the rest 0/null). */
HDR_API void hdrOptionsInit(hdrOptions *options);

/**
 * Single-frame tone mapping of `frame`, in place (the record API's
 * hdrSingleFrameCore, same output): local contrast by an 8 x 8 grid of
 * block tone curves, the chroma following the luma gain. Any layout; the
 * byte order of a pair does not matter to it.
 *
 * Returns HDR_STATUS_OK; HDR_STATUS_BAD_ARGUMENT for a null frame or plane,
 * an unknown layout, a stride below its row, bad options or a size the
 * pipeline does not take, with nothing written; HDR_STATUS_OUT_OF_MEMORY,
 * HDR_STATUS_THREAD_START or HDR_STATUS_INTERNAL, after which packed planes
 * may be partly processed (strided ones are left as they were).
 */
HDR_API hdrStatus hdrToneMapFrame(const hdrFrame *frame, const hdrOptions *options);

/**
 * Two-frame fusion (the record API's hdrTwoFrameCore, same output): frame 1
 * (the reference exposure) and frame 2 (the darker one, only read) become
 * one motion-compensated, tone-mapped frame written over frame 1. Both
 * frames NV12 or both NV21, the same size; strides may differ. Options:
 * ratio, searchDivisor and the six gamma tables (required).
 *
 * ratioUsed: when not null, receives the exposure ratio used (sixteenths)
 *   on HDR_STATUS_OK; untouched otherwise.
 * Returns as hdrToneMapFrame. On any failure frame 1 is unchanged, except
 * after a failure inside the final tone map (memory or threads), which may
 * leave some rows of packed planes written.
 */
HDR_API hdrStatus hdrFuseFrames(const hdrFrame *frame1, const hdrFrame *frame2,
                                const hdrOptions *options, uint32_t *ratioUsed);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIRO_HDR_API_H_ */
