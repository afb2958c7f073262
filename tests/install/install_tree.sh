#!/bin/bash
# install_tree.sh ROOT_BUILD WORK PROGRAM: installs the root build into a
# tree (under DESTDIR) that holds PROGRAM as the product's main program but
# no setup program. The launchers must land at the top of the tree as they
# were built, and the install must name them by clean paths and say what it
# found, failing only when the root build has LAUNCHER_INSTALL_STRICT on.
set -e
root=$1 work=$2 program=$3
setting() { sed -n "s/^$1:[A-Z]*=//p" "$root/CMakeCache.txt"; }
target() { "$(dirname "$0")/../../cmake/target" "$root" $1; }
built=$root/dist
[ -z "$(setting LAUNCHER_SIGN_PKCS12)" ] || built=$root/signed
tree=$work/stage/tree
product=$tree/$(target PRODUCT_TARGET)
rm -rf "$work"
mkdir -p "$(dirname "$product")"
cp "$program" "$product"
status=0
out=$(DESTDIR=$work/stage cmake --install "$root" --prefix /tree 2>&1) || status=$?
echo "$out"
strict=$(setting LAUNCHER_INSTALL_STRICT)
case ${strict^^} in ON | TRUE | YES | Y | 1) [ $status -ne 0 ] ;; *) [ $status -eq 0 ] ;; esac
for name in startproduct startsetup; do
    cmp "$built/$name.exe" "$tree/$name.exe"
done
diff <(printf '%s\n' "$product" "$tree/startproduct.exe" "$tree/startsetup.exe" | LC_ALL=C sort) \
    <(find "$work/stage" -type f | LC_ALL=C sort)
diff <(printf '%s\n' "-- Installing: $tree/startproduct.exe" "-- Installing: $tree/startsetup.exe" \
    "-- startproduct.exe: $product is a Windows program for x86-64" \
    "startsetup.exe: $tree/$(target SETUP_TARGET) is missing") \
    <(grep -E '^-- Installing: |^(-- )?start(product|setup)\.exe: ' <<<"$out")
