#!/bin/sh
# `cmake --install` into a scratch prefix, then the installed programs run
# from there with nothing pointing at the build or source tree: each finds
# its language files as ../share/kqstgsav/lang, kqhost finds the module in
# ../lib/kqstgsav, and the module its stand-in libraries beside it.
#
#   install_tree_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kq-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for path in bin/kqstgsav bin/kqsim bin/kqhost \
    lib/kqstgsav/libKQUSTGSAV_RST.so lib/kqstgsav/libIMGENGINE.so \
    share/kqstgsav/lang/0409.DAT share/kqstgsav/lang/0407.DAT \
    share/man/man1/kqstgsav.1.gz share/man/man1/kqsim.1.gz share/man/man1/kqhost.1.gz \
    share/bash-completion/completions/kqstgsav share/zsh/vendor-completions/_kqstgsav \
    share/bash-completion/completions/kqsim share/zsh/vendor-completions/_kqsim \
    share/bash-completion/completions/kqhost share/zsh/vendor-completions/_kqhost \
    share/doc/kqstgsav/copyright share/doc/kqstgsav-tools/copyright \
    share/ansible/collections/ansible_collections/kqstgsav/printers/galaxy.yml; do
  [ -f "$prefix/$path" ] || fail "the install tree lacks $path"
done
# The stand-in firmware library is for tests only.
[ ! -e "$prefix/lib/kqstgsav/libkqcccapi.so" ] || fail "the install tree holds libkqcccapi.so"
for program in kqstgsav kqsim kqhost; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done

# Run from a folder outside both trees, with nothing in the environment that
# names a folder of them.
cd "$work"
unset KQ_LANG_DIR KQ_LIBRARY_PATH 2>/dev/null || true
# ... and no line to this machine's system log.
export KQ_SYSLOG_SOCKET=

"$prefix/bin/kqstgsav" lang check >"$work/lang.out" 2>&1 \
  || { cat "$work/lang.out" >&2; fail "lang check did not find the installed language files"; }

"$prefix/bin/kqsim" init "$work/printer.json" --seed 3 >/dev/null
"$prefix/bin/kqstgsav" backup --port "sim:$work/printer.json" -o "$work/p.BAK" -q \
  || fail "backup gave $?"
"$prefix/bin/kqstgsav" info "$work/p.BAK" >/dev/null || fail "info of the backup gave $?"

cat >"$work/host.kqs" <<SCRIPT
record settings_folder=$work/settings
record port=sim:$work/printer.json
plugin_info
init
show
finalize
SCRIPT
LD_DEBUG=files XDG_CONFIG_HOME="$work/config" "$prefix/bin/kqhost" "$work/host.kqs" \
  >"$work/host.out" 2>"$work/host.err" \
  || { cat "$work/host.out" "$work/host.err" >&2; fail "kqhost gave $?"; }
grep -q "file=$prefix/lib/kqstgsav/libKQUSTGSAV_RST.so" "$work/host.err" \
  || fail "kqhost did not load the installed module"
grep -q "call FORMVIEWDLL_Initialize -> 0" "$work/host.out" \
  || { cat "$work/host.out" >&2; fail "the installed module did not start"; }
! grep -q "^box error" "$work/host.out" || { cat "$work/host.out" >&2; fail "the module showed an error"; }
echo "PASS: the install tree holds working programs"
