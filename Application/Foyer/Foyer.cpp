// Foyer: the setup front-end application started by the boot manager.
#include <Uefi.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  return EFI_SUCCESS;
}
