// Form-set class GUID that asks for a link on the front page.
#pragma once
#include <Uefi/UefiBaseType.h>

// Initializer form, usable in constant expressions (compiled forms).
#define FRONT_PAGE_CLASS_GUID                                                      \
  {                                                                                \
    0xE58809F8, 0xFBC1, 0x48E2, { 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E } \
  }
inline constinit EFI_GUID gFrontPageClassGuid = FRONT_PAGE_CLASS_GUID;
#define FrontPageClassGuid gFrontPageClassGuid
