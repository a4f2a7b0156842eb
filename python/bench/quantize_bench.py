#!/usr/bin/env python3
"""Times morvelta.quantize beside Pillow's own Image.quantize (median cut and
fast octree, 256 colours, no dither) on the same pictures in one run, and
morvelta on 1, 2, 4 and 8 threads at once.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/quantize_bench.py [--size 1920x1080]

The pictures are synthetic photos (gradients, edges, noise), the same in
every run. Each figure is the best of --repeat runs.
"""
import argparse
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import PIL.Image

import morvelta


def photo(width, height, seed):
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    noise = np.random.default_rng(seed).normal(0, 9, (height, width, 3)).astype(np.float32)
    r = 128 + 100 * np.sin(x / (width / 6) + y / (height / 2) + seed)
    g = 40 + 170 * (y / height) + 30 * (x > width / 2)
    b = 200 - 150 * np.hypot(x - width / 3, y - height / 2) / width
    return np.clip(np.stack([r, g, b], axis=2) + noise, 0, 255).astype(np.uint8)


def best(repeat, call):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--pictures", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    arrays = [photo(width, height, seed) for seed in range(args.pictures)]
    images = [PIL.Image.fromarray(a) for a in arrays]
    megapixels = width * height * len(arrays) / 1e6
    print(f"{len(arrays)} pictures of {width} x {height} ({megapixels:.1f} Mpixels), best of "
          f"{args.repeat}")
    rows = [
        ("morvelta.quantize(array), median cut", lambda: [morvelta.quantize(a) for a in arrays]),
        ("morvelta.quantize(image), median cut", lambda: [morvelta.quantize(i) for i in images]),
        ("morvelta.quantize(array), ordered dither",
         lambda: [morvelta.quantize(a, dither="ordered") for a in arrays]),
        ("Pillow Image.quantize, median cut",
         lambda: [i.quantize(256, PIL.Image.Quantize.MEDIANCUT, dither=PIL.Image.Dither.NONE)
                  for i in images]),
        ("Pillow Image.quantize, fast octree",
         lambda: [i.quantize(256, PIL.Image.Quantize.FASTOCTREE, dither=PIL.Image.Dither.NONE)
                  for i in images]),
    ]
    for threads in (2, 4, 8):
        def parallel(threads=threads):
            with ThreadPoolExecutor(threads) as pool:
                list(pool.map(morvelta.quantize, arrays))
        rows.append((f"morvelta.quantize(array) on {threads} threads", parallel))
    first = None
    for name, call in rows:
        seconds = best(args.repeat, call)
        first = first or seconds
        print(f"  {name:<44} {seconds * 1000:8.1f} ms  {megapixels / seconds:7.1f} Mpixels/s"
              f"  x{first / seconds:.2f}")


if __name__ == "__main__":
    main()
