#!/bin/sh
# Backup files move between systems: the Windows build and the Linux build
# back up the same printer (one `kqsim serve` of the Linux build on a free
# loopback port), the Windows one through the module's screen in kqhost.exe,
# the Linux one with kqstgsav. The two .BAK files must be byte-identical
# apart from the backup date (header offsets 0x44..0x57). Then each file
# restores onto a factory-fresh printer on the other system: the Windows file
# with kqstgsav, the Linux file with a separate restore application
# (kqrestoreapp.exe) that calls the module's STGSAV_RSTDLL_BakRestore; both
# printers then hold the first one's settings (kqsim diff).
#
#   cross_system_round_trip.sh KQSIM KQSTGSAV KQHOST_EXE MODULE_DLL RESTOREAPP_EXE LANG_DIR
#
# KQSIM and KQSTGSAV are the Linux programs; the .exe and .dll files run
# under wine (WINEPREFIX as the caller set it).
set -eu

kqsim=$1
kqstgsav=$2
kqhost=$3
module=$4
restoreapp=$5
lang=$6

runner=""
stop=TERM
. "$(dirname "$0")/sim_servers.sh"

for program in "$kqsim" "$kqstgsav"; do
  [ -x "$program" ] || fail "$program is missing: build the Linux preset first (./test.sh)"
done
command -v wine >/dev/null || fail "wine is missing"

# A Windows program's view of a path of this machine (wine's Z: drive).
winpath() { winepath -w "$1" 2>/dev/null; }

"$kqsim" init "$work/a.json" --seed 23 >/dev/null
"$kqsim" init "$work/b.json" >/dev/null
"$kqsim" init "$work/c.json" >/dev/null
serve "$work/a.json"
port_a=$port
serve "$work/b.json"
port_b=$port
serve "$work/c.json"
port_c=$port

# The Linux backup.
"$kqstgsav" backup --port "tcp:127.0.0.1:$port_a" --no-logo -o "$work/linux.BAK" -q >/dev/null \
  || fail "the Linux backup gave $?"

# The Windows backup, through the screen: the user answers Yes and names the
# file in the save dialog.
mkdir -p "$work/settings" "$work/Documents"
cat >"$work/backup.kqs" <<SCRIPT
record settings_folder=$(winpath "$work/settings")
record language_folder=$(winpath "$lang")
record port=tcp:127.0.0.1:$port_a
init
show
check 11002 0
answer yes
file $(winpath "$work/Documents/windows.BAK")
click 5004
expect Backup completed successfully.
leave
finalize
SCRIPT
wine "$kqhost" --clock paced --library "$(winpath "$module")" "$(winpath "$work/backup.kqs")" \
  >"$work/kqhost.out" 2>&1 || { cat "$work/kqhost.out" >&2; fail "the Windows backup failed"; }
[ -f "$work/Documents/windows.BAK" ] || fail "kqhost.exe wrote no backup file"

# Byte-identical apart from the date: cmp -l counts offsets from 1.
size_l=$(wc -c <"$work/linux.BAK")
size_w=$(wc -c <"$work/Documents/windows.BAK")
[ "$size_l" -eq "$size_w" ] || fail "the files differ in size ($size_l and $size_w bytes)"
cmp -l "$work/linux.BAK" "$work/Documents/windows.BAK" >"$work/cmp.out" || true
while read -r offset _ _; do
  zero_based=$((offset - 1))
  if [ "$zero_based" -lt 68 ] || [ "$zero_based" -gt 87 ]; then
    fail "the files differ at offset $(printf 0x%x "$zero_based"), outside the backup date"
  fi
done <"$work/cmp.out"
echo "the backups agree apart from the date ($(wc -l <"$work/cmp.out") date bytes differ)"

# Each file onto the other system.
wine "$restoreapp" "$(winpath "$module")" "tcp:127.0.0.1:$port_b" "$(winpath "$work/linux.BAK")" \
  >"$work/restoreapp.out" 2>&1 || { cat "$work/restoreapp.out" >&2; fail "the Windows restore failed"; }
grep -q '^result 0' "$work/restoreapp.out" || { cat "$work/restoreapp.out" >&2; fail "the Windows restore result is not 0"; }
"$kqstgsav" restore --port "tcp:127.0.0.1:$port_c" "$work/Documents/windows.BAK" -q >/dev/null \
  || fail "the Linux restore of the Windows file gave $?"

stop_servers
"$kqsim" diff "$work/a.json" "$work/b.json" || fail "the Windows restore left other settings"
"$kqsim" diff "$work/a.json" "$work/c.json" || fail "the Linux restore of the Windows file left other settings"
echo "PASS: backups agree across systems and each restores on the other"
