"""Hostile arguments at the module's edge: sizes beyond the library's limits
are refused before any output or copy exists (arrays faked with as_strided
over one byte would otherwise be read far past their memory), and numbers
far out of range get messages with the real limits."""

import os
import subprocess
import sys
import textwrap
import tracemalloc
from pathlib import Path

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import frames
import taviro_hdr as t

_ONE = np.zeros(1, np.uint8)


def fake(*shape):
    """A plane of any size over one byte of memory."""
    return as_strided(_ONE, shape=shape, strides=(0,) * len(shape), writeable=False)


def fake_pair(h, w):
    return fake(h, w), fake(h // 2, w)


HUGE = [
    ("tone_map 40000 x 40000", lambda: t.tone_map(*fake_pair(40000, 40000)),
     "hdrToneMapFrame: frame width 40000 is not an even number from 2 to 30834"),
    ("tone_map 40000 high, 444", lambda: t.tone_map(fake(40000, 64), fake(40000, 128), "444"),
     "hdrToneMapFrame: frame height 40000 is not from 1 to 30834"),
    ("tone_map in place on a copied view", lambda: t.tone_map(
        as_strided(np.zeros(1, np.uint8), shape=(40000, 40000), strides=(0, 0)),
        as_strided(np.zeros(1, np.uint8), shape=(20000, 40000), strides=(0, 0)), inplace=True),
     "hdrToneMapFrame: frame width 40000 is not an even number from 2 to 30834"),
    ("tone_map width above 2^32", lambda: t.tone_map(fake(2, 2**32 + 2), fake(1, 2**32 + 2)),
     "luma: shape (2, 4294967298) exceeds the library's sizes"),
    ("fuse 40000 x 40000", lambda: t.fuse(fake_pair(40000, 40000), fake_pair(40000, 40000)),
     "hdrFuseFrames: frame1 width 40000 is not a multiple of 4 from 124 to 29104"),
    ("fuse 31000 x 31000", lambda: t.fuse(fake_pair(31000, 31000), fake_pair(31000, 31000)),
     "hdrFuseFrames: frame1 width 31000 is not a multiple of 4 from 124 to 29104"),
    ("fuse 29104 x 31000", lambda: t.fuse(fake_pair(31000, 29104), fake_pair(31000, 29104)),
     "hdrFuseFrames: frame1 height 31000 is not a multiple of 4 from 124 to 30832"),
    ("fuse with out", lambda: t.fuse(fake_pair(40000, 40000), fake_pair(40000, 40000),
                                     out=(np.zeros((4, 4), np.uint8), np.zeros((2, 4), np.uint8))),
     "hdrFuseFrames: frame1 width 40000 is not a multiple of 4 from 124 to 29104"),
    ("yuv_to_rgb width above 2^31", lambda: t.yuv_to_rgb(fake(2, 2**31), fake(1, 2**31)),
     "luma: shape (2, 2147483648) exceeds the library's sizes"),
    ("rgb_to_yuv width above 2^31", lambda: t.rgb_to_yuv(fake(2, 2**31, 3)),
     "rgb: shape (2, 2147483648, 3) exceeds the library's sizes"),
]


@pytest.mark.parametrize("name,call,message", HUGE, ids=[c[0] for c in HUGE])
def test_sizes_beyond_the_limits_are_refused_before_any_allocation(name, call, message):
    tracemalloc.start()
    try:
        with pytest.raises(ValueError) as info:
            call()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert str(info.value).startswith(message)
    # Python's and numpy's allocations are traced: no plane was made.
    assert peak < 1 << 20, f"{peak} bytes allocated before the refusal"


def test_zero_divisor_is_the_default():
    # mv_divisor=0 once reached a division by zero (SIGFPE); it is the
    # library's default, as None is.
    rgb1, rgb2 = frames.scene_pair(192, 256, seed=6)
    f1, f2 = t.rgb_to_yuv420(rgb1), t.rgb_to_yuv420(rgb2)
    zero, default = t.fuse(f1, f2, mv_divisor=0), t.fuse(f1, f2, mv_divisor=None)
    named = t.fuse(f1, f2, mv_divisor=t.search_divisor_range(256, 192)[1])
    assert zero.luma.tobytes() == default.luma.tobytes() == named.luma.tobytes()


# Planes that claim C-contiguous rows over one byte: reading them past that
# byte crashes the process, so each call runs in a child, and a crash fails
# only its row.
CRASHERS = {
    "tone_map": "t.tone_map(fake(40000, 40000), fake(20000, 40000))",
    "tone_map in place": "t.tone_map(fake(40000, 40000), fake(20000, 40000), inplace=True)",
    "fuse": "t.fuse((fake(40000, 40000), fake(20000, 40000)), (fake(40000, 40000), "
            "fake(20000, 40000)))",
    "fuse 31000": "t.fuse((fake(31000, 31000), fake(15500, 31000)), (fake(31000, 31000), "
                  "fake(15500, 31000)))",
}


@pytest.mark.parametrize("name", CRASHERS)
def test_planes_claiming_memory_they_lack_are_never_read(name):
    code = textwrap.dedent("""
        import numpy as np
        from numpy.lib.stride_tricks import as_strided
        import taviro_hdr as t
        def fake(h, w):
            return as_strided(np.zeros(1, np.uint8), shape=(h, w), strides=(w, 1))
        assert fake(2, 2).flags.c_contiguous
        try:
            %s
        except ValueError as e:
            print(e)
        """) % CRASHERS[name]
    path = [str(Path(t.__file__).parent.parent), os.environ.get("PYTHONPATH", "")]
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
    assert result.returncode == 0, f"exit {result.returncode}: {result.stderr[-400:]}"
    # The library's refusal, in the integrator API's terms.
    assert " is not " in result.stdout and result.stdout.startswith("hdr"), result.stdout
