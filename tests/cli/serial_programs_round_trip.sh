#!/bin/sh
# The installed programs end to end over serial lines: two simulated printers
# served by `kqsim serve --pty --baud 115200` with a 200 ms restart, a backup
# of the first with a logo file through serial:/dev/pts/N?baud=115200, a
# restore onto the second, `kqsim diff` finding their settings equal, the
# second printer holding the logo's graphics, and both terminals' settings
# (`stty -g`) as they were before.
#
#   serial_programs_round_trip.sh KQSTGSAV KQSIM LOGO_FILE
set -eu

kqstgsav=$1
kqsim=$2
logo=$3
runner=""
stop=TERM

. "$(dirname "$0")/sim_servers.sh"

$runner "$kqsim" init "$work/a.json" --seed 23 >/dev/null
$runner "$kqsim" init "$work/b.json" >/dev/null

serve_pty "$work/a.json" --baud 115200
tty_a=$tty
serve_pty "$work/b.json" --baud 115200
tty_b=$tty
before_a=$(stty -g <"$tty_a")
before_b=$(stty -g <"$tty_b")

$kqstgsav backup --port "serial:$tty_a?baud=115200" -o "$work/a.BAK" --logo "$logo" -q >/dev/null \
  || fail "backup gave $?"
$kqstgsav restore --port "serial:$tty_b?baud=115200" "$work/a.BAK" --json >"$work/restore.json" \
  || { cat "$work/restore.json" >&2; fail "restore failed"; }
grep -q '"result": 0' "$work/restore.json" || fail "restore result is not 0"

[ "$(stty -g <"$tty_a")" = "$before_a" ] || fail "the first terminal's settings changed"
[ "$(stty -g <"$tty_b")" = "$before_b" ] || fail "the second terminal's settings changed"

# At another speed than the printer's, nothing answers.
set +e
$kqstgsav backup --port "serial:$tty_a?baud=9600" -o "$work/wrong.BAK" -q >/dev/null 2>&1
rc=$?
set -e
[ $rc -eq 6 ] || fail "a backup at the wrong speed gave $rc, not 6"
[ ! -e "$work/wrong.BAK" ] || fail "a backup at the wrong speed wrote a file"

stop_servers

$kqsim diff "$work/a.json" "$work/b.json" || fail "the settings differ after the restore"
logo_hex=$(od -An -v -tx1 "$logo" | tr -d ' \n' | tr 'a-f' 'A-F')
grep -q "\"$logo_hex\"" "$work/b.json" || fail "printer B does not hold the logo's graphics"
echo "PASS: backup and restore over serial lines, kqsim diff agrees, terminals as they were"
