"""What the module takes: Pillow modes (alpha and CMYK as the program turns
them into RGB), arrays of any strides, and the arguments it refuses."""
import numpy as np
import PIL.Image
import pytest

import morvelta
from conftest import photo

RGB = photo(29, 17, seed=11)
ALPHA = np.random.default_rng(5).integers(0, 256, RGB.shape[:2], dtype=np.uint8)
ALPHA[0, :4] = (0, 255, 1, 254)
BACKGROUND = (40, 120, 250)


def flattened(values, alpha, background):
    """The program's compositing, written out: (v a + bg (255 - a) + 127) / 255."""
    v = values.astype(np.int64)
    a = alpha.astype(np.int64)[..., None]
    return ((v * a + np.array(background) * (255 - a) + 127) // 255).astype(np.uint8)


def gray_rgb(gray):
    return np.repeat(gray[..., None], 3, axis=2)


def cmyk_rgb(cmyk):
    c = cmyk.astype(np.int64)
    return (((255 - c[..., :3]) * (255 - c[..., 3:]) + 127) // 255).astype(np.uint8)


def palette_image(with_transparency):
    """A P image of 64 colours; index 3 transparent when asked."""
    rng = np.random.default_rng(2)
    entries = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    indices = rng.integers(0, 64, RGB.shape[:2], dtype=np.uint8)
    image = PIL.Image.fromarray(indices, "P")
    image.putpalette(entries.tobytes())
    rgb = entries[indices]
    if with_transparency:
        image.info["transparency"] = 3
        rgb = np.where((indices == 3)[..., None], np.array(BACKGROUND, np.uint8), rgb)
    return image, rgb


def pillow_cases():
    """(mode, image, the RGB pixels the program would reduce)."""
    gray = RGB[..., 1]
    cmyk = np.random.default_rng(9).integers(0, 256, RGB.shape[:2] + (4,), dtype=np.uint8)
    bits = gray > 128
    p_plain, p_plain_rgb = palette_image(False)
    p_trns, p_trns_rgb = palette_image(True)
    pa = PIL.Image.merge("PA", (p_plain, PIL.Image.fromarray(ALPHA)))
    pa.putpalette(p_plain.getpalette())
    keyed_gray = PIL.Image.fromarray(gray)
    keyed_gray.info["transparency"] = int(gray[0, 0])
    keyed_rgb = PIL.Image.fromarray(RGB)
    keyed_rgb.info["transparency"] = tuple(int(v) for v in RGB[2, 3])
    return [
        ("1", PIL.Image.fromarray(bits), gray_rgb(bits.astype(np.uint8) * 255)),
        ("L+transparency", keyed_gray,
         np.where((gray == gray[0, 0])[..., None], np.array(BACKGROUND, np.uint8), gray_rgb(gray))),
        ("RGB+transparency", keyed_rgb,
         np.where((RGB == RGB[2, 3]).all(axis=2)[..., None], np.array(BACKGROUND, np.uint8), RGB)),
        ("L", PIL.Image.fromarray(gray), gray_rgb(gray)),
        ("LA", PIL.Image.fromarray(np.dstack([gray, ALPHA]), "LA"),
         flattened(gray_rgb(gray), ALPHA, BACKGROUND)),
        ("P", p_plain, p_plain_rgb),
        ("P+transparency", p_trns, p_trns_rgb),
        ("PA", pa, flattened(p_plain_rgb, ALPHA, BACKGROUND)),
        ("RGB", PIL.Image.fromarray(RGB), RGB),
        ("RGBA", PIL.Image.fromarray(np.dstack([RGB, ALPHA]), "RGBA"),
         flattened(RGB, ALPHA, BACKGROUND)),
        ("CMYK", PIL.Image.fromarray(cmyk, "CMYK"), cmyk_rgb(cmyk)),
    ]


@pytest.mark.parametrize("mode,image,expected", pillow_cases(),
                         ids=lambda v: v if isinstance(v, str) else "")
def test_pillow_modes_give_the_programs_pixels(mode, image, expected):
    result = morvelta.quantize(image, "popularity", "ordered", background=BACKGROUND)
    indices, palette = morvelta.quantize(np.ascontiguousarray(expected), "popularity", "ordered")
    assert result.mode == "P" and result.size == image.size
    np.testing.assert_array_equal(np.asarray(result), indices)
    assert result.getpalette() == palette.flatten().tolist()
    assert len(palette) == 256


def test_rgba_array_is_flattened_onto_the_background():
    rgba = np.dstack([RGB, ALPHA])
    got = morvelta.quantize(rgba, background=BACKGROUND)
    want = morvelta.quantize(flattened(RGB, ALPHA, BACKGROUND))
    for a, b in zip(got, want):
        np.testing.assert_array_equal(a, b)
    # The default background is white.
    white = morvelta.quantize(flattened(RGB, ALPHA, (255, 255, 255)))
    np.testing.assert_array_equal(morvelta.quantize(rgba)[0], white[0])


def strided_views():
    big = photo(61, 43, seed=4)
    rgba = np.dstack([big, np.full(big.shape[:2], 255, np.uint8)])
    planar = np.ascontiguousarray(big.transpose(2, 0, 1)).transpose(1, 2, 0)
    return {
        "every other pixel": big[::2, ::2],
        "upside down and mirrored": big[::-1, ::-1],
        "channels reversed twice": big[:, :, ::-1][:, :, ::-1],
        "planar": planar,
        "transposed": big.transpose(1, 0, 2),
        "rgb part of rgba": rgba[:, :, :3],
        "broadcast": np.broadcast_to(np.array([12, 200, 99], np.uint8), (9, 7, 3)),
        "fortran gray": np.asfortranarray(big[..., 0]),
    }


@pytest.mark.parametrize("name", list(strided_views()))
def test_any_strides_equal_a_contiguous_copy(name):
    view = strided_views()[name]
    got = morvelta.quantize(view, "median-cut", "jitter")
    want = morvelta.quantize(np.ascontiguousarray(view), "median-cut", "jitter")
    for a, b in zip(got, want):
        np.testing.assert_array_equal(a, b)


def test_results_are_plain_writable_arrays():
    indices, palette = morvelta.quantize(RGB)
    assert indices.shape == RGB.shape[:2] and indices.dtype == np.uint8
    assert palette.shape == (256, 3) and palette.dtype == np.uint8
    indices[0, 0] = palette[0, 0] = 1    # the caller's to change
    assert morvelta.__version__ == "1.0.0"


@pytest.mark.parametrize("mode", ["I", "F", "I;16", "HSV", "YCbCr", "RGBX", "LAB"])
def test_other_pillow_modes_are_refused(mode):
    with pytest.raises(ValueError, match="mode"):
        morvelta.quantize(PIL.Image.new(mode, (4, 3)))


@pytest.mark.parametrize("shape", [(5,), (4, 5, 2), (4, 5, 5), (2, 4, 5, 3), (0, 5, 3), (0, 5, 1),
                                   (5, 0), ()])
def test_bad_array_shapes_are_refused(shape):
    with pytest.raises(ValueError):
        morvelta.quantize(np.zeros(shape, np.uint8))


@pytest.mark.parametrize("image", [np.zeros((4, 5, 3), np.int8), b"\0" * 60, [[0, 0, 0]], None])
def test_other_objects_are_refused(image):
    with pytest.raises(TypeError):
        morvelta.quantize(image)


@pytest.mark.parametrize("dtype,advice", [
    (np.float32, r"np\.clip\(a \* 255 \+ 0\.5, 0, 255\)\.astype\(np\.uint8\) for values 0\.\.1"),
    (np.float64, r"np\.clip\(a \+ 0\.5, 0, 255\)\.astype\(np\.uint8\) for 0\.\.255"),
    (np.uint16, r"\(\(a\.astype\(np\.uint32\) \* 255 \+ 32895\) >> 16\)\.astype\(np\.uint8\)"),
    (bool, r"a\.astype\(np\.uint8\) \* 255"),
])
def test_other_dtypes_are_refused_with_the_conversion_to_use(dtype, advice):
    with pytest.raises(TypeError, match=f"must be uint8, not {np.dtype(dtype)}: convert it first, .*{advice}"):
        morvelta.quantize(np.zeros((4, 5, 3), dtype))
    # The conversions it names give what the module takes.
    values = np.linspace(0, 1, 60, dtype=np.float64).reshape(4, 5, 3)
    for a in (values, values * 255):
        converted = np.clip(a * (255 if a is values else 1) + 0.5, 0, 255).astype(np.uint8)
        assert converted.max() == 255 and converted.min() == 0
        morvelta.quantize(converted)


def test_one_channel_array_is_grey():
    grey = RGB[..., 1]
    want = morvelta.quantize(gray_rgb(grey), "median-cut", "ordered")
    for got in (morvelta.quantize(grey[..., None], "median-cut", "ordered"),
                morvelta.quantize(grey, "median-cut", "ordered")):
        for a, b in zip(got, want):
            np.testing.assert_array_equal(a, b)


def test_pillow_rows_across_storage_blocks():
    """Pillow keeps a large image in several blocks of memory, each row at
    its own address: with blocks of 4 KiB, every mode read in place gives the
    pixels' results."""
    block = PIL.Image.core.get_block_size()
    PIL.Image.core.set_block_size(4096)
    try:
        rgb = photo(301, 203, seed=8)
        gray = rgb[..., 0]
        alpha = np.random.default_rng(3).integers(0, 256, gray.shape, dtype=np.uint8)
        cmyk = np.random.default_rng(4).integers(0, 256, gray.shape + (4,), dtype=np.uint8)
        cases = [
            (PIL.Image.fromarray(gray), gray_rgb(gray)),
            (PIL.Image.fromarray(np.dstack([gray, alpha]), "LA"), flattened(gray_rgb(gray), alpha, BACKGROUND)),
            (PIL.Image.fromarray(rgb), rgb),
            (PIL.Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), flattened(rgb, alpha, BACKGROUND)),
            (PIL.Image.fromarray(cmyk, "CMYK"), cmyk_rgb(cmyk)),
        ]
        for image, pixels in cases:
            got = morvelta.quantize(image, "median-cut", "jitter", background=BACKGROUND)
            indices, palette = morvelta.quantize(pixels, "median-cut", "jitter")
            np.testing.assert_array_equal(np.asarray(got), indices, err_msg=image.mode)
            assert got.getpalette() == palette.flatten().tolist(), image.mode
    finally:
        PIL.Image.core.set_block_size(block)


def test_pillow_result_keeps_info_as_pillows_quantize_does():
    image = PIL.Image.fromarray(RGB)
    image.info.update(dpi=(300, 300), icc_profile=b"a profile", comment=b"kept")
    rgba = PIL.Image.fromarray(np.dstack([RGB, ALPHA]), "RGBA")
    rgba.info.update(dpi=(72, 72), transparency=(1, 2, 3))
    out = morvelta.quantize(image)
    assert out.info == {"dpi": (300, 300), "icc_profile": b"a profile", "comment": b"kept"}
    assert out.info == image.quantize(256).info
    # A flattened picture keeps no colour key; the input is left as it was.
    assert morvelta.quantize(rgba).info == {"dpi": (72, 72)}
    assert rgba.info["transparency"] == (1, 2, 3)
    # The result is the caller's to change; changing it leaves the next
    # result alone.
    out.putpixel((0, 0), 7)
    assert out.getpixel((0, 0)) == 7
    assert np.array_equal(np.asarray(morvelta.quantize(image)), morvelta.quantize(RGB)[0])


@pytest.mark.parametrize("kwargs", [
    {"palette": "median"}, {"palette": 0}, {"dither": "floyd"}, {"dither": None},
    {"background": (0, 0)}, {"background": (0, 0, 256)}, {"background": (-1, 0, 0)},
    {"background": (0.5, 0, 0)}, {"background": "white"},
])
def test_bad_arguments_are_refused(kwargs):
    with pytest.raises(ValueError):
        morvelta.quantize(RGB, **kwargs)


def test_empty_pillow_image_is_refused():
    with pytest.raises(ValueError, match="no pixels"):
        morvelta.quantize(PIL.Image.new("RGB", (0, 3)))
