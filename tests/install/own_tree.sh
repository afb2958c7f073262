#!/bin/bash
# own_tree.sh TOP WORK PREFIX PROBE TESTS PYTHON: a distributor's own tree.
# Builds the launchers in WORK, for x86-64 so that they run here, with
# targets of their own, spaces and several folders, and an emblem and a
# setup picture of their own, which PYTHON (one with Pillow) draws. Then,
# under Wine in PREFIX:
# - the form test of TESTS (launcher_tests.exe) reads their icons, and
#   own_icons.py finds the pictures in them;
# - each launcher, started from a tree's top folder, starts PROBE, the
#   stand-in, at its target there, with the target as its command line;
# - the install puts them in a tree and finds the stand-in at one target
#   and the other missing (install_tree.sh);
# - the release carries them;
# - the field test of that build passes (fieldtest/check).
set -e
top=$1 work=$2 prefix=$3 probe=$4 tests=$5 python=$6
here=$(dirname "$0")
build=$work/build tree=$work/tree
run=("$top/cmake/wine-run" "$prefix")
rm -rf "$work"
mkdir -p "$work"
"$python" - "$work" <<'PY'
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
# A red badge with a white square, on clear ground, at a size that no icon
# has; and a setup picture of a palette with one clear colour.
emblem = Image.new("RGBA", (300, 300), (0, 0, 0, 0))
draw = ImageDraw.Draw(emblem)
draw.ellipse((20, 20, 280, 280), fill=(200, 30, 40, 255))
draw.rectangle((110, 110, 190, 190), fill=(250, 250, 250, 255))
emblem.save(f"{work}/emblem.png")
picture = Image.new("P", (48, 48), 0)
picture.putpalette([0, 0, 0, 20, 120, 200, 240, 200, 40])
ImageDraw.Draw(picture).rectangle((4, 8, 40, 44), fill=1)
ImageDraw.Draw(picture).rectangle((12, 16, 24, 28), fill=2)
picture.save(f"{work}/picture.png", transparency=0)
PY
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-x86_64.cmake" \
    -DPRODUCT_TARGET='Program Files\Our Maker\Our Product 5\Our Product.exe' \
    -DSETUP_TARGET='Setup Files\Install It.exe' \
    -DPRODUCT_EMBLEM="$work/emblem.png" -DSETUP_PICTURE="$work/picture.png" >/dev/null
cmake --build "$build" >/dev/null

echo "- the icons"
FORM_DIST_DIR=$build/dist "${run[@]}" "$tests" \
    --gtest_filter='Launchers/FormTest.IconGroups/*:Launchers/FormTest.Resources*/*'
for icons in startproduct:product-rgba-16to256px.ico:emblem startproduct:product-256colours-16and32px.ico:emblem \
             startsetup:setup-rgb-32px.ico:picture; do
    IFS=: read -r launcher file picture <<<"$icons"
    "$python" "$here/own_icons.py" "$build/dist/$launcher.exe" "$build/icons/$file" "$work/$picture.png"
done

echo "- started from the top of a tree"
report=$work/report.txt
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
for pair in startproduct:PRODUCT_TARGET startsetup:SETUP_TARGET; do
    launcher=${pair%:*} target=$("$top/cmake/target" "$build" ${pair#*:})
    mkdir -p "$(dirname "$tree/$target")"
    cp "$probe" "$tree/$target"
    rm -f "$report"
    status=0
    (cd "$tree" && PROBE_REPORT=$(winpath "$report") "${run[@]}" "$build/dist/$launcher.exe") || status=$?
    [ -f "$report" ] || {
        echo "$launcher: started no stand-in at $target, and ended with exit code $status"
        exit 1
    }
    expected=("command_line=\"${target//\//\\}\"" "current_directory=$(winpath "$tree")")
    for line in "${expected[@]}"; do
        tr -d '\r' <"$report" | grep -qixF -- "$line" || {
            echo "$launcher: no line $line in its stand-in's report:"
            cat "$report"
            exit 1
        }
    done
done

echo "- the install"
bash "$here/install_tree.sh" "$build" "$work/install" "$probe"

echo "- the release"
"$top/script/release" "$build" >/dev/null
python3 -m zipfile -e "$build"/release/launchers-*.zip "$work/release"
for launcher in startproduct startsetup; do
    cmp "$build/dist/$launcher.exe" "$work"/release/launchers-*/"$launcher.exe"
done

echo "- the field test"
bash "$top/fieldtest/check" "${run[@]}" "$build/fieldtest/fieldtest.exe"
