#!/usr/bin/env bash
# Builds the Windows packages (the zip and the MSI, from the -O2 package build
# in build/win32/package-build) and tests them under wine in a fresh prefix
# of their own: resources, silent install, the installed programs backing up
# a simulated printer, silent removal leaving nothing.
# Usage: tools/win32-package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-i686 wine wine32:i386 wixl python3-pefile unzip

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
sh tests/packaging/msi_test.sh build/win32 "$version"
