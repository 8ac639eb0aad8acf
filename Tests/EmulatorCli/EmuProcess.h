// Runs the emu executable (or another tool) for a test and collects what it printed and its
// exit code.
#pragma once

#include "StoreTestSupport.h"

#include <ImageMode.h>

#include <fcntl.h>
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

// Runs `Program Arguments...` with standard output and error captured in files of Scratch.
inline EmuResult RunProgram(const TemporaryFolder &Scratch, const char *Program, std::vector<std::string> Arguments) {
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
  EmuResult Result;
  pid_t Child = 0;
  if (posix_spawn(&Child, Program, &Actions, nullptr, Argv.data(), environ) == 0) {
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

}  // namespace Emulator
