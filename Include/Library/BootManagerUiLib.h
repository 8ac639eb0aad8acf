// The boot manager menu: a form set listed on the front page that shows the active, visible boot
// options and boots the one chosen. Foyer's start-up list runs the two routines.
#pragma once
#include <Uefi.h>

// Installs the menu's vendor device path and configuration access on a new handle, registers its
// package list and captures its own console geometry. A failure status is asserted by the
// caller.
EFI_STATUS BootManagerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Removes the package list and the interfaces; safe after a failed set-up.
VOID BootManagerTearDown();
