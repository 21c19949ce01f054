#!/usr/bin/env bash
# Builds the fuzz targets and runs every libFuzzer target (or the ones named)
# on its corpus: the committed seeds (fuzz/corpus/<target>) copied into a
# scratch corpus under build/fuzz/corpus/<target>, which keeps what the
# fuzzer found for the next run. SECONDS is each target's time; a target
# named as TARGET=SECONDS gets its own. Up to --jobs N targets (default:
# FUZZ_JOBS, else the number of cores, at most 6) run at once. Prints one
# line per target, in a fixed order: executions, executions per second,
# corpus size, result.
# Exits non-zero when any target crashed, leaked, ran out of memory or
# timed out, naming the reproducer, which can be run again with
#   build/asan/fuzz/<target>_fuzzer <reproducer>
# The targets are built in the asan preset's folder (the one clang build of
# the sanitizers, whose libraries carry libFuzzer's coverage).
# FUZZ_FLAGS adds libFuzzer flags (e.g. FUZZ_FLAGS=-use_value_profile=1).
# Usage: fuzz/run.sh [--jobs N] SECONDS [TARGET[=SECONDS] ...]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh [--jobs N] SECONDS [TARGET[=SECONDS] ...]" >&2
  exit 2
}
jobs=${FUZZ_JOBS:-}
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; [[ $jobs =~ ^[1-9][0-9]*$ ]] || usage; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  usage
fi
seconds=$1
shift
all=(backup_file setting_table settings_block lang_file profile sim_protocol logo_file)
declare -A time_of=()
targets=()
for arg in "$@"; do
  t=${arg%%=*}
  if [ "$t" != "$arg" ]; then
    [[ ${arg#*=} =~ ^[0-9]+$ ]] || usage
    time_of[$t]=${arg#*=}
  fi
  targets+=("$t")
done
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  [ -f "fuzz/${t}_fuzzer.cc" ] || { echo "fuzz/run.sh: no target '$t' (${all[*]})" >&2; exit 2; }
done

# The longest input each text target is given: its seeds are pieces of the
# language files below this, and longer inputs only repeat lines at a
# tenth of the speed.
declare -A max_len_of=([profile]=128 [lang_file]=512)
# AddressSanitizer records 30 frames of stack at every allocation by
# default; 5 name the allocating code in a report and make the targets that
# allocate on every input (profile, sim_protocol) about an eighth faster.
# ASAN_OPTIONS from the caller wins.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5}
cores=$(nproc)
jobs=${jobs:-$((cores < 6 ? cores : 6))}

tools/install-deps.sh clang-14 libclang-rt-14-dev
cmake --preset asan >/dev/null
cmake --build --preset asan -j 6 --target "${targets[@]/%/_fuzzer}"

bin=build/asan/fuzz
out=build/fuzz
mkdir -p "$out/corpus" "$out/logs" "$out/artifacts"

run_target() {
  local t=$1
  local corpus=$out/corpus/$t artifacts=$out/artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  local flags=()
  [ -f "fuzz/$t.dict" ] && flags+=("-dict=fuzz/$t.dict")
  [ -n "${max_len_of[$t]:-}" ] && flags+=("-max_len=${max_len_of[$t]}")
  local rc=0
  # shellcheck disable=SC2086  # FUZZ_FLAGS holds several flags
  "$bin/${t}_fuzzer" "$corpus" "${flags[@]}" \
    -max_total_time="${time_of[$t]:-$seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" ${FUZZ_FLAGS:-} >"$out/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$out/logs/$t.rc"
}

echo "== fuzzing ${targets[*]} for ${seconds}s each (unless named with their own), $jobs at a time"
rm -f "$out"/logs/*.rc
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=0
printf '%-16s %12s %8s %8s  %s\n' target executions exec/s corpus result
for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  size=$(find "$out/corpus/$t" -type f | wc -l)
  result=ok
  if [ "$rc" != 0 ]; then
    failed=1
    reproducer=$(sed -n 's/^.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    kind=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer): [a-zA-Z-]+|runtime error|property does not hold|deadly signal|timeout|out-of-memory' "$log" || true)
    result="FAILED (exit $rc${kind:+, $kind}): reproducer ${reproducer:-none written}, log $log"
  fi
  printf '%-16s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$size" "$result"
done
exit $failed
