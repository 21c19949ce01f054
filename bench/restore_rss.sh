#!/bin/sh
# Peak memory of one kqstgsav process restoring a backup whose logo is 1 MiB
# onto a simulated printer on loopback: the "Maximum resident set size" that
# /usr/bin/time -v reports must stay below 10 MB.
#
#   bench/restore_rss.sh KQSTGSAV KQSIM
#
# The restore sends the logo in 1024-byte pieces with the mandated 200 ms
# after each, so it takes about three and a half minutes.
set -eu
KQSTGSAV=$1
KQSIM=$2
limit_kb=10240
. "$(dirname "$0")/sim_common.sh"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (GNU time)"

"$KQSIM" init "$work/a.json" --seed 3 >/dev/null
"$KQSIM" init "$work/b.json" >/dev/null
serve "$work/a.json" 200
port_a=$served_port
serve "$work/b.json" 200
port_b=$served_port

bit_image_logo 1024 128 "$work/logo.klg"  # 1024 x 128 x 8 bytes = 1 MiB of dots
"$KQSTGSAV" backup --port "tcp:127.0.0.1:$port_a" -o "$work/big.BAK" \
  --logo "$work/logo.klg" -q >/dev/null || die "backup failed"
echo "backup file: $(wc -c <"$work/big.BAK") bytes"

/usr/bin/time -v -o "$work/time.txt" \
  "$KQSTGSAV" restore --port "tcp:127.0.0.1:$port_b" "$work/big.BAK" --json \
  >"$work/result.json" || { cat "$work/result.json" >&2; die "restore failed"; }
rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): \([0-9]*\)$/\1/p' \
  "$work/time.txt")
wall=$(sed -n "s/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p" "$work/time.txt")
echo "restore: elapsed_ms $(json_number elapsed_ms "$work/result.json")," \
  "waited_ms $(json_number waited_ms "$work/result.json"), wall $wall"
echo "maximum resident set size: $rss_kb kB (limit $limit_kb kB)"
[ "$rss_kb" -lt "$limit_kb" ] || die "the restore used $rss_kb kB"
echo "ok"
