"""Writes frames.png, the animated PNG of the --all-frames tests, with
Pillow's APNG writer: 5 frames of 21 x 13 on a still background, a square
that moves (partly translucent in the frames that replace their rectangle,
opaque in those blended over the frame before, but for one translucent
pixel at 18, 4 in frame 4), a hole of full transparency in frame 3, every
disposal and both blend operations, delays of 100, 40, 1000, 70 and 30 ms,
and 4 plays.

    /usr/bin/python3 tests/data/animations/make_apng.py
"""
import os

from PIL import Image

frames = []
for k in range(5):
    im = Image.new("RGBA", (21, 13), (20, 90, 160, 255))
    for y in range(13):
        for x in range(21):
            if 2 + 3 * k <= x < 8 + 3 * k and 3 <= y < 9:
                im.putpixel((x, y), (250, 30, 40, 255 if y < 7 or k % 2 else 128))
            if k == 2 and x < 4:
                im.putpixel((x, y), (0, 0, 0, 0))
    if k == 3:
        im.putpixel((18, 4), (200, 100, 0, 100))
    frames.append(im)
frames[0].save(os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames.png"), save_all=True,
               append_images=frames[1:], duration=[100, 40, 1000, 70, 30], loop=4, disposal=[0, 1, 2, 0, 1],
               blend=[0, 1, 0, 1, 0])
