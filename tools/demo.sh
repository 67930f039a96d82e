#!/bin/sh
# Makes a sample dictionary in a fresh folder, patches it with kanawarp and
# shows what the program printed. On a terminal whose locale is UTF-8 the
# program's own texts go straight to it, in UTF-8; anywhere else the program
# writes Shift_JIS, so they are caught in files and shown converted.
# Usage: tools/demo.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kanawarp-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make_sample_dictionary" --blocks 3 "$work/ATOK8YOU.DIC"
cd "$work"
echo "--- kanawarp ATOK8YOU.DIC"
status=0
if [ -t 1 ] && [ -t 2 ] && [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then
  "$build/kanawarp" ATOK8YOU.DIC || status=$?
else
  "$build/kanawarp" ATOK8YOU.DIC >stdout.txt 2>stderr.txt || status=$?
  echo "--- standard output:"
  iconv -f CP932 -t UTF-8 stdout.txt
  echo "--- standard error:"
  iconv -f CP932 -t UTF-8 stderr.txt
fi
echo "--- exit status: $status"
echo "--- files:"
ls -l --time-style=full-iso ATOK8YOU.DIC ATOK8YOU.BAK
cmp ATOK8YOU.DIC ATOK8YOU.BAK | sed 's/^/--- /' || true
