// Time from the start of `emu run --headless` on the default machine to the front page drawn:
// each iteration starts emu with a key script that waits for the front page's "Continue" entry
// and then ends the run, and measures the process from spawn to exit (an upper bound: the exit
// after the front page is included). The children's peak resident memory is reported as
// PeakRssMiB. FrontPageDrawn/Host runs the host shared objects, FrontPageDrawn/Pe the efi
// build's PE32+ images (emu run --pe; the efi preset must be built).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

void FrontPageDrawn(benchmark::State &State, bool PeImages) {
  const std::filesystem::path Scratch = std::filesystem::temp_directory_path() /
                                        (PeImages ? "foyer-front-page-benchmark-pe" : "foyer-front-page-benchmark");
  std::filesystem::create_directories(Scratch);
  const std::string Keys = (Scratch / "keys.txt").string();
  std::ofstream(Keys) << "wait \"Continue\"\nend\n";
  std::vector<std::string> Arguments = {EMU_BINARY,
                                        "run",
                                        "--headless",
                                        "--store",
                                        (Scratch / "vars.bin").string(),
                                        "--keys",
                                        Keys,
                                        "--screen-dir",
                                        (Scratch / "screens").string()};
  if (PeImages) Arguments.push_back("--pe");
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  long PeakKiB = 0;
  for (auto _ : State) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    const auto Start = std::chrono::steady_clock::now();
    pid_t Child = 0;
    if (posix_spawn(&Child, EMU_BINARY, &Actions, nullptr, Argv.data(), environ) != 0) {
      State.SkipWithError("cannot start emu");
      break;
    }
    int Status = 0;
    rusage Usage{};
    wait4(Child, &Status, 0, &Usage);
    const auto End = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&Actions);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      State.SkipWithError("emu did not reach the front page");
      break;
    }
    State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
    PeakKiB = std::max(PeakKiB, Usage.ru_maxrss);
  }
  State.counters["PeakRssMiB"] = static_cast<double>(PeakKiB) / 1024.0;
}
BENCHMARK_CAPTURE(FrontPageDrawn, Host, false)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(FrontPageDrawn, Pe, true)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
