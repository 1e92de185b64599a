"""Contact sheet of one scene: inputs, the outputs side by side, our mask and motion grids, the moving ball."""

import numpy as np

import cv2

from brackets import OBJECT_RADIUS, luminance, srgb_encode
from fusion_geometry import upsample_mask

TILE_SCALE = 0.5
LABEL_H = 22


def _tile(rgb, label):
    small = cv2.resize(rgb, None, fx=TILE_SCALE, fy=TILE_SCALE, interpolation=cv2.INTER_AREA)
    bar = np.full((LABEL_H, small.shape[1], 3), 30, np.uint8)
    cv2.putText(bar, label, (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.42, (235, 235, 235), 1, cv2.LINE_AA)
    return np.vstack([bar, small])


def _blank(like, label):
    return _tile(np.full_like(like, 60), label)


def truth_picture(truth):
    """The radiance with a global log curve, only to show what structure exists."""
    y = luminance(truth)
    scale = np.log1p(y * 8.0) / np.log1p(np.percentile(y, 99.9) * 8.0)
    rgb = truth / np.maximum(y, 1e-6)[..., None] * scale[..., None]
    return (srgb_encode(rgb) * 255 + 0.5).astype(np.uint8)


def _grid_centres(width, height):
    rp, cp = (height + 7) >> 3, (width + 7) >> 3
    return [(r, c, (c + 1) * cp, (r + 1) * rp) for r in range(7) for c in range(7)]


def motion_picture(base_rgb, filled_mask, raw, corrected, shift):
    """The frame-2 weight over frame 1 (red), raw (yellow) and corrected (cyan) vectors x6, truth white."""
    h, w = base_rgb.shape[:2]
    weight2 = 255 - upsample_mask(filled_mask).astype(np.float32)
    grey = (base_rgb.astype(np.float32).mean(axis=2) * 0.6)[..., None].repeat(3, axis=2)
    grey[..., 0] = np.clip(grey[..., 0] + weight2 * 0.8, 0, 255)
    img = grey.astype(np.uint8).copy()
    gain = 6
    for r, c, x, y in _grid_centres(w, h):
        cv2.arrowedLine(img, (x, y), (x + gain * shift[0], y + gain * shift[1]), (255, 255, 255), 3, tipLength=0.25)
        for grid, colour in ((raw, (255, 220, 0)), (corrected, (0, 230, 255))):
            end = (x + gain * int(grid[1][r, c]), y + gain * int(grid[0][r, c]))
            cv2.arrowedLine(img, (x, y), end, colour, 2, tipLength=0.25)
    return img


def _mark(rgb, objects):
    img = rgb.copy()
    for (cx, cy), colour in zip(objects, ((0, 255, 0), (255, 0, 255))):
        cv2.circle(img, (cx, cy), OBJECT_RADIUS + 6, colour, 2, cv2.LINE_AA)
    return img


def write(path, static_pair, static_outs, moving, names):
    """moving: {path name: (pair, outputs)} for the ball's paths shown."""
    dx, dy = static_pair.shift
    title = "R=%d, shift (%+d,%+d)" % (static_pair.ratio, dx, dy)
    ours = static_outs["ours"]

    def outputs(outs, like, prefix=""):
        return [
            _tile(outs[n].rgb if not prefix else _mark(outs[n].rgb, like.objects), prefix + label)
            if n in outs
            else _blank(like.rgb1, prefix + label + ": not installed")
            for n, label in names
        ]

    rows = [
        [
            _tile(static_pair.rgb1, "frame 1 (%s)" % title),
            _tile(static_pair.rgb2, "frame 2"),
            _tile(truth_picture(static_pair.truth), "true radiance, global log curve"),
        ],
        outputs(static_outs, static_pair),
        [
            _tile(
                motion_picture(
                    static_pair.rgb1,
                    ours.extra["blend_mask"],
                    ours.extra["motion_raw"],
                    ours.extra["motion_corrected"],
                    static_pair.shift,
                ),
                "ours: frame-2 weight red; x6 true white, raw yellow, fit cyan",
            ),
            _tile(
                np.repeat(upsample_mask(ours.extra["mask"])[..., None], 3, axis=2),
                "ours: mask before the fill (white keeps frame 1)",
            ),
            _tile(
                np.repeat(upsample_mask(ours.extra["blend_mask"])[..., None], 3, axis=2),
                "ours: mask after the fill, as blended"
                if ours.extra["filled_mask"] is not None
                else "ours: mask as blended (--motion %s: no fill)" % ours.extra["motion"],
            ),
        ],
    ]
    for name, (pair, outs) in moving.items():
        rows.append(outputs(outs, pair, "ball %s: " % name))
    if moving:
        name, (pair, outs) = list(moving.items())[-1]
        rows.append(
            [
                _tile(_mark(pair.rgb1, pair.objects), "ball %s: frame 1 (green: its place)" % name),
                _tile(_mark(pair.rgb2, pair.objects), "ball %s: frame 2 (magenta: its place)" % name),
                _tile(
                    np.repeat(upsample_mask(outs["ours"].extra["blend_mask"])[..., None], 3, axis=2),
                    "ball %s: our mask %s" % (name, "after the fill" if outs["ours"].extra["filled_mask"] is not None else "as blended"),
                ),
            ]
        )
    sheet = np.vstack([np.hstack(r) for r in rows])
    cv2.imwrite(path, sheet[:, :, ::-1])
