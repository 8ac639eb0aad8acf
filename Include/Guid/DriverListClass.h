// Form-set class GUID that asks for an entry in the boot maintenance manager's driver list.
#pragma once
#include <Uefi/UefiBaseType.h>

// Initializer form, usable in constant expressions (compiled forms).
#define DRIVER_LIST_CLASS_GUID                                                     \
  {                                                                                \
    0xB2DEDC91, 0xD59F, 0x48D2, { 0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0 } \
  }
inline constinit EFI_GUID gDriverListClassGuid = DRIVER_LIST_CLASS_GUID;
