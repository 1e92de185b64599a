"""Seeded test frames: scenes with dark and bright regions, texture and
colour, so that the block curves and the chroma gain differ across a frame."""

import numpy as np


def scene_luma(h, w, seed):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w]
    base = 40 + 170 * (xx / max(w - 1, 1)) ** 2           # dark left, bright right
    base += 30 * np.sin(yy / 5.0) * np.cos(xx / 7.0)      # texture
    base[: h // 3, w // 2:] = 250                          # a bright window
    base += rng.normal(0, 6, (h, w))
    y = np.clip(base, 0, 255).astype(np.uint8)
    y.flat[0], y.flat[-1] = 0, 255                         # both extremes present
    return y


def scene_chroma(rows, nbytes, seed):
    rng = np.random.default_rng(seed + 1)
    c = rng.integers(0, 256, (rows, nbytes), dtype=np.uint8)
    if c.size:
        c.flat[0], c.flat[-1] = 0, 255
    return c


def random_rgb(h, w, seed):
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    if rgb.size:
        rgb[0, 0] = (255, 0, 0)
        rgb[-1, -1] = (0, 0, 255)
    return rgb


def _encode_srgb(linear):
    x = np.clip(linear, 0.0, 1.0)
    v = np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)
    return np.round(255 * v).astype(np.uint8)


def scene_pair(h, w, ratio=2.5, shift=(0, 0), seed=0):
    """Two RGB exposures of one scene in linear light: a dark textured room
    and a bright window that saturates frame 1; frame 2 is `ratio` times
    darker and its content moved by `shift` (rows, columns)."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w]
    texture = rng.random((h // 4 + 2, w // 4 + 2)).repeat(4, 0).repeat(4, 1)[:h, :w]
    room = (0.04 + 0.25 * xx / w) * (0.6 + 0.8 * texture)
    room *= 1 + 0.3 * np.sin(yy / 6.0) * np.cos(xx / 8.0)
    window = np.zeros((h, w), bool)
    window[h // 8: h // 2, w // 2: w - w // 8] = True
    linear = np.where(window, 1.6 + 1.2 * texture, room)
    tint = np.stack([linear * 1.05, linear, linear * 0.9], axis=-1)
    moved = np.roll(tint, shift, axis=(0, 1))
    return _encode_srgb(tint), _encode_srgb(moved / ratio)
