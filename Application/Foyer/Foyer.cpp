// Foyer: the setup front-end application started by the boot manager. The entry point binds the
// firmware services, runs the start-up list of the menu modules, shows the front page through
// one call of the form browser, and tears everything down again in reverse order.
#include "Foyer.h"
#include "FrontPageForms.h"
#include "String.h"

#include <Library/BaseLib.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerUiLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PopUpLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogo.h>

namespace {

constinit EFI_GUID mStringPackGuid = {0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};
constinit EFI_GUID mFontPackGuid = {0x78941450, 0x90AB, 0x4FB1, {0xB7, 0x5F, 0x58, 0x92, 0x14, 0xE2, 0x4A, 0x0C}};

// ---- Start-up list --------------------------------------------------------------------------

// One menu module: its set-up runs before the application body (in list order), its tear-down
// after it (in reverse order). Each module registers its own form set and configuration-access
// interface (MenuModuleInstall), so the browser reaches it through the front page's links; its
// header in Include/Library declares only the two routines.
struct StartupEntry {
  CONST CHAR8 *Name;
  EFI_STATUS (*SetUp)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
  VOID (*TearDown)();
};

// The modules in their fixed order: file explorer, device manager, boot manager menu, boot
// maintenance manager. Each menu module adds its entry above the terminator as it lands, e.g.
// {.Name = "device manager", .SetUp = DeviceManagerSetUp, .TearDown = DeviceManagerTearDown}.
constexpr StartupEntry mStartupList[] = {
    {.Name = "file explorer", .SetUp = FileExplorerSetUp, .TearDown = FileExplorerTearDown},
    {.Name = "device manager", .SetUp = DeviceManagerSetUp, .TearDown = DeviceManagerTearDown},
    {.Name = "boot manager menu", .SetUp = BootManagerSetUp, .TearDown = BootManagerTearDown},
    {.Name = "boot maintenance manager", .SetUp = BmmSetUp, .TearDown = BmmTearDown},
    {.Name = nullptr, .SetUp = nullptr, .TearDown = nullptr},
};

constexpr UINTN StartupCount() {
  UINTN Count = 0;
  while (mStartupList[Count].SetUp != nullptr) Count++;
  return Count;
}

VOID RunStartupList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < StartupCount(); Index++) {
    EFI_STATUS Status = mStartupList[Index].SetUp(ImageHandle, SystemTable);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Foyer] %a set-up: %r\n", mStartupList[Index].Name, Status));
    }
    ASSERT_EFI_ERROR(Status);
  }
}

VOID RunTearDownList() {
  for (UINTN Index = StartupCount(); Index > 0; Index--) {
    mStartupList[Index - 1].TearDown();
  }
}

// ---- Application body -----------------------------------------------------------------------

VOID ApplicationBody() {
  CaptureConsoleModes(&gFrontPageConsoleModes);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gST->ConOut->ClearScreen(gST->ConOut);

  gFontPackHandle = HiiRegisterPackages(&mFontPackGuid, gImageHandle, FrontPageForms::FontPackage.Data, nullptr);
  ASSERT(gFontPackHandle != NULL);
  gStringPackHandle = HiiRegisterPackageList(&mStringPackGuid, gImageHandle, FoyerStrings::PackageList.List);
  ASSERT(gStringPackHandle != NULL);

  SwitchConsoleMode(TRUE);
  ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP);

  BmConnectAll();
  BmRefreshAllBootOptions();

  // The boot logo is gone once setup draws.
  EFI_BOOT_LOGO_PROTOCOL *BootLogo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiBootLogoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&BootLogo))) &&
      BootLogo != nullptr) {
    BootLogo->SetBootLogo(BootLogo, nullptr, 0, 0, 0, 0);
  }

  // Without a form browser there is nothing to show: the application goes straight on to its
  // tear-down.
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = MenuLocateFormBrowser();
  if (FormBrowser == nullptr) {
    DEBUG((DEBUG_ERROR, "[Foyer] no form browser: the front page is not shown\n"));
    return;
  }
  RegisterFrontPage();

  ReportStatusCode(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INPUT_WAIT);
  if (gFrontPagePrivate.HiiHandle == nullptr) {
    return;
  }
  // The one hand-over to the browser: every move between the front page and the menus happens
  // inside it.
  EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  FormBrowser->SendForm(FormBrowser, &gFrontPagePrivate.HiiHandle, 1, &gFrontPageFormSetGuid, 0, nullptr,
                        &ActionRequest);
  if (ActionRequest == EFI_BROWSER_ACTION_REQUEST_RESET) {
    gResetRequired = TRUE;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  // 1-5. Bind the firmware services: the debug port, the tables, device paths, HII, then the DXE
  // services table and the HOB list.
  ImageServicesBind(ImageHandle, SystemTable,
                    ImageServiceDevicePath | ImageServiceHii | ImageServiceDxe | ImageServiceHobList);

  // 6-9. The menu modules register their form sets.
  RunStartupList(ImageHandle, SystemTable);

  // 10. The front page, through the form browser.
  ApplicationBody();

  // 11. Tear-down. A reset request is honoured after the front page is gone and before the
  // console goes back to the boot geometry.
  UnregisterFrontPage();
  ResetReminder();
  SwitchConsoleMode(FALSE);
  if (gStringPackHandle != nullptr) {
    HiiUnregisterPackages(gStringPackHandle);
    gStringPackHandle = nullptr;
  }
  if (gFontPackHandle != nullptr) {
    HiiUnregisterPackages(gFontPackHandle);
    gFontPackHandle = nullptr;
  }
  RunTearDownList();
  return EFI_SUCCESS;
}
