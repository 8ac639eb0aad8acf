// ATA controllers: AHCI (one Sata node per port) and IDE (one Ata node per channel and device),
// each drive with block I/O and disk information carrying its IDENTIFY DEVICE data.
#include "Bus/Devices.h"

#include <IndustryStandard/Atapi.h>

namespace Emulator::Bus {

// ATA strings are space-padded and hold two characters per 16-bit word with the first one in
// the word's high byte, so byte 2k of the field is character 2k+1 and byte 2k+1 character 2k.
static void PutAtaString(uint8_t *Field, size_t Size, std::string_view Text) {
  for (size_t Index = 0; Index < Size; Index++) {
    const size_t Character = Index ^ 1;
    Field[Index] = Character < Text.size() ? static_cast<uint8_t>(Text[Character]) : ' ';
  }
}

std::array<uint8_t, 512> AtaIdentifyData(const AtaControllerModel::Drive &Drive) {
  std::array<uint8_t, 512> Data{};
  auto PutWord = [&Data](size_t Word, uint16_t Value) {
    Data[2 * Word] = static_cast<uint8_t>(Value);
    Data[2 * Word + 1] = static_cast<uint8_t>(Value >> 8);
  };
  const uint64_t Sectors = Drive.Disk.Device->BlockCount();
  PutWord(0, Drive.Disk.Settings.Removable ? 0x0080 : 0x0040);  // removable or fixed ATA device
  PutAtaString(&Data[OFFSET_OF(ATA_IDENTIFY_DATA, SerialNumber)], 20, Drive.Serial);
  PutAtaString(&Data[OFFSET_OF(ATA_IDENTIFY_DATA, FirmwareRevision)], 8, "1.0");
  PutAtaString(&Data[OFFSET_OF(ATA_IDENTIFY_DATA, ModelNumber)], 40, Drive.Model);
  PutWord(49, 0x0200);  // LBA supported
  const uint32_t Sectors28 = Sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(Sectors);
  PutWord(60, static_cast<uint16_t>(Sectors28));
  PutWord(61, static_cast<uint16_t>(Sectors28 >> 16));
  PutWord(80, 0x01F0);  // ATA-4 to ATA-8
  PutWord(83, 0x4400);  // 48-bit addressing supported
  PutWord(86, 0x0400);  // and enabled
  for (size_t Word = 0; Word < 4; Word++) PutWord(100 + Word, static_cast<uint16_t>(Sectors >> (16 * Word)));
  return Data;
}

namespace {

class AtaDriver : public PciControllerDriver<AtaControllerModel> {
 public:
  explicit AtaDriver(bool Ahci) : mAhci(Ahci) {}
  const char *Name() const override { return mAhci ? "AHCI" : "IDE"; }

 protected:
  bool Accepts(const AtaControllerModel &Function, uint32_t ClassCode) override {
    if (Function.Ahci != mAhci) return false;
    return mAhci ? ClassCode == 0x010601 : (ClassCode >> 8) == 0x0101;
  }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, AtaControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    for (const AtaControllerModel::Drive &Drive : Function.Drives) {
      PathBytes Path = Parent;
      if (mAhci) {
        SATA_DEVICE_PATH Node{};
        Node.HBAPortNumber = Drive.Port;
        Node.PortMultiplierPortNumber = 0xFFFF;  // attached to the port directly
        Node.Lun = 0;
        Path.Append(Node, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
      } else {
        ATAPI_DEVICE_PATH Node{};
        Node.PrimarySecondary = static_cast<uint8_t>(Drive.Port);
        Node.SlaveMaster = static_cast<uint8_t>(Drive.Device);
        Node.Lun = 0;
        Path.Append(Node, MESSAGING_DEVICE_PATH, MSG_ATAPI_DP);
      }
      ChildSpec Child = DiskChild(Bus, Path.Finish(), Drive.Disk);
      const auto Identify = AtaIdentifyData(Drive);
      auto Info = MakeDiskInfo(Bus, mAhci ? gEfiDiskInfoAhciInterfaceGuid : gEfiDiskInfoIdeInterfaceGuid, {},
                               std::vector<uint8_t>(Identify.begin(), Identify.end()));
      if (!mAhci) {
        Info->Ide = true;
        Info->IdeChannel = Drive.Port;
        Info->IdeDevice = Drive.Device;
      }
      Child.Protocols.push_back({&gEfiDiskInfoProtocolGuid, &Info->Protocol});
      Child.Keep.push_back(Info);
      Result.Children.push_back(std::move(Child));
    }
    return EFI_SUCCESS;
  }

 private:
  bool mAhci;
};

}  // namespace

std::unique_ptr<BusDriver> MakeAtaDriver(bool Ahci) { return std::make_unique<AtaDriver>(Ahci); }

}  // namespace Emulator::Bus
