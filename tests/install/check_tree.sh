#!/bin/bash
# check_tree.sh TOP DIST FIXTURES WORK STRICT PRODUCT SETUP: lays out in WORK
# a tree whose programs are of the kinds PRODUCT and SETUP (a file made by
# fixtures.sh, "folder" or "none"), runs cmake/CheckTree.cmake on it, and
# compares its findings and its exit status with what they should be.
set -e
top=$1 dist=$2 fixtures=$3 work=$4 strict=$5
shift 5
declare -A says=(
    [x86]="is a Windows program for x86" [x86-64]="is a Windows program for x86-64"
    [arm64]="is a Windows program for ARM64" [dll]="is a DLL, not a program"
    [text]="is not a Windows program" [mz]="is not a Windows program"
    [folder]="is a folder, not a program" [none]="is missing")
rm -rf "$work"
expected=() fails=0
for name in startproduct startsetup; do
    kind=$1
    shift
    # The target path as the launcher holds it, so that the check's own
    # list of paths is tested against the launchers.
    target=$(grep -ao 'files\\[[:print:]]*\.exe' "$dist/$name.exe" | tr '\\' /)
    file=$work/$target
    mkdir -p "$(dirname "$file")"
    case $kind in
        folder) mkdir "$file" ;;
        none) ;;
        *) cp "$fixtures/$kind" "$file" ;;
    esac
    case $kind in
        x86 | x86-64 | arm64) expected+=("-- $name.exe: $file ${says[$kind]}") ;;
        *) expected+=("$name.exe: $file ${says[$kind]}") fails=1 ;;
    esac
done
[ "$strict" = ON ] || fails=0
status=0
out=$(cmake -DTREE="$work" -DSTRICT="$strict" -P "$top/cmake/CheckTree.cmake" 2>&1) || status=$?
echo "$out"
diff <(printf '%s\n' "${expected[@]}") <(grep -E '^(-- )?start(product|setup)\.exe: ' <<<"$out")
[ $((status != 0)) = $fails ] || { echo "exit status $status" >&2; exit 1; }
