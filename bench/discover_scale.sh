#!/bin/sh
# Discovery over ranges of loopback addresses, with `kqsim fleet --addresses`
# standing printers on addresses of their own (one port for all):
#
# 1. a /22 (1022 addresses) with 100 printers spread over it, two of them of
#    another model: `kqstgsav discover --json` must list every printer once,
#    on the address the simulator put it, and nothing else. Reports the time.
# 2. a /24 where every address takes the connection and never answers (254
#    silent printers), the closest loopback comes to a network where nothing
#    answers: with the default jobs every address is probed at once, so the
#    scan must end within two time-outs (plus 50% for the machine).
#
#   bench/discover_scale.sh KQSTGSAV KQSIM [RANGE22 [RANGE24]]
#
# The ranges default to 127.0.4.0/22 and 127.0.9.0/24; the printers take a
# free port, so other programs on those addresses do not interfere.
set -eu
KQSTGSAV=$1
KQSIM=$2
range22=${3:-127.0.4.0/22}
range24=${4:-127.0.9.0/24}
timeout_ms=500
. "$(dirname "$0")/sim_common.sh"

# start_fleet DIR [OPTIONS]: serves a fleet; sets $fleet_pid and $fleet_port.
start_fleet() {
  dir=$1
  shift
  mkdir -p "$dir"
  : >"$dir/kqsim.log"
  "$KQSIM" fleet --port 0 --dir "$dir" "$@" >"$dir/kqsim.log" 2>&1 &
  fleet_pid=$!
  server_pids="$server_pids $fleet_pid"
  i=0
  while [ $i -lt 400 ] && ! grep -q '^serving ' "$dir/kqsim.log"; do
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
  done
  fleet_port=$(sed -n 's/^serving .* port \([0-9]*\), inventory .*/\1/p' "$dir/kqsim.log")
  [ -n "$fleet_port" ] || { cat "$dir/kqsim.log" >&2; die "kqsim fleet did not start"; }
}

stop_fleet() {
  kill "$fleet_pid"
  wait "$fleet_pid" || die "kqsim fleet ended with an error"
}

now_ms() { date +%s%3N; }
fail=""

echo "discover over $range22: 100 printers, 2 of another model"
dir="$work/spread"
start_fleet "$dir" --addresses "$range22" --count 100 --other-model 10,70
start=$(now_ms)
"$KQSTGSAV" discover "$range22" --port "$fleet_port" --timeout-ms "$timeout_ms" --json \
  >"$dir/found.json" 2>"$dir/found.err" || { cat "$dir/found.err" >&2; die "discover failed"; }
end=$(now_ms)
stop_fleet
# The ports the simulator served and the ports discovery found, each sorted.
sed -n 's/^printer-[0-9]*,\(tcp:[^,]*\),.*/\1/p' "$dir/inventory.csv" | sort >"$dir/served.txt"
sed -n 's/^      "port": "\(.*\)",$/\1/p' "$dir/found.json" | sort >"$dir/ports.txt"
found=$(wc -l <"$dir/ports.txt")
unique=$(sort -u "$dir/ports.txt" | wc -l)
other=$(grep -c '"supported": false' "$dir/found.json" || true)
probed=$(json_number probed "$dir/found.json")
elapsed=$(json_number elapsed_ms "$dir/found.json")
echo "  probed $probed addresses, found $found printers ($unique different, $other of another model)"
echo "  wall $((end - start)) ms (the command's own elapsed_ms: $elapsed)"
cmp -s "$dir/served.txt" "$dir/ports.txt" || fail="$fail; the printers found are not the printers served"
[ "$found" -eq 100 ] && [ "$unique" -eq 100 ] || fail="$fail; $found printers found, $unique different (100 served)"
[ "$other" -eq 2 ] || fail="$fail; $other of another model, not 2"

echo "discover over $range24: every address silent, --timeout-ms $timeout_ms"
dir="$work/silent"
silent=$(seq -s, 0 253)
start_fleet "$dir" --addresses "$range24" --silent "$silent"
start=$(now_ms)
"$KQSTGSAV" discover "$range24" --port "$fleet_port" --timeout-ms "$timeout_ms" --json \
  >"$dir/found.json" 2>"$dir/found.err" || { cat "$dir/found.err" >&2; die "discover failed"; }
end=$(now_ms)
stop_fleet
wall=$((end - start))
unanswered=$(grep -c '"tcp:' "$dir/found.json" || true)
echo "  $unanswered addresses took the connection and gave no model name; wall $wall ms" \
  "($(awk "BEGIN { printf \"%.2f\", $wall / $timeout_ms }") time-outs)"
[ "$unanswered" -eq 254 ] || fail="$fail; $unanswered silent addresses reported, not 254"
[ "$wall" -le $((timeout_ms * 3)) ] || fail="$fail; the silent /24 took $wall ms, more than 2 time-outs + 50%"

[ -z "$fail" ] || die "${fail#; }"
echo "ok"
