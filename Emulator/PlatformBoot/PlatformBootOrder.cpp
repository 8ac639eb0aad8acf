// The boot order of the emulated machine's boot manager: BootNext, BootOrder, then the
// removable-media default path, each attempt through BmBoot.
#include "PlatformBoot.h"

#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The file a machine boots from removable media when no option does.
constexpr CHAR16 RemovableMediaFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// One boot attempt. Shows what is booted and, when it fails, its status; true on success.
BOOLEAN Attempt(BM_LOAD_OPTION *Option) {
  CONST CHAR16 *Description = Option->Description != nullptr ? Option->Description : u"";
  if (Option->OptionNumber < LoadOptionNumberMax) {
    ConsoleFormatPrint(u"Booting Boot%04x \"%s\".\n", Option->OptionNumber, Description);
  } else {
    ConsoleFormatPrint(u"Booting \"%s\".\n", Description);
  }
  BmBoot(Option);
  if (Option->ExitData != nullptr) {
    FreePool(Option->ExitData);
    Option->ExitData = nullptr;
    Option->ExitDataSize = 0;
  }
  if (EFI_ERROR(Option->Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Boot of %s failed: %r\n", Description, Option->Status));
    ConsoleFormatPrint(u"\"%s\" failed: %r.\n", Description, Option->Status);
    return FALSE;
  }
  return TRUE;
}

// BootNext, once: the variable is gone before the attempt, so a program that resets the
// machine or never returns does not boot again at the next start. A BootNext that cannot be
// deleted is not booted for the same reason.
BOOLEAN BootNext() {
  UINT16 Number = 0;
  UINTN Size = sizeof(Number);
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(u"BootNext"), &gEfiGlobalVariableGuid, nullptr, &Size, &Number);
  if (Status == EFI_NOT_FOUND) return FALSE;
  const EFI_STATUS Deleted =
      gRT->SetVariable(const_cast<CHAR16 *>(u"BootNext"), &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (EFI_ERROR(Status) || Size != sizeof(Number)) {
    DEBUG((DEBUG_ERROR, "[Bds] BootNext is not a 16-bit option number; deleted (%r)\n", Deleted));
    return FALSE;
  }
  if (EFI_ERROR(Deleted)) {
    DEBUG((DEBUG_ERROR, "[Bds] BootNext cannot be deleted (%r); not booted\n", Deleted));
    ConsoleFormatPrint(u"BootNext cannot be deleted: %r.\n", Deleted);
    return FALSE;
  }
  CHAR16 Name[sizeof("Boot####")];
  UnicodeFormat(Name, sizeof(Name), u"Boot%04x", UINTN(Number));
  BM_LOAD_OPTION Option{};
  Status = BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] BootNext names %s: %r\n", Name, Status));
    ConsoleFormatPrint(u"BootNext names %s, which cannot be read: %r.\n", Name, Status);
    return FALSE;
  }
  const BOOLEAN Booted = Attempt(&Option);
  BmFreeLoadOption(&Option);
  return Booted;
}

// The options of BootOrder in turn. Inactive options and applications (category other than
// boot) are not booted on their own.
BOOLEAN BootOrder() {
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
  BOOLEAN Booted = FALSE;
  for (UINTN Index = 0; Index < Count && !Booted; Index++) {
    BM_LOAD_OPTION &Option = Options[Index];
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0 ||
        (Option.Attributes & LOAD_OPTION_CATEGORY) != LOAD_OPTION_CATEGORY_BOOT) {
      continue;
    }
    Booted = Attempt(&Option);
  }
  if (Options != nullptr) BmFreeLoadOptions(Options, Count);
  return Booted;
}

// The removable-media default file, as a path relative to any file system: its expansion tries
// removable media first.
BOOLEAN BootRemovableMedia() {
  EFI_DEVICE_PATH_PROTOCOL *Path = FileDevicePath(nullptr, RemovableMediaFile);
  if (Path == nullptr) return FALSE;
  BM_LOAD_OPTION Option{};
  EFI_STATUS Status = BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot,
                                             LOAD_OPTION_ACTIVE, u"Removable media", Path, nullptr, 0);
  FreePool(Path);
  if (EFI_ERROR(Status)) return FALSE;
  const BOOLEAN Booted = Attempt(&Option);
  BmFreeLoadOption(&Option);
  return Booted;
}

}  // namespace

BOOLEAN BootDefaultOrder() { return BootNext() || BootOrder() || BootRemovableMedia(); }
