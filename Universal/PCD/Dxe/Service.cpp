// Token value access: reading and writing token values by global token number and by token
// space, variable-backed tokens included, and the protocol members built on the workers.
#include "Service.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

VOID EFIAPI PcdAssertFailed(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  DebugAssert(FileName, LineNumber, Description);
}

// Serialises value access and callback registration; raises to TPL_NOTIFY while held.
constinit EFI_LOCK mPcdDatabaseLock = EFI_INITIALIZE_LOCK_VARIABLE(TPL_NOTIFY);

VOID PcdInitializeLock() { EfiInitializeLock(&mPcdDatabaseLock, TPL_NOTIFY); }

namespace {

// What a token's storage looks like: its part, descriptor and the tables it refers to.
struct TOKEN_VIEW {
  BOOLEAN IsPeiDb;
  UINT32 LocalTokenNumber;
  PCD_PART *Part;
};

inline TOKEN_VIEW ViewOf(UINTN TokenNumber) {
  BOOLEAN IsPeiDb = IsPeiToken(TokenNumber);
  return {IsPeiDb, LookupLocalTokenNumber(IsPeiDb, TokenNumber), PartOf(IsPeiDb)};
}

inline UINT8 *StorageOf(CONST TOKEN_VIEW &View) {
  return View.Part->Base + (View.LocalTokenNumber & LOCAL_TOKEN_NUMBER_OFFSET_MASK);
}

// The fields of a variable head, read from the part.
struct VARIABLE_BINDING {
  EFI_GUID *Guid;
  CHAR16 *Name;
  UINT8 *Default;  // the cached value's storage
  UINT16 VariableOffset;
  UINT32 Attributes;
  UINT16 PropertyFlags;
};

VARIABLE_BINDING BindingOf(CONST TOKEN_VIEW &View) {
  CONST UINT8 *Head = StorageOf(View);
  PCD_PART *Part = View.Part;
  VARIABLE_BINDING Binding;
  // GUID table and string table addresses: the indices and offsets were checked against the
  // part at entry and no set or SKU patch can change them.
  Binding.Guid = const_cast<EFI_GUID *>(reinterpret_cast<CONST EFI_GUID *>(
      Part->GuidTable + ReadUnalignedLe<UINT16>(Head + OFFSET_OF(VARIABLE_HEAD, GuidIndex)) * sizeof(EFI_GUID)));
  Binding.Name = reinterpret_cast<CHAR16 *>(Part->StringTable +
                                            ReadUnalignedLe<UINT32>(Head + OFFSET_OF(VARIABLE_HEAD, NameOffset)));
  UINT32 DefaultOffset = ReadUnalignedLe<UINT32>(Head + OFFSET_OF(VARIABLE_HEAD, DefaultOffset));
  if ((View.LocalTokenNumber & PCD_TYPE_ALL_SET) == (PCD_TYPE_HII | PCD_TYPE_STRING)) {
    Binding.Default = Part->StringTable + ReadUnalignedLe<UINT32>(Part->Base + DefaultOffset);
  } else {
    Binding.Default = Part->Base + DefaultOffset;
  }
  Binding.VariableOffset = ReadUnalignedLe<UINT16>(Head + OFFSET_OF(VARIABLE_HEAD, VariableOffset));
  Binding.Attributes = ReadUnalignedLe<UINT32>(Head + OFFSET_OF(VARIABLE_HEAD, VariableAttributes));
  Binding.PropertyFlags = ReadUnalignedLe<UINT16>(Head + OFFSET_OF(VARIABLE_HEAD, PropertyFlags));
  return Binding;
}

// Equal UCS-2 strings; variable names may sit at odd addresses inside the string table.
BOOLEAN SameName(CONST CHAR16 *First, CONST CHAR16 *Second) {
  for (UINTN Index = 0;; Index++) {
    CHAR16 A = ReadUnalignedLe<CHAR16>(First + Index);
    CHAR16 B = ReadUnalignedLe<CHAR16>(Second + Index);
    if (A != B) return FALSE;
    if (A == 0) return TRUE;
  }
}

// Refreshes the cached value of a variable-backed token from its variable (when the variable
// exists and holds the whole value) and returns the cache's address.
__attribute__((noinline)) VOID *EFIAPI ReadVariableBacked(CONST TOKEN_VIEW &View, UINTN TokenNumber, UINTN GetSize) {
  VARIABLE_BINDING Binding = BindingOf(View);
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Binding.Name, Binding.Guid, nullptr, &DataSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPtr<UINT8> Owner = PoolPtr<UINT8>::Allocate(DataSize);
    UINT8 *Buffer = Owner.Get();
    ASSERT(Buffer != NULL);
    if (Buffer == nullptr) return Binding.Default;
    UINTN Allocated = DataSize;
    Status = gRT->GetVariable(Binding.Name, Binding.Guid, nullptr, &DataSize, Buffer);
    ASSERT(Status == 0);
    // A service that reports more than it was given room for is not believed.
    if (DataSize > Allocated) DataSize = Allocated;
    if (!EFI_ERROR(Status) && Binding.VariableOffset + GetSize <= DataSize) {
      if (GetSize == 0) {
        UINTN MaxSize;
        GetPointerSize(TokenNumber - 1, &MaxSize);
        GetSize = MaxSize;
        if (GetSize > DataSize - Binding.VariableOffset) GetSize = DataSize - Binding.VariableOffset;
      }
      CopyMem(Binding.Default, Buffer + Binding.VariableOffset, GetSize);
    }
  } else if (Status != EFI_NOT_FOUND) {
    ASSERT(Status == EFI_NOT_FOUND);
  }
  return Binding.Default;
}

// The database lock on the getters' path: the steps and checks of EfiAcquireLock and
// EfiReleaseLock, inline, so that a get makes no call but the TPL services (forced inline: an
// outlined part would be a call of the host's convention, whose clobbered registers a getter
// would have to save on every call).
class DatabaseLockGuard {
 public:
  __attribute__((always_inline)) DatabaseLockGuard() {
    EFI_LOCK *Lock = &mPcdDatabaseLock;
    ASSERT(Lock->Lock == EfiLockReleased);
    Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
    Lock->Lock = EfiLockAcquired;
  }
  __attribute__((always_inline)) ~DatabaseLockGuard() {
    EFI_LOCK *Lock = &mPcdDatabaseLock;
    ASSERT(Lock->Lock == EfiLockAcquired);
    Lock->Lock = EfiLockReleased;
    gBS->RestoreTPL(Lock->OwnerTpl);
  }
  DatabaseLockGuard(const DatabaseLockGuard &) = delete;
  DatabaseLockGuard &operator=(const DatabaseLockGuard &) = delete;
};

// The checks of a caller's token number, on its 0-based index: inside the database, and a
// getter of the token's own width (or a pointer getter).
VOID AssertTokenIndex(UINTN TokenNumber) { ASSERT(TokenNumber + 1 < mPcdTotalTokenCount + 1); }
VOID AssertGetSize(UINTN TokenNumber, UINTN GetSize) {
  // clang-format off
  ASSERT((GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0));
  // clang-format on
}

}  // namespace

VOID *EFIAPI GetWorker(UINTN TokenNumber, UINTN GetSize) {
  DatabaseLockGuard Guard;
  ASSERT(TokenNumber > 0);
  AssertTokenIndex(TokenNumber - 1);
  if (TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount) return nullptr;
  TOKEN_VIEW View = ViewOf(TokenNumber);
  AssertGetSize(TokenNumber - 1, GetSize);

  UINT8 *Storage = StorageOf(View);
  switch (View.LocalTokenNumber & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_DATA: return Storage;
    case PCD_TYPE_VPD: return const_cast<UINT8 *>(gPcdVpdBase) + ReadUnalignedLe<UINT32>(Storage);
    case PCD_TYPE_STRING: return View.Part->StringTable + ReadUnalignedLe<UINT32>(Storage);
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: return ReadVariableBacked(View, TokenNumber, GetSize);
    default: ASSERT(PCD_CASE_IMPOSSIBLE); return nullptr;
  }
}

VOID *EFIAPI ExGetWorker(CONST EFI_GUID *Guid, UINT32 ExNumber, UINTN GetSize) {
  UINTN TokenNumber = ExToTokenNumber(Guid, ExNumber);
  if (TokenNumber == 0) return nullptr;
  return GetWorker(TokenNumber, GetSize);
}

namespace {

// A non-extended token is notified by the set through its global number.
BOOLEAN IsNonExtendedToken(UINTN TokenNumber) {
  return TokenNumber < mPeiNexTokenCount + 1 ||
         (TokenNumber > mPeiLocalTokenCount && TokenNumber < mPeiLocalTokenCount + mDxeNexTokenCount + 1);
}

}  // namespace

EFI_STATUS SetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  ASSERT(TokenNumber > 0);
  AssertTokenIndex(TokenNumber - 1);
  if (TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount) return EFI_NOT_FOUND;

  // The size is checked before anything happens, callbacks included.
  if (PtrType) {
    UINTN MaxSize;
    GetPointerSize(TokenNumber - 1, &MaxSize);
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != DxePcdGetSize(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }

  // Callbacks see the new value before it is stored, and run without the lock so that they may
  // read tokens themselves.
  if (IsNonExtendedToken(TokenNumber)) InvokeCallbacks(0, nullptr, TokenNumber, Data, *Size);

  EfiLockGuard Guard(mPcdDatabaseLock);
  TOKEN_VIEW View = ViewOf(TokenNumber);
  UINT8 *Storage = StorageOf(View);
  switch (View.LocalTokenNumber & PCD_TYPE_ALL_SET) {
    case PCD_TYPE_VPD:
      // Vital product data is read-only.
      ASSERT(PCD_CASE_IMPOSSIBLE);
      return EFI_INVALID_PARAMETER;
    case PCD_TYPE_STRING:
      if (!SetPointerSize(TokenNumber - 1, Size)) return EFI_INVALID_PARAMETER;
      CopyMem(View.Part->StringTable + ReadUnalignedLe<UINT32>(Storage), Data, *Size);
      return EFI_SUCCESS;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING: {
      UINTN MaxSize;
      UINTN PreviousSize = PtrType ? GetPointerSize(TokenNumber - 1, &MaxSize) : 0;
      if (PtrType && !SetPointerSize(TokenNumber - 1, Size)) return EFI_INVALID_PARAMETER;
      // The cached value is left alone: the next read refreshes it from the variable.
      VARIABLE_BINDING Binding = BindingOf(View);
      EFI_STATUS Status =
          SetHiiVariable(Binding.Guid, Binding.Name, Binding.Attributes, Data, *Size, Binding.VariableOffset);
      // A write the variable service refused leaves the database as it was, size included.
      if (EFI_ERROR(Status) && PtrType) SetPointerSize(TokenNumber - 1, &PreviousSize);
      return Status;
    }
    case PCD_TYPE_DATA:
      if (PtrType) {
        if (!SetPointerSize(TokenNumber - 1, Size)) return EFI_INVALID_PARAMETER;
        CopyMem(Storage, Data, *Size);
        return EFI_SUCCESS;
      }
      switch (*Size) {
        case 1: *Storage = *static_cast<UINT8 *>(Data); return EFI_SUCCESS;
        case 2: WriteUnalignedLe<UINT16>(Storage, ReadUnalignedLe<UINT16>(Data)); return EFI_SUCCESS;
        case 4: WriteUnalignedLe<UINT32>(Storage, ReadUnalignedLe<UINT32>(Data)); return EFI_SUCCESS;
        case 8: WriteUnalignedLe<UINT64>(Storage, ReadUnalignedLe<UINT64>(Data)); return EFI_SUCCESS;
        default: ASSERT(PCD_CASE_IMPOSSIBLE); return EFI_NOT_FOUND;
      }
    default: ASSERT(PCD_CASE_IMPOSSIBLE); return EFI_NOT_FOUND;
  }
}

EFI_STATUS ExSetWorker(UINT32 ExNumber, CONST EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  UINTN TokenNumber = ExToTokenNumber(Guid, ExNumber);
  // An unknown pair touches no token and no callback list.
  if (TokenNumber == 0) return EFI_NOT_FOUND;
  // Extended tokens are notified in the GUID form, before any check.
  InvokeCallbacks(ExNumber, Guid, TokenNumber, Data, *Size);
  return SetWorker(TokenNumber, Data, Size, PtrType);
}

EFI_STATUS SetHiiVariable(EFI_GUID *Guid, CHAR16 *Name, UINT32 Attributes, CONST VOID *Data, UINTN DataSize,
                          UINTN VariableOffset) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The variable exists: patch the value into it, lengthening it when the value ends beyond.
    UINTN SetSize = Size > DataSize + VariableOffset ? Size : DataSize + VariableOffset;
    PoolPtr<UINT8> Owner = PoolPtr<UINT8>::AllocateZero(SetSize);
    UINT8 *Buffer = Owner.Get();
    ASSERT(Buffer != NULL);
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    UINT32 ExistingAttributes = 0;
    Status = gRT->GetVariable(Name, Guid, &ExistingAttributes, &Size, Buffer);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) return Status;
    CopyMem(Buffer + VariableOffset, Data, DataSize);
    if (Attributes == 0) Attributes = ExistingAttributes;
    return gRT->SetVariable(Name, Guid, Attributes, SetSize, Buffer);
  }
  if (Status == EFI_NOT_FOUND) {
    // The variable does not exist yet: create it holding every backed token's default.
    BuildDefaultVariable(Guid, Name, &Size, nullptr);
    if (Size < VariableOffset + DataSize) Size = VariableOffset + DataSize;
    PoolPtr<UINT8> Owner = PoolPtr<UINT8>::AllocateZero(Size);
    UINT8 *Buffer = Owner.Get();
    ASSERT(Buffer != NULL);
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    UINTN FilledSize;
    BuildDefaultVariable(Guid, Name, &FilledSize, Buffer);
    CopyMem(Buffer + VariableOffset, Data, DataSize);
    if (Attributes == 0) Attributes = PCD_DEFAULT_VARIABLE_ATTRIBUTES;
    return gRT->SetVariable(Name, Guid, Attributes, Size, Buffer);
  }
  return Status;
}

VOID BuildDefaultVariable(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  for (UINTN TokenNumber = 1; TokenNumber <= mPcdTotalTokenCount; TokenNumber++) {
    TOKEN_VIEW View = ViewOf(TokenNumber);
    if ((View.LocalTokenNumber & PCD_TYPE_HII) == 0) continue;
    VARIABLE_BINDING Binding = BindingOf(View);
    if (!CompareGuid(Binding.Guid, Guid) || !SameName(Binding.Name, Name)) continue;
    UINTN ValueSize = DxePcdGetSize(TokenNumber);
    if (Binding.VariableOffset + ValueSize > *Size) *Size = Binding.VariableOffset + ValueSize;
    if (Buffer != nullptr) CopyMem(Buffer + Binding.VariableOffset, Binding.Default, ValueSize);
  }
}

// ---- Protocol members ---------------------------------------------------------------------

namespace {

template <typename T>
T ReadValue(CONST VOID *Address) {
  return Address != nullptr ? ReadUnalignedLe<T>(Address) : T{};
}

// A fixed-width getter. Its common case, a token in the database holding a plain value of the
// getter's own width, is served here: the descriptor and the storage address depend only on the
// token table, which nothing writes after entry, so they are found before the lock is taken and
// only the read happens under it. Every other case (and every failed check, with its assertion)
// goes through GetWorker.
template <typename T>
__attribute__((always_inline)) inline T EFIAPI GetFixedWidth(UINTN TokenNumber) {
  if (TokenNumber - 1 < mPcdTotalTokenCount) {
    // The part and the index in it, chosen without a branch.
    UINTN PeiCount = mPeiLocalTokenCount;
    BOOLEAN IsPeiDb = TokenNumber <= PeiCount;
    CONST PCD_PART *Part = IsPeiDb ? &gPcdPeiPart : &gPcdDxePart;
    UINTN LocalIndex = TokenNumber - 1 - (IsPeiDb ? 0 : PeiCount);
    UINT32 LocalTokenNumber = ReadUnalignedLe<UINT32>(Part->TokenTable + LocalIndex * 4);
    constexpr UINT32 PlainOfThisWidth = PCD_TYPE_DATA | (sizeof(T) << PCD_DATUM_TYPE_SHIFT);
    if ((LocalTokenNumber & (PCD_TYPE_ALL_SET | PCD_DATUM_TYPE_ALL_SET)) == PlainOfThisWidth) {
      CONST UINT8 *Storage = Part->Base + (LocalTokenNumber & LOCAL_TOKEN_NUMBER_OFFSET_MASK);
      DatabaseLockGuard Guard;
      return ReadUnalignedLe<T>(Storage);
    }
  }
  return ReadValue<T>(GetWorker(TokenNumber, sizeof(T)));
}

}  // namespace

UINT8 EFIAPI DxePcdGet8(UINTN TokenNumber) { return GetFixedWidth<UINT8>(TokenNumber); }
UINT16 EFIAPI DxePcdGet16(UINTN TokenNumber) { return GetFixedWidth<UINT16>(TokenNumber); }
UINT32 EFIAPI DxePcdGet32(UINTN TokenNumber) { return GetFixedWidth<UINT32>(TokenNumber); }
UINT64 EFIAPI DxePcdGet64(UINTN TokenNumber) { return GetFixedWidth<UINT64>(TokenNumber); }
VOID *EFIAPI DxePcdGetPtr(UINTN TokenNumber) { return GetWorker(TokenNumber, 0); }
BOOLEAN EFIAPI DxePcdGetBool(UINTN TokenNumber) { return ReadValue<BOOLEAN>(GetWorker(TokenNumber, 1)); }
UINTN EFIAPI DxePcdGetSizeMember(UINTN TokenNumber) { return DxePcdGetSize(TokenNumber); }

UINT8 EFIAPI DxePcdGet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadValue<UINT8>(ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 1));
}
UINT16 EFIAPI DxePcdGet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadValue<UINT16>(ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 2));
}
UINT32 EFIAPI DxePcdGet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadValue<UINT32>(ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 4));
}
UINT64 EFIAPI DxePcdGet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadValue<UINT64>(ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 8));
}
VOID *EFIAPI DxePcdGetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 0);
}
BOOLEAN EFIAPI DxePcdGetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return ReadValue<BOOLEAN>(ExGetWorker(Guid, static_cast<UINT32>(ExTokenNumber), 1));
}
UINTN EFIAPI DxePcdGetSizeEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber) {
  return DxePcdGetSize(ExToTokenNumber(Guid, static_cast<UINT32>(ExTokenNumber)));
}

namespace {

template <typename T>
EFI_STATUS SetValue(UINTN TokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return SetWorker(TokenNumber, &Value, &Size, FALSE);
}

template <typename T>
EFI_STATUS SetValueEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return ExSetWorker(static_cast<UINT32>(ExTokenNumber), Guid, &Value, &Size, FALSE);
}

}  // namespace

EFI_STATUS EFIAPI DxePcdSet8(UINTN TokenNumber, UINT8 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet16(UINTN TokenNumber, UINT16 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet32(UINTN TokenNumber, UINT32 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSet64(UINTN TokenNumber, UINT64 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return SetWorker(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI DxePcdSetBool(UINTN TokenNumber, BOOLEAN Value) { return SetValue(TokenNumber, Value); }

EFI_STATUS EFIAPI DxePcdSet8Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
  return SetValueEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet16Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
  return SetValueEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet32Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
  return SetValueEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSet64Ex(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
  return SetValueEx(Guid, ExTokenNumber, Value);
}
EFI_STATUS EFIAPI DxePcdSetPtrEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return ExSetWorker(static_cast<UINT32>(ExTokenNumber), Guid, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI DxePcdSetBoolEx(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
  return SetValueEx(Guid, ExTokenNumber, Value);
}
