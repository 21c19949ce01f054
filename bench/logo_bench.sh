#!/bin/sh
# Logo conversion speed: kqstgsav turns a 4000 x 3000 photo-sized PNG into a
# logo file (decode, scale down to 512 dots, Floyd-Steinberg dither, encode)
# and must take less time than ImageMagick's convert doing the same resize
# and dither of the same PNG on this machine.
#
#   bench/logo_bench.sh KQSTGSAV [RUNS]
#
# KQSTGSAV should be a Release build. Each program runs RUNS times (default
# 5); the medians of the wall times are compared. Prints one line per run
# and a verdict; exits 1 when kqstgsav is not faster, 2 when a tool is
# missing or a step fails.
set -eu
KQSTGSAV=$1
runs=${2:-5}

die() {
  echo "logo_bench: $*" >&2
  exit 2
}
convert -version 2>/dev/null | grep -q ImageMagick ||
  die "ImageMagick's convert is needed (apt-get install imagemagick)"
[ -x /usr/bin/time ] || die "/usr/bin/time is needed (apt-get install time)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# A photo-like picture: fractal plasma, 8 bits a channel, RGB.
convert -seed 42 -size 4000x3000 plasma:fractal -depth 8 "$work/photo.png" ||
  die "cannot make the test picture"
echo "picture: 4000 x 3000, $(wc -c <"$work/photo.png") bytes of PNG"

# Wall seconds of one run of the command.
seconds() {
  /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; die "failed: $*"; }
  cat "$work/time"
}

median() {
  tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=""
theirs=""
run=1
echo "run  kqstgsav_s  convert_s"
while [ "$run" -le "$runs" ]; do
  a=$(seconds "$KQSTGSAV" logo make "$work/photo.png" -o "$work/photo.klg" \
    --width 512 --dither floyd-steinberg)
  b=$(seconds convert "$work/photo.png" -resize 512x -colorspace Gray \
    -dither FloydSteinberg -monochrome "$work/photo.pbm")
  printf '%3d  %10s  %9s\n' "$run" "$a" "$b"
  ours="$ours $a"
  theirs="$theirs $b"
  run=$((run + 1))
done

"$KQSTGSAV" logo info "$work/photo.klg"
m_ours=$(echo "$ours" | median)
m_theirs=$(echo "$theirs" | median)
echo "median: kqstgsav logo make ${m_ours} s, convert ${m_theirs} s"
if awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { exit !(a < b) }'; then
  echo "PASS: kqstgsav is faster"
else
  echo "FAIL: kqstgsav is not faster than convert"
  exit 1
fi
