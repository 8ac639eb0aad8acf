// State the menus share: the reset-required flag, the browser's own reset query and the reset
// prompt, the located form browser,
// and the application's strings with the "Missing String" fallback.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PopUpLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/SimpleTextOut.h>

// Holds the state menus share and the helpers around it. A reset can be called for by
// gResetRequired or by the form browser's extension; each reminder checks its own source, and both
// lead to the same prompt, which ends in a cold reset. The string helpers write text into a target
// package list and return its id. MenuCopyString falls back on gStringPackHandle, which must
// therefore be set before a text turns out to be missing.
constinit BOOLEAN gResetRequired = FALSE;
constinit EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser2 = nullptr;
constinit EFI_HII_HANDLE gStringPackHandle = nullptr;

namespace {
// Size of each reset prompt line, in characters.
constexpr UINTN ResetPromptLineLength = 200;
}  // namespace

VOID ResetSystemAfterPrompt() {
  PoolPtr<CHAR16> First = PoolPtr<CHAR16>::AllocateZero(ResetPromptLineLength);
  PoolPtr<CHAR16> Second = PoolPtr<CHAR16>::AllocateZero(ResetPromptLineLength);
  ASSERT((First.Get() != NULL) && (Second.Get() != NULL));
  // Without memory for both lines the prompt is skipped, and the reset still goes ahead.
  if (First && Second) {
    UnicodeCopyS(First.Get(), ResetPromptLineLength, u"Configuration changed. Reset to apply it Now.");
    UnicodeCopyS(Second.Get(), ResetPromptLineLength, u"Press ENTER to reset");
    // Any other key redraws the box.
    EFI_INPUT_KEY Key = {};
    do {
      ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, First.Get(), Second.Get(), nullptr);
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }
  // The reset does not return: the buffers go before it.
  First.Reset();
  Second.Reset();
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

VOID ResetReminder() {
  if (gResetRequired) ResetSystemAfterPrompt();
}

BOOLEAN BrowserResetRequired() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtensionProtocolGuid, nullptr, &Interface)) || Interface == nullptr) {
    return FALSE;
  }
  auto *Extension = static_cast<FORM_BROWSER_EXTENSION_PROTOCOL *>(Interface);
  // An extension that leaves this function null counts as needing no reset, just like a missing
  // extension.
  return Extension->IsResetRequired != nullptr && Extension->IsResetRequired();
}

VOID BrowserResetReminder() {
  if (BrowserResetRequired()) ResetSystemAfterPrompt();
}

EFI_FORM_BROWSER2_PROTOCOL *MenuLocateFormBrowser() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface);
  // Each call looks again and overwrites the global, so a failed lookup also clears a pointer
  // found earlier.
  gFormBrowser2 = EFI_ERROR(Status) ? nullptr : static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  return gFormBrowser2;
}

EFI_STRING_ID MenuCopyString(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source, EFI_STRING_ID Id) {
  // Id 0 names no string, so it skips the read and takes the same fallback as an unreadable one.
  PoolPtr<CHAR16> Text(Id != 0 ? HiiReadString(Source, Id) : nullptr);
  if (!Text) {
    Text.Reset(HiiReadString(gStringPackHandle, MenuMissingStringId));
    ASSERT(Text.Get() != NULL);
    if (!Text) return 0;
  }
  return HiiWriteString(Target, 0, Text.Get());
}

// Goes from the package list to the driver handle it was registered with, then to that handle's
// device path, and stores the path as text. A failure on the way to the text returns 0.
EFI_STRING_ID MenuDevicePathString(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source) {
  EFI_HANDLE DriverHandle = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Source, &DriverHandle))) return 0;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(DriverHandle);
  if (DevicePath == nullptr) return 0;
  PoolPtr<CHAR16> Text(DevicePathToText(DevicePath));
  if (!Text) return 0;
  return HiiWriteString(Target, 0, Text.Get());
}
