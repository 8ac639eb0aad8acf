// The device manager: a form set listed on the front page that leads to the platform-setup form
// sets of the device drivers, with network devices gathered by MAC address. Foyer's start-up
// list runs the two routines.
#pragma once
#include <Uefi.h>

// Installs the device manager's vendor device path and configuration access on a new handle,
// registers its package list and builds its main form. A failure status is asserted by the
// caller.
EFI_STATUS DeviceManagerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Removes the package list and the interfaces and frees the MAC list; safe after a failed set-up.
VOID DeviceManagerTearDown();
