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


@pytest.mark.parametrize("ratio", [None, 24])
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("h,w", SIZES)
def test_fuse_equals_library(h, w, order, ratio):
    f1, f2 = pair(h, w, order, seed=h + w)
    before = [a.copy() for a in f1 + f2]
    r = t.fuse(f1, f2, ratio=ratio, chroma_order=order)
    divisor = clib.default_divisor(h, w)
    result, ref_y, ref_c, used = clib.two_frame(f1, f2, preset("srgb"), ratio, divisor,
                                                ORDERS[order])
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes()
    assert r.chroma.tobytes() == ref_c.tobytes()
    assert r.luma.shape == (h, w) and r.chroma.shape == (h // 2, w)
    assert r.ratio == used and r.ratio_estimated == (ratio is None)
    for a, b in zip(f1 + f2, before):
        assert np.array_equal(a, b)


@pytest.mark.parametrize("name", ["srgb", "power2.2"])
@pytest.mark.parametrize("divisor", [36, 90])
def test_presets_and_divisors_equal_library(name, divisor):
    f1, f2 = pair(192, 256, seed=divisor)
    r = t.fuse(f1, f2, mv_divisor=divisor, gamma=name)
    result, ref_y, ref_c, _ = clib.two_frame(f1, f2, preset(name), None, divisor, 0)
    assert result == 0
    assert r.luma.tobytes() == ref_y.tobytes() and r.chroma.tobytes() == ref_c.tobytes()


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


@pytest.mark.parametrize("ratio", [None, 30])
@pytest.mark.parametrize("shift", [(0, 0), (3, -2), (-4, 5)])
@pytest.mark.parametrize("h,w", [(128, 128), (192, 256), (200, 268), (480, 640)])
def test_diagnostics_are_what_the_call_used(h, w, shift, ratio):
    # The library's own fusion stripes and tone map, fed with the returned
    # ratio, corrected grid and filled mask, make exactly the fused frame.
    f1, f2 = pair(h, w, shift=shift, seed=3 + w)
    r = t.fuse(f1, f2, ratio=ratio, fused_planes=True)
    divisor = clib.default_divisor(h, w)
    luma, chroma = clib.fuse_from_stages(f1, f2, preset("srgb"), r.ratio, divisor, 0,
                                         r.motion_corrected, r.filled_mask)
    assert luma.tobytes() == r.luma.tobytes() and chroma.tobytes() == r.chroma.tobytes()
    # A different grid or mask would give another frame: the check has teeth.
    other, _ = clib.fuse_from_stages(f1, f2, preset("srgb"), r.ratio, divisor, 0,
                                     r.motion_corrected + 4, r.filled_mask)
    assert other.tobytes() != r.luma.tobytes()
    assert np.array_equal(r.motion_corrected, clib.correct_grid(r.motion_raw))
    assert np.array_equal(r.mask, clib.highlight_mask(f1, preset("srgb"), 0))
    assert r.motion_raw.dtype == np.int32 and r.motion_raw.shape == (2, 7, 7)
    assert r.mask.shape == r.filled_mask.shape == (h // 4, w // 4)
    assert r.ratio_source == ("given" if ratio else "estimated")
    # The fused planes before the tone map are the ones the stages make.
    fused_luma, fused_chroma = clib.fused_planes_from_stages(
        f1, f2, preset("srgb"), r.ratio, divisor, 0, r.motion_corrected, r.filled_mask)
    assert r.fused_luma.dtype == np.uint16 and r.fused_luma.shape == (h, w)
    assert r.fused_chroma.dtype == np.int16 and r.fused_chroma.shape == (h // 2, w // 2, 2)
    assert r.fused_luma.tobytes() == fused_luma.tobytes()
    assert r.fused_chroma.tobytes() == fused_chroma.tobytes()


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
    assert abs(still.ratio - 40) <= 1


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


# ---- arguments the binding refuses ----

def good():
    return pair(128, 128, seed=0)


def with_luma(frame, luma):
    return luma, frame[1]


BINDING_CASES = [
    ("frame not a pair", lambda f1, f2: ((f1[0], f2), {}), TypeError, "(luma, chroma) pair"),
    ("frame an array", lambda f1, f2: ((np.stack(f1[:1]), f2), {}), TypeError, "pair"),
    ("luma float", lambda f1, f2: ((with_luma(f1, f1[0].astype(np.float32)), f2), {}),
     ValueError, "frame1 luma: dtype must be uint8"),
    ("luma strided", lambda f1, f2: ((with_luma(f1, np.repeat(f1[0], 2, 1)[:, ::2]), f2), {}),
     ValueError, "C-contiguous"),
    ("odd size", lambda f1, f2: (((f1[0][:127], f1[1]), f2), {}), ValueError, "odd size"),
    ("chroma shape", lambda f1, f2: (((f1[0], f1[1][:-1]), f2), {}), ValueError,
     "frame1 chroma: 420 chroma"),
    ("frames differ", lambda f1, f2: ((f1, (f2[0][:64], f2[1][:32])), {}), ValueError,
     "differ from frame1's"),
    ("order", lambda f1, f2: ((f1, f2), {"chroma_order": "yv12"}), ValueError, "chroma_order"),
    ("gamma name", lambda f1, f2: ((f1, f2), {"gamma": "rec709"}), ValueError, "gamma must be"),
    ("gamma not a pair", lambda f1, f2: ((f1, f2), {"gamma": 2.2}), TypeError, "gamma must be"),
    ("gamma shape", lambda f1, f2: ((f1, f2), {"gamma": (np.zeros(255, np.int32), np.zeros(4096, np.int32))}),
     ValueError, "(256,) or (3, 256)"),
    ("gamma floats",
     lambda f1, f2: ((f1, f2), {"gamma": (np.zeros(256), np.zeros(4096, np.int32))}),
     ValueError, "must hold integers"),
    ("gamma negative",
     lambda f1, f2: ((f1, f2), {"gamma": (np.full(256, -1), np.zeros(4096, np.int32))}),
     ValueError, "outside 0..4294967295"),
    ("ratio negative", lambda f1, f2: ((f1, f2), {"ratio": -3}), ValueError, "ratio -3"),
    ("ratio float", lambda f1, f2: ((f1, f2), {"ratio": 2.5}), TypeError, "ratio must be"),
    ("divisor huge", lambda f1, f2: ((f1, f2), {"mv_divisor": 2 ** 40}), ValueError,
     "mv_divisor"),
]


@pytest.mark.parametrize("name,make,exc,words", BINDING_CASES, ids=[c[0] for c in BINDING_CASES])
def test_fuse_refuses(name, make, exc, words):
    f1, f2 = good()
    args, kwargs = make(f1, f2)
    before = [a.copy() for a in f1 + f2]
    with pytest.raises(exc) as info:
        t.fuse(*args, **kwargs)
    assert words in str(info.value)
    for a, b in zip(f1 + f2, before):
        assert np.array_equal(a, b)


def crop(frames_, h, w):
    return tuple((np.ascontiguousarray(f[0][:h, :w]), np.ascontiguousarray(f[1][:h // 2, :w]))
                 for f in frames_)


def table_with(index, value):
    inverse, forward = t.gamma_preset("srgb")
    tables = [inverse.copy(), forward.copy()]
    tables[index][7] = value
    return tuple(tables)


# The library's own refusals: ValueError with its line, nothing printed.
LIBRARY_CASES = [
    ("width not a multiple of 4", lambda f: (crop(f, 128, 126), {}),
     "hdrFuseFrames: frame1 width 126 is not a multiple of 4 from 124 to 29104"),
    ("too small", lambda f: (crop(f, 120, 120), {}),
     "hdrFuseFrames: frame1 width 120 is not a multiple of 4 from 124 to 29104"),
    ("divisor below 9", lambda f: (f, {"mv_divisor": 8}),
     "hdrFuseFrames: searchDivisor 8 is below 9"),
    ("divisor too small", lambda f: (f, {"mv_divisor": 20}), "hdrFuseFrames: searchDivisor 20 is too small"),
    ("ratio above 63", lambda f: (f, {"ratio": 64}),
     "hdrFuseFrames: ratio 64 is above 63"),
    ("inverse entry above 1023", lambda f: (f, {"gamma": table_with(0, 1024)}),
     "hdrFuseFrames: inverseGamma[0]"),
    ("forward entry above 1023", lambda f: (f, {"gamma": table_with(1, 5000)}),
     "hdrFuseFrames: gamma[0]"),
]


@pytest.mark.parametrize("name,make,message", LIBRARY_CASES, ids=[c[0] for c in LIBRARY_CASES])
def test_library_rejection_is_a_value_error_with_its_message(name, make, message, capfd):
    f = good()
    (f1, f2), kwargs = make(f)
    before = [a.copy() for a in f1 + f2]
    with pytest.raises(ValueError) as info:
        t.fuse(f1, f2, **kwargs)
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
@pytest.mark.parametrize("gamma", ["srgb", "power2.2"])
def test_tool_fuse_equals_binding(gamma, tmp_path):
    # The same raw frames through the tool: equal bytes mean equal preset
    # tables, ratio handling and chroma order on both sides.
    h, w = 192, 256
    f1, f2 = pair(h, w, seed=12)
    paths = [tmp_path / "a.nv21", tmp_path / "b.nv21", tmp_path / "out.nv21"]
    for path, f in zip(paths, (f1, f2)):
        path.write_bytes(f[0].tobytes() + f[1].tobytes())
    # Default search divisors on both sides: the library's one rule.
    subprocess.run([TOOL, "fuse", str(paths[0]), str(paths[1]), str(paths[2]),
                    "--size", f"{w}x{h}", "--gamma", gamma],
                   check=True, capture_output=True)
    r = t.fuse(f1, f2, gamma=gamma)
    assert paths[2].read_bytes() == r.luma.tobytes() + r.chroma.tobytes()
