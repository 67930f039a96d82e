#!/bin/sh
# Makes a sample dictionary in a fresh folder, patches it with kanawarp and
# shows what the program printed, converted from Shift_JIS for a UTF-8
# terminal. Usage: tools/demo.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kanawarp-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_dictionary" --blocks 3 "$work/ATOK8YOU.DIC"
cd "$work"
echo "--- kanawarp ATOK8YOU.DIC"
status=0
"$build/kanawarp" ATOK8YOU.DIC >stdout.txt 2>stderr.txt || status=$?
echo "--- standard output:"
iconv -f CP932 -t UTF-8 stdout.txt
echo "--- standard error:"
iconv -f CP932 -t UTF-8 stderr.txt
echo "--- exit status: $status"
echo "--- files:"
ls -l --time-style=full-iso ATOK8YOU.DIC ATOK8YOU.BAK
cmp ATOK8YOU.DIC ATOK8YOU.BAK | sed 's/^/--- /' || true
