// ShowPopUp and StringDisplayWidth: a message box drawn with box characters on gST->ConOut.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PopUpLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr CHAR16 BoxHorizontal = 0x2500;
constexpr CHAR16 BoxVertical = 0x2502;
constexpr CHAR16 BoxDownRight = 0x250C;
constexpr CHAR16 BoxDownLeft = 0x2510;
constexpr CHAR16 BoxUpRight = 0x2514;
constexpr CHAR16 BoxUpLeft = 0x2518;

// Display width of a line in columns.
UINTN LineWidth(CONST CHAR16 *Line) { return StringDisplayWidth(Line, FALSE, 0, nullptr) / 2; }

VOID PrintAt(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINTN Column, UINTN Row, CONST CHAR16 *Text) {
  Out->SetCursorPosition(Out, Column, Row);
  Out->OutputString(Out, const_cast<CHAR16 *>(Text));
}

// One edge or frame row: Left, Width copies of Fill, Right.
VOID DrawRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, CHAR16 *Line, UINTN Width, UINTN Column, UINTN Row, CHAR16 Left,
             CHAR16 Fill, CHAR16 Right) {
  Line[0] = Left;
  for (UINTN Index = 0; Index < Width; Index++) Line[1 + Index] = Fill;
  Line[1 + Width] = Right;
  Line[2 + Width] = u'\0';
  PrintAt(Out, Column, Row, Line);
}

}  // namespace

UINTN StringDisplayWidth(CONST CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset) {
  if (String == nullptr) {
    if (LimitLen && Offset != nullptr) *Offset = 0;
    return 0;
  }
  UINTN Columns = 0;
  UINTN PerCharacter = 1;
  UINTN Index = 0;
  for (; String[Index] != u'\0'; Index++) {
    if (String[Index] == WIDE_CHAR) {
      PerCharacter = 2;
      continue;
    }
    if (String[Index] == NARROW_CHAR) {
      PerCharacter = 1;
      continue;
    }
    if (LimitLen && Columns + PerCharacter > MaxWidth) {
      break;
    }
    Columns += PerCharacter;
  }
  if (LimitLen && Offset != nullptr) *Offset = Index;
  return Columns * 2;
}

VOID EFIAPI ShowPopUp(UINTN Attribute, EFI_INPUT_KEY *Key, CONST CHAR16 *String, ...) {
  ASSERT((Key != NULL));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;

  // 1. Number of lines and the widest one.
  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  {
    VA_LIST Marker;
    VA_START(Marker, String);
    for (CONST CHAR16 *Line = String; Line != nullptr; Line = VA_ARG(Marker, CONST CHAR16 *)) {
      NumberOfLines++;
      UINTN Width = LineWidth(Line);
      if (Width > MaxLength) MaxLength = Width;
    }
    VA_END(Marker);
  }
  ASSERT(NumberOfLines != 0);
  ASSERT(MaxLength != 0);
  if (NumberOfLines == 0 || MaxLength == 0 || Out == nullptr) {
    return;
  }

  // 2. Save the console state, hide the cursor and set the box's colours.
  EFI_SIMPLE_TEXT_OUTPUT_MODE Saved;
  CopyMem(&Saved, Out->Mode, sizeof(Saved));
  UINTN Columns = 0;
  UINTN Rows = 0;
  Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, Attribute);

  // 3. The box must fit on the screen: two frame columns, and the top, bottom and one spare row.
  if (Columns >= 2 && MaxLength > Columns - 2) MaxLength = Columns - 2;
  if (Rows >= 3 && NumberOfLines > Rows - 3) NumberOfLines = Rows - 3;

  // 4. One buffer holds any frame row: two frame characters, MaxLength fillers, the NUL.
  auto *Line = static_cast<CHAR16 *>(AllocateZeroPool((MaxLength + 3) * sizeof(CHAR16)));
  ASSERT(Line != NULL);
  if (Line != nullptr) {
    PoolPtr<CHAR16> LineOwner(Line);
    UINTN Column = Columns > MaxLength + 2 ? (Columns - (MaxLength + 2)) / 2 : 0;
    UINTN Row = Rows > NumberOfLines + 3 ? (Rows - (NumberOfLines + 3)) / 2 : 0;

    // 5. Top edge.
    DrawRow(Out, Line, MaxLength, Column, Row, BoxDownRight, BoxHorizontal, BoxDownLeft);

    // 6. Each text line inside its frame row: centred, or cut to the box with "...".
    VA_LIST Marker;
    VA_START(Marker, String);
    UINTN Index = 0;
    for (CONST CHAR16 *Text = String; Index < NumberOfLines && Text != nullptr;
         Text = VA_ARG(Marker, CONST CHAR16 *), Index++) {
      UINTN TextRow = Row + 1 + Index;
      DrawRow(Out, Line, MaxLength, Column, TextRow, BoxVertical, u' ', BoxVertical);
      UINTN Width = LineWidth(Text);
      if (Width > MaxLength) {
        UINTN Cut = 0;
        StringDisplayWidth(Text, TRUE, MaxLength, &Cut);
        auto *Shortened = static_cast<CHAR16 *>(AllocateZeroPool((Cut + 1) * sizeof(CHAR16)));
        ASSERT(Shortened != NULL);
        if (Shortened != nullptr) {
          PoolPtr<CHAR16> ShortenedOwner(Shortened);
          // Three characters make room for the dots; a box narrower than that keeps what fits.
          UINTN Kept = Cut >= 3 ? Cut - 3 : 0;
          CopyMem(Shortened, Text, Kept * sizeof(CHAR16));
          CONST CHAR16 Dots[] = u"...";
          for (UINTN Dot = 0; Dot < 3 && Kept + Dot < Cut; Dot++) Shortened[Kept + Dot] = Dots[Dot];
          PrintAt(Out, Column + 1, TextRow, Shortened);
        }
      } else {
        PrintAt(Out, Column + 1 + (MaxLength - Width) / 2, TextRow, Text);
      }
    }
    VA_END(Marker);

    // 7. Bottom edge, right under the last line drawn.
    DrawRow(Out, Line, MaxLength, Column, Row + 1 + Index, BoxUpRight, BoxHorizontal, BoxUpLeft);
  }

  // 8. The console as the caller left it.
  Out->EnableCursor(Out, Saved.CursorVisible);
  Out->SetCursorPosition(Out, static_cast<UINTN>(Saved.CursorColumn), static_cast<UINTN>(Saved.CursorRow));
  Out->SetAttribute(Out, static_cast<UINTN>(Saved.Attribute));

  // 9. One key stroke; wait for the key event while none is there.
  for (;;) {
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (!EFI_ERROR(Status)) {
      return;
    }
    if (Status == EFI_NOT_READY) {
      UINTN EventIndex = 0;
      gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &EventIndex);
    }
  }
}
