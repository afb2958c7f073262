"""The launchers' icons in the form of their resources, as .ico files under
the names that startproduct.rc and startsetup.rc give them.

draw_icons.py draws the default pictures, emblem.py takes a distributor's.
An image is a list of rows of (r, g, b, a) bytes; PNG and DIB images are
packed here, by hand: no library writes a 256-colour DIB with its mask, a
32-bit DIB with alpha, or one whose alpha is all 0.
"""
import struct
import zlib

PRODUCT_RGBA = "product-rgba-16to256px.ico"
PRODUCT_256_COLOURS = "product-256colours-16and32px.ico"
SETUP = "setup-rgb-32px.ico"


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def padded(row):
    return row + b"\0" * (-len(row) % 4)


def clear(px):
    return px[3] < 128


def and_mask(rows):
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for x, px in enumerate(row):
            if clear(px):
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def dib(rows, bits, palette=None, keep_alpha=True):
    """Without alpha, the mask alone makes a pixel clear, and Windows XORs
    the pixel's colour onto what lies behind it: a clear pixel is black."""
    size = len(rows)
    if bits == 32:
        xor = b"".join(
            bytes(c for r, g, b, a in row
                  for c in ((b, g, r, a) if keep_alpha else
                            (0, 0, 0, 0) if clear((r, g, b, a)) else (b, g, r, 0)))
            for row in reversed(rows))
        colours = b""
    else:
        colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        colours += b"\0" * (1024 - len(colours))
        xor = b"".join(padded(bytes(nearest(palette, px) for px in row))
                       for row in reversed(rows))
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + colours + xor + mask


def web_palette():
    levels = (0, 51, 102, 153, 204, 255)
    cube = [(r, g, b) for r in levels for g in levels for b in levels]
    greys = [(v, v, v) for v in range(8, 248, 6) if v % 51]
    return (cube + greys)[:256]


def nearest(palette, px):
    """Index 0, black, for a clear pixel."""
    r, g, b, a = px
    if clear(px):
        return 0
    return min(range(len(palette)), key=lambda i: (palette[i][0] - r) ** 2
               + (palette[i][1] - g) ** 2 + (palette[i][2] - b) ** 2)


def ico(images):
    """images: list of (size, bits, data)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def product(png256, image):
    """startproduct's files, by name: the emblem as png256, its 256 px image
    as PNG, and as image(size) at each smaller size."""
    palette = web_palette()
    rgba = [(256, 32, png256)] + [(s, 32, dib(image(s), 32)) for s in (48, 32, 24, 16)]
    return {
        PRODUCT_RGBA: ico(rgba),
        PRODUCT_256_COLOURS: ico([(s, 8, dib(image(s), 8, palette)) for s in (32, 16)]),
    }


def setup(rows):
    """startsetup's file, by name: its picture's 32 px image."""
    return {SETUP: ico([(32, 32, dib(rows, 32, keep_alpha=False))])}
