// Form-set class GUIDs: a form set of a device's platform configuration, listed by the device
// manager, and the other standard classes.
#pragma once
#include <Uefi/UefiBaseType.h>

// Initializer form, usable in constant expressions (compiled forms).
#define EFI_HII_PLATFORM_SETUP_FORMSET_GUID                                        \
  {                                                                                \
    0x93039971, 0x8545, 0x4B04, { 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E } \
  }
inline constinit EFI_GUID gEfiHiiPlatformSetupFormsetGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
// Initializer form, usable in constant expressions (compiled forms).
#define EFI_HII_DRIVER_HEALTH_FORMSET_GUID                                         \
  {                                                                                \
    0xF22FC20C, 0x8CF4, 0x45EB, { 0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3 } \
  }
inline constinit EFI_GUID gEfiHiiDriverHealthFormsetGuid = EFI_HII_DRIVER_HEALTH_FORMSET_GUID;
// Initializer form, usable in constant expressions (compiled forms).
#define EFI_HII_USER_CREDENTIAL_FORMSET_GUID                                       \
  {                                                                                \
    0x337F4407, 0x5AEE, 0x4B83, { 0xB2, 0xA7, 0x4E, 0xAD, 0xCA, 0x30, 0x88, 0xCD } \
  }
inline constinit EFI_GUID gEfiHiiUserCredentialFormsetGuid = EFI_HII_USER_CREDENTIAL_FORMSET_GUID;
