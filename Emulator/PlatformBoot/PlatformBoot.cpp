// PlatformBoot: the emulated machine's boot manager, started by the platform once the drivers
// have run. It brings the machine up as platform firmware does — PCI root bridges and their
// buses first, then the consoles and every other controller, then the boot options brought in
// line with the devices — counts down the boot time-out on the console, and boots: BootNext
// once, then the options of BootOrder in turn, then the removable-media default path. The setup
// key pressed during the count-down (or the platform asking for setup) starts the setup
// application, Foyer, from the firmware volume; when it returns ("Continue") the boot goes on.
// Setup is also where the machine ends up when nothing could be booted, and after a boot
// option's program returned.
//
// Load options (UCS-2 words separated by blanks, written by the platform):
//   setup-key=NAME  the key that enters setup during the count-down (F1 ... F12, Esc, Delete);
//                   Esc enters setup too, whatever the key
//   setup           enter setup at once, without a count-down
#include "PlatformBoot.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// The configuration value of the platform's boot time-out, used when Timeout is absent.
constexpr UINTN BootTimeoutToken = 23;
// The time-out when neither Timeout nor the configuration database gives one.
constexpr UINT16 DefaultBootTimeout = 5;

// 100 ns units of one second, the count-down's step.
constexpr UINT64 OneSecond = 10'000'000;

BOOT_SETTINGS ReadBootSettings(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  BOOT_SETTINGS Settings;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image == nullptr) {
    ParseBootSettings(nullptr, 0, &Settings);
  } else {
    ParseBootSettings(static_cast<CONST CHAR16 *>(Image->LoadOptions), Image->LoadOptionsSize, &Settings);
  }
  return Settings;
}

// ---- Bringing the machine up ------------------------------------------------------------

// Connects every PCI root bridge, not recursively: the PCI bus driver then makes a handle for
// every function on the bridge's buses. This comes before the consoles, so that a console named
// by a class (a USB keyboard by a USB class node) finds its host controller when the consoles
// are connected, instead of being dropped from its variable as absent.
VOID ConnectPciRootBridges() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, FALSE);
  }
  FreePool(Handles);
}

// Seconds to count down: Timeout (two bytes), else the platform's configured time-out.
UINT16 BootTimeout() {
  UINT16 Value = 0;
  UINTN Size = sizeof(Value);
  const EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(u"Timeout"), &gEfiGlobalVariableGuid, nullptr, &Size, &Value);
  if (!EFI_ERROR(Status) && Size == sizeof(Value)) return Value;
  if (Status != EFI_NOT_FOUND) DEBUG((DEBUG_ERROR, "[Bds] Timeout is not a 16-bit number (%r); not used\n", Status));
  PCD_PROTOCOL *Pcd = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd))) && Pcd != nullptr) {
    return Pcd->Get16(BootTimeoutToken);
  }
  return DefaultBootTimeout;
}

// Reads the key that signalled the console's wait event; false when none was there after all.
BOOLEAN ReadKey(EFI_INPUT_KEY *Key) { return !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, Key)); }

// Waits for any key on the console (none: returns at once).
VOID WaitForAnyKey() {
  if (gST->ConIn == nullptr) return;
  for (;;) {
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index))) return;
    EFI_INPUT_KEY Key;
    if (ReadKey(&Key)) return;
  }
}

// The count-down on the console: TRUE when the setup key was pressed. Any other key boots at
// once; 0 seconds boot at once without reading a key; 0xFFFF waits for a key.
BOOLEAN CountDown(CONST BOOT_SETTINGS *Settings, UINT16 Seconds) {
  if (Seconds == 0 || gST->ConIn == nullptr) return FALSE;
  const BOOLEAN Forever = Seconds == 0xFFFF;
  EFI_EVENT Timer = nullptr;
  if (!Forever && EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer))) return FALSE;
  if (Timer != nullptr) gBS->SetTimer(Timer, TimerPeriodic, OneSecond);
  BOOLEAN Setup = FALSE;
  for (UINT16 Left = Seconds; Left != 0;) {
    if (Forever) {
      ConsoleFormatPrint(u"\rPress %s or Esc to enter setup, any other key to boot.", Settings->SetupKey->Name);
    } else {
      ConsoleFormatPrint(u"\rPress %s or Esc to enter setup. Booting in %d second%s. ", Settings->SetupKey->Name,
                         UINTN(Left), Left == 1 ? u"" : u"s");
    }
    EFI_EVENT Events[] = {gST->ConIn->WaitForKey, Timer};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(Forever ? 1 : 2, Events, &Index))) break;
    if (Index == 1) {
      Left--;
      continue;
    }
    EFI_INPUT_KEY Key;
    if (!ReadKey(&Key)) continue;
    Setup = IsSetupKey(Settings, &Key);
    break;
  }
  if (Timer != nullptr) gBS->CloseEvent(Timer);
  ConsoleFormatPrint(u"\n");
  return Setup;
}

// ---- Setup ------------------------------------------------------------------------------

// Starts the setup application (the boot manager menu's file) from the first firmware volume
// that holds it. Its status when it ran; EFI_NOT_FOUND when no volume holds it.
EFI_STATUS RunSetup() {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{};
  File.Header.Type = MEDIA_DEVICE_PATH;
  File.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&File.Header, sizeof(File));
  File.FvFileName = BootManagerMenuFile;

  UINTN Count = 0;
  EFI_HANDLE *Volumes = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Volumes))) {
    for (UINTN Index = 0; Index < Count && Image == nullptr; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = AppendDeviceNode(DevicePathFromHandle(Volumes[Index]), &File.Header);
      if (Path == nullptr) continue;
      Status = gBS->LoadImage(FALSE, gImageHandle, Path, nullptr, 0, &Image);
      if (EFI_ERROR(Status)) Image = nullptr;
      FreePool(Path);
    }
    FreePool(Volumes);
  }
  if (Image == nullptr) {
    DEBUG((DEBUG_ERROR, "[Bds] No firmware volume holds the setup application: %r\n", Status));
    ConsoleFormatPrint(u"The setup application cannot be started: %r.\n", Status);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_INFO, "[Bds] Entering setup\n"));
  Status = gBS->StartImage(Image, nullptr, nullptr);
  DEBUG((DEBUG_INFO, "[Bds] Setup returned %r\n", Status));
  return Status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  ImageServicesBind(ImageHandle, SystemTable, ImageServiceDevicePath | ImageServiceDxe | ImageServiceHobList);
  const BOOT_SETTINGS Settings = ReadBootSettings(ImageHandle);

  // The buses, then the consoles and every controller (BmConnectAll connects the consoles
  // first, now that their buses exist), then the boot options the devices call for.
  ConnectPciRootBridges();
  BmConnectAll();
  BmRefreshAllBootOptions();

  if (gST->ConOut != nullptr) {
    gST->ConOut->ClearScreen(gST->ConOut);
    ConsoleFormatPrint(u"%s\n\n", gST->FirmwareVendor != nullptr ? gST->FirmwareVendor : u"");
  }
  BOOLEAN Setup = Settings.EnterSetup || CountDown(&Settings, BootTimeout());
  BOOLEAN NothingBooted = FALSE;
  for (;;) {
    if (Setup) {
      const EFI_STATUS Status = RunSetup();
      // Nothing can be booted and setup does not run: there is nothing left to try.
      if (EFI_ERROR(Status) && NothingBooted) return Status;
    }
    if (BootDefaultOrder()) {
      // The program of a boot option came back with success: the machine has nothing more
      // to boot, so setup lets the user choose what comes next. Without a console to choose
      // with, the boot is over.
      if (gST->ConIn == nullptr) return EFI_SUCCESS;
      ConsoleFormatPrint(u"Press any key to enter setup.\n");
      WaitForAnyKey();
      NothingBooted = FALSE;
    } else {
      ConsoleFormatPrint(u"No boot option could be started.\n");
      NothingBooted = TRUE;
    }
    Setup = TRUE;
  }
}
