// Test image of the image services. It keeps a start counter in a global of its own (two loads
// must not share it) and does what the first byte of its load options asks:
//   none or 'C'  return the start counter as the status
//   'X'          Exit with EFI_ABORTED and the exit data "bye"
//   'A'          write an assertion line to the debug port and halt
//   'P'          return the value read from port 0x80
//   'W'          arm a 1-second watchdog, then stall for 2 seconds
//   'S'          EFI_SUCCESS when its loaded-image protocol names the system table it was
//                started with, EFI_LOAD_ERROR otherwise
#include <Library/CpuAccessLib.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

namespace {
constinit UINTN mStartCount = 0;

VOID WriteDebugText(CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) CpuIoWrite8(0x402, (UINT8)*Text);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  mStartCount++;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) return Status;
  CHAR8 Command = 'C';
  if (LoadedImage->LoadOptionsSize > 0 && LoadedImage->LoadOptions != nullptr)
    Command = *(CONST CHAR8 *)LoadedImage->LoadOptions;

  switch (Command) {
    case 'X': {
      static constexpr CHAR16 Text[] = u"bye";
      CHAR16 *Data = nullptr;
      Status = BootServices->AllocatePool(EfiBootServicesData, sizeof(Text), (VOID **)&Data);
      if (EFI_ERROR(Status)) return Status;
      BootServices->CopyMem(Data, (VOID *)Text, sizeof(Text));
      BootServices->Exit(ImageHandle, EFI_ABORTED, sizeof(Text), Data);
      return EFI_DEVICE_ERROR;  // Exit does not return
    }
    case 'A': WriteDebugText("ASSERT Tests/EmulatorCore/Images/CoreTestImage.cpp(52): Ready\r\n"); CpuDeadLoop();
    case 'P': return CpuIoRead8(0x80);
    case 'W':
      BootServices->SetWatchdogTimer(1, 0x10000, 0, nullptr);
      BootServices->Stall(2000000);
      return EFI_SUCCESS;
    case 'S': return LoadedImage->SystemTable == SystemTable ? EFI_SUCCESS : EFI_LOAD_ERROR;
    default: return (EFI_STATUS)mStartCount;
  }
}
