#!/usr/bin/env python3
"""Makes a launcher's icons from a distributor's picture, in the form that
its .rc file takes, and writes them into a folder under the same names.

    art/emblem.py product EMBLEM.png FOLDER   startproduct's, from a square
                                              PNG of 256 px or more
    art/emblem.py setup PICTURE.png FOLDER    startsetup's, from a square
                                              PNG of 32 px or more

Pillow reads the picture and resamples it (Lanczos: smooth edges at every
size, never nearest-neighbour's jagged ones); icons.py packs the images
that Pillow cannot write. A picture that does not serve ends the program
with exit code 2 and one line on standard error that says why.
"""
import io
import sys

from PIL import Image

import icons

SMALLEST = {"product": 256, "setup": 32}


class Unfit(Exception):
    pass


def opened(path, smallest):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Unfit(f"cannot be read ({e.strerror})")
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise Unfit("is not a PNG")
    try:
        image = Image.open(io.BytesIO(data))
        image.load()
    except Exception as e:
        raise Unfit(f"cannot be read as a PNG ({e})")
    width, height = image.size
    if width != height:
        raise Unfit(f"is not square: {width}x{height} pixels")
    if width < smallest:
        raise Unfit(f"is {width}x{height} pixels, smaller than {smallest}x{smallest}")
    # RGB, greyscale and palette pictures come out opaque, or clear where
    # their transparent colour lies.
    return image.convert("RGBA")


def resized(image, size):
    small = image if image.size == (size, size) else image.resize((size, size), Image.LANCZOS)
    small.info.clear()
    return small


def rows(image, size):
    pixels = list(resized(image, size).getdata())
    return [pixels[y * size:(y + 1) * size] for y in range(size)]


def png(image, size):
    out = io.BytesIO()
    resized(image, size).save(out, "PNG", optimize=True)
    return out.getvalue()


def made(kind, image):
    if kind == "product":
        return icons.product(png(image, 256), lambda size: rows(image, size))
    return icons.setup(rows(image, 32))


def main():
    kind, path, folder = sys.argv[1:]
    try:
        image = opened(path, SMALLEST[kind])
    except Unfit as e:
        print(e, file=sys.stderr)
        sys.exit(2)
    for name, data in made(kind, image).items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
