// Walks of the HOB list.
#include <Guid/HobList.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

namespace {
constinit VOID *mHobList = nullptr;
}  // namespace

VOID *GetHobList() {
  if (mHobList == nullptr) {
    EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR(Status);
    ASSERT(mHobList != NULL);
  }
  return mHobList;
}

VOID HobLibBind() {
  // Found anew: a platform that republished its list since the last binding is not read through
  // a stale pointer.
  mHobList = nullptr;
  (VOID) GetHobList();
}

VOID *GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  ASSERT(HobStart != NULL);
  // Each HOB is reached from the previous one by its length field; a length below the generic
  // header (or below the GUID header for a GUID HOB) marks a damaged list and ends the walk.
  auto *Hob = static_cast<CONST UINT8 *>(HobStart);
  while (Hob != nullptr) {
    auto *Header = reinterpret_cast<CONST EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (Header->HobLength < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
      auto *GuidHob = reinterpret_cast<CONST EFI_HOB_GUID_TYPE *>(Hob);
      if (CompareGuid(&GuidHob->Name, Guid)) return const_cast<UINT8 *>(Hob);
    }
    Hob += Header->HobLength;
  }
  return nullptr;
}

VOID *GetFirstGuidHob(CONST EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }

EFI_BOOT_MODE GetBootModeHob() {
  auto *Handoff = static_cast<CONST EFI_HOB_HANDOFF_INFO_TABLE *>(GetHobList());
  ASSERT(Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF);
  return Handoff->BootMode;
}
