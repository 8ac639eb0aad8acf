// The dependency expression of a DXE driver file, checked once and then evaluated as often as
// the dispatcher asks: BEFORE or AFTER another driver file, or a boolean program over the
// protocols installed, optionally marked to wait until it is scheduled on request (SOR).
#pragma once

#include <Pi/PiDependency.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Emulator {

struct DependencyExpression {
  enum class Kind { Program, Before, After };
  Kind Form = Kind::Program;
  bool ScheduleOnRequest = false;  // the program starts with SOR
  EFI_GUID Driver{};               // Before, After: the driver file it is placed beside
  std::vector<uint8_t> Program;    // Program: the opcodes, SOR left out, END included
};

// Checks the bytes of a DXE dependency section. False and Error (naming the offset) for an
// unknown opcode, a GUID cut short, an operator with too few operands, no END or bytes after it,
// an END that leaves other than one value, BEFORE or AFTER with anything but END after them,
// and SOR anywhere but first.
bool ParseDependencyExpression(std::span<const uint8_t> Bytes, DependencyExpression &Expression, std::string &Error);

// Evaluates a checked program: Installed tells whether a protocol of a GUID is installed.
// BEFORE and AFTER expressions evaluate as false (the dispatcher places them by their driver).
bool EvaluateDependencyExpression(const DependencyExpression &Expression,
                                  const std::function<bool(const EFI_GUID &)> &Installed);

}  // namespace Emulator
