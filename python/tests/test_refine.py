"""palette="refine": the module's results against one direct call of the C
library's morvelta_refine_quantize on the same pixels, byte for byte; the
options that do not go together; RGBA through Pillow and PNG files."""
import io

import numpy as np
import PIL.Image
import pytest

import morvelta
from conftest import photo


def soft_alpha(rgb):
    """rgb with an alpha that falls from opaque at the centre to fully
    transparent at the corners, through every level between."""
    height, width = rgb.shape[:2]
    y, x = np.mgrid[0:height, 0:width]
    distance = np.hypot((x - width / 2) / width, (y - height / 2) / height)
    alpha = np.clip(255 - (distance - 0.2) * 900, 0, 255).astype(np.uint8)
    return np.dstack([rgb, alpha])


@pytest.fixture(scope="module")
def chelsea(testdata):
    path = testdata / "photos" / "chelsea.bmp"
    if not path.exists():
        pytest.fail(f"missing test picture {path}")
    with PIL.Image.open(path) as image:
        return np.asarray(image.convert("RGB")).copy()


CASES = [(dither, colors) for dither in ("none", "diffuse") for colors in (256, 16, 2)]


@pytest.mark.parametrize("dither,colors", CASES)
@pytest.mark.parametrize("name", ["photo", "tall", "rgb24.bmp", "chelsea", "alpha"])
def test_arrays_and_images_match_the_library(library, pictures, chelsea, name, dither, colors):
    if name == "chelsea":
        pixels = chelsea
    elif name == "alpha":
        pixels = soft_alpha(photo(97, 61, seed=5))
    else:
        pixels = pictures[name]
    want_indices, want_palette = library.refine(pixels, colors, dither)

    indices, table, count = morvelta.quantize(pixels, palette="refine", dither=dither, colors=colors)
    np.testing.assert_array_equal(indices, want_indices)
    np.testing.assert_array_equal(table, want_palette)
    assert count == len(want_palette) <= colors

    # A Pillow image is read from its own rows (RGB kept as four bytes).
    image = morvelta.quantize(PIL.Image.fromarray(pixels), palette="refine", dither=dither, colors=colors)
    assert image.mode == "P"
    np.testing.assert_array_equal(np.asarray(image), want_indices)
    assert image.getpalette()[:3 * count] == want_palette[:, :3].ravel().tolist()


def test_strided_grey_and_flattened_inputs_match_the_library(library, pictures):
    rgb = pictures["photo"]
    grey = rgb[:, :, 1]
    want = library.refine(np.dstack([grey] * 3), 64)
    for view in (grey, grey[:, :, None], np.asfortranarray(grey)):
        got = morvelta.quantize(view, palette="refine", colors=64)
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
    # A strided view of a larger array: every other pixel of a wider one.
    wide = np.repeat(rgb, 2, axis=1)
    got = morvelta.quantize(wide[:, ::2], palette="refine", dither="diffuse")
    want = library.refine(rgb, 256, "diffuse")
    np.testing.assert_array_equal(got[0], want[0])

    # A background given: alpha flattened first, as the program's -b.
    rgba = soft_alpha(rgb)
    a = rgba[:, :, 3:].astype(np.uint32)
    flat = ((rgba[:, :, :3] * a + np.array([0, 0, 255]) * (255 - a) + 127) // 255).astype(np.uint8)
    want = library.refine(flat, 32)
    got = morvelta.quantize(rgba, palette="refine", colors=32, background=(0, 0, 255))
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    assert (got[1][:, 3] == 255).all()


@pytest.mark.parametrize("mode", ["RGBA", "LA", "P"])
def test_transparency_survives_a_png_round_trip(mode):
    rgba = soft_alpha(photo(64, 48, seed=11))
    if mode == "LA":
        rgba[:, :, 1] = rgba[:, :, 2] = rgba[:, :, 0]
        image = PIL.Image.fromarray(rgba[:, :, [0, 3]], "LA")
    elif mode == "P":
        # A palette image with binary transparency: index 0 transparent.
        rgba[:, :, 3] = np.where(rgba[:, :, 3] < 128, 0, 255)
        image = PIL.Image.fromarray(rgba).quantize(64, method=PIL.Image.Quantize.FASTOCTREE)
        rgba = np.asarray(image.convert("RGBA"))
    else:
        image = PIL.Image.fromarray(rgba)
    out = morvelta.quantize(image, palette="refine", colors=48)
    alpha = out.info["transparency"]
    assert isinstance(alpha, bytes) and 0 < len(alpha) <= 48 and alpha[0] == 0
    # The translucent entries come first, so the key holds no opaque one.
    assert 255 not in alpha

    # The PNG reads back as the array path's result (its bytes are the C
    # library's): palette[indices] with the alpha of each entry.
    # (An LA picture is its grey in R, G and B.)
    indices, table, count = morvelta.quantize(np.ascontiguousarray(rgba), palette="refine", colors=48)
    buffer = io.BytesIO()
    out.save(buffer, "PNG")
    with PIL.Image.open(io.BytesIO(buffer.getvalue())) as back:
        assert back.mode == "P"
        decoded = np.asarray(back.convert("RGBA"))
    np.testing.assert_array_equal(decoded, table[indices])
    # Every fully transparent pixel takes the one entry (0, 0, 0, 0).
    assert (decoded[rgba[:, :, 3] == 0] == 0).all()


def test_few_colours_come_back_exact():
    colours = np.array([[255, 0, 0, 255], [0, 0, 0, 0], [10, 200, 30, 128], [40, 40, 40, 255],
                        [250, 250, 250, 1]], np.uint8)
    pick = np.random.default_rng(2).integers(0, len(colours), (30, 41))
    rgba = colours[pick]
    indices, table, count = morvelta.quantize(rgba, palette="refine", colors=5)
    assert count == 5
    np.testing.assert_array_equal(table[indices], rgba)
    # Translucent entries first, in rising alpha, then the opaque ones.
    assert table[:3, 3].tolist() == [0, 1, 128] and (table[3:, 3] == 255).all()

    image = morvelta.quantize(PIL.Image.fromarray(rgba), palette="refine")
    assert image.info["transparency"] == bytes([0, 1, 128])
    np.testing.assert_array_equal(np.asarray(image.convert("RGBA")), rgba)
    # An opaque picture gets no transparency.
    opaque = morvelta.quantize(PIL.Image.fromarray(rgba[:, :, :3]), palette="refine")
    assert "transparency" not in opaque.info


@pytest.mark.parametrize("kwargs,error,words", [
    ({"palette": "refine", "dither": "ordered"}, ValueError, '"none" or "diffuse"'),
    ({"palette": "refine", "dither": "jitter"}, ValueError, '"none" or "diffuse"'),
    ({"dither": "diffuse"}, ValueError, 'needs palette="refine"'),
    ({"palette": "popularity", "dither": "diffuse"}, ValueError, 'needs palette="refine"'),
    ({"colors": 16}, ValueError, 'colors needs palette="refine"'),
    ({"palette": "median-cut", "colors": 256}, ValueError, 'colors needs palette="refine"'),
    ({"palette": "refine", "colors": 1}, ValueError, "2..256"),
    ({"palette": "refine", "colors": 257}, ValueError, "2..256"),
    ({"palette": "refine", "colors": 0}, ValueError, "2..256"),
    ({"palette": "refine", "colors": 16.0}, TypeError, "integer"),
    ({"palette": "refine", "colors": True}, TypeError, "integer"),
    ({"palette": "refine", "colors": "16"}, TypeError, "integer"),
    ({"palette": "refine", "progress": print}, ValueError, "progress"),
    ({"palette": "Refine"}, ValueError, "unknown palette"),
    ({"palette": "refine", "dither": "diffused"}, ValueError, "unknown dither"),
])
def test_options_that_do_not_go_together_are_refused(kwargs, error, words):
    rgb = photo(9, 7)
    for image in (rgb, PIL.Image.fromarray(rgb)):
        with pytest.raises(error, match=words.replace("(", r"\(").replace(".", r"\.")):
            morvelta.quantize(image, **kwargs)
    with pytest.raises(ValueError):
        morvelta.quantize_dib(b"", palette="refine")


def test_colors_bounds_are_taken(library):
    rgb = photo(31, 17)
    for colors in (2, 256):
        indices, table, count = morvelta.quantize(rgb, palette="refine", colors=colors)
        want = library.refine(rgb, colors)
        np.testing.assert_array_equal(indices, want[0])
        assert count == len(want[1]) <= colors
    assert morvelta.quantize(rgb, palette="refine", colors=np.int64(8))[2] <= 8
