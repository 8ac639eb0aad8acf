// Start-up of an emulated machine from its description: the one place where the order in which
// the platform services are installed is written down, then the boot (drivers, then the
// applications the boot manager starts) and the report of how each run ended.
//
// The drivers' order: a machine with a dispatched firmware volume ([[firmware-volume]] with
// dispatch = true) starts that volume's driver files first, as a DXE dispatcher does: in the
// volume's file order, each as soon as its dependency expression (a DXE dependency section)
// holds, one placed BEFORE or AFTER another just before or after it, one without an expression
// at once (so a volume without expressions starts in its file order), each loaded from its PE32 section through its
// firmware-file path, with the load options of the [[image]] entry that names it by firmware-file, and named in the
// debug log as it is dispatched ("Loading driver GUID (Name) from the firmware volume"); then the other [[image]]
// drivers in the machine's order. The boot manager and applications of such a volume are loaded
// from it as well, the boot manager's setup application by the boot manager itself.
#pragma once

#include "Core/Platform.h"
#include "Machine/MachineDescription.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Emulator {

struct ConsoleRun;

struct StartOptions {
  std::filesystem::path StoreFile;       // overrides the machine's store when not empty
  std::filesystem::path ImageDirectory;  // where images are looked up by name
  bool Headless = false;                 // no host terminal: consoles take scripted keys
  std::optional<bool> RestartOnReset;    // overrides the machine's on-reset setting
  std::optional<bool> PeImages;          // overrides the machine's images setting
  // The boot manager enters setup at the first power-on without counting down (emu run --setup);
  // a machine restarted after a reset counts down again.
  bool EnterSetup = false;
  // The console side of the run (key script, capture folder; Console/Console.h), kept across
  // restarts; null: headless as above, no script.
  std::shared_ptr<ConsoleRun> Console;
  // Test mode: the first boot fails this boot-service allocation call (Platform::FailAllocation).
  uint64_t FailAllocation = 0;
};

// The machine's device kinds: every subsystem that builds [[device]] entries registers here.
DeviceKinds MachineDeviceKinds();

// One boot of the machine: what ran and how it ended.
struct BootReport {
  std::vector<ImageRunRecord> Images;
  std::vector<std::string> Notes;  // images skipped, drivers that failed, ...
  RunEnd End;
  uint64_t StoreWriteFailures = 0;  // writes of the store file that failed (settings not kept)
  uint64_t AllocationCalls = 0;     // AllocatePool and AllocatePages calls through the boot services
};

struct MachineReport {
  std::vector<BootReport> Boots;  // more than one when a reset restarted the machine
  std::string Error;              // start-up failed before any run (store, image, device)
};

// Installs every platform service on Machine in start-up order, with the store already opened
// (so that its integrity was checked before anything ran). False and Error on failure.
bool InstallMachine(Platform &Machine, const MachineDescription &Description, const StartOptions &Options,
                    std::unique_ptr<VariableStore> Store, std::vector<std::string> &Notes, std::string &Error);

// Builds the machine, runs it, and restarts it after a reset when the machine asks for it.
MachineReport RunMachine(const MachineDescription &Description, const StartOptions &Options);

// The store file a machine uses with these options.
std::filesystem::path MachineStoreFile(const MachineDescription &Description, const StartOptions &Options);

}  // namespace Emulator
