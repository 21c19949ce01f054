#!/bin/sh
# Fleet restores at scale, run as a new user would run them: `kqsim fleet
# --count N` with its default restart time, `kqstgsav fleet backup`, then
# `kqstgsav fleet restore --jobs N --json`, for each N of SIZES (the first
# one, 1 by default, is the reference).
#
# Reports for each N the wall time (the report's elapsed_ms) against the
# first size's, and the summed proportional set size (PSS) of the fleet
# process and all its children: every SAMPLE_MS during the restore the Pss
# lines of /proc/PID/smaps_rollup of the fleet process and of each child are
# added up, and the largest sum is kept (PSS shares pages among the
# processes that map them, so the sum is what the fleet costs the machine).
# The simulator's own PSS is shown apart: it is the printers, not the tool.
#
# Bounds, for 1000 printers: wall time at most 1.2 x the reference, summed
# PSS below 1 GB. Larger sizes are reported only. Every restore of every
# size must succeed.
#
#   bench/fleet_scale.sh KQSTGSAV KQSIM [SIZES]     (SIZES default "1 1000")
#
# Linux only (/proc). A restore spends about 10 s in mandated waits and the
# printers restart in 3 s; the whole run takes about a minute per size.
set -eu
KQSTGSAV=$1
KQSIM=$2
sizes=${3:-"1 1000"}
sample_ms=${SAMPLE_MS:-200}
ratio_limit=1.2
pss_limit_kb=1048576
. "$(dirname "$0")/sim_common.sh"
[ -r /proc/self/smaps_rollup ] || die "needs /proc/PID/smaps_rollup (Linux 4.14 and later)"

# kqsim holds a listening socket and a client per printer, the fleet process
# two pipes per child, each child a socket: make room for the largest size.
largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
need=$((largest * 4 + 64))
files=$(ulimit -n)
if [ "$files" != unlimited ] && [ "$files" -lt "$need" ]; then
  ulimit -n "$need" 2>/dev/null || die "ulimit -n is $files; $need needed"
fi

# children PID: the processes PID started (every thread's children).
children() { cat /proc/"$1"/task/*/children 2>/dev/null || true; }

# pss_sum PID...: the summed Pss in kB of the processes still there.
pss_sum() {
  files=""
  for pid in "$@"; do files="$files /proc/$pid/smaps_rollup"; done
  # shellcheck disable=SC2086
  awk '/^Pss:/ { s += $2 } END { print s + 0 }' $files 2>/dev/null || echo 0
}

# sample PID OUT: the summed PSS of PID and its children, every sample_ms,
# one line per sample, while PID lives.
sample() {
  interval=$(awk "BEGIN { print $sample_ms / 1000 }")
  while kill -0 "$1" 2>/dev/null; do
    # shellcheck disable=SC2046
    echo "$(pss_sum "$1" $(children "$1")) $(children "$1" | wc -w)" >>"$2"
    sleep "$interval"
  done
}

echo "fleet restore as a new user runs it: kqsim fleet --count N (default restart), --jobs N"
printf '%9s %10s %7s %13s %15s %12s %15s\n' printers wall_ms ratio max_child_ms fleet_pss_kb \
  children kqsim_pss_kb
one_ms=""
fail=""
for n in $sizes; do
  dir="$work/fleet-$n"
  mkdir -p "$dir"
  : >"$dir/kqsim.log"
  "$KQSIM" fleet --count "$n" --base-port 0 --dir "$dir" >"$dir/kqsim.log" 2>&1 &
  fleet_pid=$!
  server_pids="$server_pids $fleet_pid"
  i=0
  while [ $i -lt 600 ] && ! grep -q '^serving ' "$dir/kqsim.log"; do
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
  done
  grep -q '^serving ' "$dir/kqsim.log" || { cat "$dir/kqsim.log" >&2; die "kqsim fleet --count $n did not start"; }

  "$KQSTGSAV" fleet backup --inventory "$dir/inventory.csv" --jobs "$n" -q >"$dir/backup.txt" 2>&1 \
    || { tail -n 20 "$dir/backup.txt" >&2; die "fleet backup of $n printers failed"; }
  # The printers restarted by nothing so far; the restore restarts them all.
  "$KQSTGSAV" fleet restore --inventory "$dir/inventory.csv" --jobs "$n" --json -q \
    >"$dir/report.json" 2>"$dir/table.txt" &
  restore_pid=$!
  : >"$dir/pss.txt"
  sample "$restore_pid" "$dir/pss.txt" &
  sampler=$!
  kqsim_pss=$(pss_sum "$fleet_pid")
  rc=0
  wait "$restore_pid" || rc=$?
  wait "$sampler" || true
  kill "$fleet_pid"
  wait "$fleet_pid" || die "kqsim fleet ended with an error"
  if [ "$rc" -ne 0 ]; then
    # The failures by message (the part after the time column).
    grep ' failed ' "$dir/table.txt" | sed 's/^.* [0-9]*\.[0-9] s  //' | sed 's/[0-9][0-9.]* s/N s/g' \
      | sort | uniq -c | sort -rn | head -n 10 >&2
    tail -n 1 "$dir/table.txt" >&2
    die "fleet restore of $n printers: exit $rc (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  fi

  ok=$(grep -c '"ok": true' "$dir/report.json" || true)
  [ "$ok" -eq "$n" ] || die "$ok of $n restores succeeded"
  # The run's own elapsed_ms, indented by two spaces (the printers' by six).
  wall=$(sed -n 's/^  "elapsed_ms": \([0-9][0-9]*\),*$/\1/p' "$dir/report.json")
  # The slowest child's own time (from its start to its end, as the fleet
  # process saw it): the rest of the wall time went into starting children.
  slowest=$(sed -n 's/^      "elapsed_ms": \([0-9][0-9]*\),*$/\1/p' "$dir/report.json" | sort -n | tail -n 1)
  pss=$(sort -n "$dir/pss.txt" | tail -n 1 | cut -d' ' -f1)
  most=$(sort -n -k2 "$dir/pss.txt" | tail -n 1 | cut -d' ' -f2)
  [ -n "$one_ms" ] || one_ms=$wall
  ratio=$(awk "BEGIN { printf \"%.2f\", $wall / $one_ms }")
  printf '%9s %10s %7s %13s %15s %12s %15s\n' "$n" "$wall" "$ratio" "$slowest" "$pss" "$most" \
    "$kqsim_pss"
  if [ "$n" -eq 1000 ]; then
    awk "BEGIN { exit !($ratio <= $ratio_limit) }" \
      || fail="$fail; $n printers took $ratio x one printer's time (limit $ratio_limit)"
    [ "$pss" -lt "$pss_limit_kb" ] || fail="$fail; $n printers: summed PSS $pss kB (limit 1 GB)"
  fi
done

[ -z "$fail" ] || die "${fail#; }"
echo "ok"
