// SD and eMMC host controllers: one SD(slot) or eMMC(slot) child per card with block I/O and
// disk information whose inquiry data is the card's CID register.
#include "Bus/Devices.h"

#include <IndustryStandard/Emmc.h>
#include <IndustryStandard/Sd.h>

namespace Emulator::Bus {

// The register keeps its least significant byte first, so a name field holds its first
// character in its highest byte.
std::array<uint8_t, 16> MakeCid(bool Emmc, uint8_t ManufacturerId, std::string_view Name, uint32_t Serial) {
  std::array<uint8_t, 16> Cid{};
  Cid[0] = 0x01;  // CRC7 not computed; bit 0 is always set
  const size_t SerialOffset = Emmc ? OFFSET_OF(EMMC_CID, ProductSerialNumber) : OFFSET_OF(SD_CID, ProductSerialNumber);
  for (size_t Index = 0; Index < 4; Index++) Cid[SerialOffset + Index] = static_cast<uint8_t>(Serial >> (8 * Index));
  const size_t NameOffset = Emmc ? OFFSET_OF(EMMC_CID, ProductName) : OFFSET_OF(SD_CID, ProductName);
  const size_t NameSize = Emmc ? 6 : 5;
  for (size_t Index = 0; Index < NameSize; Index++) {
    Cid[NameOffset + NameSize - 1 - Index] = Index < Name.size() ? static_cast<uint8_t>(Name[Index]) : ' ';
  }
  Cid[15] = ManufacturerId;
  return Cid;
}

namespace {

class SdDriver : public PciControllerDriver<SdControllerModel> {
 public:
  const char *Name() const override { return "SD host"; }

 protected:
  // Base class 08 (system peripheral), sub-class 05 (SD host controller).
  bool Accepts(const SdControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 8) == 0x0805; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, SdControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    for (const SdControllerModel::Card &Card : Function.Cards) {
      SD_DEVICE_PATH Node{};  // the eMMC node has the same layout
      Node.SlotNumber = Card.Slot;
      ChildSpec Child = DiskChild(
          Bus, PathBytes(Parent).Append(Node, MESSAGING_DEVICE_PATH, Function.Emmc ? MSG_EMMC_DP : MSG_SD_DP).Finish(),
          Card.Disk);
      auto Info =
          MakeDiskInfo(Bus, gEfiDiskInfoSdMmcInterfaceGuid, std::vector<uint8_t>(Card.Cid.begin(), Card.Cid.end()), {});
      Child.Protocols.push_back({&gEfiDiskInfoProtocolGuid, &Info->Protocol});
      Child.Keep.push_back(Info);
      Result.Children.push_back(std::move(Child));
    }
    return EFI_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<BusDriver> MakeSdDriver() { return std::make_unique<SdDriver>(); }

}  // namespace Emulator::Bus
