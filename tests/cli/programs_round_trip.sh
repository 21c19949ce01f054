#!/bin/sh
# The installed programs end to end: two simulated printers served by
# `kqsim serve` on free loopback ports with a 200 ms restart, a backup of the
# first with a logo file, a restore onto the second, and `kqsim diff` finding
# their settings equal; the second printer then holds the logo's graphics.
#
#   programs_round_trip.sh KQSTGSAV KQSIM LOGO_FILE
#
# KQ_RUNNER, when set, is the command that runs the programs (wine for a
# Windows build on this machine). A Windows program under wine takes SIGINT
# as the console's Ctrl+C, its request to stop; a SIGTERM would end it at
# once, before it writes its state file.
set -eu

kqstgsav=$1
kqsim=$2
logo=$3
runner=${KQ_RUNNER:-}
stop=TERM
[ -z "$runner" ] || stop=INT

. "$(dirname "$0")/sim_servers.sh"

$runner "$kqsim" init "$work/a.json" --seed 17 >/dev/null
$runner "$kqsim" init "$work/b.json" >/dev/null
set +e
$runner "$kqsim" diff "$work/a.json" "$work/b.json" >/dev/null
rc=$?
set -e
[ $rc -eq 1 ] || fail "the printers should differ before the restore (kqsim diff gave $rc)"

serve "$work/a.json"
port_a=$port
serve "$work/b.json"
port_b=$port

$runner "$kqstgsav" backup --port "tcp:127.0.0.1:$port_a" -o "$work/a.BAK" --logo "$logo" -q >/dev/null \
  || fail "backup gave $?"
$runner "$kqstgsav" restore --port "tcp:127.0.0.1:$port_b" "$work/a.BAK" --json >"$work/restore.json" \
  || { cat "$work/restore.json" >&2; fail "restore failed"; }
grep -q '"result": 0' "$work/restore.json" || fail "restore result is not 0"

stop_servers

$runner "$kqsim" diff "$work/a.json" "$work/b.json" || fail "the settings differ after the restore"
logo_hex=$(od -An -v -tx1 "$logo" | tr -d ' \n' | tr 'a-f' 'A-F')
grep -q "\"$logo_hex\"" "$work/b.json" || fail "printer B does not hold the logo's graphics"
echo "PASS: backup, restore and kqsim diff agree"
