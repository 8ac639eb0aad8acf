// Configuration table entries that point at the ACPI root system description pointer (the
// ACPI 2.0 and later entry, and the 1.0 entry old readers look for).
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constinit EFI_GUID gEfiAcpi10TableGuid = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
