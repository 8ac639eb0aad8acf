// The console driver bound to graphics output: a driver-binding driver that, started on a
// controller with a graphics output protocol and a device path, installs a simple text output
// on the same handle whose text modes follow the graphics output's current resolution. Stopping
// it removes that text output; starting it again (after the video mode changed) builds a new one
// on the new resolution, as real console drivers do after a disconnect and a connect.
#pragma once

#include "Console/TextOutput.h"
#include "Core/Platform.h"

#include <Protocol/DriverBinding.h>
#include <Protocol/GraphicsOutput.h>

#include <functional>
#include <map>
#include <memory>

namespace Emulator {

// Text modes of a screen of Width x Height pixels with 8 x 19 glyph cells: mode 0 is 80x25;
// mode 1 is 80x50 when it fits and a hole otherwise; then the standard sizes 100x31, 128x40,
// 160x53 and 240x56 that fit, and last the whole screen (Width / 8 x Height / 19) when it is
// none of those.
TextModeTable TextModesForResolution(uint32_t Width, uint32_t Height);

class GraphicsConsoleDriver {
 public:
  // Hooks to the rest of the console: the screen a controller's text output draws on (nullptr:
  // a screen of its own), and what to do when a text output comes and goes.
  struct Hooks {
    std::function<TextScreen *(EFI_HANDLE Controller)> ScreenFor;
    std::function<void(EFI_HANDLE Controller, TextOutputDevice &Output)> Started;
    std::function<void(EFI_HANDLE Controller, TextOutputDevice &Output)> Stopping;
  };

  // Installs the driver binding on a new handle of Machine.
  GraphicsConsoleDriver(Platform &Machine, Hooks Callbacks);
  ~GraphicsConsoleDriver();
  GraphicsConsoleDriver(const GraphicsConsoleDriver &) = delete;
  GraphicsConsoleDriver &operator=(const GraphicsConsoleDriver &) = delete;

  EFI_HANDLE BindingHandle() const { return mBindingHandle; }
  // The text output running on a controller, or nullptr.
  TextOutputDevice *OutputOf(EFI_HANDLE Controller);

  EFI_STATUS Supported(EFI_HANDLE Controller);
  EFI_STATUS Start(EFI_HANDLE Controller);
  EFI_STATUS Stop(EFI_HANDLE Controller);

 private:
  static constexpr uint64_t Signature = 0x534E4F4343465847ULL;  // "GXFCCONS"
  struct Instance {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    GraphicsConsoleDriver *Owner;
  };
  friend struct GraphicsConsoleThunks;

  Platform &mMachine;
  Hooks mHooks;
  Instance mInstance{};
  EFI_HANDLE mBindingHandle = nullptr;
  std::map<EFI_HANDLE, std::unique_ptr<TextOutputDevice>> mOutputs;
};

}  // namespace Emulator
