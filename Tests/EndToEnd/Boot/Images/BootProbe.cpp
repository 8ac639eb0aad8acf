// A caller of BmBoot for the end-to-end runs, standing where the boot manager menu and the
// boot maintenance manager will. Its load options are commands separated by ";":
//   file PATH [DATA]   boots a record that no variable holds: the full path of PATH on the
//                      first volume that has it, optional data DATA (UCS-2, no terminator)
//   auto PATH          the same with the optional data that marks an auto-created option
//   bbs                a legacy (BBS) option
//   option NNNN        the stored Boot#### option NNNN (hexadecimal)
// After each boot it appends one line to the variable BootResults of its own GUID:
//   "<command> -> <status> exit "<exit data>" BootCurrent <number or none>"
// It connects every device first, as a boot manager does before it boots.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constinit EFI_GUID mProbeGuid = {0x7E57B007, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr UINT32 ProbeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN LineLength = 512;

VOID AppendResult(CONST CHAR16 *Text) {
  gRT->SetVariable(const_cast<CHAR16 *>(u"BootResults"), &mProbeGuid, ProbeAttributes | EFI_VARIABLE_APPEND_WRITE,
                   StrLen(Text) * sizeof(CHAR16), const_cast<CHAR16 *>(Text));
}

// The full path of Name on the first simple file system that has the file; null when none has.
EFI_DEVICE_PATH_PROTOCOL *FindFile(CONST CHAR16 *Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid,
                                      reinterpret_cast<VOID **>(&FileSystem))) ||
        EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
      continue;
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    if (!EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0))) {
      File->Close(File);
      Found = FileDevicePath(Handles[Index], Name);
    }
    Root->Close(Root);
  }
  FreePool(Handles);
  return Found;
}

// The Boot#### option a command names, filled into Option. FALSE for a command it cannot make.
BOOLEAN MakeOption(CHAR16 *Command, BM_LOAD_OPTION *Option) {
  CHAR16 *Argument = Command;
  while (*Argument != 0 && *Argument != u' ') Argument++;
  if (*Argument == u' ') *Argument++ = 0;
  CHAR16 *Data = Argument;
  while (*Data != 0 && *Data != u' ') Data++;
  if (*Data == u' ') *Data++ = 0;

  if (UnicodeCompare(Command, u"option") == 0) {
    CHAR16 Name[16];
    UnicodeFormat(Name, sizeof(Name), u"Boot%s", Argument);
    return !EFI_ERROR(BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, Option));
  }
  if (UnicodeCompare(Command, u"bbs") == 0) {
    static CONST UINT8 Bbs[] = {0x05, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
    return !EFI_ERROR(BmInitializeLoadOption(Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                             u"Probe legacy", reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Bbs),
                                             nullptr, 0));
  }
  BOOLEAN Auto = UnicodeCompare(Command, u"auto") == 0;
  if (!Auto && UnicodeCompare(Command, u"file") != 0) return FALSE;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FindFile(Argument));
  if (!Path) return FALSE;
  CONST UINT8 *OptionalData = nullptr;
  UINT32 OptionalDataSize = 0;
  if (Auto) {
    OptionalData = reinterpret_cast<CONST UINT8 *>(&BmAutoCreatedOptionGuid);
    OptionalDataSize = sizeof(EFI_GUID);
  } else if (*Data != 0) {
    OptionalData = reinterpret_cast<CONST UINT8 *>(Data);
    OptionalDataSize = static_cast<UINT32>(StrLen(Data) * sizeof(CHAR16));
  }
  return !EFI_ERROR(BmInitializeLoadOption(Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                           Auto ? u"Probe auto" : u"Probe file", Path.Get(), OptionalData,
                                           OptionalDataSize));
}

VOID RunCommand(CHAR16 *Command) {
  CHAR16 Line[LineLength];
  CHAR16 Echo[LineLength];
  UnicodeCopyS(Echo, LineLength, Command);
  BM_LOAD_OPTION Option;
  ZeroMem(&Option, sizeof(Option));
  if (!MakeOption(Command, &Option)) {
    UnicodeFormat(Line, sizeof(Line), u"%s -> no option\n", Echo);
    AppendResult(Line);
    return;
  }
  BmBoot(&Option);

  CHAR16 Current[8] = u"none";
  UINT16 Number = 0;
  UINTN Size = sizeof(Number);
  if (!EFI_ERROR(
          gRT->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &gEfiGlobalVariableGuid, nullptr, &Size, &Number))) {
    UnicodeFormat(Current, sizeof(Current), u"%04X", Number);
  }
  UnicodeFormat(Line, sizeof(Line), u"%s -> %r exit \"%s\" BootCurrent %s\n", Echo, Option.Status,
                Option.ExitData != nullptr ? Option.ExitData : u"", Current);
  AppendResult(Line);
  if (Option.ExitData != nullptr) FreePool(Option.ExitData);
  BmFreeLoadOption(&Option);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceDxe | ImageServiceHobList);
  BmConnectAll();

  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptions == nullptr) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Commands = PoolPtr<CHAR16>::AllocateZero(Image->LoadOptionsSize / sizeof(CHAR16) + 1);
  if (!Commands) return EFI_OUT_OF_RESOURCES;
  CopyMem(Commands.Get(), Image->LoadOptions, Image->LoadOptionsSize & ~1U);
  for (CHAR16 *Command = Commands.Get(); *Command != 0;) {
    CHAR16 *End = Command;
    while (*End != 0 && *End != u';') End++;
    BOOLEAN Last = *End == 0;
    *End = 0;
    while (*Command == u' ') Command++;
    if (*Command != 0) RunCommand(Command);
    if (Last) break;
    Command = End + 1;
  }
  return EFI_SUCCESS;
}
