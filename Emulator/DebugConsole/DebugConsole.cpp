// The debug console port handler.
#include "DebugConsole/DebugConsole.h"

#include <cerrno>
#include <cstring>

namespace Emulator {

DebugConsoleService::DebugConsoleService(DebugConsoleSettings Settings) : Settings(std::move(Settings)) {
  if (!this->Settings.LogFile.empty()) {
    Log.open(this->Settings.LogFile, std::ios::binary | std::ios::trunc);
    if (!Log) OpenError = "cannot open debug log " + this->Settings.LogFile.string() + ": " + std::strerror(errno);
  }
}

uint32_t DebugConsoleService::Read(uint8_t Width) const {
  // The probe reads one byte; a wider read sees the answer in its low byte and nothing above.
  uint32_t AllOnes = Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
  return Settings.Enabled ? (AllOnes & ~0xFFu) | DebugConsoleProbeAnswer : AllOnes;
}

void DebugConsoleService::Write(uint8_t Width, uint32_t Value) {
  if (!Settings.Enabled) return;
  for (uint8_t Index = 0; Index < Width && Index < 4; ++Index) {
    char Byte = char(Value >> (8 * Index));
    Text.push_back(Byte);
    if (Log.is_open()) {
      Log.put(Byte);
      // Whole lines reach the file at once, so a run that dies still leaves its last line.
      if (Byte == '\n') Log.flush();
    }
  }
}

namespace DebugConsole {

DebugConsoleService &Install(Platform &Machine, DebugConsoleSettings Settings) {
  auto &Service = Machine.AddService(std::make_unique<DebugConsoleService>(std::move(Settings)));
  Machine.Ports().Register(
      DebugConsolePort, 1, [&Service](uint16_t, uint8_t Width) { return Service.Read(Width); },
      [&Service](uint16_t, uint8_t Width, uint32_t Value) { Service.Write(Width, Value); });
  return Service;
}

}  // namespace DebugConsole
}  // namespace Emulator
