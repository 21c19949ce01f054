# Shared by the whole-program benchmarks: a work folder removed at exit,
# simulated printers served by `kqsim serve` on free loopback ports, and
# stopping exactly the servers this script started.
#
# Needs $KQSIM set before it is sourced.

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-bench.XXXXXX")
server_pids=""

bench_cleanup() {
  for pid in $server_pids; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap bench_cleanup EXIT INT TERM

die() {
  echo "$0: $*" >&2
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

# serve STATE RESTART_MS: serves the printer of STATE on 127.0.0.1, a free
# port; sets $served_port and $served_pid.
serve() {
  log="$work/$(basename "$1").serve"
  : >"$log"  # made here: the server's shell may not have opened it yet when sed looks
  "$KQSIM" serve --state "$1" --listen 127.0.0.1:0 --restart-ms "$2" >"$log" 2>&1 &
  served_pid=$!
  server_pids="$server_pids $served_pid"
  served_port=$(await_line "$log" 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p')
  [ -n "$served_port" ] || { cat "$log" >&2; die "kqsim serve did not start"; }
}

# json_number KEY FILE: the first number of "KEY": N in FILE.
json_number() {
  sed -n "s/^ *\"$1\": \([0-9][0-9]*\),*$/\1/p" "$2" | head -n 1
}

# A bit-image logo file (1C 71 01, one image of X x Y x 8 bytes): bit_image_logo X Y FILE.
bit_image_logo() {
  {
    printf '\034\161\001'
    printf "\\$(printf %03o $(($1 % 256)))\\$(printf %03o $(($1 / 256)))"
    printf "\\$(printf %03o $(($2 % 256)))\\$(printf %03o $(($2 / 256)))"
    head -c $(($1 * $2 * 8)) /dev/zero | tr '\000' '\125'
  } >"$3"
}
