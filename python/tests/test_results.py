"""The module's results against the C library's on the same DIB, byte for
byte, for every palette and dither method."""
import numpy as np
import pytest

import morvelta
from conftest import METHOD_PAIRS, make_dib, read_dib8


@pytest.mark.parametrize("palette,dither", METHOD_PAIRS)
@pytest.mark.parametrize("name", ["photo", "tall", "rgb24.bmp"])
def test_array_and_dib_match_the_library(library, pictures, name, palette, dither):
    rgb = pictures[name]
    dib = make_dib(rgb)
    texts = []
    expected = library.quantize(dib, palette, dither, texts)
    assert expected is not None
    want_indices, want_palette = read_dib8(expected)

    seen = []
    indices, table = morvelta.quantize(rgb, palette, dither, progress=seen.append)
    np.testing.assert_array_equal(indices, want_indices)
    np.testing.assert_array_equal(table, want_palette)
    assert seen == texts

    assert morvelta.quantize_dib(dib, palette, dither) == expected


@pytest.mark.parametrize("palette,dither", METHOD_PAIRS)
def test_top_down_dib_keeps_its_order(library, pictures, palette, dither):
    dib = make_dib(pictures["photo"], top_down=True)
    out = morvelta.quantize_dib(dib, palette, dither)
    assert out == library.quantize(dib, palette, dither)
    assert int.from_bytes(out[8:12], "little", signed=True) == -pictures["photo"].shape[0]
