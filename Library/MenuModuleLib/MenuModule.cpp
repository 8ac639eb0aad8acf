// Installation and removal of a menu's form set from its descriptor, and the configuration-access
// pair of form sets without a buffer variable store.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Publishes a menu by installing its device path and configuration-access protocols on a new
// handle and then registering its form packages against that handle; removal runs in the reverse
// order. The two handles in MenuModule carry the state: installation refuses a module with either
// one set, and removal skips a null one and clears the other. The remaining functions serve forms
// without stored settings and answer with not found or unsupported.
BOOLEAN IsZeroGuid(CONST EFI_GUID *Guid) {
  constexpr EFI_GUID Zero = {};
  return CompareGuid(Guid, &Zero);
}

EFI_STATUS UninstallInterfaces(MenuModule &Module) {
  // Firmware matches these pointers against the installed ones, so Module must stay at the same
  // address from installation to removal.
  return gBS->UninstallMultipleProtocolInterfaces(Module.DriverHandle, &gEfiDevicePathProtocolGuid, &Module.DevicePath,
                                                  &gEfiHiiConfigAccessProtocolGuid, &Module.ConfigAccess, nullptr);
}
}  // namespace

EFI_STATUS MenuModuleInstall(MenuModule &Module, CONST EFI_GUID *VendorGuid) {
  ASSERT((Module.Descriptor != NULL));
  if (Module.DriverHandle != nullptr || Module.HiiHandle != nullptr) return EFI_ALREADY_STARTED;
  EFI_GUID Guid;
  CopyGuid(&Guid, VendorGuid != nullptr ? VendorGuid : &Module.Descriptor->DevicePathGuid);
  ASSERT((!IsZeroGuid(&Guid)));
  if (IsZeroGuid(&Guid)) return EFI_INVALID_PARAMETER;
  // Filled in before installation, because the firmware refuses a device path that is already in
  // its handle database.
  CopyGuid(&Module.DevicePath.Vendor.Guid, &Guid);

  EFI_HANDLE DriverHandle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&DriverHandle, &gEfiDevicePathProtocolGuid, &Module.DevicePath,
                                             &gEfiHiiConfigAccessProtocolGuid, &Module.ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) return Status;
  Module.DriverHandle = DriverHandle;

  Module.HiiHandle = HiiRegisterPackageList(&Module.Descriptor->FormSetGuid, DriverHandle, Module.Descriptor->Packages);
  if (Module.HiiHandle == nullptr) {
    // Rolls back the protocols, so a failed installation leaves both handles null and can be tried
    // again.
    Status = UninstallInterfaces(Module);
    ASSERT_EFI_ERROR(Status);
    Module.DriverHandle = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID MenuModuleUninstall(MenuModule &Module) {
  if (Module.HiiHandle != nullptr) {
    HiiUnregisterPackages(Module.HiiHandle);
    Module.HiiHandle = nullptr;
  }
  if (Module.DriverHandle != nullptr) {
    EFI_STATUS Status = UninstallInterfaces(Module);
    ASSERT_EFI_ERROR(Status);
    Module.DriverHandle = nullptr;
  }
}

// Request may be null and is then handed back through Progress. Progress at the start of the
// string says that no part of it was processed; Results is not written.
EFI_STATUS EFIAPI MenuStorelessExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request,
                                             EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MenuStorelessRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                                           EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MenuNoCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                 EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}
