#!/usr/bin/env bash
# Installs what the build needs, builds, then backs up one simulated printer
# (settings and a logo) and restores that backup onto a second one with other
# settings, and shows that the two now hold the same settings.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

bin=build/default
demo=$bin/demo
rm -rf "$demo" && mkdir -p "$demo"
kqsim=$bin/cli/kqsim
kqstgsav=$bin/cli/kqstgsav

echo "== two simulated printers: A with varied settings, B with factory settings"
$kqsim init "$demo/printer-a.json" --seed 42
$kqsim init "$demo/printer-b.json"
echo "== back up printer A with a logo"
$kqstgsav backup --port "sim:$demo/printer-a.json" --logo "$bin/sample-logo.klg" -o "$demo/printer-a.BAK"
$kqstgsav info "$demo/printer-a.BAK" | head -n 10
echo "== restore the backup onto printer B (waits for B to restart)"
$kqstgsav restore --port "sim:$demo/printer-b.json" "$demo/printer-a.BAK"
echo "== compare the two printers' settings"
$kqsim diff "$demo/printer-a.json" "$demo/printer-b.json" && echo "printer B now holds printer A's settings"
