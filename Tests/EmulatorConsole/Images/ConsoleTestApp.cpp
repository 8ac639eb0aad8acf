// Console test application: draws a framed box on the console-out device of the system table,
// names every key it reads (through WaitForKey), switches to the next video mode on F2 the way
// the setup front-end does (set the graphics mode, then disconnect and reconnect every text
// output) and returns EFI_SUCCESS on Esc.
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

namespace {

// Runs a key loop on the console of the system table: the last key read is named in a box that is
// redrawn after each key, and F2 first steps the graphics mode. The entry point stores the system
// table in mSystemTable before anything else, because printing, drawing and the mode switch all
// reach the firmware through it. Draw queries the current mode and rebuilds the whole screen on
// each call, so nothing has to be carried over a mode switch. Esc leaves the loop, and the console
// is then cleared and its cursor shown again.
constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;

VOID Print(CONST CHAR16 *Text) { mSystemTable->ConOut->OutputString(mSystemTable->ConOut, const_cast<CHAR16 *>(Text)); }

VOID PrintAt(UINTN Column, UINTN Row, CONST CHAR16 *Text) {
  mSystemTable->ConOut->SetCursorPosition(mSystemTable->ConOut, Column, Row);
  Print(Text);
}

// Decimal text of Value into Buffer (at least 11 characters).
VOID Decimal(UINTN Value, CHAR16 *Buffer) {
  // The remainders come out lowest digit first, so they are collected here and copied out
  // reversed: 800 is stored as 0, 0, 8 and written as "800". The do loop runs at least once, so
  // zero becomes "0" and not an empty text.
  CHAR16 Digits[24];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && Count < 20);
  for (UINTN Index = 0; Index < Count; Index++) Buffer[Index] = Digits[Count - 1 - Index];
  Buffer[Count] = 0;
}

// Target must already be terminated. Capacity counts the terminator, so a capacity of 64 keeps at
// most 63 characters and text that does not fit is cut off.
VOID Append(CHAR16 *Target, UINTN Capacity, CONST CHAR16 *Text) {
  UINTN Length = 0;
  while (Target[Length] != 0) Length++;
  while (*Text != 0 && Length + 1 < Capacity) Target[Length++] = *Text++;
  Target[Length] = 0;
}

// Returns nullptr for a key without a name here, which tells the entry point to show the key's
// character instead.
CONST CHAR16 *KeyName(CONST EFI_INPUT_KEY &Key) {
  switch (Key.ScanCode) {
    case SCAN_UP: return u"Up";
    case SCAN_DOWN: return u"Down";
    case SCAN_RIGHT: return u"Right";
    case SCAN_LEFT: return u"Left";
    case SCAN_HOME: return u"Home";
    case SCAN_END: return u"End";
    case SCAN_PAGE_UP: return u"Page Up";
    case SCAN_PAGE_DOWN: return u"Page Down";
    case SCAN_F1: return u"F1";
    case SCAN_F2: return u"F2";
    default: break;
  }
  if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) return u"Enter";
  if (Key.UnicodeChar == CHAR_TAB) return u"Tab";
  if (Key.UnicodeChar == CHAR_BACKSPACE) return u"Backspace";
  return nullptr;
}

// The box, centred, with the current geometry and the last key.
VOID Draw(CONST CHAR16 *LastKey) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = mSystemTable->ConOut;
  // These values stand if QueryMode does not fill in others.
  UINTN Columns = 80, Rows = 25;
  Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows);
  // Set before ClearScreen, which fills the screen with the current background colour.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, FALSE);
  constexpr UINTN Width = 40;
  constexpr UINTN Height = 7;
  // On an 80x25 screen the box starts at column (80 - 40) / 2 = 20 and row (25 - 7) / 2 = 9. The
  // subtraction is unsigned, so it relies on at least 40 columns and 7 rows.
  const UINTN Left = (Columns - Width) / 2;
  const UINTN Top = (Rows - Height) / 2;
  CHAR16 Line[Width + 1];
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  for (UINTN Row = 0; Row < Height; Row++) {
    for (UINTN Column = 0; Column < Width; Column++) {
      const bool Edge = Row == 0 || Row == Height - 1;
      CHAR16 Character = Edge ? BOXDRAW_HORIZONTAL : u' ';
      // The first and last columns replace the character chosen above: a corner on the edge rows,
      // a vertical bar between them.
      if (Column == 0)
        Character = Row == 0 ? BOXDRAW_DOWN_RIGHT : Row == Height - 1 ? BOXDRAW_UP_RIGHT : BOXDRAW_VERTICAL;
      if (Column == Width - 1)
        Character = Row == 0 ? BOXDRAW_DOWN_LEFT : Row == Height - 1 ? BOXDRAW_UP_LEFT : BOXDRAW_VERTICAL;
      Line[Column] = Character;
    }
    Line[Width] = 0;
    PrintAt(Left, Top + Row, Line);
  }
  PrintAt(Left + 13, Top + 1, u"Console test");
  // Builds a line such as "Text mode 80x25 at 1024x768". The scripts in MachineConsoleTests.cpp
  // wait for parts of it, so its wording must change together with them.
  CHAR16 Text[64] = u"Text mode ";
  CHAR16 Number[24];
  Decimal(Columns, Number);
  Append(Text, 64, Number);
  Append(Text, 64, u"x");
  Decimal(Rows, Number);
  Append(Text, 64, Number);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  // Without graphics output on the console-out handle the line ends after the text mode.
  if (mSystemTable->BootServices->HandleProtocol(mSystemTable->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                                 reinterpret_cast<VOID **>(&Gop)) == EFI_SUCCESS) {
    Append(Text, 64, u" at ");
    Decimal(Gop->Mode->Info->HorizontalResolution, Number);
    Append(Text, 64, Number);
    Append(Text, 64, u"x");
    Decimal(Gop->Mode->Info->VerticalResolution, Number);
    Append(Text, 64, Number);
  }
  PrintAt(Left + 2, Top + 3, Text);
  CHAR16 KeyLine[64] = u"Last key: ";
  Append(KeyLine, 64, LastKey);
  PrintAt(Left + 2, Top + 4, KeyLine);
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  PrintAt(Left + 2, Top + 5, u"\u2191\u2193 keys  F2 next mode  Esc leave");
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

// The next video mode, and every text output restarted on it.
VOID NextVideoMode() {
  EFI_BOOT_SERVICES *Bs = mSystemTable->BootServices;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (Bs->HandleProtocol(mSystemTable->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                         reinterpret_cast<VOID **>(&Gop)) != EFI_SUCCESS)
    return;
  // The modulo wraps from the last mode to the first: with two modes, mode 1 goes to (1 + 1) % 2 =
  // 0. If the switch fails, the text outputs are left running as they were.
  if (Gop->SetMode(Gop, (Gop->Mode->Mode + 1) % Gop->Mode->MaxMode) != EFI_SUCCESS) return;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count, &Handles) != EFI_SUCCESS)
    return;
  // Every output is disconnected before the first is connected again. The handles come from the
  // list taken beforehand, so the second loop does not depend on which handles still carry the
  // protocol.
  for (UINTN Index = 0; Index < Count; Index++) Bs->DisconnectController(Handles[Index], nullptr, nullptr);
  for (UINTN Index = 0; Index < Count; Index++) Bs->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  Bs->FreePool(Handles);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = SystemTable->ConIn;
  Draw(u"none");
  for (;;) {
    EFI_INPUT_KEY Key{};
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    // No key is queued, so block until the event fires, then read again instead of assuming that a
    // key is there.
    if (Status == EFI_NOT_READY) {
      UINTN Index = 0;
      SystemTable->BootServices->WaitForEvent(1, &In->WaitForKey, &Index);
      continue;
    }
    if (EFI_ERROR(Status)) return Status;
    if (Key.ScanCode == SCAN_ESC) break;
    // The switch comes before the Draw below, so the box appears on the restarted outputs with the
    // new resolution and "F2" as the last key.
    if (Key.ScanCode == SCAN_F2) NextVideoMode();
    CONST CHAR16 *Name = KeyName(Key);
    CHAR16 Typed[2] = {Key.UnicodeChar, 0};
    Draw(Name != nullptr ? Name : Typed);
  }
  SystemTable->ConOut->SetAttribute(SystemTable->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  SystemTable->ConOut->ClearScreen(SystemTable->ConOut);
  SystemTable->ConOut->EnableCursor(SystemTable->ConOut, TRUE);
  return EFI_SUCCESS;
}
