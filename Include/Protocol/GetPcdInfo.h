// EFI_GET_PCD_INFO_PROTOCOL: the platform-initialisation form of the configuration database
// information protocol, addressed by token-space GUID and token number.
#pragma once
#include <Protocol/PcdInfo.h>

// FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E
inline constinit EFI_GUID gEfiGetPcdInfoProtocolGuid = {
    0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

typedef EFI_STATUS(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_INFO)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                               EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *EFI_GET_PCD_INFO_PROTOCOL_GET_SKU)();

struct EFI_GET_PCD_INFO_PROTOCOL {
  EFI_GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  EFI_GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert(sizeof(EFI_GET_PCD_INFO_PROTOCOL) == 2 * sizeof(VOID *));
