// Protocol GUID that marks a handle as a console input device (installed with no interface by
// the console drivers, so the console splitter can find every keyboard-like device).
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiConsoleInDeviceGuid = {
    0xD3B36F2B, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
