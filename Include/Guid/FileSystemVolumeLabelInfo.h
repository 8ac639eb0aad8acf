// Volume label information (GetInfo/SetInfo with gEfiFileSystemVolumeLabelInfoIdGuid).
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = {
    0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The NUL-terminated volume label; the record is as long as the label.
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
static_assert(sizeof(EFI_FILE_SYSTEM_VOLUME_LABEL) == 2);
