#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/seed-*)
# with the project's own tools: backup files that kqstgsav writes from
# simulated printers, the settings blocks inside them, the replies and
# command streams of the simulated printer (make_seeds), logo files, and
# pieces of the language files in both encodings (make_text_seeds.py).
# Regression inputs (regress-*) are kept.
# Usage: fuzz/make_corpus.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null
cmake --build --preset asan -j 6 --target kqstgsav kqsim make_seeds

bin=build/asan
corpus=fuzz/corpus
work=build/fuzz/make-corpus
rm -rf "$work" && mkdir -p "$work"
targets=(backup_file setting_table settings_block lang_file profile sim_protocol logo_file)
for t in "${targets[@]}"; do
  mkdir -p "$corpus/$t"
  find "$corpus/$t" -name 'seed-*' -delete
done

# The sanitizers' leak report would only slow these tools down here.
export ASAN_OPTIONS=detect_leaks=0
export KQ_SIM_RESTART_MS=0

"$bin/fuzz/make_seeds" "$corpus"

kqsim=$bin/cli/kqsim
kqstgsav=$bin/cli/kqstgsav
$kqsim init "$work/seeded.json" --seed 42 >/dev/null
$kqsim init "$work/factory.json" >/dev/null
$kqsim init "$work/plain.json" --seed 7 --without-optional >/dev/null
backups=$corpus/backup_file
$kqstgsav backup -q --port "sim:$work/seeded.json" --logo "$corpus/logo_file/seed-graphics" \
  -o "$backups/seed-graphics-logo.BAK"
$kqstgsav backup -q --port "sim:$work/plain.json" --logo "$corpus/logo_file/seed-bit-image" \
  -o "$backups/seed-bit-image-logo.BAK"
$kqstgsav backup -q --port "sim:$work/factory.json" -o "$backups/seed-factory.BAK"
$kqstgsav backup -q --port "sim:$work/seeded.json" --logo "$corpus/logo_file/seed-graphics" \
  --no-settings -o "$backups/seed-logo-only.BAK"
"$bin/fuzz/make_seeds" --blocks "$corpus" "$backups"/seed-*.BAK

# The language files in small pieces, in both encodings.
/usr/bin/python3 fuzz/make_text_seeds.py "$corpus" data/lang/*.DAT
# A settings file as the module keeps it.
printf '\000; settings\r\n[Settings]\r\nLastFolder=C:\\Backups\r\nLogo="a b"\r\n\r\n[Other]\r\nKey = value\r\n' \
  >"$corpus/profile/seed-settings"

du -sh "$corpus"
for t in "${targets[@]}"; do
  echo "$t: $(find "$corpus/$t" -type f | wc -l) files"
done
