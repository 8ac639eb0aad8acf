#!/usr/bin/env bash
# Builds both builds and runs every test: the host build, then again under ASan and UBSan.
# JOBS limits the parallel jobs on a shared machine (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
bash Scripts/check-format.sh
Jobs=${JOBS:-$(nproc)}
# The clang host build checks that the tree is warning-free under clang++ too and builds the
# fuzzers; its tests are the host tests again, so only its fuzz smoke runs are executed.
for Preset in efi host sanitize clang; do
  cmake --preset "$Preset" >/dev/null
  cmake --build --preset "$Preset" -j "$Jobs"
done
bash Scripts/check-images.sh build/efi
bash Scripts/check-reproducible.sh build/efi "$Jobs"
for Preset in host sanitize; do
  echo "== tests: $Preset"
  ctest --preset "$Preset" -j "$Jobs"
done
echo "== fuzz smoke runs: clang"
ctest --test-dir build/clang -j "$Jobs" -R 'Fuzz' --no-tests=ignore
