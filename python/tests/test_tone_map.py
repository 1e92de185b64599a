import numpy as np
import pytest

import clib
import frames
import taviro_hdr as t

# (height, width): smallest, not multiples of 8 or of the block size, an odd
# height where the layout allows it, a camera size.
SIZES = [(2, 2), (16, 16), (34, 50), (101, 66), (480, 640)]
CASES = [
    (layout, h, w)
    for layout in ("420", "422", "440", "444")
    for (h, w) in SIZES
    if not (h % 2 and layout in ("420", "440"))
]


def frame(layout, h, w, seed):
    rows, nbytes = clib.chroma_shape(layout, h, w)
    return frames.scene_luma(h, w, seed), frames.scene_chroma(rows, nbytes, seed)


@clib.needs_library
@pytest.mark.parametrize("layout,h,w", CASES)
def test_equals_library_and_leaves_inputs(layout, h, w):
    luma, chroma = frame(layout, h, w, seed=h * 1000 + w)
    luma0, chroma0 = luma.copy(), chroma.copy()
    out_y, out_c = t.tone_map(luma, chroma, layout)
    result, ref_y, ref_c = clib.single_frame(luma, chroma, layout)
    assert result == 0
    assert out_y.dtype == np.uint8 and out_c.dtype == np.uint8
    assert out_y.tobytes() == ref_y.tobytes()
    assert out_c.tobytes() == ref_c.tobytes()
    assert out_y.shape == luma.shape and out_c.shape == chroma.shape
    assert np.array_equal(luma, luma0) and np.array_equal(chroma, chroma0)


@pytest.mark.parametrize("layout", ["420", "422", "440", "444"])
def test_pair_shaped_chroma_gives_the_same_bytes(layout):
    h, w = 64, 96
    luma, chroma = frame(layout, h, w, seed=7)
    rows, nbytes = chroma.shape
    out_flat = t.tone_map(luma, chroma, layout)
    out_pairs = t.tone_map(luma, chroma.reshape(rows, nbytes // 2, 2), layout)
    assert out_pairs[1].shape == (rows, nbytes // 2, 2)
    assert out_pairs[0].tobytes() == out_flat[0].tobytes()
    assert out_pairs[1].tobytes() == out_flat[1].tobytes()


@clib.needs_library
@pytest.mark.parametrize("layout", ["420", "444"])
def test_inplace_writes_the_given_arrays(layout):
    h, w = 120, 160
    luma, chroma = frame(layout, h, w, seed=3)
    _, ref_y, ref_c = clib.single_frame(luma, chroma, layout)
    out_y, out_c = t.tone_map(luma, chroma, layout, inplace=True)
    assert out_y is luma and out_c is chroma
    assert luma.tobytes() == ref_y.tobytes()
    assert chroma.tobytes() == ref_c.tobytes()


def test_default_layout_is_420():
    luma, chroma = frame("420", 32, 48, seed=11)
    a = t.tone_map(luma, chroma)
    b = t.tone_map(luma, chroma, "420")
    assert a[0].tobytes() == b[0].tobytes() and a[1].tobytes() == b[1].tobytes()


def test_output_differs_from_input():
    # A tone map that returned its input unchanged would pass the comparisons
    # only if the reference did the same; make sure the reference works.
    luma, chroma = frame("420", 96, 128, seed=5)
    out_y, _ = t.tone_map(luma, chroma)
    assert np.count_nonzero(out_y != luma) > luma.size // 2


# ---- every accepted form of each argument, against the C library ----

LAYOUT_SPELLINGS = [
    (420, "420"), (np.int16(422), "422"), ("4:4:0", "440"), ("444", "444"), ("NV21", "420"),
    ("nv12", "420"), ("Nv16", "422"), ("NV61", "422"), ("SP440_CBCR", "440"),
    ("sp440_crcb", "440"), ("NV24", "444"), ("nv42", "444"), (" 420 ", "420"),
]


@clib.needs_library
@pytest.mark.parametrize("spelling,layout", LAYOUT_SPELLINGS, ids=[repr(c[0]) for c in LAYOUT_SPELLINGS])
def test_layout_spellings_equal_library(spelling, layout):
    luma, chroma = frame(layout, 48, 64, seed=13)
    _, ref_y, ref_c = clib.single_frame(luma, chroma, layout)
    out_y, out_c = t.tone_map(luma, chroma, spelling)
    assert out_y.tobytes() == ref_y.tobytes() and out_c.tobytes() == ref_c.tobytes()


def padded(a, pad):
    big = np.zeros((a.shape[0], a.shape[1] + pad) + a.shape[2:], np.uint8)
    big[:, :a.shape[1]] = a
    return big[:, :a.shape[1]]


def roi(a, top, left):
    big = np.zeros((a.shape[0] + top + 3, a.shape[1] + left + 5) + a.shape[2:], np.uint8)
    big[top:top + a.shape[0], left:left + a.shape[1]] = a
    return big[top:top + a.shape[0], left:left + a.shape[1]]


# How the planes are given: each returns views with the values of (luma, chroma).
VIEWS = {
    "padded rows": lambda y, c: (padded(y, 3), padded(c, 11)),
    "ROI of a larger image": lambda y, c: (roi(y, 4, 6), roi(c, 2, 12)),
    "reversed columns": lambda y, c: (np.ascontiguousarray(y[:, ::-1])[:, ::-1],
                                      np.ascontiguousarray(c[:, ::-1])[:, ::-1]),
    "reversed rows": lambda y, c: (np.ascontiguousarray(y[::-1])[::-1],
                                   np.ascontiguousarray(c[::-1])[::-1]),
    "Fortran order": lambda y, c: (np.asfortranarray(y), np.asfortranarray(c)),
    "every other column": lambda y, c: (np.repeat(y, 2, 1)[:, ::2], np.repeat(c, 2, 1)[:, ::2]),
    "pairs with padded rows": lambda y, c: (y, padded(c.reshape(c.shape[0], -1, 2), 4)),
    "pairs swapped twice": lambda y, c: (y, np.ascontiguousarray(
        c.reshape(c.shape[0], -1, 2)[:, :, ::-1])[:, :, ::-1]),
}


@clib.needs_library
@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("layout", ["420", "444"])
def test_strided_views_equal_library(view, layout):
    h, w = 50, 68
    luma, chroma = frame(layout, h, w, seed=17)
    _, ref_y, ref_c = clib.single_frame(luma, chroma, layout)
    y, c = VIEWS[view](luma, chroma)
    assert np.array_equal(y, luma) and np.array_equal(c.reshape(chroma.shape), chroma)
    out_y, out_c = t.tone_map(y, c, layout)
    assert out_y.shape == y.shape and out_c.shape == c.shape
    assert out_y.tobytes() == ref_y.tobytes()
    assert np.ascontiguousarray(out_c).tobytes() == ref_c.tobytes()
    assert np.array_equal(y, luma), "the input changed"
    # In place: the views receive the result, whatever their layout.
    out_y, out_c = t.tone_map(y, c, layout, inplace=True)
    assert out_y is y and out_c is c
    assert np.ascontiguousarray(y).tobytes() == ref_y.tobytes()
    assert np.ascontiguousarray(c).tobytes() == ref_c.tobytes()


@clib.needs_library
def test_inplace_on_an_roi_leaves_the_rest_of_the_image():
    # A crop's rows go to the library where they are: only the crop changes.
    h, w = 64, 96
    luma, chroma = frame("444", h, w, seed=19)
    _, ref_y, ref_c = clib.single_frame(luma, chroma, "444")
    big_y = np.full((h + 10, w + 20), 77, np.uint8)
    big_c = np.full((h + 10, 2 * (w + 20)), 99, np.uint8)
    big_y[5:5 + h, 8:8 + w] = luma
    big_c[5:5 + h, 16:16 + 2 * w] = chroma
    t.tone_map(big_y[5:5 + h, 8:8 + w], big_c[5:5 + h, 16:16 + 2 * w], "444", inplace=True)
    assert big_y[5:5 + h, 8:8 + w].tobytes() == ref_y.tobytes()
    assert big_c[5:5 + h, 16:16 + 2 * w].tobytes() == ref_c.tobytes()
    outside_y = np.ones(big_y.shape, bool)
    outside_y[5:5 + h, 8:8 + w] = False
    outside_c = np.ones(big_c.shape, bool)
    outside_c[5:5 + h, 16:16 + 2 * w] = False
    assert np.all(big_y[outside_y] == 77) and np.all(big_c[outside_c] == 99)


OUTS = {
    "new arrays": lambda y, c: (np.zeros_like(y), np.zeros_like(c)),
    "padded": lambda y, c: (padded(np.zeros_like(y), 5), padded(np.zeros_like(c), 2)),
    "reversed": lambda y, c: (np.zeros_like(y)[::-1], np.zeros_like(c)[:, ::-1]),
    "pair-shaped": lambda y, c: (np.zeros_like(y), np.zeros(c.shape[:1] + (c.shape[1] // 2, 2),
                                                            np.uint8)),
    "the inputs": lambda y, c: (y, c),
}


@clib.needs_library
@pytest.mark.parametrize("kind", OUTS)
@pytest.mark.parametrize("threads", [None, 1, np.uint8(2)])
def test_out_and_threads_equal_library(kind, threads):
    luma, chroma = frame("420", 64, 80, seed=23)
    _, ref_y, ref_c = clib.single_frame(luma, chroma, "420")
    y, c = luma.copy(), chroma.copy()
    out = OUTS[kind](y, c)
    got = t.tone_map(y, c, out=out, threads=threads)
    assert got[0] is out[0] and got[1] is out[1]
    assert np.ascontiguousarray(out[0]).tobytes() == ref_y.tobytes()
    assert np.ascontiguousarray(out[1]).tobytes() == ref_c.tobytes()
    if kind != "the inputs":
        assert np.array_equal(y, luma) and np.array_equal(c, chroma)
