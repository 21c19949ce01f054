#!/usr/bin/env bash
# The bash completion of kqstgsav, sourced and called as bash calls it on a
# <Tab>: COMP_LINE and COMP_POINT set, COMP_WORDBREAKS as bash has it (so
# "sim:" and "--dither=" are broken words and only the part after the break
# is completed). One case a line: the command line, then the completions
# expected (sorted, space-separated).
#
#   completion_test.sh COMPLETION_FILE KQSTGSAV
set -u
completion=$1
kqstgsav=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/kq-complete.XXXXXX")
trap 'rm -rf "$dir"' EXIT
touch "$dir/printer.json" "$dir/a.BAK"
mkdir "$dir/sub"

# shellcheck source=/dev/null
. "$completion"
COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(:'

failed=0
check() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kqstgsav
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' completes to '$got', not '$expected'" >&2
    failed=1
  fi
}

check "kqstgsav ba"                             "backup"
check "kqstgsav l"                              "lang logo"
# Every command that --help lists, and nothing else.
check "kqstgsav " "$("$kqstgsav" --help | sed -n '/^Subcommands:/,/^$/p' |
  awk 'NR > 1 && /^  [a-z]/ { print $1 }' | sort | tr '\n' ' ' | sed 's/ $//')"
check "kqstgsav --v"                            "--version"
check "kqstgsav backup --po"                    "--port"
check "kqstgsav backup --port "                 "file: serial: sim: tcp:"
check "kqstgsav backup --port si"               "sim:"
check "kqstgsav backup --port sim:$dir/pr"      "$dir/printer.json"
check "kqstgsav diff --port file:$dir/a"        "$dir/a.BAK"
check "kqstgsav backup -o $dir/a"               "$dir/a.BAK"
check "kqstgsav restore --port tcp:h $dir/a"    "$dir/a.BAK"
check "kqstgsav restore --port sim:$dir/printer.json --c"  "--clone"
check "kqstgsav restore -q --veri"              "--verify"
check "kqstgsav lang s"                         "show"
check "kqstgsav lang show --"                   "--folder --help --json --lang"
check "kqstgsav logo make --format "            "bitimage graphics"
check "kqstgsav logo make --dither=t"           "threshold"
check "kqstgsav logo "                          "info make show"
check "kqstgsav fleet re"                       "restore"
check "kqstgsav fleet --out $dir/s"             "$dir/sub"
check "kqstgsav fleet --jobs "                  ""
check "kqstgsav discover --port "              ""
check "kqstgsav fleet -j 4 --inv"               "--inventory"

# Without COMP_LINE the words come from COMP_WORDS.
unset COMP_LINE COMP_POINT
COMP_WORDS=(kqstgsav lo)
COMP_CWORD=1
_kqstgsav
[[ "${COMPREPLY[*]}" == logo ]] || { echo "FAIL: COMP_WORDS 'kqstgsav lo' gave '${COMPREPLY[*]}'" >&2; failed=1; }

[[ $failed == 0 ]] && echo "PASS: bash completion"
exit $failed
