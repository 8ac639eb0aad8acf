// The debug console on I/O port 0x402. Firmware probes it by reading one byte: 0xE9 when the
// machine has the console enabled, 0xFF (nothing there) otherwise. Bytes written to the port go
// to a log file and are kept in memory for tests; writes are logged only while it is enabled.
#pragma once

#include "Core/Platform.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace Emulator {

inline constexpr uint16_t DebugConsolePort = 0x402;
inline constexpr uint8_t DebugConsoleProbeAnswer = 0xE9;

struct DebugConsoleSettings {
  bool Enabled = true;
  std::filesystem::path LogFile;  // empty: kept in memory only
};

class DebugConsoleService : public PlatformService {
 public:
  // Opens (truncates) the log file when one is named; LogError() tells whether that failed.
  explicit DebugConsoleService(DebugConsoleSettings Settings);

  bool Enabled() const { return Settings.Enabled; }
  void SetEnabled(bool Enabled) { Settings.Enabled = Enabled; }
  const std::filesystem::path &LogFile() const { return Settings.LogFile; }
  // Empty when the log file is open (or none was asked for), else why it could not be opened.
  const std::string &LogError() const { return OpenError; }

  // Everything written to the port while enabled, as bytes.
  const std::string &Output() const { return Text; }
  void ClearOutput() { Text.clear(); }

  // Port handlers: reads answer the probe, writes append Width bytes (low byte first).
  uint32_t Read(uint8_t Width) const;
  void Write(uint8_t Width, uint32_t Value);

 private:
  DebugConsoleSettings Settings;
  std::string Text;
  std::ofstream Log;
  std::string OpenError;
};

namespace DebugConsole {
// Adds the service and registers it on the platform's port bus at 0x402.
DebugConsoleService &Install(Platform &Machine, DebugConsoleSettings Settings = {});
}  // namespace DebugConsole

}  // namespace Emulator
