#!/usr/bin/env bash
# Builds both builds and runs every test: the host build, then again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
Jobs=$(nproc)
for Preset in efi host sanitize; do
  cmake --preset "$Preset" >/dev/null
  cmake --build --preset "$Preset" -j "$Jobs"
done
bash Scripts/check-images.sh build/efi
for Preset in host sanitize; do
  echo "== tests: $Preset"
  ctest --preset "$Preset" -j "$Jobs"
done
