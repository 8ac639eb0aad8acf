// Memory type information: how many pages of each memory type the platform should reserve so
// that the memory map stays the same from boot to boot. Kept in a variable of this GUID and
// handed over in a GUID extension HOB of the same GUID.
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

// One entry; an array of them ends with an entry whose Type is MemoryTypeInformationEndType,
// and that entry is part of the array (of the variable's data, of the HOB's).
struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);
static_assert(OFFSET_OF(EFI_MEMORY_TYPE_INFORMATION, NumberOfPages) == 4);

// The type of the terminating entry: one past persistent memory, the last type these arrays
// have ever listed (the later unaccepted-memory type shares the value and is never listed).
inline constexpr UINT32 MemoryTypeInformationEndType = 15;
