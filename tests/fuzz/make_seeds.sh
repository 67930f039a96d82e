#!/bin/sh
# Writes the fuzzer's seed corpus: small dictionaries of our own making, one
# for each shape the patch tells apart.
# Usage: tests/fuzz/make_seeds.sh MAKE_SAMPLE_DICTIONARY CORPUS_DIR
set -eu
make_sample=$1
corpus=$2
mkdir -p "$corpus"
seed() {
  name=$1
  shift
  "$make_sample" --block-size 16 "$@" "$corpus/$name"
}
seed no_blocks --blocks 0
seed one_block --blocks 1
seed three_blocks --blocks 3
seed shift_0011 --blocks 1 --first-shift 0x11
seed shift_0012 --blocks 2 --first-shift 0x12
seed no_end_marker --blocks 2 --no-end-marker
seed marked --blocks 1 --marked
seed foreign --blocks 1 --foreign
