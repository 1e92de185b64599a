import gc
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import clib
import frames
import taviro_hdr as t


def frame420(h, w, seed):
    return frames.scene_luma(h, w, seed), frames.scene_chroma(h // 2, w, seed)


def big_inputs(name):
    if name == "fuse":
        rgb1, rgb2 = frames.scene_pair(1080, 1920)
        return (t.rgb_to_yuv420(rgb1), t.rgb_to_yuv420(rgb2))
    if name == "rgb_to_yuv420":
        return (frames.random_rgb(3000, 4000, seed=1),)
    return frame420(3000, 4000, seed=1)


@pytest.mark.parametrize("name", ["tone_map", "fuse", "rgb_to_yuv420", "yuv420_to_rgb"])
def test_the_gil_is_released_during_the_call(name):
    # With a switch interval far beyond the call, the interpreter never takes
    # the GIL from the worker on its own: the main thread can run while the
    # worker is inside the call only if the call released it.
    function = getattr(t, name)
    args = big_inputs(name)
    started, done = threading.Event(), threading.Event()

    def worker():
        started.set()
        function(*args)
        function(*args)
        done.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        th = threading.Thread(target=worker)
        th.start()
        started.wait()
        ran_during_call = not done.is_set()
        th.join()
    finally:
        sys.setswitchinterval(old)
    assert ran_during_call


def thread_counts_during(call, calls=3):
    """The process's thread counts, sampled from another Python thread while
    `call` runs `calls` times (the call releases the GIL)."""
    seen, done = [], threading.Event()

    def sample():
        while not done.is_set():
            seen.append(len(os.listdir("/proc/self/task")))

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        for _ in range(calls):
            call()
    finally:
        done.set()
        sampler.join()
    return seen


# Run in a process of its own: the library keeps its worker threads between
# calls, so only a process that has made no call yet shows when they start.
THREAD_COUNT_SCRIPT = """
import os, sys, threading
sys.path[:0] = sys.argv[2:]
import test_threads_memory as m
name = sys.argv[1]
args = m.big_inputs(name)
function = getattr(m.t, name)
baseline = len(os.listdir("/proc/self/task")) + 1  # and the sampler
alone = max(m.thread_counts_during(lambda: function(*args, threads=1)))
both = max(m.thread_counts_during(lambda: function(*args, threads=2)))
print(baseline, alone, both)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's /proc")
@pytest.mark.parametrize("name", ["tone_map", "fuse"])
def test_threads_one_starts_no_worker(name):
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", THREAD_COUNT_SCRIPT, name, here] + sys.path,
                         check=True, capture_output=True, text=True).stdout
    baseline, alone, both = (int(v) for v in out.split())
    assert alone == baseline
    # The sampler does see the library's workers when it starts them.
    assert both > baseline


def test_concurrent_calls_equal_serial_calls():
    inputs = [frame420(240 + 16 * i, 320 + 8 * i, seed=i) for i in range(6)]
    serial = [t.tone_map(y, c) for y, c in inputs]
    results = [None] * len(inputs)

    def run(i):
        for _ in range(3):
            results[i] = t.tone_map(*inputs[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(inputs))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for (sy, sc), (ry, rc) in zip(serial, results):
        assert sy.tobytes() == ry.tobytes() and sc.tobytes() == rc.tobytes()


def test_concurrent_rejections_each_get_their_own_message(capfd):
    # Rejected calls of different causes in threads beside successful calls:
    # every exception carries its own call's line and nothing else.
    cases = {
        "width": ((np.zeros((2, 30836), np.uint8), np.zeros((2, 61672), np.uint8), "444"),
                  "hdrToneMapFrame: frame width 30836 is not an even number from 2 to 30834"),
        "height": ((np.zeros((30840, 2), np.uint8), np.zeros((30840, 4), np.uint8), "444"),
                   "hdrToneMapFrame: frame height 30840 is not from 1 to 30834"),
        "zero": ((np.zeros((4, 0), np.uint8), np.zeros((4, 0), np.uint8), "444"),
                 "hdrToneMapFrame: frame width 0 is not an even number from 2 to 30834"),
    }
    good = frame420(128, 160, seed=9)
    good_ref = t.tone_map(*good)
    seen, bad = [], []

    def reject(name):
        args, want = cases[name]
        for _ in range(40):
            try:
                t.tone_map(*args)
                bad.append(name + ": no exception")
            except ValueError as e:
                seen.append(name)
                if str(e) != want:
                    bad.append(f"{name}: {e!r}")

    def succeed():
        for _ in range(40):
            y, c = t.tone_map(*good)
            if y.tobytes() != good_ref[0].tobytes() or c.tobytes() != good_ref[1].tobytes():
                bad.append("good call differs")

    threads = [threading.Thread(target=reject, args=(n,)) for n in cases]
    threads += [threading.Thread(target=succeed) for _ in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert bad == []
    assert len(seen) == 40 * len(cases)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


CALLS = {
    "tone_map": lambda a: t.tone_map(a["y"], a["c"]),
    "tone_map inplace": lambda a: t.tone_map(a["y2"], a["c2"], inplace=True),
    "rgb_to_yuv420": lambda a: t.rgb_to_yuv420(a["rgb"]),
    "yuv420_to_rgb": lambda a: t.yuv420_to_rgb(a["y"], a["c"]),
    "gamma_preset": lambda a: t.gamma_preset("power2.2"),
}


def failing(a):
    try:
        t.tone_map(a["y"], a["c"], "444")  # wrong chroma shape for 444
    except ValueError:
        return None
    raise AssertionError("expected ValueError")


def library_rejecting(a):
    try:
        t.tone_map(a["wide_y"], a["wide_c"], "444")
    except ValueError:
        return None
    raise AssertionError("expected ValueError")


def fuse_rejected(a):
    try:
        t.fuse(*a["pair"], ratio=64)
    except ValueError:
        return None
    raise AssertionError("expected ValueError")


CALLS["bad arrays"] = failing
CALLS["library rejection"] = library_rejecting
CALLS["fuse"] = lambda a: t.fuse(*a["pair"])
CALLS["fuse rejection"] = fuse_rejected


@pytest.mark.parametrize("name", list(CALLS))
def test_reference_counts_and_memory_stay_flat(name):
    y, c = frame420(256, 320, seed=2)
    a = {"y": y, "c": c, "y2": y.copy(), "c2": c.copy(),
         "rgb": frames.random_rgb(256, 320, seed=4),
         "wide_y": np.zeros((2, 30836), np.uint8), "wide_c": np.zeros((2, 61672), np.uint8),
         "pair": tuple(t.rgb_to_yuv420(f) for f in frames.scene_pair(128, 128))}
    call = CALLS[name]
    for _ in range(20):
        call(a)
    gc.collect()
    refs = {k: sys.getrefcount(v) for k, v in a.items()}
    objects = len(gc.get_objects())
    rss = rss_bytes()
    for _ in range(300):
        out = call(a)
    if isinstance(out, t.FuseResult):
        out = (out.luma, out.chroma, out.motion_raw, out.motion_corrected, out.mask,
               out.filled_mask, out.log)
    items = [] if out is None else list(out) if isinstance(out, tuple) else [out]
    del out
    for i in range(len(items)):
        if not any(items[i] is v for v in a.values()):
            # held by `items` and by getrefcount's argument only (counted
            # outside the assert, whose rewriting keeps temporaries)
            held = sys.getrefcount(items[i])
            assert held == 2, f"result {i}"
    del items
    gc.collect()
    assert {k: sys.getrefcount(v) for k, v in a.items()} == refs
    assert len(gc.get_objects()) - objects < 50
    # One leaked frame per call would be 300 x 120 KiB or more.
    assert rss_bytes() - rss < 8 * 1024 * 1024
