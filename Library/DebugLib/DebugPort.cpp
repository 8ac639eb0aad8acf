// The debug console on I/O port 0x402 and the assertion path.
#include <Library/CpuAccessLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include "DebugLibInternal.h"

namespace {
// Whether a debug console answered the probe. Each image has its own copy; it stays FALSE (text
// dropped) until the image's entry point probes.
constinit BOOLEAN mDebugPortPresent = FALSE;

// Appends text to a bounded line, cutting it at the buffer's last character.
struct LineBuilder {
  CHAR8 *Buffer;
  UINTN Capacity;  // characters, terminator included
  UINTN Length = 0;

  VOID Append(CONST CHAR8 *Text) {
    if (Text == nullptr) Text = "<null string>";
    for (; *Text != '\0' && Length + 1 < Capacity; Text++) {
      Buffer[Length++] = *Text;
    }
    Buffer[Length] = '\0';
  }

  VOID AppendDecimal(UINT64 Value) {
    CHAR8 Digits[21];
    UINTN Count = 0;
    do {
      Digits[Count++] = (CHAR8)('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    CHAR8 Text[21];
    for (UINTN Index = 0; Index < Count; Index++) Text[Index] = Digits[Count - 1 - Index];
    Text[Count] = '\0';
    Append(Text);
  }
};
}  // namespace

VOID DebugPortProbe() { mDebugPortPresent = IoRead8(DEBUG_PORT_NUMBER) == DEBUG_PORT_PROBE_ANSWER ? TRUE : FALSE; }

BOOLEAN DebugPortPresent() { return mDebugPortPresent; }

VOID DebugPortWrite(CONST CHAR8 *Text, UINTN Length) {
  if (mDebugPortPresent && Length != 0) IoWriteFifo8(DEBUG_PORT_NUMBER, Length, Text);
}

// Writes the line that AsciiFormat makes of "ASSERT %a(%Lu): %a\n" (the format's line feed
// becomes "\r\n", the arguments are copied as they are), built here without the formatting
// engine so that an assertion inside the formatter cannot recurse into it.
[[noreturn]] VOID DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  CHAR8 Line[DEBUG_MESSAGE_BUFFER_SIZE];
  LineBuilder Builder{Line, sizeof(Line)};
  Builder.Append("ASSERT ");
  Builder.Append(FileName);
  Builder.Append("(");
  Builder.AppendDecimal(LineNumber);
  Builder.Append("): ");
  Builder.Append(Description);
  Builder.Append("\r\n");
  DebugPortWrite(Line, Builder.Length);
  CpuDeadLoop();
}
