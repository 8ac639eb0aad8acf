// Foyer: the setup front-end application started by the boot manager.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  // Binding the firmware services, in this order: nothing may print before the probe, and
  // every later step asserts through the debug port.
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  UefiRuntimeServicesTableBind();
  DevicePathLibBind();
  DxeServicesTableBind();
  HobLibBind();
  return EFI_SUCCESS;
}
