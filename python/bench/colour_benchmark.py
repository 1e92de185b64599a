"""The colour helpers against OpenCV's converters on one thread (Debian's
python3-opencv, only here), in interleaved rounds on freshly filled frames,
with the peak memory of each call of ours; the tone map of the same frame
for scale; and what mixing OpenCV's limited-range converters with these
full-range frames costs.

Each round times every contender once, in turn, on input filled anew just
before its call; a ratio is ours over the peer in the same round, and the
table gives medians. Peak memory: the process's resident high-water mark
(reset through /proc/self/clear_refs) above its size before the call, the
output included, against the output's own size.

usage: PYTHONPATH=build/python python3 python/bench/colour_benchmark.py
           [--size WxH] [--rounds N] [--demo-frame PNG]
"""

import argparse
import ctypes
import os
import statistics
import time

import numpy as np

import taviro_hdr as t

try:
    import cv2
except ImportError:  # the table then has our rows only
    cv2 = None


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def fixed_mmap_threshold():
    """glibc serves large blocks from the heap after the first one is freed
    (its threshold adapts) and keeps them resident; a fixed threshold makes
    every large block its own mapping, so that the resident size follows
    what a call holds."""
    libc = ctypes.CDLL(None)
    m_mmap_threshold = -3
    libc.mallopt(m_mmap_threshold, 128 * 1024)


def peak_extra_bytes(call):
    """Resident bytes the call added at its peak (output included)."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    out = call()
    peak = status_kib("VmHWM")
    del out
    return (peak - before) * 1024


class Frames:
    """Input buffers refilled before every timed call: RGB, 4:2:0 as planes and
    as one NV21 buffer, 4:4:4 interleaved (YCrCb), YUY2."""

    def __init__(self, w, h, seed=0):
        self.rng = np.random.default_rng(seed)
        self.w, self.h = w, h
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        base = np.stack([120 + 100 * np.sin(xx / 97), 120 + 90 * np.cos(yy / 61),
                         120 + 80 * np.sin((xx + yy) / 43)], axis=-1)
        self.pattern = np.clip(base, 0, 255).astype(np.uint8)
        self.rgb = np.empty((h, w, 3), np.uint8)
        self.nv21 = np.empty((h * 3 // 2, w), np.uint8)
        self.luma, self.chroma = self.nv21[:h], self.nv21[h:]
        self.nv42_luma = np.empty((h, w), np.uint8)
        self.nv42_chroma = np.empty((h, 2 * w), np.uint8)
        self.ycrcb = np.empty((h, w, 3), np.uint8)
        self.nv16_luma = np.empty((h, w), np.uint8)
        self.nv16_chroma = np.empty((h, w), np.uint8)
        self.yuy2 = np.empty((h, w, 2), np.uint8)

    def refill(self):
        noise = self.rng.integers(0, 8, (self.h, 1, 1), dtype=np.uint8)
        np.add(self.pattern, noise, out=self.rgb)
        t.rgb_to_yuv420(self.rgb, out=(self.luma, self.chroma))
        t.rgb_to_yuv(self.rgb, "nv42", out=(self.nv42_luma, self.nv42_chroma))
        self.ycrcb[..., 0] = self.nv42_luma
        self.ycrcb[..., 1:] = self.nv42_chroma.reshape(self.h, self.w, 2)
        t.rgb_to_yuv(self.rgb, "nv16", out=(self.nv16_luma, self.nv16_chroma))
        self.yuy2[..., 0] = self.nv16_luma
        self.yuy2[..., 1] = self.nv16_chroma


def contenders(f):
    """(operation, ours, peer name, peer call, output bytes)."""
    rows = [
        ("4:2:0 NV21 to RGB", lambda: t.yuv420_to_rgb(f.luma, f.chroma),
         "OpenCV COLOR_YUV2RGB_NV21", lambda: cv2.cvtColor(f.nv21, cv2.COLOR_YUV2RGB_NV21),
         3 * f.w * f.h),
        ("RGB to 4:2:0 NV21", lambda: t.rgb_to_yuv420(f.rgb),
         "OpenCV COLOR_RGB2YUV_I420", lambda: cv2.cvtColor(f.rgb, cv2.COLOR_RGB2YUV_I420),
         f.w * f.h * 3 // 2),
        ("4:4:4 NV42 to RGB", lambda: t.yuv_to_rgb(f.nv42_luma, f.nv42_chroma, "nv42"),
         "OpenCV COLOR_YCrCb2RGB", lambda: cv2.cvtColor(f.ycrcb, cv2.COLOR_YCrCb2RGB),
         3 * f.w * f.h),
        ("RGB to 4:4:4 NV42", lambda: t.rgb_to_yuv(f.rgb, "nv42"),
         "OpenCV COLOR_RGB2YCrCb", lambda: cv2.cvtColor(f.rgb, cv2.COLOR_RGB2YCrCb),
         3 * f.w * f.h),
        ("4:2:2 NV16 to RGB", lambda: t.yuv_to_rgb(f.nv16_luma, f.nv16_chroma, "nv16"),
         "OpenCV COLOR_YUV2RGB_YUY2", lambda: cv2.cvtColor(f.yuy2, cv2.COLOR_YUV2RGB_YUY2),
         3 * f.w * f.h),
        ("RGB to 4:2:2 NV16", lambda: t.rgb_to_yuv(f.rgb, "nv16"),
         "OpenCV COLOR_RGB2YCrCb (no RGB to 4:2:2; the 4:4:4 one)",
         lambda: cv2.cvtColor(f.rgb, cv2.COLOR_RGB2YCrCb), 2 * f.w * f.h),
    ]
    return rows


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def range_mixing(rgb):
    """PSNR of an RGB image after a trip through YCbCr, all ours, or with one
    side OpenCV's limited-range NV21 / I420 converters."""
    h, w = rgb.shape[0] & ~1, rgb.shape[1] & ~1
    rgb = np.ascontiguousarray(rgb[:h, :w])
    y, c = t.rgb_to_yuv420(rgb)
    rows = [("ours to YCbCr, ours back", psnr(rgb, t.yuv420_to_rgb(y, c)))]
    if cv2 is not None:
        nv21 = np.concatenate([y, c])
        rows.append(("ours to YCbCr, OpenCV COLOR_YUV2RGB_NV21 back",
                     psnr(rgb, cv2.cvtColor(nv21, cv2.COLOR_YUV2RGB_NV21))))
        i420 = cv2.cvtColor(rgb, cv2.COLOR_RGB2YUV_I420)
        cy = i420[:h]
        u = i420[h:h + h // 4].reshape(h // 2, w // 2)
        v = i420[h + h // 4:].reshape(h // 2, w // 2)
        pairs = np.stack([v, u], axis=-1).reshape(h // 2, w)  # NV21: Cr first
        rows.append(("OpenCV COLOR_RGB2YUV_I420 to YCbCr, ours back",
                     psnr(rgb, t.yuv420_to_rgb(cy, pairs))))
        rows.append(("OpenCV both ways (limited range)",
                     psnr(rgb, cv2.cvtColor(i420, cv2.COLOR_YUV2RGB_I420))))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", default="4000x3000")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--demo-frame", help="an RGB picture for the range rows "
                                         "(taviro-hdr demo's frame1.png); default: synthetic")
    args = ap.parse_args()
    w, h = (int(v) for v in args.size.split("x"))
    fixed_mmap_threshold()
    if cv2 is not None:
        cv2.setNumThreads(1)
    f = Frames(w, h)
    rows = contenders(f)
    times = {r[0]: ([], []) for r in rows}
    tone = {1: [], 2: []}
    f.refill()
    for _ in range(2):  # warm-up: code paged in, allocator settled
        for name, ours, _, peer, _ in rows:
            ours()
            if cv2 is not None:
                peer()
    for _ in range(args.rounds):
        for name, ours, _, peer, _ in rows:
            for k, call in enumerate((ours, peer)):
                if call is peer and cv2 is None:
                    continue
                f.refill()
                start = time.perf_counter()
                call()
                times[name][k].append(time.perf_counter() - start)
        for threads in (1, 2):
            f.refill()
            start = time.perf_counter()
            t.tone_map(f.luma, f.chroma, threads=threads)
            tone[threads].append(time.perf_counter() - start)

    load = os.getloadavg()
    print(f"{w} x {h}, {args.rounds} interleaved rounds, OpenCV "
          f"{cv2.__version__ if cv2 else 'not installed'} on 1 thread, "
          f"load average {load[0]:.1f} at the end\n")
    print("| operation | ours median ms | peer | peer median ms | ours / peer (median of rounds) "
          "| our peak memory / output |")
    print("|---|---|---|---|---|---|")
    for name, ours, peer_name, _, out_bytes in rows:
        mine, theirs = times[name]
        f.refill()
        peak = peak_extra_bytes(ours)
        memory = f"{peak / 2**20:.1f} MB / {out_bytes / 2**20:.1f} MB ({peak / out_bytes:.2f})"
        if theirs:
            ratio = statistics.median(a / b for a, b in zip(mine, theirs))
            print(f"| {name} | {statistics.median(mine) * 1e3:.2f} | {peer_name} | "
                  f"{statistics.median(theirs) * 1e3:.2f} | {ratio:.2f} | {memory} |")
        else:
            print(f"| {name} | {statistics.median(mine) * 1e3:.2f} | - | - | - | {memory} |")
    for threads in (2, 1):
        print(f"| tone_map 4:2:0, threads={threads} (for scale) | "
              f"{statistics.median(tone[threads]) * 1e3:.2f} | | | | |")

    if args.demo_frame and cv2 is not None:
        picture = cv2.imread(args.demo_frame)[..., ::-1]
        source = args.demo_frame
    else:
        picture, source = f.pattern, "the synthetic pattern"
    print(f"\nFull and limited range, PSNR against the RGB picture ({source}):\n")
    print("| path | PSNR dB |")
    print("|---|---|")
    for name, value in range_mixing(picture):
        print(f"| {name} | {value:.1f} |")


if __name__ == "__main__":
    main()
