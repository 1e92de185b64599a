from decimal import Decimal, getcontext

import numpy as np
import pytest

import taviro_hdr as t

getcontext().prec = 50


def power(x, y):
    return Decimal(0) if x == 0 else (x.ln() * y).exp()


# The presets' formulas in exact decimal arithmetic: what any correct
# double-precision evaluation must round to.
DECODE = {
    "srgb": lambda v: v / Decimal("12.92") if v <= Decimal("0.04045")
    else power((v + Decimal("0.055")) / Decimal("1.055"), Decimal("2.4")),
    "power2.2": lambda v: power(v, Decimal("2.2")),
}
ENCODE = {
    "srgb": lambda x: x * Decimal("12.92") if x <= Decimal("0.0031308")
    else Decimal("1.055") * power(x, 1 / Decimal("2.4")) - Decimal("0.055"),
    "power2.2": lambda x: power(x, 1 / Decimal("2.2")),
}


def exact_table(curve, n, scale):
    values = [1023 * curve(Decimal(i) / scale) for i in range(n)]
    margin = min(abs(v - int(v) - Decimal("0.5")) for v in values)
    return [int(v + Decimal("0.5")) for v in values], margin


@pytest.mark.parametrize("name", ["srgb", "power2.2"])
def test_preset_tables_are_the_documented_formulas(name):
    inverse, forward = t.gamma_preset(name)
    assert inverse.dtype == np.uint32 and inverse.shape == (256,)
    assert forward.dtype == np.uint32 and forward.shape == (4096,)
    want_inverse, m1 = exact_table(DECODE[name], 256, 255)
    want_forward, m2 = exact_table(ENCODE[name], 4096, 4095)
    assert inverse.tolist() == want_inverse
    assert forward.tolist() == want_forward
    # Far enough from every rounding boundary that the documented claim holds.
    assert min(m1, m2) > Decimal("1e-6")


@pytest.mark.parametrize("name", ["srgb", "power2.2"])
def test_preset_tables_in_the_library_ranges(name):
    inverse, forward = t.gamma_preset(name)
    for table in (inverse, forward):
        assert table[0] == 0 and table[-1] == 1023
        assert np.all(np.diff(table.astype(np.int64)) >= 0)


def test_default_preset_is_srgb():
    a, b = t.gamma_preset(), t.gamma_preset("srgb")
    assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1])
    assert t.GAMMA_PRESETS == ("srgb", "power2.2")


@pytest.mark.parametrize("spelling,name", [("SRGB", "srgb"), ("sRGB", "srgb"),
                                           ("Power2.2", "power2.2"), (" power2.2 ", "power2.2")])
def test_preset_names_in_any_case(spelling, name):
    a, b = t.gamma_preset(spelling), t.gamma_preset(name)
    assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1])


@pytest.mark.parametrize("value,exc,words", [
    ("rec709", ValueError, "name must be 'srgb' or 'power2.2' (any case), got 'rec709'"),
    (2.2, TypeError, "name must be 'srgb' or 'power2.2', got float"),
])
def test_unknown_presets(value, exc, words):
    with pytest.raises(exc) as info:
        t.gamma_preset(value)
    assert words in str(info.value)
