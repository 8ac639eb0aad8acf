// The console driver bound to graphics output; see GraphicsConsole.h.
#include "Console/GraphicsConsole.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextOut.h>

namespace Emulator {

// Binds a text console to each controller that has a graphics output. The static functions here
// receive the firmware's driver-binding calls, recover the driver object from the protocol pointer
// and forward to it. Supported probes a controller, Start claims its graphics output and publishes
// a text output sized to the current resolution, and Stop undoes that. The map from controller to
// text output is the shared state: Start fills it, OutputOf reads it, and Stop needs its entry.
// Text modes are computed once per Start, so a new resolution takes effect only after Stop and
// Start.
struct GraphicsConsoleThunks {
  // A null record or a foreign signature yields null, which each caller turns into
  // EFI_INVALID_PARAMETER before touching a driver.
  static GraphicsConsoleDriver *Owner(EFI_DRIVER_BINDING_PROTOCOL *This) {
    auto *Entry = RecordOf<GraphicsConsoleDriver::Instance>(This);
    return Entry != nullptr && Entry->Signature == GraphicsConsoleDriver::Signature ? Entry->Owner : nullptr;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    GraphicsConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Supported(Controller) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
    GraphicsConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Start(Controller) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    GraphicsConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Stop(Controller) : EFI_INVALID_PARAMETER;
  }
};

namespace {

constexpr EFI_DRIVER_BINDING_PROTOCOL mBindingTemplate = {
    .Supported = GraphicsConsoleThunks::Supported,
    .Start = GraphicsConsoleThunks::Start,
    .Stop = GraphicsConsoleThunks::Stop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

// The same 8 by 19 cell that the pixel painter draws; a smaller value here would offer columns or
// rows that do not fit the picture.
constexpr uint32_t GlyphWidth = 8;
constexpr uint32_t GlyphHeight = 19;

}  // namespace

// Divisions round down, so partial cells are dropped. 1366x768 gives 170x40 cells and the list
// 80x25, hole, 100x31, 128x40, 170x40. 640x480 gives 80x25, already mode 0, and the trailing hole
// is removed, leaving one mode.
TextModeTable TextModesForResolution(uint32_t Width, uint32_t Height) {
  const uint32_t Columns = Width / GlyphWidth;
  const uint32_t Rows = Height / GlyphHeight;
  auto Fits = [&](const TextModeSize &Size) { return Size.Columns <= Columns && Size.Rows <= Rows; };
  TextModeTable Modes;
  Modes.push_back(TextModeSize{80, 25});
  if (Fits({80, 50})) {
    Modes.push_back(TextModeSize{80, 50});
  } else {
    // The hole keeps index 1 occupied, so the larger sizes start at mode 2 whether or not 80x50
    // fits.
    Modes.push_back(std::nullopt);
  }
  static constexpr TextModeSize Standard[] = {{100, 31}, {128, 40}, {160, 53}, {240, 56}};
  for (const TextModeSize &Size : Standard) {
    if (Fits(Size)) Modes.push_back(Size);
  }
  const TextModeSize Whole{Columns, Rows};
  bool Listed = false;
  // Holes are tested before being dereferenced.
  for (const auto &Mode : Modes) Listed = Listed || (Mode && *Mode == Whole);
  if (!Listed && Columns >= 80 && Rows >= 25) Modes.push_back(Whole);
  while (Modes.size() > 1 && !Modes.back()) Modes.pop_back();
  return Modes;
}

GraphicsConsoleDriver::GraphicsConsoleDriver(Platform &Machine, Hooks Callbacks)
    : mMachine(Machine), mHooks(std::move(Callbacks)) {
  mInstance.Protocol = mBindingTemplate;
  mInstance.Signature = Signature;
  mInstance.Owner = this;
  PlatformScope Scope(Machine);
  mMachine.InstallProtocol(mBindingHandle, gEfiDriverBindingProtocolGuid, &mInstance.Protocol);
  // The binding handle is known only once the install has created it, so these fields are filled
  // in afterwards.
  mInstance.Protocol.ImageHandle = Machine.CoreImageHandle();
  mInstance.Protocol.DriverBindingHandle = mBindingHandle;
}

GraphicsConsoleDriver::~GraphicsConsoleDriver() = default;

TextOutputDevice *GraphicsConsoleDriver::OutputOf(EFI_HANDLE Controller) {
  auto Found = mOutputs.find(Controller);
  return Found == mOutputs.end() ? nullptr : Found->second.get();
}

// Supported: a controller with a device path and a graphics output that no driver holds yet.
EFI_STATUS GraphicsConsoleDriver::Supported(EFI_HANDLE Controller) {
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  void *Path = nullptr;
  // A test open only checks presence and needs no matching close.
  EFI_STATUS Status = Services.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path, mBindingHandle, Controller,
                                            EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) return EFI_UNSUPPORTED;
  void *Gop = nullptr;
  // Opening by driver fails when another driver holds the protocol, and that status is passed on.
  // The claim is released at once, so Start can make its own.
  Status = Services.OpenProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, &Gop, mBindingHandle, Controller,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  Services.CloseProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, mBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Start: text modes from the current resolution, the console in mode 0, its text output
// installed on the controller.
EFI_STATUS GraphicsConsoleDriver::Start(EFI_HANDLE Controller) {
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  void *Interface = nullptr;
  EFI_STATUS Status = Services.OpenProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, &Interface, mBindingHandle,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface);
  if (Gop->Mode == nullptr || Gop->Mode->Info == nullptr) {
    Services.CloseProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, mBindingHandle, Controller);
    return EFI_DEVICE_ERROR;
  }
  TextScreen *Screen = mHooks.ScreenFor ? mHooks.ScreenFor(Controller) : nullptr;
  auto Output = std::make_unique<TextOutputDevice>(
      TextModesForResolution(Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution), Screen);
  // InstallProtocol takes the handle by reference, so it gets a copy.
  EFI_HANDLE Handle = Controller;
  Status = mMachine.InstallProtocol(Handle, gEfiSimpleTextOutProtocolGuid, Output->Protocol());
  if (EFI_ERROR(Status)) {
    Services.CloseProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, mBindingHandle, Controller);
    return Status;
  }
  // Taken before the move empties Output; the device itself stays at the same address.
  TextOutputDevice &Started = *Output;
  mOutputs[Controller] = std::move(Output);
  // Runs after the map holds the device, so OutputOf already finds it from inside the hook.
  if (mHooks.Started) mHooks.Started(Controller, Started);
  return EFI_SUCCESS;
}

// Stop: removes the text output and lets go of the graphics output.
EFI_STATUS GraphicsConsoleDriver::Stop(EFI_HANDLE Controller) {
  auto Found = mOutputs.find(Controller);
  if (Found == mOutputs.end()) return EFI_DEVICE_ERROR;
  // The hook runs while the text output is still installed and alive.
  if (mHooks.Stopping) mHooks.Stopping(Controller, *Found->second);
  EFI_STATUS Status = mMachine.UninstallProtocol(Controller, gEfiSimpleTextOutProtocolGuid, Found->second->Protocol());
  if (EFI_ERROR(Status)) return Status;
  mMachine.BootServices().CloseProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, mBindingHandle, Controller);
  // Erasing destroys the device that owns the protocol interface, so it comes after the uninstall
  // has succeeded.
  mOutputs.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace Emulator
