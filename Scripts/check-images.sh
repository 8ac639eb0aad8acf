#!/usr/bin/env bash
# Checks that the efi build produced the two PE32+ images with the right subsystems.
set -euo pipefail
Dir=${1:-build/efi}
Expect() {
  local Kind
  Kind=$(file "$1")
  grep -q "$2" <<<"$Kind" || { echo "$Kind: expected $2" >&2; exit 1; }
}
Expect "$Dir/Images/Foyer.efi" "PE32+ executable (EFI application) x86-64"
Expect "$Dir/Images/Almanac.efi" "PE32+ executable (EFI boot service driver) x86-64"
echo "images: Foyer.efi is a PE32+ EFI application, Almanac.efi a PE32+ EFI boot service driver"
# Both images must carry base relocations so the firmware can load them at any address.
for Image in "$Dir/Images/Foyer.efi" "$Dir/Images/Almanac.efi"; do
  # Read the whole header dump first: with pipefail, grep -q closing the pipe early would make
  # objdump die of SIGPIPE and the check fail.
  Headers=$(objdump -p "$Image")
  grep -Eq "Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory" <<<"$Headers" ||
    { echo "$Image has no base relocation directory" >&2; exit 1; }
done
echo "images: both carry a base relocation directory"
