#!/bin/sh
# The generated man pages as a reader gets them: groff formats each without
# a warning, each has the sections a man page has, kqstgsav(1) has a
# subsection for every command that `kqstgsav --help` lists and every exit
# code that it lists.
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
echo "PASS: the man pages render with every section, command and exit code"
