#!/usr/bin/env bash
# Builds the efi preset a second time, from scratch in another folder, and checks that both
# builds of this commit give byte-identical images (no time stamp or build path in them).
set -euo pipefail
cd "$(dirname "$0")/.."
First=${1:-build/efi}
Again=build/efi-again
rm -rf "$Again"
cmake --preset efi -B "$Again" >/dev/null
cmake --build "$Again" -j "${2:-$(nproc)}" >/dev/null
for Image in Application/Foyer/Foyer.efi Universal/PCD/Dxe/Almanac.efi; do
  cmp "$First/$Image" "$Again/$Image" || { echo "$Image differs between two builds of one commit" >&2; exit 1; }
done
rm -rf "$Again"
echo "images: two efi builds give identical Foyer.efi and Almanac.efi"
