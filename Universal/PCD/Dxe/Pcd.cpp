// Almanac: the DXE driver that serves the platform configuration database.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  // Nothing may print before the probe, and every later step asserts through the debug port.
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  // The device-path utilities are located before the runtime services table is recorded.
  DevicePathLibBind();
  UefiRuntimeServicesTableBind();
  HobLibBind();
  return EFI_SUCCESS;
}
