#!/usr/bin/env python3
"""Makes a launcher's icons from a distributor's pictures, in the form that
its .rc file takes, and writes them into a folder under the same names.

    art/emblem.py product EMBLEM FOLDER   startproduct's
    art/emblem.py setup PICTURE FOLDER    startsetup's

EMBLEM is a square PNG of 256 px or more, or a folder of square PNGs named
by their size: 256.png and any of 48.png, 32.png, 24.png and 16.png.
PICTURE likewise: a square PNG of 32 px or more, or a folder that holds
32.png. Each size that a folder holds is used as drawn, in every image of
that size; the others are resampled from the largest (Lanczos: smooth
edges at every size, never nearest-neighbour's jagged ones). Pillow reads
the pictures; icons.py packs the images that Pillow cannot write.

It prints each picture it read, one a line: the SHA-256 of its bytes, a
space and its path, for the build to record and watch. A picture that does
not serve ends the program with exit code 2 and one line on standard error
that says why.
"""
import hashlib
import io
import os
import re
import sys

from PIL import Image, ImageMath

import icons

# Each launcher's sizes, the largest first: the one that the others are
# resampled from, and that a folder must hold.
SIZES = {"product": (256, 48, 32, 24, 16), "setup": (32,)}

# A picture's pixels in all, at most: a master of 8192 px a side still
# serves, and the copies made of it stay within a gigabyte. Pillow's own
# limit, past which it speaks of an attack, gives way to this one, which is
# checked before a pixel is decoded.
MOST_SIDE = 8192
MOST_PIXELS = MOST_SIDE * MOST_SIDE
Image.MAX_IMAGE_PIXELS = None


class Unfit(Exception):
    pass


def opened(path):
    """The picture as RGBA, and the SHA-256 of its bytes."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Unfit(f"cannot be read ({e.strerror})")
    digest = hashlib.sha256(data).hexdigest()
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise Unfit("is not a PNG")
    try:
        image = Image.open(io.BytesIO(data))
        width, height = image.size
        if width * height > MOST_PIXELS:
            raise Unfit(f"is {width}x{height} pixels, more than the {MOST_PIXELS} "
                        f"({MOST_SIDE}x{MOST_SIDE}) that the build takes")
        image.load()
    except Unfit:
        raise
    except Exception as e:
        raise Unfit(f"cannot be read as a PNG ({e})")
    if width != height:
        raise Unfit(f"is not square: {width}x{height} pixels")
    return rgba(image), digest


def rgba(image):
    """RGB, greyscale and palette pictures come out opaque, or clear where
    their transparent colour lies. Pillow opens 16-bit grey in a mode of
    32-bit integers, which convert() would clip to white: it is scaled to
    8 bits here, and its transparent colour matched on the 16-bit values
    as drawn."""
    if image.mode.startswith("I;16"):
        image = image.convert("I")
    if image.mode == "I":
        grey = image.point(lambda v: v / 257 + 0.5).convert("L")
        clear = image.info.get("transparency")
        if clear is not None:
            grey.putalpha(ImageMath.eval("convert((v != clear) * 255, 'L')", v=image, clear=clear))
        return grey.convert("RGBA")
    clear = image.info.get("transparency")
    if image.mode == "RGB" and isinstance(clear, tuple) and max(clear) > 255:
        # Pillow keeps the high byte of each 16-bit value, and would match
        # the transparent colour's low ones.
        image.info["transparency"] = tuple(v >> 8 for v in clear)
    return image.convert("RGBA")


def one_picture(path, sizes, read):
    """{size: image} of a single picture, at its own size."""
    image, digest = opened(path)
    if image.width < sizes[0]:
        raise Unfit(f"is {image.width}x{image.height} pixels, smaller than {sizes[0]}x{sizes[0]}")
    read.append((digest, path))
    return {image.width: image}


def names(sizes):
    listed = [f"{size}.png" for size in sizes]
    return ", ".join(listed[:-1]) + " and " + listed[-1] if len(listed) > 1 else listed[0]


def folder_of_sizes(path, sizes, read):
    """{size: image} of a folder's pictures, each as drawn. Its other PNGs
    are refused, so that one misnamed is not silently left out."""
    try:
        listed = sorted(os.listdir(path))
    except OSError as e:
        raise Unfit(f"cannot be read ({e.strerror})")
    pictures = {}
    for name in listed:
        if not name.lower().endswith(".png"):
            continue
        size = int(name[:-4]) if re.fullmatch(r"[1-9][0-9]*\.png", name) else None
        if size not in sizes:
            raise Unfit(f"holds {name}, which names no size of the icons: name each picture by its size, "
                        f"{names(sizes)}")
        try:
            image, digest = opened(os.path.join(path, name))
        except Unfit as e:
            raise Unfit(f"holds {name}, which {e}")
        if image.width != size:
            raise Unfit(f"holds {name}, which is {image.width}x{image.height} pixels, not {size}x{size}")
        pictures[size] = image
        read.append((digest, os.path.join(path, name)))
    if sizes[0] not in pictures:
        raise Unfit(f"lacks {sizes[0]}.png" + (", from which the sizes it does not hold are made"
                                              if len(sizes) > 1 else ""))
    return pictures


def drawn(pictures, size):
    """The image of SIZE px: as drawn, or resampled from the largest."""
    image = pictures.get(size)
    if image is None:
        image = pictures[max(pictures)].resize((size, size), Image.LANCZOS)
    image.info.clear()
    return image


def rows(pictures, size):
    pixels = list(drawn(pictures, size).getdata())
    return [pixels[y * size:(y + 1) * size] for y in range(size)]


def png(pictures, size):
    out = io.BytesIO()
    drawn(pictures, size).save(out, "PNG", optimize=True)
    return out.getvalue()


def made(kind, pictures):
    if kind == "product":
        return icons.product(png(pictures, 256), lambda size: rows(pictures, size))
    return icons.setup(rows(pictures, 32))


def main():
    kind, path, folder = sys.argv[1:]
    read = []
    try:
        given = (folder_of_sizes if os.path.isdir(path) else one_picture)(path, SIZES[kind], read)
    except Unfit as e:
        print(e, file=sys.stderr)
        sys.exit(2)
    for name, data in made(kind, given).items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)
    for digest, file in read:
        print(digest, file)


if __name__ == "__main__":
    main()
