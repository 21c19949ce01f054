#!/bin/sh
# The generated man pages as a reader gets them: groff formats each without
# a warning, each has the sections a man page has, kqstgsav(1) has a
# subsection for every command that `kqstgsav --help` lists and every exit
# code that it lists, the meaning of `cause` as one paragraph, examples of
# the common tasks, its environment and files; no SYNOPSIS shows the
# parser's type names.
#
#   man_pages_test.sh DOCS_DIR KQSTGSAV
#
# Exits 77 (skipped) without groff.
set -eu
docs=$1
kqstgsav=$2
command -v groff >/dev/null 2>&1 || { echo "SKIP: no groff"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-man.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for page in kqstgsav kqsim kqhost; do
  groff -man -Tutf8 -ww -z "$docs/$page.1" 2>"$work/warnings"
  [ ! -s "$work/warnings" ] || { cat "$work/warnings" >&2; fail "groff warns about $page.1"; }
  # Plain text: no overstriking, as col -b would leave it.
  GROFF_NO_SGR=1 groff -man -Tascii -P-cbou -rLL=78n "$docs/$page.1" >"$work/$page.txt" 2>/dev/null
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section\$" "$work/$page.txt" || fail "$page(1) has no $section section"
  done
  awk 'length($0) > 78 { print; bad = 1 } END { exit bad }' "$work/$page.txt" \
    || fail "$page(1) has lines wider than the terminal"
done

# Each command that --help lists has its subsection.
"$kqstgsav" --help >"$work/help"
sed -n '/^Commands:/,/^$/p' "$work/help" | awk 'NR > 1 && /^  [a-z]/ { print $1 }' >"$work/commands"
[ -s "$work/commands" ] || fail "kqstgsav --help lists no commands"
while read -r command; do
  grep -q "^   kqstgsav $command\$" "$work/kqstgsav.txt" || fail "kqstgsav(1) has no section for $command"
done <"$work/commands"

# Each exit code that --help lists is in EXIT STATUS.
sed -n '/^Exit codes:/,/^$/p' "$work/help" | awk '/^  [0-9]/ { print $1 }' >"$work/codes"
[ -s "$work/codes" ] || fail "kqstgsav --help lists no exit codes"
sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$work/kqstgsav.txt" >"$work/status"
while read -r code; do
  grep -Eq "^ +$code +[a-z-]" "$work/status" || fail "kqstgsav(1) EXIT STATUS lacks $code"
done <"$work/codes"
# What `cause` means: one paragraph after the codes, not a list of items.
awk '/^ +With --json every command/ { on = 1 } on && /^$/ { exit } on { print }' "$work/status" \
  >"$work/cause"
[ -s "$work/cause" ] || fail "kqstgsav(1) EXIT STATUS does not explain cause"
grep -q "internal\.\$" "$work/cause" || { cat "$work/cause" >&2; fail "the cause paragraph is broken up"; }
[ "$(awk '{ match($0, /^ */); print RLENGTH }' "$work/cause" | sort -u | wc -l)" = 1 ] \
  || { cat "$work/cause" >&2; fail "the cause paragraph is not one paragraph"; }

section() { sed -n "/^$2\$/,/^[A-Z]/p" "$work/$1.txt"; }
section kqstgsav EXAMPLES >"$work/examples"
for example in "kqstgsav discover " "kqstgsav fleet backup " "kqstgsav fleet restore " \
    "kqstgsav restore .*--if-different" "--clone" "kqstgsav fleet diff " "kqstgsav facts " \
    "kqstgsav logo make "; do
  grep -q -- "^ *$example" "$work/examples" || grep -q -- "^ *kqstgsav .*$example" "$work/examples" \
    || fail "kqstgsav(1) EXAMPLES has no example of $example"
done
for variable in KQ_LANG_DIR KQ_COMMON_DATA; do
  section kqstgsav ENVIRONMENT | grep -q "^ *$variable\$" || fail "kqstgsav(1) ENVIRONMENT lacks $variable"
done
section kqsim ENVIRONMENT | grep -q "^ *KQ_SIM_RESTART_MS" || fail "kqsim(1) ENVIRONMENT lacks KQ_SIM_RESTART_MS"
section kqstgsav FILES | grep -q "KQRESTOREAPP\.LOG" || fail "kqstgsav(1) FILES lacks the restore log"
section kqstgsav FILES | grep -q "share/kqstgsav/lang/\*\.DAT" || fail "kqstgsav(1) FILES lacks the language files"

# SYNOPSIS names values as a user writes them.
for page in kqstgsav kqsim kqhost; do
  section $page SYNOPSIS >"$work/synopsis"
  ! grep -Ew "TEXT|UINT|INT|FLOAT" "$work/synopsis" || fail "$page(1) SYNOPSIS shows parser type names"
done
section kqstgsav SYNOPSIS | grep -q "kqstgsav backup --port PORT --output FILE" \
  || fail "kqstgsav(1) SYNOPSIS of backup: $(section kqstgsav SYNOPSIS | grep 'kqstgsav backup')"
echo "PASS: the man pages render with every section, command and exit code"
