// Status code runtime protocol: the firmware's sink for progress, error and debug codes.
#pragma once
#include <Pi/PiStatusCode.h>

inline constinit EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

// Reports one status code. CallerId names the reporting module; Data is optional extended data.
typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, CONST EFI_GUID *CallerId,
                                                   CONST EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
typedef EFI_STATUS_CODE_PROTOCOL EFI_STATUS_CODE_RUNTIME_PROTOCOL;
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);
