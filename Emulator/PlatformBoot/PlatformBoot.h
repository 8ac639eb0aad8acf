// The emulated machine's boot manager (PlatformBoot.cpp): its settings, read from its load
// options, and the boot order it follows.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

// A key that may enter setup, by the name the machine description gives it.
struct SETUP_KEY_NAME {
  CONST CHAR16 *Name;
  UINT16 ScanCode;
};
extern CONST SETUP_KEY_NAME gSetupKeyNames[];
extern CONST UINTN gSetupKeyNameCount;

struct BOOT_SETTINGS {
  CONST SETUP_KEY_NAME *SetupKey;  // never null: F2 unless the load options name another
  BOOLEAN EnterSetup;              // setup at once, without a count-down
};

// Reads the settings from the image's load options: OptionsSize bytes of UCS-2 words separated
// by blanks, ending at the size or at a NUL. Unknown words and key names are ignored (with a
// debug message); Options may be null.
VOID ParseBootSettings(CONST CHAR16 *Options, UINTN OptionsSize, BOOT_SETTINGS *Settings);

// True when Key enters setup: the setup key, or Esc.
BOOLEAN IsSetupKey(CONST BOOT_SETTINGS *Settings, CONST EFI_INPUT_KEY *Key);

// Boots as the boot order says: BootNext once (deleted before the attempt), then each active
// boot option of BootOrder in turn, then the removable-media default path, until one returns
// EFI_SUCCESS. A failed attempt is shown on the console with its status and the next one
// follows. True when an attempt succeeded.
BOOLEAN BootDefaultOrder();
