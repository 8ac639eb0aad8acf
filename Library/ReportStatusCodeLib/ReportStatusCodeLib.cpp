// Status-code reporting through EFI_STATUS_CODE_RUNTIME_PROTOCOL.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/StatusCode.h>

namespace {
// The service, once found; a failed lookup is tried again on the next report.
constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL *mStatusCodeProtocol = nullptr;

// Extended data that still fits the stack record when pool must not be used.
constexpr UINTN StackRecordSize = 512;
constexpr UINTN RecordHeaderSize = sizeof(EFI_STATUS_CODE_DATA);
constexpr UINTN MaxStackExtendedDataSize = StackRecordSize - RecordHeaderSize;
static_assert(MaxStackExtendedDataSize == 492);

constexpr EFI_GUID ZeroGuid = {};

EFI_STATUS SendStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                          CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
    case EFI_ERROR_CODE:
    case EFI_DEBUG_CODE: break;
    default: return EFI_UNSUPPORTED;
  }
  if (mStatusCodeProtocol == nullptr) {
    if (gBS == nullptr || gBS->LocateProtocol == nullptr) return EFI_UNSUPPORTED;
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface)) ||
        Interface == nullptr) {
      return EFI_UNSUPPORTED;
    }
    mStatusCodeProtocol = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL *>(Interface);
  }
  return mStatusCodeProtocol->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}
}  // namespace

EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return SendStatusCode(Type, Value, 0, &gStatusCodeCallerGuid, nullptr);
}

EFI_STATUS ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              CONST EFI_GUID *CallerId, CONST EFI_GUID *ExtendedDataGuid, CONST VOID *ExtendedData,
                              UINTN ExtendedDataSize) {
  ASSERT(!((ExtendedData == NULL) && (ExtendedDataSize != 0)));
  ASSERT(!((ExtendedData != NULL) && (ExtendedDataSize == 0)));

  if (gBS == nullptr || gBS->AllocatePool == nullptr || gBS->FreePool == nullptr) return EFI_UNSUPPORTED;
  // The record's size field is 16 bits: longer data would be reported with a wrong size.
  if (ExtendedDataSize > MAX_UINT16) return EFI_INVALID_PARAMETER;

  // The current TPL: raising to the highest level returns it.
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);

  PoolPtr<UINT8> Pool;
  if (Tpl <= TPL_NOTIFY) Pool.Reset(static_cast<UINT8 *>(AllocatePool(ExtendedDataSize + RecordHeaderSize)));

  UINT64 StackRecord[StackRecordSize / sizeof(UINT64)];
  UINT8 *Record = Pool.Get();
  if (Record == nullptr) {
    if (ExtendedDataSize > MaxStackExtendedDataSize) {
      DEBUG((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
      return EFI_OUT_OF_RESOURCES;
    }
    Record = reinterpret_cast<UINT8 *>(StackRecord);
  }

  auto *Header = reinterpret_cast<EFI_STATUS_CODE_DATA *>(Record);
  Header->HeaderSize = (UINT16)RecordHeaderSize;
  Header->Size = (UINT16)ExtendedDataSize;
  // The GUID sits at offset 4 of the record, so it is copied as two unaligned 64-bit halves.
  CONST EFI_GUID *DataType = ExtendedDataGuid != nullptr ? ExtendedDataGuid : &ZeroGuid;
  WriteUnaligned64(&Header->Type, ReadUnaligned64(DataType));
  WriteUnaligned64(reinterpret_cast<UINT8 *>(&Header->Type) + 8,
                   ReadUnaligned64(reinterpret_cast<CONST UINT8 *>(DataType) + 8));
  if (ExtendedDataSize != 0) CopyMem(Record + RecordHeaderSize, ExtendedData, ExtendedDataSize);

  return SendStatusCode(Type, Value, Instance, CallerId != nullptr ? CallerId : &gStatusCodeCallerGuid, Header);
}
