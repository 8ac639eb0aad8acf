// The simple text output device; see TextOutput.h.
#include "Console/TextOutput.h"
#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"
#include "Console/TextOutputThunks.h"

namespace Emulator {

namespace {

constexpr uint8_t DefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

// Longest string OutputString and TestString walk: a string without a terminator inside this
// many characters is refused rather than read without end.
constexpr size_t MaximumStringLength = 1u << 20;

}  // namespace

bool IsDisplayableCharacter(char16_t Character) {
  if (Character < 0x20) return false;                            // C0 controls
  if (Character >= 0x7F && Character < 0xA0) return false;       // DEL and C1 controls
  if (Character >= 0xD800 && Character <= 0xF8FF) return false;  // surrogates, private use
  if (Character >= 0xFFF0) return false;                         // specials and non-characters
  return true;
}

namespace {
// Tells the active platform that a console's picture changed (see Platform::ConsoleChanges).
void NoteChange() {
  if (Platform *Machine = Platform::Active()) Machine->NoteConsoleChange();
}
}  // namespace

TextOutputDevice::TextOutputDevice(TextModeTable Modes, TextScreen *Screen)
    : mModes(std::move(Modes)), mScreen(Screen != nullptr ? Screen : &mOwnScreen) {
  if (mModes.empty() || !mModes[0]) mModes.insert(mModes.begin(), TextModeSize{80, 25});
  mInstance.Protocol = TextOutputThunks<TextOutputDevice>::Table;
  mInstance.Protocol.Mode = &mMode;
  mInstance.Signature = Signature;
  mInstance.Owner = this;
  mMode.MaxMode = static_cast<INT32>(mModes.size());
  mMode.Mode = 0;
  mMode.Attribute = DefaultAttribute;
  mMode.CursorVisible = TRUE;
  mScreen->Resize(mModes[0]->Columns, mModes[0]->Rows, DefaultAttribute);
  SyncCursor();
  NoteChange();
}

TextOutputDevice *TextOutputDevice::FromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<Instance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

void TextOutputDevice::SyncCursor() {
  mScreen->SetCursor(static_cast<uint32_t>(mMode.CursorColumn), static_cast<uint32_t>(mMode.CursorRow),
                     mMode.CursorVisible != FALSE);
  mScreen->Flush();
}

// Reset: light grey on black, mode 0, cleared, cursor at (0, 0) and visible.
EFI_STATUS TextOutputDevice::Reset(bool) {
  mMode.Attribute = DefaultAttribute;
  mMode.CursorVisible = TRUE;
  return SetMode(0);
}

void TextOutputDevice::NewLine() {
  if (static_cast<uint32_t>(mMode.CursorRow) + 1 >= mScreen->Rows()) {
    mScreen->ScrollUp(static_cast<uint8_t>(mMode.Attribute));
  } else {
    mMode.CursorRow++;
  }
}

// OutputString: EFI_SUCCESS, EFI_WARN_UNKNOWN_GLYPH when characters were skipped,
// EFI_INVALID_PARAMETER for a null string or one without a terminator.
EFI_STATUS TextOutputDevice::OutputString(const CHAR16 *String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  size_t Length = 0;
  while (Length < MaximumStringLength && String[Length] != 0) Length++;
  if (Length == MaximumStringLength) return EFI_INVALID_PARAMETER;
  if (Length != 0) NoteChange();

  const uint32_t Columns = mScreen->Columns();
  bool Wide = false;
  bool Skipped = false;
  for (size_t Index = 0; Index < Length; Index++) {
    const char16_t Character = String[Index];
    switch (Character) {
      case CHAR_CARRIAGE_RETURN: mMode.CursorColumn = 0; continue;
      case CHAR_LINEFEED: NewLine(); continue;
      case CHAR_BACKSPACE:
        if (mMode.CursorColumn > 0) mMode.CursorColumn--;
        continue;
      case WIDE_CHAR: Wide = true; continue;
      case NARROW_CHAR: Wide = false; continue;
      default: break;
    }
    if (!IsDisplayableCharacter(Character)) {
      Skipped = true;
      continue;
    }
    const uint8_t Attribute = static_cast<uint8_t>(mMode.Attribute);
    if (Wide && Columns >= 2) {
      // A wide glyph that does not fit on the rest of the row starts the next one.
      if (static_cast<uint32_t>(mMode.CursorColumn) + 2 > Columns) {
        mMode.CursorColumn = 0;
        NewLine();
      }
      mScreen->Put(mMode.CursorColumn, mMode.CursorRow,
                   ScreenCell{Character, static_cast<uint8_t>(Attribute | EFI_WIDE_ATTRIBUTE), false});
      mScreen->Put(mMode.CursorColumn + 1, mMode.CursorRow, ScreenCell{u' ', Attribute, true});
      mMode.CursorColumn += 2;
    } else {
      mScreen->Put(mMode.CursorColumn, mMode.CursorRow, ScreenCell{Character, Attribute, false});
      mMode.CursorColumn++;
    }
    if (static_cast<uint32_t>(mMode.CursorColumn) >= Columns) {
      mMode.CursorColumn = 0;
      NewLine();
    }
  }
  SyncCursor();
  return Skipped ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// TestString: EFI_SUCCESS when every character can be shown (the control characters that
// OutputString acts on count as shown), EFI_UNSUPPORTED otherwise.
EFI_STATUS TextOutputDevice::TestString(const CHAR16 *String) const {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t Index = 0; String[Index] != 0; Index++) {
    if (Index == MaximumStringLength) return EFI_INVALID_PARAMETER;
    const char16_t Character = String[Index];
    if (Character == CHAR_CARRIAGE_RETURN || Character == CHAR_LINEFEED || Character == CHAR_BACKSPACE ||
        Character == WIDE_CHAR || Character == NARROW_CHAR)
      continue;
    if (!IsDisplayableCharacter(Character)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// QueryMode: EFI_UNSUPPORTED for a mode number beyond MaxMode or a hole in the numbering,
// EFI_INVALID_PARAMETER for null outputs.
EFI_STATUS TextOutputDevice::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = mModes[ModeNumber]->Columns;
  *Rows = mModes[ModeNumber]->Rows;
  return EFI_SUCCESS;
}

// SetMode: the new geometry, cleared to the current background, cursor at (0, 0).
// EFI_UNSUPPORTED for a mode that does not exist.
EFI_STATUS TextOutputDevice::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) return EFI_UNSUPPORTED;
  mMode.Mode = static_cast<INT32>(ModeNumber);
  NoteChange();
  mScreen->Resize(mModes[ModeNumber]->Columns, mModes[ModeNumber]->Rows, static_cast<uint8_t>(mMode.Attribute));
  mMode.CursorColumn = 0;
  mMode.CursorRow = 0;
  SyncCursor();
  return EFI_SUCCESS;
}

// SetAttribute: foreground in bits 0-3, background in bits 4-6; anything above is
// EFI_UNSUPPORTED and leaves the attribute as it was.
EFI_STATUS TextOutputDevice::SetAttribute(UINTN Attribute) {
  if ((Attribute & ~UINTN(0x7F)) != 0) return EFI_UNSUPPORTED;
  mMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS TextOutputDevice::ClearScreen() {
  NoteChange();
  mScreen->Clear(static_cast<uint8_t>(mMode.Attribute));
  mMode.CursorColumn = 0;
  mMode.CursorRow = 0;
  SyncCursor();
  return EFI_SUCCESS;
}

// SetCursorPosition: EFI_UNSUPPORTED for a position outside the current mode.
EFI_STATUS TextOutputDevice::SetCursorPosition(UINTN Column, UINTN Row) {
  if (Column >= mScreen->Columns() || Row >= mScreen->Rows()) return EFI_UNSUPPORTED;
  mMode.CursorColumn = static_cast<INT32>(Column);
  mMode.CursorRow = static_cast<INT32>(Row);
  SyncCursor();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutputDevice::EnableCursor(bool Visible) {
  mMode.CursorVisible = Visible ? TRUE : FALSE;
  SyncCursor();
  return EFI_SUCCESS;
}

}  // namespace Emulator
