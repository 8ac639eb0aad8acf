// Internal interfaces of Foyer, the setup front-end application: the front page's private
// record, banner, menu and callback. The state the menus share is the menu-module library's.
#pragma once
#include <Library/MenuModuleLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi.h>

// ---- Application-wide state -------------------------------------------------------------------

// The package list of the font package.
extern EFI_HII_HANDLE gFontPackHandle;

// ---- Front page -------------------------------------------------------------------------------

constexpr UINTN FrontPageSignature = SIGNATURE_32('F', 'P', 'C', 'B');

struct FrontPagePrivate : MenuModule {};

extern FrontPagePrivate gFrontPagePrivate;

// The front page's record of the console geometry.
extern ConsoleModes gFrontPageConsoleModes;
// SwitchConsoleModeOf on the front page's record.
EFI_STATUS SwitchConsoleMode(BOOLEAN IsSetup);

// The front page form set (also its package list) and its only form.
extern EFI_GUID gFrontPageFormSetGuid;
constexpr EFI_FORM_ID FrontPageFormId = 0x1000;

// Question ids of the front page; the n-th listed form set's link is FrontPageKeyDriver + n.
constexpr EFI_QUESTION_ID FrontPageKeyContinue = 0x1000;
constexpr EFI_QUESTION_ID FrontPageKeyReset = 0x1001;
constexpr EFI_QUESTION_ID FrontPageKeyLanguage = 0x1002;
constexpr EFI_QUESTION_ID FrontPageKeyDriver = 0x2000;

// Label numbers between which the menu is built.
constexpr UINT16 LabelFrontPageInformation = 0x1000;
constexpr UINT16 LabelEnd = 0xFFFF;

// Installs the front page (its device path, configuration access and package list), fills the
// banner and builds the menu.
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
// "Missing String" for an index past the set, an empty string, or a set that does not end within
// SetSize bytes (what may be read before the end of the structure table).
EFI_STATUS GetSmbiosString(CONST CHAR8 *StringSet, UINTN SetSize, UINT8 Index, EFI_STRING *String);
// Text widened byte by byte into a new pool string; nullptr when the pool is exhausted.
EFI_STRING AsciiToPoolString(CONST CHAR8 *Text);

// "2.40 GHz" for 2400 MHz, into a buffer of at least 32 bytes.
VOID ConvertProcessorSpeedToText(UINT16 SpeedMhz, CHAR16 *Buffer, UINTN BufferSize);

// The front page's callback (its configuration entry points are the storeless pair).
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
constexpr UINTN FormSetListStep = 8;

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
// Copies the code at *LangCode into Lang and moves *LangCode past it and one ';'.
VOID NextLanguageCode(CHAR8 **LangCode, CHAR8 *Lang);
