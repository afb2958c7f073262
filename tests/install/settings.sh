#!/bin/bash
# settings.sh TOP WORK PYTHON: configures the launchers in WORK with settings
# at the edge of what serves (the longest target, a .COM one, small
# pictures, an emblem that is a folder of sizes), then with each bad setting
# of the table below in turn, the others kept. Each bad one must stop the
# configuration with one line that names the setting, its value and the
# rule it breaks. PYTHON, one with Pillow, draws the pictures. A picture's
# path given relative, and typed, is the current folder's.
top=$1 work=$2 python=$3
build=$work/build
rm -rf "$work"
mkdir -p "$work"
"$python" - "$work" <<'PY' || exit 1
import os
import struct
import sys
import zlib
from PIL import Image
work = sys.argv[1]
for name, size in (("emblem", (256, 256)), ("picture", (32, 32)), ("wide", (300, 256)),
                   ("small", (255, 255)), ("tiny", (31, 31))):
    Image.new("RGBA", size, (200, 30, 40, 255)).save(f"{work}/{name}.png")
Image.new("RGB", (300, 300)).save(f"{work}/emblem.bmp", "BMP")
with open(f"{work}/emblem.png", "rb") as f:
    head = f.read(60)
with open(f"{work}/cut.png", "wb") as f:
    f.write(head)


def header(width, height):
    """A PNG that says it is WIDTH x HEIGHT pixels, and holds none."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))


for name, size in (("huge", (8193, 8192)), ("largest", (8192, 8192)), ("bomb", (20000, 20000))):
    with open(f"{work}/{name}.png", "wb") as f:
        f.write(header(*size))
# Folders of sizes: one that serves, and one for each fault.
for folder, pictures in (("sizes", {"256": 256, "16": 16}), ("no256", {"48": 48}), ("64", {"256": 256, "64": 64}),
                         ("48of64", {"256": 256, "48": 64}), ("setup48", {"32": 32, "48": 48}), ("empty", {})):
    os.makedirs(f"{work}/{folder}")
    for name, size in pictures.items():
        Image.new("RGBA", (size, size), (200, 30, 40, 255)).save(f"{work}/{folder}/{name}.png")
os.makedirs(f"{work}/text16")
Image.new("RGBA", (256, 256)).save(f"{work}/text16/256.png")
with open(f"{work}/text16/16.png", "w") as f:
    f.write("not a picture")
PY
echo "not a picture" >"$work/text.png"
longest="files\\$(printf 'a%.0s' {1..149}).exe"
good=(-DPRODUCT_TARGET="$longest" -DSETUP_TARGET='Setup Files\Install It.COM'
      -DPRODUCT_EMBLEM="$work/sizes" -DSETUP_PICTURE="$work/picture.png")
if ! cmake -S "$top" -B "$build" -G Ninja -DLAUNCHER_TESTS=OFF "${good[@]}" >"$work/good.txt" 2>&1; then
    cat "$work/good.txt"
    echo "settings: the good settings were refused"
    exit 1
fi
if ! (cd "$work" && cmake -S "$top" -B "$build" -DSETUP_PICTURE:FILEPATH=picture.png >"$work/typed.txt" 2>&1) ||
    ! grep -qxF "SETUP_PICTURE:FILEPATH=$work/picture.png" "$build/CMakeCache.txt"; then
    cat "$work/typed.txt"
    echo "settings: a typed relative path was not taken as the current folder's: $(grep ^SETUP_PICTURE "$build/CMakeCache.txt")"
    exit 1
fi

# Each case: the setting, its bad value, and the rule as the line gives it
# after the value.
cases=(
    PRODUCT_TARGET "" "is empty"
    PRODUCT_TARGET "files/setup.exe" "has forward slashes: Windows paths take backslashes"
    PRODUCT_TARGET 'C:\files\setup.exe' "names a drive"
    SETUP_TARGET 'c:setup.exe' "names a drive"
    SETUP_TARGET '\\server\share\setup.exe' "is absolute"
    SETUP_TARGET '\files\setup.exe' "is absolute"
    PRODUCT_TARGET 'files\..\setup.exe' "has a . or .. part"
    PRODUCT_TARGET '.\setup.exe' "has a . or .. part"
    PRODUCT_TARGET 'files\\setup.exe' "has an empty name"
    SETUP_TARGET 'files\set|up.exe' 'holds one of <>:"|?*'
    SETUP_TARGET 'files\setup?.exe' 'holds one of <>:"|?*'
    SETUP_TARGET 'files\a:b.exe' 'holds one of <>:"|?*'
    SETUP_TARGET $'files\\set\tup.exe' "holds a control character"
    SETUP_TARGET 'files.\setup.exe' 'has a name ending in a dot or a space ("files.")'
    SETUP_TARGET 'files \setup.exe' 'has a name ending in a dot or a space ("files ")'
    PRODUCT_TARGET 'files\CON\setup.exe' 'has a name that Windows reserves for a device ("CON")'
    PRODUCT_TARGET 'files\nul.exe' 'has a name that Windows reserves for a device ("nul.exe")'
    PRODUCT_TARGET 'files\com1.exe' 'has a name that Windows reserves for a device ("com1.exe")'
    PRODUCT_TARGET 'files\setup.bat' "does not end in .exe or .com"
    PRODUCT_TARGET 'files\setup' "does not end in .exe or .com"
    PRODUCT_TARGET "a$longest" "is 160 characters long, more than 159"
    PRODUCT_TARGET 'files\Lumivale é.exe' "holds a character outside printable ASCII"
    PRODUCT_TARGET 'files\a;b.exe' "holds a ;"
    PRODUCT_TARGET 'files\setup.exe ' 'has a name ending in a dot or a space ("setup.exe ")'
    SETUP_TARGET $'files\\setup.exe\t' "holds a control character"
    SETUP_TARGET 'startsetup.exe' "names startsetup.exe, a launcher itself, in the top folder"
    PRODUCT_TARGET 'STARTPRODUCT.EXE' "names startproduct.exe, a launcher itself, in the top folder"
    SETUP_TARGET 'StartProduct.exe' "names startproduct.exe, a launcher itself, in the top folder"
    PRODUCT_TARGET 'startsetup.exe\files\product.exe' "names startsetup.exe, a launcher itself, in the top folder"
    PRODUCT_TARGET 'Setup Files\Install It.COM\product.exe' 'lies under SETUP_TARGET "Setup Files\Install It.COM", a program'
    PRODUCT_EMBLEM "$work/text.png" "is not a PNG"
    PRODUCT_EMBLEM "$work/emblem.bmp" "is not a PNG"
    PRODUCT_EMBLEM "$work/wide.png" "is not square: 300x256 pixels"
    PRODUCT_EMBLEM "$work/small.png" "is 255x255 pixels, smaller than 256x256"
    PRODUCT_EMBLEM "$work/none.png" "cannot be read (No such file or directory)"
    PRODUCT_EMBLEM "$work/cut.png" "cannot be read as a PNG"
    SETUP_PICTURE "$work/tiny.png" "is 31x31 pixels, smaller than 32x32"
    PRODUCT_EMBLEM "$work/huge.png" "is 8193x8192 pixels, more than the 67108864 (8192x8192) that the build takes"
    PRODUCT_EMBLEM "$work/largest.png" "cannot be read as a PNG"
    SETUP_PICTURE "$work/bomb.png" "is 20000x20000 pixels, more than the 67108864 (8192x8192) that the build takes"
    PRODUCT_EMBLEM "$work/a;b.png" "holds a ;, which the build takes as a list separator"
    SETUP_PICTURE "$work/a;b" "holds a ;, which the build takes as a list separator"
    PRODUCT_EMBLEM "$work/no256" "lacks 256.png, from which the sizes it does not hold are made"
    PRODUCT_EMBLEM "$work/64" "holds 64.png, which names no size of the icons: name each picture by its size, 256.png, 48.png, 32.png, 24.png and 16.png"
    PRODUCT_EMBLEM "$work/48of64" "holds 48.png, which is 64x64 pixels, not 48x48"
    PRODUCT_EMBLEM "$work/text16" "holds 16.png, which is not a PNG"
    SETUP_PICTURE "$work/setup48" "holds 48.png, which names no size of the icons: name each picture by its size, 32.png"
    SETUP_PICTURE "$work/empty" "lacks 32.png"
)
# A value as the line shows it: control characters and bytes past ASCII as
# <0x..>.
shown() {
    python3 -c 'import os, sys
print("".join(chr(b) if 32 <= b < 127 else "<0x%02X>" % b for b in os.fsencode(sys.argv[1])))' "$1"
}
failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    setting=${cases[i]} value=${cases[i + 1]} rule=${cases[i + 2]}
    status=0
    out=$(cmake -S "$top" -B "$build" "${good[@]}" "-D$setting=$value" 2>&1) || status=$?
    line="  $setting \"$(shown "$value")\" $rule"
    if [ $status -eq 0 ] || ! grep -qF -- "$line" <<<"$out"; then
        echo "$setting: expected to stop with a line that starts \"$line\", got (exit status $status):"
        echo "$out"
        failed=1
    fi
done
[ $failed = 1 ] || echo "settings: each of $((${#cases[@]} / 3)) bad settings refused with its own line"
exit $failed
