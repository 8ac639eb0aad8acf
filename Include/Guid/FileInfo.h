// File information (EFI_FILE_PROTOCOL GetInfo/SetInfo with gEfiFileInfoGuid) and the file
// attribute bits it carries.
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiFileInfoGuid = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// File attribute bits.
#define EFI_FILE_READ_ONLY 0x0000000000000001ULL
#define EFI_FILE_HIDDEN 0x0000000000000002ULL
#define EFI_FILE_SYSTEM 0x0000000000000004ULL
#define EFI_FILE_RESERVED 0x0000000000000008ULL
#define EFI_FILE_DIRECTORY 0x0000000000000010ULL
#define EFI_FILE_ARCHIVE 0x0000000000000020ULL
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

// Size is the whole record including the NUL-terminated FileName that ends it.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
static_assert(OFFSET_OF(EFI_FILE_INFO, CreateTime) == 24);
static_assert(OFFSET_OF(EFI_FILE_INFO, Attribute) == 72);
static_assert(OFFSET_OF(EFI_FILE_INFO, FileName) == 80);
// Size of the record without its file name.
#define SIZE_OF_EFI_FILE_INFO OFFSET_OF(EFI_FILE_INFO, FileName)
