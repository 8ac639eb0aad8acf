// Optional extension interface of the form browser. This system relies on one member only: the
// eleventh pointer-sized slot, IsResetRequired, which takes no arguments and answers whether a
// change made in the browser needs a machine reset. The other slots are typed so the table has
// its full layout; they are never called here and may differ in a given browser.
#pragma once
#include <Protocol/SimpleTextIn.h>
#include <Uefi/UefiHii.h>

inline constinit EFI_GUID gFormBrowserExtensionProtocolGuid = {
    0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};

// Called by the browser when the user leaves it through the extension's exit path.
typedef VOID(EFIAPI *FORM_BROWSER_EXIT_HANDLER)();

typedef EFI_STATUS(EFIAPI *FORM_BROWSER_SET_SCOPE)(UINT32 Scope);
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_REGISTER_HOT_KEY)(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId,
                                                          EFI_STRING HelpText);
typedef VOID(EFIAPI *FORM_BROWSER_REGISTER_EXIT_HANDLER)(FORM_BROWSER_EXIT_HANDLER Handler);
typedef BOOLEAN(EFIAPI *FORM_BROWSER_IS_DATA_MODIFIED)();
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_EXECUTE_ACTION)(UINT32 Action, UINT16 DefaultId);
typedef UINT32(EFIAPI *FORM_BROWSER_GET_SCOPE)();
typedef VOID *(EFIAPI *FORM_BROWSER_FIND_HOT_KEY)(EFI_INPUT_KEY *Key);
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_DISCARD_CHANGES)(EFI_HII_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_SUBMIT_CHANGES)(EFI_HII_HANDLE Handle);
typedef BOOLEAN(EFIAPI *FORM_BROWSER_IS_RECONNECT_REQUIRED)();
typedef BOOLEAN(EFIAPI *FORM_BROWSER_IS_RESET_REQUIRED)();

struct FORM_BROWSER_EXTENSION_PROTOCOL {
  FORM_BROWSER_SET_SCOPE SetScope;
  FORM_BROWSER_REGISTER_HOT_KEY RegisterHotKey;
  FORM_BROWSER_REGISTER_EXIT_HANDLER RegisterExitHandler;
  FORM_BROWSER_IS_DATA_MODIFIED IsDataModified;
  FORM_BROWSER_EXECUTE_ACTION ExecuteAction;
  FORM_BROWSER_GET_SCOPE GetScope;
  FORM_BROWSER_FIND_HOT_KEY FindHotKey;
  FORM_BROWSER_DISCARD_CHANGES DiscardChanges;
  FORM_BROWSER_SUBMIT_CHANGES SubmitChanges;
  FORM_BROWSER_IS_RECONNECT_REQUIRED IsReconnectRequired;
  FORM_BROWSER_IS_RESET_REQUIRED IsResetRequired;  // the eleventh slot: the one this system calls
};
static_assert(sizeof(FORM_BROWSER_EXTENSION_PROTOCOL) == 11 * 8);
static_assert(OFFSET_OF(FORM_BROWSER_EXTENSION_PROTOCOL, IsResetRequired) == 10 * 8);
