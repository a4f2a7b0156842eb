#!/usr/bin/env python3
"""The program as a whole process, file in and file out, against pngquant
(--speed 10 --nofs, and its defaults) and ImageMagick (-dither None -colors
256), each run several times on the same input; prints the medians and how
many times faster morvelta is, as Markdown tables.

    bench/whole.py [--build DIR] [--runs N] [--pictures NAME,...] [--no-photos]

The inputs: the drawn benchmark pictures (morvelta-bench --write-picture;
default thumb, crop512, photo1 and photo12) and up to three real photos that
Debian packages on this machine ship under /usr/share (the largest .jpg and
.png files there of at least a quarter megapixel), each written as PNG, JPEG
(quality 92) and binary PPM by ImageMagick. pngquant reads only PNG, so it
runs on the PNG inputs. Every output is an indexed PNG; the PPM inputs are
also written as BMP (no encoding at all) and as GIF by morvelta. Each figure is the
median of --runs wall-clock runs (default 5) after one warm-up run, on an
input already in the page cache, the output written to a temporary folder;
the runs of the commands on one input take turns. Every run writes a new
file: the last run's output is removed before it, untimed, for every command
alike. Replacing a file makes the kernel free the old one inside the
rename (6 - 15 ms for a 12 MB BMP on this project's machine), a cost that
the repetition of the runs adds and a conversion into a new file does not
have.
morvelta flushes every output to disk before it ends (and -v says how long
that took); its rows also give the median without that flush, and for the
drawn pictures PPM to BMP without it is set against QUANTIZEDIB's own time
(morvelta-bench, in the same run).

When morvelta -v reports the time of its stages (lines with a time in
seconds or milliseconds), one -v run per input shows them under the tables;
otherwise only the whole process is measured. Needs pngquant and
imagemagick (scripts/setup.sh --bench installs them). Writes only into a temporary
folder; reads nothing from the network.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(text):
    sys.exit("whole.py: " + text)


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


FLUSH = re.compile(r"flush to disk (\d+(?:\.\d+)?) s")


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def timed(commands, runs):
    """For each (command, output) pair, the median wall-clock seconds of runs
    runs and the median of each run's time less the flush to disk that it
    reports on standard error (morvelta -v; None for a program that reports
    none). Every command runs once first as a warm-up; then the runs go round
    the commands in turn, so that a slow spell of the machine falls on all of
    them alike. The output is removed before each run, untimed."""
    for cmd, output in commands:
        remove(output)
        run(cmd)
    times = [[] for _ in commands]
    unflushed = [[] for _ in commands]
    for _ in range(runs):
        for i, (cmd, output) in enumerate(commands):
            remove(output)
            start = time.perf_counter()
            done = subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            elapsed = time.perf_counter() - start
            times[i].append(elapsed)
            flush = FLUSH.search(done.stderr)
            if flush:
                unflushed[i].append(elapsed - float(flush.group(1)))
    return [(statistics.median(t), statistics.median(u) if len(u) == runs else None)
            for t, u in zip(times, unflushed)]


def library_seconds(bench, name, runs):
    """QUANTIZEDIB's own time on a drawn picture: the median of the
    benchmark's repetitions of quantize/median-cut/none/name."""
    out = subprocess.run([bench, "--benchmark_filter=^quantize/median-cut/none/%s/" % name,
                          "--benchmark_repetitions=%d" % max(runs, 3), "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    results = json.loads(out)["benchmarks"]
    times = [b["real_time"] * scale[b["time_unit"]] for b in results if b.get("run_type") == "iteration"]
    if times:
        return statistics.median(times)
    # Only the aggregates were reported.
    medians = [b["real_time"] * scale[b["time_unit"]] for b in results if b.get("aggregate_name") == "median"]
    return medians[0] if medians else None


def pixels(path):
    out = subprocess.run(["identify", "-format", "%w %h", path + "[0]"], capture_output=True, text=True)
    try:
        w, h = out.stdout.split()
        return int(w) * int(h), "%sx%s" % (w, h)
    except ValueError:
        return 0, "?"


def debian_photos(limit=3):
    """The largest photos under /usr/share, by file size, that ImageMagick
    reads as at least a quarter megapixel."""
    found = []
    for base, _, files in os.walk("/usr/share"):
        for name in files:
            if name.lower().endswith((".jpg", ".jpeg", ".png")):
                path = os.path.join(base, name)
                try:
                    size = os.path.getsize(path)
                except OSError:
                    continue
                if size >= 100_000:
                    found.append((size, path))
    chosen = []
    for _, path in sorted(found, reverse=True):
        if pixels(path)[0] >= 250_000:
            chosen.append(path)
        if len(chosen) == limit:
            break
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pictures", default="thumb,crop512,photo1,photo12")
    parser.add_argument("--no-photos", action="store_true", help="leave out the Debian packages' photos")
    args = parser.parse_args()

    morvelta = os.path.join(args.build, "morvelta")
    bench = os.path.join(args.build, "bench", "morvelta-bench")
    for tool in (morvelta, bench):
        if not os.access(tool, os.X_OK):
            fail("%s is not built (cmake --build %s)" % (tool, args.build))
    for tool in ("pngquant", "identify"):
        if not shutil.which(tool):
            fail("%s is missing; run scripts/setup.sh --bench" % tool)
    # ImageMagick's own program, not whatever else is first on PATH as convert.
    convert = next((shutil.which(t) for t in ("magick", "convert-im6.q16", "convert") if shutil.which(t)), None)
    version = subprocess.run([convert, "-version"], capture_output=True, text=True).stdout if convert else ""
    if "ImageMagick" not in version:
        fail("ImageMagick's convert is missing; run scripts/setup.sh --bench")

    started = time.perf_counter()
    work = tempfile.mkdtemp(prefix="morvelta-whole.")
    try:
        sources = []
        for name in [p for p in args.pictures.split(",") if p]:
            bmp = os.path.join(work, name + ".bmp")
            subprocess.run([bench, "--write-picture", name, bmp], check=True)
            sources.append((name, bmp, True))
        if not args.no_photos:
            for path in debian_photos():
                sources.append((os.path.splitext(os.path.basename(path))[0], path, False))

        rows, stages, libraries = [], [], []
        for name, source, drawn in sources:
            inputs = {}
            for fmt, prefix in (("png", "PNG24:"), ("jpg", "JPG:"), ("ppm", "PPM:")):
                path = os.path.join(work, "%s.%s" % (name, fmt))
                cmd = [convert, source + "[0]", "-alpha", "off", "-type", "TrueColor"]
                if fmt == "jpg":
                    cmd += ["-quality", "92"]
                run(cmd + [prefix + path])
                inputs[fmt] = path
            size = pixels(inputs["png"])[1]
            out = os.path.join(work, "out")
            for fmt, path in inputs.items():
                # -v for the flush to disk, which each run reports.
                # Each command with the file it writes.
                commands = [("morvelta", [morvelta, "-v", "-f", path, "-o", out + ".png"], out + ".png")]
                if fmt == "ppm":
                    commands.append(("morvelta to BMP", [morvelta, "-v", "-f", path, "-o", out + ".bmp"],
                                     out + ".bmp"))
                    commands.append(("morvelta to GIF", [morvelta, "-v", "-f", path, "-o", out + ".gif"],
                                     out + ".gif"))
                if fmt == "png":
                    commands.append(("pngquant --speed 10 --nofs",
                                     ["pngquant", "--speed", "10", "--nofs", "--force", "--output",
                                      out + "-q.png", "256", path], out + "-q.png"))
                    commands.append(("pngquant (defaults)",
                                     ["pngquant", "--force", "--output", out + "-q.png", "256", path],
                                     out + "-q.png"))
                commands.append(("ImageMagick -dither None -colors 256",
                                 [convert, path, "-dither", "None", "-colors", "256", "PNG8:" + out + "-i.png"],
                                 out + "-i.png"))
                base = None
                results = timed([(cmd, output) for _, cmd, output in commands], args.runs)
                for (label, cmd, _), (t, unflushed) in zip(commands, results):
                    if label == "morvelta":
                        base = t
                    rows.append((name, size, fmt, label, t, t / base if base else None, unflushed))
                    if label == "morvelta to BMP" and drawn:
                        library = library_seconds(bench, name, args.runs)
                        if library and unflushed:
                            libraries.append((name, unflushed, library))
                verbose = subprocess.run([morvelta, "-v", "-f", path, "-o", out + ".png"],
                                         capture_output=True, text=True).stderr
                timing = [line.strip() for line in verbose.splitlines()
                          if re.search(r"\d+(\.\d+)? ?(ms|s)\b", line)]
                if timing:
                    stages.append(("%s.%s" % (name, fmt), timing))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Whole process, wall clock, median of %d runs; ratio = its time / morvelta's on the same"
          " input (above 1: morvelta is that many times faster). nproc %d." % (args.runs, os.cpu_count()))
    print()
    print("| picture | size | input | command | median | ratio | without the flush to disk |")
    print("|---|---|---|---|---:|---:|---:|")
    for name, size, fmt, label, t, ratio, unflushed in rows:
        print("| %s | %s | %s | %s | %.3f s | %s | %s |" % (
            name, size, fmt.upper(), label, t, "%.2f" % ratio if ratio is not None else "-",
            "%.3f s" % unflushed if unflushed is not None else "-"))
    print()
    if libraries:
        print("PPM to BMP, whole process without the flush to disk, against QUANTIZEDIB's own time on the"
              " picture (morvelta-bench quantize/median-cut/none, median, in this run):")
        print()
        print("| picture | PPM to BMP without the flush | QUANTIZEDIB | times |")
        print("|---|---:|---:|---:|")
        for name, unflushed, library in libraries:
            print("| %s | %.1f ms | %.2f ms | %.2f |" % (name, unflushed * 1000, library * 1000, unflushed / library))
        print()
    if stages:
        print("Stage times from morvelta -v:")
        for what, lines in stages:
            print("- %s: %s" % (what, "; ".join(lines)))
    else:
        print("morvelta -v prints no stage times in this build: whole process only.")
    print()
    print("(whole.py took %.0f s)" % (time.perf_counter() - started))


if __name__ == "__main__":
    main()
