// File system information (GetInfo on a volume's root with gEfiFileSystemInfoGuid).
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiFileSystemInfoGuid = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Size is the whole record including the NUL-terminated VolumeLabel that ends it.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, ReadOnly) == 8);
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);
// Size of the record without its volume label.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel)
