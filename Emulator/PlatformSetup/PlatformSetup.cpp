// PlatformSetup: the emulated platform's own configuration pages. The driver registers one form
// set of the front-page class with a configuration-access interface on a handle of its own and
// stays resident; its settings live in the UEFI variable "PlatformSetup" of its own namespace,
// which the form browser reads and writes directly. A change of the fast-boot setting takes
// effect at the next start, so the question asks for a reset.
//
// Load options "test-key" make the driver report that the platform runs with a test signing key
// (configuration value 32), as a platform built with test keys would.
#include <Guid/FrontPageClass.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/ImageServicesLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>

namespace {

constexpr EFI_GUID FormSetGuid = {0x3C5D7E9A, 0x1B2F, 0x4A6C, {0x8E, 0x0D, 0x4F, 0x61, 0x72, 0x83, 0x94, 0xA5}};
constexpr EFI_GUID Classes[] = {FRONT_PAGE_CLASS_GUID};
constinit EFI_GUID mFormSetGuid = FormSetGuid;

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_TITLE,
  STR_HELP,
  STR_SUBTITLE,
  STR_FIRMWARE,
  STR_FIRMWARE_VALUE,
  STR_FAST_BOOT,
  STR_FAST_BOOT_HELP,
};

constexpr EFI_VARSTORE_ID SettingsStoreId = 1;
constexpr UINTN TestKeyToken = 32;
constexpr EFI_QUESTION_ID QuestionFastBoot = 0x3001;

namespace H = HiiPackage;

// clang-format off
constexpr auto Forms = H::FormPackage(H::FormSet(
    FormSetGuid, STR_TITLE, STR_HELP, Classes,
    H::VarStoreEfi(FormSetGuid, SettingsStoreId,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1,
                   "PlatformSetup"),
    H::Form(1, STR_TITLE,
            H::Subtitle(STR_SUBTITLE),
            H::Text(STR_FIRMWARE, STR_HELP, STR_FIRMWARE_VALUE),
            H::CheckBox({.Id = QuestionFastBoot, .Prompt = STR_FAST_BOOT, .Help = STR_FAST_BOOT_HELP,
                         .VarStore = SettingsStoreId, .Offset = 0, .Flags = EFI_IFR_FLAG_RESET_REQUIRED},
                        0))));
// clang-format on

constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// clang-format off
constexpr H::StringRow<2> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_TITLE, {u"Platform Configuration", u"Configuration de la plate-forme"}},
    {STR_HELP, {u"Settings of the emulated platform", u"R\u00e9glages de la plate-forme \u00e9mul\u00e9e"}},
    {STR_SUBTITLE, {u"Platform", u"Plate-forme"}},
    {STR_FIRMWARE, {u"Platform firmware", u"Micrologiciel"}},
    {STR_FIRMWARE_VALUE, {u"Foyer Emulator", u"Foyer Emulator"}},
    {STR_FAST_BOOT, {u"Fast boot", u"D\u00e9marrage rapide"}},
    {STR_FAST_BOOT_HELP, {u"Skip the platform's own device checks at start",
                          u"Sauter les v\u00e9rifications des p\u00e9riph\u00e9riques au d\u00e9marrage"}},
};
// clang-format on
constexpr auto Strings = H::StringTable<Languages, Rows>();
constexpr auto Packages = H::Packages<Forms, Strings>();

// The vendor device path carries the form set's own GUID. The browser reads and writes the
// settings (an EFI variable store) itself; no question asks for a callback.
constexpr MenuModuleDescriptor mPlatformSetup = {
    .Signature = SIGNATURE_32('P', 'S', 'C', 'B'),
    .FormSetGuid = FormSetGuid,
    .DevicePathGuid = FormSetGuid,
    .Packages = Packages.List,
    .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                     .RouteConfig = MenuStorelessRouteConfig,
                     .Callback = MenuNoCallback},
};

struct PlatformSetupPrivate : MenuModule {};
constinit PlatformSetupPrivate mPrivate = {MenuModuleRecord(mPlatformSetup)};

// TRUE when the image's load options (UCS-2 text) are "test-key".
BOOLEAN TestKeyRequested(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image == nullptr || Image->LoadOptions == nullptr) {
    return FALSE;
  }
  static constexpr CHAR16 Wanted[] = u"test-key";
  const UINTN Count = Image->LoadOptionsSize / sizeof(CHAR16);
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  for (UINTN Index = 0; Index < sizeof(Wanted) / sizeof(CHAR16); Index++) {
    if (Index >= Count || Options[Index] != Wanted[Index]) return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceHii);

  if (TestKeyRequested(ImageHandle)) {
    PCD_PROTOCOL *Pcd = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd))) &&
        Pcd != nullptr) {
      Pcd->SetBool(TestKeyToken, TRUE);
    }
  }

  // The variable store must exist for the browser to show its value.
  UINT8 FastBoot = 0;
  UINTN Size = sizeof(FastBoot);
  if (gRT->GetVariable(const_cast<CHAR16 *>(u"PlatformSetup"), &mFormSetGuid, nullptr, &Size, &FastBoot) ==
      EFI_NOT_FOUND) {
    gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformSetup"), &mFormSetGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                     sizeof(FastBoot), &FastBoot);
  }

  // The form set stays registered for the rest of the boot.
  return MenuModuleInstall(mPrivate);
}
