"""taviro_hdr: high-dynamic-range still images from 8-bit YCbCr frames in numpy.

A binding of libtaviro_hdr_lib. Frames are uint8 numpy arrays: a luma plane
(height, width) and its interleaved chroma pairs, as camera stacks hold them
(NV21 / NV12 for 4:2:0), full-range BT.601 as JPEG files hold them. Every
function checks its arguments and sizes before it allocates anything,
releases the GIL while the library runs, and turns the library's failures
into exceptions: TypeError or ValueError naming the argument (or a record the
library rejects, with the library's own message), MemoryError, RuntimeError.

Arrays: any uint8 array whose rows are each a run of contiguous bytes at a
positive row stride (C-contiguous arrays and their crops, ROIs and padded
rows) is read and written where it is. Other layouts (reversed or stepped
columns, Fortran order, reversed rows) are copied once into a packed plane;
where such an array receives a result, the result is written back into it.

Functions:
  tone_map              single-frame local tone mapping (4:2:0, 4:2:2, 4:4:0, 4:4:4)
  fuse                  two-exposure fusion with its diagnostics, a FuseResult
  rgb_to_yuv            RGB to YCbCr of any layout with the library's BT.601 arithmetic
  yuv_to_rgb            YCbCr of any layout to RGB with the library's upsampling
  rgb_to_yuv420         rgb_to_yuv for 4:2:0
  yuv420_to_rgb         yuv_to_rgb for 4:2:0
  split_frame           a raw semi-planar dump (bytes, file contents) as (luma, chroma)
  gamma_preset          the gamma tables of the presets "srgb" and "power2.2"
  search_divisor_range  the mv_divisor values fuse takes for a frame size
"""

import numpy as np

from . import _arguments as _args
from . import _taviro_hdr as _core
from ._taviro_hdr import __version__

LAYOUTS = tuple(_args.SUBSAMPLINGS)
LAYOUT_NAMES = _args.LAYOUT_NAMES
GAMMA_PRESETS = tuple(_core.gamma_curves)

_RATIO_SOURCES = dict(_core.ratio_sources)

__all__ = [
    "FuseResult", "GAMMA_PRESETS", "LAYOUTS", "LAYOUT_NAMES", "__version__", "fuse",
    "gamma_preset", "rgb_to_yuv", "rgb_to_yuv420", "search_divisor_range", "split_frame",
    "tone_map", "yuv420_to_rgb", "yuv_to_rgb",
]


def _out_pair(out):
    if out is None:
        return None, None
    return _args.pair(out, "out")


def tone_map(luma, chroma, layout="420", *, inplace=False, out=None, threads=None):
    """Single-frame tone mapping (hdrToneMapFrame, the output of hdrSingleFrameCore):
    local contrast by 8 x 8 block histograms with bilinear curve interpolation;
    the chroma follows the luma gain.

    luma:    uint8 array (height, width); width even.
    chroma:  uint8 interleaved chroma pairs of `layout`, as (rows, bytes) or
             (rows, bytes // 2, 2):
               420: (height // 2, width)      422: (height, width)
               440: (height // 2, 2 * width)  444: (height, 2 * width)
             height even for 420 and 440. The byte order of a pair does not
             matter to the tone mapping.
    layout:  420, 422, 440 or 444, as an int or a str ("4:2:0" too), or a
             layout name: nv21, nv12, nv61, nv16, sp440_crcb, sp440_cbcr,
             nv42, nv24 (any case).
    inplace: False (default) leaves the inputs alone; True writes the result
             into `luma` and `chroma` (writeable, not sharing memory) and
             returns them.
    out:     a (luma, chroma) pair of writeable arrays of the inputs' shapes
             that receive the result (not with inplace=True); the inputs
             themselves are allowed and work in place.
    threads: None (default: the library's default, 2 worker threads) or 1 or
             2; 1 runs the same stages on the calling thread, with the same
             output bit for bit.

    Arrays with contiguous rows go to the library as they are (hdrFrame
    strides): inplace=True on a crop or ROI processes just that part of its
    parent. Without inplace the input is copied once, into the output. An
    array of another layout is copied once into a packed plane, and an output
    of another layout gets the result written back.

    Returns (luma, chroma): new arrays of the inputs' shapes, `out`, or the
    inputs with inplace=True. The GIL is released while the library runs.
    Raises TypeError or ValueError for bad arguments and for a frame the
    library rejects (with the library's message; checked before any output
    or copy is made), MemoryError when the library runs out of memory,
    RuntimeError for any other failure; with inplace=True the arrays may then
    be partly processed.
    """
    code = _args.layout_code(layout, None)
    n_threads = _args.threads(threads)
    out_luma, out_chroma = _out_pair(out)
    if inplace and out is not None:
        raise ValueError("out: give either inplace=True or out, not both")
    if out is not None:
        _args.check_apart([("out luma", out_luma), ("out chroma", out_chroma)],
                          [("luma", luma), ("chroma", chroma)],
                          in_place=[("out luma", "luma"), ("out chroma", "chroma")])
    return _core.tone_map(luma, chroma, code, bool(inplace), out_luma, out_chroma, n_threads)


class FuseResult:
    """What fuse returns: the fused frame and what the library saw on the way.

    Unpacks, indexes and measures as the pair (luma, chroma); its attributes
    are read-only; it pickles and copies (a ProcessPoolExecutor can return
    it). The diagnostics are what the call itself used (hdrDiagnostics).
    """

    __slots__ = ("_luma", "_chroma", "_ratio", "_ratio_source", "_motion_raw",
                 "_motion_corrected", "_mask", "_filled_mask", "_fused_luma", "_fused_chroma",
                 "_log")

    def __init__(self, luma, chroma, ratio, ratio_source, motion_raw=None,
                 motion_corrected=None, mask=None, filled_mask=None, fused_luma=None,
                 fused_chroma=None, log=()):
        try:
            object.__getattribute__(self, "_luma")
        except AttributeError:
            pass
        else:
            raise AttributeError("FuseResult is read-only: it cannot be initialised again")
        values = (luma, chroma, float(ratio), str(ratio_source), motion_raw, motion_corrected,
                  mask, filled_mask, fused_luma, fused_chroma, tuple(log))
        for slot, value in zip(self.__slots__, values):
            object.__setattr__(self, slot, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"FuseResult is read-only: cannot set {name!r}")

    def __delattr__(self, name):
        raise AttributeError(f"FuseResult is read-only: cannot delete {name!r}")

    def __reduce__(self):
        return (FuseResult, tuple(getattr(self, slot) for slot in self.__slots__))

    def __len__(self):
        return 2

    def __getitem__(self, index):
        return (self._luma, self._chroma)[index]

    def __iter__(self):
        return iter((self._luma, self._chroma))

    def __repr__(self):
        h, w = self._luma.shape[:2]
        parts = [f"{w}x{h}", f"ratio={self._ratio:g} {self._ratio_source}"]
        parts.append("with diagnostics" if self._motion_raw is not None else "no diagnostics")
        if self._fused_luma is not None:
            parts.append("with fused planes")
        return f"FuseResult({', '.join(parts)})"

    luma = property(lambda self: self._luma,
                    doc="Fused, tone-mapped luma (height, width), uint8.")
    chroma = property(lambda self: self._chroma,
                      doc="Its 4:2:0 chroma, the shape and pair order of frame 1's.")
    ratio = property(lambda self: self._ratio, doc=(
        "Exposure ratio of frame 1 to frame 2 that the call used, a float in steps of 1/16 "
        "(0.0625 .. 3.9375; 1.0: equal)."))
    ratio_source = property(lambda self: self._ratio_source, doc=(
        "Where the ratio came from: 'given', 'estimated', 'limited' (the estimate came out "
        "above 63/16 and was held there: frame 1 four or more times brighter, or an unreliable "
        "estimate) or 'no estimate' (no usable block, all dark or all saturated: 63/16)."))
    ratio_estimated = property(lambda self: self._ratio_source != "given",
                               doc="True when the library estimated the ratio (ratio=None).")
    motion_raw = property(lambda self: self._motion_raw, doc=(
        "int32 (2, 7, 7), or None with diagnostics=False: the motion grid as the 98 "
        "correlations measured it. [0] is the vertical, [1] the horizontal displacement in "
        "whole pixels of cell (r, c), rows r top to bottom: frame 1's content at (y, x) shows "
        "in frame 2 at (y + grid[0, r, c], x + grid[1, r, c]). Cell (r, c) is measured on rows "
        "r * height / 8 to (r + 2) * height / 8 and columns c * width / 8 to (c + 2) * width / 8 "
        "(a quarter of the frame each way; neighbouring cells overlap by half)."))
    motion_corrected = property(lambda self: self._motion_corrected, doc=(
        "int32 (2, 7, 7), or None: the grid after the plane fits, in the same units; the "
        "fusion fetches frame 2 through it, interpolated between the cells."))
    mask = property(lambda self: self._mask, doc=(
        "uint8 (height // 4, width // 4), or None: frame 1's highlight mask before the fill. "
        "Entry (j, k) is the mean weight of pixels rows 4j..4j+3, columns 4k..4k+3, each "
        "pixel's weight 255 (keep frame 1) while the largest of its linear R, G, B (0..1023, "
        "inverse gamma) is at most 741, falling to 0 (take frame 2) from 854 up."))
    filled_mask = property(lambda self: self._filled_mask, doc=(
        "uint8 (height // 4, width // 4), or None: the mask after the fill, which the fusion "
        "blends with after a x4 bilinear upsampling (weight / 255 of frame 1). The fill is a "
        "grey reconstruction from the frame border: every region of higher values enclosed by "
        "lower ones is lowered to its lowest barrier towards the border, so an island of frame "
        "1 inside a highlight (a moving object in front of a bright window) takes frame 2 as "
        "the highlight around it does; nothing is raised."))
    fused_luma = property(lambda self: self._fused_luma, doc=(
        "uint16 (height, width), or None unless fused_planes=True: the fused 10-bit luma "
        "(0..1023) before the tone map."))
    fused_chroma = property(lambda self: self._fused_chroma, doc=(
        "int16 (height // 2, width // 2, 2), or None unless fused_planes=True: the fused chroma "
        "pairs before the tone map (signed, centred on 0), in frame 1's pair order."))
    log = property(lambda self: self._log, doc=(
        "The library's log lines of the call (its profiling lines, microseconds since the "
        "call began), as a tuple of str."))


def fuse(frame1, frame2, ratio=None, mv_divisor=None, gamma="srgb", chroma_order="nv21", *,
         diagnostics=True, fused_planes=False, threads=None, out=None, motion="grid"):
    """Two-frame fusion (hdrFuseFrames, the output of hdrTwoFrameCore): fuses two
    8-bit YCbCr 4:2:0 exposures of one scene, frame 1 the reference, with motion
    compensation and a highlight mask, then tone-maps the result.

    frame1, frame2: (luma, chroma) pairs of uint8 arrays, luma (height, width),
          chroma (height // 2, width) or (height // 2, width // 2, 2), the same
          size for both; frame 2 is the darker exposure. The library needs
          width and height multiples of 4, from 124, width up to 29104 and
          height up to 30832.
    ratio: the exposure ratio of frame 1 to frame 2, like taviro-hdr's --ratio:
          a number from 0.0625 to 3.9375, rounded to the library's steps of
          1/16 (2.4 becomes 2.375; the result says what was used); None
          (default) estimates it.
    mv_divisor: the motion search covers +- height / mv_divisor columns
          sideways and +- width / mv_divisor rows up and down (each
          direction's range comes from the other side of the frame); a size
          takes every divisor from its smallest up (search_divisor_range
          tells it: 27 for 256 x 192 up to 4000 x 3000, more for very small
          or very flat frames); None (default) or 0 takes the library's
          default, 45 or the smallest larger value the size allows.
    gamma: "srgb" (default) or "power2.2" (any case; see gamma_preset), or an
          (inverse, forward) pair of integer tables, (256,) and (4096,) for
          all channels or (3, 256) and (3, 4096) for R, G, B; entries 0..1023.
    chroma_order: "nv21" or "crcb" (Cr first, default), "nv12" or "cbcr" (Cb
          first), any case.
    diagnostics: True (default) also returns the motion grids and the masks
          as the call itself used them; False leaves them None.
    fused_planes: True also returns the fused 16-bit planes before the tone
          map (a copy of both, 3 bytes per pixel).
    threads: None (default: the library's default, 2 worker threads), 1 or 2.
    out:  a (luma, chroma) pair of writeable arrays of frame 1's shapes that
          receive the result; frame 1's own arrays are allowed (fused in
          place). Default: new arrays.
    motion: "grid" (default: the 7 x 7 grid of the record API, byte for byte)
          or "robust" (each cell weighed by its confidence against a
          whole-frame search, the ratio estimated on the aligned overlap, no
          weight on clipped frame-1 pixels, no fill: filled_mask is None).

    Arrays with contiguous rows go to the library as they are; frame 1 is
    copied once, into the output (unless out is frame 1), and a frame-2 array
    of another layout once into a packed plane.

    Returns a FuseResult: luma, chroma, ratio, ratio_source, ratio_estimated,
    motion_raw, motion_corrected, mask, filled_mask, fused_luma, fused_chroma,
    log; it unpacks as (luma, chroma). The inputs are left alone. The GIL is
    released while the library runs. Raises TypeError or ValueError for bad
    arguments and for frames the library rejects (with the library's
    message; checked before any output or copy is made), MemoryError, or
    RuntimeError for any other failure.
    """
    luma1, chroma1 = _args.pair(frame1, "frame1")
    luma2, chroma2 = _args.pair(frame2, "frame2")
    sixteenths = _args.ratio(ratio)
    divisor = _args.divisor(mv_divisor)
    inverse, forward = _args.gamma(gamma)
    code = _core.layouts["nv21" if _args.chroma_order(chroma_order, "420") else "nv12"]
    n_threads = _args.threads(threads)
    mode = _args.motion(motion)
    out_luma, out_chroma = _out_pair(out)
    if out is not None:
        _args.check_apart(
            [("out luma", out_luma), ("out chroma", out_chroma)],
            [("frame1 luma", luma1), ("frame1 chroma", chroma1), ("frame2 luma", luma2),
             ("frame2 chroma", chroma2)],
            in_place=[("out luma", "frame1 luma"), ("out chroma", "frame1 chroma")])
    values = _core.fuse(luma1, chroma1, luma2, chroma2, sixteenths, divisor, inverse, forward,
                        code, bool(diagnostics), bool(fused_planes), n_threads, mode,
                        out_luma, out_chroma)
    luma, chroma, used, source = values[:4]
    return FuseResult(luma, chroma, used / 16, _RATIO_SOURCES.get(source, "unknown"),
                      *values[4:])


_COLOUR_NOTE = """
    Full range: Y, Cb and Cr use all of 0..255 as JPEG files do. OpenCV's
    COLOR_YUV2RGB_NV21, _NV12, _I420 and COLOR_RGB2YUV_I420 are limited range
    (Y 16..235): frames from or for them do not mix with these (see the
    README); OpenCV's COLOR_RGB2YCrCb / COLOR_YCrCb2RGB are full range.
"""


def rgb_to_yuv(rgb, layout="420", chroma_order=None, *, out=None):
    """RGB to 8-bit YCbCr of a layout with the library's full-range BT.601
    arithmetic: Y = (77 R + 150 G + 29 B + 128) >> 8 per pixel; Cr and Cb from
    the sums SR, SG, SB over the pixels each pair covers (4:2:0: 2 x 2, as
    hdrColorConvertH2V2; 4:2:2: 2 across; 4:4:0: 2 down; 4:4:4: 1), the mean
    converted and rounded once, Cr = (128 SR - 107 SG - 21 SB) / n / 256,
    Cb = (-43 SR - 85 SG + 128 SB) / n / 256, plus 128 and limited to 255
    (only saturated red or blue reaches 256).

    rgb:          uint8 (height, width, 3), any strides (rgb[..., ::-1] of a
                  BGR image included), read where it is; width even for
                  4:2:0 and 4:2:2, height even for 4:2:0 and 4:4:0.
    layout:       420, 422, 440 or 444 (int or str), or a layout name (nv21,
                  nv12, nv61, nv16, sp440_crcb, sp440_cbcr, nv42, nv24), any case.
    chroma_order: None (default: the layout name's order, Cr first for a bare
                  subsampling), or "crcb" / "cbcr" or the layout's names
                  ("nv21" / "nv12" for 4:2:0).
    out:          a (luma, chroma) pair of writeable arrays that receive the
                  result, chroma (rows, bytes) or (rows, bytes // 2, 2), any
                  strides.
    Returns (luma (height, width), chroma (rows, bytes)), as tone_map takes them.
    """
    code = _args.layout_code(layout, chroma_order)
    out_luma, out_chroma = _out_pair(out)
    if out is not None:
        _args.check_apart([("out luma", out_luma), ("out chroma", out_chroma)], [("rgb", rgb)])
    return _core.rgb_to_yuv(rgb, code, out_luma, out_chroma)


def yuv_to_rgb(luma, chroma, layout="420", chroma_order=None, *, out=None):
    """8-bit YCbCr of a layout to RGB with the library's own path: the chroma
    upsampled to every pixel (4:2:0: hdrChromaUpsampleHori on the first and
    last rows, hdrChromaUpsample2d elsewhere, bilinear on centred chroma;
    4:2:2: hdrChromaUpsampleHori; 4:4:0: the nearest chroma row at 3/4 and the
    next nearest at 1/4, first and last rows the nearest alone; 4:4:4: as it
    is), then full-range BT.601 in Q8 (hdrYuvtorgb), clamped to 0..255.

    luma:         uint8 (height, width); width even for 4:2:0 and 4:2:2,
                  height even for 4:2:0 and 4:4:0.
    chroma:       uint8 (rows, bytes) or (rows, bytes // 2, 2) of the layout
                  (see tone_map).
    layout, chroma_order: as for rgb_to_yuv.
    out:          a writeable uint8 (height, width, 3) array that receives the
                  result, any strides (out=bgr[..., ::-1] writes BGR).
    Both inputs are read where they are, row by row, whatever their strides.
    Returns a uint8 array (height, width, 3).
    """
    code = _args.layout_code(layout, chroma_order)
    if out is not None:
        _args.check_apart([("out", out)], [("luma", luma), ("chroma", chroma)])
    return _core.yuv_to_rgb(luma, chroma, code, out)


def rgb_to_yuv420(rgb, chroma_order="nv21", *, out=None):
    """rgb_to_yuv(rgb, "420", chroma_order, out=out): RGB (height, width, 3),
    both sizes even, to (luma (height, width), chroma (height // 2, width)) with
    the library's full-range BT.601 arithmetic (hdrColorConvertH2V2: Cr and Cb
    from the sums of each 2 x 2 block, rounded once, plus 128 and limited to
    255). chroma_order: "nv21" (Cr first, default) or "nv12" (Cb first).
    """
    return rgb_to_yuv(rgb, "420", chroma_order, out=out)


def yuv420_to_rgb(luma, chroma, chroma_order="nv21", *, out=None):
    """yuv_to_rgb(luma, chroma, "420", chroma_order, out=out): 4:2:0 to RGB with
    the library's own upsampling (bilinear 2x on centred chroma, first and last
    rows horizontal only) and BT.601 conversion. luma (height, width), both
    sizes even; chroma (height // 2, width) or (height // 2, width // 2, 2);
    chroma_order "nv21" (Cr first, default) or "nv12". Returns (height, width, 3).
    """
    return yuv_to_rgb(luma, chroma, "420", chroma_order, out=out)


for _f in (rgb_to_yuv, yuv_to_rgb, rgb_to_yuv420, yuv420_to_rgb):
    _f.__doc__ += _COLOUR_NOTE
del _f


def split_frame(data, width, height, layout="nv21"):
    """A raw semi-planar frame, as camera stacks dump it (luma, then the
    interleaved chroma pairs), as (luma (height, width), chroma (rows, bytes))
    views of `data`, no copy.

    data:   bytes, bytearray, memoryview, mmap, or a contiguous uint8 numpy
            array (numpy.fromfile(path, numpy.uint8)) of exactly the frame's
            size; views of bytes are read-only, of the others writeable where
            the buffer is.
    width, height: the frame's size in pixels.
    layout: any layout tone_map takes (nv21, nv12, nv61, nv16, sp440_crcb,
            sp440_cbcr, nv42, nv24, or 420 ... 444); the pair order does not
            change where the planes are. Sizes as hdrPlaneBytes gives them
            (chroma rows and row bytes truncate for odd sizes).
    """
    w, h = _args.size(width, "width"), _args.size(height, "height")
    sub, named = _args.layout(layout)
    code = _core.layouts[named or _args.SUBSAMPLINGS[sub][0]]
    luma_bytes, rows, row_bytes = _core.plane_bytes(code, w, h)
    if isinstance(data, np.ndarray):
        if data.dtype != np.uint8:
            raise ValueError(f"data: dtype must be uint8, got {data.dtype}")
        if not data.flags.c_contiguous:
            raise ValueError("data: the array must be C-contiguous (a raw frame is one run of bytes)")
        buffer = data.reshape(-1)
    else:
        try:
            buffer = np.frombuffer(data, np.uint8)
        except TypeError:
            raise TypeError("data: expected bytes, a buffer or a uint8 numpy array, got "
                            f"{type(data).__name__}") from None
    total = luma_bytes + rows * row_bytes
    if buffer.size != total:
        raise ValueError(f"data: a {w} x {h} {named or sub} frame has {total} bytes "
                         f"({luma_bytes} luma, {rows} x {row_bytes} chroma), got {buffer.size}")
    return buffer[:luma_bytes].reshape(h, w), buffer[luma_bytes:].reshape(rows, row_bytes)


def gamma_preset(name="srgb"):
    """The gamma tables of a preset, the library's own (hdrGammaPreset), shared by
    R, G and B, as uint32 arrays:
    (inverse (256,): 8-bit code to linear 0..1023,
     forward (4096,): linear 0..4095 to 10-bit 0..1023).

      inverse[c] = floor(1023 * decode(c / 255) + 1/2)
      forward[l] = floor(1023 * encode(l / 4095) + 1/2)
    "srgb":     decode(v) = v / 12.92 (v <= 0.04045) else ((v + 0.055) / 1.055) ** 2.4,
                encode(x) = 12.92 x (x <= 0.0031308) else 1.055 x ** (1 / 2.4) - 0.055
    "power2.2": decode(v) = v ** 2.2, encode(x) = x ** (1 / 2.2)
    Names in any case. No entry lies within 1e-5 of a rounding boundary, so any
    double-precision evaluation gives these tables. The forward table spans the
    whole fused range, so highlights taken from the darker frame keep their
    detail.
    """
    return _core.gamma_preset(_args.preset_curve(name))


def search_divisor_range(width, height):
    """The mv_divisor values fuse takes for frames of width x height (the
    library's hdrSearchDivisorRange): (smallest, default); every value from
    smallest up fits, and None or 0 picks default (45, or smallest when that is
    larger). Raises ValueError for a size that fusion refuses whatever the
    divisor (sides not multiples of 4, below 124, or beyond the limits).
    """
    w, h = _args.size(width, "width"), _args.size(height, "height")
    found = _core.search_divisor_range(w, h)
    if found is None:
        raise ValueError(f"fusion refuses {w} x {h} frames whatever the divisor")
    return found
