// Driver health protocol: a driver reports the health of the controllers it manages, with
// HII messages and a configuration form, and repairs them on request.
#pragma once
#include <Uefi/UefiHii.h>

inline constinit EFI_GUID gEfiDriverHealthProtocolGuid = {
    0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}};

struct EFI_DRIVER_HEALTH_PROTOCOL;

// Health states: an open enumeration.
typedef UINT32 EFI_DRIVER_HEALTH_STATUS;
#define EfiDriverHealthStatusHealthy ((EFI_DRIVER_HEALTH_STATUS)0)
#define EfiDriverHealthStatusRepairRequired ((EFI_DRIVER_HEALTH_STATUS)1)
#define EfiDriverHealthStatusConfigurationRequired ((EFI_DRIVER_HEALTH_STATUS)2)
#define EfiDriverHealthStatusFailed ((EFI_DRIVER_HEALTH_STATUS)3)
#define EfiDriverHealthStatusReconnectRequired ((EFI_DRIVER_HEALTH_STATUS)4)
#define EfiDriverHealthStatusRebootRequired ((EFI_DRIVER_HEALTH_STATUS)5)

// One message of a health report; a list ends with an entry whose HiiHandle is null.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(OFFSET_OF(EFI_DRIVER_HEALTH_HII_MESSAGE, StringId) == 8);
static_assert(OFFSET_OF(EFI_DRIVER_HEALTH_HII_MESSAGE, MessageCode) == 16);
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);

// Progress of a repair: Value out of Limit.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR_NOTIFY)(UINTN Value, UINTN Limit);

// MessageList (pool memory, caller frees) and FormHiiHandle are optional outputs.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_GET_HEALTH_STATUS)(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                                EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                                                EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                                                EFI_HII_HANDLE *FormHiiHandle);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR)(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_HANDLE ChildHandle,
                                                     EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16);
