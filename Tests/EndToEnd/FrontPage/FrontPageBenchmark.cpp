// Start of `emu run --headless --setup` on the default machine to the front page drawn, beside its
// references, measured in the same run:
//
//   DlopenReference      a program that only loads the host images the default machine starts
//                        (Almanac, PlatformSetup, DeviceSetup, PlatformBoot, Foyer) with dlopen
//                        and exits: the floor
//   EmuHelp              `emu --help`: emu's own start and exit
//   FrontPageWarmStore   emu run on a store that earlier runs have filled
//   FrontPageFreshStore  emu run on no store at all (the file is removed before each run)
//   FrontPagePeWarmStore, FrontPagePeFreshStore
//                        the same with --pe: the efi build's PE32+ images of the same five
//                        instead of the host shared objects
//
// Each iteration starts one process and times it from spawn to exit (for the runs an upper
// bound: the exit after the front page is included); the key script waits for the front page's
// "Continue" entry and ends the run. The cases run interleaved, repeated, and the program
// prints each one's time over the reference's and each fresh store's time over the warm one's
// (min / median / max over the repetitions), and the peak resident memory of the runs as
// PeakRssMiB.
//
//   FrontPageBenchmark [Google Benchmark options]       (or: bash Scripts/startup-benchmark.sh)
#include <BenchmarkRatios.h>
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

const std::filesystem::path &Scratch() {
  static const std::filesystem::path Folder = [] {
    std::filesystem::path Made = std::filesystem::temp_directory_path() / "foyer-front-page-benchmark";
    std::filesystem::create_directories(Made);
    std::ofstream(Made / "keys.txt") << "wait \"Continue\"\nend\n";
    return Made;
  }();
  return Folder;
}

std::string StorePath() { return (Scratch() / "vars.bin").string(); }

std::vector<std::string> FrontPageRun() {
  return {EMU_BINARY,     "run",
          "--headless",   "--setup",
          "--store",      StorePath(),
          "--keys",       (Scratch() / "keys.txt").string(),
          "--screen-dir", (Scratch() / "screens").string()};
}

// Starts the program of Arguments with its output discarded and waits for it; false when it
// cannot start or does not exit with 0.
bool RunOnce(std::vector<std::string> Arguments, double &Seconds, long &PeakKiB) {
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = 0;
  int Spawned = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0) return false;
  int Status = 0;
  rusage Usage{};
  wait4(Child, &Status, 0, &Usage);
  Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  PeakKiB = std::max(PeakKiB, Usage.ru_maxrss);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

enum class Store { Kept, Removed };

void Measure(benchmark::State &State, const std::vector<std::string> &Arguments, Store Before = Store::Kept) {
  long PeakKiB = 0;
  for (auto _ : State) {
    if (Before == Store::Removed) std::filesystem::remove(StorePath());
    double Seconds = 0;
    if (!RunOnce(Arguments, Seconds, PeakKiB)) {
      State.SkipWithError(("cannot run " + Arguments[0]).c_str());
      break;
    }
    State.SetIterationTime(Seconds);
  }
  State.counters["PeakRssMiB"] = static_cast<double>(PeakKiB) / 1024.0;
}

void DlopenReference(benchmark::State &State) {
  Measure(State, {DLOPEN_REFERENCE, EMU_IMAGE_DIR "/Almanac.so", EMU_IMAGE_DIR "/PlatformSetup.so",
                  EMU_IMAGE_DIR "/DeviceSetup.so", EMU_IMAGE_DIR "/PlatformBoot.so", EMU_IMAGE_DIR "/Foyer.so"});
}
void EmuHelp(benchmark::State &State) { Measure(State, {EMU_BINARY, "--help"}); }

std::vector<std::string> PeRun() {
  std::vector<std::string> Arguments = FrontPageRun();
  Arguments.push_back("--pe");
  return Arguments;
}
void WarmStore(benchmark::State &State, const std::vector<std::string> &Arguments) {
  double Seconds = 0;
  long PeakKiB = 0;
  RunOnce(Arguments, Seconds, PeakKiB);  // a store that a run has filled
  Measure(State, Arguments);
}
void FrontPageWarmStore(benchmark::State &State) { WarmStore(State, FrontPageRun()); }
void FrontPageFreshStore(benchmark::State &State) { Measure(State, FrontPageRun(), Store::Removed); }
void FrontPagePeWarmStore(benchmark::State &State) { WarmStore(State, PeRun()); }
void FrontPagePeFreshStore(benchmark::State &State) { Measure(State, PeRun(), Store::Removed); }

void Runs(benchmark::internal::Benchmark *Case) { Case->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5); }
BENCHMARK(DlopenReference)->Apply(Runs);
BENCHMARK(EmuHelp)->Apply(Runs);
BENCHMARK(FrontPageWarmStore)->Apply(Runs);
BENCHMARK(FrontPageFreshStore)->Apply(Runs);
BENCHMARK(FrontPagePeWarmStore)->Apply(Runs);
BENCHMARK(FrontPagePeFreshStore)->Apply(Runs);

}  // namespace

int main(int argc, char **argv) {
  BenchmarkRatios::Arguments Args(argc, argv, 9);
  benchmark::Initialize(&Args.Count, Args.Values.data());
  if (benchmark::ReportUnrecognizedArguments(Args.Count, Args.Values.data())) return 1;
  BenchmarkRatios::Reporter Reporter("DlopenReference", false);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios("Time over the dlopen-only reference");
  Reporter.PrintRatios("Fresh store over warm store", {{"FrontPageFreshStore", "FrontPageWarmStore"},
                                                       {"FrontPagePeFreshStore", "FrontPagePeWarmStore"}});
  benchmark::Shutdown();
  return 0;
}
