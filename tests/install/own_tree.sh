#!/bin/bash
# own_tree.sh TOP WORK PREFIX PROBE TESTS PYTHON: a distributor's own tree.
# Builds the launchers in WORK, for x86-64 so that they run here, with
# targets of their own, spaces and several folders, an emblem of their own
# given as a folder of sizes with a hand-drawn 16.png, and a setup picture
# of their own, which PYTHON (one with Pillow) draws. Then, under Wine in
# PREFIX:
# - the form test of TESTS (launcher_tests.exe) reads their icons, and
#   own_icons.py finds the pictures in them;
# - each launcher, started from a tree's top folder, starts PROBE, the
#   stand-in, at its target there, with the target as its command line;
# - the install puts them in a tree and finds the stand-in at one target
#   and the other missing (install_tree.sh);
# - the release carries them, under a name of its own, with a README that
#   names these targets and a BUILD.txt that names these settings;
# - the field test of that build passes (fieldtest/check), naming each
#   target's own first folder;
# - after a configure that refuses a setting, after one that is not yet
#   built, and with an input of the launchers changed since the build, the
#   install and the release refuse, and say to build again; a configure
#   leaves in dist/ no stand-in of an earlier demonstration, and a refused
#   one no launcher of an earlier build.
set -e
top=$1 work=$2 prefix=$3 probe=$4 tests=$5 python=$6
here=$(dirname "$0")
. "$here/../release/common.sh"
build=$work/build tree=$work/tree
run=("$top/cmake/wine-run" "$prefix")
rm -rf "$work"
mkdir -p "$work"
"$python" - "$work" <<'PY'
import os
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
# A red badge with a white square, on clear ground, and drawn apart at 16
# px, a blue square with a white cross that the badge's resampling would
# never give; and a setup picture of a palette with one clear colour, at a
# size that no icon has.
os.makedirs(f"{work}/emblem")
emblem = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
draw = ImageDraw.Draw(emblem)
draw.ellipse((16, 16, 240, 240), fill=(200, 30, 40, 255))
draw.rectangle((96, 96, 160, 160), fill=(250, 250, 250, 255))
emblem.save(f"{work}/emblem/256.png")
small = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
draw = ImageDraw.Draw(small)
draw.rectangle((1, 1, 14, 14), fill=(20, 60, 200, 255))
draw.line((3, 8, 12, 8), fill=(255, 255, 255, 255))
draw.line((8, 3, 8, 12), fill=(255, 255, 255, 255))
small.save(f"{work}/emblem/16.png")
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
    -DPRODUCT_EMBLEM="$work/emblem" -DSETUP_PICTURE="$work/picture.png" >/dev/null
cmake --build "$build" >/dev/null

echo "- the icons"
FORM_DIST_DIR=$build/dist FORM_DRAWN_SIZES=16 "${run[@]}" "$tests" \
    --gtest_filter='Launchers/FormTest.IconGroups/*:Launchers/FormTest.Resources*/*'
for icons in startproduct:product-rgba-16to256px.ico:emblem startproduct:product-256colours-16and32px.ico:emblem \
             startsetup:setup-rgb-32px.ico:picture.png; do
    IFS=: read -r launcher file picture <<<"$icons"
    "$python" "$here/own_icons.py" "$build/dist/$launcher.exe" "$build/icons/$file" "$work/$picture"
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
released=$(extract "$build" "$work/release")
for launcher in startproduct startsetup; do
    cmp "$build/dist/$launcher.exe" "$released/$launcher.exe"
done
grep -qE -- '-own-[0-9a-f]{8}$' <<<"$released" || { echo "the release is named as the default tree's: $released"; exit 1; }
python3 "$top/tests/release/tree_readme" "$top/README.md" "$released/README.md" \
    'Program Files\Our Maker\Our Product 5\Our Product.exe' 'Setup Files\Install It.exe'
check_build_txt "$build" "$released"

echo "- the field test"
out=$(bash "$top/fieldtest/check" "${run[@]}" "$build/fieldtest/fieldtest.exe") || { echo "$out"; exit 1; }
echo "$out"
# Its case without the target names each target's own first folder.
for line in "startproduct, from a folder that lacks its target: no Program Files folder: " \
            "startsetup, from a folder that lacks its target: no Setup Files folder: "; do
    grep -qF "PASS: $line" <<<"${out//$'\r'/}" || { echo "the field test has no line \"PASS: $line...\""; exit 1; }
done

echo "- after a refused configure, before a build, and after a change"
# Each must be refused; the release leaves none behind.
refused() { # WHEN
    local status=0 out
    out=$(cmake --install "$build" --prefix "$work/refused" 2>&1) || status=$?
    if [ $status -eq 0 ] || ! grep -q "build again" <<<"$out" || [ -e "$work/refused/startproduct.exe" ]; then
        echo "$1: the install was not refused, or said no \"build again\" (exit status $status):"
        echo "$out"
        exit 1
    fi
    status=0
    out=$("$top/script/release" "$build" 2>&1) || status=$?
    if [ $status -eq 0 ] || ! grep -q "build again" <<<"$out" || [ -e "$build/release" ]; then
        echo "$1: the release was not refused, or said no \"build again\" (exit status $status):"
        echo "$out"
        exit 1
    fi
}
mkdir -p "$build/dist/Old Files"
cp "$probe" "$build/dist/Old Files/old.exe"
cp "$probe" "$build/dist/Viewer.exe"
if cmake -S "$top" -B "$build" -DPRODUCT_EMBLEM="$work/emblem/16.png" >/dev/null 2>&1; then
    echo "a 16 px emblem was taken"
    exit 1
fi
refused "after a refused configure"
for launcher in startproduct.exe startsetup.exe; do
    [ ! -e "$build/dist/$launcher" ] || { echo "a refused configure left the earlier build's $launcher in dist/"; exit 1; }
done
cmake -S "$top" -B "$build" -DPRODUCT_EMBLEM="$work/emblem" >/dev/null
refused "configured, before the build"
left=$(ls "$build/dist" | grep -vx -e startproduct.exe -e startsetup.exe) &&
    { echo "dist/ keeps what the configure did not make: $left"; exit 1; }
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$work/refused" >/dev/null
# A changed input of the launchers, not yet built, as a build that stopped
# at a compile leaves it.
touch "$build/icons/product-rgba-16to256px.ico"
rm -r "$work/refused"
refused "with an input changed since the build"
