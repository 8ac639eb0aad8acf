// EFI_STATUS_CODE_RUNTIME_PROTOCOL: ReportStatusCode has no This pointer, so reports go to the
// status-code service of the active platform.
#include "StatusCode/StatusCode.h"

#include "Core/Guid.h"

#include <cstdio>
#include <cstring>

namespace Emulator {

namespace {

// Largest extended-data record accepted: HeaderSize and Size are 16-bit, so no record is bigger.
constexpr size_t MaxRecordSize = 0xFFFF + 0xFFFF;

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  Platform *Machine = Platform::Active();
  StatusCodeService *Service = Machine ? Machine->FindService<StatusCodeService>() : nullptr;
  if (Service == nullptr) return EFI_UNSUPPORTED;
  return Service->Report(Type, Value, Instance, CallerId, Data);
}

const EFI_STATUS_CODE_RUNTIME_PROTOCOL mStatusCode = {.ReportStatusCode = ReportStatusCode};

}  // namespace

EFI_STATUS StatusCodeService::Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                                     const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record;
  Record.Type = Type;
  Record.Value = Value;
  Record.Instance = Instance;
  if (CallerId != nullptr) Record.CallerId = *CallerId;
  if (Data != nullptr) {
    // The header is copied out first (the caller may pass it unaligned); the data follows
    // HeaderSize bytes after its start and is Size bytes long.
    EFI_STATUS_CODE_DATA Header;
    std::memcpy(&Header, Data, sizeof(Header));
    if (Header.HeaderSize < sizeof(EFI_STATUS_CODE_DATA) || size_t(Header.HeaderSize) + Header.Size > MaxRecordSize) {
      return EFI_INVALID_PARAMETER;
    }
    Record.DataType = Header.Type;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Data) + Header.HeaderSize;
    Record.Data.assign(Bytes, Bytes + Header.Size);
  }
  Recorded.push_back(Record);
  if (LogSink) LogSink(Describe(Record));
  return EFI_SUCCESS;
}

std::string StatusCodeService::Describe(const StatusCodeRecord &Record) {
  static const char *const Kinds[] = {"type 0", "progress", "error", "debug"};
  uint32_t Kind = Record.Type & EFI_STATUS_CODE_TYPE_MASK;
  std::string Text = "status code: ";
  Text += Kind < 4 ? std::string(Kinds[Kind]) : "type " + std::to_string(Kind);
  char Line[64];
  std::snprintf(Line, sizeof(Line), " 0x%08X instance %u", Record.Value, Record.Instance);
  Text += Line;
  if ((Record.Type & EFI_STATUS_CODE_SEVERITY_MASK) != 0) {
    std::snprintf(Line, sizeof(Line), " severity 0x%08X", Record.Type & EFI_STATUS_CODE_SEVERITY_MASK);
    Text += Line;
  }
  if (Record.CallerId) Text += " caller " + GuidText(*Record.CallerId);
  if (Record.DataType) {
    Text += " data " + GuidText(*Record.DataType) + " " + std::to_string(Record.Data.size()) + " bytes";
  }
  return Text;
}

namespace StatusCode {

StatusCodeService &Install(Platform &Machine) {
  StatusCodeService &Service = Machine.AddService(std::make_unique<StatusCodeService>());
  EFI_HANDLE Handle = nullptr;
  // The table holds one function pointer and is shared by every platform; firmware reads it.
  Machine.InstallProtocol(Handle, gEfiStatusCodeRuntimeProtocolGuid,
                          const_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL *>(&mStatusCode));
  return Service;
}

}  // namespace StatusCode
}  // namespace Emulator
