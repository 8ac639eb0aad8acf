// The commands of emu, each returning the process exit code (Cli.h).
#pragma once

#include <optional>
#include <string>

namespace Emulator::Cli {

// How a store command finds its store: --store, else the store of --machine (or of the default
// machine).
struct StoreArguments {
  std::string StoreFile;
  std::string MachineFile;
};

struct VarSetArguments {
  std::string Name;
  std::string Guid;
  std::string Attributes;
  std::string Hex;
  std::string Text;
  std::string Ascii;
  std::string File;
  bool Append = false;
};

struct RunArguments {
  std::string MachineFile;
  std::string StoreFile;
  std::string ImageDirectory;
  bool Headless = false;
  bool Window = false;          // --window: the display in a window on the host's display
  std::string KeyScript;        // --keys FILE
  std::string ScreenDirectory;  // --screen-dir DIR
  bool ResetStore = false;
  bool RestartOnReset = false;
  bool StopOnReset = false;
  bool PeImages = false;        // --pe
  bool EnterSetup = false;      // --setup: the boot manager enters setup without counting down
  uint64_t FailAllocation = 0;  // --fail-allocation N (a test mode)
};

int Run(const RunArguments &Arguments);
int VarList(const StoreArguments &Arguments, const std::string &GuidFilter);
int VarGet(const StoreArguments &Arguments, const std::string &Name, const std::string &Guid, bool Raw);
int VarSet(const StoreArguments &Arguments, const VarSetArguments &Set);
int VarDelete(const StoreArguments &Arguments, const std::string &Name, const std::string &Guid);
int VarExport(const StoreArguments &Arguments, const std::string &Folder);
int VarImport(const StoreArguments &Arguments, const std::string &Folder, bool Replace);
int SmbiosDump(const std::string &MachineFile, const std::string &File);

}  // namespace Emulator::Cli
