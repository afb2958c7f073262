#!/bin/bash
# fixtures.sh OUT X86_EXE X86_64_EXE DLL: the files check_tree.sh puts in
# trees, one for each kind of target, named after the kind.
set -e
out=$1
rm -rf "$out"
mkdir -p "$out"
cp "$2" "$out/x86"
cp "$3" "$out/x86-64"
cp "$4" "$out/dll"
# No ARM64 compiler here: the x86-64 program with its header's machine
# field changed serves, since only the header is read.
cp "$3" "$out/arm64"
pe=$(od -An -tu4 -j60 -N4 "$3")
printf '\x64\xaa' | dd of="$out/arm64" bs=1 seek=$((pe + 4)) conv=notrunc status=none
echo "not a program" >"$out/text"
# Starts like a program, but has no PE header where the MZ header points.
printf 'MZ%058d\xff\xff\xff\x7f' 0 >"$out/mz"
