// The boot logo protocol of the emulator: the platform's record of where the boot logo is on
// screen, which it hands the operating system (a real platform through the ACPI boot graphics
// table) so that the system knows whether the logo is still shown. The boot manager calls it
// with no image and a zero rectangle once the logo is gone.
#pragma once

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/BootLogo.h>

#include <functional>
#include <string>
#include <vector>

namespace Emulator {

// One SetBootLogo call that was accepted.
struct BootLogoCall {
  bool Shown = false;  // false: the logo is marked gone
  uint64_t X = 0;
  uint64_t Y = 0;
  uint64_t Width = 0;
  uint64_t Height = 0;
  bool operator==(const BootLogoCall &) const = default;
};

class BootLogoService : public PlatformService {
 public:
  BootLogoService();
  const std::vector<BootLogoCall> &Calls() const { return mCalls; }
  // Whether the logo counts as shown: never set, or marked gone, is not shown.
  bool Shown() const { return !mCalls.empty() && mCalls.back().Shown; }
  // Where the one-line description of each accepted call goes (the machine's log); none by default.
  void SetLogSink(std::function<void(const std::string &Line)> Sink) { mLogSink = std::move(Sink); }
  // "boot logo: gone" or "boot logo: at 10,20 size 200x100".
  static std::string Describe(const BootLogoCall &Call);
  EFI_BOOT_LOGO_PROTOCOL *Protocol() { return &mInstance.Table; }

 private:
  static EFI_STATUS EFIAPI SetBootLogo(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                       UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);
  ProtocolInstance<EFI_BOOT_LOGO_PROTOCOL, BootLogoService> mInstance;
  std::vector<BootLogoCall> mCalls;
  std::function<void(const std::string &)> mLogSink;
};

namespace BootLogo {
// Adds the service and installs EFI_BOOT_LOGO_PROTOCOL on a new handle.
BootLogoService &Install(Platform &Machine);
}  // namespace BootLogo

}  // namespace Emulator
