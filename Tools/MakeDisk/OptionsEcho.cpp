// A boot-test application of the default machine's disks: it prints its load options and the
// BootCurrent it was started under on the console, records the same line in its variable
// EchoLog (appended, namespace 7E57EC40-0001-4000-8000-000000000003), and ends with the status
// and exit data the options ask for. The options are UCS-2 text "NUMBER TEXT": NUMBER is the
// status (a decimal error number: 14 is EFI_NOT_FOUND, 0 is success), TEXT the exit data.
// Without options it prints "(none)" and returns EFI_SUCCESS.
#include <Guid/GlobalVariable.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

namespace {

EFI_GUID mEchoGuid = {0x7E57EC40, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

VOID Print(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, CONST CHAR16 *Text) {
  if (Out != nullptr) Out->OutputString(Out, const_cast<CHAR16 *>(Text));
}

UINTN Length(CONST CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) Count++;
  return Count;
}

// Prints Text and appends it to EchoLog, when the machine has variable services.
VOID Report(EFI_SYSTEM_TABLE *SystemTable, CONST CHAR16 *Text) {
  Print(SystemTable->ConOut, Text);
  EFI_RUNTIME_SERVICES *Runtime = SystemTable->RuntimeServices;
  if (Runtime == nullptr || Runtime->SetVariable == nullptr) return;
  Runtime->SetVariable(const_cast<CHAR16 *>(u"EchoLog"), &mEchoGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_APPEND_WRITE,
                       Length(Text) * sizeof(CHAR16), const_cast<CHAR16 *>(Text));
}

// "XXXX" for the BootCurrent variable's number, "none" without one.
VOID BootCurrentText(EFI_SYSTEM_TABLE *SystemTable, CHAR16 (&Text)[5]) {
  static constexpr CHAR16 Digits[] = u"0123456789ABCDEF";
  static constexpr CHAR16 None[] = u"none";
  for (UINTN Index = 0; Index < 5; Index++) Text[Index] = None[Index];
  EFI_RUNTIME_SERVICES *Runtime = SystemTable->RuntimeServices;
  if (Runtime == nullptr || Runtime->GetVariable == nullptr) return;
  UINT16 Number = 0;
  UINTN Size = sizeof(Number);
  if (EFI_ERROR(Runtime->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &gEfiGlobalVariableGuid, nullptr, &Size,
                                     &Number)) ||
      Size != sizeof(Number)) {
    return;
  }
  for (UINTN Index = 0; Index < 4; Index++) Text[Index] = Digits[(Number >> (12 - 4 * Index)) & 0xF];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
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

  CHAR16 Current[5];
  BootCurrentText(SystemTable, Current);
  Report(SystemTable, u"Load options: ");
  Report(SystemTable, Units != 0 && Options[0] != 0 ? Options : u"(none)");
  Report(SystemTable, u"; BootCurrent: ");
  Report(SystemTable, Current);
  Report(SystemTable, u"\r\n");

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
