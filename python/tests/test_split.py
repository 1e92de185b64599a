"""split_frame: a raw dump of every layout the library takes as (luma,
chroma) views, no copy, and the sizes refused with the expected byte count."""

import mmap

import numpy as np
import pytest

import colour_reference as ref
import taviro_hdr as t

# (width, height) per layout: even sizes, and odd ones where the library's
# plane sizes truncate.
SIZES = [(64, 48), (30, 18), (7, 5)]
CASES = [(layout, w, h) for layout in ref.LAYOUTS for w, h in SIZES]


def expected_planes(layout, w, h):
    sub, _ = ref.LAYOUTS[layout]
    half_w, half_h = ref.SUBSAMPLING[sub]
    rows = h // 2 if half_h else h
    nbytes = (w // 2 * 2) if half_w else 2 * w
    return rows, nbytes


@pytest.mark.parametrize("layout,w,h", CASES)
def test_splits_every_layout(layout, w, h):
    rows, nbytes = expected_planes(layout, w, h)
    data = np.arange(w * h + rows * nbytes, dtype=np.uint64).astype(np.uint8)
    luma, chroma = t.split_frame(data, w, h, layout.upper())
    assert luma.shape == (h, w) and chroma.shape == (rows, nbytes)
    assert luma.tobytes() + chroma.tobytes() == data.tobytes()
    assert np.shares_memory(luma, data) and np.shares_memory(chroma, data)
    assert luma.flags.c_contiguous and chroma.flags.c_contiguous


@pytest.mark.parametrize("layout", ["nv21", 422, "4:4:0", "444"])
def test_buffers(layout):
    w, h = 16, 8
    sub = ref.LAYOUTS.get(layout, (str(layout).replace(":", ""),))[0]
    rows, nbytes = ref.chroma_shape(sub, h, w)
    size = w * h + rows * nbytes
    raw = bytes(range(256)) * (size // 256 + 1)
    raw = raw[:size]
    # bytes: read-only views; bytearray, memoryview and mmap: writeable ones
    luma, chroma = t.split_frame(raw, w, h, layout)
    assert not luma.flags.writeable and luma.tobytes() + chroma.tobytes() == raw
    buf = bytearray(raw)
    luma, chroma = t.split_frame(memoryview(buf), np.int64(w), np.uint16(h), layout)
    luma[0, 0] = 255
    chroma[-1, -1] = 7
    assert buf[0] == 255 and buf[-1] == 7
    with mmap.mmap(-1, size) as m:
        m.write(raw)
        luma, chroma = t.split_frame(m, w, h, layout)
        assert luma.tobytes() + chroma.tobytes() == raw
        del luma, chroma


def test_split_planes_go_to_tone_map_in_place():
    # The views are the dump's own bytes: the tone map writes the dump.
    w, h = 64, 48
    buf = bytearray((np.arange(w * h * 3 // 2) % 251).astype(np.uint8).tobytes())
    luma, chroma = t.split_frame(buf, w, h, "nv21")
    want = t.tone_map(luma, chroma)
    t.tone_map(luma, chroma, inplace=True)
    assert bytes(buf) == want[0].tobytes() + want[1].tobytes()


REFUSED = [
    ("short", lambda: t.split_frame(bytes(4607), 64, 48, "nv21"), ValueError,
     "data: a 64 x 48 nv21 frame has 4608 bytes (3072 luma, 24 x 64 chroma), got 4607"),
    ("long", lambda: t.split_frame(bytes(6145), 64, 48, "444"), ValueError,
     "data: a 64 x 48 444 frame has 9216 bytes (3072 luma, 48 x 128 chroma), got 6145"),
    ("dtype", lambda: t.split_frame(np.zeros(4608, np.uint16), 64, 48), ValueError,
     "data: dtype must be uint8, got uint16"),
    ("not contiguous", lambda: t.split_frame(np.zeros(9216, np.uint8)[::2], 64, 48), ValueError,
     "data: the array must be C-contiguous"),
    ("not a buffer", lambda: t.split_frame([0] * 4608, 64, 48), TypeError,
     "data: expected bytes, a buffer or a uint8 numpy array, got list"),
    ("layout", lambda: t.split_frame(bytes(4608), 64, 48, "i420"), ValueError,
     "layout must be 420, 422, 440, 444 or a layout name"),
    ("width float", lambda: t.split_frame(bytes(4608), 64.0, 48), TypeError,
     "width must be an integer, got float"),
    ("height negative", lambda: t.split_frame(bytes(4608), 64, -48), ValueError,
     "height -48 is outside 0..4294967295"),
]


@pytest.mark.parametrize("name,call,exc,words", REFUSED, ids=[c[0] for c in REFUSED])
def test_refuses(name, call, exc, words):
    with pytest.raises(exc) as info:
        call()
    assert words in str(info.value)
