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

# settings_lines BUILD: the lines of BUILD.txt that BUILD's settings should
# give, from its cache and its pictures as they lie on disk: each target as
# given, each picture by its SHA-256 and its name from the folder it lies
# in (a folder of sizes by each of its PNGs), or "default".
settings_lines() {
    local build=$1 setting value file
    for setting in PRODUCT_TARGET SETUP_TARGET PRODUCT_EMBLEM SETUP_PICTURE; do
        value=$(sed -n "s/^$setting:[A-Z]*=//p" "$build/CMakeCache.txt")
        case $setting in
            *_TARGET) echo "$setting: $value" ;;
            *)
                [ -n "$value" ] || { echo "$setting: default"; continue; }
                if [ -d "$value" ]; then
                    for file in $(cd "$value" && ls -- *.png | LC_ALL=C sort); do
                        echo "$setting: sha256 $(sha256sum <"$value/$file" | cut -c1-64) $(basename "$value")/$file"
                    done
                else
                    echo "$setting: sha256 $(sha256sum <"$value" | cut -c1-64) $(basename "$value")"
                fi ;;
        esac
    done
}

# check_build_txt BUILD RELEASED: RELEASED/BUILD.txt holds the lines of
# BUILD's settings, each ended by CR LF for Notepad.
check_build_txt() {
    local build=$1 released=$2
    [ -f "$released/BUILD.txt" ] || { echo "the release holds no BUILD.txt"; return 1; }
    if grep -qv $'\r$' "$released/BUILD.txt"; then
        echo "BUILD.txt has a line not ended by CR LF"
        return 1
    fi
    diff <(settings_lines "$build") <(tr -d '\r' <"$released/BUILD.txt" | grep -E '^(PRODUCT|SETUP)_[A-Z]+: ') || {
        echo "BUILD.txt does not hold the settings of $build (<)"
        return 1
    }
}
