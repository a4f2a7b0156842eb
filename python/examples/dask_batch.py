#!/usr/bin/env python3
"""Reduce every image of a folder tree (or a list of files) to 256 colours on
a Dask cluster, one task per file.

    python3 dask_batch.py photos/ -o reduced/                 # a local cluster
    python3 dask_batch.py --workers 8 -d ordered photos/ -o reduced/
    python3 dask_batch.py --scheduler tcp://10.0.0.5:8786 photos/ -o reduced/

The client reads each file and sends its bytes to a worker, which reads it
as the morvelta program does (morvelta.open: the program's own readers,
EXIF orientation and colour management included), reduces it with
morvelta.quantize and sends back the encoded
output with the number of palette entries used and the PSNR; the client
writes each output as the morvelta program writes its outputs (a temporary
file beside it, flushed, then renamed into place; an existing file is only
replaced with --force). So the workers need morvelta and Pillow installed,
but no file system shared with the client.

A folder is searched recursively for image files; its outputs keep the
folder's layout under the output folder: photos/2024/a.jpg gives
reduced/2024/a.png. A file named on the command line gives OUTPUT/name.png.

Exit status: 0 when every file was reduced, 1 when some failed (each is
reported), 2 for bad arguments.
"""
import argparse
import io
import math
import os
import sys
import tempfile
from pathlib import Path

IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp", ".tif", ".tiff", ".ppm",
                  ".pgm", ".pnm"}
FORMATS = {"png": "PNG", "gif": "GIF", "bmp": "BMP"}


def reduce_image(data, name, palette, dither, background, output_format):
    """Runs on a worker: (encoded output, width, height, entries used, PSNR)."""
    import numpy as np

    import morvelta

    # Read as the morvelta program reads the file (its own readers: the EXIF
    # orientation applied, an ICC profile or PNG gamma converted to sRGB,
    # alpha flattened onto the background), so each output is the program's.
    stream = io.BytesIO(data)
    stream.name = name
    image = morvelta.open(stream, background=background)
    reduced = morvelta.quantize(image, palette, dither)
    out = io.BytesIO()
    reduced.save(out, FORMATS[output_format])
    indices = np.asarray(reduced)
    table = np.array(reduced.getpalette(), np.int64).reshape(-1, 3)
    error = table[indices] - np.asarray(image).astype(np.int64)
    squared = float(np.sum(error * error))
    psnr = math.inf if squared == 0 else 10 * math.log10(255 * 255 * 3 * indices.size / squared)
    return out.getvalue(), image.width, image.height, int(np.unique(indices).size), psnr


def find_inputs(paths, output, output_format):
    """[(input path, output path)], or exits with a message."""
    jobs = []
    for given in paths:
        path = Path(given)
        if path.is_dir():
            for file in sorted(p for p in path.rglob("*")
                               if p.is_file() and p.suffix.lower() in IMAGE_SUFFIXES):
                target = output / file.relative_to(path).with_suffix("." + output_format)
                jobs.append((file, target))
        elif path.is_file():
            jobs.append((path, output / (path.stem + "." + output_format)))
        else:
            sys.exit(f"dask_batch: {given}: no such file or folder")
    seen = {}
    for source, target in jobs:
        if target in seen:
            sys.exit(f"dask_batch: {seen[target]} and {source} would both be written to {target}")
        seen[target] = source
    return jobs


def publish(data, target, force):
    """Writes data to target through a temporary file beside it. Without
    force an existing target is never replaced: link() refuses to."""
    target.parent.mkdir(parents=True, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=target.parent, prefix="." + target.name + ".")
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(fd, 0o666 & ~mask)
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        if force:
            os.replace(temporary, target)
        else:
            os.link(temporary, target)     # FileExistsError when it exists
            os.unlink(temporary)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise


def parse_background(text):
    named = {"white": (255, 255, 255), "black": (0, 0, 0)}
    if text in named:
        return named[text]
    try:
        if text.startswith("#") and len(text) == 7:
            return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
        values = tuple(int(v) for v in text.split(","))
        if len(values) == 3 and all(0 <= v <= 255 for v in values):
            return values
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"bad colour {text!r} (#rrggbb, R,G,B, white or black)")


def format_psnr(psnr):
    return "inf" if math.isinf(psnr) else f"{psnr:.2f}"


def run(args):
    from dask.distributed import Client, LocalCluster, as_completed

    jobs = find_inputs(args.paths, Path(args.output), args.format)
    if not jobs:
        print("dask_batch: no image files found", file=sys.stderr)
        return 1
    if not args.force:
        existing = [str(target) for _, target in jobs if os.path.lexists(target)]
        if existing:
            print(f"dask_batch: {existing[0]}: output exists (use --force to overwrite)",
                  file=sys.stderr)
            return 1

    if args.scheduler:
        client = Client(args.scheduler, timeout=args.timeout)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster, timeout=args.timeout)
    failed = 0
    rows = []
    try:
        threads = max(1, sum(client.nthreads().values()))
        # At most two files per worker thread in flight, so that the client
        # holds a bounded number of inputs and outputs whatever the batch size.
        pending = iter(jobs)
        futures = as_completed()
        job_of = {}

        def submit_next():
            job = next(pending, None)
            if job is None:
                return
            source, target = job
            try:
                data = source.read_bytes()
            except OSError as error:
                nonlocal failed
                failed += 1
                print(f"dask_batch: {source}: {error.strerror}", file=sys.stderr)
                return submit_next()
            future = client.submit(reduce_image, data, str(source), args.palette, args.dither,
                                   args.background, args.format, pure=False)
            job_of[future.key] = job
            futures.add(future)

        for _ in range(2 * threads):
            submit_next()
        for future in futures:
            source, target = job_of.pop(future.key)
            try:
                encoded, width, height, used, psnr = future.result()
                publish(encoded, target, args.force)
                rows.append((str(source), f"{width} x {height}", used, format_psnr(psnr),
                             str(target)))
            except FileExistsError:
                failed += 1
                print(f"dask_batch: {target}: output exists (use --force to overwrite)",
                      file=sys.stderr)
            except Exception as error:   # one file's failure is reported, the rest go on
                failed += 1
                # The readers' messages name the file already.
                what = str(error) if str(error).startswith(f"{source}: ") else f"{source}: {error}"
                print(f"dask_batch: {what}", file=sys.stderr)
            submit_next()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    rows.sort()
    if rows:
        widths = [max(len(str(r[i])) for r in rows + [("file", "size", "colours", "PSNR dB",
                                                        "output")]) for i in range(5)]
        print(f"{'file':<{widths[0]}}  {'size':>{widths[1]}}  {'colours':>{widths[2]}}  "
              f"{'PSNR dB':>{widths[3]}}  output")
        for r in rows:
            print(f"{r[0]:<{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  "
                  f"{r[3]:>{widths[3]}}  {r[4]}")
    print(f"{len(rows)} of {len(jobs)} files reduced", file=sys.stderr)
    return 1 if failed else 0


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Reduce the images of folders or files to 256 colours on a Dask cluster.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="image files or folders")
    parser.add_argument("-o", "--output", required=True, metavar="FOLDER",
                        help="folder the outputs are written to")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="workers of the local cluster (default: one per processor)")
    parser.add_argument("-p", "--palette", default="median-cut",
                        choices=["median-cut", "popularity", "default"])
    parser.add_argument("-d", "--dither", default="none", choices=["none", "ordered", "jitter"])
    parser.add_argument("-b", "--background", type=parse_background, default=(255, 255, 255),
                        metavar="COLOR", help="colour that alpha is flattened onto (default white)")
    parser.add_argument("--format", choices=sorted(FORMATS), default="png")
    parser.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    parser.add_argument("--timeout", type=float, default=30, metavar="SECONDS",
                        help="how long to wait for the scheduler (default 30)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be 1 or more")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
