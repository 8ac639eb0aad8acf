// Runs the emu executable (or another tool) for a test and collects what it printed and its
// exit code.
#pragma once

#include "StoreTestSupport.h"

#include <ImageMode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace Emulator {

struct EmuResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs Program (looked up in PATH when it has no "/") with Arguments, standard output and error
// captured in files of Scratch, and Environment ("NAME=value") added to this process's.
inline EmuResult RunProgram(const TemporaryFolder &Scratch, const std::string &Program,
                            std::vector<std::string> Arguments, std::vector<std::string> Environment = {}) {
  const std::string OutFile = (Scratch.Path() / "emu.out").string();
  const std::string ErrFile = (Scratch.Path() / "emu.err").string();
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Arguments.insert(Arguments.begin(), Program);
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);
  std::vector<char *> Envp;
  for (std::string &Variable : Environment) {
    Envp.push_back(Variable.data());
  }
  for (char **Variable = environ; *Variable != nullptr; ++Variable) {
    Envp.push_back(*Variable);
  }
  Envp.push_back(nullptr);
  EmuResult Result;
  pid_t Child = 0;
  if (posix_spawnp(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data()) == 0) {
    int Status = 0;
    waitpid(Child, &Status, 0);
    Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  posix_spawn_file_actions_destroy(&Actions);
  Result.Out = ReadText(OutFile);
  Result.Err = ReadText(ErrFile);
  return Result;
}

// Runs `emu Arguments...` the same way, with the images of the test's image mode (ImageMode.h).
inline EmuResult RunEmu(const TemporaryFolder &Scratch, std::vector<std::string> Arguments) {
  TestSupport::ApplyImageMode(Arguments);
  return RunProgram(Scratch, EMU_BINARY, std::move(Arguments));
}

#if defined(DEFAULT_MACHINE_FILE) && defined(EMU_FOLDER)
// The default machine as a machine file of Scratch, for runs that need no built-in machine:
// its store, logs and captures are the test's own, so no two tests (nor the host and PE copies
// of one) write the same file; its database, volume and disk images are the build's, the disks
// attached read-only so that no run changes what another reads.
inline std::filesystem::path ScratchDefaultMachine(const TemporaryFolder &Scratch) {
  std::string Machine = ReadText(DEFAULT_MACHINE_FILE);
  const std::string Build = EMU_FOLDER;
  auto Replace = [&Machine](const std::string &From, const std::string &To) {
    for (size_t At = Machine.find(From); At != std::string::npos; At = Machine.find(From, At + To.size()))
      Machine.replace(At, From.size(), To);
  };
  Replace("file = \"Database/", "file = \"" + Build + "/Database/");
  Replace("file = \"Firmware/", "file = \"" + Build + "/Firmware/");
  Replace("image = \"Disks/", "read-only = true, image = \"" + Build + "/Disks/");
  Replace("path = \"Disks/", "path = \"" + Build + "/Disks/");
  const auto File = Scratch.Path() / "default-machine.toml";
  TestSupport::WriteText(File, Machine);
  return File;
}
#endif

// The text of capture Name that a key script's "capture" took into the --screen-dir folder
// Screens: the first file NNN-Name.txt, NNN numbering the captures in order; "<no capture
// Name>" when there is none.
inline std::string ReadCapture(const std::filesystem::path &Screens, const std::string &Name) {
  for (unsigned Number = 1; Number < 100; Number++) {
    char Prefix[8];
    std::snprintf(Prefix, sizeof(Prefix), "%03u-", Number);
    const auto File = Screens / (Prefix + Name + ".txt");
    if (std::filesystem::exists(File)) return ReadText(File);
  }
  return "<no capture " + Name + ">";
}

// The store tools on a store file in a scratch folder: Emu runs emu with --store naming it.
class StoreTool : public ::testing::Test {
 protected:
  EmuResult Emu(std::vector<std::string> Arguments) {
    Arguments.push_back("--store");
    Arguments.push_back(StoreFile().string());
    return RunEmu(Scratch, Arguments);
  }
  std::filesystem::path StoreFile() const { return Scratch.Path() / "vars.bin"; }
  std::unique_ptr<VariableStore> Store() {
    std::string Error;
    auto Opened = VariableStore::Open(StoreFile(), {}, Error);
    EXPECT_NE(Opened, nullptr) << Error;
    return Opened;
  }
  // A command that must fail: its exit code and a part of its message.
  struct Refusal {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char *Message;
  };
  // Runs `emu Prefix... Arguments...` for each refusal and checks the exit code and message.
  void ExpectRefused(const std::vector<std::string> &Prefix, const std::vector<Refusal> &Refusals) {
    for (const Refusal &Each : Refusals) {
      std::vector<std::string> Arguments = Prefix;
      Arguments.insert(Arguments.end(), Each.Arguments.begin(), Each.Arguments.end());
      auto Result = Emu(Arguments);
      EXPECT_EQ(Result.ExitCode, Each.ExitCode) << Each.Message << "\n" << Result.Err;
      EXPECT_NE(Result.Err.find(Each.Message), std::string::npos) << Result.Err;
    }
  }
  TemporaryFolder Scratch;
};

}  // namespace Emulator
