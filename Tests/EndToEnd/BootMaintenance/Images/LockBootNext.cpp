// LockBootNext: a driver that asks the variable service to lock BootNext at the end of DXE, so
// that every later write of it fails (EFI_WRITE_PROTECTED) and a test can watch how setup
// reports a commit that fails at its first step.
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/VariableLock.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  EFI_VARIABLE_LOCK_PROTOCOL *Lock = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiVariableLockProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Lock));
  if (!EFI_ERROR(Status)) Status = Lock->RequestLock(Lock, EFI_BOOT_NEXT_VARIABLE_NAME, &gEfiGlobalVariableGuid);
  DEBUG((DEBUG_INFO, "[LockBootNext] %r\n", Status));
  return Status;
}
