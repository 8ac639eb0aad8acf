// The boot manager's settings, read from its load options; see PlatformBoot.h.
#include "PlatformBoot.h"

#include <Library/DebugLib.h>

namespace {

// ---- Settings from the load options -----------------------------------------------------

// Length of the word at Text (up to a blank, a NUL or End).
UINTN WordLength(CONST CHAR16 *Text, CONST CHAR16 *End) {
  UINTN Length = 0;
  while (Text + Length < End && Text[Length] != u' ' && Text[Length] != 0) Length++;
  return Length;
}

// True when the Length characters at Word spell Expected exactly.
BOOLEAN WordIs(CONST CHAR16 *Word, UINTN Length, CONST CHAR16 *Expected) {
  UINTN Index = 0;
  for (; Index < Length && Expected[Index] != 0; Index++) {
    if (Word[Index] != Expected[Index]) return FALSE;
  }
  return Index == Length && Expected[Index] == 0;
}

}  // namespace

CONST SETUP_KEY_NAME gSetupKeyNames[] = {
    {u"F1", SCAN_F1},   {u"F2", SCAN_F2},   {u"F3", SCAN_F3},   {u"F4", SCAN_F4},         {u"F5", SCAN_F5},
    {u"F6", SCAN_F6},   {u"F7", SCAN_F7},   {u"F8", SCAN_F8},   {u"F9", SCAN_F9},         {u"F10", SCAN_F10},
    {u"F11", SCAN_F11}, {u"F12", SCAN_F12}, {u"Esc", SCAN_ESC}, {u"Delete", SCAN_DELETE},
};
CONST UINTN gSetupKeyNameCount = sizeof(gSetupKeyNames) / sizeof(gSetupKeyNames[0]);

VOID ParseBootSettings(CONST CHAR16 *Options, UINTN OptionsSize, BOOT_SETTINGS *Settings) {
  Settings->SetupKey = &gSetupKeyNames[1];
  Settings->EnterSetup = FALSE;
  if (Options == nullptr) return;
  // The options are text, but their size comes from outside: nothing past it is read, and an
  // odd last byte is not part of any character.
  CONST CHAR16 *End = Options + OptionsSize / sizeof(CHAR16);
  static constexpr CHAR16 KeyPrefix[] = u"setup-key=";
  constexpr UINTN KeyPrefixLength = sizeof(KeyPrefix) / sizeof(CHAR16) - 1;
  for (CONST CHAR16 *Word = Options; Word < End && *Word != 0;) {
    const UINTN Length = WordLength(Word, End);
    if (WordIs(Word, Length, u"setup")) {
      Settings->EnterSetup = TRUE;
    } else if (Length > KeyPrefixLength && WordIs(Word, KeyPrefixLength, KeyPrefix)) {
      BOOLEAN Known = FALSE;
      for (UINTN Index = 0; Index < gSetupKeyNameCount && !Known; Index++) {
        if (WordIs(Word + KeyPrefixLength, Length - KeyPrefixLength, gSetupKeyNames[Index].Name)) {
          Settings->SetupKey = &gSetupKeyNames[Index];
          Known = TRUE;
        }
      }
      if (!Known) DEBUG((DEBUG_ERROR, "[Bds] Unknown setup key in the load options; F2 enters setup\n"));
    } else if (Length != 0) {
      DEBUG((DEBUG_WARN, "[Bds] Load option word ignored\n"));
    }
    Word += Length;
    while (Word < End && *Word == u' ') Word++;
  }
}

BOOLEAN IsSetupKey(CONST BOOT_SETTINGS *Settings, CONST EFI_INPUT_KEY *Key) {
  return Key->UnicodeChar == 0 && (Key->ScanCode == Settings->SetupKey->ScanCode || Key->ScanCode == SCAN_ESC);
}
