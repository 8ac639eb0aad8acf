// A framed, centred message box on the text console that waits for one key stroke, and the
// display width of console text.
#pragma once
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>  // WIDE_CHAR and NARROW_CHAR
#include <Uefi.h>

// Draws the NUL-terminated lines (CONST CHAR16 *, ended by a null pointer) in a box of
// Attribute centred on the console, restores the cursor and attribute, then waits for a key
// and stores it in *Key. At least one non-empty line is required (asserted). A line wider
// than the console is cut and ends in "...".
VOID EFIAPI ShowPopUp(UINTN Attribute, EFI_INPUT_KEY *Key, CONST CHAR16 *String, ...);

// The display width of String times 2: one column per character, two after WIDE_CHAR until
// NARROW_CHAR; the two control codes take none. With
// LimitLen, stops at the first character that would make the width exceed MaxWidth columns
// and stores its index in *Offset (the terminator's index when none does). A null String has
// width 0.
UINTN StringDisplayWidth(CONST CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);
