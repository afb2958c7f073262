# Sourced by the release tests.

# extract BUILD DEST: checks BUILD/release/SHA256SUMS, extracts the zip it
# names into DEST, emptied first, as a distributor would, and prints the
# folder that the zip holds.
extract() {
    local release=$1/release dest=$2 zip
    if [ ! -f "$release/SHA256SUMS" ]; then
        echo "no release in $release: script/test makes one, or run script/release after the build" >&2
        return 1
    fi
    [ "$(wc -l <"$release/SHA256SUMS")" -eq 1 ] || {
        echo "$release/SHA256SUMS lists more than the zip" >&2
        return 1
    }
    (cd "$release" && sha256sum --strict --quiet -c SHA256SUMS) >&2 || return 1
    zip=$(cut -c67- "$release/SHA256SUMS")
    rm -rf "$dest"
    mkdir -p "$dest"
    python3 -m zipfile -e "$release/$zip" "$dest" || return 1
    echo "$dest/${zip%.zip}"
}
