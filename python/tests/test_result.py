"""FuseResult: a read-only result that behaves as the (luma, chroma) pair,
carries the diagnostics as attributes, and survives pickling, copying and a
trip back from a worker process."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import numpy as np
import pytest

import frames
import taviro_hdr as t

ARRAYS = ["luma", "chroma", "motion_raw", "motion_corrected", "mask", "filled_mask",
          "fused_luma", "fused_chroma"]
VALUES = ["ratio", "ratio_source", "ratio_estimated", "log"]


def pair(seed=0, h=128, w=160):
    rgb1, rgb2 = frames.scene_pair(h, w, shift=(2, -1), seed=seed)
    return t.rgb_to_yuv420(rgb1), t.rgb_to_yuv420(rgb2)


@pytest.fixture(scope="module")
def result():
    return t.fuse(*pair(), fused_planes=True)


def same_result(a, b, same_call=True):
    for name in ARRAYS:
        x, y = getattr(a, name), getattr(b, name)
        assert (x is None) == (y is None), name
        if x is not None:
            assert x.dtype == y.dtype and x.shape == y.shape and np.array_equal(x, y), name
    for name in VALUES:
        if name == "log" and not same_call:
            # profiling lines: their times differ from call to call
            assert len(a.log) == len(b.log)
            continue
        assert getattr(a, name) == getattr(b, name), name


def test_behaves_as_the_pair(result):
    luma, chroma = result
    assert luma is result.luma and chroma is result.chroma
    assert len(result) == 2
    assert result[0] is result.luma and result[1] is result.chroma and result[-1] is result.chroma
    assert result[:] == (result.luma, result.chroma)
    assert list(result) == [result.luma, result.chroma]
    with pytest.raises(IndexError):
        result[2]


@pytest.mark.parametrize("name", ARRAYS + VALUES)
def test_attributes_are_read_only(result, name):
    value = getattr(result, name)
    with pytest.raises(AttributeError):
        setattr(result, name, value)
    with pytest.raises(AttributeError):
        delattr(result, name)
    with pytest.raises(AttributeError):
        result.__init__(result.chroma, result.luma, 1.0, "given", log=("x",))
    assert getattr(result, name) is value
    with pytest.raises(AttributeError):
        result.something_new = 1


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip(result, protocol):
    back = pickle.loads(pickle.dumps(result, protocol=protocol))
    assert type(back) is t.FuseResult
    same_result(back, result)
    assert back.luma is not result.luma


def test_copies(result):
    shallow = copy.copy(result)
    same_result(shallow, result)
    assert shallow.luma is result.luma
    deep = copy.deepcopy(result)
    same_result(deep, result)
    assert deep.luma is not result.luma


def test_without_diagnostics_only_the_arrays_are_left_out():
    r = t.fuse(*pair(1), diagnostics=False)
    assert all(getattr(r, n) is None for n in ARRAYS[2:])
    assert r.ratio_source == "estimated" and r.ratio_estimated
    same_result(pickle.loads(pickle.dumps(r)), r)
    assert "no diagnostics" in repr(r) and "ratio=" in repr(r)


def fuse_in_a_worker(seed):
    return t.fuse(*pair(seed), ratio=2.5)


def test_returned_from_a_process_pool():
    # The concurrent.futures habit: results come back pickled.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        results = list(pool.map(fuse_in_a_worker, [3, 4]))
    for seed, r in zip([3, 4], results):
        same_result(r, fuse_in_a_worker(seed), same_call=False)
        assert r.ratio == 2.5 and r.ratio_source == "given"
