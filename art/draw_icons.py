#!/usr/bin/env python3
"""Draws the launchers' default icons and writes them as .ico files beside
their .rc files, where the repository keeps them.

    art/draw_icons.py    (from the top of the repository)

Only the standard library: shapes are sampled 4x4 per pixel for the alpha
edge, and icons.py packs the images. Each file's name says what it holds:
its colours (rgba, rgb without alpha, or a 256-colour palette), then its
images' sizes in pixels.
"""
import math
import os

import icons

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- the product's emblem: a sun over a valley, in a round badge -----------

def emblem(x, y):
    """Colour (r, g, b, a) in 0..1 at (x, y) in the unit square."""
    cx, cy, r = 0.5, 0.5, 0.47
    d = math.hypot(x - cx, y - cy)
    if d > r:
        return (0, 0, 0, 0)
    if d > r - 0.045:
        return (0.08, 0.18, 0.40, 1)
    hill1 = 0.66 + 0.10 * math.cos((x - 0.15) * 5.0)
    hill2 = 0.76 + 0.07 * math.cos((x - 0.75) * 6.0)
    if y > hill2:
        return (0.13, 0.45, 0.20, 1)
    if y > hill1:
        return (0.30, 0.64, 0.28, 1)
    if math.hypot(x - 0.5, y - 0.56) < 0.17:
        return (1.0, 0.80, 0.20, 1)
    t = y / 0.7
    return (0.25 + 0.45 * t, 0.55 + 0.30 * t, 0.95, 1)


# --- the setup picture: a computer, a software box and a disk ---------------

def installer(x, y):
    """Opaque colour at pixel (x, y) of a 32x32 grid, or None where clear."""
    def inside(x0, y0, x1, y1):
        return x0 <= x <= x1 and y0 <= y <= y1
    if inside(20, 17, 29, 26):                       # disk, with a hub
        d = math.hypot(x - 24.5, y - 21.5)
        if d <= 1.2:
            return (40, 40, 40)
        if d <= 4.8:
            return (200, 200, 215) if d > 3.8 or x < 24 else (160, 200, 230)
    if inside(1, 3, 11, 24):                         # software box
        if inside(1, 3, 11, 5):
            return (150, 30, 30)
        if inside(3, 10, 9, 16):
            return (255, 220, 60)
        return (200, 50, 40) if x < 10 else (120, 20, 20)
    if inside(10, 2, 30, 16):                        # monitor
        if inside(12, 4, 28, 14):
            return (30, 90, 180) if y < 12 else (60, 130, 210)
        return (190, 190, 190)
    if inside(17, 17, 22, 18):                       # stand
        return (140, 140, 140)
    if inside(13, 19, 27, 21) and not inside(20, 17, 29, 26):
        return (170, 170, 170)
    return None


# --- sampling ---------------------------------------------------------------

def sample(shape, size, n=4):
    """Rows of (r, g, b, a) bytes, shape sampled n x n times per pixel."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0] * 4
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shape((px + (sx + 0.5) / n) / size,
                                       (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(255 * c / a) for c in acc[:3])
                           + (round(255 * a / (n * n)),))
        rows.append(row)
    return rows


def write(folder, files):
    for name, data in files.items():
        with open(os.path.join(TOP, folder, name), "wb") as f:
            f.write(data)


def main():
    write("startproduct", icons.product(icons.png(sample(emblem, 256)),
                                        lambda size: sample(emblem, size)))

    def setup_shape(x, y):
        c = installer(int(x * 32), int(y * 32))
        return (0, 0, 0, 0) if c is None else tuple(v / 255 for v in c) + (1,)
    write("startsetup", icons.setup(sample(setup_shape, 32, n=1)))


if __name__ == "__main__":
    main()
