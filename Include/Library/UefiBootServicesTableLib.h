// The image handle, system table and boot services table of the running image. Each image has
// its own copy; its entry point sets them first and never changes them afterwards.
#pragma once
#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
