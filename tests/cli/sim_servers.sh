# Shared by the end-to-end scripts: a work folder removed at exit, simulated
# printers served by `kqsim serve` on free loopback ports or on
# pseudo-terminals with a 200 ms restart, and stopping exactly the servers
# the script started.
#
# Set before it is sourced: $kqsim, the simulator program; $runner, the
# command that runs it (empty, or wine for a Windows build); $stop, the
# signal that stops a server so that it writes its state file.

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-e2e.XXXXXX")
pids=""
cleanup() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# await_line FILE SED_SCRIPT: what `sed -n SED_SCRIPT FILE` prints once it
# prints anything (a server's "listening on" line), looked for every 50 ms
# for up to 10 s; nothing if it never comes.
await_line() {
  awaited=""
  i=0
  while [ $i -lt 200 ] && [ -z "$awaited" ]; do
    awaited=$(sed -n "$2" "$1")
    [ -n "$awaited" ] || sleep 0.05
    i=$((i + 1))
  done
  printf '%s' "$awaited"
}

# Starts `kqsim serve` on a free port for STATE and sets $port. Runs in the
# calling shell (not in a command substitution) so that $pids keeps the server.
serve() {
  out="$work/$(basename "$1").out"
  # Made before the server starts: under `set -e` a read of a file that the
  # background job has not made yet would end the script.
  : >"$out"
  $runner "$kqsim" serve --state "$1" --listen 127.0.0.1:0 --restart-ms 200 >"$out" 2>&1 &
  pids="$pids $!"
  port=$(await_line "$out" 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')
  [ -n "$port" ] || { cat "$out" >&2; fail "kqsim serve did not start for $1"; }
}

# Starts `kqsim serve --pty` for STATE with the further options given
# (--baud N, --pace-bps N) and sets $tty to the terminal it serves on.
serve_pty() {
  state=$1
  shift
  out="$work/$(basename "$state").pty.out"
  : >"$out"  # made before the server starts, as in serve()
  $runner "$kqsim" serve --pty --state "$state" --restart-ms 200 "$@" >"$out" 2>&1 &
  pids="$pids $!"
  tty=$(await_line "$out" 's/^serving on \(.*\)$/\1/p')
  [ -n "$tty" ] || { cat "$out" >&2; fail "kqsim serve --pty did not start for $state"; }
}

# Stops every server started so far, so that their state files are final.
stop_servers() {
  for pid in $pids; do
    kill -s "$stop" "$pid"
    wait "$pid" || fail "kqsim serve ended with an error"
  done
  pids=""
}
