"""Decodes images with Pillow, as an independent reference for the readers.

For every path given, writes PATH.rgba: a line "WIDTH HEIGHT" and then the
first frame as 8-bit RGBA (Pillow's own conversion from the file's mode),
or a line "error REASON" when Pillow cannot read it. With --frames first,
the line is "WIDTH HEIGHT FRAMES" and every frame follows, each as Pillow
composes it over the frames before it.
"""
import sys

from PIL import Image, ImageSequence

paths = sys.argv[1:]
frames = paths[:1] == ["--frames"]
for path in paths[1:] if frames else paths:
    try:
        with Image.open(path) as image:
            if frames:
                rgba = [frame.convert("RGBA") for frame in ImageSequence.Iterator(image)]
                data = b"%d %d %d\n" % (rgba[0].size + (len(rgba),)) + b"".join(f.tobytes() for f in rgba)
            else:
                image.seek(0)
                rgba = image.convert("RGBA")
                data = b"%d %d\n" % rgba.size + rgba.tobytes()
    except Exception as exception:  # every failure is reported, not raised
        data = ("error %s\n" % exception).encode()
    with open(path + ".rgba", "wb") as out:
        out.write(data)
