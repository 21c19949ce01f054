#!/bin/sh
# Checksum read speed: `kqstgsav info` on a 256 MiB backup file (a bit-image
# logo of 4096 x 8192 x 8 bytes and a simulated printer's settings) must take
# at most 1.5 times as long as `cksum` on the same file, measured in the same
# run. Both read the whole file (from the page cache after the first run) and
# checksum every byte of it; the check before every restore reads the data
# area the same way `info` does.
#
#   bench/info_checksum.sh KQSTGSAV KQSIM [RUNS]
#
# After one warm-up run of each, the two run in turn RUNS times (default 7),
# and each pair gives a ratio info/cksum, so that the machine's speed
# drifting between pairs does not decide; the median ratio is held to the
# bound. Prints one line per pair and the medians; exits 1 when the bound is
# missed. Needs about 600 MB in $TMPDIR (or /tmp) while it runs.
set -eu
KQSTGSAV=$1
KQSIM=$2
runs=${3:-7}
bound=1.5
. "$(dirname "$0")/sim_common.sh"

# put_bytes FILE OFFSET OCTAL-ESCAPES: overwrites bytes of FILE in place.
put_bytes() {
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
# le32 N: the four bytes of N, little-endian, as octal escapes for printf.
le32() {
  printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}

# A sound backup file: the header and settings block of a real backup of a
# simulated printer, with a logo block put in front of the settings (the
# delete-all-graphics command and the logo file), the header's logo fields
# set, and the checksum that kqstgsav computes for it written in.
"$KQSIM" init "$work/printer.json" --seed 3 >/dev/null
"$KQSTGSAV" backup --port "sim:$work/printer.json" --no-logo -o "$work/settings.BAK" -q \
  >/dev/null || die "backup failed"
bit_image_logo 4096 8192 "$work/logo.klg"
logo_size=$((10 + $(wc -c <"$work/logo.klg")))
{
  head -c 256 "$work/settings.BAK"
  printf '\035\050\114\005\000\060\101\103\114\122'
  cat "$work/logo.klg"
  tail -c +257 "$work/settings.BAK"
} >"$work/big.BAK"
rm -f "$work/logo.klg"
put_bytes "$work/big.BAK" 120 '\002'                      # logo kind: bit image
put_bytes "$work/big.BAK" 124 "$(le32 "$logo_size")"      # logo size
"$KQSTGSAV" info "$work/big.BAK" --json >"$work/info.json" 2>/dev/null || true
checksum=$(json_number checksum_computed "$work/info.json")
[ -n "$checksum" ] || { cat "$work/info.json" >&2; die "kqstgsav info computed no checksum"; }
put_bytes "$work/big.BAK" 136 "$(le32 "$checksum")"       # checksum
"$KQSTGSAV" info "$work/big.BAK" >"$work/info.txt" ||
  { cat "$work/info.txt" >&2; die "the file made for the benchmark is not sound"; }
size=$(wc -c <"$work/big.BAK")
echo "backup file: $size bytes ($logo_size of logo, checksum $checksum)"

# elapsed_us COMMAND...: wall microseconds of one run; its output is dropped.
elapsed_us() {
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; die "failed: $*"; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

elapsed_us "$KQSTGSAV" info "$work/big.BAK" >/dev/null
elapsed_us cksum "$work/big.BAK" >/dev/null
: >"$work/info_ms"
: >"$work/cksum_ms"
: >"$work/ratios"
echo "run  info_ms  cksum_ms  ratio"
run=1
while [ "$run" -le "$runs" ]; do
  a=$(elapsed_us "$KQSTGSAV" info "$work/big.BAK")
  b=$(elapsed_us cksum "$work/big.BAK")
  awk -v r="$run" -v a="$a" -v b="$b" 'BEGIN { printf "%3d  %7.1f  %8.1f  %5.2f\n", r, a / 1000, b / 1000, a / b }'
  awk -v a="$a" 'BEGIN { printf "%.1f\n", a / 1000 }' >>"$work/info_ms"
  awk -v b="$b" 'BEGIN { printf "%.1f\n", b / 1000 }' >>"$work/cksum_ms"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/ratios"
  run=$((run + 1))
done
m_info=$(median <"$work/info_ms")
m_cksum=$(median <"$work/cksum_ms")
m_ratio=$(median <"$work/ratios")
echo "median: info $m_info ms, cksum $m_cksum ms, ratio $m_ratio (bound $bound)"
awk -v r="$m_ratio" -v b="$bound" 'BEGIN { exit !(r <= b) }' ||
  die "kqstgsav info took more than $bound times as long as cksum"
echo "ok"
