// Application-wide state of Foyer and the reset reminder shown when a change needs a reset.
#include "Foyer.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PopUpLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

constinit EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser2 = nullptr;
constinit BOOLEAN gResetRequired = FALSE;
constinit EFI_HII_HANDLE gStringPackHandle = nullptr;
constinit EFI_HII_HANDLE gFontPackHandle = nullptr;

namespace {
// Size of each reset reminder line, in characters.
constexpr UINTN ReminderLineLength = 200;
}  // namespace

VOID ResetReminder() {
  if (!gResetRequired) {
    return;
  }
  auto *First = static_cast<CHAR16 *>(AllocateZeroPool(ReminderLineLength * sizeof(CHAR16)));
  auto *Second = static_cast<CHAR16 *>(AllocateZeroPool(ReminderLineLength * sizeof(CHAR16)));
  ASSERT((First != NULL) && (Second != NULL));
  if (First != nullptr && Second != nullptr) {
    UnicodeCopyS(First, ReminderLineLength, u"Configuration changed. Reset to apply it Now.");
    UnicodeCopyS(Second, ReminderLineLength, u"Press ENTER to reset");
    // Any other key redraws the box.
    EFI_INPUT_KEY Key = {};
    do {
      ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, First, Second, nullptr);
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }
  if (First != nullptr) FreePool(First);
  if (Second != nullptr) FreePool(Second);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
