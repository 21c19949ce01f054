#!/bin/sh
# Whole-program backup time over TCP on loopback against the number of
# exchanges it makes: a full backup (every setting) must take at most 1.5
# times (exchanges x (bare exchange + grace time)), the bare exchange being
# measured in the same run by port_exchange_bench (BM_Bare_Tcp: the query
# written and its reply read on the raw stream) and the grace time 2 ms.
#
#   bench/backup_exchanges.sh KQSTGSAV KQSIM PORT_EXCHANGE_BENCH [RUNS]
#
# The backup runs RUNS times (default 5); the median is held to the bound, so
# that one run slowed down by other work on the machine does not decide.
#
# Exchanges counted: one per queried setting row (the rows whose commands
# are in the file, enter and leave setting mode left out), the two
# function-support queries (0E 5C, 62 06), the identity queries A and E,
# and the model-name query. The status queries that open the port are one
# byte each and not counted, which only makes the bound tighter.
set -eu
KQSTGSAV=$1
KQSIM=$2
BENCH=$3
runs=${4:-5}
grace_ms=2
. "$(dirname "$0")/sim_common.sh"

"$KQSIM" init "$work/a.json" --seed 9 >/dev/null
serve "$work/a.json" 200
port=$served_port

"$BENCH" --benchmark_filter='^BM_Bare_Tcp' --benchmark_format=json \
  >"$work/bench.json" 2>/dev/null || die "port_exchange_bench failed"
bare_us=$(sed -n 's/^ *"real_time": \([0-9.e+-]*\),*$/\1/p' "$work/bench.json" | head -n 1)
[ -n "$bare_us" ] || die "no BM_Bare_Tcp time"
bare_us=$(awk -v b="$bare_us" 'BEGIN { printf "%.1f", b }')

"$KQSTGSAV" backup --port "tcp:127.0.0.1:$port" -o "$work/a.BAK" -q >/dev/null ||
  die "backup failed"
"$KQSTGSAV" info "$work/a.BAK" --json >"$work/info.json"
commands=$(grep -c '"name":' "$work/info.json")
fixed=$(grep -c '"name": "\(enter\|leave\) setting mode"' "$work/info.json")
exchanges=$((commands - fixed + 2 + 2 + 1))
bound_ms=$(awk -v n="$exchanges" -v b="$bare_us" -v g="$grace_ms" \
  'BEGIN { printf "%.1f", 1.5 * n * (b / 1000 + g) }')
echo "bare exchange: $bare_us us; exchanges: $exchanges; bound: 1.5 x $exchanges x" \
  "($bare_us us + $grace_ms ms) = $bound_ms ms"

echo "run  elapsed_ms  per_exchange_ms  ratio_to_bound"
: >"$work/times"
run=1
while [ "$run" -le "$runs" ]; do
  "$KQSTGSAV" backup --port "tcp:127.0.0.1:$port" -o "$work/a.BAK" --json \
    >"$work/result.json" || { cat "$work/result.json" >&2; die "backup failed"; }
  elapsed=$(json_number elapsed_ms "$work/result.json")
  awk -v r="$run" -v e="$elapsed" -v n="$exchanges" -v bound="$bound_ms" \
    'BEGIN { printf "%3d  %10d  %15.3f  %14.2f\n", r, e, e / n, e / bound }'
  echo "$elapsed" >>"$work/times"
  run=$((run + 1))
done
median=$(sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median: $median ms (bound $bound_ms ms)"
awk -v e="$median" -v bound="$bound_ms" 'BEGIN { exit !(e <= bound) }' ||
  die "the median backup took longer than its bound of $bound_ms ms"
echo "ok"
