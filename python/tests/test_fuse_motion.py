"""fuse(..., motion=...): "grid" is the default byte for byte, "robust" is the
integrator API's HDR_MOTION_ROBUST (called here through ctypes), and an
unknown mode is refused."""

import ctypes

import numpy as np
import pytest

import clib
import frames
import taviro_hdr as t

p, u32 = ctypes.c_void_p, ctypes.c_uint32
HDR_LAYOUT_NV21 = 2
HDR_MOTION_ROBUST = 1


class Frame(ctypes.Structure):
    _fields_ = [("luma", p), ("chroma", p), ("lumaStride", ctypes.c_size_t),
                ("chromaStride", ctypes.c_size_t), ("width", u32), ("height", u32), ("layout", u32)]


class Options(ctypes.Structure):
    _fields_ = [("size", u32), ("threads", u32), ("logSink", p), ("logUser", p), ("ratio", u32),
                ("searchDivisor", u32), ("inverseGamma", p * 3), ("gamma", p * 3),
                ("diagnostics", p), ("logPriority", u32), ("motion", u32),
                ("strictWorkers", u32), ("workerCpuCount", u32), ("workerCpus", p)]


hdrOptionsInit = clib._proto("hdrOptionsInit", None, ctypes.POINTER(Options))
hdrFuseFrames = clib._proto("hdrFuseFrames", ctypes.c_int, ctypes.POINTER(Frame),
                            ctypes.POINTER(Frame), ctypes.POINTER(Options), ctypes.POINTER(u32))


def shifted_pair(h=240, w=320, shift=(-3, 5)):  # rows, columns
    rgb1, rgb2 = frames.scene_pair(h, w, 2.5, shift, 3)
    return t.rgb_to_yuv420(rgb1, "nv21"), t.rgb_to_yuv420(rgb2, "nv21")


def robust_in_c(f1, f2):
    out = [np.array(a, copy=True, order="C") for a in f1]
    f2 = [np.ascontiguousarray(a) for a in f2]
    h, w = out[0].shape
    tables = clib.Tables(*t.gamma_preset("srgb"))
    o = Options()
    hdrOptionsInit(ctypes.byref(o))
    for k in range(3):
        o.inverseGamma[k] = tables.inverse[k].ctypes.data
        o.gamma[k] = tables.forward[k].ctypes.data
    o.motion = HDR_MOTION_ROBUST
    a = Frame(out[0].ctypes.data, out[1].ctypes.data, 0, 0, w, h, HDR_LAYOUT_NV21)
    b = Frame(f2[0].ctypes.data, f2[1].ctypes.data, 0, 0, w, h, HDR_LAYOUT_NV21)
    ratio = u32(0)
    assert hdrFuseFrames(ctypes.byref(a), ctypes.byref(b), ctypes.byref(o), ctypes.byref(ratio)) == 0
    return out[0], out[1], ratio.value


def test_grid_is_the_default():
    f1, f2 = shifted_pair()
    default, grid = t.fuse(f1, f2), t.fuse(f1, f2, motion="grid")
    assert default.luma.tobytes() == grid.luma.tobytes()
    assert default.chroma.tobytes() == grid.chroma.tobytes()
    assert grid.filled_mask is not None


@clib.needs_library
def test_robust_is_the_integrator_apis_robust_mode():
    f1, f2 = shifted_pair()
    r = t.fuse(f1, f2, motion="robust")
    luma, chroma, ratio = robust_in_c(f1, f2)
    assert r.luma.tobytes() == luma.tobytes()
    assert r.chroma.tobytes() == chroma.tobytes()
    assert r.ratio == ratio / 16
    assert r.luma.tobytes() != t.fuse(f1, f2).luma.tobytes()
    # Its grid is the shift, and it blends with the mask before the fill.
    assert (r.motion_corrected[0] == -3).all() and (r.motion_corrected[1] == 5).all()
    assert r.filled_mask is None and r.mask is not None
    plain = t.fuse(f1, f2, motion="robust", diagnostics=False, fused_planes=True)
    assert plain.luma.tobytes() == r.luma.tobytes()
    assert plain.fused_luma is not None


@pytest.mark.parametrize("motion", ["fast", "", "robustly"])
def test_unknown_motion_is_refused(motion):
    f1, f2 = shifted_pair(128, 128, (0, 0))
    with pytest.raises(ValueError, match="motion must be 'grid' or 'robust'"):
        t.fuse(f1, f2, motion=motion)
