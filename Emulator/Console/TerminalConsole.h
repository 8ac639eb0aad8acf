// The terminal driver: a driver-binding driver for serial ports. Started on a controller with
// the serial I/O protocol, it makes a child handle whose device path is the port's path with a
// terminal-type vendor node appended (PC-ANSI unless the connect asks for another type), and
// puts a simple text output (drawn with ANSI sequences into the serial port) and a simple text
// input (keys decoded from the bytes the port receives) on it. As terminal drivers do, it adds
// the child's path to ConInDev, ConOutDev and ErrOutDev when it starts.
#pragma once

#include "Console/HostKeyboard.h"
#include "Console/KeyInput.h"
#include "Console/TerminalRenderer.h"
#include "Console/TextOutput.h"
#include "Core/Platform.h"

#include <Protocol/DriverBinding.h>
#include <Protocol/SerialIo.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Emulator {

class TerminalConsoleDriver {
 public:
  // Started and Stopping tell the rest of the console about the child's text output,
  // InputStarted and InputStopping about its text input (both protocols).
  struct Hooks {
    std::function<void(EFI_HANDLE Child, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, const std::vector<uint8_t> &Path)>
        Started;
    std::function<void(EFI_HANDLE Child, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output)> Stopping;
    std::function<void(EFI_HANDLE Child, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input,
                       EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx, const std::vector<uint8_t> &Path)>
        InputStarted;
    std::function<void(EFI_HANDLE Child, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input)> InputStopping;
  };

  TerminalConsoleDriver(Platform &Machine, Hooks Callbacks);
  TerminalConsoleDriver(const TerminalConsoleDriver &) = delete;
  TerminalConsoleDriver &operator=(const TerminalConsoleDriver &) = delete;

  EFI_HANDLE BindingHandle() const { return mBindingHandle; }
  // The terminal child of a serial controller, or nullptr.
  EFI_HANDLE ChildOf(EFI_HANDLE Controller) const;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS Stop(EFI_HANDLE Controller);

 private:
  static constexpr uint64_t Signature = 0x4C414E494D524554ULL;  // "TERMINAL"
  struct Instance {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    TerminalConsoleDriver *Owner;
  };
  struct Terminal {
    EFI_HANDLE Child = nullptr;
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    std::vector<uint8_t> Path;
    std::unique_ptr<TextOutputDevice> Output;
    std::unique_ptr<TerminalRenderer> Renderer;
    std::unique_ptr<KeyboardDevice> Input;
    KeySequenceDecoder Decoder;
  };
  friend struct TerminalConsoleThunks;

  void AddToDeviceVariables(const std::vector<uint8_t> &Path);

  Platform &mMachine;
  Hooks mHooks;
  Instance mInstance{};
  EFI_HANDLE mBindingHandle = nullptr;
  std::map<EFI_HANDLE, std::unique_ptr<Terminal>> mTerminals;
};

}  // namespace Emulator
