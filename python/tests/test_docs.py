"""What the documentation says about the diagnostics holds: which region each
motion cell measures and the sign of its vectors, which pixels each mask
entry averages, and what the fill does; and the README's Python examples
run as written."""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import taviro_hdr as t

H, W = 480, 640


def textured(h=H, w=W, seed=1):
    rng = np.random.default_rng(seed)
    tex = (rng.random((h // 4, w // 4)) * 200 + 20).repeat(4, 0).repeat(4, 1)
    return np.stack([tex] * 3, axis=-1).astype(np.uint8)


@pytest.mark.parametrize("cell", [(0, 0), (3, 5), (6, 2)])
@pytest.mark.parametrize("shift", [(3, -2), (-2, 4)])
def test_a_motion_cell_measures_its_documented_region(cell, shift):
    # Content moved only inside cell (r, c)'s rows r h/8 .. (r+2) h/8 and
    # columns c w/8 .. (c+2) w/8: that cell reads the shift, with frame 1's
    # (y, x) showing at (y + dy, x + dx) in frame 2; a cell whose region does
    # not touch it reads no motion.
    r, c = cell
    rgb1 = textured()
    rgb2 = rgb1.copy()
    y0, y1, x0, x1 = r * H // 8, (r + 2) * H // 8, c * W // 8, (c + 2) * W // 8
    rgb2[y0:y1, x0:x1] = np.roll(rgb1, shift, axis=(0, 1))[y0:y1, x0:x1]
    res = t.fuse(t.rgb_to_yuv420(rgb1), t.rgb_to_yuv420(rgb2), ratio=1)
    assert (res.motion_raw[0, r, c], res.motion_raw[1, r, c]) == shift
    rows, cols = np.mgrid[0:7, 0:7]
    apart = (np.abs(rows - r) >= 2) | (np.abs(cols - c) >= 2)
    assert np.all(res.motion_raw[:, apart] == 0)


def grey_frame(luma):
    return luma, np.full((luma.shape[0] // 2, luma.shape[1]), 128, np.uint8)


def test_a_mask_entry_averages_its_4_by_4_pixels():
    # Grey pixels, so R = G = B = Y: white weighs 0 (take frame 2), mid grey
    # 255 (keep frame 1); an entry is the truncating mean of its 16 pixels.
    luma = np.full((256, 256), 100, np.uint8)
    luma[8:12, 12:16] = 255          # all of entry (2, 3)
    luma[20:24, 40:42] = 255         # half of entry (5, 10)
    luma[36:37, 60:61] = 255         # one pixel of entry (9, 15)
    f1 = grey_frame(luma)
    res = t.fuse(f1, grey_frame(luma // 2), ratio=2)
    want = np.full((64, 64), 255, np.uint8)
    want[2, 3], want[5, 10], want[9, 15] = 0, 8 * 255 // 16, 15 * 255 // 16
    assert np.array_equal(res.mask, want)


def test_the_fill_lowers_islands_inside_highlights():
    # A band of highlight along the top (it reaches the border) holding an
    # island of ordinary pixels, a highlight enclosed by ordinary pixels, and
    # the rest ordinary: the fill lowers the island to the band's level and
    # leaves everything else as it was; it never raises a value.
    luma = np.full((256, 256), 100, np.uint8)
    luma[:60] = 255                   # band, mask rows 0..14
    luma[20:40, 100:140] = 100        # island, mask rows 5..9, columns 25..34
    luma[120:160, 120:160] = 255      # enclosed highlight, mask rows 30..39
    res = t.fuse(grey_frame(luma), grey_frame(luma // 2), ratio=2)
    island = (slice(5, 10), slice(25, 35))
    assert np.all(res.mask[island] == 255) and np.all(res.filled_mask[island] == 0)
    outside = np.ones(res.mask.shape, bool)
    outside[4:11, 24:36] = False      # the island and its edge
    assert np.array_equal(res.filled_mask[outside], res.mask[outside])
    assert np.all(res.filled_mask <= res.mask)
    assert np.all(res.filled_mask[30:40, 30:40] == 0)


# ---- the README's examples ----

README = Path(__file__).resolve().parents[2] / "README.md"
HAVE_CV2 = importlib.util.find_spec("cv2") is not None
HAVE_MPL = importlib.util.find_spec("matplotlib") is not None


def readme_examples():
    if not README.is_file():
        return []
    text = README.read_text()
    section = text[text.index("## Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def write_jpegs(folder):
    """Two exposures of a synthetic scene as JPEG files, under the names the
    examples use."""
    import cv2

    import frames

    rgb1, rgb2 = frames.scene_pair(250, 330, ratio=2.5, shift=(2, -3), seed=4)
    for name, rgb in [("photo.jpg", rgb1), ("long.jpg", rgb1), ("short.jpg", rgb2)]:
        cv2.imwrite(str(folder / name), np.ascontiguousarray(rgb[..., ::-1]))
    shots = folder / "shots"
    shots.mkdir()
    for i in range(3):
        cv2.imwrite(str(shots / f"{i}_long.jpg"), np.ascontiguousarray(rgb1[..., ::-1]))
        cv2.imwrite(str(shots / f"{i}_short.jpg"), np.ascontiguousarray(rgb2[..., ::-1]))


def test_the_readme_has_the_examples():
    if not README.is_file():
        pytest.skip(f"no README at {README} (tests run outside the source tree)")
    blocks = readme_examples()
    assert any("matplotlib" in b for b in blocks)
    assert any("concurrent.futures" in b for b in blocks)


@pytest.mark.skipif(not HAVE_CV2, reason="the examples read JPEG files with OpenCV "
                                         "(Debian: python3-opencv)")
@pytest.mark.parametrize("index", range(len(readme_examples())))
def test_readme_example_runs(index, tmp_path):
    code = readme_examples()[index]
    if "matplotlib" in code and not HAVE_MPL:
        pytest.skip("the plotting example needs matplotlib (Debian: python3-matplotlib)")
    write_jpegs(tmp_path)
    before = set(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    script = tmp_path / "example.py"
    script.write_text(code)
    path = [str(Path(t.__file__).parent.parent), str(Path(__file__).parent)]
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join(path + [os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    made = set(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) - before - {Path("example.py")}
    assert made, "the example wrote nothing"
