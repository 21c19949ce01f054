#!/bin/sh
# The Debian package as an admin gets it: built with cpack from BUILD_DIR,
# its control fields and contents checked, unpacked with dpkg-deb -x into a
# scratch folder, and the unpacked programs run from there: --version, a
# backup of a simulated printer (kqsim serve on a free loopback port, 200 ms
# restart) restored onto a second one, the language files and the plug-in
# module found where they were installed, the man pages read by man, and the
# bash completion sourced and asked.
#
#   package_test.sh BUILD_DIR
#
# Exits 77 (skipped) when dpkg-deb or cpack is missing.
set -eu

build=$(cd "$1" && pwd)
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: no dpkg-deb"; exit 77; }
command -v cpack >/dev/null 2>&1 || { echo "SKIP: no cpack"; exit 77; }

runner=""
stop=TERM
# A scratch folder ($work, removed at exit) and `serve` for the printers.
. "$(dirname "$0")/../cli/sim_servers.sh"
mkdir "$work/package"
root="$work/package/root"
kqsim="$root/usr/bin/kqsim"
kqstgsav="$root/usr/bin/kqstgsav"
kqhost="$root/usr/bin/kqhost"

# The package.
(cd "$work/package" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package/out" \
  >"$work/package/cpack.log" 2>&1) || { cat "$work/package/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work/package/out"/*.deb)
[ -f "$deb" ] || fail "cpack wrote no .deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kqstgsav ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
for dep in libc6 libfmt9 libstdc++6 libgcc-s1; do
  field Depends | grep -q "$dep" || fail "Depends lacks $dep: $(field Depends)"
done

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/package/contents"
for path in /usr/bin/kqstgsav /usr/bin/kqsim /usr/bin/kqhost \
    /usr/lib/kqstgsav/libKQUSTGSAV_RST.so /usr/lib/kqstgsav/libIMGENGINE.so \
    /usr/lib/kqstgsav/libkqcccapi.so \
    /usr/share/kqstgsav/lang/0409.DAT /usr/share/kqstgsav/lang/0407.DAT \
    /usr/share/man/man1/kqstgsav.1.gz /usr/share/man/man1/kqsim.1.gz \
    /usr/share/man/man1/kqhost.1.gz \
    /usr/share/bash-completion/completions/kqstgsav \
    /usr/share/zsh/vendor-completions/_kqstgsav; do
  grep -qx "$path" "$work/package/contents" || fail "the package lacks $path"
done
dpkg-deb -x "$deb" "$root"

# --version of all three.
for program in kqstgsav kqsim kqhost; do
  "$root/usr/bin/$program" --version | grep -Eq "^$program [0-9]+\.[0-9]+\.[0-9]+( \(commit [0-9a-f]+\))?$" \
    || fail "$program --version: $("$root/usr/bin/$program" --version)"
done

# A backup and restore through the unpacked programs.
"$kqsim" init "$work/a.json" --seed 23 >/dev/null
"$kqsim" init "$work/b.json" >/dev/null
serve "$work/a.json"
port_a=$port
serve "$work/b.json"
port_b=$port
"$kqstgsav" backup --port "tcp:127.0.0.1:$port_a" -o "$work/a.BAK" -q || fail "backup gave $?"
"$kqstgsav" restore --port "tcp:127.0.0.1:$port_b" "$work/a.BAK" -q || fail "restore gave $?"
stop_servers
"$kqsim" diff "$work/a.json" "$work/b.json" || fail "the settings differ after the restore"

# The installed language files, found from bin/ without being named.
env -u KQ_LANG_DIR "$kqstgsav" lang check >"$work/lang.out" 2>&1 \
  || { cat "$work/lang.out" >&2; fail "lang check on the installed files"; }

# kqhost loads the installed module (not the build tree's) and the module
# reads the installed language files.
cat >"$work/host.kqs" <<SCRIPT
record settings_folder=$work/settings
record port=sim:$work/host-printer.json
plugin_info
init
show
finalize
SCRIPT
env -u KQ_LANG_DIR -u KQ_LIBRARY_PATH LD_DEBUG=files XDG_CONFIG_HOME="$work/config" \
  "$kqhost" "$work/host.kqs" >"$work/host.out" 2>"$work/host.err" \
  || { cat "$work/host.out" "$work/host.err" >&2; fail "kqhost gave $?"; }
grep -q "file=$root/usr/lib/kqstgsav/libKQUSTGSAV_RST.so" "$work/host.err" \
  || fail "kqhost did not load the installed module"
grep -q "call FORMVIEWDLL_Initialize -> 0" "$work/host.out" \
  || { cat "$work/host.out" >&2; fail "the installed module did not start"; }
if grep -q "^box error" "$work/host.out"; then
  cat "$work/host.out" >&2
  fail "the installed module showed an error"
fi

# The man pages, as man shows them.
if command -v man >/dev/null 2>&1; then
  for page in kqstgsav kqsim kqhost; do
    MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/man.err" \
      || { cat "$work/man.err" >&2; fail "man -l $page.1.gz"; }
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
      grep -q "^$section" "$work/$page.txt" || fail "$page(1) has no $section"
    done
  done
  grep -q "^ *kqstgsav backup" "$work/kqstgsav.txt" || fail "kqstgsav(1) has no backup section"
fi

# The bash completion, sourced from the package and asked as bash asks it.
if command -v bash >/dev/null 2>&1; then
  got=$(bash -c '. "$1"; COMP_LINE="kqstgsav res"; COMP_POINT=${#COMP_LINE}; _kqstgsav; echo "${COMPREPLY[*]}"' \
    _ "$root/usr/share/bash-completion/completions/kqstgsav")
  [ "$got" = restore ] || fail "bash completion of 'kqstgsav res' gave '$got'"
fi
echo "PASS: the package installs working programs, man pages and completion"
