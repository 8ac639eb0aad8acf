// A test application that ends its run the way its load options ask: "halt" writes an assertion
// line to the debug port and halts, "watchdog" arms a one-second watchdog and stalls past it,
// "fail" returns EFI_NOT_FOUND, "nested" starts a second copy of itself that fails and still
// returns EFI_SUCCESS; anything else returns EFI_SUCCESS.
#include <Library/CpuAccessLib.h>
#include <Protocol/DevicePath.h>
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
  if (OptionsAre(Image, u"nested")) {
    // A file-path node naming this image's own file, then the end node; the platform finds the
    // file by its name in the image folder.
    // clang-format off
    static const UINT8 Path[] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 30, 0,
                                 'R', 0, 'u', 0, 'n', 0, 'E', 0, 'n', 0, 'd', 0, 'e', 0, 'r', 0,
                                 '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0,
                                 END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    // clang-format on
    static CHAR16 Fail[] = u"fail";
    EFI_HANDLE Child = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL *ChildImage = nullptr;
    if (Boot->LoadImage(FALSE, ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path)),
                        nullptr, 0, &Child) != EFI_SUCCESS ||
        Boot->HandleProtocol(Child, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&ChildImage)) !=
            EFI_SUCCESS) {
      return EFI_LOAD_ERROR;
    }
    ChildImage->LoadOptions = Fail;
    ChildImage->LoadOptionsSize = sizeof(Fail);
    return Boot->StartImage(Child, nullptr, nullptr) == EFI_NOT_FOUND ? EFI_SUCCESS : EFI_ABORTED;
  }
  return EFI_SUCCESS;
}
