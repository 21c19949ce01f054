#!/bin/sh
# The Debian packages as an admin gets them: kqstgsav and kqstgsav-tools
# built with cpack from BUILD_DIR, their control fields and contents
# checked, lintian run on them (no error), both unpacked with dpkg-deb -x
# into one scratch folder, and the unpacked programs run from there:
# --version; an admin's day in short as cron runs it (discover, backup,
# restore, restore --if-different, a fleet of five backed up and restored,
# quiet with -q and without progress off a terminal) against simulated
# printers (kqsim on free loopback ports, 200 ms restart); the language files
# and the plug-in module found where they were installed; the man pages read
# by man; the bash completion of each program sourced and asked; the Ansible
# collection found by ansible-doc.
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
# The programs write no line to this machine's system log.
export KQ_SYSLOG_SOCKET=
# A scratch folder ($work, removed at exit) and `serve` for the printers.
. "$(dirname "$0")/../cli/sim_servers.sh"
mkdir "$work/package"
root="$work/package/root"
kqsim="$root/usr/bin/kqsim"
kqstgsav="$root/usr/bin/kqstgsav"
kqhost="$root/usr/bin/kqhost"

# The packages.
(cd "$work/package" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package/out" \
  >"$work/package/cpack.log" 2>&1) || { cat "$work/package/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work/package/out"/kqstgsav_*.deb 2>/dev/null || true)
tools_deb=$(ls "$work/package/out"/kqstgsav-tools_*.deb 2>/dev/null || true)
[ -f "$deb" ] || fail "cpack wrote no kqstgsav .deb: $(ls "$work/package/out")"
[ -f "$tools_deb" ] || fail "cpack wrote no kqstgsav-tools .deb: $(ls "$work/package/out")"
version=$(dpkg-deb -f "$deb" Version)
for package in "$deb" "$tools_deb"; do
  name=$(dpkg-deb -f "$package" Package)
  [ "$(dpkg-deb -f "$package" Section)" = utils ] || fail "$name: section is '$(dpkg-deb -f "$package" Section)'"
  for key in Maintainer Homepage Description; do
    value=$(dpkg-deb -f "$package" "$key")
    [ -n "$value" ] || fail "$name has no $key"
    case $value in
      *example.org* | *example.com* | *example.invalid*) fail "$name: $key is a placeholder: $value" ;;
    esac
  done
  case $(dpkg-deb -f "$package" Homepage) in
    https://*) ;;
    *) fail "$name: Homepage is not a web address: $(dpkg-deb -f "$package" Homepage)" ;;
  esac
  for dep in libc6 libfmt9 libstdc++6 libgcc-s1; do
    dpkg-deb -f "$package" Depends | grep -q "$dep" || fail "$name: Depends lacks $dep: $(dpkg-deb -f "$package" Depends)"
  done
  # No maintainer scripts: the private library folder needs no ldconfig.
  rm -rf "$work/package/control"
  dpkg-deb -e "$package" "$work/package/control"
  for script in preinst postinst prerm postrm triggers; do
    [ ! -e "$work/package/control/$script" ] || fail "$name has a $script: $(cat "$work/package/control/$script")"
  done
done
[ "$(dpkg-deb -f "$deb" Package)" = kqstgsav ] || fail "package name is '$(dpkg-deb -f "$deb" Package)'"
[ "$(dpkg-deb -f "$tools_deb" Package)" = kqstgsav-tools ] || fail "tools package name is '$(dpkg-deb -f "$tools_deb" Package)'"
dpkg-deb -f "$deb" Depends | grep -q libgcrypt20 || fail "kqstgsav Depends lacks libgcrypt20"
dpkg-deb -f "$tools_deb" Depends | grep -Fq "kqstgsav (= $version)" \
  || fail "kqstgsav-tools does not depend on kqstgsav (= $version): $(dpkg-deb -f "$tools_deb" Depends)"

# What each package holds, and what neither does.
contents() { dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./|/|'; }
contents "$deb" >"$work/package/contents"
contents "$tools_deb" >"$work/package/tools-contents"
collection=/usr/share/ansible/collections/ansible_collections/kqstgsav/printers
for path in /usr/bin/kqstgsav \
    /usr/lib/kqstgsav/libKQUSTGSAV_RST.so /usr/lib/kqstgsav/libIMGENGINE.so \
    /usr/share/kqstgsav/lang/0409.DAT /usr/share/kqstgsav/lang/0407.DAT \
    /usr/share/man/man1/kqstgsav.1.gz \
    /usr/share/bash-completion/completions/kqstgsav \
    /usr/share/zsh/vendor-completions/_kqstgsav \
    /usr/share/doc/kqstgsav/copyright /usr/share/doc/kqstgsav/changelog.gz \
    "$collection/galaxy.yml" "$collection/plugins/modules/printer_backup.py"; do
  grep -qx "$path" "$work/package/contents" || fail "kqstgsav lacks $path"
  ! grep -qx "$path" "$work/package/tools-contents" || fail "kqstgsav-tools holds $path too"
done
for path in /usr/bin/kqsim /usr/bin/kqhost \
    /usr/share/man/man1/kqsim.1.gz /usr/share/man/man1/kqhost.1.gz \
    /usr/share/bash-completion/completions/kqsim /usr/share/bash-completion/completions/kqhost \
    /usr/share/zsh/vendor-completions/_kqsim /usr/share/zsh/vendor-completions/_kqhost \
    /usr/share/doc/kqstgsav-tools/copyright /usr/share/doc/kqstgsav-tools/changelog.gz; do
  grep -qx "$path" "$work/package/tools-contents" || fail "kqstgsav-tools lacks $path"
  ! grep -qx "$path" "$work/package/contents" || fail "kqstgsav holds $path too"
done
! grep -h "kqcccapi" "$work/package/contents" "$work/package/tools-contents" \
  || fail "a package holds the stand-in firmware library"
! grep -h "__pycache__\|\.pyc$" "$work/package/contents" || fail "the collection holds Python caches"

# lintian: no error for either package (its warnings are shown).
if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "$deb" "$tools_deb" >"$work/package/lintian" 2>&1 || true
  grep '^[EW]:' "$work/package/lintian" >&2 || true
  ! grep -q '^E:' "$work/package/lintian" || fail "lintian reports errors"
else
  echo "note: no lintian, the packages are not checked by it"
fi
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$tools_deb" "$root"

# --version of all three.
for program in kqstgsav kqsim kqhost; do
  "$root/usr/bin/$program" --version | grep -Eq "^$program [0-9]+\.[0-9]+\.[0-9]+( \(commit [0-9a-f]+\))?$" \
    || fail "$program --version: $("$root/usr/bin/$program" --version)"
done

# An admin's day in short, as cron runs it: no terminal (a session of its
# own, standard input empty, output into files), an environment with only
# PATH and HOME, so that the programs find their files from where they
# were installed; and KQ_SYSLOG_SOCKET empty, so that a test writes nothing
# to this machine's system log.
mkdir "$work/home"
cron() {
  code=0
  if setsid -w true 2>/dev/null; then
    env -i PATH=/usr/bin:/bin HOME="$work/home" KQ_SYSLOG_SOCKET= setsid -w "$@" \
      </dev/null >"$work/cron.out" 2>"$work/cron.err" || code=$?
  else
    env -i PATH=/usr/bin:/bin HOME="$work/home" KQ_SYSLOG_SOCKET= "$@" \
      </dev/null >"$work/cron.out" 2>"$work/cron.err" || code=$?
  fi
}
# cron's mail: a quiet run prints nothing at all.
quiet() {
  [ "$code" = 0 ] || { cat "$work/cron.out" "$work/cron.err" >&2; fail "$1 gave $code"; }
  [ ! -s "$work/cron.out" ] && [ ! -s "$work/cron.err" ] \
    || { cat "$work/cron.out" "$work/cron.err" >&2; fail "$1 -q printed output"; }
}

"$kqsim" init "$work/a.json" --seed 23 >/dev/null
"$kqsim" init "$work/b.json" >/dev/null
serve "$work/a.json"
port_a=$port
serve "$work/b.json"
port_b=$port
# A fleet of five, with an inventory.
mkdir "$work/fleet"
: >"$work/fleet.out"
"$kqsim" fleet --count 5 --base-port 0 --dir "$work/fleet" --restart-ms 200 >"$work/fleet.out" 2>&1 &
pids="$pids $!"
[ -n "$(await_line "$work/fleet.out" '/^serving 5 printers/p')" ] \
  || { cat "$work/fleet.out" >&2; fail "kqsim fleet did not start"; }

cron "$kqstgsav" discover 127.0.0.1 --port "$port_a" -o "$work/found.csv"
[ "$code" = 0 ] || { cat "$work/cron.err" >&2; fail "discover gave $code"; }
grep -q "^[^#]*,tcp:127\.0\.0\.1:$port_a\(,\|\$\)" "$work/found.csv" \
  || { cat "$work/found.csv" >&2; fail "discover -o did not list the printer"; }

cron "$kqstgsav" backup --port "tcp:127.0.0.1:$port_a" -o "$work/a.BAK" -q
quiet "backup"
cron "$kqstgsav" restore --port "tcp:127.0.0.1:$port_b" "$work/a.BAK" -q
quiet "restore"
cron "$kqstgsav" restore --port "tcp:127.0.0.1:$port_b" "$work/a.BAK" --if-different -q
quiet "restore --if-different"
cron "$kqstgsav" restore --port "tcp:127.0.0.1:$port_b" "$work/a.BAK" --if-different --json
[ "$code" = 0 ] || { cat "$work/cron.err" >&2; fail "restore --if-different --json gave $code"; }
grep -q '"unchanged"' "$work/cron.out" || { cat "$work/cron.out" >&2; fail "the second restore wrote again"; }
# Without -q and without a terminal: the result, but no progress.
cron "$kqstgsav" backup --port "tcp:127.0.0.1:$port_a" -o "$work/a2.BAK"
[ "$code" = 0 ] || { cat "$work/cron.err" >&2; fail "backup without -q gave $code"; }
! grep -q '[0-9]%' "$work/cron.err" || { cat "$work/cron.err" >&2; fail "progress without a terminal"; }

# The shops' inventory: name and port of each (the backups are in --out).
cut -d, -f1,2 "$work/fleet/inventory.csv" >"$work/shops.csv"
cron "$kqstgsav" fleet backup --inventory "$work/shops.csv" --out "$work/backups" -q
quiet "fleet backup"
[ "$(ls "$work/backups" | grep -c '\.BAK$')" = 5 ] || fail "fleet backup wrote $(ls "$work/backups")"
cron "$kqstgsav" fleet restore --inventory "$work/shops.csv" --out "$work/backups" \
  --if-different -q
quiet "fleet restore --if-different"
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
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT "SEE ALSO"; do
      grep -q "^$section" "$work/$page.txt" || fail "$page(1) has no $section"
    done
  done
  grep -q "^ *kqstgsav backup" "$work/kqstgsav.txt" || fail "kqstgsav(1) has no backup section"
  for section in EXAMPLES FILES; do
    grep -q "^$section" "$work/kqstgsav.txt" || fail "kqstgsav(1) has no $section"
  done
fi

# The bash completion of each program, sourced from the package and asked
# as bash asks it.
if command -v bash >/dev/null 2>&1; then
  for case in "kqstgsav res:restore" "kqsim se:serve" "kqhost --cl:--clock"; do
    line=${case%%:*}
    expected=${case#*:}
    program=${line%% *}
    got=$(bash -c '. "$1"; COMP_LINE="$2"; COMP_POINT=${#COMP_LINE}; "_$3"; echo "${COMPREPLY[*]}"' \
      _ "$root/usr/share/bash-completion/completions/$program" "$line" "$program")
    [ "$got" = "$expected" ] || fail "bash completion of '$line' gave '$got'"
  done
fi

# The Ansible collection where ansible looks by default, and ansible finds
# its modules there.
if command -v ansible-doc >/dev/null 2>&1; then
  ansible-config dump 2>/dev/null | grep -q "/usr/share/ansible/collections" \
    || fail "ansible does not look in /usr/share/ansible/collections"
  ANSIBLE_COLLECTIONS_PATH="$root/usr/share/ansible/collections" HOME="$work/home" \
    ansible-doc -t module kqstgsav.printers.printer_backup >"$work/ansible-doc.out" 2>&1 \
    || { cat "$work/ansible-doc.out" >&2; fail "ansible-doc does not find the installed collection"; }
fi
echo "PASS: both packages install working programs, man pages, completion and the collection"
