// Shared state and internal interfaces of Foyer, the setup front-end application: the entry
// point's application-wide state, the front page's private record and the front page's
// banner, menu and callback.
#pragma once
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi.h>

// ---- Application-wide state -------------------------------------------------------------------

// The form browser, located by the application body; null when the platform has none.
extern EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser2;
// Set when the form browser reports that a change needs a reset.
extern BOOLEAN gResetRequired;
// The package list of the application's own strings ("Missing String" is read from it).
extern EFI_HII_HANDLE gStringPackHandle;
// The package list of the font package.
extern EFI_HII_HANDLE gFontPackHandle;

// If gResetRequired, shows the reset pop-up until Enter is pressed and resets the machine cold;
// otherwise returns.
VOID ResetReminder();

// ---- Front page -------------------------------------------------------------------------------

#define FRONT_PAGE_CALLBACK_DATA_SIGNATURE SIGNATURE_32('F', 'P', 'C', 'B')

struct FrontPagePrivate {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

extern FrontPagePrivate gFrontPagePrivate;

// The front page form set and its package list; the vendor GUID of its device path.
extern EFI_GUID gFrontPageFormSetGuid;
extern EFI_GUID gFrontPageDevicePathGuid;
#define FRONT_PAGE_FORM_ID 0x1000

// Question ids of the front page.
#define FRONT_PAGE_KEY_CONTINUE 0x1000
#define FRONT_PAGE_KEY_RESET 0x1001
#define FRONT_PAGE_KEY_LANGUAGE 0x1002
#define FRONT_PAGE_KEY_DRIVER 0x2000

// Label numbers between which the menu is built.
#define LABEL_FRONT_PAGE_INFORMATION 0x1000
#define LABEL_END 0xFFFF

// Installs the front page's device path and configuration-access interface on a new handle,
// registers its package list there, fills the banner and builds the menu.
VOID RegisterFrontPage();
// Uninstalls the front page's interfaces and removes its package list (nothing when it was
// never registered).
VOID UnregisterFrontPage();

// Fills the banner strings from SMBIOS and the configuration values.
VOID UpdateFrontPageBanner(EFI_HII_HANDLE HiiHandle);
// The platform hook applied to every banner string before it is written: line 5 left becomes
// the test-key warning when configuration value 32 is true. *BannerText is a pool string that
// may be replaced.
VOID CustomizeBannerLine(UINTN LineNumber, BOOLEAN LeftFlag, EFI_STRING *BannerText);
// String Index of the SMBIOS string set at StringSet as a new pool string: empty for index 0,
// "Missing String" for an index past the set or an empty string.
EFI_STATUS GetSmbiosString(CONST CHAR8 *StringSet, UINT8 Index, EFI_STRING *String);
// Text widened byte by byte into a new pool string; nullptr when the pool is exhausted.
EFI_STRING AsciiToPoolString(CONST CHAR8 *Text);

// "2.40 GHz" for 2400 MHz, into a buffer of at least 32 bytes.
VOID ConvertProcessorSpeedToText(UINT16 SpeedMhz, CHAR16 *Buffer, UINTN BufferSize);

// The configuration-access interface of the front page.
EFI_STATUS EFIAPI FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress);
EFI_STATUS EFIAPI FrontPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// ---- Front page menu ----------------------------------------------------------------------------

// One form set listed on the front page.
struct FormSetEntry {
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId;
  EFI_GUID FormSetGuid;
  BOOLEAN EmptyLineAfter;
};

// Entries of a new listing, and the step by which it grows.
#define FORM_SET_LIST_STEP 8

// The language codes of the language choice (';'-separated ASCII), kept after each build.
extern CHAR8 *gLanguageString;
// The string ids of the language names, one per code and a zero spare; made on the first build.
extern EFI_STRING_ID *gLanguageToken;
// The position in gLanguageString of the code equal to PlatformLang.
extern UINT8 gCurrentLanguageIndex;
// The form sets of the front-page class, ended by an entry whose PromptId is 0.
extern FormSetEntry *gHiiDriverList;
// Capacity of gHiiDriverList in entries.
extern UINTN gHiiDriverListCapacity;

// Builds the language choice, the links to the front-page-class form sets, Continue and Reset,
// and splices them between the labels of the front page form.
VOID BuildFrontPageMenu(EFI_HII_HANDLE HiiHandle);
// TRUE when a form set of the package list carries ClassGuid; the outputs then come from the
// last such form set.
BOOLEAN FindFormSetByClass(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);
// Copies the code at *LangCode into Lang and moves *LangCode past it and one ';'.
VOID NextLanguageCode(CHAR8 **LangCode, CHAR8 *Lang);
