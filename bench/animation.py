#!/usr/bin/env python3
"""GIF animations through `morvelta --all-frames` beside gifsicle, as a
Markdown table: bytes, time and PSNR against the input's frames.

    bench/animation.py [--build DIR] [--runs N]

The inputs are made here with Pillow from scikit-image's astronaut (Debian's
python3-skimage), 100 frames of 380 x 300 at 40 ms each, every frame given
its own palette with Pillow's dither, as an ordinary GIF writer does:

- pan: the camera moves a pixel a frame, a yellow ball crosses;
- still: a still background with a small square that moves and changes
  colour (only that square changes, but the dither of each frame's own
  palette changes the background's pixels a little from frame to frame);
- sprite: a ball on a transparent screen, each frame cleared (disposal 2).

Each input goes through morvelta with the library's median cut, with the
refining engine, and with its error diffusion, and through
`gifsicle -O2 --colors 256` (one palette for the whole animation, frames
optimized), the peer that does the same job. Times are whole processes,
the median of --runs runs (default 3). PSNR compares every frame as
ImageMagick composes it (`convert -coalesce`, Debian's /usr/bin/convert)
with the input's frames, composed the same way, over their colours where
both are opaque ("flattened" where the output has no transparency left:
the library's median cut puts it onto white). Writes only into a temporary
folder.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw
from skimage import data as skdata

WIDTH, HEIGHT, FRAMES = 380, 300, 100


def make_inputs(folder):
    source = Image.fromarray(skdata.astronaut()).resize((480, 480))
    pan, still, sprite = [], [], []
    background = source.crop((0, 0, WIDTH, HEIGHT))
    for i in range(FRAMES):
        frame = source.crop((i, i // 2, i + WIDTH, i // 2 + HEIGHT))
        ImageDraw.Draw(frame).ellipse((i * 3, 200, i * 3 + 40, 240), fill=(255, 255, 0))
        pan.append(frame)
        frame = background.copy()
        ImageDraw.Draw(frame).rectangle((20 + i * 3, 20, 60 + i * 3, 60), fill=(i * 2, 255 - i * 2, 100))
        still.append(frame)
        frame = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
        ImageDraw.Draw(frame).ellipse((i * 3, 100 + i, i * 3 + 60, 160 + i), fill=(200, 60 + i, 40, 255))
        sprite.append(frame)
    paths = {}
    for name, frames, extra in (("pan", pan, {}), ("still", still, {}), ("sprite", sprite, {"disposal": 2})):
        paths[name] = os.path.join(folder, name + ".gif")
        frames[0].save(paths[name], save_all=True, append_images=frames[1:], duration=40, loop=0, **extra)
    return paths


def coalesced(path):
    raw = subprocess.run(["/usr/bin/convert", path, "-coalesce", "rgba:-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, HEIGHT, WIDTH, 4)


def psnr(reference, output):
    a, b = coalesced(reference), coalesced(output)
    if a.shape != b.shape:
        return "frames differ"
    both = (a[..., 3] == 255) & (b[..., 3] == 255)
    if (a[..., 3] == 0).any() and not (b[..., 3] == 0).any():
        return "flattened"   # the library's palettes put transparency onto white
    if (a[..., 3] == 0).sum() != (b[..., 3] == 0).sum():
        return "transparency differs"
    error = ((a[..., :3].astype(float) - b[..., :3].astype(float)) ** 2)[both].mean()
    return "%.2f" % (10 * np.log10(255 ** 2 / error)) if error else "inf"


def timed(command, runs):
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the build folder with the morvelta program")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "morvelta"))
    with tempfile.TemporaryDirectory() as folder:
        inputs = make_inputs(folder)
        print("| input | bytes in | tool | bytes out | time s | PSNR dB |")
        print("|---|---:|---|---:|---:|---:|")
        for name, path in inputs.items():
            tools = [
                ("morvelta (median cut)", [program, "-q", "-f", "--all-frames", path, "-o"]),
                ("morvelta -p refine", [program, "-q", "-f", "-p", "refine", "--all-frames", path, "-o"]),
                ("morvelta -p refine -d diffuse",
                 [program, "-q", "-f", "-p", "refine", "-d", "diffuse", "--all-frames", path, "-o"]),
                ("gifsicle -O2 --colors 256", ["gifsicle", "-O2", "--colors", "256", path, "-o"]),
            ]
            for label, command in tools:
                output = os.path.join(folder, "out.gif")
                seconds = timed(command + [output], args.runs)
                print("| %s | %d | %s | %d | %.2f | %s |" % (name, os.path.getsize(path), label,
                                                            os.path.getsize(output), seconds, psnr(path, output)))


if __name__ == "__main__":
    main()
