#!/bin/sh
# Whole-program restore overhead: kqstgsav restores onto a simulated printer
# served on loopback with a 200 ms restart, and the time the program spends
# outside its mandated waits (elapsed_ms - waited_ms of its --json result)
# must stay within 5% of its wall time (elapsed_ms).
#
#   bench/restore_overhead.sh KQSTGSAV KQSIM [RUNS]
#
# Two backups are restored RUNS times each (default 3): settings only, and
# settings with a bit-image logo, whose storing restarts the printer in the
# middle of the restore. Prints one line per run and exits 1 when a run
# misses the 5% bound.
set -eu
KQSTGSAV=$1
KQSIM=$2
runs=${3:-3}
. "$(dirname "$0")/sim_common.sh"

"$KQSIM" init "$work/a.json" --seed 5 >/dev/null
"$KQSIM" init "$work/b.json" >/dev/null
serve "$work/a.json" 200
port_a=$served_port
serve "$work/b.json" 200
port_b=$served_port

bit_image_logo 24 16 "$work/logo.klg"  # 3 pieces of 1024 bytes and a short one
"$KQSTGSAV" backup --port "tcp:127.0.0.1:$port_a" -o "$work/settings.BAK" -q >/dev/null ||
  die "backup failed"
"$KQSTGSAV" backup --port "tcp:127.0.0.1:$port_a" -o "$work/logo.BAK" \
  --logo "$work/logo.klg" -q >/dev/null || die "backup with logo failed"

missed=0
echo "file          run  elapsed_ms  waited_ms  overhead_ms  overhead_%  process_ms"
for file in settings.BAK logo.BAK; do
  run=1
  while [ "$run" -le "$runs" ]; do
    start=$(date +%s%N)
    "$KQSTGSAV" restore --port "tcp:127.0.0.1:$port_b" "$work/$file" --json \
      >"$work/result.json" || { cat "$work/result.json" >&2; die "restore failed"; }
    process_ms=$((($(date +%s%N) - start) / 1000000))
    elapsed=$(json_number elapsed_ms "$work/result.json")
    waited=$(json_number waited_ms "$work/result.json")
    overhead=$((elapsed - waited))
    # Percent with two decimals, in integer arithmetic.
    hundredths=$((overhead * 10000 / elapsed))
    printf '%-13s %3d  %10d  %9d  %11d  %7d.%02d  %10d\n' "$file" "$run" "$elapsed" \
      "$waited" "$overhead" $((hundredths / 100)) $((hundredths % 100)) "$process_ms"
    [ $((overhead * 100)) -le $((elapsed * 5)) ] || missed=1
    run=$((run + 1))
  done
done
[ "$missed" -eq 0 ] || die "a restore spent more than 5% of its time outside the mandated waits"
echo "ok: every restore within 5% of its wall time outside the mandated waits"
