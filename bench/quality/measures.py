"""Quality figures of one fused output against the radiance it was made from.

Every figure works on the 8-bit output luma (BT.601 of the output RGB for the
peers, the output luma plane for ours) and the true linear radiance at frame 1's
pixels, so that each method is judged by what a viewer gets, whatever its tone
curve: local correlations and gradient directions do not depend on a local gain.
"""

import numpy as np

import cv2

from brackets import luminance, srgb_encode

STRUCTURE_WINDOW = 11
EDGE = 12  # pixels at the frame's border, where shifted content is missing, are left out
FLAT_LOG = 0.02  # windows whose true log luminance varies less than this have no structure to find


def _box(img, size=STRUCTURE_WINDOW):
    return cv2.blur(img.astype(np.float32), (size, size), borderType=cv2.BORDER_REFLECT)


def inner(shape):
    m = np.zeros(shape, dtype=bool)
    m[EDGE:-EDGE, EDGE:-EDGE] = True
    return m


def log_luminance(truth):
    return np.log2(luminance(truth) + 1e-4)


def local_correlation(a, b):
    """Pearson correlation of a and b in each window; 0 where either is flat."""
    ma, mb = _box(a), _box(b)
    va = np.maximum(_box(a * a) - ma * ma, 0)
    vb = np.maximum(_box(b * b) - mb * mb, 0)
    cov = _box(a * b) - ma * mb
    rho = cov / np.sqrt(va * vb + 1e-12)
    return np.where((va > 1e-6) & (vb > 1e-8), rho, 0.0), np.sqrt(vb)


def highlight_region(pair):
    """Frame 1 clips, frame 2 does not: where only frame 2 knows the scene."""
    return pair.clip1 & ~pair.clip2_truth & inner(pair.clip1.shape)


def highlight_structure(luma, pair, logl=None):
    logl = log_luminance(pair.truth) if logl is None else logl
    rho, spread = local_correlation(luma.astype(np.float32), logl.astype(np.float32))
    region = highlight_region(pair) & (spread > FLAT_LOG)
    if region.sum() < 200:
        return None
    return float(rho[region].mean())


def _hue(rgb):
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    a = r - 0.5 * (g + b)
    c = (np.sqrt(3) / 2) * (g - b)
    return np.arctan2(c, a), np.hypot(a, c)


def highlight_hue_error(rgb, pair):
    """Chroma-weighted mean hue difference in degrees, output against the truth, in the highlights.

    Both sides are smoothed over 5 x 5 first, so that noise and 4:2:0 chroma
    do not dominate; the truth is sRGB-encoded at frame 2's exposure, where it
    does not clip.
    """
    region = highlight_region(pair)
    if region.sum() < 200:
        return None
    out = cv2.blur(rgb.astype(np.float32) / 255.0, (5, 5))
    truth = cv2.blur(srgb_encode(pair.truth / pair.ratio).astype(np.float32), (5, 5))
    h_out, _ = _hue(out)
    h_true, c_true = _hue(truth)
    diff = np.abs(np.angle(np.exp(1j * (h_out - h_true))))
    weight = c_true[region]
    if weight.sum() <= 0:
        return None
    return float(np.degrees((diff[region] * weight).sum() / weight.sum()))


def shadow_region(pair):
    """Dark and flat in truth: frame 1 below about 6 % of its white, little structure."""
    level = luminance(pair.truth)
    logl = log_luminance(pair.truth)
    _, spread = local_correlation(logl.astype(np.float32), logl.astype(np.float32))
    return (level < 0.06) & (spread < 0.15) & inner(level.shape)


def shadow_noise(luma, pair, region=None):
    """High-pass spread over the local level in flat shadows, in %: noise whatever the tone curve."""
    region = shadow_region(pair) if region is None else region
    y = luma.astype(np.float32)
    local = cv2.GaussianBlur(y, (0, 0), 2.0)
    ok = region & (local >= 4.0)
    if ok.sum() < 500:
        return None
    resid = y - local
    return float(100.0 * np.sqrt(np.mean((resid[ok] / local[ok]) ** 2)))


def _gradients(img, sigma=1.0):
    s = cv2.GaussianBlur(img.astype(np.float32), (0, 0), sigma)
    return cv2.Sobel(s, cv2.CV_32F, 1, 0, ksize=3), cv2.Sobel(s, cv2.CV_32F, 0, 1, ksize=3)


def midtone_region(pair):
    """Frame 1 well exposed, well away from any clipped pixel."""
    near_clip = cv2.dilate(pair.clip1.astype(np.uint8), np.ones((17, 17), np.uint8)) > 0
    return (pair.truth.max(axis=2) < 0.7) & ~near_clip & inner(pair.clip1.shape)


def gradient_correlation(luma, pair, logl=None):
    """Local agreement of the output's gradients with the true log luminance's (cosine per window).

    Returned for midtones and for shadows separately.
    """
    logl = log_luminance(pair.truth) if logl is None else logl
    gx, gy = _gradients(luma)
    tx, ty = _gradients(logl)
    dot = _box(gx * tx + gy * ty)
    na, nb = _box(gx * gx + gy * gy), _box(tx * tx + ty * ty)
    cos = dot / np.sqrt(np.maximum(na * nb, 0) + 1e-12)  # float sums of squares can dip below 0
    textured = np.sqrt(nb) > 0.05
    region = midtone_region(pair) & textured
    level = luminance(pair.truth)
    out = {}
    for name, part in (("midtone", region & (level >= 0.06)), ("shadow", region & (level < 0.06))):
        out[name] = float(cos[part].mean()) if part.sum() >= 500 else None
    return out


def fringe(fused_luma, pair, filled_weight, forward_table):
    """Levels (of 8 bits) by which clipped frame-1 pixels with 20-80 % weight come out too dark.

    Measured on the fused luma before tone mapping (10-bit, 0..1023), against the
    true radiance carried through the same gamma table and BT.601 luma; the
    truth is where frame 2 does not clip, so that the aligned frame 2 could give it.
    """
    w = filled_weight.astype(np.float64) / 255.0
    region = pair.clip1 & (w >= 0.2) & (w <= 0.8) & ~pair.clip2_truth & inner(w.shape)
    if region.sum() < 50:
        return None
    levels = np.clip(np.round(pair.truth * 1023.0), 0, 4095).astype(np.int64)
    r, g, b = (forward_table[levels[..., i]].astype(np.int64) for i in range(3))
    truth_y = (77 * r + 150 * g + 29 * b + 128) >> 8
    diff = (fused_luma.astype(np.float64) - truth_y) / 4.0
    d = diff[region]
    return {"median": float(np.median(d)), "dark8": float(np.mean(d < -8.0)), "pixels": int(region.sum())}


def ghost_visibility(rgb_moving, rgb_static, pair):
    """How strongly the ball shows at its frame-1 and its frame-2 place, in levels.

    The RMS over R, G, B of the output with the ball minus the output of the
    same pair without it, averaged over the ball's disc: colour counts, since
    an orange ball on green leaves can have the leaves' luma.
    """
    from brackets import OBJECT_RADIUS

    h, w = rgb_moving.shape[:2]
    yy, xx = np.mgrid[:h, :w]
    diff = rgb_moving.astype(np.float64) - rgb_static.astype(np.float64)
    dist = np.sqrt(np.mean(diff * diff, axis=2))
    vis = []
    for cx, cy in pair.objects:
        disc = np.hypot(xx - cx, yy - cy) <= OBJECT_RADIUS - 2
        vis.append(float(dist[disc].mean()))
    return tuple(vis)


SEEN_LEVELS = 10.0


def appearances(vis, floor=SEEN_LEVELS):
    """Places where the ball is seen: at least `floor` levels RMS, a ghost plain to see on any ground."""
    return sum(1 for v in vis if v >= floor)
