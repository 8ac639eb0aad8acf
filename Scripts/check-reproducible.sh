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
for Image in "$First"/Images/*.efi; do
  Name=Images/$(basename "$Image")
  cmp "$Image" "$Again/$Name" || { echo "$Name differs between two builds of one commit" >&2; exit 1; }
done
rm -rf "$Again"
echo "images: two efi builds give identical images (Foyer.efi, Almanac.efi and the others in Images/)"
