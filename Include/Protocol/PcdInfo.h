// The configuration database information protocol: type, size and name of a token, and the SKU
// in force. Also defines the token information record shared with EFI_GET_PCD_INFO_PROTOCOL.
#pragma once
#include <Uefi.h>

// 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365
inline constinit EFI_GUID gPcdInfoProtocolGuid = {
    0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};

// EFI_PCD_TYPE: the datum type of a token. An open set: firmware must survive values it does not
// know.
typedef UINT32 EFI_PCD_TYPE;
#define EFI_PCD_TYPE_8 ((EFI_PCD_TYPE)0)
#define EFI_PCD_TYPE_16 ((EFI_PCD_TYPE)1)
#define EFI_PCD_TYPE_32 ((EFI_PCD_TYPE)2)
#define EFI_PCD_TYPE_64 ((EFI_PCD_TYPE)3)
#define EFI_PCD_TYPE_BOOL ((EFI_PCD_TYPE)4)
#define EFI_PCD_TYPE_PTR ((EFI_PCD_TYPE)5)

// EFI_PCD_INFO: what an information query reports. PcdName is a new pool string owned by the
// caller ("TokenSpace.Token", or the token-space name alone), or null when the database carries
// no names.
struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;
};
static_assert(sizeof(EFI_PCD_INFO) == 24);
static_assert(OFFSET_OF(EFI_PCD_INFO, PcdSize) == 8 && OFFSET_OF(EFI_PCD_INFO, PcdName) == 16);

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                              EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU)();

struct GET_PCD_INFO_PROTOCOL {
  GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert(sizeof(GET_PCD_INFO_PROTOCOL) == 3 * sizeof(VOID *));
