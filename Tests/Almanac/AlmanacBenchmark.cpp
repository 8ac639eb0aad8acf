// Speed of the getters: a plain 32-bit token by number, an extended token among 64 token
// spaces, and a variable-backed 16-bit token whose variable exists.
//
//   AlmanacBenchmark                      Google Benchmark timings
//   AlmanacBenchmark --count OP N         runs OP N times and exits (OP: plain, extended,
//                                         variable); run it under callgrind with N and with 0,
//                                         the difference over N is the instruction count per call
//   AlmanacBenchmark --entry N            starts the driver once on a database of N tokens (a
//                                         quarter each 8-, 32- and 64-bit values and buffers);
//                                         run it under callgrind with --toggle-collect=StartOnce
//                                         at two sizes, the difference over the added tokens is
//                                         the entry's cost per token
//   Scripts/almanac-counts.sh             does both and prints the figures
#include "AlmanacFirmware.h"

#include <HostCpuFixture.h>
#include <PcdDatabase.h>
#include <Protocol/Pcd.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kSpaces = 64;

std::string SpaceGuid(int Index) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-0000-4000-8000-%012X", 0x5EED0000 + Index, Index);
  return Text;
}

EFI_GUID ToGuid(const std::string &Text) {
  EFI_GUID Guid{};
  auto Parsed = PcdDatabase::GuidFromText(Text);
  if (Parsed) std::memcpy(&Guid, Parsed->data(), sizeof(Guid));
  return Guid;
}

const EFI_GUID kVarGuid = ToGuid("0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E");

std::string BenchmarkDatabase() {
  std::string Text = R"(
[database]
[[space]]
name = "Plain"
[[token]]
name = "Plain32"
space = "Plain"
type = "UINT32"
default = 1234
[[token]]
name = "Timeout"
space = "Plain"
storage = "hii"
type = "UINT16"
default = 5
variable = "Timeout"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
)";
  for (int Index = 0; Index < kSpaces; Index++) {
    Text += "[[space]]\nname = \"Space" + std::to_string(Index) + "\"\nguid = \"" + SpaceGuid(Index) + "\"\n";
    Text += "[[token]]\nname = \"Ex" + std::to_string(Index) + "\"\nspace = \"Space" + std::to_string(Index) +
            "\"\nextended = true\nnumber = 1\ntype = \"UINT32\"\ndefault = " + std::to_string(Index) + "\n";
  }
  return Text;
}

// One started driver for the whole run.
struct Machine {
  HostCpuFixture Cpu;
  AlmanacFirmware Firmware;
  PCD_PROTOCOL *Pcd = nullptr;
  EFI_GUID LastSpace = ToGuid(SpaceGuid(kSpaces - 1));

  Machine() {
    PcdDatabase::Description Description;
    PcdDatabase::Encoded Db;
    if (!PcdDatabase::ParseDescription(BenchmarkDatabase(), "benchmark", Description).empty() ||
        !PcdDatabase::Encode(Description, Db).empty()) {
      std::abort();
    }
    Firmware.Sections = {Db.Output.Dxe, Db.Output.Vpd};
    if (Firmware.StartDriver() != EFI_SUCCESS) std::abort();
    Pcd = static_cast<PCD_PROTOCOL *>(Firmware.Find(gPcdProtocolGuid));
    Firmware.PutVariable(u"Timeout", kVarGuid, 7, {7, 0});
  }
};

Machine &TheMachine() {
  static Machine Instance;
  return Instance;
}

void BM_Get32Plain(benchmark::State &State) {
  Machine &M = TheMachine();
  for (auto _ : State) benchmark::DoNotOptimize(M.Pcd->Get32(1));
}
BENCHMARK(BM_Get32Plain);

void BM_Get32ExAmong64Spaces(benchmark::State &State) {
  Machine &M = TheMachine();
  for (auto _ : State) benchmark::DoNotOptimize(M.Pcd->Get32Ex(&M.LastSpace, 1));
}
BENCHMARK(BM_Get32ExAmong64Spaces);

void BM_Get16VariableBacked(benchmark::State &State) {
  Machine &M = TheMachine();
  for (auto _ : State) benchmark::DoNotOptimize(M.Pcd->Get16(2));
}
BENCHMARK(BM_Get16VariableBacked);

// The counting loops stay out of line so callgrind attributes them clearly.
__attribute__((noinline)) uint64_t CountCalls(const std::string &Op, long Count) {
  Machine &M = TheMachine();
  uint64_t Sum = 0;
  // The operation is chosen once, so that the loop adds no string comparison to each call.
  if (Op == "plain") {
    for (long Index = 0; Index < Count; Index++) Sum += M.Pcd->Get32(1);
  } else if (Op == "extended") {
    for (long Index = 0; Index < Count; Index++) Sum += M.Pcd->Get32Ex(&M.LastSpace, 1);
  } else {
    for (long Index = 0; Index < Count; Index++) Sum += M.Pcd->Get16(2);
  }
  return Sum;
}

// A database of Count tokens of the four kinds, one token space.
std::string EntryDatabase(long Count) {
  static const char *const Kinds[] = {"type = \"UINT8\"\ndefault = 7", "type = \"UINT32\"\ndefault = 1234",
                                      "type = \"UINT64\"\ndefault = 99",
                                      "type = \"VOID*\"\ndefault = \"text\"\nmax_size = 16"};
  std::string Text = "[database]\n[[space]]\nname = \"Plain\"\n";
  for (long Index = 0; Index < Count; Index++) {
    Text += "[[token]]\nname = \"T" + std::to_string(Index) + "\"\nspace = \"Plain\"\n" + Kinds[Index % 4] + "\n";
  }
  return Text;
}

// Out of line so that callgrind can count it alone (--toggle-collect=StartOnce).
__attribute__((noinline)) EFI_STATUS StartOnce(AlmanacFirmware &Firmware) { return Firmware.StartDriver(); }

int CountEntry(long Count) {
  PcdDatabase::Description Description;
  PcdDatabase::Encoded Db;
  if (!PcdDatabase::ParseDescription(EntryDatabase(Count), "entry", Description).empty() ||
      !PcdDatabase::Encode(Description, Db).empty()) {
    std::fprintf(stderr, "the entry database does not build\n");
    return 1;
  }
  HostCpuFixture Cpu;
  AlmanacFirmware Firmware;
  Firmware.Sections = {Db.Output.Dxe, Db.Output.Vpd};
  EFI_STATUS Status = StartOnce(Firmware);
  std::printf("%s\n", Status == EFI_SUCCESS ? "started" : "failed");
  return Status == EFI_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--entry") return CountEntry(std::stol(argv[2]));
  if (argc == 4 && std::string(argv[1]) == "--count") {
    TheMachine();
    uint64_t Sum = CountCalls(argv[2], std::stol(argv[3]));
    std::printf("%llu\n", static_cast<unsigned long long>(Sum));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
