// The console variables of a machine and the system table's console slots.
//
// ConInDev, ConOutDev and ErrOutDev (volatile) list every console device the machine has and
// are written at every start. ConIn, ConOut and ErrOut (non-volatile) are the user's choice:
// they are written only when the store does not hold them yet, so a choice made in setup
// survives a restart.
#pragma once

#include "Core/Platform.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

using DevicePathBytes = std::vector<uint8_t>;

struct ConsoleDevicePaths {
  std::vector<DevicePathBytes> Input;   // keyboards and terminals
  std::vector<DevicePathBytes> Output;  // graphics consoles, text consoles and terminals
};

// A multi-instance device path: the instances joined by end-of-instance nodes, ended by the
// end-of-entire-path node. Each instance must end with an end node (it is replaced).
DevicePathBytes JoinDevicePathInstances(const std::vector<DevicePathBytes> &Instances);

// The instances of a multi-instance device path, each without its end node; a malformed node
// ends the walk.
std::vector<DevicePathBytes> SplitDevicePathInstances(const DevicePathBytes &Path);

// True when the global variable Name holds Path (with or without its end node) as one of its
// instances.
bool ConsoleVariableHolds(Platform &Machine, const char16_t *Name, const DevicePathBytes &Path);

// Writes the six variables through the platform's runtime services. Returns the first failure
// (EFI_SUCCESS when all were written or already present); does nothing when the platform has no
// variable services.
EFI_STATUS WriteConsoleVariables(Platform &Machine, const ConsoleDevicePaths &Paths);

// Points the system table's console slots at the given handles and interfaces and recomputes
// the table's CRC.
void SetSystemTableConsoles(Platform &Machine, EFI_HANDLE InputHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input,
                            EFI_HANDLE OutputHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, EFI_HANDLE ErrorHandle,
                            EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Error);

}  // namespace Emulator
