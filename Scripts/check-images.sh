#!/usr/bin/env bash
# Checks that the efi build produced the two PE32+ images with the right subsystems.
set -euo pipefail
Dir=${1:-build/efi}
file "$Dir/Application/Foyer/Foyer.efi" | grep -q "PE32+ executable (EFI application) x86-64"
file "$Dir/Universal/PCD/Dxe/Almanac.efi" | grep -q "PE32+ executable (EFI boot service driver) x86-64"
echo "images: Foyer.efi is a PE32+ EFI application, Almanac.efi a PE32+ EFI boot service driver"
