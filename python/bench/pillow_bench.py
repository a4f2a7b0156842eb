#!/usr/bin/env python3
"""Times a Pillow image in and out of morvelta.quantize beside the array path
on the same picture in the same run: the cost of Pillow's side (reading the
image's pixels, making the mode P image) over the library call itself.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/pillow_bench.py [--size 4608x3456]

The picture is a synthetic photo (quantize_bench.photo), 16 megapixels by
default. Each figure is the median of --repeat runs, the calls taking turns.
"""
import argparse
import statistics
import time

import numpy as np
import PIL.Image

import morvelta
from quantize_bench import photo


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="4608x3456")
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    array = photo(width, height, 1)
    rgb = PIL.Image.fromarray(array)
    rgba = rgb.convert("RGBA")
    rgba_array = np.asarray(rgba)
    grey = rgb.convert("L")
    calls = [
        ("morvelta.quantize(array), (h, w, 3)", lambda: morvelta.quantize(array)),
        ("morvelta.quantize(image), RGB", lambda: morvelta.quantize(rgb)),
        ("morvelta.quantize(array), (h, w, 4)", lambda: morvelta.quantize(rgba_array)),
        ("morvelta.quantize(image), RGBA", lambda: morvelta.quantize(rgba)),
        ("morvelta.quantize(image), L", lambda: morvelta.quantize(grey)),
    ]
    times = {name: [] for name, _ in calls}
    for call in calls:   # a warm-up of each
        call[1]()
    for _ in range(args.repeat):
        for name, call in calls:
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    print(f"{width} x {height} ({width * height / 1e6:.1f} Mpixels), medians of {args.repeat}")
    base = statistics.median(times[calls[0][0]])
    for name, _ in calls:
        seconds = statistics.median(times[name])
        print(f"  {name:<40} {seconds * 1000:8.1f} ms  x{seconds / base:.2f} the array path")


if __name__ == "__main__":
    main()
