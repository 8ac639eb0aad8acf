// Pieces of the emu command line shared by its commands.
#pragma once

#include "Machine/MachineDescription.h"
#include "Runtime/VariableStore.h"

#include <Uefi.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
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

// Appends the bytes of hex digit pairs ("01 00 ff", blanks and colons between pairs allowed);
// false and Error when the text is not such pairs (Bytes may then hold some of them).
bool ParseHexBytes(const std::string &Text, std::vector<uint8_t> &Bytes, std::string &Error);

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

// One line of a load option as `efibootmgr -v` shows it: the variable name, "*" when active
// (else a blank), the description, a tab and the device path as text; optional data follows
// after another tab, as quoted text when it is UCS-2 text and as hex digits otherwise.
std::string LoadOptionLine(std::u16string_view Name, std::span<const uint8_t> Data);

// Prints "emu: Message" on standard error and returns Code.
int Fail(const std::string &Message, int Code = ExitBadInput);
// Fails with the status of a store write that did not happen, and why the file write failed.
int ReportSetFailure(const VariableStore &Store, EFI_STATUS Status, const std::string &What);

struct StoreArguments;
// The store a command works on, opened; nullptr after printing why not. File is its path.
std::unique_ptr<VariableStore> OpenStore(const StoreArguments &Arguments, std::filesystem::path &File);

}  // namespace Emulator::Cli
