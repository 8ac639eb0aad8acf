// SKU selection and set callbacks.
#include "Service.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

constinit LIST_ENTRY *mCallbackFnTable = nullptr;

namespace {

// Depth of callback notifications in progress. While a list is being walked, a cancelled
// registration is only marked (null function) and freed when the outermost walk ends, so a
// callback may cancel any registration, its own included, without the walk reading freed memory.
constinit UINTN mNotifyDepth = 0;
constinit BOOLEAN mCancelledPending = FALSE;

UINT64 DxeCurrentSkuId() {
  return ReadUnalignedLe<UINT64>(mPcdDatabase.DxeDb + OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId));
}

// The global token number a callback registration names: the extended number inside the token
// space when Guid is given, else the number itself; 0 when the database has no such token.
UINTN CallbackTokenOf(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  if (Guid != nullptr) TokenNumber = ExToTokenNumber(Guid, static_cast<UINT32>(TokenNumber));
  return TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount ? 0 : TokenNumber;
}

VOID FreeCancelledEntries() {
  EfiLockGuard Guard(mPcdDatabaseLock);
  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) {
    LIST_ENTRY *Link;
    LIST_ENTRY *Next;
    BASE_LIST_FOR_EACH_SAFE(Link, Next, &mCallbackFnTable[Index]) {
      CALLBACK_FN_ENTRY *Entry = BASE_CR(Link, CALLBACK_FN_ENTRY, Node);
      if (Entry->CallbackFn == nullptr) {
        RemoveEntryList(Link);
        FreePool(Entry);
      }
    }
  }
  mCancelledPending = FALSE;
}

}  // namespace

VOID PcdResetServiceState() {
  mNotifyDepth = 0;
  mCancelledPending = FALSE;
}

// ---- SKU selection ------------------------------------------------------------------------

// Both records are looked up before either part is patched, so a SKU that lacks one of them
// leaves both parts at the values of the SKU in force.
EFI_STATUS ApplySkuDeltas(UINT64 SkuId, BOOLEAN IsPeiDb) {
  const BOOLEAN PatchPei = IsPeiDb && gPcdPeiPart.FullImage != nullptr;
  UINTN PeiRecord = PatchPei ? FindSkuDeltaRecord(&gPcdPeiPart, SkuId) : 0;
  if (PatchPei && PeiRecord == 0) return EFI_NOT_FOUND;
  UINTN DxeRecord = FindSkuDeltaRecord(&gPcdDxePart, SkuId);
  if (DxeRecord == 0) return EFI_NOT_FOUND;
  if (PatchPei) ApplySkuDeltaRecord(&gPcdPeiPart, PeiRecord);
  ApplySkuDeltaRecord(&gPcdDxePart, DxeRecord);
  return EFI_SUCCESS;
}

VOID EFIAPI DxePcdSetSku(UINTN SkuId) {
  DEBUG((DEBUG_INFO, "Almanac - SkuId 0x%lx is to be set.\n", SkuId));
  UINT64 Current = DxeCurrentSkuId();
  if (SkuId == Current) {
    DEBUG((DEBUG_INFO, "Almanac - SkuId is same to current system Sku.\n"));
    return;
  }
  if (Current != 0) {
    // The SKU can be chosen once per boot.
    DEBUG((DEBUG_ERROR, "Almanac - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "Almanac - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Current, SkuId));
    ASSERT(PCD_CASE_IMPOSSIBLE);
    return;
  }
  CONST UINT8 *SkuTable = gPcdDxePart.SkuTable;
  UINT64 SkuCount = ReadUnalignedLe<UINT64>(SkuTable);
  for (UINT64 Index = 0; Index < SkuCount; Index++) {
    if (ReadUnalignedLe<UINT64>(SkuTable + 8 + Index * 8) != SkuId) continue;
    DEBUG((DEBUG_INFO, "Almanac - SkuId is found in SkuId table.\n"));
    if (!EFI_ERROR(ApplySkuDeltas(SkuId, TRUE))) {
      WriteUnalignedLe<UINT64>(mPcdDatabase.DxeDb + OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId), SkuId);
      DEBUG((DEBUG_INFO, "Almanac - Set current SKU Id to 0x%lx.\n", SkuId));
      return;
    }
  }
  DEBUG((DEBUG_ERROR, "Almanac - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

// ---- Set callbacks ------------------------------------------------------------------------

EFI_STATUS EFIAPI DxeRegisterCallBackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                           PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) return EFI_INVALID_PARAMETER;
  EfiLockGuard Guard(mPcdDatabaseLock);
  UINTN Token = CallbackTokenOf(Guid, TokenNumber);
  if (Token == 0) return EFI_NOT_FOUND;
  LIST_ENTRY *ListHead = &mCallbackFnTable[Token - 1];
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, ListHead) {
    // A function is registered at most once per token.
    if (BASE_CR(Link, CALLBACK_FN_ENTRY, Node)->CallbackFn == CallBackFunction) return EFI_SUCCESS;
  }
  CALLBACK_FN_ENTRY *FnTableEntry = static_cast<CALLBACK_FN_ENTRY *>(AllocatePool(sizeof(CALLBACK_FN_ENTRY)));
  ASSERT(FnTableEntry != NULL);
  if (FnTableEntry == nullptr) return EFI_OUT_OF_RESOURCES;
  FnTableEntry->CallbackFn = CallBackFunction;
  InsertTailList(ListHead, &FnTableEntry->Node);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeUnRegisterCallBackOnSet(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                             PCD_PROTOCOL_CALLBACK CallBackFunction) {
  if (CallBackFunction == nullptr) return EFI_INVALID_PARAMETER;
  EfiLockGuard Guard(mPcdDatabaseLock);
  UINTN Token = CallbackTokenOf(Guid, TokenNumber);
  if (Token == 0) return EFI_NOT_FOUND;
  LIST_ENTRY *ListHead = &mCallbackFnTable[Token - 1];
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, ListHead) {
    CALLBACK_FN_ENTRY *Entry = BASE_CR(Link, CALLBACK_FN_ENTRY, Node);
    if (Entry->CallbackFn != CallBackFunction) continue;
    if (mNotifyDepth != 0) {
      Entry->CallbackFn = nullptr;
      mCancelledPending = TRUE;
    } else {
      RemoveEntryList(Link);
      FreePool(Entry);
    }
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

VOID InvokeCallbacks(UINT32 ExNumber, CONST EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  mNotifyDepth++;
  LIST_ENTRY *ListHead = &mCallbackFnTable[TokenNumber - 1];
  LIST_ENTRY *Link;
  BASE_LIST_FOR_EACH(Link, ListHead) {
    PCD_PROTOCOL_CALLBACK Function = BASE_CR(Link, CALLBACK_FN_ENTRY, Node)->CallbackFn;
    if (Function != nullptr) Function(Guid, Guid != nullptr ? ExNumber : TokenNumber, Data, Size);
  }
  mNotifyDepth--;
  if (mNotifyDepth == 0 && mCancelledPending) FreeCancelledEntries();
}
