// Raw-argument forms of the variable services; see VariableServices.h.
#include "Runtime/VariableServices.h"

#include <cstring>

namespace Emulator {

namespace {

// Reads a firmware name of at most MaxUnits CHAR16 before its terminator. A name longer than
// any variable can have (or missing its terminator) gives nullopt instead of a read without end.
std::optional<std::u16string_view> BoundedName(const CHAR16 *Name, uint64_t MaxUnits) {
  // The bound is inclusive to leave room for the terminator: with MaxUnits 3, "abc" is accepted
  // after reading four units, and "abcd" is not.
  for (uint64_t Length = 0; Length <= MaxUnits; ++Length) {
    if (Name[Length] == u'\0') {
      return std::u16string_view(Name, Length);
    }
  }
  return std::nullopt;
}

// The limits are in bytes, hence the division. The larger one is used because the name is read
// before it is known which kind of variable it belongs to.
uint64_t LongestNameUnits(const VariableStore &Store) {
  uint64_t Largest = std::max(Store.Limits().MaxVariableSize, Store.Limits().MaxHardwareErrorVariableSize);
  return Largest / sizeof(CHAR16);
}

}  // namespace

EFI_STATUS VariableServiceGet(const VariableStore &Store, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Name = BoundedName(VariableName, LongestNameUnits(Store));
  if (!Name || Name->empty()) {
    return EFI_NOT_FOUND;  // no variable can have such a name
  }
  const Variable *Entry = Store.Find(*Name, *VendorGuid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Comes before the check of Data, so a caller can ask for the size with a null buffer: with
  // *DataSize 0 and 8 bytes stored, it gets 8 and EFI_BUFFER_TOO_SMALL.
  if (*DataSize < Entry->Data.size()) {
    *DataSize = Entry->Data.size();
    if (Attributes != nullptr) {
      *Attributes = Entry->Attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, Entry->Data.data(), Entry->Data.size());
  *DataSize = Entry->Data.size();
  if (Attributes != nullptr) {
    *Attributes = Entry->Attributes;
  }
  return EFI_SUCCESS;
}

// VariableName and VendorGuid are both input and output: the caller passes back the previous
// result to get the variable after it. They are written only on success, so after
// EFI_BUFFER_TOO_SMALL the same step can be repeated with a larger buffer.
EFI_STATUS VariableServiceGetNextName(const VariableStore &Store, UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The current name must end inside the buffer the caller says it has.
  uint64_t Units = *VariableNameSize / sizeof(CHAR16);
  // Without this, Units - 1 below would wrap to a huge limit.
  if (Units == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Name = BoundedName(VariableName, Units - 1);
  if (!Name) {
    return EFI_INVALID_PARAMETER;
  }
  const Variable *Next = nullptr;
  EFI_STATUS Status = Store.Next(*Name, *VendorGuid, Next);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The size has to include the terminator, which is written below: a name of four characters
  // needs 10 bytes.
  UINTN Needed = Next->NameSize();
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Name is a view into this same buffer, so it must not be used once the copy has begun.
  std::memcpy(VariableName, Next->Name.data(), Next->Name.size() * sizeof(CHAR16));
  VariableName[Next->Name.size()] = u'\0';
  *VendorGuid = Next->Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

// A null Data is accepted when DataSize is 0, and the store then gets an empty span. What an empty
// value means is left to Store.Set.
EFI_STATUS VariableServiceSet(VariableStore &Store, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Name = BoundedName(VariableName, LongestNameUnits(Store));
  // An unusable name is an invalid parameter here, whereas VariableServiceGet reports it as not
  // found.
  if (!Name || Name->empty()) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<const uint8_t> Bytes;
  if (DataSize != 0) {
    Bytes = std::span<const uint8_t>(static_cast<const uint8_t *>(Data), DataSize);
  }
  return Store.Set(*Name, *VendorGuid, Attributes, Bytes);
}

EFI_STATUS VariableServiceQueryInfo(const VariableStore &Store, UINT32 Attributes, UINT64 *MaximumStorageSize,
                                    UINT64 *RemainingStorageSize, UINT64 *MaximumVariableSize) {
  if (MaximumStorageSize == nullptr || RemainingStorageSize == nullptr || MaximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The results go through locals so that the caller's values stay as they were when the store
  // returns an error.
  uint64_t Maximum = 0;
  uint64_t Remaining = 0;
  uint64_t Largest = 0;
  EFI_STATUS Status = Store.QueryInfo(Attributes, Maximum, Remaining, Largest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MaximumStorageSize = Maximum;
  *RemainingStorageSize = Remaining;
  *MaximumVariableSize = Largest;
  return EFI_SUCCESS;
}

}  // namespace Emulator
