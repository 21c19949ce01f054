#!/bin/sh
# The Windows programs' output to a console and to a pipe or file, under
# wine: each standard stream takes the console path (UTF-16 text, escape
# sequences done, not shown) when it is a console and the byte path (UTF-8 as
# written) when it is not, at the console code pages 437 and 65001.
#
#   console_output_test.sh KQSTGSAV KQSIM
#
# A console is what wine makes for a program on a terminal: each case runs
# under `script`, on a pseudo-terminal, and what the console showed is read
# back from it (wine draws the console with escape sequences of its own,
# which are taken out, cursor moves to the right as spaces).
set -eu

kqstgsav=$1
kqsim=$2
export LC_ALL=C.UTF-8  # wine takes the arguments and the terminal as UTF-8
export KQ_CLOCK=paced:1000

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-console.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cd "$work"
wine "$kqsim" init printer.json >/dev/null

# shown CODE_PAGE COMMAND: what the console showed while COMMAND ran in cmd
# at CODE_PAGE, as UTF-8 text.
shown() {
  script -qec "wine cmd /c 'chcp $1 >nul & $2'" /dev/null >"$work/typescript" 2>&1 </dev/null \
    || true
  /usr/bin/python3 - "$work/typescript" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
data = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", b"", data)
sys.stdout.write(data.decode("utf-8", "replace"))
EOF
}

# Every case: a code page, a command in cmd, and what the console must show.
# Messages name a file "Größe.BAK"; the progress bar is drawn on a console
# only, over itself, with "ESC [ K" after each drawing.
for code_page in 437 65001; do
  out=$(shown "$code_page" "$kqstgsav info Größe.BAK")
  case $out in
    *"cannot read 'Größe.BAK'"*) ;;
    *) fail "cp $code_page: a message to the console showed '$out'" ;;
  esac

  rm -f ./*.BAK
  out=$(shown "$code_page" "$kqstgsav backup --port sim:printer.json -o Größe.BAK")
  case $out in
    *"[K"* | *"$(printf '\033')"*) fail "cp $code_page: the progress bar left escape sequences: '$out'" ;;
    *"100% done"*"wrote Größe.BAK"*) ;;
    *) fail "cp $code_page: a backup on the console showed '$out'" ;;
  esac

  # Standard output to a file, standard error on the console: the file gets
  # UTF-8 and line ends as written, the console the bar.
  rm -f ./*.BAK out.txt
  out=$(shown "$code_page" "$kqstgsav backup --port sim:printer.json -o Größe.BAK >out.txt")
  case $out in
    *"100% done"*) ;;
    *) fail "cp $code_page: the bar beside a redirected output showed '$out'" ;;
  esac
  printf 'wrote Größe.BAK\n' | cmp -s - out.txt \
    || fail "cp $code_page: standard output to a file holds '$(od -c out.txt)'"

  # Standard error to a file, standard output on the console: no bar (not
  # a console), the message to the file in UTF-8.
  rm -f ./*.BAK err.txt
  out=$(shown "$code_page" "$kqstgsav info Größe.BAK 2>err.txt")
  [ -s err.txt ] || fail "cp $code_page: nothing in the file standard error went to"
  grep -q "cannot read 'Größe.BAK'" err.txt \
    || fail "cp $code_page: standard error to a file holds '$(od -c err.txt)'"
  case $out in
    *Größe*) fail "cp $code_page: the message reached the console: '$out'" ;;
  esac
done

# Pipes, with no console at all: the bytes as written.
rm -f ./*.BAK
wine "$kqstgsav" backup --port sim:printer.json -o Größe.BAK --progress >out.txt 2>err.txt
printf 'wrote Größe.BAK\n' | cmp -s - out.txt || fail "piped standard output holds '$(od -c out.txt)'"
grep -q '^progress 100% done' err.txt || fail "piped progress is '$(cat err.txt)'"
if grep -q "$(printf '\033')" err.txt; then fail "piped progress holds escape sequences"; fi
echo "console output: ok"
