"""morvelta.open and morvelta.quantize_file against the morvelta program on
the same files: the program's fixture set (the BMP suite, the photo) and
files in the other formats it reads, tagged with an ICC profile, a PNG
gamma, an EXIF orientation or alpha. The indices and palette must be the
program's, byte for byte, and a file it refuses is refused alike."""
import struct
import subprocess

import numpy as np
import PIL.Image
import pytest

import morvelta
from conftest import photo


def matrix_profile(colorants, gamma):
    """An RGB display profile (ICC 2.1) of matrix and curves: colorants
    [[X, Y, Z] of red, green, blue] under D50, one gamma for the curves."""
    s15 = lambda v: struct.pack(">i", round(v * 65536))
    xyz = lambda c: b"XYZ \0\0\0\0" + b"".join(s15(v) for v in c)
    d50 = (0.9642, 1.0, 0.8249)
    text = b"Test wide gamut\0"
    desc = b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + bytes(4 + 4 + 2 + 1 + 67)
    trc = b"curv\0\0\0\0" + struct.pack(">IH", 1, round(gamma * 256))
    tags = [(b"desc", desc), (b"wtpt", xyz(d50)), (b"rXYZ", xyz(colorants[0])),
            (b"gXYZ", xyz(colorants[1])), (b"bXYZ", xyz(colorants[2])),
            (b"rTRC", trc), (b"gTRC", trc), (b"bTRC", trc)]
    start = 128 + 4 + 12 * len(tags)
    table, data = struct.pack(">I", len(tags)), b""
    for name, body in tags:
        data += bytes(-len(data) % 4)
        table += name + struct.pack(">II", start + len(data), len(body))
        data += body
    header = bytearray(128)
    struct.pack_into(">I", header, 8, 0x02100000)
    header[12:24] = b"mntrRGB XYZ "
    header[36:40] = b"acsp"
    header[68:80] = b"".join(s15(v) for v in d50)
    profile = bytes(header) + table + data
    return struct.pack(">I", len(profile)) + profile[4:]


WIDE = matrix_profile([[0.7977, 0.2880, 0], [0.1352, 0.7119, 0], [0.0313, 0.0001, 0.8252]], 1.8)


def soft_alpha(rgb):
    height, width = rgb.shape[:2]
    y, x = np.mgrid[0:height, 0:width]
    alpha = np.clip(255 - (np.hypot(x / width - 0.5, y / height - 0.5) - 0.2) * 900, 0, 255)
    return np.dstack([rgb, alpha.astype(np.uint8)])


def orientation(value):
    exif = PIL.Image.Exif()
    exif[0x0112] = value
    return exif.tobytes()


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """Files in every format the program reads, each with what the program
    acts on when it reads."""
    folder = tmp_path_factory.mktemp("written")
    rgb = photo(91, 67, seed=4)
    rgba = soft_alpha(rgb)
    files = {}

    def save(name, image, **options):
        files[name] = folder / name
        image.save(files[name], **options)

    save("plain.png", PIL.Image.fromarray(rgb))
    save("wide.png", PIL.Image.fromarray(rgb), icc_profile=WIDE)
    save("alpha.png", PIL.Image.fromarray(rgba))
    save("grey16.png", PIL.Image.fromarray((rgb[:, :, 1].astype(np.uint16) * 257 + 3).astype(np.uint16)))
    save("rotated.jpg", PIL.Image.fromarray(rgb), quality=90, exif=orientation(6))
    save("wide-rotated.jpg", PIL.Image.fromarray(rgb), quality=90, exif=orientation(8), icc_profile=WIDE)
    save("cmyk.jpg", PIL.Image.fromarray(rgb).convert("CMYK"), quality=90)
    save("wide.tif", PIL.Image.fromarray(rgb), icc_profile=WIDE)
    save("alpha.tif", PIL.Image.fromarray(rgba))
    save("alpha.webp", PIL.Image.fromarray(rgba), lossless=True, exact=True)
    save("lossy.webp", PIL.Image.fromarray(rgb), quality=80)
    save("palette.gif", PIL.Image.fromarray(rgb).quantize(100))
    save("picture.ppm", PIL.Image.fromarray(rgb))
    # A PNG of gamma 1.0 (its gAMA chunk), which the program converts.
    save("linear.png", PIL.Image.fromarray(rgb))
    data = files["linear.png"].read_bytes()
    gama = struct.pack(">I", 4) + b"gAMA" + struct.pack(">I", 100000)
    import zlib
    gama += struct.pack(">I", zlib.crc32(gama[4:]))
    end_of_ihdr = 8 + 8 + 13 + 4
    files["linear.png"].write_bytes(data[:end_of_ihdr] + gama + data[end_of_ihdr:])
    return files


def fixture_files(testdata):
    files = [path for folder in "gqb" for path in sorted((testdata / "bmpsuite" / folder).glob("*.bmp"))]
    files += sorted(p for p in (testdata / "hostile").iterdir() if p.suffix not in (".md", ".cpp", ".sh"))
    files.append(testdata / "photos" / "chelsea.bmp")
    if len(files) < 80 or not files[-1].exists():
        pytest.fail(f"the program's fixture set is missing under {testdata}")
    return files


def program_result(program, path, tmp_path, *arguments):
    """(indices, palette of 256 RGB) of the program's BMP output for path,
    or the program's message when it refuses the file."""
    out = tmp_path / "out.bmp"
    run = subprocess.run([str(program), "-q", "-f", "--format", "bmp", "-o", str(out), *arguments,
                          str(path)], capture_output=True, timeout=120)
    if run.returncode != 0:
        return run.stderr.decode()
    with PIL.Image.open(out) as image:
        assert image.mode == "P"
        return np.asarray(image).copy(), np.array(image.getpalette()[:768], np.uint8).reshape(256, 3)


def assert_same_as_program(program, path, tmp_path, palette="median-cut", dither="none", **options):
    arguments = ["-p", palette, "-d", dither]
    if "background" in options:
        arguments += ["-b", "#%02x%02x%02x" % options["background"]]
    if options.get("auto_orient") is False:
        arguments.append("--no-auto-orient")
    if options.get("color_management") is False:
        arguments.append("--no-color-management")
    want = program_result(program, path, tmp_path, *arguments)
    if isinstance(want, str):
        with pytest.raises(ValueError) as refused:
            morvelta.quantize_file(path, palette=palette, dither=dither, **options)
        # The same reason as the program's message, which names the file.
        assert str(refused.value).split(": ", 1)[-1] in want, (path.name, want)
        return False
    got = morvelta.quantize_file(path, palette=palette, dither=dither, **options)
    assert got.mode == "P"
    np.testing.assert_array_equal(np.asarray(got), want[0], err_msg=path.name)
    # The engine's palette holds only the entries it set; the program's BMP
    # pads its table to 256.
    entries = np.array(got.getpalette()[:768], np.uint8).reshape(-1, 3)
    np.testing.assert_array_equal(entries, want[1][:len(entries)], err_msg=path.name)
    return True


def test_the_fixture_set_gives_the_programs_results(program, testdata, tmp_path):
    read = 0
    for path in fixture_files(testdata):
        read += assert_same_as_program(program, path, tmp_path)
    assert read > 50   # most of them are pictures, not refusals


@pytest.mark.parametrize("palette,dither", [("median-cut", "ordered"), ("popularity", "jitter"),
                                            ("default", "none")])
def test_every_format_with_its_tags_gives_the_programs_results(program, written, tmp_path, palette,
                                                                dither):
    for path in written.values():
        assert assert_same_as_program(program, path, tmp_path, palette, dither), path.name


@pytest.mark.parametrize("dither", ["none", "diffuse"])
def test_the_refining_engine_gives_the_programs_results(program, written, tmp_path, dither):
    # A BMP has no alpha, so both flatten it onto the same background.
    for path in written.values():
        assert assert_same_as_program(program, path, tmp_path, "refine", dither, background=(255, 255, 255)), \
            path.name


@pytest.mark.parametrize("options", [{"background": (0, 0, 255)}, {"auto_orient": False},
                                     {"color_management": False}])
def test_reading_options_are_the_programs(program, written, tmp_path, options):
    for name in ("alpha.png", "alpha.webp", "wide-rotated.jpg", "wide.png", "linear.png", "rotated.jpg"):
        assert assert_same_as_program(program, written[name], tmp_path, **options), name


def test_open_turns_and_converts_as_the_program_says(written):
    plain = morvelta.open(written["plain.png"])
    assert plain.mode == "RGB" and plain.size == (91, 67) and plain.info["morvelta_notes"] == []
    rotated = morvelta.open(written["rotated.jpg"])
    assert rotated.size == (67, 91)
    assert any("orientation 6" in note for note in rotated.info["morvelta_notes"])
    assert morvelta.open(written["rotated.jpg"], auto_orient=False).size == (91, 67)
    # A wide-gamut profile is converted: the pixels are not the stored ones.
    wide = np.asarray(morvelta.open(written["wide.png"])).astype(int)
    stored = np.asarray(morvelta.open(written["wide.png"], color_management=False))
    np.testing.assert_array_equal(stored, np.asarray(plain))
    assert np.abs(wide - stored).max() > 20
    assert "icc_profile" not in morvelta.open(written["wide.png"]).info

    # Alpha: flattened onto the background, or kept on request.
    rgba = soft_alpha(photo(91, 67, seed=4))
    a = rgba[:, :, 3:].astype(np.uint32)
    for background in ((255, 255, 255), (0, 0, 255)):
        flat = (rgba[:, :, :3] * a + np.array(background) * (255 - a) + 127) // 255
        image = morvelta.open(written["alpha.png"], background=background)
        assert image.mode == "RGB"
        np.testing.assert_array_equal(np.asarray(image), flat.astype(np.uint8))


def test_refine_reads_as_the_program_and_reduces_as_the_library(library, written, tmp_path):
    for name in ("rotated.jpg", "wide.png", "plain.png"):
        pixels = np.asarray(morvelta.open(written[name]))
        want = library.refine(pixels, 32, "diffuse")
        got = morvelta.quantize_file(written[name], tmp_path / "out.png", palette="refine",
                                     dither="diffuse", colors=32)
        np.testing.assert_array_equal(np.asarray(got), want[0])
        with PIL.Image.open(tmp_path / "out.png") as saved:
            np.testing.assert_array_equal(np.asarray(saved), want[0])


def test_refused_files_and_arguments(written, tmp_path):
    with pytest.raises(FileNotFoundError):
        morvelta.open(tmp_path / "missing.png")
    (tmp_path / "text.png").write_text("not a picture")
    with pytest.raises(ValueError, match="text.png: "):
        morvelta.open(tmp_path / "text.png")
    truncated = tmp_path / "short.png"
    truncated.write_bytes(written["plain.png"].read_bytes()[:200])
    with pytest.raises(ValueError, match="short.png: "):
        morvelta.open(truncated)
    with pytest.raises(ValueError, match="short.png: "):
        morvelta.quantize_file(truncated, tmp_path / "never.png")
    assert not (tmp_path / "never.png").exists()
    with pytest.raises(ValueError, match="max_pixels"):
        morvelta.open(written["plain.png"], max_pixels=0)
    with pytest.raises(ValueError):
        morvelta.open(written["plain.png"], max_pixels=91 * 67 - 1)
    morvelta.open(written["plain.png"], max_pixels=91 * 67)
    with pytest.raises(ValueError, match="background"):
        morvelta.open(written["plain.png"], background=(1, 2))
    with pytest.raises(ValueError, match='needs palette="refine"'):
        morvelta.quantize_file(written["plain.png"], dither="diffuse")


def test_alpha_kept_on_request_and_by_refine(library, written, tmp_path):
    rgba = soft_alpha(photo(91, 67, seed=4))
    for name in ("alpha.png", "alpha.webp", "alpha.tif"):
        kept = morvelta.open(written[name], keep_alpha=True)
        assert kept.mode == "RGBA", name
        np.testing.assert_array_equal(np.asarray(kept), rgba, err_msg=name)
        # palette="refine" keeps it, as the program's -p refine does.
        want = library.refine(rgba, 64, "none")
        got = morvelta.quantize_file(written[name], tmp_path / "out.png", palette="refine", colors=64)
        np.testing.assert_array_equal(np.asarray(got), want[0], err_msg=name)
        assert got.info["transparency"] == bytes(want[1][want[1][:, 3] < 255, 3])
        with PIL.Image.open(tmp_path / "out.png") as saved:
            np.testing.assert_array_equal(np.asarray(saved.convert("RGBA")), want[1][want[0]])
    # A picture without alpha stays RGB.
    assert morvelta.open(written["plain.png"], keep_alpha=True).mode == "RGB"
