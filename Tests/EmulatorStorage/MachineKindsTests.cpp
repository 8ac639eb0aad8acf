// The "disk" and "hostdir" kinds of the machine description: field checks when the file is
// read, and the devices they build, connected into partitions and volumes.
#include "DevicePath/DevicePathText.h"
#include "Machine/MachineDescription.h"
#include "StorageFixture.h"

using namespace StorageTest;

namespace {

// Takes device entries through two stages that can fail separately: Parse turns the text into
// descriptions and rejects bad fields, then Build runs the registered builder of each description
// against the emulated machine. The constructor fills Kinds before either stage, because both look
// device kinds up in it. Tests that build successfully go on to check the handles, device paths
// and volumes that appear on the machine, while the failure tests look for a telling word in the
// error text. Images and shared folders are placed below Folder.Path, which the parser also
// receives.
class StorageKinds : public PlatformFixture {
 protected:
  StorageKinds() { RegisterStorageDeviceKinds(Kinds); }
  std::optional<MachineDescription> Parse(const std::string &Devices, std::string &Error) {
    return ParseMachine(Devices, "test.toml", Folder.Path, Kinds, Error);
  }
  bool Build(const MachineDescription &Machine, std::string &Error) {
    // Builders run in the order of the entries and the first failure ends the loop, so Error is
    // that of the failing device and the builders before it have already run. The parameter hides
    // the fixture's member of the same name, hence this->Machine below.
    for (const DeviceDescription &Device : Machine.Devices)
      if (!(*Kinds.FindBuild(Device.Kind))(this->Machine, Device.Fields, Error)) return false;
    return true;
  }
  DeviceKinds Kinds;
};

TEST_F(StorageKinds, MalformedEntriesNameTheirField) {
  struct Case {
    const char *Entry;
    const char *Problem;
  } Cases[] = {
      {"kind = \"disk\"", "image"},
      {"kind = \"disk\"\nimage = \"a.img\"\nsize = 4", "size: unknown field"},
      {"kind = \"disk\"\nimage = \"a.img\"\ninterface = \"floppy\"", "interface"},
      {"kind = \"disk\"\nimage = \"a.img\"\nremovable = \"yes\"", "removable"},
      {"kind = \"disk\"\nimage = \"a.img\"\nblock-size = 1000", "block-size"},
      {"kind = \"disk\"\nimage = \"a.img\"\ndevice-path = \"Nonsense(1\"", "device-path"},
      {"kind = \"hostdir\"", "path"},
      {"kind = \"hostdir\"\npath = \"x\"\nlabel = 3", "label"},
  };
  // Problem is only searched for inside the message, so the wording may change as long as the
  // field is still named. EXPECT instead of ASSERT lets the remaining entries run after one fails.
  for (const Case &Item : Cases) {
    std::string Error;
    EXPECT_FALSE(Parse(std::string("[[device]]\n") + Item.Entry + "\n", Error)) << Item.Entry;
    EXPECT_NE(Error.find(Item.Problem), std::string::npos) << Error;
  }
}

TEST_F(StorageKinds, RemovableUsbDiskAndHostFolderAreBuiltAndConnect) {
  DiskSpec Spec;
  PartitionSpec Esp;
  Esp.Content = FatImage("STICK", {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot")}});
  Esp.SystemPartition = true;
  Spec.Partitions = {Esp};
  std::vector<uint8_t> Image;
  std::string Error;
  ASSERT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
  WriteFile(Folder.Path / "stick.img", Image);
  std::filesystem::create_directories(Folder.Path / "share");

  auto Description = Parse("[[device]]\nkind = \"disk\"\nimage = \"" + (Folder.Path / "stick.img").string() +
                               "\"\ninterface = \"usb\"\nremovable = true\n"
                               "[[device]]\nkind = \"hostdir\"\npath = \"" +
                               (Folder.Path / "share").string() + "\"\nlabel = \"SHARE\"\n",
                           Error);
  ASSERT_TRUE(Description) << Error;
  ASSERT_TRUE(Build(*Description, Error)) << Error;

  // Only the disk itself has block I/O at this point: the folder adds none, and the partition gets
  // its handle when the disk is connected.
  auto Disks = Machine.HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Disks.size(), 1u);
  EXPECT_EQ(DevicePathToText(PathBytes(Machine, Disks[0])), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)");
  auto *BlockIo = Machine.HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Disks[0], gEfiBlockIoProtocolGuid);
  EXPECT_TRUE(BlockIo->Media->RemovableMedia);
  // The final TRUE makes the connect recursive. It has to go on from the disk to the new partition
  // handle for the file system on the ESP to appear.
  ASSERT_EQ(Machine.BootServices().ConnectController(Disks[0], nullptr, nullptr, TRUE), EFI_SUCCESS);

  auto Volumes = Machine.HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 2u);  // the folder (installed when built) and the ESP
  std::vector<std::string> Paths;
  for (EFI_HANDLE Volume : Volumes) Paths.push_back(DevicePathToText(PathBytes(Machine, Volume)).value_or("?"));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of each
  // path is left unchecked.
  EXPECT_EQ(Paths[0].rfind("VenHw(", 0), 0u) << Paths[0];
  EXPECT_EQ(Paths[1].rfind("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/HD(1,GPT,", 0), 0u) << Paths[1];
}

TEST_F(StorageKinds, StandaloneDisksOfOneInterfaceGetDistinctPaths) {
  // 32 KiB of zeros is enough, since the disks are built but not connected and nothing looks for a
  // partition table.
  std::vector<uint8_t> Image(64 * 512, 0);
  WriteFile(Folder.Path / "a.img", Image);
  std::string Entry = "[[device]]\nkind = \"disk\"\nimage = \"" + (Folder.Path / "a.img").string() +
                      "\"\ninterface = \"ahci\"\nread-only = true\n";
  std::string Error;
  // The same entry twice gives two disks on one image file. Only the first number of the Sata
  // node, 0 and then 1, tells their paths apart.
  auto Description = Parse(Entry + Entry, Error);
  ASSERT_TRUE(Description) << Error;
  ASSERT_TRUE(Build(*Description, Error)) << Error;
  auto Disks = Machine.HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Disks.size(), 2u);
  EXPECT_EQ(DevicePathToText(PathBytes(Machine, Disks[0])), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(DevicePathToText(PathBytes(Machine, Disks[1])), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)");
}

TEST_F(StorageKinds, MissingImageIsAStartUpError) {
  std::string Error;
  auto Description =
      Parse("[[device]]\nkind = \"disk\"\nimage = \"" + (Folder.Path / "none.img").string() + "\"\n", Error);
  // Parsing succeeds because it does not demand that the image exists; the missing file is noticed
  // when the disk is built.
  ASSERT_TRUE(Description) << Error;
  EXPECT_FALSE(Build(*Description, Error));
  EXPECT_NE(Error.find("none.img"), std::string::npos) << Error;
}

}  // namespace
