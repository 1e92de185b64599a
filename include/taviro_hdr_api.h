/*
 * taviro_hdr_api.h: the integrator interface of libtaviro_hdr_lib, for the
 * two jobs an application has: tone-map one frame, and fuse two exposures
 * into one. It runs the pipelines of the record interface (taviro_hdr.h),
 * with the same output bit for bit, and adds row strides, named layouts,
 * const sources with a destination of their own, per-call options, a log
 * sink per call, a text for every failure and status codes.
 *
 * Self-contained: a C99 or C++ file includes this header and nothing else of
 * the library's. It needs only <stddef.h> and <stdint.h>, declares no
 * variable, and every name it declares starts with hdr, HDR_ or TAVIRO_HDR_.
 * Stable: later versions only append fields to hdrOptions (its `size` tells
 * which) and values to the enums.
 *
 * Colour model: 8-bit YCbCr in full range, as JPEG (JFIF) holds it: luma
 * 0..255 (0 black, 255 white,
 * no footroom or headroom), chroma 0..255 centred on 128, and the BT.601
 * coefficients (R = Y + 1.402 (Cr - 128), B = Y + 1.772 (Cb - 128), G = Y -
 * 0.344 (Cb - 128) - 0.714 (Cr - 128), in Q8 fixed point). The output is in
 * the same model. A limited-range frame (luma 16..235, chroma 16..240, as
 * video often carries) is taken as full range: it comes out with lifted
 * blacks and dimmed whites, so expand it to full range first.
 *
 * Quiet: a call prints nothing, ever. Its lines go to the sink of its
 * options, else to the callback of the record interface's hdrSetLogCallback
 * when one is set, else nowhere; each failure also leaves its reason in
 * hdrLastError(), in the terms of this header (option and field names).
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

/* The export macro and the version, defined alike in taviro_hdr.h, so that a
 * file may include both. */
#if defined(TAVIRO_HDR_BUILDING)
#define HDR_API __attribute__((visibility("default")))
#else
#define HDR_API
#endif
#define TAVIRO_HDR_VERSION_MAJOR 0
#define TAVIRO_HDR_VERSION_MINOR 2
#define TAVIRO_HDR_VERSION_PATCH 0

/** The version of this header as (major << 16) | (minor << 8) | patch, an
 *  unsigned constant (no cast, so C++ code with -Wold-style-cast takes it). */
#define TAVIRO_HDR_VERSION_NUMBER                                        \
  (TAVIRO_HDR_VERSION_MAJOR * 65536u + TAVIRO_HDR_VERSION_MINOR * 256u + \
   TAVIRO_HDR_VERSION_PATCH * 1u)

#ifdef __cplusplus
extern "C" {
#endif

/** What a call reports. hdrStatusString gives each a text, hdrLastError the
 *  reason of a failure. */
typedef enum hdrStatus {
  /** The output planes hold the result. */
  HDR_STATUS_OK = 0,
  /** A frame, option or size the call does not support; nothing was
   *  written. hdrLastError() says which, and the same line goes to the
   *  call's sink. */
  HDR_STATUS_BAD_ARGUMENT = 1,
  /** A working buffer of the library could not be obtained. */
  HDR_STATUS_OUT_OF_MEMORY = 2,
  /** A worker thread could not be started. */
  HDR_STATUS_THREAD_START = 3,
  /** A stage failed for another reason. */
  HDR_STATUS_INTERNAL = 4
} hdrStatus;

/** A static text for a status ("ok", "bad argument", ...); "unknown status"
 *  for any other value. Never null. */
HDR_API const char *hdrStatusString(int status);

/**
 * Why the latest call of the calling thread that returns an hdrStatus
 * failed, in this header's terms ("hdrFuseFrames: searchDivisor 8 is below
 * 9"; for a failure inside a stage, the status text and the stage's own line,
 * "hdrToneMapFrame: out of memory (hdrEqualizeThread: failed)"), or "" when
 * that call succeeded or none was made. Each thread has its own: the text
 * stays valid, unchanged, until the thread's next such call. Never null; one
 * line, no newline, at most 1023 bytes.
 */
HDR_API const char *hdrLastError(void);

/** The library's version as (major << 16) | (minor << 8) | patch, at run
 *  time; compare it with TAVIRO_HDR_VERSION_NUMBER of the header compiled in. */
HDR_API uint32_t hdrVersion(void);

/** The library's version as text, "major.minor.patch" ("0.2.0"). Static. */
HDR_API const char *hdrVersionString(void);

/**
 * The SIMD instruction set the library's kernels run on in this process, as
 * its name: "AVX2", "SSE4", "AVX3" or "SSSE3" on x86-64, "NEON" or "SVE" on
 * Arm, "SCALAR" for plain C, and so on. The library chooses it once from the
 * CPU (the best one built in; a build with static dispatch has just one);
 * the output is the same bit for bit on every one. Static; never null.
 */
HDR_API const char *hdrSimdTarget(void);

/**
 * Frame layouts: a luma plane of one byte per pixel and a semi-planar
 * chroma plane of interleaved byte pairs, the pair order in the name
 * (CbCr: Cb first).
 *
 *   layout              subsampling  chroma rows   bytes per chroma row
 *   NV12, NV21          4:2:0        height / 2    2 x (width / 2)
 *   NV16, NV61          4:2:2        height        2 x (width / 2)
 *   SP440_CBCR/_CRCB    4:4:0        height / 2    2 x width
 *   NV24, NV42          4:4:4        height        2 x width
 *
 * Divisions truncate: with an odd width the last column has no chroma
 * sample of its own in 4:2:0 and 4:2:2 (the pipelines take even widths), and
 * with an odd height the last row has no chroma row in 4:2:0 and 4:4:0.
 * Tone mapping takes every layout; fusion takes NV12 and NV21. 0 is no
 * layout, so a zeroed hdrFrame is refused.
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
 * when its pointer is not null. Any width and height are measured, even ones
 * the pipelines refuse. Returns HDR_STATUS_BAD_ARGUMENT, writing nothing, for
 * an unknown layout or a size that does not fit a size_t (on a 32-bit
 * target, or 4:4:4 chroma of 4294967295 x 4294967295 on a 64-bit one).
 * Prints nothing; sets hdrLastError().
 */
HDR_API hdrStatus hdrPlaneBytes(uint32_t layout, uint32_t width, uint32_t height, size_t *lumaBytes,
                                size_t *chromaBytes, size_t *chromaRows, size_t *chromaRowBytes);

/**
 * One frame in the caller's memory, written by the call (hdrConstFrame is
 * the same frame read only).
 *
 * Row y of the luma starts at luma + y x lumaStride, chroma row r at
 * chroma + r x chromaStride. A stride of 0 means tightly packed (width for
 * the luma, the layout's chroma row bytes); a stride must otherwise be at
 * least the row's bytes, and the rows must lie inside the address space
 * ((rows - 1) x stride + row bytes must not wrap). The luma and chroma planes
 * must lie apart: the bytes from a plane's first row to the end of its last
 * row must not overlap the other plane's.
 *
 * Sizes, in pixels. Tone mapping: an even width from 2 to 30834 and a
 * height from 1 to 30834. Fusion: both multiples of 4, width from 124 to
 * 29104 and height from 124 to 30832, and searchDivisor in the range
 * hdrSearchDivisorRange gives for the size.
 *
 * Cost: every plane is processed where it is, packed or padded, with no copy:
 * the stages walk the rows by their strides, read only the rows' bytes and
 * write, for an output plane, only those (never the padding). A padded frame
 * costs the same memory and time as a packed one.
 */
typedef struct hdrFrame {
  /** Luma plane. */
  uint8_t *luma;
  /** Interleaved chroma pairs in the layout's order and subsampling. */
  uint8_t *chroma;
  /** Bytes from one luma row to the next; 0: width. */
  size_t lumaStride;
  /** Bytes from one chroma row to the next; 0: the layout's row bytes. */
  size_t chromaStride;
  uint32_t width;
  uint32_t height;
  /** An hdrLayout value. */
  uint32_t layout;
} hdrFrame;

/** A frame the call only reads: hdrFrame with const planes, such as a
 *  camera buffer handed out as const uint8_t *. */
typedef struct hdrConstFrame {
  const uint8_t *luma;
  const uint8_t *chroma;
  size_t lumaStride;
  size_t chromaStride;
  uint32_t width;
  uint32_t height;
  uint32_t layout;
} hdrConstFrame;

/** Priorities of the lines a sink receives (the Android log's values). */
#define HDR_LOG_PRIORITY_INFO 4  /* profiling: microseconds since the call began */
#define HDR_LOG_PRIORITY_ERROR 6 /* a failure or a refused argument */

/**
 * A per-call log sink: receives the lines of the call (its own and its
 * workers'), failures at HDR_LOG_PRIORITY_ERROR and, when options.logPriority
 * asks for them, profiling lines at HDR_LOG_PRIORITY_INFO; the text with its
 * newline if it has one, valid only during the callback. It runs on the
 * calling thread and on the call's worker threads, possibly several at once
 * (never with threads = 1). It must return to its caller: it must not throw,
 * longjmp out or end its thread, nor call the library. `user` is passed back
 * unchanged; it must stay valid until the call returns and may be freed then.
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
 * CURVES, REMAP. With HDR_MOTION_ROBUST, ALIGNMENT runs between PROJECTIONS
 * and MOTION, and MOTION has no worker (no fill).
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
  HDR_PHASE_CURVES = 9,
  /** Fusion with HDR_MOTION_ROBUST, on the calling thread: each cell's
   *  clipped share, the whole-frame search, the ratio on the overlap, and
   *  frame 2's profiles and the search again when that ratio differs. */
  HDR_PHASE_ALIGNMENT = 10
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
 * of the given sizes (null: not wanted; each buffer on its own). The call
 * writes the buffers and the fields below them when it gets that far, and sets
 * the matching bit of `written`; what a failed call did not reach stays as it
 * was. `written` only gains bits (reuse a struct after hdrDiagnosticsInit);
 * the timeline starts afresh with every call. A struct of an older, smaller
 * `size` gets nothing past its end. Filling them costs a copy of each buffer
 * asked for, nothing else.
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
  /** Fusion: the same mask after the reconstruction filled its holes (a value
   *  is lowered to the best level at which a 4-connected path links its
   *  pixel to the border of the frame, where that is lower: an island of
   *  higher values inside a highlight's low ones takes their level), as the
   *  fusion weighs the frames with it after a x4 bilinear upsampling. Not
   *  written with HDR_MOTION_ROBUST, which runs no fill. */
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
  /** Fusion with HDR_MOTION_ROBUST: the confidence of each raw cell value,
   *  0 (none) .. 255 (a clear minimum on a textured, unclipped window), and
   *  the whole-frame displacement that low-confidence cells fall back on. */
  uint8_t motionConfidenceVertical[49];
  uint8_t motionConfidenceHorizontal[49];
  int32_t motionGlobalVertical;
  int32_t motionGlobalHorizontal;
} hdrDiagnostics;

#define HDR_DIAGNOSTICS_MASK_BEFORE_FILL 0x1u
#define HDR_DIAGNOSTICS_MASK_AFTER_FILL 0x2u
#define HDR_DIAGNOSTICS_TONE_CURVES 0x4u
#define HDR_DIAGNOSTICS_FUSED_PLANES 0x8u
#define HDR_DIAGNOSTICS_RATIO 0x10u
#define HDR_DIAGNOSTICS_MOTION 0x20u
#define HDR_DIAGNOSTICS_TIMELINE 0x40u
#define HDR_DIAGNOSTICS_MOTION_CONFIDENCE 0x80u

/** Motion handling of a fusion (hdrOptions.motion). */
typedef enum hdrMotionMode {
  /** The 7 x 7 grid of the 98 correlations, plane-fitted, and the blend under
   *  the filled mask: the record API's hdrTwoFrameCore. */
  HDR_MOTION_GRID = 0,
  /** The same correlations, each given a confidence (how clearly its best
   *  shift beats every shift 2 or more away, how textured and how little
   *  clipped its windows are); low-confidence cells take the median of
   *  their confident neighbours or the shift of a whole-frame search before
   *  the plane fits. The exposure ratio, when estimated, is measured on the
   *  frames' overlap after that search. The blend follows the mask before
   *  the fill (no fill runs) and gives a frame-1 pixel with a channel at 250
   *  or above no weight: it takes frame 2, raised in each channel to at
   *  least frame 1's level (frame 1's clip is a lower bound of the scene);
   *  where frame 2's green is below 7/8 of frame 1's clipped green,
   *  something moved into the highlight, and that run of pixels along the
   *  row takes the levels beside it instead, so that a moving object shows
   *  once, from frame 1. Same output on every CPU; its own output, not the
   *  record API's. */
  HDR_MOTION_ROBUST = 1
} hdrMotionMode;

/** Zeroes the struct (no buffers) and sets its size. */
HDR_API void hdrDiagnosticsInit(hdrDiagnostics *diagnostics);
/**
 * Options of a call. Fill it with hdrOptionsInit, then change what you need;
 * a null options pointer means the defaults, with which both calls run.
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
  /** Null (default): the lines go to the callback of hdrSetLogCallback
   *  (taviro_hdr.h) when one is set, else nowhere; nothing is printed either
   *  way. Set: every line of this call goes to the sink and nowhere else. */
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
  /** Fusion: the gamma tables for R, G and B: 256 entries each mapping an
   *  8-bit code to linear 0..1023 (1023: frame 1's white), and 4096 entries
   *  each mapping the fused linear range 0..4095 to a 10-bit code; every
   *  entry at most 1023. The three may point to the same table. A null table
   *  (the default) is that table of the sRGB preset (hdrGammaPreset).
   *  Read during the call only. */
  const uint32_t *inverseGamma[3];
  const uint32_t *gamma[3];
  /* ---- end of the first version (HDR_OPTIONS_SIZE_V1) ---- */
  /** Null (default): none. Otherwise filled as hdrDiagnostics says. */
  hdrDiagnostics *diagnostics;
  /** The lowest priority of the lines delivered (to the sink, or to the
   *  hdrSetLogCallback callback): 0 (default) or HDR_LOG_PRIORITY_ERROR, the
   *  failures only; HDR_LOG_PRIORITY_INFO, the profiling lines of fusion too
   *  (eight per call, each with the microseconds since the call began).
   *  Other values are refused. */
  uint32_t logPriority;
  /** Fusion: an hdrMotionMode; HDR_MOTION_GRID (0, default) is the record
   *  API's output bit for bit. */
  uint32_t motion;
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

/** The size of the first version of hdrOptions, up to its gamma tables (a
 *  size_t constant). */
#define HDR_OPTIONS_SIZE_V1 offsetof(hdrOptions, diagnostics)

/** Sets every field to its default (size, threads = 2, the rest 0/null). */
HDR_API void hdrOptionsInit(hdrOptions *options);

/**
 * Single-frame tone mapping of `frame`, in place (the record API's
 * hdrSingleFrameCore, same output): local contrast by an 8 x 8 grid of
 * block tone curves, the chroma following the luma gain. Any layout; the
 * byte order of a pair does not matter to it.
 *
 * Returns HDR_STATUS_OK; HDR_STATUS_BAD_ARGUMENT for a null frame or plane,
 * an unknown layout, a stride below its row or wrapping the address space,
 * overlapping planes, bad options or a size the call does not take, with
 * nothing written; HDR_STATUS_OUT_OF_MEMORY, HDR_STATUS_THREAD_START or
 * HDR_STATUS_INTERNAL, after which the planes may be partly processed (the
 * chroma already in its signed working form, some rows remapped).
 */
HDR_API hdrStatus hdrToneMapFrame(const hdrFrame *frame, const hdrOptions *options);

/**
 * hdrToneMapFrame from a const `source` into `destination` (the same output
 * bytes): the source is only read, the destination only written. The two
 * have the same width, height and layout and strides of their own. Each
 * destination plane is either the source's plane itself (same pointer and
 * stride: that plane is processed in place, so passing the same frame twice
 * is hdrToneMapFrame) or shares no byte with either source plane. The
 * stages read the source and write the destination directly, with no copy
 * in between.
 *
 * Returns as hdrToneMapFrame; a failure after the checks may leave the
 * destination partly written, never the source (unless it is the
 * destination).
 */
HDR_API hdrStatus hdrToneMapFrameTo(const hdrConstFrame *source, const hdrFrame *destination,
                                    const hdrOptions *options);

/**
 * Two-frame fusion (the record API's hdrTwoFrameCore, same output; with
 * options.motion = HDR_MOTION_ROBUST the robust mode): frame 1
 * (the reference exposure) and frame 2 (the darker one, only read) become
 * one motion-compensated, tone-mapped frame written over frame 1. Both
 * frames NV12 or both NV21, the same size; strides may differ, and frame 2
 * may share bytes with frame 1, even be the same frame. Options: ratio,
 * searchDivisor, motion and the six gamma tables (sRGB when left null).
 *
 * ratioUsed: when not null, receives the exposure ratio used (sixteenths)
 *   on HDR_STATUS_OK; untouched otherwise. options.diagnostics tells where
 *   it came from (given, estimated, held at the limit, no estimate).
 * Returns as hdrToneMapFrame. On any failure frame 1 is unchanged, except
 * after a failure inside the final tone map (memory or threads), which may
 * leave some rows written.
 */
HDR_API hdrStatus hdrFuseFrames(const hdrFrame *frame1, const hdrFrame *frame2,
                                const hdrOptions *options, uint32_t *ratioUsed);

/**
 * hdrFuseFrames from two const frames into `destination` (the same output
 * bytes). The destination has frame 1's width, height and layout and
 * strides of its own; both frames are read in full before the first
 * destination byte is written, so the destination may share bytes with
 * either of them (passing frame 1's planes again is hdrFuseFrames), but its
 * own two planes must not overlap. On a failure before the final tone map
 * nothing is written; one inside it may leave some destination rows written.
 */
HDR_API hdrStatus hdrFuseFramesTo(const hdrConstFrame *frame1, const hdrConstFrame *frame2,
                                  const hdrFrame *destination, const hdrOptions *options,
                                  uint32_t *ratioUsed);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIRO_HDR_API_H_ */
