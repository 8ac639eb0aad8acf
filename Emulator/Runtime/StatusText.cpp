// Names of EFI_STATUS values; see StatusText.h.
#include "Runtime/StatusText.h"

#include <cstdio>

namespace Emulator {

// The top bit of a status tells errors from successes and warnings, and the remaining bits index
// the matching table. EFI_NOT_FOUND has that bit set and code 14, so it finds Errors[14].
std::string EfiStatusText(EFI_STATUS Status) {
  // The position is the error code, so the null entries must stay to keep later names in place.
  // They also mark codes that fall through to the hexadecimal form.
  static const char *const Errors[] = {
      nullptr,
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",
      nullptr,
      nullptr,
      "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",
  };
  static const char *const Warnings[] = {
      "EFI_SUCCESS",
      "EFI_WARN_UNKNOWN_GLYPH",
      "EFI_WARN_DELETE_FAILURE",
      "EFI_WARN_WRITE_FAILURE",
      "EFI_WARN_BUFFER_TOO_SMALL",
      "EFI_WARN_STALE_DATA",
  };
  const uint64_t Code = Status & ~MAX_BIT;
  const bool Error = (Status & MAX_BIT) != 0;
  if (Error && Code < sizeof Errors / sizeof Errors[0] && Errors[Code] != nullptr) {
    return Errors[Code];
  }
  if (!Error && Code < sizeof Warnings / sizeof Warnings[0]) {
    return Warnings[Code];
  }
  // The longest text is "warning 0x" with 16 digits, 27 bytes with its terminator. The whole
  // status is printed, so an unnamed error still shows its top bit.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%s 0x%llX", Error ? "error" : "warning", static_cast<unsigned long long>(Status));
  return Text;
}

}  // namespace Emulator
