// Expanding short-form device paths on emulated machines: USB class and WWID nodes against the
// descriptors of the machine's USB devices, URIs and network paths against its network
// devices, one of which serves a disk image that becomes a RAM disk, and firmware-volume files.
#include "InternalBm.h"

#include <DeviceMachine.h>
#include <HostCpuFixture.h>

#include "DevicePath/DevicePathText.h"
#include "FirmwareVolume/FirmwareVolumeImage.h"
#include "Storage/DiskImageMaker.h"

#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/UsbIo.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::filesystem::path &File, const Bytes &Data) {
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
}

Bytes FatImage(const std::string &Label) {
  Emulator::Storage::FatImageSpec Spec;
  Spec.Size = 2u << 20;
  Spec.Label = Label;
  Spec.Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes(64, 0xCC)}};
  Bytes Image;
  std::string Error;
  EXPECT_TRUE(Emulator::Storage::MakeFatImage(Spec, Image, Error)) << Error;
  return Image;
}

std::string Text(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(Path);
  return DevicePathToText(std::span(Raw, GetDevicePathSize(Path))).value_or("<malformed>");
}

Bytes FromText(std::string_view Path) {
  auto Bytes = DevicePathFromText(Path);
  EXPECT_TRUE(Bytes) << Path;
  return Bytes.value_or(std::vector<uint8_t>{0x7F, 0xFF, 4, 0});
}

// A USB WWID node: interface number, vendor and product ids, serial number characters.
std::string Wwid(uint16_t Interface, uint16_t Vendor, uint16_t Product, std::string Serial) {
  char Head[64];
  std::snprintf(Head, sizeof Head, "UsbWwid(0x%X,0x%X,0x%X,\"", Vendor, Product, Interface);
  return Head + Serial + "\")";
}

// A firmware volume of its own at a memory address, holding one file.
Bytes MappedVolume() {
  Emulator::VolumeFile File;
  File.Name = {0x5A0F11E2, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  File.Type = EFI_FV_FILETYPE_FREEFORM;
  File.Data = Emulator::BuildSectionStream({{EFI_SECTION_RAW, Bytes(16, 0x5A)}});
  Bytes Image;
  std::string Error;
  EXPECT_TRUE(Emulator::BuildVolume({File}, 512, std::nullopt, Image, Error)) << Error;
  return Image;
}

// Two USB sticks of the same model (one with a serial number), a keyboard, a stick whose class
// is stated in its device descriptor and whose storage is its second interface; a network card
// that serves a disk image over HTTP, one that serves a boot image over PXE and one whose disk
// image holds no file system; a file in the machine's firmware volume and one in a
// memory-mapped volume.
constexpr const char *MachineText = R"(
[[firmware-file]]
guid = "5A0F11E2-0001-4000-8000-000000000001"
data = "0800001911223344"

[[firmware-volume]]
file = "mapped.fv"
memory-mapped = true

[[device]]
kind = "usb"
device = 0x14
devices = [
  { port = 1, class = "mass-storage", vendor-id = 0x0781, product-id = 0x5567, serial = "XX-ABC123", image = "stick1.img" },
  { port = 2, class = "keyboard", vendor-id = 0x046D, product-id = 0xC31C },
  { port = 3, class = "mass-storage", vendor-id = 0x0781, product-id = 0x5567, no-strings = true, image = "stick2.img" },
  { port = 4, class = "mass-storage", device-class = 0xEF0201, interface = 1, vendor-id = 0x1234, product-id = 0x0001, serial = "SN-77", image = "stick3.img" },
]

[[device]]
kind = "network"
device = 3
mac = "52:54:00:00:00:01"
boot = ["http4"]
uri = "http://192.0.2.1/disk.img"
image = "disk.img"
serves = "disk-image"

[[device]]
kind = "network"
device = 4
mac = "52:54:00:00:00:02"
boot = ["pxe4"]
image = "boot.efi"

[[device]]
kind = "network"
device = 5
mac = "52:54:00:00:00:03"
boot = ["pxe6"]
image = "blank.img"
serves = "disk-image"
)";

class BmShortFormMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Folder);
    WriteFile(Folder / "stick1.img", FatImage("STICK1"));
    WriteFile(Folder / "stick2.img", FatImage("STICK2"));
    WriteFile(Folder / "stick3.img", FatImage("STICK3"));
    WriteFile(Folder / "disk.img", FatImage("NETDISK"));
    WriteFile(Folder / "boot.efi", Bytes(4096, 0x4D));
    WriteFile(Folder / "blank.img", Bytes(64 * 1024, 0));
    WriteFile(Folder / "mapped.fv", MappedVolume());
    std::string Error;
    ASSERT_TRUE(TestSupport::InstallDeviceMachine(*Machine, MachineText, Folder, Error)) << Error;
    Scope.emplace(*Machine);
    Cpu.emplace(false);
    TestSupport::BindFirmwareLibraries(*Machine);
    BmForgetRamDiskProtocol();
  }
  void TearDown() override {
    Cpu.reset();
    Scope.reset();
    Machine.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  // Every answer for Option, as text. Keep: leave the RAM disks the answers name (the boot
  // would destroy one after a failed load); they are destroyed otherwise.
  std::vector<std::string> Expand(std::string_view Option, bool DestroyRamDisks = true) {
    Bytes Path = FromText(Option);
    auto *FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    std::vector<std::string> Answers;
    EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
    for (int Round = 0; Round < 16; Round++) {
      EFI_DEVICE_PATH_PROTOCOL *Next = BmGetNextLoadOptionDevicePath(FilePath, Previous);
      if (Previous != nullptr) gBS->FreePool(Previous);
      Previous = Next;
      if (Next == nullptr) break;
      Answers.push_back(Text(Next));
      if (EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmGetRamDiskDevicePath(Next); RamDisk != nullptr) {
        if (DestroyRamDisks) BmDestroyRamDisk(RamDisk);
        gBS->FreePool(RamDisk);
      }
    }
    if (Previous != nullptr) gBS->FreePool(Previous);
    return Answers;
  }

  size_t RamDisks() {
    size_t Count = 0;
    for (EFI_HANDLE Handle : Machine->HandlesWith(gEfiBlockIoProtocolGuid)) {
      std::string Path = Text(DevicePathFromHandle(Handle));
      Count += Path.find("VirtualDisk(") != std::string::npos || Path.find("RamDisk(") != std::string::npos;
    }
    return Count;
  }

  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("bootlib-short-form-" + std::to_string(::getpid()));
  std::unique_ptr<Emulator::Platform> Machine = std::make_unique<Emulator::Platform>();
  std::optional<Emulator::PlatformScope> Scope;
  std::optional<HostCpuFixture> Cpu;

  static constexpr const char *Usb = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";
  static constexpr const char *Usb3 = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
  static constexpr const char *Http =
      "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400000001,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
      "Uri(http://192.0.2.1/disk.img)";
  static constexpr const char *Pxe =
      "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400000002,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)";
};

// ---- USB class and WWID -------------------------------------------------------------------

TEST_F(BmShortFormMachine, UsbNodesGiveTheMatchingDevicesInHandleOrder) {
  // The PCI functions are enumerated, as the platform does early; their drivers are not
  // started, so a short form that begins with the USB node has the host controllers connected.
  for (EFI_HANDLE Root : Machine->HandlesWith(gEfiPciRootBridgeIoProtocolGuid))
    gBS->ConnectController(Root, nullptr, nullptr, FALSE);
  ASSERT_TRUE(Machine->HandlesWith(gEfiUsbIoProtocolGuid).empty());
  const std::string Boot = "\\EFI\\BOOT\\BOOTX64.EFI";
  const std::string Stick1 = std::string(Usb) + "/" + Boot;
  const std::string Stick2 = std::string(Usb3) + "/" + Boot;
  const std::string Stick3 = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x4,0x1)/" + Boot;
  struct Case {
    const char *Name;
    std::string Option;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"any mass storage", "UsbClass(0xFFFF,0xFFFF,0x8,0xFF,0xFF)", {Stick1, Stick2}},
      {"by vendor and product", "UsbClass(0x781,0x5567,0xFF,0xFF,0xFF)", {Stick1, Stick2}},
      {"a class nothing has", "UsbClass(0xFFFF,0xFFFF,0x7,0xFF,0xFF)", {}},
      // A class in the device descriptor is the device's, whatever its interfaces say.
      {"by the device's own class", "UsbClass(0xFFFF,0xFFFF,0xEF,0x2,0x1)", {Stick3}},
      {"below the controller", "PciRoot(0x0)/Pci(0x14,0x0)/UsbClass(0xFFFF,0xFFFF,0x8,0x6,0xFF)", {Stick1, Stick2}},
      {"below another controller", "PciRoot(0x0)/Pci(0x15,0x0)/UsbClass(0xFFFF,0xFFFF,0x8,0xFF,0xFF)", {}},
      {"a file after the node",
       "UsbClass(0xFFFF,0xFFFF,0x8,0xFF,0xFF)/\\EFI\\Tests\\App.efi",
       {std::string(Usb) + "/\\EFI\\Tests\\App.efi", std::string(Usb3) + "/\\EFI\\Tests\\App.efi"}},
      // The keyboard matches but has no file system and serves nothing: skipped.
      {"the keyboard", "UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)", {}},
      // Only the first stick has a serial number; the node's is the end of the device's.
      {"WWID by the end of the serial number", Wwid(0, 0x0781, 0x5567, "ABC123"), {Stick1}},
      {"WWID by the whole serial number", Wwid(0, 0x0781, 0x5567, "XX-ABC123"), {Stick1}},
      {"WWID of another interface", Wwid(1, 0x0781, 0x5567, "ABC123"), {}},
      {"WWID of a second interface", Wwid(1, 0x1234, 0x0001, "SN-77"), {Stick3}},
      {"WWID with an empty serial number: devices that have one", Wwid(0, 0x0781, 0x5567, ""), {Stick1}},
      {"WWID of another product", Wwid(0, 0x0781, 0x5568, "ABC123"), {}},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    EXPECT_EQ(Expand(Item.Option), Item.Expected);
  }
}

TEST_F(BmShortFormMachine, UsbNodesShorterThanTheirFieldsAreNotMatched) {
  // UsbClass without the protocol byte, UsbWwid without the product id.
  for (const char *Option : {"Path(3,15,8107675508FF)", "Path(3,16,00008107)"}) {
    SCOPED_TRACE(Option);
    EXPECT_TRUE(Expand(Option).empty());
  }
}

// ---- Network devices, URIs and RAM disks --------------------------------------------------

TEST_F(BmShortFormMachine, AUriIsServedByEachLoadFileDeviceInTurnAndTheDiskImageBecomesARamDisk) {
  const auto Reserved = Machine->MemoryInUse(EfiReservedMemoryType);
  std::vector<std::string> Answers = Expand("Uri(http://192.0.2.1/disk.img)", false);
  ASSERT_EQ(Answers.size(), 2u);
  // The disk image's file system, on a RAM disk below the HTTP device, with the default file.
  EXPECT_TRUE(Answers[0].starts_with(std::string(Http) + "/VirtualDisk(")) << Answers[0];
  EXPECT_TRUE(Answers[0].ends_with("/\\EFI\\BOOT\\BOOTX64.EFI")) << Answers[0];
  // The PXE device serves its image itself; the blank disk image gives nothing, and the RAM
  // disk made of it is gone again.
  EXPECT_EQ(Answers[1], Pxe);
  EXPECT_EQ(RamDisks(), 1u) << "the answer's RAM disk is kept for the boot";

  Bytes Path = FromText(Answers[0]);
  auto *RamDisk = BmGetRamDiskDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
  ASSERT_NE(RamDisk, nullptr);
  EXPECT_TRUE(Answers[0].starts_with(Text(RamDisk) + "/"));
  EXPECT_TRUE(Text(RamDisk).ends_with(")"));
  BmDestroyRamDisk(RamDisk);
  gBS->FreePool(RamDisk);
  EXPECT_EQ(RamDisks(), 0u);
  EXPECT_EQ(Machine->MemoryInUse(EfiReservedMemoryType), Reserved) << "the disk image's pages are freed";
}

TEST_F(BmShortFormMachine, ANetworkPathNamesTheDeviceWhateverItsAddressesAndUri) {
  const auto Reserved = Machine->MemoryInUse(EfiReservedMemoryType);
  BmConnectAll();
  struct Case {
    const char *Name;
    std::string Option;
    std::string Expected;  // prefix of the one answer; empty: none
  };
  const Case Cases[] = {
      {"the PXE device itself", Pxe, Pxe},
      {"other addresses", "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400000002,0x1)/IPv4(192.0.2.9)", Pxe},
      {"another URI", "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400000001,0x1)/IPv4(0.0.0.0)/Uri(http://x/y.img)",
       std::string(Http) + "/VirtualDisk("},
      {"a DNS node on one side",
       "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400000001,0x1)/IPv4(0.0.0.0)/Dns(192.0.2.53)/Uri(http://x/y.img)",
       std::string(Http) + "/VirtualDisk("},
      {"IPv6 for an IPv4 device", "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400000002,0x1)/IPv6(::)", ""},
      {"another MAC", "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400000003,0x1)/IPv4(0.0.0.0)", ""},
      {"one node more", "PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400000002,0x1)/IPv4(0.0.0.0)/Uri()", ""},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    std::vector<std::string> Answers = Expand(Item.Option);
    if (Item.Expected.empty()) {
      EXPECT_TRUE(Answers.empty());
    } else {
      ASSERT_EQ(Answers.size(), 1u);
      EXPECT_TRUE(Answers[0].starts_with(Item.Expected)) << Answers[0];
    }
  }
  EXPECT_EQ(RamDisks(), 0u);
  EXPECT_EQ(Machine->MemoryInUse(EfiReservedMemoryType), Reserved);
}

// ---- Firmware volumes ---------------------------------------------------------------------

TEST_F(BmShortFormMachine, AFirmwareVolumeFileIsFoundInTheVolumeThatHoldsIt) {
  std::string Mapped;
  for (EFI_HANDLE Handle : Machine->HandlesWith(gEfiFirmwareVolume2ProtocolGuid)) {
    std::string Path = Text(DevicePathFromHandle(Handle));
    if (Path.starts_with("MemoryMapped(")) Mapped = Path;
  }
  ASSERT_FALSE(Mapped.empty());
  const std::string InMachine = "FvFile(5A0F11E2-0001-4000-8000-000000000001)";
  const std::string InMapped = "FvFile(5A0F11E2-0002-4000-8000-000000000002)";
  const std::string Moved = "MemoryMapped(0xB,0x1000,0x1FFF)/";
  const std::string MachineVolume = "Fv(5C4E6A1B-93D2-4F7A-B80E-612DC49A37F5)/";
  struct Case {
    const char *Name;
    std::string Option;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"at its address", Mapped + "/" + InMapped, {Mapped + "/" + InMapped}},
      {"in the machine's volume", MachineVolume + InMachine, {MachineVolume + InMachine}},
      {"a mapped volume that moved", Moved + InMapped, {Mapped + "/" + InMapped}},
      {"moved into the machine's volume", Moved + InMachine, {MachineVolume + InMachine}},
      {"a file no volume holds", Moved + "FvFile(5A0F11E2-0003-4000-8000-000000000003)", {}},
      {"a memory-mapped node too short", "Path(1,3,0B000000)/" + InMapped, {}},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    EXPECT_EQ(Expand(Item.Option), Item.Expected);
  }
}

}  // namespace
