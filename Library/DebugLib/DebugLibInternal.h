// Shared by the debug library's sources.
#pragma once
#include <Base.h>

// One debug message or assertion line: 255 characters and the terminator.
inline constexpr UINTN DEBUG_MESSAGE_BUFFER_SIZE = 256;

// Writes Length characters to the debug port when a console answered the probe.
VOID DebugPortWrite(CONST CHAR8 *Text, UINTN Length);
