// BmRefreshAllBootOptions on a platform with N bootable devices and N stored boot options, at
// N = 10, 100 and 1,000: the steady state (every stored option matches its device) and the
// turnover (every stored option is a stale auto-created one: N deletions and N additions).
//
// Each case runs twice: on the emulator's variable store, and on a small in-test variable
// service (a sorted map, no store file, no limits) that shows what the library itself costs.
// The cases run interleaved, repeated; after the runs the program prints, per case, the
// exponent k of time ~ N^k fitted between neighbouring sizes (min / median / max over the
// repetitions).
//
//   UefiBootManagerLibBenchmark [Google Benchmark options]
#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>

#include <BenchmarkScaling.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- The in-test variable service -------------------------------------------------------

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey &Other) const {
    if (Name != Other.Name) return Name < Other.Name;
    return std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID)) < 0;
  }
};
struct StoredVariable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};
std::map<VariableKey, StoredVariable> gMapVariables;

EFI_STATUS EFIAPI MapGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto Found = gMapVariables.find({Name, *Guid});
  if (Found == gMapVariables.end()) return EFI_NOT_FOUND;
  const StoredVariable &Entry = Found->second;
  if (Attributes != nullptr) *Attributes = Entry.Attributes;
  if (*DataSize < Entry.Data.size()) {
    *DataSize = Entry.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, Entry.Data.data(), Entry.Data.size());
  *DataSize = Entry.Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MapSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  VariableKey Key{Name, *Guid};
  if (DataSize == 0 || Attributes == 0) return gMapVariables.erase(Key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  auto *Bytes = static_cast<const uint8_t *>(Data);
  gMapVariables[Key] = {Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MapGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  auto Next = Name[0] == 0 ? gMapVariables.begin() : gMapVariables.upper_bound({Name, *Guid});
  if (Next == gMapVariables.end()) return EFI_NOT_FOUND;
  UINTN Needed = (Next->first.Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next->first.Name.c_str(), Needed);
  *Guid = Next->first.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

enum class Store { Emulator, Map };

// ---- The platform -----------------------------------------------------------------------

struct Disk {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  std::vector<uint8_t> Path;
};

Emulator::VariableLimits RoomyLimits() {
  Emulator::VariableLimits Limits;
  Limits.NonVolatileSize = 16u << 20;
  return Limits;
}

// A platform with DeviceCount SATA disks behind PCI bridges (a fifth of them removable).
struct Machine {
  Emulator::Platform Platform;
  Emulator::PlatformScope Scope{Platform};
  HostCpuFixture Cpu{false};
  std::deque<Disk> Disks;
  EFI_RUNTIME_SERVICES MapServices{};
  int DeviceCount;

  Machine(int Count, Store Variables) : DeviceCount(Count) {
    Emulator::RuntimeServices::Install(Platform, Emulator::VariableStore::InMemory(RoomyLimits(), {}));
    Emulator::DevicePathProtocols::Install(Platform);
    UefiBootServicesTableBind(Platform.CoreImageHandle(), &Platform.SystemTable());
    UefiRuntimeServicesTableBind();
    DxeServicesTableBind();
    DevicePathLibBind();
    if (Variables == Store::Map) {
      gMapVariables.clear();
      MapServices = *gRT;
      MapServices.GetVariable = MapGetVariable;
      MapServices.SetVariable = MapSetVariable;
      MapServices.GetNextVariableName = MapGetNextVariableName;
      gRT = &MapServices;
    }
    for (int Index = 0; Index < DeviceCount; Index++) {
      Disk &Item = Disks.emplace_back();
      Item.Media.RemovableMedia = Index % 5 == 0;
      Item.Media.MediaPresent = TRUE;
      Item.Media.BlockSize = 512;
      Item.Protocol.Media = &Item.Media;
      // PciRoot(0)/Pci(Index / 8, Index % 8)/Sata(0)
      Item.Path = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,    0,    0, 0, 0x01, 0x01, 0x06, 0x00,
                   0,    0,    0x03, 0x12, 0x0A, 0x00, 0,    0,    0xFF, 0xFF, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
      Item.Path[16] = uint8_t(Index % 8);
      Item.Path[17] = uint8_t(Index / 8);
      EFI_HANDLE Handle = nullptr;
      Platform.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Item.Path.data());
      Platform.InstallProtocol(Handle, gEfiBlockIoProtocolGuid, &Item.Protocol);
    }
  }
  ~Machine() { gMapVariables.clear(); }

  // Replaces every boot option with DeviceCount auto-created ones for devices that are gone.
  void StoreStaleOptions() {
    UINTN Count = 0;
    BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
    for (UINTN Index = 0; Index < Count; Index++)
      BmDeleteLoadOptionVariable(Options[Index].OptionNumber, LoadOptionTypeBoot);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    // HardwareVendor(77777777-...) nodes, one per stale option.
    std::vector<uint8_t> Gone = {0x01, 0x04, 0x14, 0x00};
    Gone.resize(20, 0x77);
    Gone.insert(Gone.end(), {0x7F, 0xFF, 0x04, 0x00});
    for (int Index = 0; Index < DeviceCount; Index++) {
      Gone[4] = uint8_t(Index);
      Gone[5] = uint8_t(Index >> 8);
      BM_LOAD_OPTION Option;
      BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"UEFI Old",
                             reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Gone.data()),
                             reinterpret_cast<const UINT8 *>(&BmAutoCreatedOptionGuid), sizeof(EFI_GUID));
      BmAddLoadOptionVariable(&Option);
      BmFreeLoadOption(&Option);
    }
  }

  UINTN StoredCount() {
    UINTN Count = 0;
    BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return Count;
  }
};

void RefreshSteadyState(benchmark::State &State, Store Variables) {
  Machine Board(int(State.range(0)), Variables);
  BmRefreshAllBootOptions();  // stores the options once
  for (auto _ : State) BmRefreshAllBootOptions();
  State.counters["stored"] = double(Board.StoredCount());
}

void RefreshReplacingStaleOptions(benchmark::State &State, Store Variables) {
  Machine Board(int(State.range(0)), Variables);
  for (auto _ : State) {
    State.PauseTiming();
    Board.StoreStaleOptions();
    State.ResumeTiming();
    BmRefreshAllBootOptions();
  }
  State.counters["stored"] = double(Board.StoredCount());
}

void Sizes(benchmark::internal::Benchmark *Case) { Case->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(RefreshSteadyState, EmulatorStore, Store::Emulator)->Apply(Sizes);
BENCHMARK_CAPTURE(RefreshReplacingStaleOptions, EmulatorStore, Store::Emulator)->Apply(Sizes);
BENCHMARK_CAPTURE(RefreshSteadyState, InTestStore, Store::Map)->Apply(Sizes);
BENCHMARK_CAPTURE(RefreshReplacingStaleOptions, InTestStore, Store::Map)->Apply(Sizes);

}  // namespace

int main(int argc, char **argv) { return BenchmarkScaling::Main(argc, argv, 5); }
