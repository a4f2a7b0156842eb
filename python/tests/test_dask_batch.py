"""examples/dask_batch.py on a local cluster of two workers and against a
scheduler started on 127.0.0.1: every output holds the module's result for
its input, and a second run replaces nothing without --force."""
import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import PIL.Image
import pytest

from conftest import photo

SCRIPT = Path(__file__).resolve().parent.parent / "examples" / "dask_batch.py"


@pytest.fixture
def folder(tmp_path, testdata):
    """A small tree: RGB, RGBA, palette and grey pictures, a JPEG, a subfolder."""
    root = tmp_path / "in"
    (root / "sub" / "deeper").mkdir(parents=True)
    PIL.Image.fromarray(photo(40, 30, seed=1)).save(root / "photo.png")
    rgba = np.dstack([photo(33, 21, seed=2), np.arange(33 * 21, dtype=np.uint8).reshape(21, 33)])
    PIL.Image.fromarray(rgba, "RGBA").save(root / "sub" / "alpha.png")
    PIL.Image.fromarray(photo(25, 19, seed=3)).save(root / "sub" / "photo.jpg", quality=90)
    # Turned by its EXIF orientation, as the program turns it.
    exif = PIL.Image.Exif()
    exif[0x0112] = 6
    PIL.Image.fromarray(photo(31, 13, seed=5)).save(root / "turned.jpg", quality=90,
                                                      exif=exif.tobytes())
    suite = testdata / "bmpsuite" / "g"
    for name in ("pal8.bmp", "rgb24.bmp"):
        (root / "sub" / "deeper" / name).write_bytes((suite / name).read_bytes())
    PIL.Image.fromarray(photo(17, 9, seed=4)[..., 0]).save(root / "gray.png")
    deep = (np.arange(15 * 7, dtype=np.uint16).reshape(7, 15) * 601).astype(np.uint16)
    PIL.Image.fromarray(deep, "I;16").save(root / "sub" / "deep.png")
    (root / "notes.txt").write_text("not an image")
    return root


def run_script(*args, cwd, timeout=240):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True,
                          text=True, timeout=timeout, cwd=cwd)


def check_outputs(program, source, output, palette, dither, background=(255, 255, 255)):
    """Every output holds the morvelta program's result for its input."""
    inputs = sorted(p for p in source.rglob("*") if p.suffix in (".png", ".jpg", ".bmp"))
    written = sorted(p for p in output.rglob("*") if p.is_file())
    assert [p.relative_to(output) for p in written] == \
        sorted(p.relative_to(source).with_suffix(".png") for p in inputs)
    for path in inputs:
        target = output.parent / "program.png"
        subprocess.run([str(program), "-q", "-f", "-p", palette, "-d", dither, "-b",
                        "#%02x%02x%02x" % background, str(path), "-o", str(target)], check=True,
                       timeout=120)
        with PIL.Image.open(target) as want, \
                PIL.Image.open(output / path.relative_to(source).with_suffix(".png")) as got:
            assert got.mode == "P"
            np.testing.assert_array_equal(np.asarray(got), np.asarray(want), err_msg=path.name)
            assert got.getpalette()[:len(want.getpalette())] == want.getpalette()
    return inputs


def test_local_cluster_of_two_workers(program, folder, tmp_path):
    output = tmp_path / "out"
    run = run_script("--workers", 2, "-p", "popularity", "-d", "ordered", "-b", "#102030",
                     folder, "-o", output, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    inputs = check_outputs(program, folder, output, "popularity", "ordered", (16, 32, 48))
    summary = run.stdout.splitlines()
    assert summary[0].split() == ["file", "size", "colours", "PSNR", "dB", "output"]
    assert len(summary) == 1 + len(inputs)
    for line in summary[1:]:
        name, width, _, height, colours, psnr, target = line.split()
        assert 1 <= int(colours) <= 256 and float(psnr) > 15
        assert Path(name).relative_to(folder).with_suffix(".png") == \
            Path(target).relative_to(output)
    assert "8 of 8 files reduced" in run.stderr

    # Outputs are never replaced without --force.
    before = {p: p.read_bytes() for p in output.rglob("*.png")}
    again = run_script("--workers", 2, "-d", "jitter", folder, "-o", output, cwd=tmp_path)
    assert again.returncode == 1 and "output exists" in again.stderr
    assert {p: p.read_bytes() for p in output.rglob("*.png")} == before
    forced = run_script("--workers", 2, "-f", folder / "sub", "-o", output / "sub",
                        cwd=tmp_path)
    assert forced.returncode == 0, forced.stderr
    check_outputs(program, folder / "sub", output / "sub", "median-cut", "none")
    assert not [p for p in output.rglob(".*")]    # no temporary file left


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=20)


def test_scheduler_on_localhost(program, folder, tmp_path):
    """A scheduler and one worker of two threads, as separate processes on
    127.0.0.1; the script only gets the scheduler's address."""
    scheduler_file = tmp_path / "scheduler.json"
    logs = open(tmp_path / "cluster.log", "w")
    processes = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard", "--scheduler-file", str(scheduler_file)],
        stdout=logs, stderr=subprocess.STDOUT, cwd=tmp_path)]
    try:
        # The file may be seen before it is written whole: it is read again
        # until it parses.
        deadline = time.monotonic() + 60
        address = None
        while address is None and time.monotonic() < deadline:
            assert processes[0].poll() is None, (tmp_path / "cluster.log").read_text()
            try:
                address = json.loads(scheduler_file.read_text())["address"]
            except (FileNotFoundError, ValueError, KeyError):
                time.sleep(0.1)
        assert address is not None, "the scheduler did not start in 60 s"
        assert address.startswith("tcp://127.0.0.1:")
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "1",
             "--nthreads", "2", "--no-dashboard", "--host", "127.0.0.1"],
            stdout=logs, stderr=subprocess.STDOUT, cwd=tmp_path))
        output = tmp_path / "out"
        run = run_script("--scheduler", address, "-d", "jitter", folder, "-o", output, cwd=tmp_path)
        assert run.returncode == 0, run.stderr + (tmp_path / "cluster.log").read_text()
        check_outputs(program, folder, output, "median-cut", "jitter")
    finally:
        for process in reversed(processes):
            stop(process)
        logs.close()


def test_bad_arguments(tmp_path):
    missing = run_script(tmp_path / "nothing", "-o", tmp_path / "out", cwd=tmp_path)
    assert missing.returncode != 0 and "no such file or folder" in missing.stderr
    bad = run_script("--workers", 2, "-p", "octree", tmp_path, "-o", tmp_path / "out",
                     cwd=tmp_path)
    assert bad.returncode == 2
    assert not (tmp_path / "out").exists()
