#!/bin/sh
# The Windows packages under wine, in a wine prefix of their own made fresh:
# the resources of every shipped program and library read back from the PE
# files; the MSI installed silently (msiexec /i /qn), the installed
# kqstgsav.exe's --version and a backup of a simulated printer (kqsim serve)
# with the installed programs, which find their language files; the package
# removed silently (msiexec /x /qn) leaving no file, shortcut or registry key
# of it; a newer package replacing an older one; the zip unpacked into a folder with a space and a non-ASCII letter in
# its name and run from there.
#
#   msi_test.sh BUILD_DIR VERSION
#
# BUILD_DIR holds kqstgsav-VERSION-win32.msi and .zip (the package target).
set -eu

build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
msi="$build/kqstgsav-$version-win32.msi"
zip="$build/kqstgsav-$version-win32.zip"
[ -f "$msi" ] && [ -f "$zip" ] || { echo "FAIL: no packages in $build" >&2; exit 1; }

export WINEPREFIX="$build/msi-test-prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
rm -rf "$WINEPREFIX"
runner=wine
stop=INT  # a Windows program takes SIGINT as Ctrl+C and writes its state
. "$here/../cli/sim_servers.sh"
# The prefix goes at the end (it is some hundred megabytes).
trap 'cleanup; wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT INT TERM

wineboot -i >/dev/null 2>&1
drive_c="$WINEPREFIX/drive_c"
before="$work/files-before"
(cd "$drive_c" && find . | sort) >"$before"

# The package's files and resources, from the zip.
mkdir -p "$work/Zip Größe"
(cd "$work/Zip Größe" && unzip -q "$zip")
unpacked="$work/Zip Größe/kqstgsav-$version-win32"
shipped="KQUSTGSAV_RST.dll IMGENGINE.dll LICENSE.txt README.txt kqsim.exe kqstgsav.exe lang/0407.DAT lang/0409.DAT"
[ -f "$unpacked/kqstgsav-gui.exe" ] && shipped="$shipped kqstgsav-gui.exe"
got=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want=$(printf '%s\n' $shipped | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "the zip holds '$got', not '$want'"
set -- "$unpacked/kqstgsav.exe:console" "$unpacked/kqsim.exe:console" \
  "$unpacked/KQUSTGSAV_RST.dll" "$unpacked/IMGENGINE.dll"
[ -f "$unpacked/kqstgsav-gui.exe" ] && set -- "$@" "$unpacked/kqstgsav-gui.exe:desktop"
/usr/bin/python3 "$here/pe_resources_check.py" "$version" "$@" || fail "resources"
# Stripped: no symbol table and no debug sections.
for binary in "$unpacked"/*.exe "$unpacked"/*.dll; do
  if i686-w64-mingw32-nm "$binary" 2>/dev/null | grep -q . ||
     i686-w64-mingw32-objdump -h "$binary" | grep -q '\.debug_'; then
    fail "$(basename "$binary") is not stripped"
  fi
done

# The zip runs where it was unpacked: the language files are found beside it.
wine "$unpacked/kqstgsav.exe" lang check >"$work/zip-lang.out" 2>&1 \
  || { cat "$work/zip-lang.out" >&2; fail "lang check from the zip gave $?"; }

# Installed per machine.
wine msiexec /i "$msi" /qn || fail "msiexec /i gave $?"
folder=""
for candidate in "$drive_c/Program Files (x86)/kqstgsav" "$drive_c/Program Files/kqstgsav"; do
  [ -d "$candidate" ] && folder=$candidate && break
done
[ -n "$folder" ] || fail "no kqstgsav folder under Program Files"
got=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "the MSI installed '$got', not '$want'"
for file in $shipped; do
  cmp -s "$folder/$file" "$unpacked/$file" || fail "$file differs between the MSI and the zip"
done
if [ -f "$unpacked/kqstgsav-gui.exe" ]; then
  find "$drive_c" -name 'KQ-v42 Backup and Restore.lnk' | grep -q . \
    || fail "no Start-menu shortcut of the desktop program"
fi

installed="$folder/kqstgsav.exe"
out=$(wine "$installed" --version | tr -d '\r')
case $out in
  "kqstgsav $version"*) ;;
  *) fail "the installed kqstgsav.exe --version printed '$out'" ;;
esac
wine "$installed" lang check >"$work/lang.out" 2>&1 \
  || { cat "$work/lang.out" >&2; fail "the installed lang check gave $?"; }

# A backup of a simulated printer with the installed programs.
kqsim="$folder/kqsim.exe"
wine "$kqsim" init "$work/a.json" --seed 29 >/dev/null
serve "$work/a.json"
wine "$installed" backup --port "tcp:127.0.0.1:$port" -o "$work/a.BAK" -q >/dev/null \
  || fail "the installed kqstgsav.exe backup gave $?"
wine "$installed" check "$work/a.BAK" --port "tcp:127.0.0.1:$port" >"$work/check.out" 2>&1 \
  || { cat "$work/check.out" >&2; fail "the backup is not sound"; }
stop_servers

# Removed: nothing of the package is left, not even its folder or key.
wine msiexec /x "$msi" /qn || fail "msiexec /x gave $?"
[ ! -e "$folder" ] || fail "$folder is left after msiexec /x: $(cd "$folder" && find .)"
if find "$drive_c" -name 'KQ-v42 Backup and Restore.lnk' | grep -q .; then
  fail "the Start-menu shortcut is left after msiexec /x"
fi
if wine reg query 'HKLM\Software\kqstgsav' >/dev/null 2>&1; then
  fail "HKLM\\Software\\kqstgsav is left after msiexec /x"
fi
# Against the fresh prefix, the only new files may be wine's own (its
# installer cache and temporary files), none of them a file of the package.
(cd "$drive_c" && find . | sort) >"$work/files-after"
left=$(comm -13 "$before" "$work/files-after" | grep -i -E 'kqstgsav|KQUSTGSAV_RST|IMGENGINE|/lang/|\.DAT$' || true)
[ -z "$left" ] || fail "left after msiexec /x: $left"
# A newer package replaces an older one (the same UpgradeCode): after it is
# installed over the older and removed, nothing is left, which would not be
# so were the older still installed beside it (they share their components).
wxs="$build/package-build/packaging/windows/kqstgsav.wxs"
if [ -f "$wxs" ]; then
  newer=$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
  sed "s/Version=\"$version\"/Version=\"$newer\"/" "$wxs" >"$work/newer.wxs"
  grep -q "Version=\"$newer\"" "$work/newer.wxs" || fail "no product version in $wxs"
  (cd "$unpacked" && wixl --arch x86 -o "$work/newer.msi" "$work/newer.wxs") \
    || fail "wixl made no newer package"
  wine msiexec /i "$msi" /qn || fail "msiexec /i gave $? the second time"
  wine msiexec /i "$work/newer.msi" /qn || fail "msiexec /i of the newer package gave $?"
  [ -f "$folder/kqstgsav.exe" ] || fail "the newer package installed no kqstgsav.exe"
  wine msiexec /x "$work/newer.msi" /qn || fail "msiexec /x of the newer package gave $?"
  [ ! -e "$folder" ] || fail "the older package stayed beside the newer: $(cd "$folder" && find .)"
fi
echo "msi test: ok ($(wc -c <"$msi") bytes MSI, $(wc -c <"$zip") bytes zip)"
