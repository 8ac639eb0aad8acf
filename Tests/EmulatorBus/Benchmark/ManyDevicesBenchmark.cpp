// Start-up of `emu run --headless --setup` to the front page on the default machine with N
// plain PCI functions added, N = 2,000, 20,000 and 200,000 (256 functions on each of PCI root
// bridges 1, 2, ...): reading the machine file, building the device models, connecting every
// function, and the boot manager and Foyer on top. DefaultMachine is the same run without the
// added functions.
//
// Each iteration starts one emu process and times it from spawn to exit; the store is warm (a
// run before the timed ones fills it). The cases run interleaved, repeated, and the program
// prints the exponent k of time ~ N^k between neighbouring sizes (min / median / max over the
// repetitions) and the runs' peak resident memory as PeakRssMiB.
//
//   EmulatorBusManyDevicesBenchmark [Google Benchmark options]
#include <BenchmarkScaling.h>
#include <TestFiles.h>
#include <TimedProcess.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// A scratch folder holding the machine file of one size, its store and its logs. The default
// machine's relative paths (its database files and disk images) reach the build's through
// links beside the machine file.
class ManyDevicesMachine {
 public:
  explicit ManyDevicesMachine(size_t Functions) {
    std::string Text = TestSupport::ReadText(DEFAULT_MACHINE_FILE);
    Text.reserve(Text.size() + Functions * 64);
    for (size_t Index = 0; Index < Functions; Index++) {
      Text += "\n[[device]]\nkind = \"pci\"\nroot = " + std::to_string(1 + Index / 256) +
              "\ndevice = " + std::to_string(Index % 256 / 8) + "\nfunction = " + std::to_string(Index % 8) + "\n";
    }
    TestSupport::WriteText(MachineFile(), Text);
    for (const char *Folder : {"Database", "Disks"}) {
      std::filesystem::create_directory_symlink(std::filesystem::path(EMU_FOLDER) / Folder, mScratch.Path() / Folder);
    }
    TestSupport::WriteText(mScratch.Path() / "keys.txt", "wait \"Continue\"\nend\n");
  }

  std::vector<std::string> Run() const {
    return {EMU_BINARY,     "run",
            "--headless",   "--setup",
            "--machine",    MachineFile().string(),
            "--images",     EMU_IMAGE_DIR,
            "--keys",       (mScratch.Path() / "keys.txt").string(),
            "--screen-dir", (mScratch.Path() / "screens").string()};
  }

 private:
  std::filesystem::path MachineFile() const { return mScratch.Path() / "machine.toml"; }
  TestSupport::TemporaryFolder mScratch;
};

// One machine per size, made (and its store filled by a first run) when a case first needs it.
const ManyDevicesMachine &MachineWith(size_t Functions, bool &Ready) {
  static std::map<size_t, std::unique_ptr<ManyDevicesMachine>> Machines;
  auto &Slot = Machines[Functions];
  if (Slot == nullptr) {
    Slot = std::make_unique<ManyDevicesMachine>(Functions);
    double Seconds = 0;
    long PeakKiB = 0;
    Ready = TestSupport::TimedRun(Slot->Run(), Seconds, PeakKiB);
  } else {
    Ready = true;
  }
  return *Slot;
}

void Measure(benchmark::State &State, size_t Functions) {
  bool Ready = false;
  const ManyDevicesMachine &Machine = MachineWith(Functions, Ready);
  long PeakKiB = 0;
  for (auto _ : State) {
    double Seconds = 0;
    if (!Ready || !TestSupport::TimedRun(Machine.Run(), Seconds, PeakKiB)) {
      State.SkipWithError("emu run did not reach the front page");
      break;
    }
    State.SetIterationTime(Seconds);
  }
  State.counters["PeakRssMiB"] = static_cast<double>(PeakKiB) / 1024.0;
}

void StartWithPciFunctions(benchmark::State &State) { Measure(State, static_cast<size_t>(State.range(0))); }
void DefaultMachine(benchmark::State &State) { Measure(State, 0); }

BENCHMARK(DefaultMachine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StartWithPciFunctions)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char **argv) { return BenchmarkScaling::Main(argc, argv, 5); }
