// Variable lock protocol of the variable service: asks that a variable become read-only for
// everybody once the platform ends the DXE phase.
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiVariableLockProtocolGuid = {
    0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38}};

struct EFI_VARIABLE_LOCK_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_VARIABLE_LOCK_REQUEST_LOCK)(CONST EFI_VARIABLE_LOCK_PROTOCOL *This,
                                                           CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid);

struct EFI_VARIABLE_LOCK_PROTOCOL {
  EFI_VARIABLE_LOCK_REQUEST_LOCK RequestLock;
};
static_assert(sizeof(EFI_VARIABLE_LOCK_PROTOCOL) == 8);
