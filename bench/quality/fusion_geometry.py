"""What the fusion does with the grid and the mask, pixel by pixel, in integer arithmetic.

The Python result gives the corrected 7 x 7 grid and the filled quarter-resolution
mask; the fusion turns them into a whole-pixel displacement and a frame-1 weight
for every pixel. These functions redo those two steps exactly (the column tables,
the rounding from Q20, the truncating bilinear upsampler with its edge rows), so
that the motion figure is the fetch the fusion really makes.
"""

import numpy as np

Q = 20


def _tdiv(a, b):
    """Signed division truncating towards zero, like C's."""
    a = np.asarray(a, dtype=np.int64)
    q = np.abs(a) // abs(int(b))
    return np.where((a >= 0) == (b > 0), q, -q)


def _wrap32(v):
    return ((np.asarray(v, dtype=np.int64) + 2**31) % 2**32) - 2**31


def _segments_rows(g, height):
    """Column table of one grid column: values (7,) -> Q20 per image row (height,)."""
    pitch = (height + 7) >> 3
    g = [int(v) for v in g]
    out = np.empty(height, dtype=np.int64)

    def seg(first, count, start, towards):
        step = int(_tdiv((towards << Q) - start, pitch))
        out[first : first + count] = _wrap32(start + np.arange(count, dtype=np.int64) * step)

    seg(0, 2 * pitch, (2 * g[0] - g[1]) << Q, g[0])
    for k in range(2, 6):
        seg(k * pitch, pitch, g[k - 1] << Q, g[k])
    seg(6 * pitch, height - 6 * pitch, g[5] << Q, g[6])
    return out


def _segments_cols(t, width):
    """One row's displacements from the seven column-table values t (7, rows) -> (rows, width)."""
    pitch = (width + 7) >> 3
    rows = t.shape[1]
    out = np.empty((rows, width), dtype=np.int64)

    def seg(first, count, start, step):
        v = _wrap32(start[:, None] + np.arange(count, dtype=np.int64)[None, :] * step[:, None])
        out[:, first : first + count] = (v + (1 << (Q - 1))) >> Q  # halves round towards +infinity

    start = _wrap32(2 * t[0] - t[1])
    seg(0, 2 * pitch, start, _tdiv(t[1] - start, 2 * pitch))
    for k in range(1, 5):
        seg((k + 1) * pitch, pitch, t[k], _tdiv(t[k + 1] - t[k], pitch))
    seg(6 * pitch, width - 6 * pitch, t[5], _tdiv(t[6] - t[5], pitch))
    return out


def displacement(grid, width, height):
    """Per-pixel (dx, dy) the fusion fetches with, from a (2, 7, 7) grid [vertical, horizontal].

    A fetch that would leave the image takes frame 2 at the pixel itself, so its
    displacement is (0, 0).
    """
    grid = np.asarray(grid)
    comps = []
    for comp in (1, 0):  # horizontal, vertical
        table = np.stack([_segments_rows(grid[comp][:, c], height) for c in range(7)])
        comps.append(_segments_cols(table, width))
    dx, dy = comps
    yy, xx = np.mgrid[:height, :width]
    inside = (xx + dx >= 0) & (xx + dx < width) & (yy + dy >= 0) & (yy + dy < height)
    return np.where(inside, dx, 0), np.where(inside, dy, 0)


def upsample_mask(mask):
    """Full-resolution frame-1 weight (0..255) from the (h/4, w/4) filled mask, truncating bilinear."""
    m = np.asarray(mask, dtype=np.int64)
    h4, w4 = m.shape
    a = m
    b = np.concatenate([m[:, 1:], m[:, -1:]], axis=1)  # the last column repeats
    c = np.concatenate([m[1:], m[-1:]], axis=0)  # the last row repeats
    d = np.concatenate([c[:, 1:], c[:, -1:]], axis=1)
    out = np.empty((h4 * 4, w4 * 4), dtype=np.int64)
    for q in range(4):
        for p in range(4):
            v = (4 - p) * (4 - q) * a + p * (4 - q) * b + (4 - p) * q * c + p * q * d
            out[q::4, p::4] = v >> 4
    return out.astype(np.uint8)


def fetch_share(grid, filled_mask, shift, width, height, tolerance=1):
    """Share of the frame-2 weight fetched within tolerance px (both components) of the true shift.

    The weight is the blend's: (255 - upsampled filled mask) / 255 per pixel.
    Returns (share, weighted median error in px, the per-pixel frame-2 weight, dx, dy).
    """
    dx, dy = displacement(grid, width, height)
    weight2 = (255 - upsample_mask(filled_mask).astype(np.float64)) / 255.0
    # Where the true match lies outside frame 2 no fetch can be right: leave those pixels out.
    yy, xx = np.mgrid[:height, :width]
    sx, sy = xx + shift[0], yy + shift[1]
    weight2 = np.where((sx >= 0) & (sx < width) & (sy >= 0) & (sy < height), weight2, 0.0)
    err = np.maximum(np.abs(dx - shift[0]), np.abs(dy - shift[1]))
    total = weight2.sum()
    if total <= 0:
        return 1.0, 0.0, weight2, dx, dy
    share = float(weight2[err <= tolerance].sum() / total)
    order = np.argsort(err, axis=None)
    cum = np.cumsum(weight2.ravel()[order])
    median = float(err.ravel()[order][np.searchsorted(cum, total / 2)])
    return share, median, weight2, dx, dy


def cell_windows(width, height):
    """For each cell (r, c): the frame-1 rectangles (y0, y1, x0, x1) of its vertical and horizontal windows.

    The vertical value comes from the row-sum profile of stripes c and c + 1 over
    rows r*Sy .. r*Sy + Ly; the horizontal one from the column-sum profile of
    bands r and r + 1 over columns c*Sx .. c*Sx + Lx.
    """

    def eighths(n):
        c8, q, h2 = (n + 7) // 8, n // 4, n // 2
        return [0, c8, q, 3 * c8, h2, h2 + c8, h2 + q, h2 + 3 * c8, n]

    bands, stripes = eighths(height), eighths(width)
    ly, lx = height // 4, width // 4
    sy, sx = (ly + 1) // 2, (lx + 1) // 2
    vertical, horizontal = {}, {}
    for r in range(7):
        for c in range(7):
            vertical[r, c] = (r * sy, min(height, r * sy + ly), stripes[c], stripes[c + 2])
            horizontal[r, c] = (bands[r], bands[r + 2], c * sx, min(width, c * sx + lx))
    return vertical, horizontal
