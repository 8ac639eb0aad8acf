// Extended data of the error status code that reports a failed variable write: the write's
// arguments and result, then the variable's name and data. A status-code listener finds the
// name right after the fixed part and the data right after the name.
#pragma once
#include <Uefi/UefiBaseType.h>

// Data-type GUID of the record: F6EE6DBB-D67F-4EA0-8B96-6A71B19D84AD.
inline constinit EFI_GUID gStatusCodeDataTypeVariableGuid = {
    0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};

// The fixed part; NameSize bytes of the name (terminator included) and DataSize bytes of the
// data follow it.
struct STATUS_CODE_SET_VARIABLE_DATA {
  EFI_GUID Guid;  // vendor GUID of the variable
  UINT64 NameSize;
  UINT64 DataSize;
  EFI_STATUS SetStatus;  // what the write returned
  UINT32 Attributes;     // attributes of the write
  // 4 bytes of padding up to the name.
};
static_assert(OFFSET_OF(STATUS_CODE_SET_VARIABLE_DATA, NameSize) == 16);
static_assert(OFFSET_OF(STATUS_CODE_SET_VARIABLE_DATA, DataSize) == 24);
static_assert(OFFSET_OF(STATUS_CODE_SET_VARIABLE_DATA, SetStatus) == 32);
static_assert(OFFSET_OF(STATUS_CODE_SET_VARIABLE_DATA, Attributes) == 40);
static_assert(sizeof(STATUS_CODE_SET_VARIABLE_DATA) == 48);
