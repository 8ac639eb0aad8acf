// Connecting builds the device tree; disconnecting takes it down; the machine description's
// bus kinds check their fields.
#include "BusFixture.h"

#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SerialIo.h>
#include <Protocol/UsbIo.h>

#include "Storage/DiskImageMaker.h"
#include "Storage/StorageDrivers.h"

#include <Protocol/SimpleFileSystem.h>

#include <fstream>

namespace BusTest {

namespace {

// One controller of every kind, each with one device, on root bridge 0.
constexpr std::string_view EveryKind = R"(
[[device]]
kind = "pci-root"
uid = 0

[[device]]
kind = "ahci"
device = 0x1F
function = 2
drives = [{ port = 0, memory = 0x10000 }, { port = 3, memory = 0x10000 }]

[[device]]
kind = "ata"
device = 0x01
function = 1
drives = [{ channel = 1, device = 0, memory = 0x10000 }]

[[device]]
kind = "scsi"
device = 0x02
targets = [{ target = 2, lun = 1, memory = 0x10000 }]

[[device]]
kind = "sd"
device = 0x07
cards = [{ slot = 0, memory = 0x10000 }]

[[device]]
kind = "emmc"
device = 0x08
cards = [{ slot = 1, memory = 0x10000 }]

[[device]]
kind = "nvme"
device = 0x04
namespaces = [{ id = 1, eui64 = 0x0102030405060708, memory = 0x10000 }, { id = 3, memory = 0x10000 }]

[[device]]
kind = "usb"
device = 0x05
devices = [{ port = 1, memory = 0x10000 }, { port = 2, class = "keyboard" }]

[[device]]
kind = "network"
device = 0x03
mac = "52:54:00:AB:CD:EF"
vlan = 7
boot = ["pxe4", "pxe6", "http6"]
uri = "http://boot.example/x.efi"

[[device]]
kind = "serial"
device = 0x06

[[device]]
kind = "pci"
device = 0x09
class-code = 0x030000
)";

// The order is part of the expectation, because Paths() lists handles as they were created: the
// root bridge, then the PCI functions in the order of EveryKind, then the children of each
// function in that same order. A device added to EveryKind therefore needs its function and its
// children inserted at matching places. Two literals without a comma between them join into one
// path.
const std::vector<std::string> EveryKindTree = {
    "PciRoot(0x0)",
    "PciRoot(0x0)/Pci(0x1F,0x2)",
    "PciRoot(0x0)/Pci(0x1,0x1)",
    "PciRoot(0x0)/Pci(0x2,0x0)",
    "PciRoot(0x0)/Pci(0x7,0x0)",
    "PciRoot(0x0)/Pci(0x8,0x0)",
    "PciRoot(0x0)/Pci(0x4,0x0)",
    "PciRoot(0x0)/Pci(0x5,0x0)",
    "PciRoot(0x0)/Pci(0x3,0x0)",
    "PciRoot(0x0)/Pci(0x6,0x0)",
    "PciRoot(0x0)/Pci(0x9,0x0)",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)",
    "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)",
    "PciRoot(0x0)/Pci(0x2,0x0)/Scsi(0x2,0x1)",
    "PciRoot(0x0)/Pci(0x7,0x0)/SD(0x0)",
    "PciRoot(0x0)/Pci(0x8,0x0)/eMMC(0x1)",
    "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,01-02-03-04-05-06-07-08)",
    "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x3,00-00-00-00-00-00-00-00)",
    "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)",
    "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x2,0x0)",
    "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)",
    "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)/Vlan(7)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
    "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)/Vlan(7)/"
    "IPv6(0:0:0:0:0:0:0:0,0x0,Static,0:0:0:0:0:0:0:0,0x0,0:0:0:0:0:0:0:0)",
    "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)/Vlan(7)/"
    "IPv6(0:0:0:0:0:0:0:0,0x0,Static,0:0:0:0:0:0:0:0,0x0,0:0:0:0:0:0:0:0)/Uri(http://boot.example/x.efi)",
    "PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)",
};

TEST_F(BusFixture, BeforeConnectOnlyTheRootBridgeExists) {
  ASSERT_EQ(Build(EveryKind), "");
  // Building only records the controllers behind their root bridge. Their PCI handles appear when
  // the bridge is connected, so an enumeration before that sees a single path.
  EXPECT_EQ(Paths(), std::vector<std::string>{"PciRoot(0x0)"});
  // ProtocolAt<void> is used where only the presence of a protocol matters and its interface is
  // not called.
  EXPECT_NE(ProtocolAt<void>("PciRoot(0x0)", gEfiPciRootBridgeIoProtocolGuid), nullptr);
}

TEST_F(BusFixture, ConnectingBuildsTheDeviceTree) {
  ASSERT_EQ(Build(EveryKind), "");
  ConnectAll();
  // Compares the order as well as the content, unlike the reconnect test below, which sorts both
  // lists first.
  EXPECT_EQ(Paths(), EveryKindTree);
}

// Which protocols each kind of node carries; a wrong or missing one would hide the device from
// the boot manager's enumeration or give it the wrong description.
TEST_F(BusFixture, EachNodeCarriesItsProtocols) {
  ASSERT_EQ(Build(EveryKind), "");
  ConnectAll();
  // The rows with Present false matter as much as the others: the keyboard has USB I/O but no
  // block I/O, and the MAC node has no load-file protocol because that sits on the IPv4 node below
  // it.
  struct Case {
    const char *Path;
    const EFI_GUID *Guid;
    bool Present;
  } Cases[] = {
      {"PciRoot(0x0)/Pci(0x1F,0x2)", &gEfiPciIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x9,0x0)", &gEfiPciIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", &gEfiBlockIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", &gEfiDiskInfoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x2,0x0)/Scsi(0x2,0x1)", &gEfiDiskInfoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x7,0x0)/SD(0x0)", &gEfiBlockIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x4,0x0)", &gEfiNvmExpressPassThruProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x3,00-00-00-00-00-00-00-00)", &gEfiBlockIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)", &gEfiUsbIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)", &gEfiBlockIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x5,0x0)/USB(0x2,0x0)", &gEfiUsbIoProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x5,0x0)/USB(0x2,0x0)", &gEfiBlockIoProtocolGuid, false},
      {"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)", &gEfiLoadFileProtocolGuid, false},
      {"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400ABCDEF,0x1)/Vlan(7)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
       &gEfiLoadFileProtocolGuid, true},
      {"PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)", &gEfiSerialIoProtocolGuid, true},
  };
  for (const Case &Item : Cases) {
    EFI_HANDLE Handle = HandleAt(Item.Path);
    // Checked before the protocol, so that a path which is missing altogether does not pass as a
    // protocol that is rightly absent.
    ASSERT_NE(Handle, nullptr) << Item.Path;
    EXPECT_EQ(Machine.HandleProtocol<void>(Handle, *Item.Guid) != nullptr, Item.Present) << Item.Path;
  }
}

TEST_F(BusFixture, DisconnectRemovesChildrenAndReconnectRestoresThem) {
  ASSERT_EQ(Build(EveryKind), "");
  // Counted before connecting, so that the comparison after the root bridge is disconnected also
  // catches leftover handles that have no device path and would not show in Paths().
  const size_t HandlesBefore = Machine.Handles().size();
  ConnectAll();
  // One controller: only its subtree goes.
  EFI_HANDLE Nvme = HandleAt("PciRoot(0x0)/Pci(0x4,0x0)");
  ASSERT_NE(Nvme, nullptr);
  // With no driver and no child named, every driver managing this controller is stopped and all of
  // its children are removed.
  EXPECT_EQ(Bs.DisconnectController(Nvme, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandleAt("PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x3,00-00-00-00-00-00-00-00)"), nullptr);
  // The controller's own handle outlives the call because the root bridge made it; only what the
  // NVMe driver had installed on it is gone. Nvme can therefore still be used here.
  EXPECT_EQ(Machine.HandleProtocol<void>(Nvme, gEfiNvmExpressPassThruProtocolGuid), nullptr);
  EXPECT_NE(HandleAt("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"), nullptr);
  // The root bridge: everything below it goes.
  EFI_HANDLE Root = HandleAt("PciRoot(0x0)");
  // The NVMe controller is already disconnected at this point, so taking the bridge down must also
  // work on a partly dismantled tree.
  EXPECT_EQ(Bs.DisconnectController(Root, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Paths(), std::vector<std::string>{"PciRoot(0x0)"});
  EXPECT_EQ(Machine.Handles().size(), HandlesBefore);
  ConnectAll();
  auto Again = Paths();
  // Both lists are sorted because this test requires the same set of paths after a reconnect, not
  // the same order of creation.
  std::sort(Again.begin(), Again.end());
  auto Expected = EveryKindTree;
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Again, Expected);
}

// Connecting one path, as the boot manager does for a boot option, makes what the path needs.
TEST_F(BusFixture, ConnectingTowardOnePathMakesItsDevice) {
  ASSERT_EQ(Build(EveryKind), "");
  EFI_HANDLE Root = HandleAt("PciRoot(0x0)");
  // FALSE connects just this one controller, so the bridge makes its PCI functions and nothing
  // below them. The next level needs its own call, and the check for the absent Sata path shows
  // that it was not made early.
  EXPECT_EQ(Bs.ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Ahci = HandleAt("PciRoot(0x0)/Pci(0x1F,0x2)");
  ASSERT_NE(Ahci, nullptr);
  EXPECT_EQ(HandleAt("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"), nullptr);
  // Connecting the function by itself makes its disks; none of the other controllers has to be
  // connected for it.
  EXPECT_EQ(Bs.ConnectController(Ahci, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(HandleAt("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"), nullptr);
  // A plain function has no driver.
  EXPECT_EQ(Bs.ConnectController(HandleAt("PciRoot(0x0)/Pci(0x9,0x0)"), nullptr, nullptr, FALSE), EFI_NOT_FOUND);
}

TEST_F(BusFixture, TwoRootBridgesAndImageBackedDisks) {
  {
    // The inner block closes the stream, so all 4096 bytes are on disk before Build opens the
    // image.
    std::ofstream Image(Folder / "given.img", std::ios::binary);
    Image << std::string(4096, 'x');
  }
  // No pci-root entry is given: each bridge is made when a device first names it. The first device
  // asks for root 1 and the second uses the default root 0, so PciRoot(0x1) comes first in the
  // list below.
  ASSERT_EQ(Build(R"(
[[device]]
kind = "ahci"
root = 1
device = 2
drives = [{ image = "given.img" }, { port = 1, image = "Disks/made.img", create-size = 8192 }]
[[device]]
kind = "serial"
device = 3
)"),
            "");
  // A missing image with a create-size is made while building, together with its folder, so the
  // file is there before anything is connected.
  EXPECT_EQ(std::filesystem::file_size(Folder / "Disks/made.img"), 8192u);
  ConnectAll();
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"PciRoot(0x1)", "PciRoot(0x0)", "PciRoot(0x1)/Pci(0x2,0x0)",
                                      "PciRoot(0x1)/Pci(0x2,0x0)/Sata(0x0,0xFFFF,0x0)",
                                      "PciRoot(0x1)/Pci(0x2,0x0)/Sata(0x1,0xFFFF,0x0)", "PciRoot(0x0)/Pci(0x3,0x0)",
                                      "PciRoot(0x0)/Pci(0x3,0x0)/Uart(115200,8,N,1)"}));
  auto *Given =
      ProtocolAt<EFI_BLOCK_IO_PROTOCOL>("PciRoot(0x1)/Pci(0x2,0x0)/Sata(0x0,0xFFFF,0x0)", gEfiBlockIoProtocolGuid);
  ASSERT_NE(Given, nullptr);
  // 4096 bytes make eight 512-byte blocks, numbered 0 to 7. Reading block 7 and finding 'x' in its
  // last byte shows that the image is reachable to its very end.
  EXPECT_EQ(Given->Media->LastBlock, 7u);
  uint8_t Block[512];
  ASSERT_EQ(Given->ReadBlocks(Given, 0, 7, sizeof(Block), Block), EFI_SUCCESS);
  EXPECT_EQ(Block[511], 'x');
}

// A hub's devices sit below it; taking the hub down takes them with it.
TEST_F(BusFixture, UsbHubAndItsDevices) {
  // The keyboard and the stick are nested in the hub's own devices list, and their ports count on
  // the hub: port 2 there becomes USB(0x1,0x0)/USB(0x2,0x0).
  ASSERT_EQ(Build(R"(
[[device]]
kind = "usb"
device = 5
devices = [{ port = 1, class = "hub", devices = [{ port = 2, memory = 4096 }, { port = 4, class = "keyboard" }] }]
)"),
            "");
  ConnectAll();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"PciRoot(0x0)", "PciRoot(0x0)/Pci(0x5,0x0)",
                                               "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)",
                                               "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)/USB(0x2,0x0)",
                                               "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)/USB(0x4,0x0)"}));
  EXPECT_NE(ProtocolAt<void>("PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)/USB(0x2,0x0)", gEfiBlockIoProtocolGuid), nullptr);
  // The hub is a USB device like the others but has no storage of its own, so block I/O is found
  // only on the stick below it.
  EXPECT_EQ(ProtocolAt<void>("PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)", gEfiBlockIoProtocolGuid), nullptr);
  EXPECT_EQ(Bs.DisconnectController(HandleAt("PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)"), nullptr, nullptr), EFI_SUCCESS);
  // The root bridge, the USB controller and the hub itself remain; the two devices behind the hub
  // are gone.
  EXPECT_EQ(Paths().size(), 3u);
  std::string Deep = "{ class = \"keyboard\" }";
  // Each pass wraps the text in one more hub, so the keyboard ends up below six of them, which is
  // over the limit of five.
  for (int Tier = 0; Tier < 6; Tier++) Deep = "{ class = \"hub\", devices = [" + Deep + "] }";
  EXPECT_NE(Build("[[device]]\nkind = \"usb\"\ndevice = 6\ndevices = [" + Deep + "]\n").find("at most five deep"),
            std::string::npos);
  // Even an empty devices list is refused on a device that is not a hub. Slots 6 and 7 are used in
  // these two calls because slot 5 is taken by the controller built above.
  EXPECT_NE(Build("[[device]]\nkind = \"usb\"\ndevice = 7\ndevices = [{ class = \"keyboard\", devices = [] }]\n")
                .find("only a hub has devices"),
            std::string::npos);
}

// The storage drivers find partitions and file systems on the disks these controllers make,
// which is how the boot manager gets a file system on a SATA disk or a USB stick.
TEST_F(BusFixture, StorageDriversBindToControllerDisks) {
  std::vector<uint8_t> Fat, Disk;
  std::string Error;
  Emulator::Storage::FatImageSpec Volume;
  // 2 << 20 is 2 MiB. The finished FAT volume becomes the only partition of the disk image made
  // next.
  Volume.Size = 2u << 20;
  Volume.Label = "ESP";
  ASSERT_TRUE(Emulator::Storage::MakeFatImage(Volume, Fat, Error)) << Error;
  Emulator::Storage::DiskSpec Spec;
  Spec.Partitions.push_back({Fat, 0, true, 0x0C, u"EFI system"});
  ASSERT_TRUE(Emulator::Storage::MakePartitionedImage(Spec, Disk, Error)) << Error;
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before Build opens it.
  std::ofstream(Folder / "esp.img", std::ios::binary)
      .write(reinterpret_cast<const char *>(Disk.data()), static_cast<std::streamsize>(Disk.size()));
  ASSERT_EQ(Build(R"(
[[device]]
kind = "ahci"
device = 2
drives = [{ image = "esp.img" }]
[[device]]
kind = "usb"
device = 5
devices = [{ port = 1, image = "esp.img", read-only = true }]
)"),
            "");
  // Has to come before ConnectAll: the partition and file system drivers can only bind to the
  // disks if they are installed when the disks are connected.
  Emulator::Storage::InstallStorageDrivers(Machine);
  ConnectAll();
  size_t FileSystems = 0;
  for (const std::string &Path : Paths()) {
    // Skips the bridges, controllers and whole disks; only the first partition of a GPT disk has
    // this node in its path.
    if (Path.find("/HD(1,GPT,") == std::string::npos) continue;
    EXPECT_NE(ProtocolAt<void>(Path, gEfiSimpleFileSystemProtocolGuid), nullptr) << Path;
    FileSystems++;
  }
  // Guards the loop above, which would pass without checking anything if no partition were found.
  // Two are expected because the same image is attached once through AHCI and once, read-only,
  // through USB.
  EXPECT_EQ(FileSystems, 2u);
  // Taking the controllers down takes the partitions and file systems with them.
  EXPECT_EQ(Bs.DisconnectController(HandleAt("PciRoot(0x0)"), nullptr, nullptr), EFI_SUCCESS);
  // The drivers stay installed, but their partition handles stand on the disks and must vanish
  // along with them, leaving only the bridge.
  EXPECT_EQ(Paths(), std::vector<std::string>{"PciRoot(0x0)"});
}

// The default machine's bus devices, built in a scratch folder (its blank disks are made
// there), connect into the representative tree the boot manager enumerates.
TEST_F(BusFixture, DefaultMachineTree) {
  // The machine names its configuration database files; their contents do not matter here.
  std::filesystem::create_directories(Folder / "Database");
  // Parsing needs these files to be present in the machine's folder, so one byte in each is
  // enough.
  for (const char *Name : {"Almanac.sections.bin", "Almanac.pei.bin", "Almanac.pei-full.bin"}) {
    std::ofstream(Folder / "Database" / Name) << "x";
  }
  // Parsing needs the full set of kinds, since the default machine also describes devices that are
  // not on a bus. Building uses the smaller set made below.
  Emulator::DeviceKinds Kinds = Emulator::MachineDeviceKinds();
  std::string Error;
  auto Description = Emulator::ParseMachine(Emulator::DefaultMachineText(), "default", Folder, Kinds, Error);
  ASSERT_TRUE(Description) << Error;
  // Holds the bus kinds alone and so serves as a filter: a device whose kind has no builder in it
  // is skipped by the loop.
  Emulator::DeviceKinds BusKinds;
  Emulator::Bus::RegisterBusDeviceKinds(BusKinds);
  for (const auto &Device : Description->Devices) {
    if (BusKinds.FindBuild(Device.Kind) == nullptr) continue;  // consoles, storage, tables: not bus devices
    ASSERT_TRUE((*BusKinds.FindBuild(Device.Kind))(Machine, Device.Fields, Error)) << Error;
  }
  ConnectAll();
  // The same rule of order applies as for EveryKindTree: functions in the order of the machine's
  // text, then their children. Reordering the devices of the default machine changes this list
  // even when the tree stays the same.
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{
                "PciRoot(0x0)",
                "PciRoot(0x0)/Pci(0x1F,0x2)",
                "PciRoot(0x0)/Pci(0x4,0x0)",
                "PciRoot(0x0)/Pci(0x5,0x0)",
                "PciRoot(0x0)/Pci(0x3,0x0)",
                "PciRoot(0x0)/Pci(0x7,0x0)",
                "PciRoot(0x0)/Pci(0x6,0x0)",
                "PciRoot(0x0)/Pci(0x8,0x0)",
                "PciRoot(0x0)/Pci(0x9,0x0)",
                "PciRoot(0x0)/Pci(0xA,0x0)",
                "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
                "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)",
                "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x1,0x0)",
                "PciRoot(0x0)/Pci(0x5,0x0)/USB(0x2,0x0)",
                "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)",
                "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
                "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
                "Uri(http://192.0.2.1/boot.efi)",
                "PciRoot(0x0)/Pci(0x7,0x0)/MAC(525400654321,0x1)",
                "PciRoot(0x0)/Pci(0x7,0x0)/MAC(525400654321,0x1)/Vlan(100)/"
                "IPv6(0:0:0:0:0:0:0:0,0x0,Static,0:0:0:0:0:0:0:0,0x0,0:0:0:0:0:0:0:0)",
                "PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)",
                "PciRoot(0x0)/Pci(0x8,0x0)/Serial(0x1)/Uart(9600,8,N,1)",
                "PciRoot(0x0)/Pci(0x9,0x0)/Serial(0x0)/Uart(115200,8,N,1)",
                "PciRoot(0x0)/Pci(0xA,0x0)/Serial(0x3)/Uart(57600,7,E,2)",
            }));
  // The path is relative in the machine's text and is resolved against the folder given to
  // ParseMachine, so the blank disk is made in the scratch folder.
  EXPECT_TRUE(std::filesystem::exists(Folder / "Disks/sata0.img"));
}

// Bad entries are refused with the field named; nothing is built from them.
TEST_F(BusFixture, MalformedEntriesAreRefused) {
  // Problem needs to be only a part of the message, and it starts with the field at fault, array
  // index included. Defaults count as well: in "drives[1].port: used twice" the first drive names
  // no port, takes port 0 and so clashes with the second. Most limits are tried just past the
  // edge, such as device 32 where 31 is the highest and vlan 4095 where 4094 is.
  struct Case {
    std::string Entry;
    const char *Problem;
  } Cases[] = {
      {"kind = \"ahci\"\nspeed = 3", "speed: unknown field"},
      {"kind = \"ahci\"\ndevice = 32", "device: at most 31"},
      {"kind = \"ahci\"\ndrives = [{ port = 0 }]", "drives[0].image: give either image or memory"},
      {"kind = \"ahci\"\ndrives = [{ memory = 4096, image = \"x\" }]", "drives[0].image: give either image or memory"},
      {"kind = \"ahci\"\ndrives = [{ memory = 1000 }]", "drives[0].memory: a whole number of blocks"},
      {"kind = \"ahci\"\ndrives = [{ memory = 4096, model = \"" + std::string(41, 'm') + "\" }]",
       "drives[0].model: at most 40 characters"},
      {"kind = \"ahci\"\ndrives = [{ memory = 4096 }, { port = 0, memory = 4096 }]", "drives[1].port: used twice"},
      {"kind = \"nvme\"\nnamespaces = [{ id = 0, memory = 4096 }]", "namespaces[0].id: namespace ids start at 1"},
      {"kind = \"usb\"\ndevices = [{ port = 2, memory = 4096 }, { port = 2, class = \"hub\" }]",
       "devices[1].port: used twice"},
      {"kind = \"sd\"\ncards = [{ memory = 4096 }, { slot = 0, memory = 4096 }]", "cards[1].slot: used twice"},
      {"kind = \"network\"\nmac = \"52:54:00:12:34\"", "mac: expected six hexadecimal bytes"},
      {"kind = \"network\"\nboot = [\"tftp\"]", "boot: each one of pxe4, pxe6, http4, http6"},
      {"kind = \"network\"\nboot = [4]", "boot: expected an array of strings"},
      {"kind = \"ahci\"\ndrives = [{ memory = 4096 }, 2]", "drives: expected an array of tables"},
      {"kind = \"scsi\"\ntargets = { memory = 4096 }", "targets: expected an array of tables"},
      {"kind = \"network\"\nvlan = 4095", "vlan: at most 4094"},
      {"kind = \"serial\"\nparity = \"sometimes\"", "parity: one of none"},
      {"kind = \"serial\"\nbaud = 230400", "baud: at most 115200"},
      {"kind = \"serial\"\nisa-uid = 0x100000000", "isa-uid: at most 4294967295"},
      {"kind = \"serial\"\nisa-uid = \"COM1\"", "isa-uid: expected a non-negative integer"},
      {"kind = \"serial\"\nbackend = \"file\"", "output: the file backend needs an output file"},
      {"kind = \"serial\"\noutput = \"x\"", "output: a loopback port has no output"},
      {"kind = \"serial\"\nbackend = \"socket\"", "backend: one of loopback, file, pty"},
      {"kind = \"usb\"\ndevices = [{ class = \"printer\" }]", "devices[0].class: one of"},
      {"kind = \"usb\"\ndevices = [{ class = \"keyboard\", memory = 4096 }]", "devices[0].image: only a mass-storage"},
      {"kind = \"usb\"\ndevices = [{ memory = 4096, strings = [{ product = \"x\" }] }]",
       "devices[0].strings[0].language: missing or zero"},
      {"kind = \"usb\"\ndevices = [{ memory = 4096, product = \"\\uD800\" }]", ""},  // TOML itself refuses it
  };
  for (const Case &Item : Cases) {
    const std::string Error = Build("[[device]]\n" + Item.Entry + "\n");
    // Needed next to the substring check because an empty Problem is found in any text; for the
    // last entry, which TOML refuses with wording of its own, this line is the real check.
    EXPECT_NE(Error, "") << Item.Entry;
    EXPECT_NE(Error.find(Item.Problem), std::string::npos) << Item.Entry << " gave: " << Error;
  }
  // All entries are tried on the same platform, so a single root bridge left behind by any of them
  // would show here.
  EXPECT_EQ(Machine.HandlesWith(gEfiPciRootBridgeIoProtocolGuid).size(), 0u);
}

TEST_F(BusFixture, SlotTakenAndMissingImageFailTheBuild) {
  // Each entry is valid by itself; the clash appears only when the second one asks for device 1,
  // function 0 on the same bridge.
  EXPECT_NE(
      Build("[[device]]\nkind = \"pci\"\ndevice = 1\n[[device]]\nkind = \"serial\"\ndevice = 1\n").find("is taken"),
      std::string::npos);
  // Without a create-size an absent image is an error and is not made. This entry uses device 2,
  // so that a slot already taken by the call above cannot be the cause of the failure.
  EXPECT_NE(Build("[[device]]\nkind = \"ahci\"\ndevice = 2\ndrives = [{ image = \"absent.img\" }]\n").find("not found"),
            std::string::npos);
}

}  // namespace

}  // namespace BusTest
