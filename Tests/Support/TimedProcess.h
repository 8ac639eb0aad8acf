// Runs a program for a benchmark and times it from spawn to exit, its output discarded.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace TestSupport {

// Starts Arguments[0] with the rest as its arguments and waits for it: Seconds from spawn to
// exit, PeakKiB raised to the child's peak resident memory. False when it cannot start or
// does not exit with 0.
inline bool TimedRun(std::vector<std::string> Arguments, double &Seconds, long &PeakKiB) {
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0) return false;
  int Status = 0;
  rusage Usage{};
  wait4(Child, &Status, 0, &Usage);
  Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  PeakKiB = std::max(PeakKiB, Usage.ru_maxrss);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace TestSupport
