import numpy as np
import pytest

import clib
import colour_reference as ref
import frames
import taviro_hdr as t
from taviro_hdr import _taviro_hdr as core

ORDERS = {"nv21": 0, "nv12": 1}
# (height, width): the smallest, widths that are not multiples of 4 or 16,
# a band boundary of the module (64 rows) crossed unevenly.
SIZES = [(2, 2), (4, 6), (10, 18), (66, 20), (130, 102)]


@clib.needs_library
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("h,w", SIZES)
def test_rgb_to_yuv420_equals_library(h, w, order):
    rgb = frames.random_rgb(h, w, seed=h + 31 * w)
    rgb0 = rgb.copy()
    luma, chroma = t.rgb_to_yuv420(rgb, order)
    ref_y, ref_c = clib.color_convert(rgb, ORDERS[order])
    assert luma.dtype == np.uint8 and luma.shape == (h, w)
    assert chroma.dtype == np.uint8 and chroma.shape == (h // 2, w)
    assert luma.tobytes() == ref_y.astype(np.uint8).tobytes()
    assert ref_y.max() <= 255
    # The library's signed chroma around 0, offset to 8 bits; 256 (saturated
    # red or blue) is the one value that does not fit.
    assert ref_c.min() >= -128 and ref_c.max() <= 128
    assert chroma.tobytes() == np.minimum(ref_c.astype(np.int32) + 128, 255).astype(np.uint8).tobytes()
    assert np.array_equal(rgb, rgb0)


@pytest.mark.parametrize("order,cr_first", [("nv21", True), ("nv12", False)])
def test_rgb_to_yuv420_known_values(order, cr_first):
    red = np.zeros((2, 2, 3), np.uint8)
    red[..., 0] = 255
    luma, chroma = t.rgb_to_yuv420(red, order)
    assert np.all(luma == 77)                     # (77 * 255 + 128) >> 8
    cr, cb = 255, 85                              # 128 + 128 clamped; 128 - 43
    assert list(chroma[0]) == ([cr, cb] if cr_first else [cb, cr])
    grey = np.full((2, 4, 3), 100, np.uint8)
    luma, chroma = t.rgb_to_yuv420(grey, order)
    assert np.all(luma == 100) and np.all(chroma == 128)


@clib.needs_library
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("h,w", SIZES)
def test_yuv420_to_rgb_equals_library_kernels(h, w, order):
    luma = frames.scene_luma(h, w, seed=h * w)
    chroma = frames.scene_chroma(h // 2, w, seed=h + w)
    rgb = t.yuv420_to_rgb(luma, chroma, order)
    ref = clib.yuv420_rows_to_rgb(luma, chroma, ORDERS[order])
    assert rgb.dtype == np.uint8 and rgb.shape == (h, w, 3)
    assert rgb.tobytes() == ref.tobytes()
    pairs = t.yuv420_to_rgb(luma, chroma.reshape(h // 2, w // 2, 2), order)
    assert pairs.tobytes() == rgb.tobytes()


def test_neutral_chroma_is_grey():
    luma = np.arange(256, dtype=np.uint8).reshape(16, 16)
    rgb = t.yuv420_to_rgb(luma, np.full((8, 16), 128, np.uint8))
    for k in range(3):
        assert np.array_equal(rgb[:, :, k], luma)


@pytest.mark.parametrize("order", ORDERS)
def test_chroma_order_round_trip(order):
    # A red patch comes back red with the same order and blue-ish with the
    # other: the two helpers agree on what the pair bytes mean.
    rgb = np.zeros((32, 32, 3), np.uint8)
    rgb[..., 0] = 200
    rgb[..., 2] = 40
    luma, chroma = t.rgb_to_yuv420(rgb, order)
    same = t.yuv420_to_rgb(luma, chroma, order).astype(int)
    other = t.yuv420_to_rgb(luma, chroma, "nv12" if order == "nv21" else "nv21").astype(int)
    assert np.abs(same - rgb.astype(int)).max() <= 3
    assert other[..., 2].mean() > other[..., 0].mean()


def test_empty_frames():
    luma, chroma = t.rgb_to_yuv420(np.zeros((0, 4, 3), np.uint8))
    assert luma.shape == (0, 4) and chroma.shape == (0, 4)
    assert t.yuv420_to_rgb(np.zeros((0, 4), np.uint8), np.zeros((0, 4), np.uint8)).shape == (0, 4, 3)


# ---- every layout, against the documented arithmetic ----

# (height, width) per subsampling: the smallest, odd sides where allowed,
# widths around the vector lengths (16, 32, 64 lanes), an uneven band count.
LAYOUT_SIZES = {
    "420": [(2, 2), (4, 6), (6, 30), (8, 66), (130, 102)],
    "422": [(1, 2), (3, 6), (5, 34), (7, 66), (129, 102)],
    "440": [(2, 1), (4, 7), (6, 33), (8, 65), (130, 101)],
    "444": [(1, 1), (3, 5), (5, 31), (7, 65), (129, 101)],
}
LAYOUT_CASES = [(layout, h, w) for layout, (sub, _) in ref.LAYOUTS.items()
                for h, w in LAYOUT_SIZES[sub]]


def test_cases_cover_every_layout_the_library_takes():
    assert sorted(ref.LAYOUTS) == sorted(t.LAYOUT_NAMES)


@pytest.mark.parametrize("layout,h,w", LAYOUT_CASES)
def test_rgb_to_yuv_every_layout(layout, h, w):
    rgb = frames.random_rgb(h, w, seed=h * 7 + w)
    want_y, want_c = ref.rgb_to_yuv(rgb, layout)
    luma, chroma = t.rgb_to_yuv(rgb, layout)
    assert luma.tobytes() == want_y.tobytes()
    assert chroma.shape == want_c.shape and chroma.tobytes() == want_c.tobytes()
    sub, cr_first = ref.LAYOUTS[layout]
    spelled = t.rgb_to_yuv(rgb, int(sub), "crcb" if cr_first else "CBCR")
    assert spelled[1].tobytes() == chroma.tobytes()


@pytest.mark.parametrize("layout,h,w", LAYOUT_CASES)
def test_yuv_to_rgb_every_layout(layout, h, w):
    sub, _ = ref.LAYOUTS[layout]
    luma = frames.scene_luma(h, w, seed=h + w)
    chroma = frames.scene_chroma(*ref.chroma_shape(sub, h, w), seed=h * w)
    rgb = t.yuv_to_rgb(luma, chroma, layout.upper())
    assert rgb.shape == (h, w, 3) and rgb.tobytes() == ref.yuv_to_rgb(luma, chroma, layout).tobytes()
    pairs = t.yuv_to_rgb(luma, chroma.reshape(chroma.shape[0], -1, 2), layout)
    assert pairs.tobytes() == rgb.tobytes()


@pytest.mark.parametrize("layout", ["nv21", "nv12"])
def test_420_helpers_are_the_420_layouts(layout):
    rgb = frames.random_rgb(34, 50, seed=3)
    a = t.rgb_to_yuv420(rgb, layout)
    b = t.rgb_to_yuv(rgb, layout)
    assert a[0].tobytes() == b[0].tobytes() and a[1].tobytes() == b[1].tobytes()
    assert t.yuv420_to_rgb(*a, layout).tobytes() == t.yuv_to_rgb(*b, layout).tobytes()


@pytest.mark.parametrize("layout", ref.LAYOUTS)
def test_round_trip_stays_close(layout):
    # Smooth content survives the subsampling: a check on the meaning of the
    # pair order and the upsampling, beyond the bit patterns.
    h, w = 64, 96
    yy, xx = np.mgrid[0:h, 0:w]
    rgb = np.stack([40 + xx, 60 + yy, 200 - xx // 2], axis=-1).astype(np.uint8)
    back = t.yuv_to_rgb(*t.rgb_to_yuv(rgb, layout), layout).astype(int)
    assert np.abs(back - rgb.astype(int))[2:-2, 2:-2].max() <= 3


# ---- every SIMD target ----

HOOKS = getattr(core, "testing", None)
NO_HOOKS = ("the module was built without its test hooks (TAVIRO_HDR_PYTHON_TEST_HOOKS=OFF, "
            "as pip builds it)")


@pytest.mark.skipif(HOOKS is None, reason=NO_HOOKS)
def test_every_simd_target_gives_the_documented_values():
    # Each target the kernels dispatch to (the library's and the module's
    # own), on widths that end in every kind of tail.
    targets = HOOKS.simd_targets()
    assert targets, "no SIMD target"
    cases = [(layout, h, w) for layout in ("nv21", "nv16", "sp440_cbcr", "nv42")
             for h, w in [(4, 2), (6, 62), (4, 130), (2, 1), (4, 33)]
             if not (w % 2 and ref.LAYOUTS[layout][0] in ("420", "422"))]
    try:
        for target in targets:
            HOOKS.use_simd_target(target)
            for layout, h, w in cases:
                sub, _ = ref.LAYOUTS[layout]
                rgb = frames.random_rgb(h, w, seed=w)
                want = ref.rgb_to_yuv(rgb, layout)
                got = t.rgb_to_yuv(rgb, layout)
                assert got[0].tobytes() == want[0].tobytes(), (target, layout, w)
                assert got[1].tobytes() == want[1].tobytes(), (target, layout, w)
                luma = frames.scene_luma(h, w, seed=w)
                chroma = frames.scene_chroma(*ref.chroma_shape(sub, h, w), seed=h)
                back = t.yuv_to_rgb(luma, chroma, layout)
                assert back.tobytes() == ref.yuv_to_rgb(luma, chroma, layout).tobytes(), (
                    target, layout, w)
    finally:
        HOOKS.use_simd_target("")


# ---- strides and out ----

def padded(a, pad):
    big = np.zeros((a.shape[0], a.shape[1] + pad) + a.shape[2:], np.uint8)
    big[:, :a.shape[1]] = a
    return big[:, :a.shape[1]]


RGB_VIEWS = {
    "padded rows": lambda rgb: padded(rgb, 5),
    "BGR reversed": lambda rgb: np.ascontiguousarray(rgb[..., ::-1])[..., ::-1],
    "reversed rows": lambda rgb: np.ascontiguousarray(rgb[::-1])[::-1],
    "planar (3, h, w) transposed": lambda rgb: np.ascontiguousarray(rgb.transpose(2, 0, 1)).transpose(1, 2, 0),
    "every other column": lambda rgb: np.repeat(rgb, 2, 1)[:, ::2],
    "RGBA without alpha": lambda rgb: np.concatenate([rgb, rgb[..., :1]], axis=-1)[..., :3],
}


@pytest.mark.parametrize("view", RGB_VIEWS)
@pytest.mark.parametrize("layout", ["nv21", "nv42"])
def test_rgb_views_give_the_same_bytes(view, layout):
    rgb = frames.random_rgb(18, 34, seed=5)
    given = RGB_VIEWS[view](rgb)
    assert np.array_equal(given, rgb)
    want = t.rgb_to_yuv(rgb, layout)
    got = t.rgb_to_yuv(given, layout)
    assert got[0].tobytes() == want[0].tobytes() and got[1].tobytes() == want[1].tobytes()


PLANE_VIEWS = {
    "padded rows": lambda a: padded(a, 3),
    "reversed columns": lambda a: np.ascontiguousarray(a[:, ::-1])[:, ::-1],
    "reversed rows": lambda a: np.ascontiguousarray(a[::-1])[::-1],
    "Fortran order": np.asfortranarray,
}


@pytest.mark.parametrize("view", PLANE_VIEWS)
@pytest.mark.parametrize("layout", ["nv21", "nv16", "sp440_crcb", "nv24"])
def test_yuv_views_give_the_same_bytes(view, layout):
    sub, _ = ref.LAYOUTS[layout]
    luma = frames.scene_luma(20, 36, seed=9)
    chroma = frames.scene_chroma(*ref.chroma_shape(sub, 20, 36), seed=9)
    want = t.yuv_to_rgb(luma, chroma, layout)
    make = PLANE_VIEWS[view]
    assert t.yuv_to_rgb(make(luma), make(chroma), layout).tobytes() == want.tobytes()


def test_out_arrays_receive_the_result():
    rgb = frames.random_rgb(18, 34, seed=6)
    luma, chroma = t.rgb_to_yuv420(rgb)
    # BGR written straight into a reversed view, into padded rows, in pairs
    bgr = np.zeros_like(rgb)
    assert t.yuv420_to_rgb(luma, chroma, out=bgr[..., ::-1]).base is bgr
    assert np.array_equal(bgr[..., ::-1], t.yuv420_to_rgb(luma, chroma))
    out_y, out_c = padded(np.zeros_like(luma), 4), np.zeros((9, 17, 2), np.uint8)
    got = t.rgb_to_yuv420(rgb, out=(out_y, out_c))
    assert got[0] is out_y and got[1] is out_c
    assert np.array_equal(out_y, luma) and out_c.tobytes() == chroma.tobytes()


COLOUR_REFUSALS = [
    ("out overlaps the input", lambda rgb, y, c: t.yuv420_to_rgb(y, c, out=rgb_of(y)), ValueError,
     "out shares memory with luma"),
    ("out shape", lambda rgb, y, c: t.yuv420_to_rgb(y, c, out=np.zeros((18, 32, 3), np.uint8)),
     ValueError, "out: expected shape (18, 34, 3), got (18, 32, 3)"),
    ("out read-only", lambda rgb, y, c: t.yuv420_to_rgb(y, c, out=read_only(rgb)), ValueError,
     "out: array is read-only, but it receives the result"),
    ("out chroma shape", lambda rgb, y, c: t.rgb_to_yuv(rgb, out=(y.copy(), c[:-1].copy())),
     ValueError, "out chroma: 420 chroma of this luma must have shape (9, 34) or (9, 17, 2)"),
    ("out luma on the input", lambda rgb, y, c: t.rgb_to_yuv(rgb, out=(rgb[..., 0], c.copy())),
     ValueError, "out luma shares memory with rgb"),
    ("order contradicts the layout", lambda rgb, y, c: t.rgb_to_yuv(rgb, "NV21", "nv12"),
     ValueError, "chroma_order 'nv12' contradicts layout 'NV21'; give one of them"),
    ("order of another subsampling", lambda rgb, y, c: t.rgb_to_yuv(rgb, "422", "nv21"),
     ValueError, "chroma_order must be 'nv61' or 'crcb' (Cr first), or 'nv16' or 'cbcr'"),
    ("odd width 4:2:2", lambda rgb, y, c: t.rgb_to_yuv(rgb[:, :33], "422"), ValueError,
     "width 33 is odd: 4:2:2 chroma pairs cover two pixels each"),
    ("odd height 4:4:0", lambda rgb, y, c: t.yuv_to_rgb(y[:17], c, "440"), ValueError,
     "height 17 is odd: 4:4:0 chroma rows cover two luma rows each"),
    ("4:4:4 chroma of 4:2:0", lambda rgb, y, c: t.yuv_to_rgb(y, c, "444"), ValueError,
     "chroma: 444 chroma of this luma must have shape (18, 68) or (18, 34, 2), got (9, 34)"),
]


def rgb_of(luma):
    return np.lib.stride_tricks.as_strided(luma, shape=luma.shape + (3,),
                                           strides=luma.strides + (0,))


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("name,call,exc,words", COLOUR_REFUSALS, ids=[c[0] for c in COLOUR_REFUSALS])
def test_colour_helpers_refuse(name, call, exc, words):
    rgb = frames.random_rgb(18, 34, seed=8)
    y, c = t.rgb_to_yuv420(rgb)
    with pytest.raises(exc) as info:
        call(rgb, y, c)
    assert words in str(info.value)
