"""emblem_pictures.py TOP WORK: art/emblem.py makes the right icons of every
kind of PNG that Pillow opens, and of a folder of sizes.

Each picture of the table of modes shows one colour on its left half and
another, or nothing, on its right: every image of the icons made of it
must show those colours, pixel for pixel, where resampling leaves them
unmixed (3 pixels of each image's own from the middle), and be clear
where the picture is. The colours are those of the 256-colour images'
palette, so that those show them exactly too.

Each folder of sizes holds pictures drawn at some of the sizes: an image
of a size given must be that picture, pixel for pixel; one of a size not
given, the largest picture's colour. The icons are read here, by their
own bytes, as Windows reads them: a 32-bit image's alpha where it has any,
else its mask."""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

top, work = sys.argv[1:]
os.makedirs(work, exist_ok=True)
EMBLEM = os.path.join(top, "art", "emblem.py")
FILES = {"product": ("product-rgba-16to256px.ico", "product-256colours-16and32px.ico"),
         "setup": ("setup-rgb-32px.ico",)}
CLEAR = None
SIDE = {"product": 256, "setup": 32}


def images(ico):
    """(size, bits, rows of (r, g, b, a)) of each image of an .ico file."""
    count, = struct.unpack_from("<H", ico, 4)
    for i in range(count):
        _, _, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        data = ico[offset:offset + length]
        if data.startswith(b"\x89PNG"):
            image = Image.open(io.BytesIO(data)).convert("RGBA")
            pixels = list(image.getdata())
            yield image.width, bits, [pixels[y * image.width:(y + 1) * image.width] for y in range(image.height)]
        else:
            yield (*dib(data),)


def dib(data):
    _, size, _, _, bits = struct.unpack_from("<IiiHH", data)
    at = 40
    palette = []
    if bits == 8:
        palette = [struct.unpack_from("<BBBB", data, at + 4 * i) for i in range(256)]
        at += 1024
    stride = (size * bits // 8 + 3) // 4 * 4
    mask_stride = ((size + 7) // 8 + 3) // 4 * 4
    mask_at = at + stride * size
    rows = []
    for y in range(size):
        row = data[at + y * stride:at + (y + 1) * stride]
        mask = data[mask_at + y * mask_stride:mask_at + (y + 1) * mask_stride]
        out = []
        for x in range(size):
            if bits == 32:
                b, g, r, a = row[4 * x:4 * x + 4]
            else:
                b, g, r, _ = palette[row[x]]
                a = None
            masked = mask[x // 8] & (0x80 >> (x % 8))
            out.append([r, g, b, a, masked])
        rows.append(out)
    rows.reverse()
    has_alpha = bits == 32 and any(px[3] for row in rows for px in row)
    for row in rows:
        for px in row:
            if not has_alpha:
                px[3] = 0 if px[4] else 255
    return size, bits, [[tuple(px[:4]) for px in row] for row in rows]


def icons(kind, picture):
    """The images of the icons that emblem.py makes of PICTURE, or the line
    it refused it with."""
    out = os.path.join(work, "icons")
    for name in os.listdir(out) if os.path.isdir(out) else ():
        os.remove(os.path.join(out, name))
    os.makedirs(out, exist_ok=True)
    done = subprocess.run([sys.executable, "-B", EMBLEM, kind, picture, out], capture_output=True, text=True)
    if done.returncode:
        return done.stderr.strip()
    found = []
    for name in FILES[kind]:
        with open(os.path.join(out, name), "rb") as f:
            found += list(images(f.read()))
    return found


def shown(px):
    return "clear" if px[3] == 0 else f"{px[:3]} alpha {px[3]}"


def differs(got, want):
    """WANT is (r, g, b), or CLEAR."""
    if want is CLEAR:
        return got[3] != 0
    return got[3] != 255 or tuple(got[:3]) != want


failed = False


def fail(text):
    global failed
    failed = True
    print(text)


# --- the table of modes -----------------------------------------------------

def png(size, colour_type, depth, row, trns=b""):
    """A PNG of SIZE x SIZE pixels, each row the bytes ROW, for the modes
    that Pillow cannot write (16-bit colour, a 16-bit transparent grey)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, depth, colour_type, 0, 0, 0))
            + (chunk(b"tRNS", trns) if trns else b"")
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def halves(mode, left, right, size, **save):
    image = Image.new(mode, (size, size), right)
    image.paste(left, (0, 0, size // 2, size))
    out = io.BytesIO()
    image.save(out, "PNG", **save)
    return out.getvalue()


def wide(values, size):
    """A row of 16-bit values, VALUES for the left half, then the right."""
    left, right = values
    return struct.pack(f">{len(left)}H", *left) * (size // 2) + struct.pack(f">{len(right)}H", *right) * (size // 2)


def palette(size, clear):
    image = Image.new("P", (size, size), 1)
    image.putpalette([0, 0, 0, 204, 51, 102, 0, 102, 153])
    image.paste(2 if not clear else 0, (0, 0, size // 2, size))
    out = io.BytesIO()
    image.save(out, "PNG", **({"transparency": 0} if clear else {}))
    return out.getvalue()


ROSE, SEA, GREY, LIGHT, DARK = (204, 51, 102), (0, 102, 153), (153, 153, 153), (204, 204, 204), (102, 102, 102)
W = 257  # an 8-bit level as 16 bits
#   name, picture of SIZE px, colour of the left half and of the right
MODES = [
    ("L", lambda s: halves("L", 204, 102, s), LIGHT, DARK),
    ("L with a transparent grey", lambda s: halves("L", 0, 153, s, transparency=0), CLEAR, GREY),
    ("LA", lambda s: halves("LA", (0, 0), (153, 255), s), CLEAR, GREY),
    ("P", lambda s: palette(s, False), SEA, ROSE),
    ("P with a transparent colour", lambda s: palette(s, True), CLEAR, ROSE),
    ("1", lambda s: halves("1", 0, 1, s), (0, 0, 0), (255, 255, 255)),
    ("RGB", lambda s: halves("RGB", SEA, ROSE, s), SEA, ROSE),
    ("RGB with a transparent colour", lambda s: halves("RGB", SEA, ROSE, s, transparency=SEA), CLEAR, ROSE),
    ("RGBA", lambda s: halves("RGBA", (0, 0, 0, 0), ROSE + (255,), s), CLEAR, ROSE),
    ("I;16", lambda s: halves("I;16", 204 * W, 102 * W, s), LIGHT, DARK),
    ("I", lambda s: halves("I", 204 * W, 102 * W, s), LIGHT, DARK),
    ("16-bit grey with a transparent grey",
     lambda s: png(s, 0, 16, wide(((204 * W,), (102 * W,)), s), struct.pack(">H", 204 * W)), CLEAR, DARK),
    ("16-bit RGB", lambda s: png(s, 2, 16, wide(([v * W for v in SEA], [v * W for v in ROSE]), s)), SEA, ROSE),
    ("16-bit RGB with a transparent colour",
     lambda s: png(s, 2, 16, wide(([0x1234, 0x5678, 0x9abc], [v * W for v in ROSE]), s),
                   struct.pack(">3H", 0x1234, 0x5678, 0x9abc)), CLEAR, ROSE),
    ("16-bit RGBA", lambda s: png(s, 6, 16, wide(((0, 0, 0, 0), [v * W for v in ROSE] + [65535]), s)), CLEAR, ROSE),
]

for name, picture, left, right in MODES:
    for kind in ("product", "setup"):
        path = os.path.join(work, "picture.png")
        with open(path, "wb") as f:
            f.write(picture(SIDE[kind]))
        found = icons(kind, path)
        if isinstance(found, str):
            fail(f"{name}, {kind}: refused: {found}")
            continue
        for size, bits, rows in found:
            faults = set()
            for row in rows:
                for x, px in enumerate(row):
                    want = left if x < size // 2 - 3 else right if x >= size // 2 + 3 else "mixed"
                    if want != "mixed" and differs(px, want):
                        faults.add(f"{shown(px)} where the picture shows {'nothing' if want is CLEAR else want}")
            for fault in sorted(faults):
                fail(f"{name}, {kind}: its {size} px image of {bits} bits shows {fault}")

# Newer Pillows open 16-bit grey in the modes I;16 and I;16B, not I.
sys.path.insert(0, os.path.dirname(EMBLEM))
import emblem  # noqa: E402
for mode in ("I;16", "I;16B"):
    got = emblem.rgba(Image.new(mode, (2, 2), 204 * W)).getpixel((0, 0))
    if got != LIGHT + (255,):
        fail(f"16-bit grey in the mode {mode}: {shown(got)}, not {LIGHT}")


# --- folders of sizes -------------------------------------------------------

def drawn(size, a, b):
    """A picture hand-drawn at SIZE px: a chequer of A and B, one pixel clear."""
    image = Image.new("RGBA", (size, size))
    image.putdata([(a if (x + y) % 2 else b) + (255,) for y in range(size) for x in range(size)])
    image.putpixel((1, 0), (0, 0, 0, 0))
    return image


def solid(size, colour):
    return Image.new("RGBA", (size, size), colour + (255,))


#   name, kind, pictures by size; the largest, of one colour, is what the
#   others are made from
FOLDERS = [
    ("256.png and a hand-drawn 16.png", "product", {256: solid(256, ROSE), 16: drawn(16, SEA, GREY)}),
    ("every size drawn", "product", {256: solid(256, ROSE), 48: drawn(48, SEA, GREY), 32: solid(32, LIGHT),
                                     24: drawn(24, DARK, ROSE), 16: solid(16, SEA)}),
    ("256.png alone", "product", {256: solid(256, SEA)}),
    ("the setup picture's 32.png", "setup", {32: drawn(32, SEA, ROSE)}),
]

for number, (name, kind, given) in enumerate(FOLDERS):
    folder = os.path.join(work, f"folder{number}")
    os.makedirs(folder, exist_ok=True)
    for size, image in given.items():
        image.save(os.path.join(folder, f"{size}.png"))
    found = icons(kind, folder)
    if isinstance(found, str):
        fail(f"{name}: refused: {found}")
        continue
    colour = given[max(given)].getpixel((0, 0))[:3]
    for size, bits, rows in found:
        wrong = []
        for y, row in enumerate(rows):
            for x, px in enumerate(row):
                want = given[size].getpixel((x, y)) if size in given else colour + (255,)
                want = CLEAR if want[3] == 0 else want[:3]
                if differs(px, want):
                    wrong.append(f"({x}, {y}) {shown(px)}, not {'clear' if want is CLEAR else want}")
        if wrong:
            fail(f"{name}: its {size} px image of {bits} bits is not its picture's: {'; '.join(wrong[:3])}"
                 f"{'; ...' if len(wrong) > 3 else ''}")

sys.exit(failed)
