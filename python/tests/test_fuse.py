import os
import subprocess
import threading

import numpy as np
import pytest

import clib
import frames
import taviro_hdr as t

ORDERS = {"nv21": 0, "nv12": 1}
SIZES = [(128, 128), (192, 256), (480, 640)]


def pair(h, w, order="nv21", ratio=2.5, shift=(0, 0), seed=0):
    rgb1, rgb2 = frames.scene_pair(h, w, ratio, shift, seed)
    return t.rgb_to_yuv420(rgb1, order), t.rgb_to_yuv420(rgb2, order)


def preset(name):
    return clib.Tables(*t.gamma_preset(name))


def sixteenths(ratio):
    return None if ratio is None else round(ratio * 16)


@clib.needs_library
@pytest.mark.parametrize("ratio", [None, 1.5])
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("h,w", SIZES)
def test_fuse_equals_library(h, w, order, ratio):
    f1, f2 = pair(h, w, order, seed=h + w)
    before = [a.copy() for a in f1 + f2]
    r = t.fuse(f1, f2, ratio=ratio, chroma_order=order)
    divisor = clib.default_divisor(h, w)
    result, ref_y, ref_c, used = clib.two_frame(f1, f2, preset("srgb"), sixteenths(ratio),
                                                divisor, ORDERS[order])
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes()
    assert r.chroma.tobytes() == ref_c.tobytes()
    assert r.luma.shape == (h, w) and r.chroma.shape == (h // 2, w)
    assert r.ratio == used / 16 and r.ratio_estimated == (ratio is None)
    for a, b in zip(f1 + f2, before):
        assert np.array_equal(a, b)


@clib.needs_library
@pytest.mark.parametrize("name", ["srgb", "power2.2"])
@pytest.mark.parametrize("divisor", [36, 90])
def test_presets_and_divisors_equal_library(name, divisor):
    f1, f2 = pair(192, 256, seed=divisor)
    r = t.fuse(f1, f2, mv_divisor=divisor, gamma=name)
    result, ref_y, ref_c, _ = clib.two_frame(f1, f2, preset(name), None, divisor, 0)
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes() and r.chroma.tobytes() == ref_c.tobytes()


@clib.needs_library
def test_custom_tables_per_channel_equal_library():
    # Different tables per channel, given as int64 arrays: each must reach
    # its own channel.
    inv_s, fwd_s = t.gamma_preset("srgb")
    inv_p, fwd_p = t.gamma_preset("power2.2")
    inverse = np.stack([inv_s, inv_p, np.arange(256) * 4]).astype(np.int64)
    forward = np.stack([fwd_p, fwd_s, np.arange(4096) // 4]).astype(np.int64)
    f1, f2 = pair(128, 192, seed=5)
    r = t.fuse(f1, f2, gamma=(inverse, forward))
    result, ref_y, ref_c, _ = clib.two_frame(f1, f2, clib.Tables(inverse, forward), None,
                                             clib.default_divisor(128, 192), 0)
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes() and r.chroma.tobytes() == ref_c.tobytes()
    shared = t.fuse(f1, f2, gamma=(inv_s.astype(np.int32), fwd_s.astype(np.uint16)))
    assert shared.luma.tobytes() == t.fuse(f1, f2).luma.tobytes()


def test_pair_shaped_chroma_gives_the_same_bytes():
    f1, f2 = pair(128, 128, seed=2)
    flat = t.fuse(f1, f2)
    shaped = t.fuse((f1[0], f1[1].reshape(64, 64, 2)), (f2[0], f2[1].reshape(64, 64, 2)))
    assert shaped.chroma.shape == (64, 64, 2)
    assert shaped.luma.tobytes() == flat.luma.tobytes()
    assert shaped.chroma.tobytes() == flat.chroma.tobytes()


@clib.needs_library
@pytest.mark.parametrize("ratio", [None, 1.875])
@pytest.mark.parametrize("shift", [(0, 0), (3, -2), (-4, 5)])
@pytest.mark.parametrize("h,w", [(128, 128), (192, 256), (200, 268), (480, 640)])
def test_diagnostics_are_what_the_call_used(h, w, shift, ratio):
    # The library's own fusion stripes and tone map, fed with the returned
    # ratio, corrected grid and filled mask, make exactly the fused frame.
    f1, f2 = pair(h, w, shift=shift, seed=3 + w)
    r = t.fuse(f1, f2, ratio=ratio, fused_planes=True)
    divisor = clib.default_divisor(h, w)
    used = sixteenths(r.ratio)
    assert used == r.ratio * 16
    luma, chroma = clib.fuse_from_stages(f1, f2, preset("srgb"), used, divisor, 0,
                                         r.motion_corrected, r.filled_mask)
    assert luma.tobytes() == r.luma.tobytes() and chroma.tobytes() == r.chroma.tobytes()
    # A different grid or mask would give another frame: the check has teeth.
    other, _ = clib.fuse_from_stages(f1, f2, preset("srgb"), used, divisor, 0,
                                     r.motion_corrected + 4, r.filled_mask)
    assert other.tobytes() != r.luma.tobytes()
    assert np.array_equal(r.motion_corrected, clib.correct_grid(r.motion_raw))
    assert np.array_equal(r.mask, clib.highlight_mask(f1, preset("srgb"), 0))
    assert r.motion_raw.dtype == np.int32 and r.motion_raw.shape == (2, 7, 7)
    assert r.mask.shape == r.filled_mask.shape == (h // 4, w // 4)
    assert r.ratio_source == ("given" if ratio else "estimated")
    # The fused planes before the tone map are the ones the stages make.
    fused_luma, fused_chroma = clib.fused_planes_from_stages(
        f1, f2, preset("srgb"), used, divisor, 0, r.motion_corrected, r.filled_mask)
    assert r.fused_luma.dtype == np.uint16 and r.fused_luma.shape == (h, w)
    assert r.fused_chroma.dtype == np.int16 and r.fused_chroma.shape == (h // 2, w // 2, 2)
    assert r.fused_luma.tobytes() == fused_luma.tobytes()
    assert r.fused_chroma.tobytes() == fused_chroma.tobytes()


@clib.needs_library
@pytest.mark.parametrize("divisor", [0, None])
def test_zero_or_no_divisor_is_the_librarys_default(divisor):
    # 0 is the library's "default" everywhere; it once reached a division.
    f1, f2 = pair(192, 256, seed=6)
    r = t.fuse(f1, f2, mv_divisor=divisor)
    explicit = t.fuse(f1, f2, mv_divisor=clib.default_divisor(192, 256))
    assert r.luma.tobytes() == explicit.luma.tobytes()
    assert r.chroma.tobytes() == explicit.chroma.tobytes()


def test_raw_grid_finds_the_shift_and_the_ratio():
    r = t.fuse(*pair(480, 640, ratio=2.5, shift=(3, -2), seed=8))
    assert np.median(r.motion_raw[0]) == 3 and np.median(r.motion_raw[1]) == -2
    still = t.fuse(*pair(480, 640, ratio=2.5, seed=8))
    assert abs(still.ratio - 2.5) <= 1 / 16


def test_mask_marks_the_saturated_window():
    h, w = 192, 256
    r = t.fuse(*pair(h, w, seed=4))
    window = r.mask[h // 32 + 2: h // 8 - 2, w // 8 + 2: w // 4 - w // 32 - 2]
    room = r.mask[h // 8 + 4:, : w // 8 - 2]
    assert window.max() == 0 and room.min() == 255
    assert np.all(r.filled_mask <= 255) and np.count_nonzero(r.filled_mask == 0) >= window.size


def test_without_diagnostics():
    f1, f2 = pair(128, 128, seed=6)
    a, b = t.fuse(f1, f2, diagnostics=False), t.fuse(f1, f2)
    assert a.motion_raw is None and a.motion_corrected is None
    assert a.mask is None and a.filled_mask is None
    assert a.luma.tobytes() == b.luma.tobytes() and a.ratio == b.ratio


def test_result_unpacks_and_logs_the_profiling_lines(capfd):
    r = t.fuse(*pair(128, 128, seed=1))
    luma, chroma = r
    assert luma is r.luma and chroma is r.chroma
    assert isinstance(r.log, tuple) and len(r.log) >= 6
    assert all(line.startswith("Profiling:") for line in r.log)
    assert "ratio=" in repr(r)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_concurrent_calls_equal_serial_calls():
    inputs = [pair(128 + 32 * i, 160, seed=i) for i in range(4)]
    serial = [t.fuse(*p).luma.tobytes() for p in inputs]
    got = [None] * len(inputs)
    logs = []

    def run(i):
        for _ in range(3):
            r = t.fuse(*inputs[i])
            got[i] = r.luma.tobytes()
            logs.append(r.log)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(inputs))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert got == serial
    # Each call's log holds its own profiling lines only, whatever ran beside it.
    alone = len(t.fuse(*inputs[0]).log)
    assert all(len(log) == alone for log in logs)


# ---- every accepted form of each argument, against the C library ----

def strided_copy(a, pad=7):
    """The same values in a larger array: rows of the view are padded."""
    big = np.zeros(a.shape[:1] + (a.shape[1] + pad,) + a.shape[2:], np.uint8)
    big[:, :a.shape[1]] = a
    return big[:, :a.shape[1]]


def reversed_columns(a):
    """A view with the same values read backwards: a[:, ::-1] of a flipped copy."""
    return np.ascontiguousarray(a[:, ::-1])[:, ::-1]


# name, how frame 1 and frame 2 are given, keyword arguments, the record's
# ratio (sixteenths, None: estimated), divisor (None: default) and chroma order
ACCEPTED = [
    ("ratio float", None, {"ratio": 2.5}, 40, None, 0),
    ("ratio numpy float32", None, {"ratio": np.float32(1.75)}, 28, None, 0),
    ("ratio numpy int", None, {"ratio": np.int64(2)}, 32, None, 0),
    ("ratio int", None, {"ratio": 3}, 48, None, 0),
    ("ratio rounded to sixteenths", None, {"ratio": 2.4}, 38, None, 0),
    ("ratio smallest", None, {"ratio": 0.0625}, 1, None, 0),
    ("ratio largest", None, {"ratio": 3.9375}, 63, None, 0),
    ("divisor numpy int32", None, {"mv_divisor": np.int32(40)}, None, 40, 0),
    ("divisor numpy uint64", None, {"mv_divisor": np.uint64(60)}, None, 60, 0),
    ("divisor zero", None, {"mv_divisor": 0}, None, None, 0),
    ("threads 1", None, {"threads": 1}, None, None, 0),
    ("threads numpy 2", None, {"threads": np.int8(2)}, None, None, 0),
    ("order upper case", None, {"chroma_order": "NV21"}, None, None, 0),
    ("order crcb", None, {"chroma_order": "CrCb"}, None, None, 0),
    ("order cbcr", "nv12", {"chroma_order": "cbcr"}, None, None, 1),
    ("gamma upper case", None, {"gamma": "SRGB"}, None, None, 0),
    ("gamma lists", None, {"gamma": tuple(a.tolist() for a in t.gamma_preset("srgb"))}, None, None,
     0),
    ("padded rows", "padded", {}, None, None, 0),
    ("crop of a larger frame", "crop", {}, None, None, 0),
    ("reversed columns", "reversed", {}, None, None, 0),
    ("Fortran order", "fortran", {}, None, None, 0),
    ("pair-shaped chroma views", "pairs", {}, None, None, 0),
    ("lists for the pairs", "lists", {}, None, None, 0),
    ("frame 1 as frame 2", "same", {}, None, None, 0),
]


def given_frames(how, f1, f2):
    if how == "padded":
        return tuple((strided_copy(y), strided_copy(c, 5)) for y, c in (f1, f2))
    if how == "crop":
        def crop(y, c):
            big_y = np.pad(y, ((6, 10), (8, 12)))
            big_c = np.pad(c, ((3, 5), (8, 12)))
            return big_y[6:-10, 8:-12], big_c[3:-5, 8:-12]
        return crop(*f1), crop(*f2)
    if how == "reversed":
        return tuple((reversed_columns(y), reversed_columns(c)) for y, c in (f1, f2))
    if how == "fortran":
        return tuple((np.asfortranarray(y), np.asfortranarray(c)) for y, c in (f1, f2))
    if how == "pairs":
        return tuple((y, strided_copy(c.reshape(c.shape[0], -1, 2), 3)) for y, c in (f1, f2))
    if how == "lists":
        return [list(f1), list(f2)]
    if how == "same":
        return f1, f1
    return f1, f2


@clib.needs_library
@pytest.mark.parametrize("name,how,kwargs,ratio,divisor,order", ACCEPTED,
                         ids=[c[0] for c in ACCEPTED])
def test_accepted_forms_equal_library(name, how, kwargs, ratio, divisor, order):
    h, w = 192, 256
    f1, f2 = pair(h, w, "nv12" if order else "nv21", seed=21)
    g1, g2 = given_frames(how, f1, f2)
    if how == "same":
        f2 = f1
    before = [np.array(a) for a in (*g1, *g2)]
    r = t.fuse(g1, g2, **kwargs)
    result, ref_y, ref_c, used = clib.two_frame(
        f1, f2, preset("srgb"), ratio, clib.default_divisor(h, w) if divisor is None else divisor,
        order)
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes()
    assert np.ascontiguousarray(r.chroma).tobytes() == ref_c.tobytes()
    assert r.chroma.shape == g1[1].shape
    assert r.ratio == used / 16 and r.ratio_source == ("estimated" if ratio is None else "given")
    for a, b in zip((*g1, *g2), before):
        assert np.array_equal(a, b), "an input changed"


OUTPUTS = ["new arrays", "padded", "reversed", "frame 1 itself", "pair-shaped"]


@clib.needs_library
@pytest.mark.parametrize("kind", OUTPUTS)
def test_out_receives_the_result(kind):
    h, w = 192, 256
    f1, f2 = pair(h, w, seed=22)
    _, ref_y, ref_c, _ = clib.two_frame(f1, f2, preset("srgb"), None, clib.default_divisor(h, w), 0)
    frame1 = tuple(a.copy() for a in f1)
    if kind == "new arrays":
        out = (np.zeros_like(f1[0]), np.zeros_like(f1[1]))
    elif kind == "padded":
        out = (strided_copy(np.zeros_like(f1[0])), strided_copy(np.zeros_like(f1[1]), 9))
    elif kind == "reversed":
        out = (np.zeros_like(f1[0])[:, ::-1], np.zeros_like(f1[1])[::-1])
    elif kind == "frame 1 itself":
        out = frame1
    else:
        out = (np.zeros_like(f1[0]), np.zeros((h // 2, w // 2, 2), np.uint8))
    r = t.fuse(frame1, f2, out=out)
    assert r.luma is out[0] and r.chroma is out[1]
    assert np.ascontiguousarray(out[0]).tobytes() == ref_y.tobytes()
    assert np.ascontiguousarray(out[1]).tobytes() == ref_c.tobytes()
    if kind != "frame 1 itself":
        assert np.array_equal(frame1[0], f1[0]) and np.array_equal(frame1[1], f1[1])


# ---- every refused form, with its message ----

def good():
    return pair(128, 128, seed=0)


def with_luma(frame, luma):
    return luma, frame[1]


def inverse_with(value, dtype):
    inverse, forward = t.gamma_preset("srgb")
    inverse = inverse.astype(dtype)
    inverse[7] = value
    return inverse, forward


def forward_per_channel_with(value):
    inverse, forward = t.gamma_preset("srgb")
    forward = np.stack([forward] * 3).astype(np.int64)
    forward[2, 9] = value
    return inverse, forward


REFUSED = [
    ("frame not a pair", lambda f1, f2: ((f1[0], f2), {}), TypeError,
     "frame1: expected a (luma, chroma) pair of arrays, got ndarray"),
    ("frame a stacked array", lambda f1, f2: ((np.stack(f1[:1]), f2), {}), TypeError, "pair"),
    ("frame of three", lambda f1, f2: ((f1 + (f1[0],), f2), {}), TypeError, "frame1: expected"),
    ("luma float", lambda f1, f2: ((with_luma(f1, f1[0].astype(np.float32)), f2), {}),
     ValueError, "frame1 luma: dtype must be uint8"),
    ("luma a list", lambda f1, f2: ((with_luma(f1, f1[0].tolist()), f2), {}), TypeError,
     "frame1 luma: expected a numpy.ndarray of uint8, got list"),
    ("odd size", lambda f1, f2: (((f1[0][:127], f1[1]), f2), {}), ValueError, "odd size"),
    ("chroma shape", lambda f1, f2: (((f1[0], f1[1][:-1]), f2), {}), ValueError,
     "frame1 chroma: 420 chroma"),
    ("frames differ", lambda f1, f2: ((f1, (f2[0][:64], f2[1][:32])), {}), ValueError,
     "frame2: luma (64, 128) differs from frame1's (128, 128)"),
    ("order", lambda f1, f2: ((f1, f2), {"chroma_order": "yv12"}), ValueError,
     "chroma_order must be 'nv21' or 'crcb' (Cr first), or 'nv12' or 'cbcr' (Cb first), got 'yv12'"),
    ("order of 4:2:2", lambda f1, f2: ((f1, f2), {"chroma_order": "nv61"}), ValueError,
     "chroma_order must be"),
    ("order not a str", lambda f1, f2: ((f1, f2), {"chroma_order": 21}), ValueError,
     "got int"),
    ("gamma name", lambda f1, f2: ((f1, f2), {"gamma": "rec709"}), ValueError,
     "gamma must be 'srgb' or 'power2.2' (any case), got 'rec709'"),
    ("gamma not a pair", lambda f1, f2: ((f1, f2), {"gamma": 2.2}), TypeError, "gamma must be"),
    ("gamma shape",
     lambda f1, f2: ((f1, f2), {"gamma": (np.zeros(255, np.int32), np.zeros(4096, np.int32))}),
     ValueError, "gamma: the inverse table must have shape (256,) or (3, 256), got (255,)"),
    ("gamma floats",
     lambda f1, f2: ((f1, f2), {"gamma": (np.zeros(256), np.zeros(4096, np.int32))}),
     ValueError, "gamma: the inverse table must hold integers, got float64"),
    ("gamma negative", lambda f1, f2: ((f1, f2), {"gamma": inverse_with(-1, np.int64)}),
     ValueError, "gamma: inverse table entry 7 is -1, outside 0..1023"),
    ("gamma 1024", lambda f1, f2: ((f1, f2), {"gamma": inverse_with(1024, np.int32)}),
     ValueError, "gamma: inverse table entry 7 is 1024, outside 0..1023"),
    ("gamma uint64 2^64-1", lambda f1, f2: ((f1, f2), {"gamma": inverse_with(2**64 - 1, np.uint64)}),
     ValueError, "gamma: inverse table entry 7 is 18446744073709551615, outside 0..1023"),
    ("gamma uint64 2^40", lambda f1, f2: ((f1, f2), {"gamma": inverse_with(2**40, np.uint64)}),
     ValueError, "gamma: inverse table entry 7 is 1099511627776, outside 0..1023"),
    ("gamma forward per channel", lambda f1, f2: ((f1, f2), {"gamma": forward_per_channel_with(5000)}),
     ValueError, "gamma: forward table entry (2, 9) is 5000, outside 0..1023"),
    ("ratio negative", lambda f1, f2: ((f1, f2), {"ratio": -3}), ValueError,
     "ratio -3 is outside 0.0625..3.9375"),
    ("ratio zero", lambda f1, f2: ((f1, f2), {"ratio": 0}), ValueError, "None estimates it"),
    ("ratio in sixteenths", lambda f1, f2: ((f1, f2), {"ratio": 40}), ValueError,
     "ratio 40 is outside 0.0625..3.9375, the exposure ratio of frame 1 to frame 2 in steps of "
     "1/16 (40 sixteenths is ratio=2.5); None estimates it"),
    ("ratio above 63/16", lambda f1, f2: ((f1, f2), {"ratio": 3.97}), ValueError,
     "ratio 3.97 is outside"),
    ("ratio 2**70", lambda f1, f2: ((f1, f2), {"ratio": 2**70}), ValueError,
     "ratio 1180591620717411303424 is outside 0.0625..3.9375"),
    ("ratio 10**400", lambda f1, f2: ((f1, f2), {"ratio": 10**400}), ValueError, "is outside"),
    ("ratio nan", lambda f1, f2: ((f1, f2), {"ratio": float("nan")}), ValueError,
     "ratio nan is outside"),
    ("ratio a str", lambda f1, f2: ((f1, f2), {"ratio": "2.5"}), TypeError,
     "ratio must be a number (the exposure ratio, such as 2.5) or None, got str"),
    ("ratio a bool", lambda f1, f2: ((f1, f2), {"ratio": True}), TypeError, "got bool"),
    ("divisor float", lambda f1, f2: ((f1, f2), {"mv_divisor": 40.0}), TypeError,
     "mv_divisor must be an integer, got float"),
    ("divisor bool", lambda f1, f2: ((f1, f2), {"mv_divisor": True}), TypeError,
     "mv_divisor must be an integer, got bool"),
    ("divisor negative", lambda f1, f2: ((f1, f2), {"mv_divisor": -1}), ValueError,
     "mv_divisor -1 is negative; None or 0 takes the library's default"),
    ("divisor huge", lambda f1, f2: ((f1, f2), {"mv_divisor": 2 ** 40}), ValueError,
     "mv_divisor 1099511627776 is above 4294967295"),
    ("divisor below 9", lambda f1, f2: ((f1, f2), {"mv_divisor": 8}), ValueError,
     "mv_divisor 8 does not fit 128 x 128 frames: this size takes 36 or more (None or 0: the "
     "default, 45)"),
    ("threads 3", lambda f1, f2: ((f1, f2), {"threads": 3}), ValueError,
     "threads must be 1 or 2 (None: the library's default, 2), got 3"),
    ("threads float", lambda f1, f2: ((f1, f2), {"threads": 1.0}), TypeError,
     "threads must be an integer, got float"),
    ("out not a pair", lambda f1, f2: ((f1, f2), {"out": np.zeros((128, 128), np.uint8)}),
     TypeError, "out: expected a (luma, chroma) pair"),
    ("out read-only", lambda f1, f2: ((f1, f2), {"out": (read_only(f1[0]), f1[1].copy())}),
     ValueError, "out luma: array is read-only, but it receives the result"),
    ("out shape", lambda f1, f2: ((f1, f2), {"out": (np.zeros((128, 124), np.uint8), f1[1].copy())}),
     ValueError, "out luma: shape (128, 124) differs from frame1's (128, 128)"),
    ("out on frame 2", lambda f1, f2: ((f1, f2), {"out": (f2[0], np.zeros_like(f1[1]))}),
     ValueError, "out luma shares memory with frame2 luma"),
    ("out planes overlap", lambda f1, f2: ((f1, f2), {"out": overlapping_out()}), ValueError,
     "out luma and out chroma share memory"),
]


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def overlapping_out():
    buf = np.zeros(128 * 128 + 64 * 128, np.uint8)
    return buf[:128 * 128].reshape(128, 128), buf[128 * 100:128 * 164].reshape(64, 128)


@pytest.mark.parametrize("name,make,exc,words", REFUSED, ids=[c[0] for c in REFUSED])
def test_fuse_refuses(name, make, exc, words):
    f1, f2 = good()
    args, kwargs = make(f1, f2)
    before = [a.copy() for a in f1 + f2]
    with pytest.raises(exc) as info:
        t.fuse(*args, **kwargs)
    assert type(info.value) is exc
    assert words in str(info.value)
    assert len(str(info.value)) < 240 and "\n" not in str(info.value)
    for a, b in zip(f1 + f2, before):
        assert np.array_equal(a, b)


# Each size's divisors: the message names the smallest that works and the
# default; both are the library's (hdrSearchDivisorRange).
DIVISOR_SIZES = [(1024, 1024, 20), (1024, 1024, 26), (480, 640, 9), (128, 256, 12)]


@pytest.mark.parametrize("h,w,divisor", DIVISOR_SIZES)
def test_divisor_message_says_what_works(h, w, divisor):
    f = tuple((np.zeros((h, w), np.uint8), np.full((h // 2, w), 128, np.uint8)) for _ in range(2))
    smallest, default = t.search_divisor_range(w, h)
    assert divisor < smallest
    with pytest.raises(ValueError) as info:
        t.fuse(*f, mv_divisor=divisor)
    assert str(info.value) == (f"mv_divisor {divisor} does not fit {w} x {h} frames: this size "
                               f"takes {smallest} or more (None or 0: the default, {default})")
    t.fuse(*f, mv_divisor=smallest, diagnostics=False)  # and that one works


def test_search_divisor_range():
    assert t.search_divisor_range(1024, 1024) == (27, 45)
    assert t.search_divisor_range(np.int32(4000), np.uint16(3000))[1] == 45
    for w, h in [(120, 120), (126, 128), (29108, 128)]:
        with pytest.raises(ValueError, match=f"fusion refuses {w} x {h} frames whatever the divisor"):
            t.search_divisor_range(w, h)
    with pytest.raises(TypeError, match="width must be an integer, got float"):
        t.search_divisor_range(128.0, 128)


def crop(frames_, h, w):
    return tuple((np.ascontiguousarray(f[0][:h, :w]), np.ascontiguousarray(f[1][:h // 2, :w]))
                 for f in frames_)


# The library's own refusals: ValueError with its line, nothing printed.
LIBRARY_CASES = [
    ("width not a multiple of 4", lambda f: crop(f, 128, 126),
     "hdrFuseFrames: frame1 width 126 is not a multiple of 4 from 124 to 29104"),
    ("too small", lambda f: crop(f, 120, 120),
     "hdrFuseFrames: frame1 width 120 is not a multiple of 4 from 124 to 29104"),
]


@pytest.mark.parametrize("name,make,message", LIBRARY_CASES, ids=[c[0] for c in LIBRARY_CASES])
def test_library_rejection_is_a_value_error_with_its_message(name, make, message, capfd):
    f1, f2 = make(good())
    before = [a.copy() for a in f1 + f2]
    with pytest.raises(ValueError) as info:
        t.fuse(f1, f2)
    text = str(info.value)
    assert text.startswith(message)
    assert "Profiling" not in text and "\n" not in text
    for a, b in zip(f1 + f2, before):
        assert np.array_equal(a, b)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


# ---- the command-line tool gives the same frame ----

TOOL = os.environ.get("TAVIRO_HDR_TOOL")


@pytest.mark.skipif(not TOOL, reason="TAVIRO_HDR_TOOL (the taviro-hdr tool) not built")
@pytest.mark.parametrize("ratio", [None, 2.5, 1.0625])
@pytest.mark.parametrize("gamma", ["srgb", "power2.2"])
def test_tool_fuse_equals_binding(gamma, ratio, tmp_path):
    # The same raw frames through the tool: equal bytes mean equal preset
    # tables, ratio handling and chroma order on both sides.
    h, w = 192, 256
    f1, f2 = pair(h, w, seed=12)
    paths = [tmp_path / "a.nv21", tmp_path / "b.nv21", tmp_path / "out.nv21"]
    for path, f in zip(paths, (f1, f2)):
        path.write_bytes(f[0].tobytes() + f[1].tobytes())
    # Default search divisors on both sides: the library's one rule.
    # ratio: the same number on both sides, the tool's --ratio and fuse's.
    subprocess.run([TOOL, "fuse", str(paths[0]), str(paths[1]), str(paths[2]),
                    "--size", f"{w}x{h}", "--gamma", gamma,
                    "--ratio", "auto" if ratio is None else str(ratio)],
                   check=True, capture_output=True)
    r = t.fuse(f1, f2, ratio=ratio, gamma=gamma)
    assert paths[2].read_bytes() == r.luma.tobytes() + r.chroma.tobytes()
