// Identify, inquiry, CID and descriptor data read back byte for byte through the protocols the
// boot manager's description handlers use; NVMe pass-thru; block I/O transfers and checks.
#include "BusFixture.h"

#include <IndustryStandard/Nvme.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/UsbIo.h>

#include <array>
#include <cstring>

namespace BusTest {

namespace {

// Copies the bytes into a string by length rather than to a terminator, so EXPECT_EQ compares
// embedded zeros too and prints both sides when they differ. Data must hold at least Size bytes.
std::string Bytes(const uint8_t *Data, size_t Size) { return std::string(reinterpret_cast<const char *>(Data), Size); }

class DeviceData : public BusFixture {
 protected:
  // Builds seven controllers on root bridge 0 and connects them before each test body. A failed
  // ASSERT_EQ here ends the set-up, and GoogleTest then does not run the body. The numbers in the
  // text are repeated in the path constants and in the expected bytes below, so a change here
  // needs the same change there.
  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_EQ(Build(R"(
[[device]]
kind = "ahci"
device = 0x1F
function = 2
drives = [{ port = 0, model = "QEMU HARDDISK", serial = "QM00001", memory = 0x100000 }]

[[device]]
kind = "ata"
device = 0x01
drives = [{ channel = 0, device = 1, model = "IDE  Disk", serial = "ABC", memory = 0x10000 }]

[[device]]
kind = "scsi"
device = 0x02
targets = [{ vendor = "ACME", product = "SuperDisk", revision = "2.1", memory = 0x10000, removable = true }]

[[device]]
kind = "sd"
device = 0x07
cards = [{ manufacturer-id = 0x1B, name = "EB1QT", serial = 0xA1B2C3D4, memory = 0x10000 }]

[[device]]
kind = "emmc"
device = 0x08
cards = [{ name = "MMC32G", memory = 0x10000 }]

[[device]]
kind = "nvme"
device = 0x04
vendor-id = 0x144D
model = "Samsung SSD 980"
serial = "S64DNF0R123456"
namespaces = [{ id = 2, memory = 0x20000 }, { id = 5, memory = 0x10000, block-size = 4096, eui64 = 0x0011223344556677 }]

[[device]]
kind = "usb"
device = 0x05
devices = [{ port = 3, vendor-id = 0x0781, product-id = 0x5567, manufacturer = "SanDisk", product = "Cruzer Blade", serial = "4C5300", strings = [{ language = 0x0407, product = "Cruzer Klinge" }], memory = 0x10000 }]
)"),
              "");
    // The disks, namespaces and USB devices get their handles only when their controllers are
    // connected; without this step the path lookups below would return null.
    ConnectAll();
  }

  // Returns null both when no handle has the path and when that handle lacks the protocol.
  EFI_DISK_INFO_PROTOCOL *DiskInfo(const char *Path) {
    return ProtocolAt<EFI_DISK_INFO_PROTOCOL>(Path, gEfiDiskInfoProtocolGuid);
  }
};

// These must match the text in SetUp: device 0x1F, function 2 and drive port 0 give
// Pci(0x1F,0x2)/Sata(0x0,...). The 0xFFFF in the Sata node means that the disk is attached
// directly, with no port multiplier.
constexpr const char *AhciDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const char *IdeDisk = "PciRoot(0x0)/Pci(0x1,0x0)/Ata(Primary,Slave,0x0)";
constexpr const char *NvmeController = "PciRoot(0x0)/Pci(0x4,0x0)";
constexpr const char *UsbStick = "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x3,0x0)";

// ATA strings come back with each pair of characters swapped, space-padded to the field size.
TEST_F(DeviceData, AtaIdentifyHoldsSwappedModelAndSerial) {
  // The expected strings are written as stored. "QEMU HARDDISK" is padded to an even length and
  // split into QE, MU, " H", AR, DD, IS, "K "; swapping each pair gives "EQUMH RADDSI K", 14
  // characters, and 26 spaces fill the field to 40. "ABC" becomes "BA C" in the same way, with 16
  // more spaces to reach 20.
  struct Case {
    const char *Path;
    const EFI_GUID *Interface;
    std::string Model;   // 40 bytes as stored
    std::string Serial;  // 20 bytes as stored
  } Cases[] = {
      {AhciDisk, &gEfiDiskInfoAhciInterfaceGuid, "EQUMH RADDSI K" + std::string(26, ' '),
       "MQ0000 1" + std::string(12, ' ')},
      {IdeDisk, &gEfiDiskInfoIdeInterfaceGuid, "DI ED si k" + std::string(30, ' '), "BA C" + std::string(16, ' ')},
  };
  for (const Case &Item : Cases) {
    EFI_DISK_INFO_PROTOCOL *Info = DiskInfo(Item.Path);
    ASSERT_NE(Info, nullptr) << Item.Path;
    EXPECT_EQ(std::memcmp(&Info->Interface, Item.Interface, sizeof(EFI_GUID)), 0) << Item.Path;
    // The 16 bytes beyond the 512 of identify data are a guard: they are filled with 0xA5 and must
    // still hold it after the call.
    uint8_t Identify[512 + 16];
    std::memset(Identify, 0xA5, sizeof(Identify));
    // Size goes in as the room in the buffer and comes back as the length of the data.
    UINT32 Size = 512;
    ASSERT_EQ(Info->Identify(Info, Identify, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, 512u);
    // In ATA identify data the model starts at word 27, which is byte 54, and the serial number at
    // word 10, which is byte 20.
    EXPECT_EQ(Bytes(Identify + 54, 40), Item.Model) << Item.Path;
    EXPECT_EQ(Bytes(Identify + 20, 20), Item.Serial) << Item.Path;
    EXPECT_EQ(Identify[512], 0xA5) << "wrote past the buffer";
    // Inquiry data belongs to SCSI and card devices. The buffer is larger than 96 bytes, so the
    // refusal comes from the kind of disk and not from a lack of room.
    UINT32 Inquiry = 96;
    EXPECT_EQ(Info->Inquiry(Info, Identify, &Inquiry), EFI_NOT_FOUND);
  }
  // The capacity words agree with the disk: 0x100000 bytes = 2048 sectors.
  EFI_DISK_INFO_PROTOCOL *Info = DiskInfo(AhciDisk);
  uint8_t Identify[512];
  UINT32 Size = sizeof(Identify);
  ASSERT_EQ(Info->Identify(Info, Identify, &Size), EFI_SUCCESS);
  // Words 60 and 61 hold the 28-bit sector count, low word first. Word 100, checked next, is the
  // lowest word of the 48-bit count; 2048 fits in it, so both fields must give the same number.
  EXPECT_EQ(Identify[120] | Identify[121] << 8 | Identify[122] << 16 | Identify[123] << 24, 2048);
  EXPECT_EQ(Identify[200] | Identify[201] << 8, 2048);
}

TEST_F(DeviceData, DiskInfoBufferTooSmallAndWhichIde) {
  EFI_DISK_INFO_PROTOCOL *Info = DiskInfo(AhciDisk);
  uint8_t Small[100];
  UINT32 Size = sizeof(Small);
  // The call fails but still reports the size it needs, so a caller can allocate 512 bytes and ask
  // again.
  EXPECT_EQ(Info->Identify(Info, Small, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 512u);
  // Both start at 9, which is neither expected answer, so the later 0 and 1 can only have been
  // written by the call.
  UINT32 Channel = 9, Device = 9;
  EXPECT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_UNSUPPORTED);
  Info = DiskInfo(IdeDisk);
  // The ATA drive was declared with channel 0 and device 1, the same pair its path shows as
  // Primary,Slave. The AHCI disk above has no such position to report.
  EXPECT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_SUCCESS);
  EXPECT_EQ(Channel, 0u);
  EXPECT_EQ(Device, 1u);
}

TEST_F(DeviceData, ScsiInquiryAndCardIdentification) {
  // The target in SetUp names neither a target number nor a LUN, so both come out as 0 in the
  // path.
  EFI_DISK_INFO_PROTOCOL *Info = DiskInfo("PciRoot(0x0)/Pci(0x2,0x0)/Scsi(0x0,0x0)");
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::memcmp(&Info->Interface, &gEfiDiskInfoScsiInterfaceGuid, sizeof(EFI_GUID)), 0);
  uint8_t Inquiry[96];
  UINT32 Size = sizeof(Inquiry);
  ASSERT_EQ(Info->Inquiry(Info, Inquiry, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 96u);
  // Byte 0 holds the peripheral type, where 0 is a direct-access disk. The removable flag is the
  // top bit of byte 1, hence 0x80.
  EXPECT_EQ(Inquiry[0], 0x00);
  EXPECT_EQ(Inquiry[1], 0x80);  // removable
  // The three names are fixed-width fields of 8, 16 and 4 bytes, padded with spaces and without a
  // terminator; "2.1" therefore reads back as "2.1 ".
  EXPECT_EQ(Bytes(Inquiry + 8, 8), "ACME    ");
  EXPECT_EQ(Bytes(Inquiry + 16, 16), "SuperDisk       ");
  EXPECT_EQ(Bytes(Inquiry + 32, 4), "2.1 ");

  // The CID comes back lowest byte first, which reverses the product name: "EB1QT" is stored as
  // "TQ1BE". SetUp gives the eMMC card no manufacturer id, so the 0x03 expected for it is that
  // kind's default.
  struct Case {
    const char *Path;
    std::string Name;  // as stored: last character first
    uint8_t Manufacturer;
  } Cards[] = {
      {"PciRoot(0x0)/Pci(0x7,0x0)/SD(0x0)", "TQ1BE", 0x1B},
      {"PciRoot(0x0)/Pci(0x8,0x0)/eMMC(0x0)", "G23CMM", 0x03},
  };
  for (const Case &Card : Cards) {
    Info = DiskInfo(Card.Path);
    ASSERT_NE(Info, nullptr) << Card.Path;
    EXPECT_EQ(std::memcmp(&Info->Interface, &gEfiDiskInfoSdMmcInterfaceGuid, sizeof(EFI_GUID)), 0);
    uint8_t Cid[16];
    Size = sizeof(Cid);
    ASSERT_EQ(Info->Inquiry(Info, Cid, &Size), EFI_SUCCESS);
    // An SD product name has five characters and an eMMC name six. Both end at byte 12, so the
    // shorter one starts at byte 8 and the longer at byte 7; the length of the expected name picks
    // the offset.
    EXPECT_EQ(Bytes(Cid + (Card.Name.size() == 5 ? 8 : 7), Card.Name.size()), Card.Name) << Card.Path;
    // The manufacturer id is the top byte of the register, which in this order is the last of the
    // 16.
    EXPECT_EQ(Cid[15], Card.Manufacturer);
  }
  uint8_t Cid[16];
  Size = sizeof(Cid);
  Info = DiskInfo("PciRoot(0x0)/Pci(0x7,0x0)/SD(0x0)");
  ASSERT_EQ(Info->Inquiry(Info, Cid, &Size), EFI_SUCCESS);
  // The serial 0xA1B2C3D4 takes bytes 3 to 6, low byte first, which gives D4 C3 B2 A1.
  EXPECT_EQ(Bytes(Cid + 3, 4), Bytes(std::array<uint8_t, 4>{0xD4, 0xC3, 0xB2, 0xA1}.data(), 4));  // serial
}

// The command the boot manager's NVMe description sends, and what comes back.
TEST_F(DeviceData, NvmeIdentifyControllerAsTheBootManagerAsks) {
  // The pass-thru protocol sits on the controller's handle; a namespace is chosen by its id in
  // each call.
  auto *PassThru = ProtocolAt<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(NvmeController, gEfiNvmExpressPassThruProtocolGuid);
  ASSERT_NE(PassThru, nullptr);
  EFI_NVM_EXPRESS_COMMAND Command{};
  Command.Cdw0.Opcode = NVME_ADMIN_IDENTIFY_CMD;
  Command.Nsid = 0;
  // For an identify command this value selects what is described: 1 asks for the controller, so
  // Nsid stays 0, and 0 asks for the namespace named in Nsid.
  Command.Cdw10 = 1;
  Command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  // The 0xEE fill makes any byte that the command leaves unwritten stand out in the comparisons.
  std::vector<uint8_t> Data(4096, 0xEE);
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  // The timeout counts units of 100 ns, so this is 5 seconds.
  Packet.CommandTimeout = 50000000;
  Packet.TransferBuffer = Data.data();
  Packet.TransferLength = 4096;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  // A null event makes the call blocking, so the data and the completion can be read as soon as it
  // returns.
  ASSERT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_SUCCESS);
  // Unlike ATA strings, these are stored in reading order. The model has 15 characters and 25
  // spaces fill the 40-byte field; the serial has 14 and takes 6 spaces.
  EXPECT_EQ(Bytes(Data.data() + 24, 40), "Samsung SSD 980" + std::string(25, ' '));
  EXPECT_EQ(Bytes(Data.data() + 4, 20), "S64DNF0R123456      ");
  EXPECT_EQ(Data[0] | Data[1] << 8, 0x144D);
  // Namespaces 2 and 5 exist, so the value is 5 even though there are only two of them.
  EXPECT_EQ(Data[516], 5);  // highest namespace id

  // Identify namespace 5: 0x10000 bytes in 4096-byte blocks.
  Command.Cdw10 = 0;
  Command.Nsid = 5;
  ASSERT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_SUCCESS);
  // The namespace size counts blocks: 0x10000 / 4096 = 16.
  EXPECT_EQ(Data[0], 16);
  EXPECT_EQ(Data[128 + 2], 12);  // LBA data size 2^12
  // The EUI-64's octets in their order, the first (the eui64 number's top byte) at byte 120.
  EXPECT_EQ(Bytes(Data.data() + 120, 8),
            Bytes(std::array<uint8_t, 8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}.data(), 8));
  // Ids 2 and 5 exist but 3 does not. The packet itself is well formed, so the command reaches the
  // controller and fails there, and the reason is left as a nonzero status in DW3 of the
  // completion.
  Command.Nsid = 3;
  EXPECT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_DEVICE_ERROR);
  EXPECT_NE(Completion.DW3, 0u);

  Packet.TransferLength = 512;  // too short for identify data
  Command.Cdw10 = 1;
  EXPECT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_BAD_BUFFER_SIZE);
  // The packet's length is rewritten to the size that identify data needs, as a hint for a second
  // try.
  EXPECT_EQ(Packet.TransferLength, 4096u);
  Packet.NvmeCmd = nullptr;
  EXPECT_EQ(PassThru->PassThru(PassThru, 0, &Packet, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DeviceData, NvmeNamespacesAndTheirPaths) {
  auto *PassThru = ProtocolAt<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(NvmeController, gEfiNvmExpressPassThruProtocolGuid);
  std::vector<UINT32> Walk;
  // 0xFFFFFFFF asks for the first namespace. Each call replaces Id with the next id, and the loop
  // ends when the call after the last one fails.
  UINT32 Id = 0xFFFFFFFF;
  while (PassThru->GetNextNamespace(PassThru, &Id) == EFI_SUCCESS) Walk.push_back(Id);
  EXPECT_EQ(Walk, (std::vector<UINT32>{2, 5}));
  // The walk can only go on from an id that exists. Here 4 lies between 2 and 5 but names no
  // namespace, so it is refused instead of being rounded up to 5.
  Id = 4;
  EXPECT_EQ(PassThru->GetNextNamespace(PassThru, &Id), EFI_INVALID_PARAMETER);

  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  // On success the node is allocated for the caller, who has to free it, as is done below with
  // FreePool.
  ASSERT_EQ(PassThru->BuildDevicePath(PassThru, 5, &Node), EFI_SUCCESS);
  EXPECT_EQ(Emulator::Bus::PathText(Node), "NVMe(0x5,00-11-22-33-44-55-66-77)");
  // The node holds the octets as the identify data does.
  EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(Node) + 8, 8),
            Bytes(std::array<uint8_t, 8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}.data(), 8));
  // GetNamespace is the inverse of BuildDevicePath, so the node built for id 5 must lead back to
  // 5.
  UINT32 Back = 0;
  EXPECT_EQ(PassThru->GetNamespace(PassThru, Node, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 5u);
  Machine.FreePool(Node);
  EXPECT_EQ(PassThru->BuildDevicePath(PassThru, 7, &Node), EFI_NOT_FOUND);

  // The namespace's path leads back to the controller with its namespace node remaining, which
  // is how the boot manager finds the pass-thru for a namespace.
  EFI_HANDLE Namespace = HandleAt("PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x2,00-00-00-00-00-00-00-00)");
  ASSERT_NE(Namespace, nullptr);
  auto *Path = Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Namespace, gEfiDevicePathProtocolGuid);
  // LocateDevicePath moves the pointer it is given past the part of the path that it matched, so
  // it works on a copy. What remains must be the NVMe namespace node alone.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Bs.LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, HandleAt(NvmeController));
  EXPECT_EQ(Remaining->Type, MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Remaining->SubType, MSG_NVME_NAMESPACE_DP);
}

TEST_F(DeviceData, NvmeIoCommandsReachTheNamespaceDisk) {
  auto *PassThru = ProtocolAt<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(NvmeController, gEfiNvmExpressPassThruProtocolGuid);
  EFI_NVM_EXPRESS_COMMAND Command{};
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  // Namespace 2 has no block-size in SetUp and uses 512-byte blocks, so 1024 bytes make two
  // blocks.
  std::vector<uint8_t> Data(1024, 0x5A);
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{};
  Packet.TransferBuffer = Data.data();
  Packet.TransferLength = 1024;
  Packet.QueueType = NVME_IO_QUEUE;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  Command.Cdw0.Opcode = NVME_IO_WRITE_OPC;
  Command.Cdw10 = 10;  // LBA 10
  // The block count in this field is zero-based: 1 means two blocks, which matches the transfer
  // length.
  Command.Cdw12 = 1;   // two blocks
  ASSERT_EQ(PassThru->PassThru(PassThru, 2, &Packet, nullptr), EFI_SUCCESS);
  auto *BlockIo = ProtocolAt<EFI_BLOCK_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x2,00-00-00-00-00-00-00-00)",
                                                    gEfiBlockIoProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  uint8_t Block[512];
  // Reads LBA 11, the second of the two blocks written at LBA 10. Finding 0x5A there shows that
  // the whole transfer arrived and that block I/O and pass-thru use the same disk.
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 11, sizeof(Block), Block), EFI_SUCCESS);
  EXPECT_EQ(Block[0], 0x5A);
  // 0x20000 / 512 = 256 blocks, numbered 0 to 255, so a two-block write at 255 would need block
  // 256.
  Command.Cdw10 = 255;  // the last block of 256, but two asked for
  EXPECT_EQ(PassThru->PassThru(PassThru, 2, &Packet, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(DeviceData, UsbDescriptorsAndStrings) {
  auto *UsbIo = ProtocolAt<EFI_USB_IO_PROTOCOL>(UsbStick, gEfiUsbIoProtocolGuid);
  ASSERT_NE(UsbIo, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device), EFI_SUCCESS);
  // Values of two bytes are stored low byte first: vendor 0x0781 reads 0x81, 0x07 and product
  // 0x5567 reads 0x67, 0x55. The 1, 2, 3 near the end are the string indices of manufacturer,
  // product and serial number, which the string cases below use.
  const uint8_t ExpectedDevice[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x81, 0x07, 0x67, 0x55, 0x00, 0x01, 1, 2, 3, 1};
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&Device), 18), Bytes(ExpectedDevice, 18));

  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  ASSERT_EQ(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface), EFI_SUCCESS);
  // Two endpoints, then class 8 (mass storage), subclass 6 (SCSI commands) and protocol 0x50
  // (bulk-only transport).
  const uint8_t ExpectedInterface[9] = {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0};
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&Interface), 9), Bytes(ExpectedInterface, 9));
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoint{};
  // Endpoints are asked for by position from 0, so 1 is the second and last. Its address 0x02 has
  // the top bit clear, which marks an OUT endpoint.
  EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 1, &Endpoint), EFI_SUCCESS);
  EXPECT_EQ(Endpoint.EndpointAddress, 0x02);
  EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 2, &Endpoint), EFI_NOT_FOUND);

  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  ASSERT_EQ(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize), EFI_SUCCESS);
  // The table size is in bytes: two language ids of two bytes each. US English, 0x0409, comes
  // first and the German entry from SetUp follows.
  ASSERT_EQ(TableSize, 4);
  EXPECT_EQ(Languages[0], 0x0409);
  EXPECT_EQ(Languages[1], 0x0407);

  // A string missing in one language is not replaced by the English one: the German entry gives
  // only a product, so index 1 fails there although it exists in English.
  struct Case {
    UINT16 Language;
    UINT8 Index;
    EFI_STATUS Status;
    std::u16string Text;
  } Cases[] = {
      {0x0409, 1, EFI_SUCCESS, u"SanDisk"}, {0x0409, 2, EFI_SUCCESS, u"Cruzer Blade"},
      {0x0409, 3, EFI_SUCCESS, u"4C5300"},  {0x0407, 2, EFI_SUCCESS, u"Cruzer Klinge"},
      {0x0407, 1, EFI_NOT_FOUND, u""},  // not given in German
      {0x040C, 2, EFI_NOT_FOUND, u""},  // a language the device lacks
      {0x0409, 0, EFI_NOT_FOUND, u""},  // index 0 is the language table
      {0x0409, 9, EFI_NOT_FOUND, u""},
  };
  for (const Case &Item : Cases) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, Item.Language, Item.Index, &Text), Item.Status)
        << Item.Language << "/" << int(Item.Index);
    if (Item.Status == EFI_SUCCESS) {
      ASSERT_NE(Text, nullptr);
      EXPECT_TRUE(std::u16string(Text) == Item.Text);
      // A string that was returned belongs to the caller and is freed here; the failed cases
      // return none.
      Machine.FreePool(Text);
    }
  }
}

// A device without strings: every string read fails, as the boot manager's USB description
// must then fall through to the later handlers.
TEST_F(BusFixture, UsbDeviceWithoutStrings) {
  ASSERT_EQ(
      Build("[[device]]\nkind = \"usb\"\ndevice = 5\ndevices = [{ port = 2, no-strings = true, memory = 4096 }]\n"),
      "");
  ConnectAll();
  auto *UsbIo = ProtocolAt<EFI_USB_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x5,0x0)/USB(0x2,0x0)", gEfiUsbIoProtocolGuid);
  ASSERT_NE(UsbIo, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device), EFI_SUCCESS);
  // Index 0 in a device descriptor means that there is no such string.
  const UINT8 Indices[] = {Device.StrManufacturer, Device.StrProduct, Device.StrSerialNumber};
  for (UINT8 Index : Indices) {
    EXPECT_EQ(Index, 0);
    CHAR16 *Text = nullptr;
    EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0409, Index, &Text), EFI_NOT_FOUND);
  }
  UINT16 *Languages = nullptr;
  // Starts at a nonzero value so that the 0 expected below must come from the call, which succeeds
  // with an empty table.
  UINT16 Size = 9;
  ASSERT_EQ(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 0);
  // Giving a product name together with no-strings is a contradiction and is refused with a
  // message. Device 6 is used because slot 5 already holds the first controller.
  EXPECT_NE(
      Build(
          "[[device]]\nkind = \"usb\"\ndevice = 6\ndevices = [{ no-strings = true, product = \"x\", memory = 4096 }]\n")
          .find("a device without strings names none"),
      std::string::npos);
}

// The same descriptors over the wire: GET_DESCRIPTOR for the configuration returns the whole
// set, and a string descriptor carries its length and type.
TEST_F(DeviceData, UsbControlTransferDescriptors) {
  auto *UsbIo = ProtocolAt<EFI_USB_IO_PROTOCOL>(UsbStick, gEfiUsbIoProtocolGuid);
  // 0x80 is a standard device-to-host request and 0x06 is GET_DESCRIPTOR. The next field holds the
  // descriptor type in its high byte and the index in its low byte, so 0x0200 is configuration 0.
  EFI_USB_DEVICE_REQUEST Request{0x80, 0x06, 0x0200, 0, 255};
  uint8_t Data[255] = {};
  UINT32 Status = 0xFF;
  ASSERT_EQ(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, 1000, Data, sizeof(Data), &Status), EFI_SUCCESS);
  EXPECT_EQ(Status, EFI_USB_NOERROR);
  // Bytes 2 and 3 of the configuration descriptor give the length of the whole set: 9 for the
  // configuration, 9 for the interface and 7 for each of two endpoints, 32 in all. The interface
  // therefore starts at byte 9 and the first endpoint at byte 18, with the type in the second byte
  // of each.
  const size_t Total = Data[2] | Data[3] << 8;
  EXPECT_EQ(Total, 9u + 9u + 2 * 7u);
  EXPECT_EQ(Data[9 + 1], USB_DESC_TYPE_INTERFACE);
  EXPECT_EQ(Data[18 + 1], USB_DESC_TYPE_ENDPOINT);

  // Type 3, index 2, in German: "Cruzer Klinge" has 13 UTF-16 characters, so the descriptor is 2 +
  // 26 = 28 bytes long.
  Request = {0x80, 0x06, 0x0302, 0x0407, 255};
  ASSERT_EQ(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, 1000, Data, sizeof(Data), &Status), EFI_SUCCESS);
  EXPECT_EQ(Data[0], 2 + 2 * 13);
  EXPECT_EQ(Data[1], USB_DESC_TYPE_STRING);
  EXPECT_EQ(Data[2], 'C');
  Request = {0x80, 0x06, 0x0300, 0, 4};  // the language table, cut to the request's length
  ASSERT_EQ(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, 1000, Data, sizeof(Data), &Status), EFI_SUCCESS);
  // Only four bytes are returned, but the length byte still gives the full size: a 2-byte header
  // and two 2-byte language ids make 6.
  EXPECT_EQ(Bytes(Data, 4), Bytes(std::array<uint8_t, 4>{6, 3, 0x09, 0x04}.data(), 4));

  Request = {0x21, 0xFF, 0, 0, 0};  // a class request nobody answers
  EXPECT_EQ(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbNoData, 1000, nullptr, 0, &Status), EFI_DEVICE_ERROR);
  EXPECT_EQ(Status, EFI_USB_ERR_STALL);
}

TEST_F(DeviceData, PciConfigurationSpace) {
  auto *PciIo = ProtocolAt<EFI_PCI_IO_PROTOCOL>(NvmeController, gEfiPciIoProtocolGuid);
  ASSERT_NE(PciIo, nullptr);
  uint32_t Ids = 0;
  ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Ids), EFI_SUCCESS);
  // The vendor id is in the low half and the device id in the high half. SetUp gives only the
  // vendor, so 0x0010 is the default device id.
  EXPECT_EQ(Ids, 0x0010144Du);
  uint8_t Class[3];
  ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0x09, 3, Class), EFI_SUCCESS);
  // From offset 0x09 upward come the programming interface, the subclass and the base class: 02,
  // 08, 01 is an NVMe controller.
  EXPECT_EQ(Bytes(Class, 3), Bytes(std::array<uint8_t, 3>{0x02, 0x08, 0x01}.data(), 3));
  // Identity registers are read-only; the command register is not.
  uint16_t Value = 0xFFFF;
  // A write to a read-only register reports success and changes nothing, which the second read of
  // the ids confirms.
  EXPECT_EQ(PciIo->Pci.Write(PciIo, EfiPciIoWidthUint16, 0, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(PciIo->Pci.Write(PciIo, EfiPciIoWidthUint16, 4, 1, &Value), EFI_SUCCESS);
  ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0x0010144Du);
  ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 4, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0xFFFF);
  // Accesses past the 256-byte space are refused whole.
  uint32_t Past[2];
  // 252 + 2 * 4 = 260 runs past the end, and the first dword is not returned on its own. In the
  // next call the byte count, count * 4, no longer fits in UINTN, so the range check has to hold
  // without trusting that product.
  EXPECT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 252, 2, Past), EFI_UNSUPPORTED);
  EXPECT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, ~UINTN(0) / 2, Past), EFI_UNSUPPORTED);
  UINTN Segment, Bus, Device, Function;
  ASSERT_EQ(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Device, 4u);
  EXPECT_EQ(Function, 0u);
  // The root bridge reaches the same space by address, and an empty slot reads as all ones.
  auto *Root = ProtocolAt<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>("PciRoot(0x0)", gEfiPciRootBridgeIoProtocolGuid);
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 4, 0, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0x0010144Du);
  // Slot 30 has no function in SetUp. The read still succeeds, because software scanning a bus
  // tells an empty slot by its value and not by an error.
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 30, 0, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0xFFFFFFFFu);
}

TEST_F(DeviceData, BlockIoTransfersAndChecks) {
  auto *BlockIo = ProtocolAt<EFI_BLOCK_IO_PROTOCOL>(AhciDisk, gEfiBlockIoProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_FALSE(BlockIo->Media->RemovableMedia);
  EXPECT_FALSE(BlockIo->Media->LogicalPartition);
  EXPECT_EQ(BlockIo->Media->BlockSize, 512u);
  EXPECT_EQ(BlockIo->Media->LastBlock, 2047u);
  std::vector<uint8_t> Out(1024), In(1024);
  for (size_t Index = 0; Index < Out.size(); Index++) Out[Index] = static_cast<uint8_t>(Index * 7);
  // Two blocks from 2046 end exactly on the last block, 2047, so this is the highest two-block
  // transfer that must still work.
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 2046, Out.size(), Out.data()), EFI_SUCCESS);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 2046, In.size(), In.data()), EFI_SUCCESS);
  EXPECT_EQ(In, Out);
  // Each case is tried as a read and as a write, and both must give the same status. With the LBA
  // ~0 the end of a two-block transfer wraps round to 1, so a check that only compares the end
  // with the disk size would let it through. A zero-length transfer succeeds.
  struct Case {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool NullBuffer;
    EFI_STATUS Status;
  } Cases[] = {
      {0, 2047, 1024, false, EFI_INVALID_PARAMETER},   // runs past the last block
      {0, 2048, 512, false, EFI_INVALID_PARAMETER},    // starts past it
      {0, ~0ULL, 1024, false, EFI_INVALID_PARAMETER},  // would wrap
      {0, 0, 100, false, EFI_BAD_BUFFER_SIZE},         // not whole blocks
      {1, 0, 512, false, EFI_MEDIA_CHANGED},
      {0, 0, 512, true, EFI_INVALID_PARAMETER},
      {0, 0, 0, false, EFI_SUCCESS},
  };
  for (const Case &Item : Cases) {
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Item.MediaId, Item.Lba, Item.Size, Item.NullBuffer ? nullptr : In.data()),
              Item.Status)
        << Item.Lba << " " << Item.Size;
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Item.MediaId, Item.Lba, Item.Size, Item.NullBuffer ? nullptr : In.data()),
              Item.Status)
        << Item.Lba << " " << Item.Size;
  }
  EXPECT_EQ(BlockIo->FlushBlocks(BlockIo), EFI_SUCCESS);
  // A USB stick counts as removable media while the AHCI disk above does not.
  auto *Stick = ProtocolAt<EFI_BLOCK_IO_PROTOCOL>(UsbStick, gEfiBlockIoProtocolGuid);
  ASSERT_NE(Stick, nullptr);
  EXPECT_TRUE(Stick->Media->RemovableMedia);
}

TEST_F(BusFixture, ReadOnlyDiskRefusesWrites) {
  ASSERT_EQ(Build("[[device]]\nkind = \"ahci\"\ndevice = 2\ndrives = [{ memory = 4096, read-only = true }]\n"), "");
  ConnectAll();
  auto *BlockIo =
      ProtocolAt<EFI_BLOCK_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x0,0xFFFF,0x0)", gEfiBlockIoProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_TRUE(BlockIo->Media->ReadOnly);
  uint8_t Block[512] = {};
  // The write itself is valid in media id, range and size, so the only ground for refusing it is
  // the read-only flag. The read after it shows that the disk is otherwise usable.
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, sizeof(Block), Block), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, sizeof(Block), Block), EFI_SUCCESS);
}

}  // namespace

}  // namespace BusTest
