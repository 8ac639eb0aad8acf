// GUID comparison and the registry-format text of a GUID, for every part of the emulator.
// Header-only, so the libraries that run without a platform (variable store, IFR parser,
// device-path text) use it without linking the firmware core.
#pragma once

#include <Uefi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Emulator {

// Byte-for-byte equality of two GUIDs.
inline bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

// Upper-case registry format, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX: Data1 to Data3 as numbers,
// Data4 as bytes in memory order.
inline std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

}  // namespace Emulator
