"""The library's failures inside a call, forced through the platform seams of
the module's own copy of the library: the exception type, the library's
message, nothing printed, inputs untouched, and no crash for a failure at
any allocation or thread start."""

import numpy as np
import pytest

import frames
import taviro_hdr as t
from taviro_hdr import _taviro_hdr as core

# Only a module built for the tests has the hooks; pip's build has none.
hooks = getattr(core, "testing", None)
pytestmark = pytest.mark.skipif(
    hooks is None, reason="the module was built without its test hooks "
                          "(TAVIRO_HDR_PYTHON_TEST_HOOKS=OFF, as pip builds it)")


@pytest.fixture(autouse=True)
def clear_faults():
    if hooks is not None:
        hooks.clear_faults()
    yield
    if hooks is not None:
        hooks.clear_faults()


def frame420(h=96, w=128):
    return frames.scene_luma(h, w, 1), frames.scene_chroma(h // 2, w, 1)


def pair(h=128, w=128):
    rgb1, rgb2 = frames.scene_pair(h, w)
    return t.rgb_to_yuv420(rgb1), t.rgb_to_yuv420(rgb2)


CASES = [
    ("tone_map grid", "alloc", "hdrSingleFrameCore.grid", 1, "tone_map", MemoryError,
     "hdrSingleFrameCore:filtered histogram memory failed"),
    ("fuse mask", "alloc", "hdrTwoFrameCore.mask", 1, "fuse", MemoryError,
     "hdrTwoFrameCore: Memory allocation failed for mask and marker"),
]

# A worker thread that cannot start has its share run on the calling thread:
# the call succeeds with the usual output.
THREAD_CASES = [
    ("tone_map preprocess thread", "hdrSingleFrameCore.preprocess", 1, "tone_map"),
    ("tone_map second equalize thread", "hdrSingleFrameCore.remap", 2, "tone_map"),
    ("fuse colour thread", "hdrTwoFrameCore.colorCorrection", 1, "fuse"),
    ("fuse second fusion thread", "hdrTwoFrameCore.fusion", 2, "fuse"),
]


def run(which, y, c, f1, f2):
    if which == "tone_map":
        return t.tone_map(y, c)
    return t.fuse(f1, f2)


@pytest.mark.parametrize("name,kind,site,nth,which,exc,message", CASES,
                         ids=[c[0] for c in CASES])
def test_failure_inside_the_library(name, kind, site, nth, which, exc, message, capfd):
    y, c = frame420()
    f1, f2 = pair()
    before = [a.copy() for a in (y, c) + f1 + f2]
    (hooks.fail_allocation if kind == "alloc" else hooks.fail_thread_start)(site, nth)
    with pytest.raises(exc) as info:
        run(which, y, c, f1, f2)
    assert str(info.value).startswith(message)
    assert type(info.value) is exc
    for a, b in zip((y, c) + f1 + f2, before):
        assert np.array_equal(a, b)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    run(which, y, c, f1, f2)  # the fault fired once: the next call works


@pytest.mark.parametrize("name,site,nth,which", THREAD_CASES, ids=[c[0] for c in THREAD_CASES])
def test_a_thread_that_cannot_start_changes_nothing(name, site, nth, which, capfd):
    y, c = frame420()
    f1, f2 = pair()
    reference = run(which, y, c, f1, f2)
    hooks.fail_thread_start(site, nth)
    got = run(which, y, c, f1, f2)
    if which == "tone_map":
        assert got[0].tobytes() == reference[0].tobytes()
        assert got[1].tobytes() == reference[1].tobytes()
    else:
        assert got.luma.tobytes() == reference.luma.tobytes()
        assert got.chroma.tobytes() == reference.chroma.tobytes()
    out, err = capfd.readouterr()
    assert out == "" and err == ""


@pytest.mark.parametrize("kind", ["alloc"])
@pytest.mark.parametrize("which", ["tone_map", "fuse"])
def test_a_failure_at_any_point_raises_and_the_next_call_works(which, kind, capfd):
    # Fail the first, second, ... allocation (thread start) of a call until a
    # call gets through: each earlier one raises one of the documented
    # exceptions, none crashes or prints.
    y, c = frame420()
    f1, f2 = pair()
    reference = run(which, y, c, f1, f2)
    ref_luma = reference[0] if which == "tone_map" else reference.luma
    fail = hooks.fail_allocation if kind == "alloc" else hooks.fail_thread_start
    for nth in range(1, 3000):
        hooks.clear_faults()
        fail(None, nth)
        try:
            out = run(which, y, c, f1, f2)
        except (MemoryError, RuntimeError) as e:
            assert str(e), "empty message"
            continue
        got = out[0] if which == "tone_map" else out.luma
        assert got.tobytes() == ref_luma.tobytes()
        break
    else:
        pytest.fail("every call failed")
    assert nth > 1  # at least one fault was met
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_a_failed_call_on_a_copied_view_leaves_the_view_alone():
    # A view the library cannot take as it is (reversed columns) is worked on
    # in a copy, written back only when the call succeeds.
    y, c = frame420()
    view_y, view_c = y[:, ::-1], c[:, ::-1]
    before = (view_y.copy(), view_c.copy())
    hooks.fail_allocation("hdrSingleFrameCore.grid", 1)
    with pytest.raises(MemoryError):
        t.tone_map(view_y, view_c, inplace=True)
    assert np.array_equal(view_y, before[0]) and np.array_equal(view_c, before[1])
    t.tone_map(view_y, view_c, inplace=True)
    assert not np.array_equal(view_y, before[0])
