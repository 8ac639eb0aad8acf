// Pieces of the emu command line shared by its commands.
#pragma once

#include "Machine/MachineDescription.h"
#include "Runtime/VariableStore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <streambuf>
#include <string_view>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace Emulator::Cli {

// Exit codes of emu.
enum ExitCode : int {
  ExitSuccess = 0,    // the command did what was asked; a run ended with EFI_SUCCESS
  ExitRunFailed = 1,  // a run ended with an error status (image or reset status)
  ExitBadInput = 2,   // malformed command line, machine file or store file
  ExitHalted = 3,     // a run halted at a failed assertion
  ExitWatchdog = 4,   // a run's watchdog expired
  ExitFault = 5,      // a run deadlocked or misused a service
};

// Folder of the emu executable: the default machine's relative paths and the images folder
// are relative to it.
std::filesystem::path ExecutableFolder();

// The machine a command works on: --machine FILE, or the embedded default machine.
std::optional<MachineDescription> LoadMachine(const std::string &MachineFile, std::string &Error);

// Where a store command finds its store: --store FILE, or the store of the machine.
std::optional<std::filesystem::path> ResolveStore(const std::string &StoreFile, const std::string &MachineFile,
                                                  VariableLimits &Limits, std::string &Error);

// "NV|BS|RT" and the like.
std::string AttributesText(uint32_t Attributes);
// A number (0x7) or names joined by "|" or "," (NV|BS|RT); nullopt when malformed.
std::optional<uint32_t> ParseAttributes(const std::string &Text);

// Offset, sixteen bytes in hex and their ASCII, one line each.
void HexDump(std::ostream &Out, std::span<const uint8_t> Bytes, const std::string &Indent = "  ");

// Text from outside (variable names, descriptions, file names) made safe for a terminal: every
// control character, line breaks included, escaped (\x1B, \u0085).
std::string Printable(std::string_view Text);

// For the life of this object std::cout and std::cerr escape the control characters of what
// they print (line breaks and tabs kept), so that no text from a store, a machine file or an
// image can drive the host terminal. Binary output goes around them (WriteRawStandardOutput).
class EscapedConsoleStreams {
 public:
  EscapedConsoleStreams();
  ~EscapedConsoleStreams();
  EscapedConsoleStreams(const EscapedConsoleStreams &) = delete;
  EscapedConsoleStreams &operator=(const EscapedConsoleStreams &) = delete;

 private:
  std::unique_ptr<std::streambuf> mOut;
  std::unique_ptr<std::streambuf> mErr;
  std::streambuf *mOriginalOut;
  std::streambuf *mOriginalErr;
};

// Writes Bytes to standard output as they are (emu var get --raw).
void WriteRawStandardOutput(std::span<const uint8_t> Bytes);

// A load option (Boot####, Driver####, ...) decoded for display: "Attributes", description,
// device path as text and optional data, or the reason it is malformed.
std::string DescribeLoadOption(std::span<const uint8_t> Data);

}  // namespace Emulator::Cli
