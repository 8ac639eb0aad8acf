#!/usr/bin/env bash
# Checks the two PE32+ images of the efi build: their subsystems, their base relocations and
# their size budgets.
set -euo pipefail
Dir=${1:-build/efi}
Foyer="$Dir/Images/Foyer.efi"
Almanac="$Dir/Images/Almanac.efi"
Expect() {
  local Kind
  Kind=$(file "$1")
  grep -q "$2" <<<"$Kind" || { echo "$Kind: expected $2" >&2; exit 1; }
}
Expect "$Foyer" "PE32+ executable (EFI application) x86-64"
Expect "$Almanac" "PE32+ executable (EFI boot service driver) x86-64"
echo "images: Foyer.efi is a PE32+ EFI application, Almanac.efi a PE32+ EFI boot service driver"
# Both images must carry base relocations so the firmware can load them at any address.
for Image in "$Foyer" "$Almanac"; do
  # Read the whole header dump first: with pipefail, grep -q closing the pipe early would make
  # objdump die of SIGPIPE and the check fail.
  Headers=$(objdump -p "$Image")
  grep -Eq "Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory" <<<"$Headers" ||
    { echo "$Image has no base relocation directory" >&2; exit 1; }
done
echo "images: both carry a base relocation directory"
# The space the firmware volume leaves each image.
Budget() {
  local Size
  Size=$(stat -c %s "$1")
  if [ "$Size" -gt "$2" ]; then
    echo "$1 is $Size bytes, over its budget of $2 bytes" >&2
    exit 1
  fi
  echo "images: $(basename "$1") is $Size bytes of its $2"
}
Budget "$Foyer" $((256 * 1024))
Budget "$Almanac" $((32 * 1024))
