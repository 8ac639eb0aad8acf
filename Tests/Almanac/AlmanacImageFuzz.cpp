// libFuzzer target for Almanac's image validation: the input is a DXE raw section, or, when it
// starts with 'P', a 2-byte length, that many bytes of DXE section, and the rest as the PEI
// hand-off block. An image the entry accepts is then walked with every getter and enumerator,
// so that any read outside the images shows up under AddressSanitizer.
#include "AlmanacFirmware.h"

#include <HostCpuFixture.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Exercise(AlmanacFirmware &Firmware) {
  auto *Pcd = static_cast<PCD_PROTOCOL *>(Firmware.Find(gPcdProtocolGuid));
  auto *Info = static_cast<GET_PCD_INFO_PROTOCOL *>(Firmware.Find(gPcdInfoProtocolGuid));
  if (Pcd == nullptr || Info == nullptr) return;
  UINTN Token = 0;
  for (int Steps = 0; Steps < 4096 && Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS; Steps++) {
    switch (Pcd->GetSize(Token)) {
      case 1: Pcd->Get8(Token); break;
      case 2: Pcd->Get16(Token); break;
      case 4: Pcd->Get32(Token); break;
      case 8: Pcd->Get64(Token); break;
      default: Pcd->GetPtr(Token); break;
    }
    EFI_PCD_INFO Result{};
    if (Info->GetInfo(Token, &Result) == EFI_SUCCESS && Result.PcdName != nullptr) {
      Firmware.SystemTable()->BootServices->FreePool(Result.PcdName);
    }
  }
  const EFI_GUID *Space = nullptr;
  for (int Steps = 0; Steps < 256 && Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS; Steps++) {
    UINTN Number = 0;
    for (int Inner = 0; Inner < 256 && Pcd->GetNextToken(Space, &Number) == EFI_SUCCESS; Inner++) {
      EFI_PCD_INFO Result{};
      if (Info->GetInfoEx(Space, Number, &Result) == EFI_SUCCESS && Result.PcdName != nullptr) {
        Firmware.SystemTable()->BootServices->FreePool(Result.PcdName);
      }
    }
  }
  Pcd->SetSku(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static HostCpuFixture Cpu(false);
  AlmanacFirmware Firmware;
  std::vector<uint8_t> Dxe(Data, Data + Size);
  if (Size >= 3 && Data[0] == 'P') {
    size_t Length = std::min<size_t>(Data[1] | (Data[2] << 8), Size - 3);
    Dxe.assign(Data + 3, Data + 3 + Length);
    Firmware.AddDatabaseHob(std::vector<uint8_t>(Data + 3 + Length, Data + Size));
  }
  // A vital-product-data region large enough for the seeds' VPD tokens.
  Firmware.Sections = {Dxe, std::vector<uint8_t>(4096, 0x5A)};
  Cpu.RunAndCatchHalt([&] {
    if (Firmware.StartDriver() == EFI_SUCCESS) Exercise(Firmware);
  });
  return 0;
}
