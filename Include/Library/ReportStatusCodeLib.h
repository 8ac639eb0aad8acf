// Status codes of Foyer, reported to the firmware's status-code runtime protocol.
#pragma once
#include <Pi/PiStatusCode.h>

// Foyer's own file GUID, the caller identity of its status codes: 462CAA21-7614-4503-836E-8AB6F4662331.
inline constinit EFI_GUID gStatusCodeCallerGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

// Reports a code without extended data (instance 0). Statuses: EFI_UNSUPPORTED for a type other
// than progress, error or debug, or when no status-code service exists; else the service's own.
EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// Reports a code with extended data, sent as one status-code data record (a 20-byte header
// naming ExtendedDataGuid, then the bytes). ExtendedData and ExtendedDataSize must be both
// present or both absent. Above TPL_NOTIFY no pool is used: data of more than 492 bytes is then
// refused with EFI_OUT_OF_RESOURCES. Data longer than the record's 16-bit size field can hold
// is refused with EFI_INVALID_PARAMETER. A null CallerId reports Foyer's GUID; a null
// ExtendedDataGuid names the all-zero type.
EFI_STATUS ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              CONST EFI_GUID *CallerId OPTIONAL, CONST EFI_GUID *ExtendedDataGuid OPTIONAL,
                              CONST VOID *ExtendedData OPTIONAL, UINTN ExtendedDataSize);
