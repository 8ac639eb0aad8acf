// RepairProbe: connects every controller and repairs the unhealthy ones as the boot manager does
// before a boot, then says so on the console and in the debug output ("[Probe] repair done") and
// waits for a key, so that a key script can look at the screen. A driver that needs a reboot
// ends the run in the repair instead.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextIn.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceHii | ImageServiceDxe);
  BmConnectAll();
  BmRepairAllControllers(0);
  DEBUG((DEBUG_INFO, "[Probe] repair done\n"));
  ConsoleFormatPrint(u"[Probe] repair done\n");
  UINTN Index = 0;
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  EFI_INPUT_KEY Key;
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  return EFI_SUCCESS;
}
