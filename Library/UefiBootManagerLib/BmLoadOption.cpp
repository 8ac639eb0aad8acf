// Load option records and their variables: the EFI_LOAD_OPTION layout, validation of option
// variables read from the store, option numbering, and adding, deleting and listing options.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableLock.h>

namespace {

// Offsets of the fixed part of an option variable.
constexpr UINTN AttributesOffset = 0;
constexpr UINTN FilePathListLengthOffset = 4;
constexpr UINTN DescriptionOffset = 6;

constexpr const CHAR16 *mBmLoadOptionName[LoadOptionTypeMax] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
constexpr const CHAR16 *mBmLoadOptionOrderName[LoadOptionTypeMax] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder",
                                                                     nullptr};

// The entries of one order variable, read whole. An absent variable has no entries. A stray
// odd byte at the end is not an entry and is not written back, so a number appended after
// the last whole entry can never straddle it.
struct BmOrder {
  PoolPtr<UINT8> Bytes;
  UINTN Count = 0;

  UINT16 At(UINTN Index) const { return ReadUnaligned16(Bytes.Get() + 2 * Index); }
  BOOLEAN Contains(UINTN Number) const {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (At(Index) == Number) return TRUE;
    }
    return FALSE;
  }
};

BmOrder BmReadOrder(CONST CHAR16 *OrderName) {
  BmOrder Order;
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(GetEfiGlobalVariable2(OrderName, &Value, &Size)) && Value != nullptr) {
    Order.Bytes.Reset(static_cast<UINT8 *>(Value));
    Order.Count = Size / sizeof(UINT16);
  }
  return Order;
}

EFI_STATUS BmSetGlobalVariable(CONST CHAR16 *Name, UINT32 Attributes, UINTN Size, VOID *Data) {
  // SetVariable takes non-const pointers but does not write through the name or the GUID.
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, Attributes, Size, Data);
}

BOOLEAN BmIsUpperHexDigit(CHAR16 Character, UINT16 *Value) {
  if (Character >= u'0' && Character <= u'9') {
    *Value = static_cast<UINT16>(Character - u'0');
    return TRUE;
  }
  if (Character >= u'A' && Character <= u'F') {
    *Value = static_cast<UINT16>(Character - u'A' + 10);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

VOID BmBuildOptionName(CHAR16 *Name, UINTN NameSize, BM_LOAD_OPTION_TYPE OptionType, UINTN OptionNumber) {
  ASSERT(OptionType < LoadOptionTypeMax);
  UnicodeFormat(Name, NameSize, u"%s%04x", mBmLoadOptionName[OptionType], OptionNumber);
}

EFI_STATUS BmInitializeLoadOption(BM_LOAD_OPTION *Option, UINTN OptionNumber, BM_LOAD_OPTION_TYPE OptionType,
                                  UINT32 Attributes, CONST CHAR16 *Description,
                                  CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, CONST UINT8 *OptionalData,
                                  UINT32 OptionalDataSize) {
  if (Option == nullptr || Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if ((OptionalData == nullptr) != (OptionalDataSize == 0)) return EFI_INVALID_PARAMETER;
  if (OptionType >= LoadOptionTypeMax) return EFI_INVALID_PARAMETER;

  ZeroMem(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Description), Description));
  Option->FilePath = DuplicateDevicePath(FilePath);
  if (OptionalData != nullptr) {
    Option->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(OptionalDataSize, OptionalData));
    Option->OptionalDataSize = OptionalDataSize;
  }
  // A record with a member missing is no record: every caller would read through the gap.
  if (Option->Description == nullptr || Option->FilePath == nullptr ||
      (OptionalData != nullptr && Option->OptionalData == nullptr)) {
    BmFreeLoadOption(Option);
    ZeroMem(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmFreeLoadOption(BM_LOAD_OPTION *LoadOption) {
  if (LoadOption == nullptr) return EFI_NOT_FOUND;
  if (LoadOption->Description != nullptr) FreePool(LoadOption->Description);
  if (LoadOption->FilePath != nullptr) FreePool(LoadOption->FilePath);
  if (LoadOption->OptionalData != nullptr) FreePool(LoadOption->OptionalData);
  LoadOption->Description = nullptr;
  LoadOption->FilePath = nullptr;
  LoadOption->OptionalData = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS BmFreeLoadOptions(BM_LOAD_OPTION *LoadOptions, UINTN Count) {
  if (LoadOptions == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) BmFreeLoadOption(&LoadOptions[Index]);
  FreePool(LoadOptions);
  return EFI_SUCCESS;
}

namespace {

BOOLEAN BmIsSameDescription(CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (First == nullptr || Second == nullptr) return First == Second;
  return UnicodeCompare(First, Second) == 0;
}

// Paths are equal when they have the same size and the same bytes; comparing sizes first keeps
// the comparison inside both allocations.
BOOLEAN BmIsSameFilePath(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr || Second == nullptr) return First == Second;
  UINTN Size = GetDevicePathSize(First);
  return Size == GetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

}  // namespace

BOOLEAN BmIsSameLoadOption(CONST BM_LOAD_OPTION *Key, CONST BM_LOAD_OPTION *Candidate) {
  return Key->OptionType == Candidate->OptionType && Key->Attributes == Candidate->Attributes &&
         BmIsSameDescription(Key->Description, Candidate->Description) &&
         BmIsSameFilePath(Key->FilePath, Candidate->FilePath) && Key->OptionalDataSize == Candidate->OptionalDataSize &&
         (Key->OptionalDataSize == 0 ||
          CompareMem(Key->OptionalData, Candidate->OptionalData, Key->OptionalDataSize) == 0);
}

INTN BmFindLoadOption(CONST BM_LOAD_OPTION *Key, CONST BM_LOAD_OPTION *Array, UINTN Count) {
  if (Key == nullptr || Array == nullptr) return -1;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (BmIsSameLoadOption(Key, &Array[Index])) return static_cast<INTN>(Index);
  }
  return -1;
}

namespace {

// FNV-1a over the bytes that BmIsSameLoadOption compares, so equal options hash alike.
UINT64 BmHashOfLoadOption(CONST BM_LOAD_OPTION &Option) {
  BmHash Hash;
  Hash.AddValue(Option.OptionType);
  Hash.AddValue(Option.Attributes);
  if (Option.Description != nullptr) Hash.Add(Option.Description, StrSize(Option.Description));
  if (Option.FilePath != nullptr) Hash.Add(Option.FilePath, GetDevicePathSize(Option.FilePath));
  Hash.AddValue(Option.OptionalDataSize);
  if (Option.OptionalData != nullptr) Hash.Add(Option.OptionalData, Option.OptionalDataSize);
  return Hash.Value();
}

}  // namespace

BOOLEAN BmLoadOptionIndex::Create(CONST BM_LOAD_OPTION *Array, UINTN Count) {
  mArray = Array;
  mCount = Count;
  mSlots.Reset();
  if (Array == nullptr || Count >= MAX_UINT32 / 2) return FALSE;
  // At most half the slots in use keeps the probe sequences short.
  mMask = 15;
  while (mMask < 2 * Count) mMask = mMask * 2 + 1;
  mSlots = PoolPtr<Slot>::AllocateZero(mMask + 1);
  if (!mSlots) return FALSE;
  // Options are entered in array order and never removed, so along a probe sequence the first
  // equal option met is the one with the lowest index, as BmFindLoadOption would return.
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Hash = BmHashOfLoadOption(Array[Index]);
    UINTN At = Hash & mMask;
    while (mSlots[At].Entry != 0) At = (At + 1) & mMask;
    mSlots[At] = {static_cast<UINT32>(Index + 1), static_cast<UINT32>(Hash >> 32)};
  }
  return TRUE;
}

INTN BmLoadOptionIndex::Find(CONST BM_LOAD_OPTION *Key) const {
  if (Key == nullptr) return -1;
  if (!mSlots) return BmFindLoadOption(Key, mArray, mCount);
  UINT64 Hash = BmHashOfLoadOption(*Key);
  for (UINTN At = Hash & mMask; mSlots[At].Entry != 0; At = (At + 1) & mMask) {
    UINTN Index = mSlots[At].Entry - 1;
    if (mSlots[At].HashHigh == static_cast<UINT32>(Hash >> 32) && BmIsSameLoadOption(Key, &mArray[Index])) {
      return static_cast<INTN>(Index);
    }
  }
  return -1;
}

BOOLEAN BmIsValidLoadOptionVariableName(CONST CHAR16 *VariableName, BM_LOAD_OPTION_TYPE *OptionType,
                                        UINT16 *OptionNumber) {
  if (VariableName == nullptr) return FALSE;
  UINTN Length = StrLen(VariableName);
  if (Length <= 4) return FALSE;

  BM_LOAD_OPTION_TYPE Type = LoadOptionTypeMax;
  for (BM_LOAD_OPTION_TYPE Candidate = 0; Candidate < LoadOptionTypeMax; Candidate++) {
    UINTN PrefixLength = StrLen(mBmLoadOptionName[Candidate]);
    if (Length == PrefixLength + 4 && UnicodeCompareN(VariableName, mBmLoadOptionName[Candidate], PrefixLength) == 0) {
      Type = Candidate;
      break;
    }
  }
  if (Type == LoadOptionTypeMax) return FALSE;

  UINT16 Number = 0;
  for (UINTN Index = Length - 4; Index < Length; Index++) {
    UINT16 Digit;
    if (!BmIsUpperHexDigit(VariableName[Index], &Digit)) return FALSE;
    Number = static_cast<UINT16>((Number << 4) | Digit);
  }
  if (OptionType != nullptr) *OptionType = Type;
  if (OptionNumber != nullptr) *OptionNumber = Number;
  return TRUE;
}

EFI_STATUS BmParseLoadOptionBytes(CONST UINT8 *Bytes, UINTN Size, BM_LOAD_OPTION_LAYOUT *Layout) {
  if (Bytes == nullptr || Layout == nullptr || Size <= DescriptionOffset) return EFI_INVALID_PARAMETER;

  UINTN FilePathListLength = ReadUnaligned16(Bytes + FilePathListLengthOffset);
  if (FilePathListLength == 0) return EFI_INVALID_PARAMETER;

  // The description ends at the first NUL character; the scan stops at the last whole
  // character inside the variable.
  UINTN DescriptionSize = 0;
  for (UINTN Offset = DescriptionOffset; Size - Offset >= sizeof(CHAR16); Offset += sizeof(CHAR16)) {
    if (ReadUnaligned16(Bytes + Offset) == 0) {
      DescriptionSize = Offset + sizeof(CHAR16) - DescriptionOffset;
      break;
    }
  }
  if (DescriptionSize == 0) return EFI_INVALID_PARAMETER;

  // DescriptionOffset + DescriptionSize <= Size was established by the scan.
  UINTN FilePathOffset = DescriptionOffset + DescriptionSize;
  if (FilePathListLength > Size - FilePathOffset) return EFI_INVALID_PARAMETER;

  // The nodes must lie inside the file path list and reach an end-of-entire-path node; nodes
  // after end-of-instance nodes are walked through, so multi-instance paths are accepted.
  DevicePathView FilePath =
      DevicePathView::FromBuffer(Bytes + FilePathOffset, FilePathListLength, DevicePathEndLength::AtLeastHeader);
  if (!FilePath) return EFI_INVALID_PARAMETER;

  UINTN OptionalDataOffset = FilePathOffset + FilePathListLength;
  UINTN OptionalDataSize = Size - OptionalDataOffset;
  if (OptionalDataSize > MAX_UINT32) return EFI_INVALID_PARAMETER;

  Layout->Attributes = ReadUnaligned32(Bytes + AttributesOffset);
  Layout->DescriptionSize = DescriptionSize;
  Layout->FilePathOffset = FilePathOffset;
  Layout->FilePathListLength = FilePathListLength;
  Layout->FilePathSize = FilePath.Size();
  Layout->OptionalDataOffset = OptionalDataOffset;
  Layout->OptionalDataSize = static_cast<UINT32>(OptionalDataSize);
  return EFI_SUCCESS;
}

EFI_STATUS BmVariableToLoadOption(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, BM_LOAD_OPTION *Option) {
  BM_LOAD_OPTION_TYPE OptionType;
  UINT16 OptionNumber;
  if (VariableName == nullptr || VendorGuid == nullptr || Option == nullptr) return EFI_INVALID_PARAMETER;
  if (!BmIsValidLoadOptionVariableName(VariableName, &OptionType, &OptionNumber)) return EFI_INVALID_PARAMETER;

  VOID *Value = nullptr;
  UINTN Size = 0;
  // A variable that cannot be read is reported as not there, unless memory ran out.
  EFI_STATUS Read = GetVariable2(VariableName, VendorGuid, &Value, &Size);
  if (Read == EFI_OUT_OF_RESOURCES) return Read;
  if (EFI_ERROR(Read) || Value == nullptr) return EFI_NOT_FOUND;
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(Value));

  BM_LOAD_OPTION_LAYOUT Layout = {};
  if (EFI_ERROR(BmParseLoadOptionBytes(Bytes.Get(), Size, &Layout))) return EFI_INVALID_PARAMETER;

  // The description and the path start at even offsets of a pool buffer, so they are aligned
  // for CHAR16 and node access. The path is copied from a buffer that holds exactly the
  // validated nodes, so the copy never reads past the variable.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      AllocateCopyPool(Layout.FilePathSize, Bytes.Get() + Layout.FilePathOffset)));
  if (!FilePath) return EFI_OUT_OF_RESOURCES;
  CONST UINT8 *OptionalData = Layout.OptionalDataSize != 0 ? Bytes.Get() + Layout.OptionalDataOffset : nullptr;
  EFI_STATUS Status = BmInitializeLoadOption(Option, OptionNumber, OptionType, Layout.Attributes,
                                             reinterpret_cast<CONST CHAR16 *>(Bytes.Get() + DescriptionOffset),
                                             FilePath.Get(), OptionalData, Layout.OptionalDataSize);
  if (!EFI_ERROR(Status)) CopyGuid(&Option->VendorGuid, VendorGuid);
  return Status;
}

EFI_STATUS BmLoadOptionToVariable(CONST BM_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionNumber >= LoadOptionNumberUnassigned || Option->FilePath == nullptr ||
      Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }

  static constexpr CHAR16 EmptyDescription[] = u"";
  CONST CHAR16 *Description = Option->Description != nullptr ? Option->Description : EmptyDescription;
  UINTN DescriptionSize = StrSize(Description);
  // The list length field is 16 bits wide: a longer path would be written as a variable that
  // no reader accepts, so it is refused instead.
  UINTN FilePathSize = GetDevicePathSize(Option->FilePath);
  if (FilePathSize > MAX_UINT16) return EFI_INVALID_PARAMETER;
  UINTN Size = DescriptionOffset + DescriptionSize + FilePathSize + Option->OptionalDataSize;

  PoolPtr<UINT8> Buffer = PoolPtr<UINT8>::Allocate(Size);
  ASSERT((Buffer.Get() != NULL));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINT8 *Cursor = Buffer.Get();
  WriteUnaligned32(Cursor + AttributesOffset, Option->Attributes);
  WriteUnaligned16(Cursor + FilePathListLengthOffset, static_cast<UINT16>(FilePathSize));
  Cursor += DescriptionOffset;
  CopyMem(Cursor, Description, DescriptionSize);
  Cursor += DescriptionSize;
  CopyMem(Cursor, Option->FilePath, FilePathSize);
  Cursor += FilePathSize;
  if (Option->OptionalDataSize != 0) CopyMem(Cursor, Option->OptionalData, Option->OptionalDataSize);

  CHAR16 Name[BmOptionNameLength];
  BmBuildOptionName(Name, sizeof(Name), Option->OptionType, Option->OptionNumber);

  UINT32 Attributes = BmNonVolatileAttributes;
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    // Recovery options are set up by the platform alone: ask for the variable to be locked.
    EFI_VARIABLE_LOCK_PROTOCOL *VariableLock = nullptr;
    EFI_STATUS LockStatus =
        gBS->LocateProtocol(&gEfiVariableLockProtocolGuid, nullptr, reinterpret_cast<VOID **>(&VariableLock));
    if (!EFI_ERROR(LockStatus) && VariableLock != nullptr) {
      LockStatus = VariableLock->RequestLock(VariableLock, Name, &gEfiGlobalVariableGuid);
      ASSERT_EFI_ERROR(LockStatus);
    }
    Attributes = BmVolatileAttributes;
  }
  return BmSetGlobalVariable(Name, Attributes, Size, Buffer.Get());
}

namespace {

// The option numbers 0-0xFFFF of one type, one bit each, set when the number is taken.
class BmTakenNumbers {
 public:
  BOOLEAN Create() {
    mWords = PoolPtr<UINT64>::AllocateZero(WordCount);
    return static_cast<bool>(mWords);
  }
  VOID Take(UINTN Number) { mWords[Number / 64] |= 1ULL << (Number % 64); }
  // The lowest number from From on that is not taken, or LoadOptionNumberMax when none is.
  UINTN FirstFree(UINTN From) const {
    for (UINTN Word = From / 64; Word < WordCount; Word++) {
      UINT64 Free = ~mWords[Word];
      if (Word == From / 64) Free &= ~0ULL << (From % 64);
      if (Free != 0) return Word * 64 + static_cast<UINTN>(__builtin_ctzll(Free));
    }
    return LoadOptionNumberMax;
  }

 private:
  static constexpr UINTN WordCount = LoadOptionNumberMax / 64;
  PoolPtr<UINT64> mWords;
};

// True unless the variable service reports that no option variable of this number exists: a
// variable that cannot be read may still be there, so its number is not handed out.
BOOLEAN BmOptionVariableMayExist(BM_LOAD_OPTION_TYPE OptionType, UINTN OptionNumber) {
  CHAR16 Name[BmOptionNameLength];
  BmBuildOptionName(Name, sizeof(Name), OptionType, OptionNumber);
  UINTN Size = 0;
  return gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS BmGetFreeOptionNumber(BM_LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber) {
  ASSERT((FreeOptionNumber != NULL));
  ASSERT((LoadOptionType == LoadOptionTypeDriver || LoadOptionType == LoadOptionTypeSysPrep ||
          LoadOptionType == LoadOptionTypeBoot));
  if (FreeOptionNumber == nullptr || LoadOptionType > LoadOptionTypeBoot) return EFI_INVALID_PARAMETER;

  // Taken: every number in the order, BootNext for boot options, and every number whose option
  // variable exists, in the order or not (another tool may have written one outside it).
  BmTakenNumbers Taken;
  if (!Taken.Create()) return EFI_OUT_OF_RESOURCES;
  BmOrder Order = BmReadOrder(mBmLoadOptionOrderName[LoadOptionType]);
  for (UINTN Index = 0; Index < Order.Count; Index++) Taken.Take(Order.At(Index));
  if (LoadOptionType == LoadOptionTypeBoot) {
    VOID *Value = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(GetEfiGlobalVariable2(u"BootNext", &Value, &Size)) && Value != nullptr) {
      PoolPtr<UINT8> BootNextBytes(static_cast<UINT8 *>(Value));
      if (Size >= sizeof(UINT16)) Taken.Take(ReadUnaligned16(BootNextBytes.Get()));
    }
  }

  // The variables are asked about only for numbers the order and BootNext leave free, lowest
  // first, so a store without stray options answers once.
  UINTN Candidate = Taken.FirstFree(0);
  while (Candidate < LoadOptionNumberMax && BmOptionVariableMayExist(LoadOptionType, Candidate)) {
    Candidate = Taken.FirstFree(Candidate + 1);
  }
  if (Candidate >= LoadOptionNumberMax) return EFI_OUT_OF_RESOURCES;
  *FreeOptionNumber = static_cast<UINT16>(Candidate);
  return EFI_SUCCESS;
}

EFI_STATUS BmAddLoadOptionVariable(BM_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionType > LoadOptionTypeBoot) return EFI_INVALID_PARAMETER;

  if (Option->OptionNumber == LoadOptionNumberUnassigned) {
    UINT16 Number;
    EFI_STATUS Status = BmGetFreeOptionNumber(Option->OptionType, &Number);
    if (EFI_ERROR(Status)) return Status;
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber >= LoadOptionNumberMax) return EFI_INVALID_PARAMETER;

  CONST CHAR16 *OrderName = mBmLoadOptionOrderName[Option->OptionType];
  BmOrder Order = BmReadOrder(OrderName);
  if (Order.Contains(Option->OptionNumber)) return EFI_ALREADY_STARTED;

  // New options always go to the end of the order.
  UINTN NewSize = (Order.Count + 1) * sizeof(UINT16);
  PoolPtr<UINT8> NewOrder = PoolPtr<UINT8>::Allocate(NewSize);
  ASSERT((NewOrder.Get() != NULL));
  if (!NewOrder) return EFI_OUT_OF_RESOURCES;
  if (Order.Count != 0) CopyMem(NewOrder.Get(), Order.Bytes.Get(), Order.Count * sizeof(UINT16));
  WriteUnaligned16(NewOrder.Get() + Order.Count * sizeof(UINT16), static_cast<UINT16>(Option->OptionNumber));
  EFI_STATUS Status = BmSetGlobalVariable(OrderName, BmNonVolatileAttributes, NewSize, NewOrder.Get());
  if (EFI_ERROR(Status)) return Status;

  Status = BmLoadOptionToVariable(Option);
  if (EFI_ERROR(Status)) BmDeleteLoadOptionVariable(Option->OptionNumber, Option->OptionType);
  return Status;
}

EFI_STATUS BmDeleteLoadOptionVariable(UINTN OptionNumber, BM_LOAD_OPTION_TYPE OptionType) {
  if (OptionType >= LoadOptionTypeMax || OptionNumber >= LoadOptionNumberMax) return EFI_INVALID_PARAMETER;

  if (OptionType <= LoadOptionTypeBoot) {
    CONST CHAR16 *OrderName = mBmLoadOptionOrderName[OptionType];
    BmOrder Order = BmReadOrder(OrderName);
    for (UINTN Index = 0; Index < Order.Count; Index++) {
      if (Order.At(Index) != OptionNumber) continue;
      // Close the gap over the first match only; later duplicates stay.
      UINT8 *Entries = Order.Bytes.Get();
      CopyMem(Entries + Index * sizeof(UINT16), Entries + (Index + 1) * sizeof(UINT16),
              (Order.Count - Index - 1) * sizeof(UINT16));
      UINTN NewSize = (Order.Count - 1) * sizeof(UINT16);
      // A size of zero deletes the order variable; the variable's fate does not change the result.
      BmSetGlobalVariable(OrderName, BmNonVolatileAttributes, NewSize, Entries);
      break;
    }
  }

  CHAR16 Name[BmOptionNameLength];
  BmBuildOptionName(Name, sizeof(Name), OptionType, OptionNumber);
  return BmSetGlobalVariable(Name, 0, 0, nullptr);
}

BM_LOAD_OPTION *BmGetBootOptions(UINTN *OptionCount) {
  BOOLEAN AllRead = TRUE;
  return BmReadBootOptions(OptionCount, &AllRead);
}

BM_LOAD_OPTION *BmReadBootOptions(UINTN *OptionCount, BOOLEAN *AllRead) {
  ASSERT((OptionCount != NULL));
  if (OptionCount == nullptr) return nullptr;
  *OptionCount = 0;
  *AllRead = FALSE;

  BmOrder Order = BmReadOrder(u"BootOrder");
  if (Order.Count == 0) {
    *AllRead = TRUE;
    return nullptr;
  }

  PoolPtr<BM_LOAD_OPTION> Options = PoolPtr<BM_LOAD_OPTION>::AllocateZero(Order.Count);
  ASSERT((Options.Get() != NULL));
  if (!Options) return nullptr;

  UINTN Kept = 0;
  BOOLEAN Missed = FALSE;
  for (UINTN Index = 0; Index < Order.Count; Index++) {
    UINT16 Number = Order.At(Index);
    CHAR16 Name[BmOptionNameLength];
    BmBuildOptionName(Name, sizeof(Name), LoadOptionTypeBoot, Number);
    EFI_STATUS Status = BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Options[Kept]);
    if (!EFI_ERROR(Status)) {
      Kept++;
      continue;
    }
    // An option that could not be read for want of memory is not broken: it stays stored and
    // in the order, and only this list lacks it.
    if (Status == EFI_OUT_OF_RESOURCES) {
      Missed = TRUE;
      continue;
    }
    DEBUG((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!", Name));
    BmDeleteLoadOptionVariable(Number, LoadOptionTypeBoot);
  }
  *AllRead = !Missed;

  if (Kept == 0) return nullptr;
  if (Kept < Order.Count) {
    BOOLEAN Shrunk = Options.Reallocate(Order.Count, Kept);
    ASSERT(Shrunk);
  }
  *OptionCount = Kept;
  return Options.Release();
}
