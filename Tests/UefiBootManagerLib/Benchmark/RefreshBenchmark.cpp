// BmRefreshAllBootOptions on a platform with 100 bootable devices and 100 stored boot options:
// the steady state (every stored option matches its device) and the turnover (every stored
// option is a stale auto-created one: 100 deletions and 100 additions).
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

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

constexpr int DeviceCount = 100;

struct Disk {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  std::vector<uint8_t> Path;
};

// A platform with DeviceCount SATA disks behind PCI bridges (a fifth of them removable).
struct Machine {
  Emulator::Platform Platform;
  Emulator::PlatformScope Scope{Platform};
  HostCpuFixture Cpu{false};
  std::deque<Disk> Disks;

  Machine() {
    Emulator::RuntimeServices::Install(Platform, Emulator::VariableStore::InMemory({}, {}));
    Emulator::DevicePathProtocols::Install(Platform);
    UefiBootServicesTableBind(Platform.CoreImageHandle(), &Platform.SystemTable());
    UefiRuntimeServicesTableBind();
    DxeServicesTableBind();
    DevicePathLibBind();
    for (int Index = 0; Index < DeviceCount; Index++) {
      Disk &Item = Disks.emplace_back();
      Item.Media.RemovableMedia = Index % 5 == 0;
      Item.Media.MediaPresent = TRUE;
      Item.Media.BlockSize = 512;
      Item.Protocol.Media = &Item.Media;
      Item.Path = {0x02,
                   0x01,
                   0x0C,
                   0x00,
                   0xD0,
                   0x41,
                   0x03,
                   0x0A,
                   0,
                   0,
                   0,
                   0,  // PciRoot(0)
                   0x01,
                   0x01,
                   0x06,
                   0x00,
                   uint8_t(Index % 8),
                   uint8_t(Index / 8),  // Pci
                   0x03,
                   0x12,
                   0x0A,
                   0x00,
                   0,
                   0,
                   0xFF,
                   0xFF,
                   0,
                   0,  // Sata(0)
                   0x7F,
                   0xFF,
                   0x04,
                   0x00};
      EFI_HANDLE Handle = nullptr;
      Platform.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Item.Path.data());
      Platform.InstallProtocol(Handle, gEfiBlockIoProtocolGuid, &Item.Protocol);
    }
  }

  // Replaces every boot option with DeviceCount auto-created ones for devices that are gone.
  void StoreStaleOptions() {
    UINTN Count = 0;
    BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
    for (UINTN Index = 0; Index < Count; Index++)
      BmDeleteLoadOptionVariable(Options[Index].OptionNumber, LoadOptionTypeBoot);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    std::vector<uint8_t> Gone = {0x01, 0x04, 0x14, 0x00};
    Gone.resize(20, 0x77);
    Gone.insert(Gone.end(), {0x7F, 0xFF, 0x04, 0x00});
    for (int Index = 0; Index < DeviceCount; Index++) {
      Gone[4] = uint8_t(Index);
      BM_LOAD_OPTION Option;
      BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"UEFI Old",
                             reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Gone.data()),
                             reinterpret_cast<const UINT8 *>(&BmAutoCreatedOptionGuid), sizeof(EFI_GUID));
      BmAddLoadOptionVariable(&Option);
      BmFreeLoadOption(&Option);
    }
  }
};

void RefreshSteadyState(benchmark::State &State) {
  Machine Board;
  BmRefreshAllBootOptions();  // stores the 100 options once
  for (auto _ : State) BmRefreshAllBootOptions();
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
  State.counters["stored"] = double(Count);
  BmFreeLoadOptions(Options, Count);
}
BENCHMARK(RefreshSteadyState)->Unit(benchmark::kMillisecond);

void RefreshReplacingStaleOptions(benchmark::State &State) {
  Machine Board;
  for (auto _ : State) {
    State.PauseTiming();
    Board.StoreStaleOptions();
    State.ResumeTiming();
    BmRefreshAllBootOptions();
  }
}
BENCHMARK(RefreshReplacingStaleOptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
