// A caller of the file explorer for the end-to-end runs, standing where the boot maintenance
// manager will: it connects every device, sets the explorer up, lets the user choose with the
// filter given as its load options (".efi" without options, every file for "*"), and records in
// variables of its own GUID what came back:
//   HandlerPaths  every path the handler was given, as text, one per line
//   ChosenFile    the status of FileExplorerChooseFile as hex, a space, the returned path as text
// The handler accepts every file. The explorer is torn down before the probe returns.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

constinit EFI_GUID mProbeGuid = {0x7E57F11E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr UINT32 ProbeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN TextSize = 1024;

VOID AppendVariable(CONST CHAR16 *Name, CONST CHAR16 *Text) {
  gRT->SetVariable(const_cast<CHAR16 *>(Name), &mProbeGuid, ProbeAttributes | EFI_VARIABLE_APPEND_WRITE,
                   StrLen(Text) * sizeof(CHAR16), const_cast<CHAR16 *>(Text));
}

BOOLEAN EFIAPI RecordPath(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  PoolPtr<CHAR16> Text(DevicePathToText(FilePath));
  AppendVariable(u"HandlerPaths", Text ? Text.Get() : u"<no text>");
  AppendVariable(u"HandlerPaths", u"\n");
  return TRUE;
}

VOID ConnectEverything() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; Index++) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  FreePool(Handles);
}

// The filter of the load options: ".efi" without any, none for "*".
CONST CHAR16 *FilterOf(EFI_HANDLE ImageHandle, CHAR16 *Buffer, UINTN Capacity) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image == nullptr || Image->LoadOptions == nullptr || Image->LoadOptionsSize < sizeof(CHAR16)) {
    return u".efi";
  }
  UnicodeCopyNS(Buffer, Capacity, static_cast<CONST CHAR16 *>(Image->LoadOptions),
                Image->LoadOptionsSize / sizeof(CHAR16));
  return (Buffer[0] == u'*' && Buffer[1] == u'\0') ? nullptr : Buffer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceHii);
  ConnectEverything();

  EFI_STATUS Status = FileExplorerSetUp(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
  CHAR16 Filter[64] = {};
  EFI_DEVICE_PATH_PROTOCOL *Chosen = nullptr;
  Status = FileExplorerChooseFile(FilterOf(ImageHandle, Filter, 64), RecordPath, &Chosen);
  PoolPtr<CHAR16> Path(Chosen != nullptr ? DevicePathToText(Chosen) : nullptr);
  CHAR16 Text[TextSize];
  UnicodeFormat(Text, sizeof(Text), u"%X %s", Status, Path ? Path.Get() : u"<none>");
  gRT->SetVariable(const_cast<CHAR16 *>(u"ChosenFile"), &mProbeGuid, ProbeAttributes, StrLen(Text) * sizeof(CHAR16),
                   Text);
  if (Chosen != nullptr) FreePool(Chosen);
  FileExplorerTearDown();
  return EFI_SUCCESS;
}
