// Time from the start of `emu run --headless` on the default machine to the front page drawn:
// each iteration starts emu with a key script that waits for the front page's "Continue" entry
// and then ends the run, and measures the process from spawn to exit (an upper bound: the exit
// after the front page is included). The children's peak resident memory is reported as
// PeakRssMiB.
//
// FreshStoreAgainstWarm runs, in each iteration, one start on a store that does not exist yet
// (every boot option, console and platform variable is written) and one on the store that run
// left (nothing to write), and reports the fresh/warm ratio's minimum, median and maximum.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct FrontPageRun {
  std::filesystem::path Scratch = std::filesystem::temp_directory_path() / "foyer-front-page-benchmark";
  std::filesystem::path Store = Scratch / "vars.bin";
  std::vector<std::string> Arguments;
  long PeakKiB = 0;

  FrontPageRun() {
    std::filesystem::create_directories(Scratch);
    const std::string Keys = (Scratch / "keys.txt").string();
    std::ofstream(Keys) << "wait \"Continue\"\nend\n";
    Arguments = {EMU_BINARY, "run",          "--headless",
                 "--store",  Store.string(), "--keys",
                 Keys,       "--screen-dir", (Scratch / "screens").string()};
  }

  // Seconds from spawn to exit of one run; nullopt when emu did not reach the front page.
  std::optional<double> Once() {
    std::vector<char *> Argv;
    for (std::string &Argument : Arguments) Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    const auto Start = std::chrono::steady_clock::now();
    pid_t Child = 0;
    const bool Started = posix_spawn(&Child, EMU_BINARY, &Actions, nullptr, Argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&Actions);
    if (!Started) return std::nullopt;
    int Status = 0;
    rusage Usage{};
    wait4(Child, &Status, 0, &Usage);
    const auto End = std::chrono::steady_clock::now();
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return std::nullopt;
    PeakKiB = std::max(PeakKiB, Usage.ru_maxrss);
    return std::chrono::duration<double>(End - Start).count();
  }
};

void FrontPageDrawn(benchmark::State &State) {
  FrontPageRun Run;
  for (auto _ : State) {
    auto Seconds = Run.Once();
    if (!Seconds) {
      State.SkipWithError("emu did not reach the front page");
      break;
    }
    State.SetIterationTime(*Seconds);
  }
  State.counters["PeakRssMiB"] = static_cast<double>(Run.PeakKiB) / 1024.0;
}
BENCHMARK(FrontPageDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void FreshStoreAgainstWarm(benchmark::State &State) {
  FrontPageRun Run;
  std::vector<double> Ratios;
  for (auto _ : State) {
    std::filesystem::remove(Run.Store);
    auto Fresh = Run.Once();
    auto Warm = Run.Once();
    if (!Fresh || !Warm) {
      State.SkipWithError("emu did not reach the front page");
      break;
    }
    State.SetIterationTime(*Fresh);
    Ratios.push_back(*Fresh / *Warm);
  }
  if (Ratios.empty()) return;
  std::sort(Ratios.begin(), Ratios.end());
  State.counters["RatioMin"] = Ratios.front();
  State.counters["RatioMedian"] = Ratios[Ratios.size() / 2];
  State.counters["RatioMax"] = Ratios.back();
}
BENCHMARK(FreshStoreAgainstWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
