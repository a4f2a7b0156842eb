"""Fixtures of the package's tests: the C library through ctypes, the
morvelta program, a few pictures, and an independent DIB builder and reader.

ctest sets MORVELTA_LIBRARY, MORVELTA_PROGRAM and MORVELTA_TESTDATA; a test
whose fixture is missing fails, it is never skipped."""
import ctypes
import os
import struct
from pathlib import Path

import numpy as np
import PIL.Image
import pytest

# The nine (palette, dither) pairs, by the program's names and the library's codes.
PALETTES = {"median-cut": 0, "popularity": 1, "default": 2}
DITHERS = {"none": 0, "ordered": 1, "jitter": 2}
METHOD_PAIRS = [(p, d) for p in PALETTES for d in DITHERS]


def required_path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set (ctest sets it; see python/README.md)")
    path = Path(value)
    if not path.exists():
        pytest.fail(f"{variable}={value} does not exist")
    return path


@pytest.fixture(scope="session")
def program():
    return required_path("MORVELTA_PROGRAM")


@pytest.fixture(scope="session")
def testdata():
    return required_path("MORVELTA_TESTDATA")


class Library:
    """QUANTIZEDIB of the shared library, released as a host releases it."""

    PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_char_p)

    def __init__(self, path):
        self.dll = ctypes.CDLL(str(path))
        self.dll.QUANTIZEDIB.restype = ctypes.c_void_p
        self.dll.QUANTIZEDIB.argtypes = [ctypes.c_char_p, ctypes.c_int16, ctypes.c_int16,
                                         self.PROGRESS]
        self.dll.GlobalHandle.restype = ctypes.c_void_p
        self.dll.GlobalHandle.argtypes = [ctypes.c_void_p]
        self.dll.GlobalUnlock.argtypes = [ctypes.c_void_p]
        self.dll.GlobalFree.restype = ctypes.c_void_p
        self.dll.GlobalFree.argtypes = [ctypes.c_void_p]

    def quantize(self, dib, palette, dither, texts=None):
        """The output block as bytes (None for a null result)."""
        callback = self.PROGRESS(lambda t: texts.append(t.decode()) if texts is not None else None)
        result = self.dll.QUANTIZEDIB(bytes(dib), PALETTES[palette], DITHERS[dither], callback)
        if not result:
            return None
        width, height = struct.unpack_from("<ii", ctypes.string_at(result, 12), 4)
        size = 1064 + abs(height) * ((width + 3) & ~3)
        out = ctypes.string_at(result, size)
        self.dll.GlobalUnlock(self.dll.GlobalHandle(result))
        self.dll.GlobalFree(self.dll.GlobalHandle(result))
        return out


class RefineImage(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("stride", ctypes.c_ssize_t), ("format", ctypes.c_uint32)]


class RefineOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("colors", ctypes.c_uint32), ("dither", ctypes.c_uint32),
                ("threads", ctypes.c_uint32)]


class RefineResult(ctypes.Structure):
    _fields_ = [("indices", ctypes.c_void_p), ("index_stride", ctypes.c_ssize_t),
                ("palette", ctypes.c_void_p), ("count", ctypes.c_uint32)]


def refine_with(dll, pixels, colors=256, dither="none"):
    """(indices (h, w), palette (count, 4)) of one morvelta_refine_quantize
    call on a packed (h, w, 3) RGB or (h, w, 4) RGBA uint8 array, top row
    first."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    height, width, channels = pixels.shape
    indices = np.zeros((height, width), np.uint8)
    palette = np.zeros((256, 4), np.uint8)
    image = RefineImage(pixels.ctypes.data, width, height, width * channels, {3: 1, 4: 3}[channels])
    options = RefineOptions()
    dll.morvelta_refine_default_options(ctypes.byref(options))
    options.colors = colors
    options.dither = {"none": 0, "diffuse": 1}[dither]
    result = RefineResult(indices.ctypes.data, width, palette.ctypes.data, 0)
    status = dll.morvelta_refine_quantize(ctypes.byref(image), ctypes.byref(options), ctypes.byref(result))
    assert status == 0, dll.morvelta_refine_status_text(status)
    return indices, palette[:result.count].copy()


@pytest.fixture(scope="session")
def library():
    library = Library(required_path("MORVELTA_LIBRARY"))
    library.dll.morvelta_refine_status_text.restype = ctypes.c_char_p
    library.refine = lambda *args, **kwargs: refine_with(library.dll, *args, **kwargs)
    return library


def make_dib(rgb, top_down=False):
    """A packed 24-bit DIB of an (h, w, 3) RGB array: a 40-byte header, rows
    bottom-up (top-down with a negative height), blue, green, red."""
    height, width = rgb.shape[:2]
    stride = (width * 3 + 3) & ~3
    rows = rgb[:, :, ::-1]
    if not top_down:
        rows = rows[::-1]
    body = b"".join(row.tobytes() + bytes(stride - width * 3) for row in rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0,
                         len(body), 0, 0, 0, 0)
    return header + body


def read_dib8(dib):
    """(indices top row first, palette RGB) of a packed 8-bit DIB with 256 colours."""
    size, width, height, planes, bits = struct.unpack_from("<IiiHH", dib)
    assert (size, planes, bits) == (40, 1, 8)
    palette = np.frombuffer(dib, np.uint8, 1024, 40).reshape(256, 4)[:, 2::-1]
    stride = (width + 3) & ~3
    rows = np.frombuffer(dib, np.uint8, abs(height) * stride, 1064).reshape(abs(height), stride)
    rows = rows[:, :width]
    return (rows if height < 0 else rows[::-1]), palette


def photo(width=83, height=57, seed=7):
    """A photo-like RGB picture: smooth gradients, edges and noise."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    noise = np.random.default_rng(seed).normal(0, 9, (height, width, 3))
    r = 128 + 100 * np.sin(x / 13 + y / 29)
    g = 40 + 170 * (y / height) + 30 * (x > width / 2)
    b = 200 - 150 * ((x - width / 3) ** 2 + (y - height / 2) ** 2) ** 0.5 / width
    rgb = np.stack([r, g, b], axis=2) + noise
    return np.clip(rgb, 0, 255).round().astype(np.uint8)


@pytest.fixture(scope="session")
def pictures(testdata):
    """Named RGB arrays: synthetic photos of odd sizes and a BMP of the suite."""
    path = testdata / "bmpsuite" / "g" / "rgb24.bmp"
    if not path.exists():
        pytest.fail(f"missing test picture {path}")
    with PIL.Image.open(path) as image:
        suite = np.asarray(image.convert("RGB")).copy()
    return {"photo": photo(), "tall": photo(13, 130, seed=3), "rgb24.bmp": suite}


def pytest_report_header(config):
    import morvelta
    return f"morvelta {morvelta.__version__} from {morvelta.__file__}"
