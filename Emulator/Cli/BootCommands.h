// `emu boot`: the boot and driver options of a store, listed and edited with the conventions of
// Linux's efibootmgr. Load options are read, numbered, written and deleted by the boot manager
// library itself, running on a scratch platform over a copy of the store.
#pragma once

#include "Cli/Commands.h"

#include <memory>

namespace CLI {
class App;
}

namespace Emulator::Cli {

// --store and --machine on a store command (Main.cpp).
void AddStoreOptions(CLI::App *Command, StoreArguments &Store);

class BootCommandLine {
 public:
  // Adds `boot` and its subcommands to App.
  explicit BootCommandLine(CLI::App &App);
  ~BootCommandLine();
  BootCommandLine(const BootCommandLine &) = delete;
  BootCommandLine &operator=(const BootCommandLine &) = delete;

  // True when the command line named `boot`; Run then carries it out and returns the exit code.
  bool Parsed() const;
  int Run() const;

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace Emulator::Cli
