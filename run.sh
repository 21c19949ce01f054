#!/usr/bin/env bash
# Installs what the build needs, builds, and inspects the sample backup file
# that the build writes.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
./build/default/cli/kqstgsav info build/default/sample.BAK
