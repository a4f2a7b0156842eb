#!/usr/bin/env python3
"""PNG bytes and writing time of morvelta's outputs, beside Pillow's
optimize=True on the same palette and indices and beside pngquant, as a
Markdown table.

    taskset -c 10-11 bench/png_size.py [--build DIR] [--baseline BINARY] [--runs N]

The pictures: photographs and graphics that Debian packages ship
(python3-skimage's data, opencv-doc's examples/data; alpha flattened onto
white), and the demo's original reduced with each dither, all written as
PNG inputs into a temporary folder. For each picture:

- before: --baseline BINARY (a morvelta built from an earlier commit; the
  column is left out without it), its output's bytes and encode time;
- after: morvelta as built, the same;
- optimize: morvelta --optimize, the same;
- Pillow: the "after" output opened and saved again with optimize=True (the
  same palette and indices), its bytes and the save's time in process;
- pngquant: `pngquant --speed 10 --nofs` on the input, its bytes and the
  whole process's time (its own palette and mapping, so other pixels).

morvelta's times are the encode time that -v reports (the PNG writer alone,
on every processor that the process may use: pin it with taskset), each the
median of --runs runs (default 3). The last rows are the totals and the
geometric mean of each column's bytes over "after" per picture. Reads
nothing from the network and writes only into a temporary folder.
"""
import argparse
import io
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
OPENCV = "/usr/share/doc/opencv-doc/examples/data/"
PICTURES = [SKIMAGE + name for name in (
    "astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png",
    "hubble_deep_field.jpg", "logo.png", "color.png")] + [OPENCV + name for name in (
    "baboon.jpg", "fruits.jpg", "messi5.jpg", "home.jpg", "building.jpg", "butterfly.jpg",
    "orange.jpg", "squirrel_cls.jpg", "board.jpg", "graf1.png", "starry_night.jpg",
    "rubberwhale1.png", "apple.jpg", "HappyFish.jpg", "ml.png", "opencv-logo.png")]
ENCODE = re.compile(r"encode (\d+\.\d+) s")


def fail(text):
    sys.exit("png_size.py: " + text)


def flattened(path, out):
    image = Image.open(path)
    if image.mode in ("RGBA", "LA", "P"):
        image = image.convert("RGBA")
        white = Image.new("RGB", image.size, (255, 255, 255))
        white.paste(image, mask=image.split()[3])
        image = white
    image.convert("RGB").save(out)


def morvelta(binary, args, source, out, runs):
    """The output's bytes and the median encode time in seconds."""
    times = []
    for _ in range(runs):
        done = subprocess.run([binary, "-v", "-f"] + args + [source, "-o", out], capture_output=True, text=True)
        if done.returncode != 0:
            fail(" ".join([binary] + args + [source]) + ": " + done.stderr.strip())
        match = ENCODE.search(done.stderr)
        if not match:
            fail(binary + " -v reported no encode time")
        times.append(float(match.group(1)))
    return os.path.getsize(out), statistics.median(times)


def pillow(path, runs):
    image = Image.open(path)
    image.load()
    times, size = [], 0
    for _ in range(runs):
        buffer = io.BytesIO()
        start = time.perf_counter()
        image.save(buffer, "PNG", optimize=True)
        times.append(time.perf_counter() - start)
        size = buffer.tell()
    return size, statistics.median(times)


def pngquant(source, out, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["pngquant", "--speed", "10", "--nofs", "--force", "--output", out, "256", source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return os.path.getsize(out), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--baseline", help="a morvelta binary to compare with")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.join(args.build, "morvelta")
    if not os.access(binary, os.X_OK):
        fail("no morvelta in " + args.build)
    if not shutil.which("pngquant"):
        fail("pngquant is not installed")
    missing = [p for p in PICTURES if not os.path.exists(p)]
    if missing:
        fail("missing pictures (python3-skimage, opencv-doc): " + ", ".join(missing))

    with tempfile.TemporaryDirectory() as folder:
        inputs = []
        for path in PICTURES:
            name = os.path.splitext(os.path.basename(path))[0]
            inputs.append((name, os.path.join(folder, name + ".png"), []))
            flattened(path, inputs[-1][1])
        subprocess.run([binary, "-q", "demo", os.path.join(folder, "demo")], check=True,
                       stdout=subprocess.DEVNULL)
        original = os.path.join(folder, "demo", "original.png")
        for dither in ("none", "ordered", "jitter"):
            inputs.append(("demo, dither " + dither, original, ["-d", dither]))

        columns = (["before"] if args.baseline else []) + ["after", "optimize", "Pillow", "pngquant"]
        print("| picture | pixels | " + " | ".join(c + " bytes | ms" for c in columns) + " |")
        print("|---|---:|" + "---:|---:|" * len(columns))
        totals = {c: [0, 0.0] for c in columns}
        logs = {c: 0.0 for c in columns}
        out = os.path.join(folder, "out.png")
        for name, source, extra in inputs:
            width, height = Image.open(source).size
            row = {}
            if args.baseline:
                row["before"] = morvelta(args.baseline, extra, source, out, args.runs)
            row["optimize"] = morvelta(binary, extra + ["--optimize"], source, out, args.runs)
            row["after"] = morvelta(binary, extra, source, out, args.runs)
            row["Pillow"] = pillow(out, args.runs)
            row["pngquant"] = pngquant(source, os.path.join(folder, "pngquant.png"), args.runs)
            cells = []
            for c in columns:
                size, seconds = row[c]
                totals[c][0] += size
                totals[c][1] += seconds
                logs[c] += math.log(size / row["after"][0])
                cells.append("%d | %.1f" % (size, seconds * 1000))
            print("| %s | %d | %s |" % (name, width * height, " | ".join(cells)))
        print("| total | | " + " | ".join("%d | %.1f" % (totals[c][0], totals[c][1] * 1000) for c in columns) + " |")
        print("| geometric mean of bytes / after | | " +
              " | ".join("%.3f | " % math.exp(logs[c] / len(inputs)) for c in columns) + " |")


if __name__ == "__main__":
    main()
