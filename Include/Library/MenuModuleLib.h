// Menu modules: what every setup form set of the application (front page, device manager, boot
// manager menu, boot maintenance manager, file explorer) and every platform form set built the
// same way stand on, and the state the menus share.
//
// A menu writes one constexpr descriptor, one string table (HiiPackage::StringTable, every
// language of each string in one row) and a private record that begins with the library's
// MenuModule; its set-up installs it and its tear-down removes it. Include/Library/<Menu>.h
// declares only the two routines, and one entry in Foyer's start-up list runs them:
//
//   constexpr UINTN DeviceManagerSignature = SIGNATURE_32('D', 'M', 'C', 'B');
//   constexpr auto mPackages = HiiPackage::Packages<mForms, mStrings>();
//   constexpr MenuModuleDescriptor mDeviceManager = {
//       .Signature = DeviceManagerSignature,
//       .FormSetGuid = {0x3EBFA8E6, ...},
//       .DevicePathGuid = {0x102579A0, ...},
//       .Packages = mPackages.List,
//       .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
//                        .RouteConfig = MenuStorelessRouteConfig,
//                        .Callback = DeviceManagerCallback},
//   };
//   struct DeviceManagerPrivate : MenuModule { /* the menu's own state */ };
//   constinit DeviceManagerPrivate gDeviceManagerPrivate = {MenuModuleRecord(mDeviceManager)};
//
//   EFI_STATUS DeviceManagerSetUp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
//     EFI_STATUS Status = MenuModuleInstall(gDeviceManagerPrivate);
//     ...
//   }
//   VOID DeviceManagerTearDown() { MenuModuleUninstall(gDeviceManagerPrivate); }
//
//   EFI_STATUS EFIAPI DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, ...) {
//     auto *Private = MenuPrivateFromThis<DeviceManagerPrivate>(This, DeviceManagerSignature);
//     if (Private == nullptr) return EFI_INVALID_PARAMETER;
//     ...
//   }
//
// A menu whose vendor GUID is known only at set-up leaves DevicePathGuid zero and passes the GUID
// to MenuModuleInstall; a set-up that tolerates its path being installed already treats
// EFI_ALREADY_STARTED as success.
#pragma once
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi.h>

// ---- Descriptor and private record ------------------------------------------------------------

// The two-node device path every menu installs beside its configuration access: a hardware
// vendor node carrying the menu's GUID, then the end of the path.
struct MenuVendorDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(MenuVendorDevicePath) == 24);
static_assert(OFFSET_OF(MenuVendorDevicePath, End) == 20);

// What a menu's form set is, fixed at compile time.
struct MenuModuleDescriptor {
  // Four characters marking the menu's private record (SIGNATURE_32).
  UINTN Signature;
  // The form set, which also names its package list.
  EFI_GUID FormSetGuid;
  // The GUID of the vendor device path; all zero when the menu gives it to MenuModuleInstall.
  EFI_GUID DevicePathGuid;
  // Length-prefixed packages ended by a null pointer (HiiPackage::Packages makes the list).
  CONST VOID *CONST *Packages;
  // The configuration-access interface the browser calls.
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

// The first part of every menu's private record. A menu's record derives from it and adds its
// own state; the configuration access the browser calls is this record's ConfigAccess, so a
// callback gets back to the record from This (MenuPrivateFromThis).
struct MenuModule {
  UINTN Signature;
  // The package list, registered by MenuModuleInstall; null before and after.
  EFI_HII_HANDLE HiiHandle;
  // The handle carrying DevicePath and ConfigAccess; null when they are not installed.
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  MenuVendorDevicePath DevicePath;
  CONST MenuModuleDescriptor *Descriptor;
};

// The record of a menu that is not installed yet.
constexpr MenuModule MenuModuleRecord(const MenuModuleDescriptor &Descriptor) {
  return {
      .Signature = Descriptor.Signature,
      .HiiHandle = nullptr,
      .DriverHandle = nullptr,
      .ConfigAccess = Descriptor.ConfigAccess,
      .DevicePath =
          {
              .Vendor = {.Header = {.Type = HARDWARE_DEVICE_PATH,
                                    .SubType = HW_VENDOR_DP,
                                    .Length = {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}},
                         .Guid = Descriptor.DevicePathGuid},
              .End = {.Type = END_DEVICE_PATH_TYPE,
                      .SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE,
                      .Length = {static_cast<UINT8>(END_DEVICE_PATH_LENGTH), 0}},
          },
      .Descriptor = &Descriptor,
  };
}

// Installs the menu: its vendor device path (with VendorGuid when given, else the descriptor's
// GUID) and its configuration access on a new handle, then its packages as one package list on
// that handle. On any failure everything done so far is undone and the record is left as it
// was. Returns EFI_SUCCESS; EFI_ALREADY_STARTED when the record is installed already or the
// device path is on some handle already (nothing installed); EFI_INVALID_PARAMETER when no
// vendor GUID is known; the installation's error; EFI_OUT_OF_RESOURCES when the package list
// cannot be registered (the interfaces are uninstalled again).
EFI_STATUS MenuModuleInstall(MenuModule &Module, CONST EFI_GUID *VendorGuid = nullptr);

// Removes the menu's package list and uninstalls its interfaces (a failure is asserted);
// whatever is not installed is skipped, so it may run after a failed or no install.
VOID MenuModuleUninstall(MenuModule &Module);

// The private record whose ConfigAccess is This, checked by its signature: null (after an
// assertion) when This is null or its record carries another signature.
template <typename Private>
Private *MenuPrivateFromThis(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, UINTN Signature) {
  static_assert(__is_base_of(MenuModule, Private), "a menu's private record derives from MenuModule");
  // nullptr, not NULL: the template is compiled where the caller is, whatever NULL is there.
  ASSERT((This != nullptr));
  if (This == nullptr) return nullptr;
  // This is the ConfigAccess field of a MenuModule (standard layout): step back to its start.
  auto *Module = reinterpret_cast<MenuModule *>(reinterpret_cast<UINTN>(This) - OFFSET_OF(MenuModule, ConfigAccess));
  ASSERT((Module->Signature == Signature));
  if (Module->Signature != Signature) return nullptr;
  return static_cast<Private *>(Module);
}

// The configuration-access pair of a form set without a buffer variable store: every request is
// refused. EFI_INVALID_PARAMETER when Progress or Results (Configuration or Progress) is null;
// otherwise Progress points at the given string and the answer is EFI_NOT_FOUND.
EFI_STATUS EFIAPI MenuStorelessExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                             EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI MenuStorelessRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                           EFI_STRING *Progress);
// The callback of a form set none of whose questions asks for one (the browser reads and writes
// its stores itself): EFI_UNSUPPORTED for every action.
EFI_STATUS EFIAPI MenuNoCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// ---- Console geometry -----------------------------------------------------------------------

// Configuration values the geometry comes from and goes to.
constexpr UINTN PcdSetupVideoHorizontalResolution = 28;
constexpr UINTN PcdSetupVideoVerticalResolution = 21;
constexpr UINTN PcdVideoHorizontalResolution = 34;
constexpr UINTN PcdVideoVerticalResolution = 35;

// The console geometry at boot (captured once) and the one setup wants. Each menu that switches
// the console keeps its own record.
struct ConsoleModes {
  UINT32 BootResolutionX;
  UINT32 BootResolutionY;
  UINT32 BootTextColumns;
  UINT32 BootTextRows;
  UINT32 SetupResolutionX;
  UINT32 SetupResolutionY;
  UINT32 SetupTextColumns;
  UINT32 SetupTextRows;
  BOOLEAN Captured;
};

// The setup text size (80 x 25 until the maintenance manager's console output mode commit
// changes it); records captured later take the new size.
extern UINT32 gSetupConOutColumns;
extern UINT32 gSetupConOutRows;

// Fills Modes once: the current graphics resolution and text size of the console output, the
// setup resolution from configuration values 28 and 21, the setup text size.
VOID CaptureConsoleModes(ConsoleModes *Modes);

// Switches the console to the setup geometry of Modes (IsSetup) or back to its boot geometry.
// A new video mode is written to configuration values 34 and 35 and every text output is
// reconnected so its driver starts on the new mode. EFI_SUCCESS; EFI_UNSUPPORTED when the
// console has no graphics or text output, or no mode has the wanted resolution or text size.
EFI_STATUS SwitchConsoleModeOf(CONST ConsoleModes *Modes, BOOLEAN IsSetup);

// ---- Shared state ---------------------------------------------------------------------------

// Set when the form browser reports that a change needs a reset.
extern BOOLEAN gResetRequired;

// Shows "Configuration changed. Reset to apply it Now." and "Press ENTER to reset" in a pop-up
// until Enter is pressed, then resets the machine cold. Does not return.
VOID ResetSystemAfterPrompt();

// If gResetRequired, ResetSystemAfterPrompt; otherwise returns.
VOID ResetReminder();

// TRUE when the form browser extension is present and its IsResetRequired answers TRUE (a change
// made in the browser so far needs a reset); FALSE without the extension.
BOOLEAN BrowserResetRequired();

// ResetSystemAfterPrompt when BrowserResetRequired; otherwise returns. For the menus that boot
// from inside the browser, before the boot.
VOID BrowserResetReminder();

// The form browser, as MenuLocateFormBrowser last found it (null when the platform has none).
extern EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser2;

// Locates the form browser into gFormBrowser2 and returns it; null when there is none. A set-up
// or the application body that needs the browser locates it afresh; callbacks use gFormBrowser2.
EFI_FORM_BROWSER2_PROTOCOL *MenuLocateFormBrowser();

// The package list of the application's own strings, registered by the application; the menus
// read "Missing String" from it.
extern EFI_HII_HANDLE gStringPackHandle;

// The id of "Missing String" in the application's strings.
constexpr EFI_STRING_ID MenuMissingStringId = 11;

// String Id of Source written as a new string into Target; "Missing String" when Id is 0 or the
// string cannot be read. The new id, or 0 when nothing could be written.
EFI_STRING_ID MenuCopyString(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source, EFI_STRING_ID Id);

// The device path of the driver handle that registered package list Source, as text written as
// a new string into Target; 0 when the list has no driver handle, the handle no device path or
// the path no text.
EFI_STRING_ID MenuDevicePathString(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source);
