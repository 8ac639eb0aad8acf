// Names of EFI_STATUS values for the emulator's messages and reports.
#pragma once

#include <Uefi.h>

#include <string>

namespace Emulator {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; unknown values as "error 0x..." or "warning 0x...".
std::string EfiStatusText(EFI_STATUS Status);

}  // namespace Emulator
