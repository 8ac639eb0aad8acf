// A test application for the runtime services: counts its starts in the non-volatile variable
// ResetCount (read with a size-0 probe first) and resets the machine (warm) until the count
// reaches three, then returns EFI_SUCCESS. EFI_PROTOCOL_ERROR when a service answers wrongly.
#include <Uefi.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  EFI_RUNTIME_SERVICES *Runtime = SystemTable->RuntimeServices;
  EFI_GUID Guid = {0x5E5E7C01, 0x0A0B, 0x4C0D, {0x8E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15}};
  CHAR16 Name[] = u"ResetCount";
  UINT32 Count = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Runtime->GetVariable(Name, &Guid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    if (Size != sizeof Count) {
      return EFI_PROTOCOL_ERROR;
    }
    UINT32 Attributes = 0;
    Status = Runtime->GetVariable(Name, &Guid, &Attributes, &Size, &Count);
    if (Status != EFI_SUCCESS || Attributes != 7) {
      return EFI_PROTOCOL_ERROR;
    }
  } else if (Status != EFI_NOT_FOUND || Size != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  ++Count;
  Status = Runtime->SetVariable(
      Name, &Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof Count, &Count);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  if (Count < 3) {
    Runtime->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    return EFI_PROTOCOL_ERROR;  // ResetSystem returned
  }
  return EFI_SUCCESS;
}
