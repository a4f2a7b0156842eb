"""The module's results against the morvelta program's for the same PNG
files (untagged, 8 bits a sample), byte for byte: every palette and dither
method, and alpha and colour keys flattened as the program flattens them."""
import subprocess

import numpy as np
import PIL.Image
import pytest

import morvelta
from conftest import METHOD_PAIRS


def run_program(program, source, target, palette, dither):
    subprocess.run([str(program), "-q", "-f", "-p", palette, "-d", dither, str(source), "-o",
                    str(target)], check=True, timeout=120)


@pytest.mark.parametrize("palette,dither", METHOD_PAIRS)
@pytest.mark.parametrize("name", ["photo", "rgb24.bmp"])
def test_pillow_image_matches_the_program(program, pictures, tmp_path, name, palette, dither):
    """An untagged 8-bit PNG through the module and through the program:
    both hand the library the same bottom-up DIB, so the palette and every
    index are the same."""
    rgb = pictures[name]
    PIL.Image.fromarray(rgb).save(tmp_path / "picture.png")
    run_program(program, tmp_path / "picture.png", tmp_path / "out.png", palette, dither)
    with PIL.Image.open(tmp_path / "out.png") as written:
        assert written.mode == "P"
        want_indices = np.asarray(written)
        want_palette = written.getpalette()

    with PIL.Image.open(tmp_path / "picture.png") as image:
        result = morvelta.quantize(image, palette, dither)
    result.save(tmp_path / "module.png")
    with PIL.Image.open(tmp_path / "module.png") as saved:
        np.testing.assert_array_equal(np.asarray(saved), want_indices)
        assert saved.getpalette() == want_palette


def keyed(image, key):
    image.info["transparency"] = key
    return image


TRANSPARENT_KINDS = ["rgba", "gray+alpha", "gray+key", "rgb+key", "palette+key", "bilevel"]


def transparent_pictures(rgb):
    gray = rgb[..., 1]
    alpha = np.random.default_rng(8).integers(0, 256, rgb.shape[:2], dtype=np.uint8)
    palette = PIL.Image.fromarray(rgb).quantize(200)    # Pillow's own palette image
    return {
        "rgba": PIL.Image.fromarray(np.dstack([rgb, alpha]), "RGBA"),
        "gray+alpha": PIL.Image.fromarray(np.dstack([gray, alpha]), "LA"),
        "gray+key": keyed(PIL.Image.fromarray(gray), int(gray[5, 5])),
        "rgb+key": keyed(PIL.Image.fromarray(rgb), tuple(int(v) for v in rgb[5, 5])),
        "palette+key": keyed(palette, 7),
        "bilevel": PIL.Image.fromarray(gray > 120),
    }


@pytest.mark.parametrize("name", TRANSPARENT_KINDS)
def test_transparent_and_grey_pngs_match_the_program(program, pictures, tmp_path, name):
    """Alpha and colour keys flattened onto the background as the program
    flattens them (a PNG of each kind, written by Pillow)."""
    image = transparent_pictures(pictures["photo"])[name]
    options = {"transparency": image.info["transparency"]} if "transparency" in image.info else {}
    image.save(tmp_path / "picture.png", **options)
    subprocess.run([str(program), "-q", "-b", "30,60,90", str(tmp_path / "picture.png"), "-o",
                    str(tmp_path / "out.png")], check=True, timeout=120)
    with PIL.Image.open(tmp_path / "out.png") as written:
        want = np.asarray(written)
        want_palette = written.getpalette()
    with PIL.Image.open(tmp_path / "picture.png") as reread:
        result = morvelta.quantize(reread, background=(30, 60, 90))
    np.testing.assert_array_equal(np.asarray(result), want)
    assert result.getpalette() == want_palette
