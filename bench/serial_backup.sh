#!/bin/sh
# Whole-program backup time over a 9600-baud serial line: `kqsim serve --pty
# --baud 9600 --pace-bps 9600` carries every byte both ways at the line's
# pace (10 bits a byte, 8N1), and a full backup (every setting) through
# serial:/dev/pts/N?baud=9600 must take at most
#
#   1.2 x (bits on the line / 9600) + exchanges x 2 ms (the port object's grace)
#
#   bench/serial_backup.sh KQSTGSAV KQSIM [RUNS]
#
# The backup runs RUNS times (default 3); the bytes each way are what the
# simulator reports it carried, divided by the runs; the median time is held
# to the bound. Exchanges as backup_exchanges.sh counts them (one per queried
# setting row, 2 function-support queries, identity A and E, the model name)
# plus the one-byte status query that opening the port makes.
set -eu
KQSTGSAV=$1
KQSIM=$2
runs=${3:-3}
baud=9600
bits_per_byte=10
grace_ms=2
. "$(dirname "$0")/sim_common.sh"

"$KQSIM" init "$work/a.json" --seed 9 >/dev/null
log="$work/pty.serve"
: >"$log"  # made here: the server's shell may not have opened it yet when sed looks
"$KQSIM" serve --pty --state "$work/a.json" --baud $baud --pace-bps $baud \
  --restart-ms 200 >"$log" 2>&1 &
pty_pid=$!
server_pids="$server_pids $pty_pid"
tty=$(await_line "$log" 's/^serving on \(.*\)$/\1/p')
[ -n "$tty" ] || { cat "$log" >&2; die "kqsim serve --pty did not start"; }
port="serial:$tty?baud=$baud"

echo "run  elapsed_ms"
: >"$work/times"
run=1
while [ "$run" -le "$runs" ]; do
  "$KQSTGSAV" backup --port "$port" -o "$work/a.BAK" --json >"$work/result.json" ||
    { cat "$work/result.json" >&2; die "backup failed"; }
  elapsed=$(json_number elapsed_ms "$work/result.json")
  printf '%3d  %10d\n' "$run" "$elapsed"
  echo "$elapsed" >>"$work/times"
  run=$((run + 1))
done

kill "$pty_pid"
wait "$pty_pid" 2>/dev/null || true
server_pids=""
carried=$(sed -n 's/^the line carried \([0-9]*\) bytes in and \([0-9]*\) bytes out$/\1 \2/p' "$log")
[ -n "$carried" ] || { cat "$log" >&2; die "kqsim did not report the bytes it carried"; }
set -- $carried
bytes_in=$(($1 / runs))
bytes_out=$(($2 / runs))

"$KQSTGSAV" info "$work/a.BAK" --json >"$work/info.json"
commands=$(grep -c '"name":' "$work/info.json")
fixed=$(grep -c '"name": "\(enter\|leave\) setting mode"' "$work/info.json")
exchanges=$((commands - fixed + 2 + 2 + 1 + 1))

line_ms=$(awk -v i="$bytes_in" -v o="$bytes_out" -v b="$bits_per_byte" -v r="$baud" \
  'BEGIN { printf "%.1f", (i + o) * b * 1000 / r }')
bound_ms=$(awk -v l="$line_ms" -v n="$exchanges" -v g="$grace_ms" \
  'BEGIN { printf "%.1f", 1.2 * l + n * g }')
median=$(sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "bytes per backup: $bytes_in in, $bytes_out out; exchanges: $exchanges"
echo "line time: ($bytes_in + $bytes_out) x $bits_per_byte bits / $baud = $line_ms ms"
echo "bound: 1.2 x $line_ms ms + $exchanges x $grace_ms ms = $bound_ms ms"
awk -v e="$median" -v l="$line_ms" -v bound="$bound_ms" \
  'BEGIN { printf "median: %d ms = %.2f x line time (bound %.1f ms)\n", e, e / l, bound }'
awk -v e="$median" -v bound="$bound_ms" 'BEGIN { exit !(e <= bound) }' ||
  die "the median backup took longer than its bound of $bound_ms ms"
echo "ok"
