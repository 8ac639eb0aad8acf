// GeometryProbe: writes the console-output handle's video resolution and text size to the debug
// console ("[Probe] video 800x600 text 80x25"), so a test can see the geometry an application
// before it left behind.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  DebugPortProbe();
  UefiBootServicesTableBind(ImageHandle, SystemTable);
  UINT32 Width = 0;
  UINT32 Height = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                     reinterpret_cast<VOID **>(&Gop))) &&
      Gop != nullptr) {
    Width = Gop->Mode->Info->HorizontalResolution;
    Height = Gop->Mode->Info->VerticalResolution;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  gST->ConOut->QueryMode(gST->ConOut, static_cast<UINTN>(gST->ConOut->Mode->Mode), &Columns, &Rows);
  DEBUG((DEBUG_INFO, "[Probe] video %ux%u text %Lux%Lu\n", Width, Height, static_cast<UINT64>(Columns),
         static_cast<UINT64>(Rows)));
  return EFI_SUCCESS;
}
