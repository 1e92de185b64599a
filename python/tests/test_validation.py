import numpy as np
import pytest

import taviro_hdr as t

H, W = 16, 24


def y(h=H, w=W, dtype=np.uint8):
    return (np.arange(h * w) % 251).astype(dtype).reshape(h, w)


def c420(h=H, w=W, dtype=np.uint8):
    return (np.arange((h // 2) * w) % 241).astype(dtype).reshape(h // 2, w)


def readonly(a):
    a.flags.writeable = False
    return a


def out_over_input():
    # the input's rows in another order: not the same view, so not in place
    luma, chroma = y(), c420()
    return (luma, chroma), {"out": (luma[::-1], np.zeros_like(chroma))}


# name, call, exception, words the message must contain
TONE_MAP_CASES = [
    ("luma float", lambda: ((y(dtype=np.float32), c420()), {}), ValueError, "dtype must be uint8"),
    ("luma uint16", lambda: ((y(dtype=np.uint16), c420()), {}), ValueError, "dtype must be uint8"),
    ("luma int8", lambda: ((y(dtype=np.int8), c420()), {}), ValueError, "dtype must be uint8"),
    ("luma bool", lambda: ((y() > 3, c420()), {}), ValueError, "dtype must be uint8"),
    ("chroma int16", lambda: ((y(), c420(dtype=np.int16)), {}), ValueError, "chroma: dtype"),
    ("luma a list", lambda: ((y().tolist(), c420()), {}), TypeError, "numpy.ndarray"),
    ("luma 1-D", lambda: ((y().ravel(), c420()), {}), ValueError, "2-D"),
    ("luma 3-D", lambda: ((y()[None], c420()), {}), ValueError, "2-D"),
    ("odd width", lambda: ((y(H, W - 1), c420(H, W - 1)), {}), ValueError, "width 23 is odd"),
    ("odd height 420", lambda: ((y(H - 1, W), c420(H - 2, W)), {}), ValueError, "height 15 is odd"),
    ("odd height 440",
     lambda: ((y(H - 1, W), np.zeros((7, 2 * W), np.uint8), "440"), {}), ValueError, "height 15"),
    ("420 chroma too short", lambda: ((y(), c420()[:-1]), {}), ValueError, "(8, 24)"),
    ("420 chroma of 444", lambda: ((y(), np.zeros((H, 2 * W), np.uint8)), {}), ValueError,
     "420 chroma"),
    ("444 chroma of 420", lambda: ((y(), c420(), "444"), {}), ValueError, "(16, 48)"),
    ("422 chroma rows", lambda: ((y(), c420(), "422"), {}), ValueError, "(16, 24)"),
    ("pairs not 2", lambda: ((y(), np.zeros((8, 8, 3), np.uint8)), {}), ValueError,
     "(8, 12, 2)"),
    ("unknown layout", lambda: ((y(), c420(), "411"), {}), ValueError,
     "layout must be 420, 422, 440, 444 or a layout name (nv21, nv12, nv61, nv16, sp440_crcb, "
     "sp440_cbcr, nv42, nv24), in any case; got '411'"),
    ("unknown int layout", lambda: ((y(), c420(), 421), {}), ValueError, "got 421"),
    ("layout float", lambda: ((y(), c420(), 420.0), {}), TypeError,
     "layout must be a str or an int (420, 422, 440, 444), got float"),
    ("layout bool", lambda: ((y(), c420(), True), {}), TypeError, "got bool"),
    ("threads 0", lambda: ((y(), c420()), {"threads": 0}), ValueError,
     "threads must be 1 or 2 (None: the library's default, 2), got 0"),
    ("threads str", lambda: ((y(), c420()), {"threads": "2"}), TypeError,
     "threads must be an integer, got str"),
    ("inplace and out", lambda: ((y(), c420()), {"inplace": True, "out": (y(), c420())}),
     ValueError, "out: give either inplace=True or out, not both"),
    ("out not a pair", lambda: ((y(), c420()), {"out": y()}), TypeError,
     "out: expected a (luma, chroma) pair of arrays, got ndarray"),
    ("out shape", lambda: ((y(), c420()), {"out": (y(H, W + 2), c420())}), ValueError,
     "out luma: shape (16, 26) differs from luma's (16, 24)"),
    ("out chroma shape", lambda: ((y(), c420()), {"out": (y(), c420(H - 2))}), ValueError,
     "out chroma: 420 chroma of this luma must have shape (8, 24) or (8, 12, 2), got (7, 24)"),
    ("out read-only", lambda: ((y(), c420()), {"out": (readonly(y()), c420())}), ValueError,
     "out luma: array is read-only, but it receives the result"),
    ("out overlaps the input", out_over_input, ValueError, "out luma shares memory with luma"),
    ("inplace read-only luma", lambda: ((readonly(y()), c420()), {"inplace": True}), ValueError,
     "read-only"),
    ("inplace read-only chroma", lambda: ((y(), readonly(c420())), {"inplace": True}),
     ValueError, "read-only"),
]


def overlapping():
    buf = np.zeros(H * W + (H // 2) * W, np.uint8)
    luma = buf[: H * W].reshape(H, W)
    chroma = buf[H * W - W:H * W - W + (H // 2) * W].reshape(H // 2, W)
    return (luma, chroma), {"inplace": True}


TONE_MAP_CASES.append(("inplace overlap", overlapping, ValueError, "share memory"))


def snapshot(args):
    return [np.array(a, copy=True) if isinstance(a, np.ndarray) else a for a in args]


@pytest.mark.parametrize("name,make,exc,words", TONE_MAP_CASES, ids=[c[0] for c in TONE_MAP_CASES])
def test_tone_map_rejects(name, make, exc, words):
    args, kwargs = make()
    before = snapshot(args)
    with pytest.raises(exc) as info:
        t.tone_map(*args, **kwargs)
    assert type(info.value) is exc
    assert words in str(info.value)
    assert len(str(info.value)) < 240 and "\n" not in str(info.value)
    for a, b in zip(args, before):
        if isinstance(a, np.ndarray):
            assert np.array_equal(a, b), "input changed"


# Records the binding passes on and the library itself refuses: the message is
# the library's, and nothing reaches the terminal.
LIBRARY_REJECTIONS = [
    ("width 0", (np.zeros((4, 0), np.uint8), np.zeros((4, 0), np.uint8), "444"),
     "hdrToneMapFrame: frame width 0"),
    ("height 0", (np.zeros((0, 8), np.uint8), np.zeros((0, 16), np.uint8), "444"),
     "hdrToneMapFrame: frame height 0"),
    ("width beyond the block grid",
     (np.zeros((2, 30836), np.uint8), np.zeros((2, 61672), np.uint8), "444"),
     "hdrToneMapFrame: frame width 30836 is not an even number from 2 to 30834"),
    ("height beyond the block grid",
     (np.zeros((30836, 2), np.uint8), np.zeros((30836, 4), np.uint8), "444"),
     "hdrToneMapFrame: frame height 30836 is not from 1 to 30834"),
]


@pytest.mark.parametrize("name,args,message", LIBRARY_REJECTIONS,
                         ids=[c[0] for c in LIBRARY_REJECTIONS])
@pytest.mark.parametrize("inplace", [False, True])
def test_library_rejection_is_a_value_error_with_its_message(name, args, message, inplace,
                                                             capfd):
    args = tuple(a.copy() if isinstance(a, np.ndarray) else a for a in args)
    args[0].fill(7)
    with pytest.raises(ValueError) as info:
        t.tone_map(*args, inplace=inplace)
    assert str(info.value).startswith(message)
    assert "\n" not in str(info.value)
    assert np.all(args[0] == 7) and np.all(args[1] == 0)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


RGB_CASES = [
    ("float", lambda: (np.zeros((4, 4, 3), np.float64),), ValueError, "dtype must be uint8"),
    ("2-D", lambda: (np.zeros((4, 12), np.uint8),), ValueError, "3-D"),
    ("4 channels", lambda: (np.zeros((4, 4, 4), np.uint8),), ValueError, "(height, width, 3)"),
    ("odd width", lambda: (np.zeros((4, 5, 3), np.uint8),), ValueError, "width 5 is odd"),
    ("odd height", lambda: (np.zeros((5, 4, 3), np.uint8),), ValueError, "height 5 is odd"),
    ("order", lambda: (np.zeros((4, 4, 3), np.uint8), "yuyv"), ValueError, "chroma_order"),
]


@pytest.mark.parametrize("name,make,exc,words", RGB_CASES, ids=[c[0] for c in RGB_CASES])
def test_rgb_to_yuv420_rejects(name, make, exc, words):
    args = make()
    with pytest.raises(exc) as info:
        t.rgb_to_yuv420(*args)
    assert words in str(info.value)


YUV_CASES = [
    ("float luma", lambda: (y(dtype=np.float32), c420()), "dtype must be uint8"),
    ("odd width", lambda: (y(H, W - 1), c420(H, W - 1)), "width 23 is odd"),
    ("odd height", lambda: (y(H - 1, W), c420(H - 2, W)), "height 15 is odd"),
    ("chroma 422", lambda: (y(), np.zeros((H, W), np.uint8)), "(8, 24)"),
    ("order", lambda: (y(), c420(), "i420"), "chroma_order"),
]


@pytest.mark.parametrize("name,make,words", YUV_CASES, ids=[c[0] for c in YUV_CASES])
def test_yuv420_to_rgb_rejects(name, make, words):
    args = make()
    before = snapshot(args)
    with pytest.raises(ValueError) as info:
        t.yuv420_to_rgb(*args)
    assert words in str(info.value)
    for a, b in zip(args, before):
        if isinstance(a, np.ndarray):
            assert np.array_equal(a, b)


def test_unknown_gamma_preset():
    with pytest.raises(ValueError, match="srgb"):
        t.gamma_preset("rec709")
