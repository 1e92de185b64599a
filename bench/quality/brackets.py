"""Two-exposure brackets made from real radiance maps, as a camera would take them.

Frame 1 is exposed so that about 15 % of its pixels clip, frame 2 is darker by
the true ratio; both get shot and read noise, the sRGB curve and 8 bits, and go
to the library's full-range BT.601 4:2:0 NV21 frames. Frame 2 may be shifted by
a whole-pixel offset and may show a moving object somewhere else than frame 1.

Shifts are (dx, dy): the scene point at pixel (x, y) of frame 1 lies at pixel
(x + dx, y + dy) of frame 2, the library's own convention for its motion grid.
"""

import dataclasses
import os
import zlib

import numpy as np

os.environ.setdefault("OPENCV_IO_ENABLE_OPENEXR", "1")  # Debian's OpenCV reads EXR only when asked
import cv2  # noqa: E402

MAP_DIR = "/usr/share/blender/datafiles/studiolights/world"
SCENES = ("city", "forest", "interior", "night")
WIDTH, HEIGHT = 896, 480  # multiples of 4, as the two-frame pipeline needs
CLIP_SHARE = 0.15
FULL_WELL = 4000.0  # electrons at frame 1's white
READ_NOISE = 3.0  # electrons
SHIFTS = ((0, 0), (6, -3), (-10, 4), (2, 1), (-4, -8), (9, 6), (-7, 10), (10, -10))
MOVING_SHIFTS = ((0, 0), (6, -3))
# "over": the ball flies across the highlight, both of its places clipped in frame 1;
# "into": it flies from well-exposed ground into the highlight.
MOVING = ("over", "into")
RATIOS = (2, 3)
OBJECT_RADIUS = 22


@dataclasses.dataclass
class Pair:
    scene: str
    ratio: int  # true exposure ratio of frame 1 to frame 2
    shift: tuple  # (dx, dy)
    moving: str  # "" for a static scene, else the ball's path (MOVING)
    rgb1: np.ndarray  # 8-bit sRGB as captured, (h, w, 3)
    rgb2: np.ndarray
    yuv1: tuple  # (luma, chroma) NV21
    yuv2: tuple
    truth: np.ndarray  # linear radiance at frame 1's pixels, frame 1's white = 1, noise-free, object included
    clip1: np.ndarray  # bool: a channel of frame 1 saturated
    clip2_truth: np.ndarray  # bool: frame 2 would saturate at frame 1's pixel
    aligned2: tuple  # frame 2 as if taken with no shift: (rgb, (luma, chroma))
    objects: tuple = ()  # ((x1, y1), (x2, y2)) centres in frame-1 coordinates
    static_key: tuple = ()  # key of the pair with the same noise and no object

    @property
    def key(self):
        return (self.scene, self.ratio, self.shift, self.moving)

    @property
    def label(self):
        dx, dy = self.shift
        return "%s R=%d (%+d,%+d)%s" % (self.scene, self.ratio, dx, dy, " ball " + self.moving if self.moving else "")


def load_map(scene):
    path = os.path.join(MAP_DIR, scene + ".exr")
    bgr = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if bgr is None:
        raise FileNotFoundError("cannot read %s (Debian: blender-data)" % path)
    return np.maximum(bgr[:, :, ::-1].astype(np.float64), 0.0)  # EXR noise gives tiny negatives


def crop_origin(radiance):
    h, w = radiance.shape[:2]
    return (w - WIDTH) // 2, (h - HEIGHT) // 2


def srgb_encode(v):
    v = np.clip(v, 0.0, 1.0)
    return np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)


def luminance(rgb):
    return rgb[..., 0] * 0.2126 + rgb[..., 1] * 0.7152 + rgb[..., 2] * 0.0722


def seed_of(scene, ratio, shift, base):
    # The moving-object pair shares its noise with the static one, so that their difference is the object.
    return zlib.crc32(("%s:%d:%d,%d:%d" % (scene, ratio, shift[0], shift[1], base)).encode())


def capture(radiance, gain, rng):
    """Sensor exposure of linear radiance: shot and read noise, clip, sRGB, 8 bits."""
    electrons = radiance * gain * FULL_WELL
    # Gaussian shot noise draws one normal per sample whatever the level, so
    # two scenes that differ only in an object get the same noise elsewhere.
    noisy = electrons + np.sqrt(electrons + READ_NOISE**2) * rng.standard_normal(electrons.shape)
    return np.round(srgb_encode(noisy / FULL_WELL) * 255.0).astype(np.uint8)


def ball(radius):
    """A striped orange ball: linear colour (size, size, 3) and coverage (size, size), size = 2 radius + 1."""
    yy, xx = np.mgrid[-radius : radius + 1, -radius : radius + 1]
    r = np.hypot(xx, yy)
    cover = np.clip(radius + 0.5 - r, 0.0, 1.0)
    stripes = 0.6 + 0.4 * (np.sin((xx + yy) * 0.45) > 0)
    colour = np.array([0.55, 0.2, 0.06])[:, None, None] * stripes[None] * (1 - 0.3 * (r / radius) ** 2)[None]
    return colour.transpose(1, 2, 0), cover


def paste(radiance, centre, origin, gain):
    """The ball at frame-1 pixel centre, its level set relative to frame 1's white."""
    colour, cover = ball(OBJECT_RADIUS)
    out = radiance.copy()
    x = origin[0] + centre[0] - OBJECT_RADIUS
    y = origin[1] + centre[1] - OBJECT_RADIUS
    size = cover.shape[0]
    region = out[y : y + size, x : x + size]
    region[:] = region * (1 - cover[..., None]) + (colour / gain) * cover[..., None]
    return out


def object_places(clip1):
    """Ball centres (frame 1, frame 2) for each path: a bird across a window, or flying into it.

    Both paths end over the most clipped ground; "over" starts 90 to 170 px away
    on the most clipped ground there, "into" on the least clipped.
    """
    d = 2 * OBJECT_RADIUS + 1
    share = cv2.blur(clip1.astype(np.float32), (d, d))
    margin = OBJECT_RADIUS + 16
    inner = np.zeros_like(share, dtype=bool)
    inner[margin:-margin, margin:-margin] = True
    score = np.where(inner, share, -1.0)
    y2, x2 = np.unravel_index(int(np.argmax(score)), score.shape)
    yy, xx = np.mgrid[: score.shape[0], : score.shape[1]]
    dist = np.hypot(xx - x2, yy - y2)
    reach = inner & (dist >= 90) & (dist <= 170)
    over = np.unravel_index(int(np.argmax(np.where(reach, share, -1.0))), share.shape)
    # The nearest of the least clipped places, so that the ball stays by the highlight.
    into = np.unravel_index(int(np.argmin(np.where(reach, share + dist * 1e-4, 9.0))), share.shape)
    end = (int(x2), int(y2))
    return {"over": ((int(over[1]), int(over[0])), end), "into": ((int(into[1]), int(into[0])), end)}


def to_yuv(t, rgb):
    return t.rgb_to_yuv420(np.ascontiguousarray(rgb), "nv21")


class SceneBrackets:
    """Every bracket of one scene, made on demand from one radiance map."""

    def __init__(self, t, scene, seed=1):
        self.t = t
        self.scene = scene
        self.seed = seed
        self.radiance = load_map(scene)
        self.origin = crop_origin(self.radiance)
        x0, y0 = self.origin
        base = self.radiance[y0 : y0 + HEIGHT, x0 : x0 + WIDTH]
        # Clip where any channel saturates, as the sensor does.
        self.gain1 = 1.0 / np.percentile(base.max(axis=2), 100 * (1 - CLIP_SHARE))
        static1 = capture(base, self.gain1, np.random.default_rng(seed_of(scene, 0, (0, 0), seed)))
        self.objects = object_places((static1 == 255).any(axis=2))

    def crop(self, radiance, shift):
        x0, y0 = self.origin
        dx, dy = shift
        return radiance[y0 - dy : y0 - dy + HEIGHT, x0 - dx : x0 - dx + WIDTH]

    def pair(self, ratio, shift, moving):
        gain2 = self.gain1 / ratio
        rng = np.random.default_rng(seed_of(self.scene, ratio, shift, self.seed))
        scene1 = scene2 = self.radiance
        if moving:
            first, second = self.objects[moving]
            scene1 = paste(self.radiance, first, self.origin, self.gain1)
            scene2 = paste(self.radiance, second, self.origin, self.gain1)
        rad1 = self.crop(scene1, (0, 0))
        rgb1 = capture(rad1, self.gain1, rng)
        rgb2 = capture(self.crop(scene2, shift), gain2, rng)
        # The reference frame 2 "perfectly aligned": the same exposure with no shift and no moving object.
        rng_aligned = np.random.default_rng(seed_of(self.scene, ratio, (0, 0), self.seed + 7919))
        aligned_rgb = capture(self.crop(self.radiance, (0, 0)), gain2, rng_aligned)
        truth = rad1 * self.gain1
        return Pair(
            scene=self.scene,
            ratio=ratio,
            shift=tuple(shift),
            moving=moving,
            rgb1=rgb1,
            rgb2=rgb2,
            yuv1=to_yuv(self.t, rgb1),
            yuv2=to_yuv(self.t, rgb2),
            truth=truth,
            clip1=(rgb1 == 255).any(axis=2),
            # Below 0.95 of frame 2's white, noise cannot carry it to 255.
            clip2_truth=(truth.max(axis=2) / ratio) >= 0.95,
            aligned2=(aligned_rgb, to_yuv(self.t, aligned_rgb)),
            objects=self.objects[moving] if moving else (),
            static_key=(self.scene, ratio, tuple(shift), ""),
        )

    def pairs(self):
        for ratio in RATIOS:
            for shift in SHIFTS:
                yield self.pair(ratio, shift, "")
            for path in MOVING:
                for shift in MOVING_SHIFTS:
                    yield self.pair(ratio, shift, path)
