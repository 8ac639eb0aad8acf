// A test application that ends its run the way its load options ask: "halt" writes an assertion
// line to the debug port and halts, "watchdog" arms a one-second watchdog and stalls past it,
// "fail" returns EFI_NOT_FOUND; anything else returns EFI_SUCCESS.
#include <Library/CpuAccessLib.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

namespace {

bool OptionsAre(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Word) {
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  UINTN Index = 0;
  for (; Word[Index] != u'\0'; ++Index) {
    if (Index >= Units || Options[Index] != Word[Index]) {
      return false;
    }
  }
  return Index < Units && Options[Index] == u'\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (Boot->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image)) !=
          EFI_SUCCESS ||
      Image->LoadOptions == nullptr) {
    return EFI_SUCCESS;
  }
  if (OptionsAre(Image, u"halt")) {
    static const char Line[] = "ASSERT Test(1): halt requested\r\n";
    for (const char *Character = Line; *Character != '\0'; ++Character) {
      CpuIoWrite8(0x402, static_cast<UINT8>(*Character));
    }
    CpuDeadLoop();
  }
  if (OptionsAre(Image, u"watchdog")) {
    Boot->SetWatchdogTimer(1, 0x1234, 0, nullptr);
    Boot->Stall(2000000);
    return EFI_ABORTED;  // the watchdog did not fire
  }
  if (OptionsAre(Image, u"fail")) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
