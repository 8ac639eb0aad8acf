// A boot-test application of the default machine's disks: it prints its load options on the
// console and ends with the status and exit data they ask for. The options are UCS-2 text
// "NUMBER TEXT": NUMBER is the status (a decimal error number: 14 is EFI_NOT_FOUND, 0 is
// success), TEXT the exit data. Without options it prints "(none)" and returns EFI_SUCCESS.
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

namespace {

VOID Print(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, CONST CHAR16 *Text) {
  if (Out != nullptr) Out->OutputString(Out, const_cast<CHAR16 *>(Text));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) return Status;

  // The options as a NUL-terminated copy: they need not end in a NUL, nor be aligned.
  CONST UINTN Units = Loaded->LoadOptions != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
  CHAR16 *Options = nullptr;
  Status = BootServices->AllocatePool(EfiBootServicesData, (Units + 1) * sizeof(CHAR16), (VOID **)&Options);
  if (EFI_ERROR(Status)) return Status;
  BootServices->CopyMem(Options, Loaded->LoadOptions, Units * sizeof(CHAR16));
  Options[Units] = 0;

  Print(Out, u"Load options: ");
  Print(Out, Units != 0 && Options[0] != 0 ? Options : u"(none)");
  Print(Out, u"\r\n");

  UINTN Number = 0;
  UINTN Index = 0;
  for (; Options[Index] >= u'0' && Options[Index] <= u'9' && Number < 1000; Index++)
    Number = Number * 10 + (Options[Index] - u'0');
  if (Index == 0) {
    BootServices->FreePool(Options);
    return EFI_SUCCESS;
  }
  while (Options[Index] == u' ') Index++;
  // The exit data is the rest of the options, moved to the start of the same pool buffer.
  UINTN Length = 0;
  while (Options[Index + Length] != 0) {
    Options[Length] = Options[Index + Length];
    Length++;
  }
  Options[Length] = 0;
  Status = Number == 0 ? EFI_SUCCESS : ENCODE_ERROR(Number);
  BootServices->Exit(ImageHandle, Status, (Length + 1) * sizeof(CHAR16), Options);
  return EFI_DEVICE_ERROR;  // Exit does not return
}
