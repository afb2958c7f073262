#!/bin/bash
# sign_build.sh TOP DIST CERTS WORK BUILD_TYPE PROGRAM [-DSETTING=VALUE...]:
# builds the launchers anew in WORK with the settings of DIST's build, and
# with signing and LAUNCHER_INSTALL_STRICT on. The build must sign copies,
# the same bytes as signing dist/'s launchers again makes (the field-test
# folder's programs too), which the release ships, and leave dist/ as an
# unsigned build makes it, have nothing left to do a second time and hold
# the password nowhere; the install must put the signed copies in a tree
# and fail when a program is missing there. Each signed file's image digest
# is the unsigned file's, and the signature's, and the one that the
# field-test runner was built with: signing changes none.
# Signing turned off again, the signed copies must be gone and the install
# must put the unsigned launchers in the tree.
set -e
top=$1 dist=$2 certs=$3 work=$4 type=$5 program=$6
shift 6
# A fixed signing time: the signed copies are then the same bytes however
# often the same launchers are signed.
export SOURCE_DATE_EPOCH=1765800000
build=$work/build tree=$work/tree
# The digest that a signature holds, in lower case.
signed_digest() {
    osslsigncode verify -CAfile "$certs/ca.pem" -in "$1" | sed -n 's/^Current message digest *: *//p' |
        tr -d ' ' | tr 'A-F' 'a-f'
}
rm -rf "$work"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DLAUNCHER_TESTS=OFF \
    -DLAUNCHER_SIGN_PKCS12="$certs/signer.p12" -DLAUNCHER_INSTALL_STRICT=ON "$@" >/dev/null
cmake --build "$build"
cmake --build "$build" | grep -q "no work to do"
for name in startproduct startsetup; do
    cmp "$dist/$name.exe" "$build/dist/$name.exe"
    osslsigncode verify -CAfile "$certs/ca.pem" -in "$build/signed/$name.exe" >/dev/null
    python3 "$(dirname "$0")/pe_signed.py" "$build/dist/$name.exe" "$build/signed/$name.exe" \
        "$(signed_digest "$build/signed/$name.exe")"
    "$top/script/sign" "$certs/signer.p12" "$dist/$name.exe" "$work/$name.again.exe"
    cmp "$build/signed/$name.exe" "$work/$name.again.exe"
done
# The field-test folder holds the signed launchers, and its own programs
# signed the same way.
for name in startproduct startsetup; do
    cmp "$build/signed/$name.exe" "$build/fieldtest/$name.exe"
done
for pair in fieldtest:fieldtest fieldtest_probe:probe fieldtest_admin_probe:probe-admin; do
    target=${pair%%:*} name=${pair#*:}
    osslsigncode verify -CAfile "$certs/ca.pem" -in "$build/fieldtest/$name.exe" >/dev/null
    python3 "$(dirname "$0")/pe_signed.py" "$build/fieldtest-build/$target.exe" "$build/fieldtest/$name.exe" \
        "$(signed_digest "$build/fieldtest/$name.exe")"
    "$top/script/sign" "$certs/signer.p12" "$build/fieldtest-build/$target.exe" "$work/$target.again.exe"
    cmp "$build/fieldtest/$name.exe" "$work/$target.again.exe"
done
# The runner was built with the digest of each of its companions, which
# signing left as it was.
for name in startproduct startsetup probe probe-admin; do
    digest=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import pe
print(pe.image_digest(open(sys.argv[2], "rb").read()))' "$top/cmake" "$build/fieldtest/$name.exe")
    grep -qF "{\"$name.exe\", \"$digest\"}" "$build/fieldtest-build/built_digests.cpp" ||
        { echo "the runner was not built with the digest of the signed $name.exe, $digest" >&2; exit 1; }
done
# A file of a length that is no multiple of 8, which the signer pads with
# zeros before the table, keeps its digest too.
cp "$build/dist/startsetup.exe" "$work/odd.exe"
printf 'odd' >>"$work/odd.exe"
"$top/script/sign" "$certs/signer.p12" "$work/odd.exe" "$work/odd.signed.exe"
python3 "$(dirname "$0")/pe_signed.py" "$work/odd.exe" "$work/odd.signed.exe" "$(signed_digest "$work/odd.signed.exe")"
# So does the release.
"$top/script/release" "$build" >/dev/null
python3 -m zipfile -e "$build"/release/launchers-*.zip "$work/release"
for name in startproduct startsetup; do
    cmp "$build/signed/$name.exe" "$work"/release/launchers-*/"$name.exe"
done
if grep -rqF -- "$LAUNCHER_SIGN_PASSWORD" "$build"; then
    echo "the build holds the password" >&2
    exit 1
fi

setup=$tree/$("$top/cmake/target" "$build" SETUP_TARGET) product=$tree/$("$top/cmake/target" "$build" PRODUCT_TARGET)
mkdir -p "$(dirname "$product")" "$(dirname "$setup")"
cp "$program" "$setup"
cp "$program" "$product"
cmake --install "$build" --prefix "$tree"
for name in startproduct startsetup; do
    cmp "$build/signed/$name.exe" "$tree/$name.exe"
done
rm "$setup"
if out=$(cmake --install "$build" --prefix "$tree" 2>&1); then
    echo "$out"
    echo "the install passed with a program missing" >&2
    exit 1
fi
echo "$out"
grep -qx "startsetup.exe: $setup is missing" <<<"$out"

cp "$program" "$setup"
cmake "$build" -DLAUNCHER_SIGN_PKCS12= >/dev/null
cmake --build "$build"
if [ -e "$build/signed" ]; then
    echo "signed copies outlived signing" >&2
    exit 1
fi
# Signing takes well under a second: the signed launchers in the tree may
# bear the same time as the unsigned ones.
for name in startproduct startsetup; do
    touch -r "$build/dist/$name.exe" "$tree/$name.exe"
done
cmake --install "$build" --prefix "$tree"
for name in startproduct startsetup; do
    cmp "$dist/$name.exe" "$tree/$name.exe"
done
