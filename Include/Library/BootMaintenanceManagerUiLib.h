// The boot maintenance manager: the form set in which the user adds, deletes and reorders boot
// and driver options, picks the console devices, sets the serial-port attributes, the console
// text mode, the boot time-out and the next boot option, and boots a file. Its set-up registers
// the form set (listed on the front page) and builds its menus from the variables; its
// tear-down removes everything again. Both run from Foyer's start-up list, last and first.
#pragma once
#include <Uefi.h>

// Installs the maintenance device path and configuration access, registers the package list,
// refreshes the boot options and builds the option, console and COM port menus and the record.
// EFI_SUCCESS; the installation's error (nothing is then registered).
EFI_STATUS BmmSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Frees the menus and page buffers and removes what the set-up registered.
VOID BmmTearDown();
