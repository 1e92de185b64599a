"""The fusion runs compared: ours in process and as the tool, and the two peers when installed."""

import os
import shutil
import subprocess
import tempfile
import time

import numpy as np

try:
    import cv2
except ImportError:  # the benchmark still runs ours alone
    cv2 = None

MV_DIVISOR = 45  # the tool's default at this size, so that in-process and tool runs agree


class Output:
    """One method's result on one pair: 8-bit RGB and luma, and what else it exposes."""

    def __init__(self, rgb, luma=None, seconds=0.0, **extra):
        self.rgb = rgb
        self.luma = luma if luma is not None else bt601_luma(rgb)
        self.seconds = seconds
        self.extra = extra


def bt601_luma(rgb):
    rgb = rgb.astype(np.float64)
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def missing_peers():
    """Human-readable list of what is not installed, with its Debian package."""
    missing = []
    if cv2 is None:
        missing.append("OpenCV AlignMTB + MergeMertens (Debian: python3-opencv)")
    for tool, package in (("align_image_stack", "hugin-tools"), ("enfuse", "enfuse")):
        if shutil.which(tool) is None:
            missing.append("%s (Debian: %s)" % (tool, package))
    return missing


def timed_fuse(t, pair, motion):
    start = time.perf_counter()
    plain = t.fuse(pair.yuv1, pair.yuv2, mv_divisor=MV_DIVISOR, diagnostics=False, motion=motion)
    return plain, time.perf_counter() - start


def run_ours(t, pair, motion="grid"):
    # With the robust mode, the default is timed beside it, in turn first and
    # second, so that the two times share the machine's load.
    seconds_grid = None
    if motion != "grid":
        order = ("grid", motion) if sum(pair.shift) % 2 else (motion, "grid")
        times = {}
        for _ in range(3):
            for m in order:
                plain, s = timed_fuse(t, pair, m)
                times.setdefault(m, []).append(s)
                if m == motion:
                    kept = plain
        plain, seconds, seconds_grid = kept, min(times[motion]), min(times["grid"])
    else:
        plain, seconds = timed_fuse(t, pair, motion)
    # The diagnostics copy what the call saw; the timed call above is the plain one.
    result = t.fuse(pair.yuv1, pair.yuv2, mv_divisor=MV_DIVISOR, fused_planes=True, motion=motion)
    if not np.array_equal(plain.luma, result.luma):
        raise RuntimeError("%s: fuse with and without diagnostics differ" % pair.label)
    rgb = t.yuv420_to_rgb(result.luma, result.chroma, "nv21")
    fused_luma = getattr(result, "fused_luma", None)
    fused_chroma = getattr(result, "fused_chroma", None)
    return Output(
        rgb,
        luma=result.luma.astype(np.float64),
        seconds=seconds,
        seconds_grid=seconds_grid,
        ratio=result.ratio,
        ratio_estimated=result.ratio_estimated,
        motion_raw=np.array(result.motion_raw),
        motion_corrected=np.array(result.motion_corrected),
        mask=np.array(result.mask),
        filled_mask=None if result.filled_mask is None else np.array(result.filled_mask),
        # The mask the blend weighs the frames with: the robust mode's is the one before the fill.
        blend_mask=np.array(result.mask if result.filled_mask is None else result.filled_mask),
        motion=motion,
        fused_luma=None if fused_luma is None else np.array(fused_luma),
        fused_chroma=None if fused_chroma is None else np.array(fused_chroma),
    )


def run_tool(tool, pair, workdir, motion="grid"):
    """taviro-hdr fuse on the pair's NV21 files, timed as a whole process."""
    h, w = pair.yuv1[0].shape
    paths = []
    for i, (luma, chroma) in enumerate((pair.yuv1, pair.yuv2)):
        path = os.path.join(workdir, "in%d.nv21" % (i + 1))
        with open(path, "wb") as f:
            f.write(luma.tobytes())
            f.write(chroma.tobytes())
        paths.append(path)
    out = os.path.join(workdir, "out.nv21")
    start = time.perf_counter()
    subprocess.run([tool, "fuse", paths[0], paths[1], out, "--size", "%dx%d" % (w, h), "--motion", motion], check=True)
    seconds = time.perf_counter() - start
    data = np.fromfile(out, dtype=np.uint8)
    return data[: w * h].reshape(h, w), data[w * h :].reshape(h // 2, w), seconds


def to_bgr(t, yuv):
    return np.ascontiguousarray(t.yuv420_to_rgb(yuv[0], yuv[1], "nv21")[:, :, ::-1])


def run_mertens(t, pair):
    """OpenCV AlignMTB's global shift, then MergeMertens, on the frames as the library reads them."""
    bgr1, bgr2 = to_bgr(t, pair.yuv1), to_bgr(t, pair.yuv2)
    start = time.perf_counter()
    align = cv2.createAlignMTB()
    shift = align.calculateShift(cv2.cvtColor(bgr1, cv2.COLOR_BGR2GRAY), cv2.cvtColor(bgr2, cv2.COLOR_BGR2GRAY))
    aligned2 = align.shiftMat(bgr2, shift)
    fused = cv2.createMergeMertens().process([bgr1, aligned2])
    seconds = time.perf_counter() - start
    out = np.clip(fused * 255.0 + 0.5, 0, 255).astype(np.uint8)[:, :, ::-1]
    # calculateShift gives the move that brings frame 2 onto frame 1: minus the scene's shift.
    return Output(np.ascontiguousarray(out), seconds=seconds, shift=(-int(shift[0]), -int(shift[1])))


def residual_shift(aligned_rgb, reference_rgb):
    """Global shift left between a peer's aligned frame 2 and frame 2 taken with no shift."""
    a = bt601_luma(aligned_rgb).astype(np.float32)
    b = bt601_luma(reference_rgb).astype(np.float32)
    window = cv2.createHanningWindow(a.shape[::-1], cv2.CV_32F)
    (sx, sy), _ = cv2.phaseCorrelate(b, a, window)
    return float(sx), float(sy)


def run_enfuse(t, pair, workdir):
    """align_image_stack then enfuse, each as a process, on the same frames as PNG."""
    names = []
    for i, yuv in enumerate((pair.yuv1, pair.yuv2)):
        path = os.path.join(workdir, "frame%d.png" % (i + 1))
        cv2.imwrite(path, to_bgr(t, yuv))
        names.append(path)
    prefix = os.path.join(workdir, "aligned_")
    out = os.path.join(workdir, "enfused.tif")
    start = time.perf_counter()
    align = subprocess.run(["align_image_stack", "-a", prefix] + names, capture_output=True, text=True)
    aligned = [prefix + "0000.tif", prefix + "0001.tif"]
    ok = align.returncode == 0 and all(os.path.exists(p) for p in aligned)
    subprocess.run(["enfuse", "-o", out] + (aligned if ok else names), check=True, capture_output=True)
    seconds = time.perf_counter() - start
    rgb = np.ascontiguousarray(cv2.imread(out, cv2.IMREAD_COLOR)[:, :, ::-1])
    residual = None
    if ok:
        aligned2 = cv2.imread(aligned[1], cv2.IMREAD_COLOR)[:, :, ::-1]
        residual = residual_shift(aligned2, pair.aligned2[0])
    for p in aligned + [out] + names:
        if os.path.exists(p):
            os.unlink(p)
    return Output(rgb, seconds=seconds, aligned=ok, residual=residual)


class Runner:
    def __init__(self, t, tool=None, motion="grid"):
        self.t = t
        self.tool = tool
        self.motion = motion
        self.missing = missing_peers()
        self.have_mertens = cv2 is not None
        self.have_enfuse = shutil.which("align_image_stack") is not None and shutil.which("enfuse") is not None
        self.workdir = tempfile.mkdtemp(prefix="taviro-quality-")
        if self.have_mertens:
            cv2.setNumThreads(2)  # our call uses two threads, the compare harness gives OpenCV the same

    def methods(self):
        names = ["ours"]
        if self.have_mertens:
            names.append("mertens")
        if self.have_enfuse:
            names.append("enfuse")
        return names

    def run(self, pair):
        outs = {"ours": run_ours(self.t, pair, self.motion)}
        if self.tool:
            luma, _, seconds = run_tool(self.tool, pair, self.workdir, self.motion)
            if not np.array_equal(luma, outs["ours"].luma.astype(np.uint8)):
                raise RuntimeError("%s: taviro-hdr fuse and the Python module differ" % pair.label)
            outs["ours"].extra["tool_seconds"] = seconds
        if self.have_mertens:
            outs["mertens"] = run_mertens(self.t, pair)
        if self.have_enfuse:
            outs["enfuse"] = run_enfuse(self.t, pair, self.workdir)
        return outs

    def close(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
