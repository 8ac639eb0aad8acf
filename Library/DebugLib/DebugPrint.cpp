// DebugPrint: one formatted message to the debug console.
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include "DebugLibInternal.h"

// Every level is printed; the level only documents the message. Text beyond 255 characters is
// cut by the formatter, which always terminates the buffer.
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  (VOID) ErrorLevel;
  if (!DebugPortPresent()) return;
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiFormatV(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  DebugPortWrite(Buffer, Length);
}
