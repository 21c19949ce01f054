#!/bin/sh
# Fleet restores against simulated printers (kqsim fleet, 1 s restart time):
#
# 1. `kqstgsav fleet restore` of 1, 10, 50 and 200 printers with as many
#    jobs as printers. The wall time for 200 must stay within 1.5 times the
#    time for one, the fleet process below 50 MB of peak RSS (/usr/bin/time
#    -v, which counts the largest of the process and its children; the
#    report's own peak_rss_kb is the process alone) and every child below
#    10 MB (the printers' peak_rss_kb in the --json report, from wait4).
# 2. 50 printers, three of them faulty (printer-10 never comes back after
#    its restart, printer-20 answers a settings query with garbage,
#    printer-30 refuses every connection): the 47 others succeed, the three
#    are reported with their reasons, the report lists all 50.
#
#   bench/fleet_bench.sh KQSTGSAV KQSIM [SIZES]     (SIZES default "1 10 50 200")
#
# Use a release build: sanitizers multiply the memory of every process. A
# restore over tcp: spends about 10 s in mandated waits, and a printer that
# never comes back keeps its restore waiting about 40 s, so the whole script
# takes about two minutes.
set -eu
KQSTGSAV=$1
KQSIM=$2
sizes=${3:-"1 10 50 200"}
restart_ms=1000
parent_limit_kb=51200
child_limit_kb=10240
. "$(dirname "$0")/sim_common.sh"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (GNU time)"

# kqsim fleet holds a listening socket and a client per printer, the fleet
# process two pipes per child: make room for the largest fleet.
largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
[ "$largest" -ge 50 ] || largest=50
need=$((largest * 4 + 64))
files=$(ulimit -n)
if [ "$files" != unlimited ] && [ "$files" -lt "$need" ]; then
  ulimit -n "$need" 2>/dev/null || die "ulimit -n is $files; $need needed"
fi

# start_fleet DIR COUNT [FAULT OPTIONS]: serves COUNT printers; sets $fleet_pid.
start_fleet() {
  dir=$1
  count=$2
  shift 2
  mkdir -p "$dir"
  : >"$dir/kqsim.log"
  "$KQSIM" fleet --count "$count" --base-port 0 --dir "$dir" --restart-ms "$restart_ms" "$@" \
    >"$dir/kqsim.log" 2>&1 &
  fleet_pid=$!
  server_pids="$server_pids $fleet_pid"
  i=0
  while [ $i -lt 400 ] && ! grep -q '^serving ' "$dir/kqsim.log"; do
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
  done
  grep -q '^serving ' "$dir/kqsim.log" \
    || { cat "$dir/kqsim.log" >&2; die "kqsim fleet did not start"; }
}

stop_fleet() {
  kill "$fleet_pid"
  wait "$fleet_pid" || die "kqsim fleet ended with an error"
}

# count_lines PATTERN FILE
count_lines() { grep -c "$1" "$2" || true; }

# The fleet process's own peak RSS and the largest of its children's, from
# a --json report (the report's own key is indented by two spaces, the
# printers' by six).
own_rss() { sed -n 's/^  "peak_rss_kb": \([0-9][0-9]*\),*$/\1/p' "$1"; }
child_rss() {
  sed -n 's/^      "peak_rss_kb": \([0-9][0-9]*\),*$/\1/p' "$1" | sort -n | tail -n 1
}
# What /usr/bin/time -v saw: the largest of the process and the children it
# waited for.
time_rss() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): \([0-9]*\)$/\1/p' "$1"; }

echo "fleet restore, $restart_ms ms restart, jobs = printers"
printf '%9s %10s %7s %14s %15s %13s\n' \
  printers wall_ms ratio parent_rss_kb time_v_rss_kb child_rss_kb
one_ms=""
fail=""
for n in $sizes; do
  dir="$work/fleet-$n"
  start_fleet "$dir" "$n"
  # The backups the restore reads: DIR/printer-i.BAK, the inventory's files.
  "$KQSTGSAV" fleet backup --inventory "$dir/inventory.csv" --jobs "$n" -q >"$dir/backup.txt" \
    || { cat "$dir/backup.txt" >&2; die "fleet backup of $n printers failed"; }
  /usr/bin/time -v -o "$dir/time.txt" \
    "$KQSTGSAV" fleet restore --inventory "$dir/inventory.csv" --jobs "$n" --json -q \
    >"$dir/report.json" 2>"$dir/table.txt" \
    || { cat "$dir/table.txt" >&2; die "fleet restore of $n printers failed"; }
  stop_fleet
  ok=$(count_lines '"ok": true' "$dir/report.json")
  [ "$ok" -eq "$n" ] || die "$ok of $n restores succeeded"
  wall=$(json_number elapsed_ms "$dir/report.json")
  parent=$(own_rss "$dir/report.json")
  timed=$(time_rss "$dir/time.txt")
  child=$(child_rss "$dir/report.json")
  [ -n "$one_ms" ] || one_ms=$wall
  ratio=$(awk "BEGIN { printf \"%.2f\", $wall / $one_ms }")
  printf '%9s %10s %7s %14s %15s %13s\n' "$n" "$wall" "$ratio" "$parent" "$timed" "$child"
  [ "$timed" -lt "$parent_limit_kb" ] || fail="$fail; fleet process of $n: $timed kB"
  [ "$child" -lt "$child_limit_kb" ] || fail="$fail; a child of $n: $child kB"
  if [ "$n" -eq 200 ] && [ $((wall * 2)) -gt $((one_ms * 3)) ]; then
    fail="$fail; 200 printers took $wall ms, more than 1.5 x $one_ms ms"
  fi
done

echo
echo "fleet restore of 50 printers, three of them faulty"
dir="$work/faulty"
start_fleet "$dir" 50
"$KQSTGSAV" fleet backup --inventory "$dir/inventory.csv" --jobs 50 -q >"$dir/backup.txt" \
  || { cat "$dir/backup.txt" >&2; die "fleet backup of 50 printers failed"; }
stop_fleet
# The same printers (their state files stay) served again, now with faults.
start_fleet "$dir" 50 --never-back 10 --garbage 20 --refuse 30
set +e
/usr/bin/time -v -o "$dir/time.txt" \
  "$KQSTGSAV" fleet restore --inventory "$dir/inventory.csv" --jobs 50 --json -q \
  >"$dir/report.json" 2>"$dir/table.txt"
rc=$?
set -e
stop_fleet
grep -v '^ *printer-.* ok ' "$dir/table.txt"
[ "$rc" -eq 11 ] || fail="$fail; fleet restore with faults gave exit code $rc, not 11"
[ "$(count_lines '"name": ' "$dir/report.json")" -eq 50 ] \
  || fail="$fail; the report does not list 50 printers"
[ "$(count_lines '"ok": true' "$dir/report.json")" -eq 47 ] \
  || fail="$fail; not 47 printers succeeded"
for expect in "printer-10 .* failed .* 7 .*did not come back after its restart" \
              "printer-20 .* failed .* 7 " \
              "printer-30 .* failed .* 6 .*cannot reach the printer"; do
  grep -q "^$expect" "$dir/table.txt" || fail="$fail; no line '$expect' in the table"
done
echo "fleet process: $(own_rss "$dir/report.json") kB (time -v: $(time_rss "$dir/time.txt") kB)," \
  "largest child: $(child_rss "$dir/report.json") kB"

[ -z "$fail" ] || die "${fail#; }"
echo "ok"
