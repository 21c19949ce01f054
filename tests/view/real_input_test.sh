#!/usr/bin/env bash
# The Backup/Restore screen under a person's hands: real_input_host shows it
# in a real window; this driver presses keys and clicks the mouse through
# the X server (xdotool, XTEST events, as a keyboard and a mouse make them)
# and follows what the host logs (tests/view/real_input_host.cc), taking
# pictures of the screen on the way.
#
# Usage: real_input_test.sh EMULATOR HOST MODULE LANGUAGES LANGUAGE SHOTS WORK
# (EMULATOR is wine, or empty on Windows). Needs an X display (xvfb-run).
set -euo pipefail
emulator=$1 host=$2 module=$3 languages=$4 language=$5 shots=$6 work=$7

fail() {
  echo "FAILED: $*"
  [ -f "$work/host.log" ] && { echo "--- host log"; cat "$work/host.log"; }
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no X display: run under xvfb-run -a -s '-screen 0 1280x1024x24'"
command -v xdotool >/dev/null || fail "xdotool is missing"
command -v import >/dev/null || fail "import (imagemagick) is missing"

rm -rf "$work"
mkdir -p "$work" "$shots"
rm -f "$shots"/*.png
log=$work/host.log

winpath() { if [ -n "$emulator" ]; then local p=${1//\//\\}; echo "Z:$p"; else echo "$1"; fi; }

if [ -n "$emulator" ]; then
  # No window manager on the virtual display: wine manages and frames the
  # host's windows itself (as for the other real-window tests).
  for setting in Managed Decorated; do
    "$emulator" reg add 'HKCU\Software\Wine\AppDefaults\real_input_host.exe\X11 Driver' \
      /v "$setting" /d N /f >/dev/null 2>&1 || true
  done
fi

$emulator "$host" "--module=$(winpath "$module")" "--languages=$(winpath "$languages")" \
  "--language=$language" "--work=$(winpath "$work")" >"$work/stdout" 2>&1 &
pid=$!
cleanup() {
  touch "$work/quit" "$work/release"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill "$pid" 2>/dev/null || true
}
trap cleanup EXIT

# The log is read from line `seen` on; each wait moves `seen` past the line
# it found. Waits poll for a condition, with a limit.
seen=0
limit=60
next_match() {  # next_match REGEX: the number of the next line matching, or empty
  [ -f "$log" ] || return 0
  tail -n "+$((seen + 1))" "$log" | grep -n -m1 -E -- "$1" | cut -d: -f1 || true
}
expect() {  # expect REGEX: waits for a line matching it
  local deadline=$((SECONDS + limit)) n
  while :; do
    n=$(next_match "$1")
    if [ -n "$n" ]; then seen=$((seen + n)); return 0; fi
    kill -0 "$pid" 2>/dev/null || fail "the host ended before a line '$1'"
    [ "$SECONDS" -lt "$deadline" ] || fail "no line '$1' within $limit s"
    sleep 0.05
  done
}
line_at() { sed -n "${seen}p" "$log"; }
expect_focus() {  # expect_focus ID: the next focus change goes to control ID
  expect '^focus '
  [ "$(line_at)" = "focus $1" ] || fail "after $2 the focus went to '$(line_at)', not to $1"
  echo "ok      $2: focus on $1"
}
syncs=0
sync_host() {  # everything the host saw before now is in the log
  syncs=$((syncs + 1))
  touch "$work/sync-$syncs"
  expect "^sync $syncs\$"
}
none_since() {  # none_since MARK REGEX WHAT: no line after MARK matches
  if sed -n "$(($1 + 1)),${seen}p" "$log" | grep -q -E -- "$2"; then
    fail "$3: $(sed -n "$(($1 + 1)),${seen}p" "$log" | grep -E -- "$2" | head -1)"
  fi
}
value() { sed -n "s/^$1 //p" "$log" | tail -1; }  # the last value logged for KEY
key() { xdotool key --clearmodifiers "$@"; }

# A picture of the screen, cut to the host window (or whole).
shot() {
  local name=$1 region=${2:-window}
  import -window root "$work/root.png"
  if [ "$region" = window ]; then
    read -r l t r b <<<"$(value window)"
    convert "$work/root.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage "$shots/$name.png"
  else
    cp "$work/root.png" "$shots/$name.png"
  fi
  echo "picture $shots/$name.png"
}

expect '^ready$'
# The host's window is an X window of the display; keys go to it.
xwin=$(xdotool search --sync --limit 1 --name '^kqhost$')
xdotool windowfocus --sync "$xwin" 2>/dev/null || true

if grep -q '^clipped ' "$log"; then fail "texts cut off: $(grep '^clipped ' "$log" | tr '\n' ';')"; fi
echo "ok      $(grep '^texts checked' "$log"), none cut off"

# The form starts with the focus on its first control.
sync_host
[ "$(value focus)" = 11002 ] || fail "the focus starts on '$(value focus)', not on 11002"
[ "$(value 'check 11002')" = 1 ] && [ "$(value 'enabled 11009')" = 1 ] ||
  fail "the screen does not start with the logo box checked and Restore enabled"

# Tab and Shift+Tab go round every control that takes the focus, in
# template order.
order=(11024 11004 5004 11005 11006 11009 11002)
for id in "${order[@]}"; do key Tab; expect_focus "$id" Tab; done
for id in 11009 11006 11005 5004 11004 11024 11002; do key shift+Tab; expect_focus "$id" Shift+Tab; done

# Space toggles the focused check box.
key Tab
expect_focus 11024 Tab
key Tab
expect_focus 11004 Tab
key space
expect '^check 11004 0$'
key space
expect '^check 11004 1$'
echo "ok      Space toggles the settings box"

# The arrow keys move in the logo source; "do not back up the logo" with
# the settings clear leaves nothing to back up, and Backup is disabled.
key shift+Tab
expect_focus 11024 Shift+Tab
key Down
expect '^selection 11024 1$'
key Tab
expect_focus 11004 Tab
key space
expect '^enabled 5004 0$'
key space
expect '^enabled 5004 1$'
echo "ok      Backup off with no logo and no settings, on again with the settings"
key shift+Tab
expect_focus 11024 Shift+Tab
key Up
expect '^selection 11024 0$'
key Down
expect '^selection 11024 1$'

# The drop-down opens with all its rows.
key alt+Down
expect '^dropped 11024 [1-9]'
read -r rows items <<<"$(line_at | cut -d' ' -f3-)"
[ "$rows" -ge "$items" ] || fail "the open drop-down shows $rows rows of $items"
echo "ok      the open drop-down shows $rows rows for its $items items"
shot dropdown-open
key Escape
expect '^dropped 11024 0$'

# Enter on Backup starts the flow: the question, then the save dialog;
# cancelled, the focus is back on Backup.
key Tab
expect_focus 11004 Tab
key Tab
expect_focus 5004 Tab
shot view-focus-backup
key Return
expect '^box '
echo "ok      Enter on Backup asks: $(line_at | cut -d' ' -f2-)"
key Return
expect '^dialog '
echo "ok      Yes opens the save dialog: $(line_at | cut -d' ' -f2-)"
shot save-dialog screen
key Escape
expect '^closed '
expect '^focus 5004$'
echo "ok      the save dialog cancelled, the focus is back on Backup"

# A backup held in the host's wait: the screen is disabled, and a click on
# Restore changes nothing.
touch "$work/hold"
key Return
expect '^box '
key Return
expect '^dialog '
# A new name in the folder of the remembered file, typed over the proposed one.
xdotool type --delay 30 'KQ-v42.BAK'
key Return
expect '^held$'
sync_host
[ "$(value view-enabled)" = 0 ] && [ "$(value 'enabled 11009')" = 0 ] &&
  [ "$(value 'enabled 5004')" = 0 ] || fail "the screen is not disabled during the run"
echo "ok      the screen is disabled during the run"
shot view-during-run
mark=$seen
read -r l t r b <<<"$(value 'rect 11009')"
xdotool mousemove --sync $(((l + r) / 2)) $(((t + b) / 2)) click 1
expect '^mouse-up '
sync_host
none_since "$mark" '^(box|dialog) ' "a click on Restore during the run showed"
echo "ok      a click on Restore during the run changes nothing"
touch "$work/release"
expect '^released$'
expect '^box '
echo "ok      the backup ends: $(line_at | cut -d' ' -f2-)"
shot backup-done screen
key Return
expect '^closed '
expect '^focus 5004$'
sync_host
[ "$(value view-enabled)" = 1 ] && [ "$(value 'enabled 11009')" = 1 ] ||
  fail "the screen is not enabled again after the result box"
echo "ok      after the result box the screen is enabled and the focus is on Backup"

touch "$work/quit"
expect '^done$'
wait "$pid" || fail "the host failed"
trap - EXIT
grep -q '^file KQ-v42.BAK [1-9]' "$log" || fail "no backup file written"
echo "ok      $(grep '^file ' "$log")"
echo "real input ($language): every step passed"
