#!/bin/sh
# Writes OUTPUT, a C++ file with the Unicode character of every byte and
# every pair of bytes of code page 932, as the host's iconv converts them:
# wasi-libc has no converter for it, and the module's texts must read as
# those of the program on Linux. A byte or pair that iconv refuses is
# NO_CHARACTER. Needs iconv, awk and od.
# Usage: make_shift_jis_table.sh OUTPUT
set -eu
[ $# -eq 1 ] || { echo "usage: make_shift_jis_table.sh OUTPUT" >&2; exit 2; }
output=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/shift-jis-table.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# Each byte, then each lead byte with each byte that may follow it, one to
# a line; iconv -c leaves the line of what it refuses empty, so the lines
# stay in step. The line feed itself goes as a space, and is put back.
# The test of the table (tests/wasi/) asks iconv of each once more.
awk 'BEGIN {
  for (b = 0; b < 256; ++b) printf("%c\n", b == 10 ? 32 : b);
  for (lead = 129; lead <= 252; ++lead) {
    if (lead > 159 && lead < 224) continue;
    for (trail = 64; trail <= 252; ++trail) printf("%c%c\n", lead, trail);
  }
}' >"$work/in"
iconv -c -f CP932 -t UTF-8 <"$work/in" >"$work/out" || true

# The output's bytes in hex, decoded from UTF-8 line by line.
od -An -v -tu1 "$work/out" | awk -v lines=11596 '
function finish() {
  if (count >= lines) { bad = 1; return }
  value[count++] = have ? point : -1
  have = 0; point = 0; need = 0
}
{
  for (i = 1; i <= NF; ++i) {
    b = $i + 0
    if (need > 0) { point = point * 64 + (b - 128); --need; continue }
    if (b == 10) { finish(); continue }
    if (have) { bad = 1 }  # more than one character on a line
    have = 1
    if (b < 128) point = b
    else if (b < 224) { point = b - 192; need = 1 }
    else if (b < 240) { point = b - 224; need = 2 }
    else { bad = 1 }
  }
}
END {
  if (bad || count != lines) {
    print "make_shift_jis_table.sh: iconv gave " count " lines for " lines > "/dev/stderr"
    exit 1
  }
  value[10] = 10
  # Where iconv refused a pair for its first byte alone, the line holds the
  # second byte as a character of its own, which no pair of code page 932 is.
  for (k = 256; k < lines; ++k) {
    trail = 64 + (k - 256) % 189
    if (value[k] >= 0 && value[k] == value[trail]) value[k] = -1
  }
  print "// Made at build time by platform/wasi/make_shift_jis_table.sh from the"
  print "// host'"'"'s iconv: do not edit."
  print "#include \"platform/wasi/shift_jis_table.h\""
  print ""
  print "namespace platform::wasi {"
  print ""
  print "const uint16_t SINGLE_BYTE_CHARACTERS[256] = {"
  for (k = 0; k < 256; ++k) {
    printf("%s0x%04X,%s", k % 8 == 0 ? "    " : " ",
           value[k] < 0 ? 65535 : value[k], k % 8 == 7 ? "\n" : "")
  }
  print "};"
  print ""
  print "const uint16_t DOUBLE_BYTE_CHARACTERS[LEAD_BYTE_COUNT * TRAIL_BYTE_COUNT] = {"
  for (k = 256; k < lines; ++k) {
    j = k - 256
    printf("%s0x%04X,%s", j % 8 == 0 ? "    " : " ",
           value[k] < 0 ? 65535 : value[k], j % 8 == 7 ? "\n" : "")
  }
  if ((lines - 256) % 8 != 0) print ""
  print "};"
  print ""
  print "}  // namespace platform::wasi"
}' >"$output.new"
mv "$output.new" "$output"
