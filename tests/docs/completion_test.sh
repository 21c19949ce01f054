#!/usr/bin/env bash
# The bash completion of kqstgsav, kqsim and kqhost, sourced and called as
# bash calls it on a <Tab>: COMP_LINE and COMP_POINT set, COMP_WORDBREAKS as
# bash has it (so "sim:" and "--dither=" are broken words and only the part
# after the break is completed). One case a line: the command line, then the
# completions expected (sorted, space-separated).
#
#   completion_test.sh DOCS_DIR KQSTGSAV
set -u
docs=$1
kqstgsav=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/kq-complete.XXXXXX")
trap 'rm -rf "$dir"' EXIT
touch "$dir/printer.json" "$dir/a.BAK"
mkdir "$dir/sub"

# shellcheck source=/dev/null
. "$docs/kqstgsav.bash"
# shellcheck source=/dev/null
. "$docs/kqsim.bash"
# shellcheck source=/dev/null
. "$docs/kqhost.bash"
COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(:'

failed=0
check() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "_${line%% *}"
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
check "kqstgsav " "$("$kqstgsav" --help | sed -n '/^Commands:/,/^$/p' |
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
# Values complete by their kind: files only where a file goes, folders where
# a folder goes, nothing for names, numbers and addresses.
check "kqstgsav fleet --inventory $dir/p"       "$dir/printer.json"
check "kqstgsav backup --logo $dir/a"           "$dir/a.BAK"
check "kqstgsav backup --model "                ""
check "kqstgsav backup --flags "                ""
check "kqstgsav discover --baud "               ""
check "kqstgsav discover "                      ""
check "kqstgsav discover $dir/"                 ""
check "kqstgsav lang show --folder $dir/"       "$dir/sub"
check "kqstgsav help "                          "backup check diff discover facts fleet info lang logo restore"
check "kqstgsav help lo"                        "logo"
# kqsim and kqhost have theirs.
check "kqsim "                                  "diff fleet init serve show"
check "kqsim diff $dir/pr"                      "$dir/printer.json"
check "kqsim serve --state $dir/pr"             "$dir/printer.json"
check "kqsim serve --listen "                   ""
check "kqsim fleet --dir $dir/"                 "$dir/sub"
check "kqsim init --s"                          "--seed"
check "kqhost --cl"                             "--clock"
check "kqhost --clock "                         "manual paced system"
check "kqhost $dir/a"                           "$dir/a.BAK"
check "kqhost --start-time "                    ""

# Without COMP_LINE the words come from COMP_WORDS.
unset COMP_LINE COMP_POINT
COMP_WORDS=(kqstgsav lo)
COMP_CWORD=1
_kqstgsav
[[ "${COMPREPLY[*]}" == logo ]] || { echo "FAIL: COMP_WORDS 'kqstgsav lo' gave '${COMPREPLY[*]}'" >&2; failed=1; }

[[ $failed == 0 ]] && echo "PASS: bash completion"
exit $failed
