#!/usr/bin/env bash
# Builds the 32-bit Windows preset (MinGW-w64 i686) and runs its tests under
# wine, inside a virtual X server (the desktop back end's windows and the
# real-window run need a display). The wine prefix lives in build/win32.
# Extra arguments go to ctest (e.g. -R Profile).
# Usage: tools/win32-tests.sh [CTEST-ARGUMENT ...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-i686 libgcrypt-mingw-w64-dev wine wine32:i386 xvfb xauth \
  xdotool fonts-wine imagemagick  # real keys and clicks on the screen; Windows fonts and pictures of it

cmake --preset win32 >/dev/null
cmake --build --preset win32

export WINEPREFIX="$PWD/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The first start of a prefix takes several seconds; do it once, up front.
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
# The virtual X server has no window manager: wine would wait up to 2 s for
# one each time a managed window is hidden or destroyed.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The set-up's wine server has no display; the tests get their own.
wineserver -w
# Inside the virtual X server: a persistent wine server and its desktop
# process are started before ctest, so that no test starts them (a server
# that a test started would hold that test's output open, and ctest would
# wait for it until the whole run ended).
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  jobs=$(( $(nproc) < 4 ? 4 : $(nproc) ))
  rc=0
  ctest --preset win32 -j "$jobs" "$@" || rc=$?
  wineserver -k 2>/dev/null || true
  exit $rc' bash "$@"
