"""Calls as a program makes them: from several threads at once, with a
progress callback (one that raises, one that reduces another image), and
when memory runs out."""
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import morvelta
from conftest import METHOD_PAIRS, make_dib, photo


def test_threads_at_once_give_the_results_of_one_after_another():
    images = [photo(120 + 7 * k, 90 + 5 * k, seed=k) for k in range(8)]
    jobs = [(image,) + METHOD_PAIRS[k % len(METHOD_PAIRS)] for k, image in enumerate(images)]
    want = [morvelta.quantize(*job) for job in jobs]
    got = [None] * len(jobs)
    start = threading.Barrier(4)

    def work(first):
        start.wait()
        for _ in range(3):
            for k in range(first, len(jobs), 4):
                got[k] = morvelta.quantize(*jobs[k], progress=lambda text: None)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    for (wi, wp), (gi, gp) in zip(want, got):
        np.testing.assert_array_equal(gi, wi)
        np.testing.assert_array_equal(gp, wp)


RGB = photo(31, 12, seed=6)


def test_progress_texts_in_order_on_the_calling_thread():
    texts, threads = [], set()

    def progress(text):
        texts.append(text)
        threads.add(threading.get_ident())

    morvelta.quantize(RGB, "median-cut", progress=progress)
    assert threads == {threading.get_ident()}
    want = ([f"Finding all colors, {row * 100 // 12}%" for row in range(12)] +
            ["Building new palette..."] + [f"splitting box {n}" for n in range(9, 256)] +
            [f"Building new Image, {row * 100 // 12}%" for row in range(12)] +
            ["Building new Image, 100%"])
    assert texts == want


class Stop(Exception):
    pass


@pytest.mark.parametrize("call", [
    lambda progress: morvelta.quantize(RGB, progress=progress),
    lambda progress: morvelta.quantize_dib(make_dib(RGB), progress=progress),
])
def test_a_raising_callback_gets_no_more_texts_and_its_exception_is_raised(call):
    texts = []
    raised = Stop("enough")

    def progress(text):
        texts.append(text)
        if len(texts) == 3:
            raise raised

    with pytest.raises(Stop) as caught:
        call(progress)
    assert caught.value is raised
    assert len(texts) == 3
    # The next call is unaffected.
    assert morvelta.quantize(RGB, progress=texts.append) is not None
    assert texts[-1] == "Building new Image, 100%"


def test_a_callback_may_reduce_another_image():
    inner = []

    def progress(text):
        if text == "Building new palette...":
            inner.append(morvelta.quantize(RGB[::-1], "popularity", progress=lambda t: None))

    got = morvelta.quantize(RGB, "popularity", progress=progress)
    want = morvelta.quantize(RGB, "popularity")
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(inner[0][0], morvelta.quantize(RGB[::-1], "popularity")[0])


def test_a_callback_that_is_not_callable_is_refused():
    with pytest.raises(TypeError):
        morvelta.quantize(RGB, progress="print")


@pytest.mark.parametrize("where", ["the DIB", "the library"])
def test_running_out_of_memory_raises_memory_error(where):
    """In a child allowed 450 MB of address space more than it uses. A
    broadcast array costs nothing; 200 M pixels need 200 MB of indices and a
    600 MB DIB, so the DIB fails; 100 M pixels fit the indices and the DIB
    (400 MB) but not the library's output block as well (100 MB)."""
    shape = (10000, 20000) if where == "the DIB" else (10000, 10000)
    script = textwrap.dedent(f"""
        import resource, numpy as np, morvelta
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        limit = used + 450 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        image = np.broadcast_to(np.array([1, 2, 3], np.uint8), {shape} + (3,))
        try:
            morvelta.quantize(image, "default")
        except MemoryError as error:
            print("MemoryError:", error)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    reason = "DIB of the image" if where == "the DIB" else "the library could not reduce"
    assert run.stdout.startswith("MemoryError:") and reason in run.stdout
