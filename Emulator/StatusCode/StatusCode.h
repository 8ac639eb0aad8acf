// The status-code runtime protocol of the emulator: records every report (type, value, instance,
// caller GUID and extended data) so tests can check them, and writes one line per report to the
// platform's log sink.
#pragma once

#include "Core/Platform.h"

#include <Protocol/StatusCode.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Emulator {

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE Type = 0;
  EFI_STATUS_CODE_VALUE Value = 0;
  uint32_t Instance = 0;
  std::optional<EFI_GUID> CallerId;  // absent when the caller passed none
  // Extended data, when the report carried some: the data-type GUID and the bytes after the
  // record header.
  std::optional<EFI_GUID> DataType;
  std::vector<uint8_t> Data;
};

class StatusCodeService : public PlatformService {
 public:
  // ReportStatusCode as firmware calls it. EFI_SUCCESS, or EFI_INVALID_PARAMETER (nothing
  // recorded) when the extended-data header is malformed (HeaderSize below 20).
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, uint32_t Instance, const EFI_GUID *CallerId,
                    const EFI_STATUS_CODE_DATA *Data);

  const std::vector<StatusCodeRecord> &Records() const { return Recorded; }
  void Clear() { Recorded.clear(); }

  // Where the one-line description of each report goes (the emulator's log); none by default.
  void SetLogSink(std::function<void(const std::string &Line)> Sink) { LogSink = std::move(Sink); }

  // "status code: progress 0x03050007 instance 0 caller 462CAA21-... data 4 bytes" and the like.
  static std::string Describe(const StatusCodeRecord &Record);

 private:
  std::vector<StatusCodeRecord> Recorded;
  std::function<void(const std::string &)> LogSink;
};

namespace StatusCode {
// Adds the service and installs EFI_STATUS_CODE_RUNTIME_PROTOCOL on a new handle.
StatusCodeService &Install(Platform &Machine);
}  // namespace StatusCode

}  // namespace Emulator
