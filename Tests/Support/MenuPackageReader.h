// A menu module's package list read back in a unit test on an emulated platform: the list a
// form set GUID names, the configuration access of its driver handle, its strings as ASCII
// text, and the forms of its forms package as the browser models them.
#pragma once

#include "Browser/FormModel.h"
#include "Hii/HiiService.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>

#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

// The package list registered under FormSet, or null.
inline EFI_HII_HANDLE MenuHandle(const Emulator::HiiService &Hii, const EFI_GUID &FormSet) {
  for (EFI_HII_HANDLE Handle : Hii.Handles()) {
    const auto *List = Hii.Find(Handle);
    if (List != nullptr && std::memcmp(&List->Guid, &FormSet, sizeof(EFI_GUID)) == 0) return Handle;
  }
  return nullptr;
}

// The configuration access on the driver handle of the list, or null.
inline CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *MenuAccess(const Emulator::HiiService &Hii, EFI_HII_HANDLE Handle) {
  const auto *List = Hii.Find(Handle);
  VOID *Found = nullptr;
  if (List == nullptr ||
      gBS->HandleProtocol(List->DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Found) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Found);
}

// String Id of the list in the current language, as ASCII (the tests' texts are ASCII).
inline std::string MenuString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  CHAR16 *Read = HiiReadString(Handle, Id);
  std::string Out;
  for (const CHAR16 *At = Read; At != nullptr && *At != 0; ++At) Out.push_back(char(*At));
  if (Read != nullptr) FreePool(Read);
  return Out;
}

// Every form of the list's forms packages.
inline std::vector<Emulator::Browser::Form> MenuForms(const Emulator::HiiService &Hii, EFI_HII_HANDLE Handle) {
  std::vector<Emulator::Browser::Form> Forms;
  const auto *List = Hii.Find(Handle);
  if (List == nullptr) return Forms;
  for (const auto &Package : List->Packages) {
    if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
    for (const auto &Set : Emulator::Browser::ParseFormsPackage(Package.Bytes))
      Forms.insert(Forms.end(), Set.Forms.begin(), Set.Forms.end());
  }
  return Forms;
}

}  // namespace TestSupport
