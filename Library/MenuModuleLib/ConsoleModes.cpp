// Console geometry: capture at start, switch to the setup geometry and back.
#include <Library/MenuModuleLib.h>

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

// Records the console's boot-time resolution and text size next to the setup values, and later
// moves the console to either set. CaptureConsoleModes must fill the record before
// SwitchConsoleModeOf reads it; the setup text size comes from the two globals here, the setup
// resolution from configuration values. A switch looks for a graphics mode of exactly the wanted
// resolution. If that resolution is already active, just the text mode is adjusted; otherwise the
// graphics mode is set, the resolution is stored and the text-output drivers are restarted.
constinit UINT32 gSetupConOutColumns = 80;
constinit UINT32 gSetupConOutRows = 25;

namespace {

// The console-output handle's graphics and text output; null for one it does not carry.
VOID ConsoleOutputs(EFI_GRAPHICS_OUTPUT_PROTOCOL **GraphicsOutput, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **TextOutput) {
  VOID *Interface = nullptr;
  *GraphicsOutput = nullptr;
  *TextOutput = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &Interface))) {
    *GraphicsOutput = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface);
  }
  Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, &Interface))) {
    *TextOutput = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
  }
}

// Sets the text mode of exactly Columns x Rows, unless the current one already is.
EFI_STATUS SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, UINT32 Columns, UINT32 Rows) {
  UINTN CurrentColumns = 0;
  UINTN CurrentRows = 0;
  EFI_STATUS Status =
      TextOutput->QueryMode(TextOutput, static_cast<UINTN>(TextOutput->Mode->Mode), &CurrentColumns, &CurrentRows);
  // Returning here avoids a needless SetMode, which would clear the screen.
  if (!EFI_ERROR(Status) && CurrentColumns == Columns && CurrentRows == Rows) {
    return EFI_SUCCESS;
  }
  // MaxMode is a count, so mode numbers run from 0 to MaxMode - 1. A number in that range may
  // still be unsupported, as 80 x 50 in mode 1 often is; its query fails and the loop moves on.
  for (INT32 Mode = 0; Mode < TextOutput->Mode->MaxMode; Mode++) {
    UINTN ModeColumns = 0;
    UINTN ModeRows = 0;
    Status = TextOutput->QueryMode(TextOutput, static_cast<UINTN>(Mode), &ModeColumns, &ModeRows);
    if (!EFI_ERROR(Status) && ModeColumns == Columns && ModeRows == Rows) {
      Status = TextOutput->SetMode(TextOutput, static_cast<UINTN>(Mode));
      ASSERT_EFI_ERROR(Status);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

// Works once per record: after Captured is set, later calls return at once, so the boot values
// cannot be replaced by the geometry of a later switch. An output that the console handle lacks
// leaves its boot fields untouched.
VOID CaptureConsoleModes(ConsoleModes *Modes) {
  if (Modes->Captured) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput;
  ConsoleOutputs(&GraphicsOutput, &TextOutput);
  if (GraphicsOutput != nullptr) {
    Modes->BootResolutionX = GraphicsOutput->Mode->Info->HorizontalResolution;
    Modes->BootResolutionY = GraphicsOutput->Mode->Info->VerticalResolution;
  }
  if (TextOutput != nullptr) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    TextOutput->QueryMode(TextOutput, static_cast<UINTN>(TextOutput->Mode->Mode), &Columns, &Rows);
    Modes->BootTextColumns = static_cast<UINT32>(Columns);
    Modes->BootTextRows = static_cast<UINT32>(Rows);
  }
  Modes->SetupResolutionX = PcdGet32(PcdSetupVideoHorizontalResolution);
  Modes->SetupResolutionY = PcdGet32(PcdSetupVideoVerticalResolution);
  // Copied at capture time: changing the globals afterwards has no effect on this record.
  Modes->SetupTextColumns = gSetupConOutColumns;
  Modes->SetupTextRows = gSetupConOutRows;
  Modes->Captured = TRUE;
}

EFI_STATUS SwitchConsoleModeOf(CONST ConsoleModes *Modes, BOOLEAN IsSetup) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput;
  ConsoleOutputs(&GraphicsOutput, &TextOutput);
  if (GraphicsOutput == nullptr || TextOutput == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 ResolutionX = IsSetup ? Modes->SetupResolutionX : Modes->BootResolutionX;
  const UINT32 ResolutionY = IsSetup ? Modes->SetupResolutionY : Modes->BootResolutionY;
  const UINT32 Columns = IsSetup ? Modes->SetupTextColumns : Modes->BootTextColumns;
  const UINT32 Rows = IsSetup ? Modes->SetupTextRows : Modes->BootTextRows;

  BOOLEAN Found = FALSE;
  for (UINT32 Mode = 0; Mode < GraphicsOutput->Mode->MaxMode; Mode++) {
    BOOLEAN Matches = FALSE;
    {
      // The mode information is the caller's to free, before moving on.
      PoolPtr<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Info;
      UINTN SizeOfInfo = 0;
      if (EFI_ERROR(GraphicsOutput->QueryMode(GraphicsOutput, Mode, &SizeOfInfo, Info.OutPointer())) || !Info) {
        continue;
      }
      Matches = Info->HorizontalResolution == ResolutionX && Info->VerticalResolution == ResolutionY;
    }
    if (!Matches) {
      continue;
    }
    // Already in that resolution: only the text mode may need to change, and no driver restarts.
    if (GraphicsOutput->Mode->Info->HorizontalResolution == ResolutionX &&
        GraphicsOutput->Mode->Info->VerticalResolution == ResolutionY) {
      return SetTextMode(TextOutput, Columns, Rows);
    }
    // A failed SetMode does not end the search, because a later mode number may offer the same
    // resolution, for example with another pixel format.
    if (!EFI_ERROR(GraphicsOutput->SetMode(GraphicsOutput, Mode))) {
      Found = TRUE;
      break;
    }
  }
  if (!Found) {
    return EFI_UNSUPPORTED;
  }

  // Stored before the restart below, because the drivers take the new mode as they start.
  EFI_STATUS Status = PcdSet32S(PcdVideoHorizontalResolution, ResolutionX);
  ASSERT_EFI_ERROR(Status);
  Status = PcdSet32S(PcdVideoVerticalResolution, ResolutionY);
  ASSERT_EFI_ERROR(Status);

  // The console drivers take the new mode when they start again: stop every text output, then
  // start them all.
  UINTN HandleCount = 0;
  PoolPtr<EFI_HANDLE> Handles;
  // The handle list is taken once, before anything is stopped. Both loops walk this same list, so
  // a handle that loses its text output on disconnect is still reconnected.
  Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &HandleCount, Handles.OutPointer());
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      gBS->DisconnectController(Handles[Index], nullptr, nullptr);
    }
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      // TRUE connects recursively, so controllers further down are brought up as well. A handle
      // that fails to connect does not keep the rest from being tried.
      gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    }
  }
  return EFI_SUCCESS;
}
