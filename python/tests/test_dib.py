"""quantize_dib: any bytes-like DIB in, the library's DIB out; a buffer
shorter than its header says, or a header the library refuses, is refused
before the library reads it."""
import struct

import numpy as np
import pytest

import morvelta
from conftest import make_dib, photo

RGB = photo(21, 9, seed=1)   # 63 bytes a row, padded to 64
DIB = make_dib(RGB)


def test_every_bytes_like_object_gives_the_same_result():
    want = morvelta.quantize_dib(DIB, "popularity", "ordered")
    for data in (bytearray(DIB), memoryview(DIB), np.frombuffer(DIB, np.uint8),
                 memoryview(b"xx" + DIB)[2:]):
        assert morvelta.quantize_dib(data, "popularity", "ordered") == want


def test_the_callers_buffer_is_left_alone():
    data = bytearray(DIB)
    morvelta.quantize_dib(data)
    assert data == DIB


def test_header_colour_table_and_padding_are_read_as_the_library_reads_them(library):
    """A 40-byte header with biClrUsed = 3 puts the rows 12 bytes later; a
    longer header (here 52 bytes) puts them after itself."""
    rows = DIB[40:]
    with_table = bytearray(DIB[:40]) + bytes(range(12)) + rows
    struct.pack_into("<I", with_table, 32, 3)
    v3 = bytearray(struct.pack("<I", 52)) + DIB[4:40] + bytes(12) + rows
    want = morvelta.quantize_dib(DIB)
    for data in (with_table, v3):
        got = morvelta.quantize_dib(bytes(data))
        assert got == library.quantize(bytes(data), "median-cut", "none")
        assert got[40:] == want[40:]


def patched(offset, fmt, value, data=DIB):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


@pytest.mark.parametrize("data,reason", [
    (b"", "40-byte header"),
    (DIB[:39], "40-byte header"),
    (DIB[:-1], "needs 616 bytes; the buffer holds 615"),
    (DIB[:40 + 64 * 8], "needs 616 bytes"),
    (patched(32, "<I", 1), "needs 620 bytes"),               # one colour-table entry
    (patched(0, "<I", 44), "needs 620 bytes"),               # a longer header
    (patched(8, "<i", 10), "needs 680 bytes"),               # one row more
    (patched(8, "<i", -10), "needs 680 bytes"),
    (patched(0, "<I", 12), "header size is 12"),
    (patched(14, "<H", 32), "32 bits per pixel"),
    (patched(14, "<H", 8), "8 bits per pixel"),
    (patched(4, "<i", -21), "width is negative"),
    (patched(4, "<i", 0x7FFFFFFF), "too large"),
    (patched(8, "<i", -0x80000000), "too large"),
    (patched(4, "<i", 0, DIB[:40]), "no pixels"),
    (patched(8, "<i", 0, DIB[:40]), "no pixels"),
    (patched(8, "<i", -0x80000000, patched(4, "<i", 0, DIB[:40])), "no pixels"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_refused_buffers(data, reason):
    with pytest.raises(ValueError, match=reason):
        morvelta.quantize_dib(data)


def test_non_contiguous_and_non_buffers_are_refused():
    with pytest.raises((TypeError, BufferError, ValueError)):
        morvelta.quantize_dib(np.frombuffer(DIB * 2, np.uint8)[::2])
    with pytest.raises(TypeError):
        morvelta.quantize_dib("not bytes")
    with pytest.raises(ValueError):
        morvelta.quantize_dib(DIB, palette="octree")
