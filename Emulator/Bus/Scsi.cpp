// SCSI controllers: one Scsi(target,lun) child per target with block I/O and disk information
// carrying its standard INQUIRY data.
#include "Bus/Devices.h"

#include <IndustryStandard/Scsi.h>

namespace Emulator::Bus {

// Builds a 96-byte INQUIRY response from a target's settings and names, and publishes it through
// the driver below. When a controller is accepted, StartOn makes a disk child for each target,
// attaches the response as disk information and hands the child over in Result.
std::array<uint8_t, 96> ScsiInquiryData(const ScsiControllerModel::Target &Target) {
  std::array<uint8_t, 96> Data{};
  auto PutText = [&Data](size_t Offset, size_t Size, std::string_view Text) {
    for (size_t Index = 0; Index < Size; Index++) {
      // Text longer than its field is cut and shorter text is padded with spaces, with no
      // terminating zero: "ABC" in an 8-byte field is followed by five spaces.
      Data[Offset + Index] = Index < Text.size() ? static_cast<uint8_t>(Text[Index]) : ' ';
    }
  };
  Data[0] = 0x00;                                          // direct-access block device
  Data[1] = Target.Disk.Settings.Removable ? 0x80 : 0x00;  // removable medium bit
  Data[2] = 0x05;                                          // SPC-3
  Data[3] = 0x02;                                          // response data format
  // Counts only the bytes after this one: 96 - 5 = 91.
  Data[4] = static_cast<uint8_t>(Data.size() - 5);         // additional length
  PutText(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, VendorIdentification), 8, Target.Vendor);
  PutText(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, ProductIdentification), 16, Target.Product);
  PutText(OFFSET_OF(EFI_SCSI_INQUIRY_DATA, ProductRevisionLevel), 4, Target.Revision);
  return Data;
}

namespace {

class ScsiDriver : public PciControllerDriver<ScsiControllerModel> {
 public:
  const char *Name() const override { return "SCSI"; }

 protected:
  // The shift drops the programming interface byte, so 0x010000 and 0x010001 both match.
  bool Accepts(const ScsiControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 8) == 0x0100; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, ScsiControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    for (const ScsiControllerModel::Target &Target : Function.Targets) {
      SCSI_DEVICE_PATH Node{};
      Node.Pun = Target.Pun;
      Node.Lun = Target.Lun;
      // Appending to a copy of Parent gives each target's path only its own node.
      ChildSpec Child =
          DiskChild(Bus, PathBytes(Parent).Append(Node, MESSAGING_DEVICE_PATH, MSG_SCSI_DP).Finish(), Target.Disk);
      const auto Inquiry = ScsiInquiryData(Target);
      auto Info =
          MakeDiskInfo(Bus, gEfiDiskInfoScsiInterfaceGuid, std::vector<uint8_t>(Inquiry.begin(), Inquiry.end()), {});
      Child.Protocols.push_back({&gEfiDiskInfoProtocolGuid, &Info->Protocol});
      // The protocol entry above is just a pointer into Info, so the child must hold Info too.
      Child.Keep.push_back(Info);
      Result.Children.push_back(std::move(Child));
    }
    return EFI_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<BusDriver> MakeScsiDriver() { return std::make_unique<ScsiDriver>(); }

}  // namespace Emulator::Bus
