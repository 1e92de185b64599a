"""The colour helpers' documented arithmetic in numpy, whole planes at once:
the oracle that every SIMD target and every layout is compared with. The
formulas are the library header's (hdrChromaUpsampleHori, hdrChromaUpsample2d,
hdrYuvtorgb, hdrColorConvertH2V2), widened to 4:2:2, 4:4:0 and 4:4:4 as the
module documents."""

import numpy as np

# subsampling: (pairs cover two columns, chroma rows cover two rows)
SUBSAMPLING = {"420": (True, True), "422": (True, False), "440": (False, True),
               "444": (False, False)}
LAYOUTS = {"nv21": ("420", True), "nv12": ("420", False), "nv61": ("422", True),
           "nv16": ("422", False), "sp440_crcb": ("440", True), "sp440_cbcr": ("440", False),
           "nv42": ("444", True), "nv24": ("444", False)}


def chroma_shape(sub, h, w):
    half_w, half_h = SUBSAMPLING[sub]
    return (h // 2 if half_h else h), (w if half_w else 2 * w)


def _horizontal(p, width):
    """Pairs (..., k, 2) doubled across to (..., width, 2), ends replicated."""
    p = p.astype(np.int32)
    prev = np.concatenate([p[..., :1, :], p[..., :-1, :]], axis=-2)
    nxt = np.concatenate([p[..., 1:, :], p[..., -1:, :]], axis=-2)
    out = np.empty(p.shape[:-2] + (2 * p.shape[-2], 2), np.int32)
    out[..., 0::2, :] = (prev + 3 * p + 2) >> 2
    out[..., 1::2, :] = (3 * p + nxt + 2) >> 2
    return out[..., :width, :]


def _horizontal_2d(a, b, width):
    a, b = a.astype(np.int32), b.astype(np.int32)

    def shifted(p):
        return (np.concatenate([p[..., :1, :], p[..., :-1, :]], axis=-2),
                np.concatenate([p[..., 1:, :], p[..., -1:, :]], axis=-2))

    ap, an = shifted(a)
    bp, bn = shifted(b)
    out = np.empty(a.shape[:-2] + (2 * a.shape[-2], 2), np.int32)
    out[..., 0::2, :] = (3 * ap + 9 * a + bp + 3 * b + 8) >> 4
    out[..., 1::2, :] = (9 * a + 3 * an + 3 * b + bn + 8) >> 4
    return out[..., :width, :]


def _rows_near_far(h):
    """For each luma row of a half-height layout: its chroma row, the next
    nearest one, and whether it is a first or last row (nearest alone)."""
    y = np.arange(h)
    near = y // 2
    far = np.where(y % 2 == 1, near + 1, near - 1)
    edge = (y == 0) | (y == h - 1)
    far = np.where(edge, near, far)
    return near, far, edge


def upsampled_chroma(chroma, sub, h, w):
    """(h, w, 2) chroma pairs of every pixel."""
    half_w, half_h = SUBSAMPLING[sub]
    rows, nbytes = chroma_shape(sub, h, w)
    pairs = np.asarray(chroma).reshape(rows, nbytes // 2, 2)
    if not half_h:
        return _horizontal(pairs, w) if half_w else pairs.astype(np.int32)
    near, far, edge = _rows_near_far(h)
    a, b = pairs[near], pairs[far]
    if half_w:
        inner = _horizontal_2d(a, b, w)
        return np.where(edge[:, None, None], _horizontal(a, w), inner)
    blend = (3 * a.astype(np.int32) + b + 2) >> 2
    return np.where(edge[:, None, None], a.astype(np.int32), blend)


def yuv_to_rgb(luma, chroma, layout):
    sub, cr_first = LAYOUTS[layout]
    h, w = luma.shape
    c = upsampled_chroma(chroma, sub, h, w)
    cr, cb = (c[..., 0], c[..., 1]) if cr_first else (c[..., 1], c[..., 0])
    y = luma.astype(np.int32)
    r = (256 * y + 359 * cr - 45824) >> 8
    g = (256 * y - 88 * cb - 183 * cr + 34816) >> 8
    b = (256 * y + 454 * cb - 57984) >> 8
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)


def rgb_to_yuv(rgb, layout):
    sub, cr_first = LAYOUTS[layout]
    half_w, half_h = SUBSAMPLING[sub]
    x = rgb.astype(np.int32)
    h, w, _ = x.shape
    luma = ((77 * x[..., 0] + 150 * x[..., 1] + 29 * x[..., 2] + 128) >> 8).astype(np.uint8)
    s = x
    log2n = 0
    if half_h:
        s = s[0::2] + s[1::2]
        log2n += 1
    if half_w:
        s = s[:, 0::2] + s[:, 1::2]
        log2n += 1
    shift = 8 + log2n
    half = 1 << (shift - 1)
    cr = (128 * s[..., 0] - 107 * s[..., 1] - 21 * s[..., 2] + half) >> shift
    cb = (-43 * s[..., 0] - 85 * s[..., 1] + 128 * s[..., 2] + half) >> shift
    pairs = np.stack([cr, cb] if cr_first else [cb, cr], axis=-1)
    chroma = np.minimum(pairs + 128, 255).astype(np.uint8)
    return luma, chroma.reshape(chroma_shape(sub, h, w))
