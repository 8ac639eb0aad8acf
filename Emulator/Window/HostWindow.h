// The machine's display in a window on the host's display (`emu run --window`): SDL2 shows the
// first graphics output's frame buffer as it is (one window pixel per frame-buffer pixel, the
// window following the video mode's size), and the keys pressed in the window reach the
// machine's keyboard: characters as typed, the editing, arrow and function keys and Esc as
// their scan codes. Closing the window ends the run.
#pragma once

#include "Console/Console.h"

#include <Protocol/SimpleTextIn.h>

#include <memory>
#include <optional>
#include <string>

namespace Emulator {

class HostWindow : public HostDisplay {
 public:
  // Opens the window; nullptr and Error when there is no display to open it on (no X11 or
  // Wayland server, or SDL cannot reach it).
  static std::shared_ptr<HostWindow> Open(const std::string &Title, std::string &Error);
  ~HostWindow() override;
  HostWindow(const HostWindow &) = delete;
  HostWindow &operator=(const HostWindow &) = delete;

  void Show(std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height) override;
  std::vector<EFI_INPUT_KEY> Poll(std::chrono::milliseconds Timeout) override;
  bool Closed() const override { return mClosed; }

 private:
  struct Handles;
  explicit HostWindow(std::unique_ptr<Handles> Opened);
  std::unique_ptr<Handles> mHandles;
  bool mClosed = false;
};

// The EFI key of a key that types no text (SDL key code): arrows, editing keys, F1 to F12, Esc,
// Enter, Tab and Backspace; nullopt for the others, whose characters come as text.
std::optional<EFI_INPUT_KEY> KeyFromSdlKeycode(int32_t Keycode);

}  // namespace Emulator
