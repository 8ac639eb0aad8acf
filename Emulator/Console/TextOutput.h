// A simple text output device: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL over a character-cell screen,
// with text modes, attributes, a cursor and the drawing characters the menus use.
//
// OutputString follows the console rules of UEFI: CR returns to column 0, LF moves down one row
// (scrolling at the bottom), BS moves left one column (never past column 0), every other
// character is written at the cursor with the current attribute and moves it right; writing the
// last column of a row moves the cursor to the start of the next row, so writing the bottom-right
// cell scrolls the screen. WIDE_CHAR and NARROW_CHAR switch the rest of the string to glyphs two
// cells or one cell wide. Characters the console cannot show (control characters, surrogates,
// private-use characters) are skipped and reported with EFI_WARN_UNKNOWN_GLYPH.
#pragma once

#include "Console/Screen.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Emulator {

// Size of one text mode. A mode without a size is a hole in the numbering: mode 1 is 80x50 by
// definition, and a console that cannot show 80x50 still numbers its larger modes from 2.
struct TextModeSize {
  uint32_t Columns = 0;
  uint32_t Rows = 0;
  bool operator==(const TextModeSize &) const = default;
};
using TextModeTable = std::vector<std::optional<TextModeSize>>;

// True for the characters a console can show (and TestString accepts).
bool IsDisplayableCharacter(char16_t Character);

class TextOutputDevice {
 public:
  // Modes[0] must have a size. Screen, when given, is the screen to draw on (the machine's
  // display, which outlives the device); otherwise the device keeps a screen of its own. The
  // device starts in mode 0, attribute light grey on black, cursor visible at (0, 0), screen
  // cleared.
  explicit TextOutputDevice(TextModeTable Modes, TextScreen *Screen = nullptr);
  TextOutputDevice(const TextOutputDevice &) = delete;
  TextOutputDevice &operator=(const TextOutputDevice &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &mInstance.Protocol; }
  // The device behind a protocol pointer, or nullptr when it is not one of these devices.
  static TextOutputDevice *FromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol);

  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return mMode; }
  const TextModeTable &Modes() const { return mModes; }
  TextScreen &Screen() { return *mScreen; }
  const TextScreen &Screen() const { return *mScreen; }
  // Marks the device as having no valid mode yet (Mode = -1), as a console whose geometry was
  // never set reports itself.
  void InvalidateMode() { mMode.Mode = -1; }

  // The protocol members.
  EFI_STATUS Reset(bool ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS TestString(const CHAR16 *String) const;
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(bool Visible);

 private:
  static constexpr uint64_t Signature = 0x54554F5458455420ULL;  // " TEXTOUT"
  struct Instance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    TextOutputDevice *Owner;
  };

  void NewLine();
  void SyncCursor();

  Instance mInstance;
  SIMPLE_TEXT_OUTPUT_MODE mMode{};
  TextModeTable mModes;
  TextScreen mOwnScreen;
  TextScreen *mScreen;
};

}  // namespace Emulator
