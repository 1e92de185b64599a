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
