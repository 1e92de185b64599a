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
 * with the default options its shares run on up to two worker threads at a
 * time (threads the library keeps, idle between calls), all of them done
 * before it returns. The planes and tables of a call must not be changed or
 * freed until it returns.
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
 * Cost: every plane is processed where it is, packed or padded, with no copy:
 * the stages walk the rows by their strides, read only the rows' bytes and
 * write, for an output plane, only those (never the padding). A padded frame
 * costs the same memory and time as a packed one.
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

/** The gamma presets (hdrGammaPreset). */
typedef enum hdrGammaCurve {
  /** The sRGB transfer curve. */
  HDR_GAMMA_SRGB = 1,
  /** A pure power law of exponent 2.2. */
  HDR_GAMMA_POWER_2_2 = 2
} hdrGammaCurve;

/**
 * The tables of a gamma preset, for options.inverseGamma and options.gamma
 * (one table serves R, G and B): inverseGamma (256 entries) maps an 8-bit
 * code c to the linear level floor(1023 decode(c / 255) + 1/2), 1023 being
 * frame 1's white; gamma (4096 entries) maps the whole fused linear range,
 * level l = 0..4095, to the 10-bit code floor(1023 encode(l / 4095) + 1/2),
 * so that highlights taken from the darker frame keep their detail. sRGB:
 * decode(v) = v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4, and
 * encode its inverse; power 2.2: decode(v) = v^2.2. The same tables on every
 * CPU. Either pointer may be null (that table is not written). Returns
 * HDR_STATUS_BAD_ARGUMENT for an unknown curve.
 */
HDR_API hdrStatus hdrGammaPreset(uint32_t curve, uint32_t *inverseGamma, uint32_t *gamma);

/**
 * The search divisors a fusion of width x height takes: every value from
 * *smallest up, and *defaultDivisor the one a searchDivisor of 0 picks (45,
 * or *smallest when that is larger). Returns HDR_STATUS_BAD_ARGUMENT,
 * writing nothing, for a size fusion refuses whatever the divisor. Either
 * pointer may be null.
 */
HDR_API hdrStatus hdrSearchDivisorRange(uint32_t width, uint32_t height, uint32_t *smallest,
                                        uint32_t *defaultDivisor);

/**
 * Phases of the two calls, as the diagnostics name them. Tone mapping of one
 * frame: PREPARE (the chroma rewritten to signed form on a worker beside the
 * 64 block tone curves on the calling thread), then REMAP (every pixel
 * through its curves, in two stripes on two workers). Fusion: CONVERSION,
 * RATIO, PROJECTIONS, MOTION (the 98 correlations and the grid correction on
 * the calling thread beside the mask reconstruction on a worker), FUSION (two
 * stripes on two workers), then the tone map of the fused frame: HISTOGRAM,
 * CURVES, REMAP.
 */
typedef enum hdrPhase {
  HDR_PHASE_PREPARE = 1,
  HDR_PHASE_REMAP = 2,
  HDR_PHASE_CONVERSION = 3,
  HDR_PHASE_RATIO = 4,
  HDR_PHASE_PROJECTIONS = 5,
  HDR_PHASE_MOTION = 6,
  HDR_PHASE_FUSION = 7,
  HDR_PHASE_HISTOGRAM = 8,
  HDR_PHASE_CURVES = 9
} hdrPhase;

/** One phase of a call: nanoseconds from the call's start (a monotonic
 *  clock) to the phase's beginning and end. */
typedef struct hdrPhaseLap {
  uint32_t phase; /* an hdrPhase */
  uint32_t reserved;
  int64_t beginNanos;
  int64_t endNanos;
} hdrPhaseLap;

/** One thread's share of a phase. `worker` is the worker's number (0 or 1)
 *  or HDR_CALLING_THREAD for the calling thread's own share; times are
 *  nanoseconds from the call's start: when the worker was asked to start,
 *  when it first ran, when it finished, and when the calling thread had
 *  joined it (for the calling thread's share, asked = started and joined =
 *  finished). `cpu` is the CPU it ran on when it began (-1: unknown);
 *  `onCallingThread` is 1 for a share that ran on the calling thread (with
 *  options.threads = 1 every share does). */
#define HDR_CALLING_THREAD 0xFFFFFFFFu
typedef struct hdrWorkerRun {
  uint32_t phase;
  uint32_t worker;
  int32_t cpu;
  uint32_t onCallingThread;
  int64_t askedNanos;
  int64_t startedNanos;
  int64_t finishedNanos;
  int64_t joinedNanos;
} hdrWorkerRun;

/** Where the exposure ratio of a fusion came from. */
typedef enum hdrRatioSource {
  /** options.ratio (1..63). */
  HDR_RATIO_GIVEN = 1,
  /** Estimated from the frames (0..63). */
  HDR_RATIO_ESTIMATED = 2,
  /** The estimate came out above 63 and was held at 63, the limit: frame 1
   *  is four or more times brighter, or the estimate is unreliable. */
  HDR_RATIO_LIMITED = 3,
  /** No block of the frames was usable (all dark or all saturated): 63, the
   *  limit, stands in for an estimate. */
  HDR_RATIO_NO_ESTIMATE = 4
} hdrRatioSource;

#define HDR_DIAGNOSTICS_MAX_LAPS 16
#define HDR_DIAGNOSTICS_MAX_RUNS 32

/**
 * What a call saw on the way, filled by the call on request (options.
 * diagnostics). The caller owns the struct and the buffers it points to; set
 * them up with hdrDiagnosticsInit, then point the buffers you want at memory
 * of the given sizes (null: not wanted). The call writes the buffers and the
 * fields below them when it gets that far, and sets the matching bit of
 * `written`; what a failed call did not reach stays as it was. Filling them
 * costs a copy of each buffer asked for, nothing else.
 *
 * Motion grids: 7 x 7 cells, row-major (cell (r, c) at 7 r + c), vertical and
 * horizontal displacement of frame 2 against frame 1 in whole pixels. Cell
 * (r, c) is measured on rows r x height / 8 up to (r + 2) x height / 8 and
 * columns c x width / 8 up to (c + 2) x width / 8: each covers about a
 * quarter of the frame each way, and neighbouring cells overlap by half.
 */
typedef struct hdrDiagnostics {
  /** sizeof(hdrDiagnostics) as the caller compiled it. */
  uint32_t size;
  /** HDR_DIAGNOSTICS_* bits of what the call filled. */
  uint32_t written;
  /** Fusion: (width / 4) x (height / 4) bytes, row-major: the highlight mask
   *  of frame 1 at quarter resolution as the conversion made it (255 keeps
   *  frame 1, 0 takes frame 2, values between blend), before the fill. */
  uint8_t *maskBeforeFill;
  /** Fusion: the same mask after the reconstruction filled its holes (every
   *  dark region that does not reach the border of the frame is raised to the
   *  lowest level of the brighter region around it), as the fusion weighs the
   *  frames with it after a x4 bilinear upsampling. */
  uint8_t *maskAfterFill;
  /** 64 x 1024 values: the smoothed tone curve of each of the 8 x 8 blocks,
   *  block (r, c) at (8 r + c) x 1024, entry k the output level x 4 of input
   *  level k on a 10-bit scale (single frame: of luma k / 4). */
  uint32_t *toneCurves;
  /** Fusion: width x height values, the fused luma before tone mapping
   *  (10-bit levels 0..1023). */
  uint16_t *fusedLuma;
  /** Fusion: (height / 2) rows of width values, the fused chroma pairs
   *  before tone mapping (signed, centred on 0), in frame 1's pair order. */
  int16_t *fusedChroma;
  /** Fusion: the exposure ratio used, in sixteenths, and its hdrRatioSource. */
  uint32_t ratio;
  uint32_t ratioSource;
  /** Fusion: the motion grid as the 98 correlations measured it, and after
   *  the plane fits (what the fusion uses). */
  int32_t motionRawVertical[49];
  int32_t motionRawHorizontal[49];
  int32_t motionVertical[49];
  int32_t motionHorizontal[49];
  /** The phases in the order they ran. */
  uint32_t lapCount;
  hdrPhaseLap laps[HDR_DIAGNOSTICS_MAX_LAPS];
  /** Every thread's share of every phase, in the order they were joined. */
  uint32_t runCount;
  hdrWorkerRun runs[HDR_DIAGNOSTICS_MAX_RUNS];
} hdrDiagnostics;

#define HDR_DIAGNOSTICS_MASK_BEFORE_FILL 0x1u
#define HDR_DIAGNOSTICS_MASK_AFTER_FILL 0x2u
#define HDR_DIAGNOSTICS_TONE_CURVES 0x4u
#define HDR_DIAGNOSTICS_FUSED_PLANES 0x8u
#define HDR_DIAGNOSTICS_RATIO 0x10u
#define HDR_DIAGNOSTICS_MOTION 0x20u
#define HDR_DIAGNOSTICS_TIMELINE 0x40u

/** Zeroes the struct (no buffers) and sets its size. */
HDR_API void hdrDiagnosticsInit(hdrDiagnostics *diagnostics);

/**
 * Options of a call. Fill it with hdrOptionsInit, then change what you need;
 * a null options pointer means the defaults.
 */
typedef struct hdrOptions {
  /** sizeof(hdrOptions) as the caller compiled it (hdrOptionsInit sets it).
   *  Any size from the first version's (HDR_OPTIONS_SIZE_V1) up is taken:
   *  fields beyond the caller's size take their defaults, and from a larger
   *  one only the fields known here are read. A smaller size is refused. */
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
  /** Fusion: the motion search covers +- height / searchDivisor columns
   *  sideways and +- width / searchDivisor rows up and down (each direction's
   *  range comes from the other side of the frame); 0 (default) takes 45, or
   *  the smallest larger value the frame size allows (hdrSearchDivisorRange
   *  tells both for a size). */
  uint32_t searchDivisor;
  /** Fusion: the gamma tables, required (there is no default curve). For R,
   *  G and B: 256 entries each mapping an 8-bit code to linear 0..1023
   *  (1023: frame 1's white), and 4096 entries each mapping the fused linear
   *  range 0..4095 to a 10-bit code; every entry at most 1023. The three may
   *  point to the same table. Read during the call only. */
  const uint32_t *inverseGamma[3];
  const uint32_t *gamma[3];
  /* ---- end of the first version (HDR_OPTIONS_SIZE_V1) ---- */
  /** Null (default): none. Otherwise filled as hdrDiagnostics says. */
  hdrDiagnostics *diagnostics;
  /** 0 (default): a worker thread that cannot be started has its share run
   *  on the calling thread instead, with the same output and no line (the
   *  timeline shows it, onCallingThread = 1); 1: the call fails with
   *  HDR_STATUS_THREAD_START and its line, as the record API does. Other
   *  values are refused. */
  uint32_t strictWorkers;
  /** The CPUs the worker threads run on: workerCpuCount CPU numbers as the
   *  system counts them (sched_getcpu), each one the calling thread may run
   *  on; with two or more the two workers of a phase never share one, and
   *  neither runs elsewhere. 0 (default): the library chooses, among the
   *  CPUs that share the calling thread's last cache level (all allowed ones
   *  when the system does not tell), other than the calling thread's own.
   *  Read during the call only; checked, but unused, with threads = 1. */
  uint32_t workerCpuCount;
  const uint32_t *workerCpus;
} hdrOptions;

/** The size of the first version of hdrOptions, up to its gamma tables. */
#define HDR_OPTIONS_SIZE_V1 ((uint32_t)offsetof(hdrOptions, diagnostics))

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
 * HDR_STATUS_THREAD_START or HDR_STATUS_INTERNAL, after which the planes
 * may be partly processed (the chroma already in its signed working form,
 * some rows remapped).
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
 * leave some rows written.
 */
HDR_API hdrStatus hdrFuseFrames(const hdrFrame *frame1, const hdrFrame *frame2,
                                const hdrOptions *options, uint32_t *ratioUsed);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIRO_HDR_API_H_ */
