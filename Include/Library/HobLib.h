// The hand-off block (HOB) list that the phase before DXE left, found in the configuration
// table, and walks over its GUID extension HOBs.
#pragma once
#include <Pi/PiHob.h>

// The HOB list: found on first use (status assertion and "mHobList != ((void *) 0)" when the
// configuration table has none), then cached.
VOID *GetHobList();

// The first GUID extension HOB at or after HobStart whose name is Guid; null when the end of
// the list comes first. A HOB whose length is below its header stops the walk (null), so a
// damaged list can neither loop nor send the walk backwards.
VOID *GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);
// GetNextGuidHob from the start of the list.
VOID *GetFirstGuidHob(CONST EFI_GUID *Guid);

// The boot mode of the phase hand-off HOB at the head of the list.
EFI_BOOT_MODE GetBootModeHob();

// Header fields and the step to the next HOB.
#define GET_HOB_TYPE(HobStart) (((CONST EFI_HOB_GENERIC_HEADER *)(HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart) (((CONST EFI_HOB_GENERIC_HEADER *)(HobStart))->HobLength)
#define GET_NEXT_HOB(HobStart) ((VOID *)((UINT8 *)(HobStart) + GET_HOB_LENGTH(HobStart)))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE(HobStart) == EFI_HOB_TYPE_END_OF_HOB_LIST)

// The data of a GUID extension HOB starts right after its 24-byte header.
#define GET_GUID_HOB_DATA(GuidHob) ((VOID *)((UINT8 *)(GuidHob) + sizeof(EFI_HOB_GUID_TYPE)))
#define GET_GUID_HOB_DATA_SIZE(GuidHob) ((UINT16)(GET_HOB_LENGTH(GuidHob) - sizeof(EFI_HOB_GUID_TYPE)))

// Binding step of an entry point: finds the HOB list anew (GetHobList) so later walks need no
// lookup.
VOID HobLibBind();
