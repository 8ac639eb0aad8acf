// libFuzzer target for the maintenance manager's walks over console-variable paths. Any bytes
// that the checked reader accepts as a path are handed to the walks that the COM port menu
// runs over ConIn, ConOut and ErrOut; the walks must stay inside the path and the ports' own
// paths, and leave every path the same size and still well formed.
#include "BootMaintenanceManager.h"

#include <FakeBootServices.h>
#include <Library/MemoryAllocationLib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// PciRoot(0)/Pci(9,0)/Acpi(PNP0501,Uid)/Uart(115200,8,N,1) as pool bytes.
EFI_DEVICE_PATH_PROTOCOL *PortPath(uint32_t Uid) {
  std::vector<uint8_t> Path = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0)
                               0x01, 0x01, 6,  0, 0,    9,                             // Pci(9,0)
                               0x02, 0x01, 12, 0, 0xD0, 0x41, 0x01, 0x05};             // Acpi(PNP0501)
  for (int Shift = 0; Shift < 32; Shift += 8) Path.push_back(uint8_t(Uid >> Shift));
  const uint8_t Uart[] = {0x03, 0x0E, 19, 0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1};
  Path.insert(Path.end(), Uart, Uart + sizeof(Uart));
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Path.size(), Path.data()));
}

bool StillWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  DevicePathView View = DevicePathView::FromBuffer(Path, Size, DevicePathEndLength::AtLeastHeader);
  return View && View.Size() == Size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Only what the checked reader accepts reaches the walks, as from a variable.
  DevicePathView Input = DevicePathView::FromBuffer(Data, Size, DevicePathEndLength::AtLeastHeader);
  if (!Input) return 0;
  FakeBootServices Boot;
  // A private copy of exactly the path, so that reads past it are caught.
  const size_t PathSize = Input.Size();
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(std::malloc(PathSize));
  std::memcpy(Path, Data, PathSize);

  const uint32_t Uids[] = {0, 1, 3};
  for (uint32_t Uid : Uids) {
    BmmMenuEntry *Entry = BmmCreateMenuEntry(BmmTerminalContextKind);
    Check(Entry != nullptr);
    Entry->OptionNumber = Uid;
    BmmTerminalContextOf(Entry)->DevicePath = PortPath(Uid);
    BmmAppendMenuEntry(&ComPortMenu, Entry);
  }
  const size_t PortSize =
      DevicePathView::FromPointer(BmmTerminalContextOf(BmmGetMenuEntry(0, &ComPortMenu))->DevicePath).Size();

  BmmTakeUartFromVariable(Path);
  (void)BmmIsComTerminalPath(Path);
  for (UINTN Index = 0; Index < ComPortMenu.MenuNumber; Index++) {
    TerminalContext *Terminal = BmmTerminalContextOf(BmmGetMenuEntry(Index, &ComPortMenu));
    Check(StillWellFormed(Terminal->DevicePath, PortSize));
    (void)BmmMatchDevicePaths(Path, Terminal->DevicePath);
    (void)BmmMatchDevicePaths(Terminal->DevicePath, Path);
  }
  BmmUpdateUartNodes(Path, FALSE);
  Check(StillWellFormed(Path, PathSize));
  BmmUpdateUartNodes(Path, TRUE);
  Check(StillWellFormed(Path, PathSize));

  BmmFreeMenu(&ComPortMenu);
  std::free(Path);
  return 0;
}
