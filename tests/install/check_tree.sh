#!/bin/bash
# check_tree.sh TOP FIXTURES WORK PRODUCT_TARGET SETUP_TARGET STRICT NAMES
# PRODUCT SETUP: lays out in WORK a tree whose programs, at the build's
# targets, are of the kinds PRODUCT and SETUP (a file made by fixtures.sh,
# "folder" or "none"), runs cmake/CheckTree.cmake on it with those targets,
# and compares its findings and its exit status with what they should be.
# NAMES is how the tree spells the targets' paths:
#   same          as the launchers do
#   title, upper, lower
#                 in another letter case: Files/Program Files/..., as trees
#                 made on Windows often are, FILES/PROGRAM FILES/..., or
#                 files/program files/tervalo/...
#   twin_files    as the launchers do, each program lying a second time
#                 beside itself under its name in another case (upper, or
#                 lower where it is upper already)
#   twin_folders  as the launchers do, with an empty folder beside each
#                 target's first one, its name in another case (FILES
#                 beside files); a target in the top folder has none
set -e
top=$1 fixtures=$2 work=$3 product_target=$4 setup_target=$5 strict=$6 names=$7
shift 7
declare -A says=(
    [x86]="is a Windows program for x86" [x86-64]="is a Windows program for x86-64"
    [arm64]="is a Windows program for ARM64" [dll]="is a DLL, not a program"
    [text]="is not a Windows program" [mz]="is not a Windows program"
    [folder]="is a folder, not a program" [none]="is missing")
spell() {
    case $names in
        title) sed -E 's/(^|[ /])([a-z])/\1\u\2/g' <<<"$1" ;;
        upper) tr a-z A-Z <<<"$1" ;;
        lower) tr A-Z a-z <<<"$1" ;;
        *) echo "$1" ;;
    esac
}
# NAME in upper case, or in lower case where it is upper already.
twin() {
    if [ "$1" = "${1^^}" ]; then echo "${1,,}"; else echo "${1^^}"; fi
}
# "is ambiguous: ..." for PATH lying twice, as it is and as its twin.
ambiguous() {
    local folder=${1%/*}/ pair
    [ "$folder" != "$1/" ] || folder=
    mapfile -t pair < <(printf '%s\n' "$1" "$folder$(twin "${1##*/}")" | LC_ALL=C sort)
    echo "is ambiguous: ${pair[0]} and ${pair[1]} differ only in letter case"
}
rm -rf "$work"
expected=() fails=0
for name in startproduct startsetup; do
    kind=$1
    shift
    target=${product_target//\\//}
    [ $name = startproduct ] || target=${setup_target//\\//}
    spelled=$(spell "$target")
    file=$work/$spelled
    mkdir -p "$(dirname "$file")"
    case $kind in
        folder) mkdir "$file" ;;
        none) ;;
        *) cp "$fixtures/$kind" "$file" ;;
    esac
    named=$work/$target says=${says[$kind]}
    [ $kind = none ] || [ "$spelled" = "$target" ] || named="$named, found as $spelled,"
    case $names in
        twin_files) [ $kind = none ] || { cp -r "$file" "$(dirname "$file")/$(twin "${file##*/}")"; says=$(ambiguous "$target"); } ;;
        twin_folders) [ "${target%%/*}" = "$target" ] || { mkdir -p "$work/$(twin "${target%%/*}")"; says=$(ambiguous "${target%%/*}"); } ;;
    esac
    case $says in
        "is a Windows program"*) expected+=("-- $name.exe: $named $says") ;;
        *) expected+=("$name.exe: $named $says") fails=1 ;;
    esac
done
[ "$strict" = ON ] || fails=0
status=0
out=$(cmake -DTREE="$work" -DSTRICT="$strict" -DPRODUCT_TARGET="$product_target" -DSETUP_TARGET="$setup_target" -P "$top/cmake/CheckTree.cmake" 2>&1) || status=$?
echo "$out"
diff <(printf '%s\n' "${expected[@]}") <(grep -E '^(-- )?start(product|setup)\.exe: ' <<<"$out")
[ $((status != 0)) = $fails ] || { echo "exit status $status" >&2; exit 1; }
