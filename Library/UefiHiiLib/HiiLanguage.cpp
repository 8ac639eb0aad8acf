// The languages of a package list.
#include <Library/DebugLib.h>

#include "HiiLibInternal.h"

CHAR8 *HiiSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT((HiiHandle != NULL));
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;

  // One byte more than reported, zero-filled, so the list is terminated whatever the service
  // wrote into the reported size.
  PoolPtr<CHAR8> Languages = PoolPtr<CHAR8>::AllocateZero(Size + 1);
  if (!Languages) return nullptr;
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Languages.Get(), &Size);
  if (EFI_ERROR(Status)) return nullptr;
  return Languages.Release();
}
