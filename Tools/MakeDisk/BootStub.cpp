// The removable-media boot file of the default machine's disks: a small application that says
// where it was started from on the console and returns, so booting a disk of the emulated
// machine runs a real image and comes back to the boot manager.
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  if (Out != nullptr) {
    static CHAR16 Line[] = u"Booted \\EFI\\BOOT\\BOOTX64.EFI from an emulated disk.\r\n";
    Out->OutputString(Out, Line);
  }
  return EFI_SUCCESS;
}
