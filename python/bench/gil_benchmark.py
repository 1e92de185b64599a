"""Two Python threads calling the same function at once against one call
alone, on 12-megapixel 4:2:0 frames (4000 x 3000): tone_map, and fuse on a
pair. With the GIL released the pair finishes in clearly less than twice one
call's time (each call also runs up to two worker threads of its own).

usage: PYTHONPATH=build/python python3 python/bench/gil_benchmark.py [ROUNDS]
"""

import statistics
import sys
import threading
import time

import numpy as np

import taviro_hdr as t


def frame(seed, h=3000, w=4000, gain=1.0):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w]
    luma = 30 + 200 * (xx / w) ** 2 + 20 * np.sin(yy / 9.0) + rng.normal(0, 5, (h, w))
    luma = np.clip(luma * gain, 0, 255).astype(np.uint8)
    chroma = rng.integers(100, 156, (h // 2, w), dtype=np.uint8)
    return luma, chroma


def measure(call, args_a, args_b, rounds):
    call(*args_a)  # warm-up: page in the code and the allocator
    single, pair = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        call(*args_a)
        single.append(time.perf_counter() - start)
        threads = [threading.Thread(target=call, args=a) for a in (args_a, args_b)]
        start = time.perf_counter()
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        pair.append(time.perf_counter() - start)
    return statistics.median(single), statistics.median(pair)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    f1, f2, f3, f4 = frame(1), frame(2), frame(1, gain=0.4), frame(2, gain=0.4)
    cases = [("tone_map", t.tone_map, f1, f2),
             ("fuse", lambda a, b: t.fuse(a, b, diagnostics=False), (f1, f3), (f2, f4))]
    for name, call, a, b in cases:
        one, two = measure(call, a, b, rounds)
        print(f"{name:8s} 4000x3000 4:2:0, median of {rounds}: one call {one * 1e3:7.1f} ms, "
              f"two threads at once {two * 1e3:7.1f} ms, ratio {two / one:.2f} "
              f"(2.00 = serialised)")


if __name__ == "__main__":
    main()
