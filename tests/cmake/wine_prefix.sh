#!/bin/sh
# Prepares and removes the Wine prefix that the end-to-end tests of
# kanawarp.exe run in.
#
#   wine_prefix.sh setup FOLDER WINE WINESERVER SETARCH
#   wine_prefix.sh remove FOLDER WINESERVER
#
# FOLDER gets a fresh prefix (FOLDER/prefix) and a Japanese locale of our
# own (FOLDER/locale), so that Wine's ANSI and console code pages are 932,
# as on a Japanese Windows, without touching the system's locales. The
# first start of a prefix prints notices of its own; it happens here, so
# the tests see only what the program writes.
set -eu
action=$1
folder=$2

export WINEPREFIX="$folder/prefix"
export WINEDEBUG=-all
export LOCPATH="$folder/locale"
export LANG=ja_JP.UTF-8
unset LC_ALL DISPLAY WAYLAND_DISPLAY

case $action in
setup)
  wine=$3
  wineserver=$4
  setarch=$5  # Wine starts without a random heap (tests/cmake/wine_tests.cmake)
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$folder"
  mkdir -p "$WINEPREFIX" "$LOCPATH"
  localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8"
  # No Mono or Gecko: the program needs neither, and fetching them would
  # ask for a display.
  if ! WINEDLLOVERRIDES="mscoree,mshtml=" "$setarch" -R "$wine" wineboot -i \
      </dev/null >"$folder/wineboot.log" 2>&1; then
    cat "$folder/wineboot.log" >&2
    exit 1
  fi
  "$wineserver" -w
  # One server for the whole run, kept while the tests start program after
  # program: a client that comes just as a server leaves is refused. It
  # leaves a minute after the last program, should the removal never come.
  "$wineserver" -p60 </dev/null >/dev/null 2>&1
  ;;
remove)
  wineserver=$3
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$folder"
  ;;
*)
  echo "usage: $0 setup FOLDER WINE WINESERVER | remove FOLDER WINESERVER" >&2
  exit 2
  ;;
esac
