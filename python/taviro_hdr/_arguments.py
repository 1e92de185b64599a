"""The arguments of the public functions as the core module takes them: one
place that knows every accepted spelling, turns numbers into the library's
units and says in each message which argument was wrong and what would work."""

import functools
import math
import numbers
import operator

import numpy as np

from . import _taviro_hdr as _core

U32_MAX = 2**32 - 1

# Each subsampling's two layout names: Cr first, then Cb first.
SUBSAMPLINGS = {
    "420": ("nv21", "nv12"),
    "422": ("nv61", "nv16"),
    "440": ("sp440_crcb", "sp440_cbcr"),
    "444": ("nv42", "nv24"),
}
LAYOUT_NAMES = tuple(name for pair in SUBSAMPLINGS.values() for name in pair)
_SUBSAMPLING_OF = {name: sub for sub, pair in SUBSAMPLINGS.items() for name in pair}
_CR_FIRST = {pair[0] for pair in SUBSAMPLINGS.values()}


def _type_name(value):
    return type(value).__name__


def _shown(value):
    """A value for a message, long ones cut short."""
    text = repr(value)
    return text if len(text) <= 32 else f"{text[:24]}... ({len(text)} characters)"


def integer(value, name):
    """An integer argument: int or a numpy integer (operator.index), not bool."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {_type_name(value)}") from None


def size(value, name):
    v = integer(value, name)
    if not 0 <= v <= U32_MAX:
        raise ValueError(f"{name} {v} is outside 0..{U32_MAX}")
    return v


def layout(value, name="layout"):
    """(subsampling, layout name or None) of a layout argument: 420, "420",
    "4:2:0", or a layout name ("NV21", "nv12", ...), in any case."""
    if isinstance(value, str):
        key = value.strip().lower().replace(":", "")
    elif isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError(f"{name} must be a str or an int (420, 422, 440, 444), got {_type_name(value)}")
    else:
        key = str(operator.index(value))
    if key in SUBSAMPLINGS:
        return key, None
    if key in _SUBSAMPLING_OF:
        return _SUBSAMPLING_OF[key], key
    raise ValueError(f"{name} must be 420, 422, 440, 444 or a layout name "
                     f"({', '.join(LAYOUT_NAMES)}), in any case; got {_shown(value)}")


def chroma_order(value, subsampling, name="chroma_order"):
    """True for Cr first: "crcb" or the subsampling's Cr-first name, against
    "cbcr" or its Cb-first name, in any case."""
    cr_name, cb_name = SUBSAMPLINGS[subsampling]
    if isinstance(value, str):
        key = value.strip().lower()
        if key in ("crcb", cr_name):
            return True
        if key in ("cbcr", cb_name):
            return False
        shown = _shown(value)
    else:
        shown = _type_name(value)
    raise ValueError(f"{name} must be '{cr_name}' or 'crcb' (Cr first), or '{cb_name}' or "
                     f"'cbcr' (Cb first), got {shown}")


def layout_code(layout_value, order_value, layout_name="layout"):
    """The hdrLayout of a layout argument and an optional pair order; a layout
    name gives its own order, a bare subsampling Cr first."""
    sub, named = layout(layout_value, layout_name)
    if order_value is None:
        cr_first = named in _CR_FIRST if named else True
    else:
        cr_first = chroma_order(order_value, sub)
        if named and cr_first != (named in _CR_FIRST):
            raise ValueError(f"chroma_order {_shown(order_value)} contradicts {layout_name} "
                             f"{_shown(layout_value)}; "
                             "give one of them")
    return _core.layouts[SUBSAMPLINGS[sub][0 if cr_first else 1]]


def ratio(value):
    """The exposure ratio in the library's sixteenths (0: estimate it)."""
    if value is None:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"ratio must be a number (the exposure ratio, such as 2.5) or None, "
                        f"got {_type_name(value)}")
    try:
        v = float(value)
    except OverflowError:
        v = math.inf
    n = math.floor(v * 16 + 0.5) if math.isfinite(v) else 0
    if not 1 <= n <= 63:
        hint = ""
        if math.isfinite(v) and v == int(v) and 16 <= v <= 63:
            hint = f" ({int(v)} sixteenths is ratio={v / 16:g})"
        raise ValueError(f"ratio {_shown(value)} is outside 0.0625..3.9375, the exposure ratio of frame 1 "
                         f"to frame 2 in steps of 1/16{hint}; None estimates it")
    return n


def divisor(value):
    if value is None:
        return 0
    v = integer(value, "mv_divisor")
    if v < 0:
        raise ValueError(f"mv_divisor {v} is negative; None or 0 takes the library's default")
    if v > U32_MAX:
        raise ValueError(f"mv_divisor {v} is above {U32_MAX}")
    return v


def threads(value):
    if value is None:
        return 0
    v = integer(value, "threads")
    if v not in (1, 2):
        raise ValueError(f"threads must be 1 or 2 (None: the library's default, 2), got {v}")
    return v


def motion(value):
    if not isinstance(value, str):
        raise TypeError(f"motion must be 'grid' or 'robust', got {_type_name(value)}")
    key = value.strip().lower()
    if key not in _core.motion_modes:
        raise ValueError(f"motion must be 'grid' or 'robust' (any case), got {_shown(value)}")
    return _core.motion_modes[key]


def preset_curve(value, name="name"):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be 'srgb' or 'power2.2', got {_type_name(value)}")
    key = value.strip().lower()
    if key not in _core.gamma_curves:
        raise ValueError(f"{name} must be 'srgb' or 'power2.2' (any case), got {_shown(value)}")
    return _core.gamma_curves[key]


@functools.lru_cache(maxsize=None)
def _preset_tables(curve):
    inverse, forward = _core.gamma_preset(curve)
    tables = (np.ascontiguousarray(np.broadcast_to(inverse, (3, 256))),
              np.ascontiguousarray(np.broadcast_to(forward, (3, 4096))))
    for t in tables:
        t.flags.writeable = False
    return tables


def _table(value, which, entries):
    a = np.asarray(value)
    if a.dtype.kind not in "ui":
        raise ValueError(f"gamma: the {which} table must hold integers, got {a.dtype}")
    if a.shape not in ((entries,), (3, entries)):
        raise ValueError(f"gamma: the {which} table must have shape ({entries},) or (3, {entries}), "
                         f"got {a.shape}")
    bad = np.flatnonzero((a < 0) | (a > 1023))
    if bad.size:
        at = np.unravel_index(bad[0], a.shape)
        where = at[0] if a.ndim == 1 else tuple(int(i) for i in at)
        raise ValueError(f"gamma: {which} table entry {where} is {a[at].item()}, outside 0..1023")
    return np.ascontiguousarray(np.broadcast_to(a, (3, entries)), dtype=np.uint32)


def gamma(value):
    """(inverse (3, 256), forward (3, 4096)) uint32 tables of a gamma argument."""
    if isinstance(value, str):
        return _preset_tables(preset_curve(value, "gamma"))
    if isinstance(value, np.ndarray) or not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError("gamma must be 'srgb', 'power2.2' or an (inverse, forward) pair of integer "
                        f"tables, got {_type_name(value)}")
    return _table(value[0], "inverse", 256), _table(value[1], "forward", 4096)


def pair(value, name):
    """The two arrays of a (luma, chroma) argument."""
    if not isinstance(value, np.ndarray):
        try:
            luma, chroma = value
            return luma, chroma
        except (TypeError, ValueError):
            pass
    raise TypeError(f"{name}: expected a (luma, chroma) pair of arrays, got {_type_name(value)}")


def _same_view(a, b):
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides)


def check_apart(named_outputs, named_inputs, in_place=()):
    """Refuses an output array that shares memory with another output or an
    input; `in_place` pairs (output name, input name) may be the very same
    view, which then is worked on where it is."""
    arrays = [(n, a) for n, a in named_outputs if isinstance(a, np.ndarray)]
    inputs = [(n, a) for n, a in named_inputs if isinstance(a, np.ndarray)]
    allowed = set(in_place)
    for i, (name, a) in enumerate(arrays):
        for other, b in arrays[i + 1:]:
            if np.may_share_memory(a, b):
                raise ValueError(f"{name} and {other} share memory; they must be separate arrays")
        for other, b in inputs:
            if (name, other) in allowed and _same_view(a, b):
                break
        else:
            for other, b in inputs:
                if np.may_share_memory(a, b):
                    raise ValueError(f"{name} shares memory with {other}")
