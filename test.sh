#!/usr/bin/env bash
# Installs what the build needs, builds and runs every test (default preset).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
# Many tests wait on simulated printers and children rather than work:
# at least four run at once, however few the cores.
jobs=$(( $(nproc) < 4 ? 4 : $(nproc) ))
ctest --preset default -j "$jobs"
