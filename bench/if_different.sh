#!/bin/sh
# Whole-program time of `restore --if-different` on a printer that already
# holds the file's settings, against a backup of the same printer: the
# comparison is one settings read, so an unchanged restore must take at most
# 1.5 times a backup's time (the backup also reads the identity texts and
# writes the file; the restore also checks the file and the model name).
# A plain restore of the same file is timed beside them for the record: its
# mandated waits and the printer's restart are what --if-different saves.
#
#   bench/if_different.sh KQSTGSAV KQSIM [RUNS]
#
# Each measurement runs RUNS times (default 5), in turn; the medians are
# compared, so that one run slowed down by other work does not decide.
set -eu
KQSTGSAV=$1
KQSIM=$2
runs=${3:-5}
. "$(dirname "$0")/sim_common.sh"

"$KQSIM" init "$work/a.json" --seed 17 >/dev/null
serve "$work/a.json" 3000
port="tcp:127.0.0.1:$served_port"

"$KQSTGSAV" backup --port "$port" -o "$work/a.BAK" -q >/dev/null || die "backup failed"

: >"$work/backup" ; : >"$work/unchanged"
echo "run  backup_ms  unchanged_ms"
run=1
while [ "$run" -le "$runs" ]; do
  "$KQSTGSAV" backup --port "$port" -o "$work/b.BAK" --json >"$work/r.json" ||
    { cat "$work/r.json" >&2; die "backup failed"; }
  b=$(json_number elapsed_ms "$work/r.json")
  "$KQSTGSAV" restore --port "$port" "$work/a.BAK" --if-different --json >"$work/r.json" ||
    { cat "$work/r.json" >&2; die "restore --if-different failed"; }
  grep -q '"outcome": "unchanged"' "$work/r.json" || { cat "$work/r.json" >&2; die "not unchanged"; }
  u=$(json_number elapsed_ms "$work/r.json")
  printf '%3d  %9d  %12d\n' "$run" "$b" "$u"
  echo "$b" >>"$work/backup"
  echo "$u" >>"$work/unchanged"
  run=$((run + 1))
done

"$KQSTGSAV" restore --port "$port" "$work/a.BAK" --json >"$work/r.json" ||
  { cat "$work/r.json" >&2; die "restore failed"; }
full=$(json_number elapsed_ms "$work/r.json")
waited=$(json_number waited_ms "$work/r.json")

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mb=$(median "$work/backup")
mu=$(median "$work/unchanged")
echo "median backup: $mb ms; median unchanged restore --if-different: $mu ms;" \
  "plain restore: $full ms ($waited ms of mandated waits, 3000 ms restart)"
awk -v u="$mu" -v b="$mb" 'BEGIN {
  ratio = (b > 0) ? u / b : 0
  printf "unchanged / backup: %.2f (bound 1.50)\n", ratio
  exit (u <= 1.5 * b + 1) ? 0 : 1
}'
