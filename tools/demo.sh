#!/bin/sh
# Makes a sample dictionary in a fresh folder, copies it, patches the copy
# with kanawarp, as a user patches a copy of the dictionary ATOK8 loads, and
# shows what the program printed, in UTF-8. In a UTF-8 locale the program
# writes its texts in UTF-8 wherever they go, so they go straight to the
# screen; in the C locale it writes its own Shift_JIS, so they are caught in
# files and shown converted.
# Usage: tools/demo.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kanawarp-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_dictionary" --blocks 3 "$work/ATOK8YOU.DIC"
cd "$work"
cp -p ATOK8YOU.DIC MYDICT.DIC
echo "--- kanawarp MYDICT.DIC"
status=0
if [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then
  "$build/kanawarp" MYDICT.DIC || status=$?
else
  "$build/kanawarp" MYDICT.DIC >stdout.txt 2>stderr.txt || status=$?
  echo "--- standard output:"
  iconv -f CP932 -t UTF-8 stdout.txt
  echo "--- standard error:"
  iconv -f CP932 -t UTF-8 stderr.txt
fi
echo "--- exit status: $status"
echo "--- files:"
ls -l --time-style=full-iso ATOK8YOU.DIC MYDICT.DIC MYDICT.BAK
cmp MYDICT.DIC MYDICT.BAK | sed 's/^/--- /' || true
