import numpy as np
import pytest

import clib
import frames
import taviro_hdr as t

ORDERS = {"nv21": 0, "nv12": 1}
# (height, width): the smallest, widths that are not multiples of 4 or 16,
# a band boundary of the module (64 rows) crossed unevenly.
SIZES = [(2, 2), (4, 6), (10, 18), (66, 20), (130, 102)]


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
