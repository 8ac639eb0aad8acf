// EFI_BOOT_LOGO_PROTOCOL: SetBootLogo records where the logo is, or that it is gone.
#include "BootLogo/BootLogo.h"

namespace Emulator {

BootLogoService::BootLogoService() : mInstance{{.SetBootLogo = SetBootLogo}, this} {}

// SetBootLogo. No image marks the logo gone (the rectangle is then not looked at). An image
// needs a rectangle of at least one pixel that fits the 64-bit coordinates:
// EFI_INVALID_PARAMETER otherwise, and nothing is recorded.
EFI_STATUS EFIAPI BootLogoService::SetBootLogo(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height) {
  BootLogoService *Service = OwnerOf<BootLogoService>(This);
  if (Service == nullptr) return EFI_INVALID_PARAMETER;
  BootLogoCall Call;
  if (BltBuffer != nullptr) {
    if (Width == 0 || Height == 0 || DestinationX > MAX_UINTN - Width || DestinationY > MAX_UINTN - Height) {
      return EFI_INVALID_PARAMETER;
    }
    Call = {true, DestinationX, DestinationY, Width, Height};
  }
  Service->mCalls.push_back(Call);
  if (Service->mLogSink) Service->mLogSink(Describe(Call));
  return EFI_SUCCESS;
}

std::string BootLogoService::Describe(const BootLogoCall &Call) {
  if (!Call.Shown) return "boot logo: gone";
  return "boot logo: at " + std::to_string(Call.X) + "," + std::to_string(Call.Y) + " size " +
         std::to_string(Call.Width) + "x" + std::to_string(Call.Height);
}

namespace BootLogo {

BootLogoService &Install(Platform &Machine) {
  BootLogoService &Service = Machine.AddService(std::make_unique<BootLogoService>());
  EFI_HANDLE Handle = nullptr;
  Machine.InstallProtocol(Handle, gEfiBootLogoProtocolGuid, Service.Protocol());
  return Service;
}

}  // namespace BootLogo

}  // namespace Emulator
