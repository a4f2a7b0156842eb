"""Decodes images with Pillow, as an independent reference for the readers.

For every path given, writes PATH.rgba: a line "WIDTH HEIGHT" and then the
first frame as 8-bit RGBA (Pillow's own conversion from the file's mode),
or a line "error REASON" when Pillow cannot read it.
"""
import sys

from PIL import Image

for path in sys.argv[1:]:
    try:
        with Image.open(path) as image:
            image.seek(0)
            rgba = image.convert("RGBA")
            data = b"%d %d\n" % rgba.size + rgba.tobytes()
    except Exception as exception:  # every failure is reported, not raised
        data = ("error %s\n" % exception).encode()
    with open(path + ".rgba", "wb") as out:
        out.write(data)
