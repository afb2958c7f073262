"""own_icons.py PROGRAM ICONS PICTURE: each image of the .ico file ICONS,
made by the build from PICTURE, lies in PROGRAM as it is, and shows
PICTURE: its colours, where PICTURE shows something, and its alpha, where
it has one, are PICTURE's, scaled down by another filter, within the
steps of its colours. PICTURE may be a folder of sizes, whose picture of
an image's size is the one it must show, and whose largest shows the
others. A launcher with the default icons, or a wrong picture's, fails."""
import os
import sys

from PIL import Image, IcoImagePlugin

program, icons, picture = sys.argv[1:]
exe = open(program, "rb").read()
if os.path.isdir(picture):
    drawn = {int(name[:-4]): Image.open(os.path.join(picture, name)).convert("RGBA")
             for name in os.listdir(picture) if name.endswith(".png")}
else:
    drawn = {0: Image.open(picture).convert("RGBA")}
ico = IcoImagePlugin.IcoFile(open(icons, "rb"))
failed = False
for entry in ico.entry:
    with open(icons, "rb") as f:
        f.seek(entry["offset"])
        data = f.read(entry["size"])
    size, bits = entry["dim"][0], entry["bpp"]
    if data not in exe:
        print(f"{icons}: its {size} px image of {bits} bits is not in {program}")
        failed = True
    image = ico.getimage((size, size), bits).convert("RGBA")
    expected = drawn[size] if size in drawn else drawn[max(drawn)].resize((size, size), Image.BOX)
    colour = alpha = weight = 0
    for got, want in zip(image.getdata(), expected.getdata()):
        w = want[3] / 255
        colour += w * sum(abs(g - e) for g, e in zip(got[:3], want[:3])) / 3
        weight += w
        alpha += abs(got[3] - want[3])
    colour /= max(weight, 1)
    alpha /= size * size
    # Mask-only images keep no alpha; 256-colour ones step by 51.
    steps = 30 if bits == 8 else 16
    if colour > steps or (entry["bpp"] == 32 and any(image.getdata(3)) and alpha > steps):
        print(f"{icons}: its {size} px image of {bits} bits is not the picture's: "
              f"colours {colour:.0f}, alpha {alpha:.0f} off on average")
        failed = True
sys.exit(failed)
