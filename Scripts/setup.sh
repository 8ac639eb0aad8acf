#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any of them is missing
# (efibootmgr: the tests compare `emu boot` with its listing of the same store; mtools: they
# read the disks the file explorer wrote with a FAT reader of its own; systemd-boot-efi: Debian's
# build of the systemd-boot loader, the EFI program by others that the boot-loader tests start).
set -euo pipefail
Packages=(cmake ninja-build g++ clang lld llvm libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libtomlplusplus-dev libcli11-dev tmux file binutils valgrind clang-format
          zlib1g-dev libpng-dev console-setup-linux efibootmgr libsdl2-dev mtools
          systemd-boot-efi)
Missing=()
for Package in "${Packages[@]}"; do
  dpkg-query -W -f='${Status}' "$Package" 2>/dev/null | grep -q "install ok installed" || Missing+=("$Package")
done
if [ ${#Missing[@]} -gt 0 ]; then
  Sudo=""
  [ "$(id -u)" -eq 0 ] || Sudo="sudo"
  echo "Installing: ${Missing[*]}"
  $Sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $Sudo apt-get install -y -qq --no-install-recommends "${Missing[@]}"
fi
