#!/usr/bin/env bash
# Makes every download of the commit checked out here, in OUTDIR:
#   kanawarp-VERSION.tar.gz                the source
#   kanawarp_VERSION_ARCH.deb              the Debian package
#   kanawarp-VERSION-windows-x86_64.zip    kanawarp.exe, kanawarp.txt, LICENSE.txt
#   kanawarp-VERSION-msdos.zip             KANAWARP.COM, KANAWARP.TXT, LICENSE.TXT
#   kanawarp-VERSION-msdos.img             a 1.44 MB floppy with the same three
#   kanawarp-VERSION-pc98.hdm              a PC-98 2HD floppy (1.25 MB) with
#                                          the same three, raw
#   kanawarp-VERSION-pc98.d88, .fdi        the same 2HD floppy in the D88 and
#                                          FDI formats of PC-98 emulators
#   kanawarp-VERSION-web.html              the web page, with kanawarp.wasm
#                                          inlined
#   SHA256SUMS                             the checksums of all of them
# It builds the commit's tree, exported into a temporary folder, so nothing
# but what is committed gets in; it refuses a tree with uncommitted changes.
# Two runs on one commit give the same bytes, wherever they run and under
# any umask: every time stamp is the commit's (or SOURCE_DATE_EPOCH's), and
# nothing of the machine, the folders or the clock reaches the files.
# It installs nothing; doc/developing.md lists the Debian packages it needs.
# Usage: tools/release.sh OUTDIR
set -euo pipefail

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: tools/release.sh OUTDIR"
source=$(cd "$(dirname "$0")/.." && pwd)
out=$1
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  fail "$out is not empty"
fi

# Each tool, with the Debian package that has it.
missing=()
for tool_package in cmake:cmake g++:g++ git:git gzip:gzip iconv:libc-bin \
  zip:zip mformat:mtools mcopy:mtools dd:coreutils sha256sum:coreutils \
  dpkg-shlibdeps:dpkg-dev file:file \
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 base64:coreutils \
  clang++-14:clang-14 wasm-ld-14:lld-14; do
  command -v "${tool_package%%:*}" >/dev/null ||
    missing+=("${tool_package#*:}")
done
# The WebAssembly module's C library and the compiler's runtime for it.
[ -f /usr/lib/wasm32-wasi/libc.a ] || missing+=(wasi-libc)
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a" \
  >/dev/null || missing+=(libclang-rt-14-dev-wasm32)
[ ${#missing[@]} -eq 0 ] ||
  fail "missing tools; install the Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"

# What must not differ from one run or machine to the next: the modes of
# what is made, the time zone of the FAT and zip times (local times, both),
# the collation of sorted names, and no user settings of git or mtools.
umask 022
export TZ=UTC LC_ALL=C
export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
git_plain=(git -C "$source" -c core.autocrlf=false -c core.eol=lf
  -c core.attributesFile=/dev/null -c tar.umask=0022)

"${git_plain[@]}" rev-parse --verify -q HEAD >/dev/null || fail "no commit here"
changes=$("${git_plain[@]}" status --porcelain --untracked-files=no) ||
  fail "git cannot tell the state of the tree"
[ -z "$changes" ] ||
  fail "the tree has uncommitted changes; commit them or stash them first"
commit=$("${git_plain[@]}" rev-parse HEAD)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$("${git_plain[@]}" log -1 --format=%ct "$commit")
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is no number"
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/kanawarp-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
# Runs a command with its output in a log, shown only when it fails.
quietly() {
  "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "failed: $*"
  }
}

# The commit's tree, exported as it is committed: files 644, programs 755,
# for root as for anyone else.
tree=$work/tree
mkdir "$tree"
"${git_plain[@]}" archive --format=tar "$commit" |
  tar -x --no-same-owner --no-same-permissions -C "$tree"
# The build folders are temporary and differ from run to run: keep their
# names out of anything compiled.
export CXXFLAGS="-ffile-prefix-map=$work=."
jobs=$(nproc)

echo "--- Linux: the program and its Debian package"
linux=$work/linux
quietly cmake -S "$tree" -B "$linux" -DCMAKE_BUILD_TYPE=Release \
  -DKANAWARP_TESTS=OFF -DKANAWARP_BENCH=OFF -DKANAWARP_HARDENING=ON \
  ${KANAWARP_PACKAGE_MAINTAINER:+"-DKANAWARP_PACKAGE_MAINTAINER=$KANAWARP_PACKAGE_MAINTAINER"}
# The version, as the build read it from the program's revision keyword.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || fail "the build tells no version"
quietly cmake --build "$linux" -j "$jobs"
(cd "$linux" && quietly cpack -G DEB)
debs=("$linux"/kanawarp_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"

echo "--- Windows: kanawarp.exe"
# Linked stripped (-s): no symbols and no debugging sections, a third of
# the size. The linker leaves the header's time out (the toolchain's
# --no-insert-timestamp), which strip run after it would write in.
windows=$work/windows
quietly cmake -S "$tree" -B "$windows" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
  -DKANAWARP_TESTS=OFF -DKANAWARP_BENCH=OFF
quietly cmake --build "$windows" -j "$jobs" --target kanawarp

echo "--- MS-DOS: KANAWARP.COM"
dos=$work/dos
quietly cmake -S "$tree" -B "$dos" \
  -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/msdos-i386.cmake" -DKANAWARP_TESTS=OFF
quietly cmake --build "$dos" -j "$jobs" --target kanawarp kanawarp_boot_sectors

echo "--- the web page: kanawarp.wasm and kanawarp.html"
wasi=$work/wasi
quietly cmake -S "$tree" -B "$wasi" \
  -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/wasm32-wasi.cmake" -DKANAWARP_TESTS=OFF
quietly cmake --build "$wasi" -j "$jobs" --target kanawarp_web_page

staged=$work/out
mkdir "$staged"

echo "--- the source: kanawarp-$version.tar.gz"
# The exported tree under one folder, with fixed names, order, owners and
# times; gzip -n keeps the name and time out of its own header.
tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mode=go-w --mtime="@$SOURCE_DATE_EPOCH" --transform="s,^tree,kanawarp-$version," \
  -C "$work" -cf - tree | gzip -9n >"$staged/kanawarp-$version.tar.gz"

cp "${debs[0]}" "$staged/"

# A text file with CR LF line ends, the version filled in where it reads
# @VERSION@.
crlf_text() {
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1"
}

# The Windows guide is UTF-8 with a byte order mark: Notepad, which opens a
# .txt file on double-click, reads it right by the mark on every Windows
# since 2000, whatever the system's code page, where Shift_JIS (code page
# 932) would read right only on a Japanese Windows. CR LF for the Notepad
# of Windows before 10.
windows_files=$work/windows-files
mkdir "$windows_files"
cp "$windows/kanawarp.exe" "$windows_files/kanawarp.exe"
{ printf '\357\273\277'; crlf_text "$tree/doc/guide-windows.txt"; } \
  >"$windows_files/kanawarp.txt"
crlf_text "$tree/LICENSE" >"$windows_files/LICENSE.txt"

# The MS-DOS guide is Shift_JIS with CR LF, as TYPE shows it on a PC-98 or
# DOS/V; iconv fails on any character that code page 932 lacks.
dos_files=$work/dos-files
mkdir "$dos_files"
cp "$dos/KANAWARP.COM" "$dos_files/KANAWARP.COM"
crlf_text "$tree/doc/guide-msdos.txt" | iconv -f UTF-8 -t CP932 \
  >"$dos_files/KANAWARP.TXT"
crlf_text "$tree/LICENSE" >"$dos_files/LICENSE.TXT"

# The files of a zip: the same mode and time each, the time the commit's.
chmod 644 "$windows_files"/* "$dos_files"/*
touch -d "@$SOURCE_DATE_EPOCH" "$windows_files"/* "$dos_files"/*

# -X: no extra fields (owner, Unix times), only the DOS time, which TZ=UTC
# fixes; -D: no folder entries; names in sorted order.
make_zip() {
  local zip_file=$1 folder=$2
  (cd "$folder" && ls | sort | zip -X -D -9 -q "$zip_file" -@)
}
echo "--- Windows: kanawarp-$version-windows-x86_64.zip"
make_zip "$staged/kanawarp-$version-windows-x86_64.zip" "$windows_files"
echo "--- MS-DOS: kanawarp-$version-msdos.zip"
make_zip "$staged/kanawarp-$version-msdos.zip" "$dos_files"

# The floppies: FAT12 with a fixed volume serial number each; mtools takes
# the time of the volume label from SOURCE_DATE_EPOCH and, with -m, each
# file's from the file. The first sector gets a boot sector of our own (of
# the DOS build), which says on a machine started from the disk that it is
# no system disk: its jump before the file system's values that mformat
# wrote there (the OEM name and the BPB, bytes 3 to 61), its code and
# signature after them.
make_floppy() {
  local image=$1 boot=$2
  shift 2
  quietly mformat -C -i "$image" "$@" ::
  [ "$(stat -c %s "$boot")" -eq 512 ] || fail "$boot is not 512 bytes"
  quietly dd if="$boot" of="$image" bs=1 count=3 conv=notrunc
  quietly dd if="$boot" of="$image" bs=1 skip=62 seek=62 count=450 conv=notrunc
  for name in KANAWARP.COM KANAWARP.TXT LICENSE.TXT; do
    quietly mcopy -m -i "$image" "$dos_files/$name" "::/$name"
  done
}
echo "--- MS-DOS: kanawarp-$version-msdos.img"
make_floppy "$staged/kanawarp-$version-msdos.img" "$dos/IBMBOOT.BIN" \
  -f 1440 -v KANAWARP -N 4B570120
# The PC-98's own high-density disk, which every PC-98 drive reads: 77
# cylinders, 2 heads, 8 sectors of 1024 bytes; 1 sector a cluster, 1
# reserved, 192 root entries (6 sectors), media byte FE, as its MS-DOS
# formats it.
echo "--- MS-DOS: kanawarp-$version-pc98.hdm, .d88 and .fdi"
pc98_image=$staged/kanawarp-$version-pc98
make_floppy "$pc98_image.hdm" "$dos/PC98BOOT.BIN" \
  -t 77 -h 2 -s 8 -S 3 -m 0xfe -c 1 -r 6 -v KANAWARP -N 4B579801
for format in d88 fdi; do
  quietly "$linux/pc98_floppy" "$format" "$pc98_image.hdm" "$pc98_image.$format"
done

cp "$wasi/kanawarp.html" "$staged/kanawarp-$version-web.html"

(cd "$staged" && sums=$(ls | sort | xargs sha256sum --) && echo "$sums" >SHA256SUMS)
chmod 644 "$staged"/*

mkdir -p "$out"
mv "$staged"/* "$out/"
echo "--- in $out, from commit $commit:"
cat "$out/SHA256SUMS"
