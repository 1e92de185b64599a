"""Every argument of every public function, given values of the wrong kind:
each call fails with a short TypeError or ValueError that names the
argument, never with a generic binding error (pybind11's "incompatible
function arguments" with the arguments printed, "Unable to cast")."""

import inspect

import numpy as np
import pytest

import frames
import taviro_hdr as t

GARBAGE = {"str": "x", "float": 1.5, "list": [], "object": object(),
           "float array": np.array([1.0]), "2**70": 2**70, "-1": -1, "None": None}

_RGB = frames.random_rgb(128, 128, seed=1)
_F1 = t.rgb_to_yuv420(_RGB)
_F2 = t.rgb_to_yuv420(_RGB // 2)

# Valid arguments for each function; each parameter is then replaced in turn.
VALID = {
    "tone_map": dict(luma=_F1[0], chroma=_F1[1]),
    "fuse": dict(frame1=_F1, frame2=_F2),
    "rgb_to_yuv": dict(rgb=_RGB),
    "yuv_to_rgb": dict(luma=_F1[0], chroma=_F1[1]),
    "rgb_to_yuv420": dict(rgb=_RGB),
    "yuv420_to_rgb": dict(luma=_F1[0], chroma=_F1[1]),
    "split_frame": dict(data=bytes(128 * 192), width=128, height=128),
    "gamma_preset": dict(),
    "search_divisor_range": dict(width=128, height=128),
}
# Parameters that take any value as a truth value.
FLAGS = {"inplace", "diagnostics", "fused_planes"}
# Garbage that is a valid value of the parameter.
VALID_GARBAGE = {"None": {"ratio", "mv_divisor", "threads", "out", "chroma_order"},
                 "float": {"ratio"}}
# Where the message names the argument differently.
NAMED = {"frame1": "frame1", "frame2": "frame2"}

CASES = []
for function, valid in VALID.items():
    for parameter in inspect.signature(getattr(t, function)).parameters:
        if parameter in FLAGS:
            continue
        for label in GARBAGE:
            if parameter in VALID_GARBAGE.get(label, ()):
                continue
            if function == "yuv_to_rgb" and parameter == "chroma_order" and label == "None":
                continue
            CASES.append((function, parameter, label))


def test_every_function_is_covered():
    assert sorted(VALID) == sorted(n for n in t.__all__ if inspect.isfunction(getattr(t, n)))


@pytest.mark.parametrize("function,parameter,label", CASES,
                         ids=[f"{f}-{p}-{g}" for f, p, g in CASES])
def test_wrong_kinds_are_refused_by_name(function, parameter, label):
    kwargs = dict(VALID[function])
    kwargs[parameter] = GARBAGE[label]
    with pytest.raises((TypeError, ValueError)) as info:
        getattr(t, function)(**kwargs)
    text = str(info.value)
    assert "incompatible function arguments" not in text and "Unable to cast" not in text
    assert NAMED.get(parameter, parameter) in text, text
    assert len(text) < 240 and "\n" not in text, text
