"""Reduce true-colour images to 256 colours with the Morvelta library.

    import morvelta, PIL.Image
    morvelta.quantize(PIL.Image.open("photo.png")).save("photo-256.png")

    indices, palette = morvelta.quantize(rgb_array, dither="ordered")
    picture = palette[indices]          # (h, w, 3) again, in 256 colours

Every call builds the packed 24-bit DIB that the morvelta program builds for
the same pixels (a 40-byte header, rows bottom-up, blue, green, red) and
makes one QUANTIZEDIB call on it, with the GIL released, so threads reduce
images in parallel. The pixels are taken as they are: EXIF orientation and
colour profiles are the caller's (PIL.ImageOps.exif_transpose, PIL.ImageCms)
or, for a file, morvelta.open's, which reads it as the morvelta program
does:

    morvelta.quantize_file("photo.jpg", "photo-256.png")   # as `morvelta photo.jpg`
"""

import operator

from . import _core

__version__ = _core.__version__
__all__ = ["open", "quantize", "quantize_file", "quantize_dib", "PALETTES", "DITHERS", "__version__"]

_builtin_open = open

# The method names of the morvelta program's --palette and --dither options,
# with the library's codes; "refine" and "diffuse" select the refining
# engine (include/morvelta_refine.h) and its error diffusion.
PALETTES = {"median-cut": 0, "popularity": 1, "default": 2, "refine": None}
DITHERS = {"none": 0, "ordered": 1, "jitter": 2, "diffuse": None}
# The dither methods of each engine, with the refining engine's codes.
_REFINE_DITHERS = {"none": 0, "diffuse": 1}

# Pillow modes taken as they are, and those converted first by Pillow itself
# (a palette image becomes RGB, or RGBA when it has transparency).
_DIRECT_MODES = {"L": _core.GRAY, "LA": _core.GRAY_ALPHA, "RGB": _core.RGB,
                 "RGBA": _core.RGBA, "CMYK": _core.CMYK}
_LAYOUT_OF_CHANNELS = {3: _core.RGB, 4: _core.RGBA}


def _method(table, name, what):
    try:
        return table[name]
    except (KeyError, TypeError):
        raise ValueError(f"unknown {what} method {name!r} (one of {', '.join(table)})") from None


def _background(value):
    try:
        rgb = tuple(operator.index(c) for c in value)
    except TypeError:
        rgb = ()
    if len(rgb) != 3 or any(not 0 <= c <= 255 for c in rgb):
        raise ValueError(f"background must be three integers 0..255, not {value!r}")
    return rgb


def _is_pillow_image(image):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def _pillow_pixels(image):
    """The pixels of a Pillow image, as (core or view, layout): the image's
    own core where its rows can be read in place, else a (h, w, channels)
    view of a copy."""
    mode = image.mode
    keyed = mode in ("1", "L", "RGB") and "transparency" in image.info
    if keyed:
        # A colour key (a PNG's tRNS chunk) makes its pixels transparent, as
        # the program reads them.
        image, mode = image.convert("RGBA"), "RGBA"
    elif mode == "1":
        image, mode = image.convert("L"), "L"          # 0 and 255
    elif mode in ("P", "PA"):
        transparent = mode == "PA" or "transparency" in image.info or \
            (image.palette is not None and image.palette.mode == "RGBA")
        mode = "RGBA" if transparent else "RGB"
        image = image.convert(mode)
    elif mode not in _DIRECT_MODES:
        raise ValueError(f"Pillow image mode {image.mode!r} is not taken "
                         "(1, L, LA, P, PA, RGB, RGBA or CMYK); convert it first")
    width, height = image.size
    if width == 0 or height == 0:
        raise ValueError("the image has no pixels")
    layout = _DIRECT_MODES[mode]
    image.load()
    if hasattr(image.im, "unsafe_ptrs"):
        # Read where Pillow keeps the rows: image.tobytes() would cost as
        # much as the reduction itself.
        return image.im, layout, True
    channels = len(mode)
    data = memoryview(image.tobytes()).cast("B", (height, width, channels))
    return data, layout, False


# What quantize(image) keeps of image.info: all of it (as Pillow's own
# quantize does: dpi, an ICC profile, EXIF...) but what no longer holds of
# a picture whose alpha was flattened onto the background.
_INFO_DROPPED = ("transparency",)


def _dtype_advice(dtype):
    """The TypeError text for an array of dtype: what to convert it with."""
    if dtype.kind == "f":
        how = ("np.clip(a * 255 + 0.5, 0, 255).astype(np.uint8) for values 0..1, or "
               "np.clip(a + 0.5, 0, 255).astype(np.uint8) for 0..255")
    elif dtype.kind in "ui" and dtype.itemsize == 2:
        how = ("((a.astype(np.uint32) * 255 + 32895) >> 16).astype(np.uint8) for 16-bit "
               "samples, as the morvelta program scales them")
    elif dtype.kind == "b":
        how = "a.astype(np.uint8) * 255"
    else:
        how = "a.astype(np.uint8) once its values are 0..255"
    return f"a numpy image must be uint8, not {dtype}: convert it first, {how}"


def _colors(value):
    if isinstance(value, bool):
        raise TypeError(f"colors must be an integer 2..256, not {value!r}")
    try:
        count = operator.index(value)
    except TypeError:
        raise TypeError(f"colors must be an integer 2..256, not {value!r}") from None
    if not 2 <= count <= 256:
        raise ValueError(f"colors must be 2..256, not {count}")
    return count


def _refine_arguments(palette, dither, colors, progress):
    """(refine?, refine dither code, colours), refusing what does not go
    together: the refining engine's options without it, the other
    engine's dithers with it."""
    _method(PALETTES, palette, "palette")
    _method(DITHERS, dither, "dither")
    if palette != "refine":
        if dither == "diffuse":
            raise ValueError('dither="diffuse" needs palette="refine"')
        if colors is not None:
            raise ValueError('colors needs palette="refine" (the other methods give 256 colours)')
        return False, None, None
    if dither not in _REFINE_DITHERS:
        raise ValueError(f'palette="refine" takes dither "none" or "diffuse", not {dither!r}')
    if progress is not None:
        raise ValueError('palette="refine" reports no progress: leave progress out')
    return True, _REFINE_DITHERS[dither], 256 if colors is None else _colors(colors)


def _trimmed_transparency(table):
    """info["transparency"] for a palette of R, G, B, A entries, as Pillow's
    quantize keeps it: the alpha of every entry up to the last translucent
    one (the refining engine puts those first), or None when all are
    opaque."""
    alpha = table[3::4]
    last = max((i for i, a in enumerate(alpha) if a != 255), default=-1)
    return bytes(alpha[:last + 1]) if last >= 0 else None


def quantize(image, palette="median-cut", dither="none", background=None,
             progress=None, colors=None):
    """Reduces an image to the library's 256 colours, or with
    palette="refine" to a palette fitted to the image.

    image: a Pillow image in mode 1, L, LA, P, PA, RGB, RGBA or CMYK, or a
        numpy uint8 array of shape (h, w, 3) (RGB), (h, w, 4) (RGBA),
        (h, w) or (h, w, 1) (grey), with any strides; a C-contiguous array
        is read in place, straight into the library's DIB, and so are a
        Pillow image's rows.
    palette: "median-cut" (default), "popularity" or "default" (the
        library's built-in palette, whatever the image), or "refine": the
        refining engine, as the program's -p refine, with colours nearer
        the picture's at some cost in time (a palette of up to `colors`
        entries; alpha kept unless a background is given).
    dither: "none" (default), "ordered" (4 x 4) or "jitter"; with
        palette="refine", "none" or "diffuse" (error diffusion) only.
    colors: with palette="refine" only, the palette's entries at most,
        2..256 (default 256).
    background: the (r, g, b) colour that alpha is flattened onto, as the
        morvelta program flattens it: (v * a + bg * (255 - a) + 127) // 255;
        white when left out. With palette="refine" alpha is kept unless a
        background is given, as in the program.
        A colour key (info["transparency"] of an L, RGB or P image, a PNG's
        tRNS chunk) makes its pixels transparent, as in the program.
        CMYK is turned into RGB without a profile, as the program turns a
        CMYK JPEG: r = ((255 - c) * (255 - k) + 127) // 255.
    progress: None, or a callable that receives each progress text of the
        library ("Finding all colors, 0%", ..., "Building new Image, 100%"),
        on the calling thread. If it raises, it receives no further texts
        and its exception is raised when the library call returns.

    Returns, for a Pillow image, a new image of mode "P" with the library's
    256-entry palette and the input's info but "transparency"; for an
    array, (indices, palette): indices of shape (h, w), top row first, and
    palette of shape (256, 3), RGB, both uint8.
    With palette="refine": a Pillow image of mode "P" with the engine's
    entries and, when some are translucent, info["transparency"] holding
    the alpha of the entries up to the last translucent one (as Pillow's
    own quantize gives it, and as a PNG's tRNS chunk stores it); for an
    array, (indices, palette, count): palette of shape (count, 4), R, G,
    B, A (alpha 255 for an image without alpha).

    Raises ValueError for an unknown method name, methods or colors that
    do not go together (see above), a bad background, a mode
    or shape not listed above, an empty image or one too large for the
    library's 32-bit sizes; TypeError for anything that is neither a Pillow
    image nor a uint8 array (saying how to convert a float or 16-bit
    array); MemoryError when memory runs out.
    """
    refine, refine_dither, count = _refine_arguments(palette, dither, colors, progress)
    palette_code = _method(PALETTES, palette, "palette")
    dither_code = _method(DITHERS, dither, "dither")
    keep_alpha = refine and background is None
    rgb = _background((255, 255, 255) if background is None else background)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None")

    if _is_pillow_image(image):
        pixels, layout, in_place = _pillow_pixels(image)
        if refine:
            reduce = _core.refine_pillow if in_place else _core.refine_pixels
            keep = keep_alpha and layout in (_core.RGBA, _core.GRAY_ALPHA)
            indices, table = reduce(pixels, layout, count, refine_dither, keep, rgb)
            from PIL import Image
            out = Image.frombuffer("P", image.size, indices, "raw", "P", 0, 1)
            out.putpalette(bytes(b for i, b in enumerate(table) if i % 4 != 3))
            out.info = {k: v for k, v in image.info.items() if k not in _INFO_DROPPED}
            transparency = _trimmed_transparency(table)
            if transparency is not None:
                out.info["transparency"] = transparency
            return out
        reduce = _core.reduce_pillow if in_place else _core.reduce_pixels
        indices, table = reduce(pixels, layout, palette_code, dither_code, rgb, progress)
        from PIL import Image
        # The image's pixels are the bytearray itself, not a copy of it
        # (Pillow copies it only if the image is changed).
        out = Image.frombuffer("P", image.size, indices, "raw", "P", 0, 1)
        out.putpalette(table)
        out.info = {k: v for k, v in image.info.items() if k not in _INFO_DROPPED}
        return out

    import numpy as np
    if not isinstance(image, np.ndarray):
        raise TypeError("image must be a Pillow image or a numpy uint8 array, not "
                        f"{type(image).__name__}")
    if image.dtype != np.uint8:
        raise TypeError(_dtype_advice(image.dtype))
    if image.ndim == 2 or (image.ndim == 3 and image.shape[2] == 1):
        layout = _core.GRAY
    elif image.ndim == 3 and image.shape[2] in _LAYOUT_OF_CHANNELS:
        layout = _LAYOUT_OF_CHANNELS[image.shape[2]]
    else:
        raise ValueError(f"a numpy image must have shape (h, w, 3), (h, w, 4), (h, w) or "
                         f"(h, w, 1), not {image.shape}")
    if image.shape[0] == 0 or image.shape[1] == 0:
        raise ValueError("the image has no pixels")
    height, width = image.shape[:2]
    if refine:
        keep = keep_alpha and layout == _core.RGBA
        indices, table = _core.refine_pixels(image, layout, count, refine_dither, keep, rgb)
        entries = len(table) // 4
        return (np.frombuffer(indices, dtype=np.uint8).reshape(height, width),
                np.frombuffer(bytearray(table), dtype=np.uint8).reshape(entries, 4), entries)
    indices, table = _core.reduce_pixels(image, layout, palette_code, dither_code, rgb, progress)
    return (np.frombuffer(indices, dtype=np.uint8).reshape(height, width),
            np.frombuffer(bytearray(table), dtype=np.uint8).reshape(256, 3))


def quantize_dib(data, palette="median-cut", dither="none", progress=None):
    """Reduces a packed 24-bit DIB; returns the library's packed 8-bit DIB.

    data: any bytes-like object (bytes, bytearray, memoryview, a contiguous
        array) holding a BITMAPINFOHEADER, the colour table the header
        implies and every row, as QUANTIZEDIB reads it. Its size is checked
        against what the header needs before the library is called, so a
        short buffer is never read past. Any buffer but a bytes object is
        copied first (a read-only view may still be of memory that changes):
        the library then reads a block no other thread can change.
    palette, dither, progress: as for quantize, but for "refine" and
        "diffuse" (the DIB path is QUANTIZEDIB's alone).

    Returns bytes: a 40-byte header, 256 colour-table entries (blue, green,
    red, 0) and the 8-bit rows in the input's row order (a negative height
    stays negative).

    Raises ValueError when the buffer is shorter than its header needs or
    the library would refuse the header (not 24 bits per pixel, a header
    size below 40, a negative width, sizes beyond its 32-bit fields), and
    for a DIB without pixels (width or height 0);
    MemoryError when memory runs out.
    """
    if palette == "refine" or dither == "diffuse":
        raise ValueError("quantize_dib is QUANTIZEDIB's: palette \"refine\" and dither \"diffuse\" "
                         "are quantize()'s")
    return _core.quantize_dib(data, _method(PALETTES, palette, "palette"),
                              _method(DITHERS, dither, "dither"), progress)


# The program's --max-pixels default.
_MAX_PIXELS = 256 << 20


def open(path, background=None, auto_orient=True, color_management=True, keep_alpha=False,
         lenient=False, max_pixels=_MAX_PIXELS):
    """Reads a picture file as the morvelta program reads it, through the
    program's own readers: a Pillow image of mode "RGB", or "RGBA" with
    keep_alpha for a picture that has alpha.

    path: a file name (str, bytes or os.PathLike), or a binary file object
        (its name attribute, if any, names it in messages). The format is
        told by the content, as in the program: PNG (and an APNG's first frame),
        JPEG, WebP, GIF (its first frame), BMP, TIFF, PNM.
    background: the (r, g, b) colour that alpha is flattened onto, white
        when left out (the program's -b).
    auto_orient, color_management: turn the picture as its EXIF
        orientation says, and convert an ICC profile or PNG gamma to sRGB
        (the program's defaults; False is its --no-auto-orient and
        --no-color-management).
    keep_alpha: keep alpha instead of flattening it, as the program does
        for -p refine without -b.
    lenient: read damaged image data with a note instead of refusing it
        (the program's --lenient).
    max_pixels: refuse pictures of more pixels (the program's --max-pixels).

    The image's info holds "morvelta_notes": what reading changed, as the
    program says it unless -q ("turned as its EXIF orientation 6 says",
    ...). It holds no ICC profile or EXIF data: the pixels are sRGB and
    turned already, and a profile or orientation saved with them would
    have a viewer convert or turn them a second time. Raises ValueError with the program's message
    for a file it refuses, OSError when the file cannot be read.
    """
    from PIL import Image
    import os
    rgb = _background((255, 255, 255) if background is None else background)
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
        raise ValueError(f"max_pixels must be a positive integer, not {max_pixels!r}")
    if hasattr(path, "read"):
        data = path.read()
        if not isinstance(data, bytes):
            raise TypeError("a file object given to morvelta.open must be opened in binary mode")
        name = str(getattr(path, "name", "<stream>"))
    else:
        name = os.fsdecode(os.fspath(path))
        with _builtin_open(name, "rb") as file:
            data = file.read()
    picture = _core.read_image(data, name, bool(auto_orient), bool(color_management), bool(lenient),
                               bool(keep_alpha), rgb, max_pixels)
    size = (picture["width"], picture["height"])
    image = Image.frombytes("RGB", size, picture["rgb"])
    if picture["alpha"] is not None:
        image.putalpha(Image.frombytes("L", size, picture["alpha"]))
    image.info["morvelta_notes"] = list(picture["notes"])
    return image


def quantize_file(path, output=None, palette="median-cut", dither="none", background=None,
                  colors=None, auto_orient=True, color_management=True, lenient=False,
                  max_pixels=_MAX_PIXELS):
    """Reads path as the morvelta program does (morvelta.open) and reduces
    it as the program does with the same options: the same indices and
    palette as `morvelta -p PALETTE -d DITHER [-b COLOUR] [--colors N] path`.
    Alpha is kept with palette="refine" unless a background is given, as in
    the program, and flattened onto the background (white) otherwise.

    output: None, or a file name to save the result to with Pillow, in the
        format its extension names (the program's own writer is not used,
        so the file's bytes may differ from the program's; its pixels and
        palette do not).

    Returns the mode "P" image of quantize(). Raises as open() and
    quantize() do.
    """
    _refine_arguments(palette, dither, colors, None)
    keep = palette == "refine" and background is None
    image = open(path, background=background, auto_orient=auto_orient,
                 color_management=color_management, keep_alpha=keep, lenient=lenient,
                 max_pixels=max_pixels)
    out = quantize(image, palette=palette, dither=dither,
                   background=background, colors=colors)
    out.info.pop("morvelta_notes", None)
    if output is not None:
        out.save(output)
    return out
