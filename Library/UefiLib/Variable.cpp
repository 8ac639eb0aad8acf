// Whole-variable reads: learn the size, allocate, read.
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_STATUS GetVariable2(CONST CHAR16 *Name, CONST EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  ASSERT(Name != NULL && Guid != NULL && Value != NULL);
  *Value = nullptr;
  if (Size != nullptr) *Size = 0;

  // GetVariable takes non-const pointers but does not write through them.
  auto *VariableName = const_cast<CHAR16 *>(Name);
  auto *VendorGuid = const_cast<EFI_GUID *>(Guid);
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(VariableName, VendorGuid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  *Value = AllocatePool(DataSize);
  ASSERT(*Value != NULL);
  if (*Value == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gRT->GetVariable(VariableName, VendorGuid, nullptr, &DataSize, *Value);
  if (EFI_ERROR(Status)) {
    // Also covers a variable that grew between the two reads: the caller sees no buffer.
    FreePool(*Value);
    *Value = nullptr;
    return Status;
  }
  if (Size != nullptr) *Size = DataSize;
  return Status;
}

EFI_STATUS GetEfiGlobalVariable2(CONST CHAR16 *Name, VOID **Value, UINTN *Size) {
  return GetVariable2(Name, &gEfiGlobalVariableGuid, Value, Size);
}
