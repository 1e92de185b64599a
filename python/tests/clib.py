"""The shared library libtaviro_hdr_lib called directly through ctypes: the
reference the module is compared with, byte for byte."""

import ctypes
import os

import numpy as np

import pytest

_path = os.environ.get("TAVIRO_HDR_LIBRARY")
lib = ctypes.CDLL(_path) if _path else None

# Tests that compare with the C library skip without it, saying why: an
# installed module is tested without a build of the shared library.
needs_library = pytest.mark.skipif(
    lib is None,
    reason="TAVIRO_HDR_LIBRARY is not set: comparing with the C library needs the built "
           "libtaviro_hdr_lib.so (ctest sets it; by hand: TAVIRO_HDR_LIBRARY=build/libtaviro_hdr_lib.so)")

p = ctypes.c_void_p
u32 = ctypes.c_uint32
i32 = ctypes.c_int32


class Params(ctypes.Structure):
    """hdrParams, field by field as the public header declares it."""

    _fields_ = [
        ("frame1Luma", p), ("frame1Chroma", p), ("reserved0", u32), ("frame1Linear", p),
        ("reserved1", u32), ("frame2Luma", p), ("frame2Chroma", p), ("reserved2", u32),
        ("frame2Linear", p), ("reserved3", u32), ("reserved4", u32), ("reserved5", u32),
        ("reserved6", u32), ("width", u32), ("height", u32), ("chromaFormat", u32),
        ("ratioMode", u32), ("mvRangeDivisor", u32), ("lumaRatio", u32),
        ("invGammaR", p), ("invGammaG", p), ("invGammaB", p),
        ("gammaR", p), ("gammaG", p), ("gammaB", p),
        ("frameIndex", ctypes.c_uint8), ("projectionSet", p), ("motionVectors", p),
        ("stripeRows", u32), ("mask", p), ("marker", p), ("histograms", p),
        ("stripeStart", u32), ("stripeEnd", u32), ("ratioLowThreshold", u32),
        ("ratioHighThreshold", u32), ("chromaOrder", u32),
        ("reserved7", u32), ("reserved8", u32), ("reserved9", u32),
    ]


def ptr(a):
    """Address of a C-contiguous numpy array's first element."""
    assert a.flags.c_contiguous
    return a.ctypes.data_as(p)


def _missing(*args, **kwargs):
    raise RuntimeError("the C library is not loaded (TAVIRO_HDR_LIBRARY)")


def _proto(name, restype, *argtypes):
    if lib is None:
        return _missing
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


hdrSingleFrameCore = _proto("hdrSingleFrameCore", None, ctypes.POINTER(Params),
                            ctypes.POINTER(i32))
hdrColorConvertH2V2 = _proto("hdrColorConvertH2V2", None, p, p, p, p, p, i32, i32, u32)
hdrChromaUpsampleHori = _proto("hdrChromaUpsampleHori", None, p, p, i32)
hdrChromaUpsample2d = _proto("hdrChromaUpsample2d", None, p, p, p, i32)
hdrYuvtorgb = _proto("hdrYuvtorgb", None, p, p, p, p, p, i32, u32)

LAYOUT_FORMAT = {"420": 0, "422": 1, "440": 2, "444": 3}


def chroma_shape(layout, height, width):
    """(rows, bytes) of the interleaved chroma plane of a layout."""
    rows = height // 2 if layout in ("420", "440") else height
    return rows, (width if layout in ("420", "422") else 2 * width)


def single_frame(luma, chroma, layout):
    """hdrSingleFrameCore on copies of the planes: (result, luma, chroma)."""
    y = np.array(luma, dtype=np.uint8, order="C", copy=True)
    c = np.array(chroma, dtype=np.uint8, order="C", copy=True)
    rec = Params()
    rec.frame1Luma = y.ctypes.data
    rec.frame1Chroma = c.ctypes.data
    rec.height, rec.width = y.shape
    rec.chromaFormat = LAYOUT_FORMAT[layout]
    result = i32(99)
    hdrSingleFrameCore(ctypes.byref(rec), ctypes.byref(result))
    return result.value, y, c


def color_convert(rgb, chroma_order):
    """hdrColorConvertH2V2 on a whole (h, w, 3) uint8 image: (luma16, chroma16)."""
    h, w, _ = rgb.shape
    planes = [np.ascontiguousarray(rgb[:, :, k], dtype=np.uint16) for k in range(3)]
    luma = np.zeros((h, w), np.uint16)
    chroma = np.zeros((h // 2, w), np.int16)
    hdrColorConvertH2V2(ptr(luma), ptr(chroma), *(ptr(q) for q in planes), h, w, chroma_order)
    return luma, chroma


def yuv420_rows_to_rgb(luma, chroma, chroma_order):
    """4:2:0 to RGB row by row with the exported kernels: chroma row i sits
    between luma rows 2i and 2i+1, so an inner row blends its nearest chroma
    row (3/4) with the next nearest (1/4); the first and last rows have only
    one and are upsampled horizontally."""
    h, w = luma.shape
    k = h // 2
    chroma = np.ascontiguousarray(chroma.reshape(k, w))
    up = np.zeros(2 * w, np.uint8)
    out = np.zeros((h, w, 3), np.uint8)
    r, g, b = (np.zeros(w, np.uint16) for _ in range(3))
    for y in range(h):
        if y == 0 or y == h - 1:
            hdrChromaUpsampleHori(ptr(chroma[y // 2]), ptr(up), w)
        else:
            near = y // 2
            far = near + 1 if y % 2 == 1 else near - 1
            hdrChromaUpsample2d(ptr(chroma[near]), ptr(chroma[far]), ptr(up), w)
        row = np.ascontiguousarray(luma[y])
        hdrYuvtorgb(ptr(row), ptr(up), ptr(r), ptr(g), ptr(b), w, chroma_order)
        out[y, :, 0], out[y, :, 1], out[y, :, 2] = r, g, b
    return out


# ---- two-frame pipeline ----

hdrTwoFrameCore = _proto("hdrTwoFrameCore", None, ctypes.POINTER(Params), ctypes.POINTER(i32))
hdrTwoFrameMotionCorrection = _proto("hdrTwoFrameMotionCorrection", i32, ctypes.POINTER(Params))
hdrTwoFrameTonemap = _proto("hdrTwoFrameTonemap", i32, ctypes.POINTER(Params))
hdrTwoFrameCorrectMotionVector = _proto("hdrTwoFrameCorrectMotionVector", None, p, p)
hdrTwoColorGammaInverseMaskH2V2 = _proto("hdrTwoColorGammaInverseMaskH2V2", i32, p, p, p, p, p,
                                         p, p, u32, u32, u32, u32)

# The shared library's log lines (profiling lines of every two-frame call)
# are kept here instead of going to stderr.
LOG = []
_LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, p)
_on_log = _LogCallback(lambda priority, tag, message, user: LOG.append(message.decode()))
if lib is not None:
    lib.hdrSetLogCallback.restype = None
    lib.hdrSetLogCallback.argtypes = [_LogCallback, p]
    lib.hdrSetLogCallback(_on_log, None)


class Tables:
    """Six gamma tables as the record points at them: inverse (3, 256) and
    forward (3, 4096), uint32, rows R, G, B."""

    def __init__(self, inverse, forward):
        self.inverse = np.ascontiguousarray(np.broadcast_to(inverse, (3, 256)), dtype=np.uint32)
        self.forward = np.ascontiguousarray(np.broadcast_to(forward, (3, 4096)), dtype=np.uint32)

    def attach(self, rec):
        rec.invGammaR, rec.invGammaG, rec.invGammaB = (self.inverse[k].ctypes.data for k in range(3))
        rec.gammaR, rec.gammaG, rec.gammaB = (self.forward[k].ctypes.data for k in range(3))


def two_frame_record(frame1, frame2, tables, ratio, divisor, order):
    """A record for frame 1's planes (written) and frame 2's (read)."""
    rec = Params()
    rec.frame1Luma, rec.frame1Chroma = frame1[0].ctypes.data, frame1[1].ctypes.data
    rec.frame2Luma, rec.frame2Chroma = frame2[0].ctypes.data, frame2[1].ctypes.data
    rec.height, rec.width = frame1[0].shape
    rec.ratioMode = 1 if ratio is None else 0
    rec.lumaRatio = 0 if ratio is None else ratio
    rec.mvRangeDivisor = divisor
    rec.chromaOrder = order
    tables.attach(rec)
    return rec


def two_frame(frame1, frame2, tables, ratio, divisor, order):
    """hdrTwoFrameCore on a copy of frame 1: (result, luma, chroma, ratio used)."""
    out = [np.array(a, copy=True, order="C") for a in frame1]
    f2 = [np.ascontiguousarray(a) for a in frame2]
    rec = two_frame_record(out, f2, tables, ratio, divisor, order)
    result = i32(99)
    hdrTwoFrameCore(ctypes.byref(rec), ctypes.byref(result))
    return result.value, out[0], out[1], rec.lumaRatio


def _fuse_stripes(frame1, frame2, tables, ratio, divisor, order, corrected, filled_mask):
    """Both fusion stripes of the library on given diagnostics: the record,
    frame 1's copy, the fused 16-bit planes and the arrays the record points
    into (kept alive by the caller)."""
    out = [np.array(a, copy=True, order="C") for a in frame1]
    f2 = [np.ascontiguousarray(a) for a in frame2]
    h, w = out[0].shape
    rec = two_frame_record(out, f2, tables, ratio, divisor, order)
    rec.ratioMode, rec.lumaRatio = 0, ratio
    grid = np.ascontiguousarray(corrected, dtype=np.int32)
    mask = np.ascontiguousarray(filled_mask, dtype=np.uint8)
    fused_luma = np.zeros(h * w, np.uint16)
    fused_chroma = np.zeros(h * w, np.uint16)
    rec.motionVectors, rec.mask = grid.ctypes.data, mask.ctypes.data
    rec.frame1Linear, rec.frame2Linear = fused_luma.ctypes.data, fused_chroma.ctypes.data
    s0 = (h // 2 + 16) & ~15
    for start, rows in ((0, s0), (s0, h - s0)):
        rec.stripeStart, rec.stripeRows = start, rows
        assert hdrTwoFrameMotionCorrection(ctypes.byref(rec)) == 0
    return rec, out, fused_luma, fused_chroma, (grid, mask, f2)


def fused_planes_from_stages(frame1, frame2, tables, ratio, divisor, order, corrected,
                             filled_mask):
    """The fused 16-bit planes before the tone map, from the library's
    fusion stripes: (luma (h, w) uint16, chroma (h // 2, w // 2, 2) int16)."""
    _, out, fused_luma, fused_chroma, _ = _fuse_stripes(frame1, frame2, tables, ratio, divisor,
                                                        order, corrected, filled_mask)
    h, w = out[0].shape
    return (fused_luma.reshape(h, w),
            fused_chroma[:h // 2 * w].view(np.int16).reshape(h // 2, w // 2, 2))


def fuse_from_stages(frame1, frame2, tables, ratio, divisor, order, corrected, filled_mask):
    """The fused frame made from given diagnostics by the library's own
    stages: both fusion stripes, then the tone map of the fused 16-bit image
    into frame 1's planes (copies). Returns (luma, chroma)."""
    rec, out, fused_luma, fused_chroma, keep = _fuse_stripes(
        frame1, frame2, tables, ratio, divisor, order, corrected, filled_mask)
    rec.frame2Luma, rec.frame2Chroma = fused_luma.ctypes.data, fused_chroma.ctypes.data
    assert hdrTwoFrameTonemap(ctypes.byref(rec)) == 0
    del keep
    return out[0], out[1]


def highlight_mask(frame, tables, order):
    """Frame 1's bordered highlight mask from the conversion, its interior."""
    h, w = frame[0].shape
    mask = np.zeros((h // 4 + 4, w // 4 + 4), np.uint8)
    green = np.zeros((h, w), np.uint16)
    f = [np.ascontiguousarray(a) for a in frame]
    status = hdrTwoColorGammaInverseMaskH2V2(
        ptr(f[0]), ptr(f[1]), *(tables.inverse[k].ctypes.data for k in range(3)), ptr(mask),
        ptr(green), h, w, 1, order)
    assert status == 0
    return mask[2:h // 4 + 2, 2:w // 4 + 2]


def correct_grid(raw):
    raw = np.ascontiguousarray(raw, dtype=np.int32)
    out = np.zeros_like(raw)
    hdrTwoFrameCorrectMotionVector(ptr(raw), ptr(out))
    return out


hdrSearchDivisorRange = _proto("hdrSearchDivisorRange", ctypes.c_int, u32, u32,
                               ctypes.POINTER(u32), ctypes.POINTER(u32))


def default_divisor(height, width):
    """The search divisor the library picks for a size when given 0."""
    smallest, default = u32(0), u32(0)
    assert hdrSearchDivisorRange(width, height, ctypes.byref(smallest), ctypes.byref(default)) == 0
    return default.value
