// Connecting and enumerating the emulated storage: disks backed by image files, the partition
// and FAT drivers started by BmConnectAll, and the boot options a refresh makes for them.
#include "BmStorageFixture.h"

using namespace BmTest;

namespace {

using BmStorageRefresh = BmStorageFixture;

TEST_F(BmStorageRefresh, WholeDisksGetOptionsAndTheirPartitionsDoNot) {
  Emulator::Storage::DiskSpec Spec;
  Spec.Partitions = {{Fat("ESP"), 0, true}, {Fat("DATA")}};
  Bytes Partitioned;
  std::string Error;
  ASSERT_TRUE(Emulator::Storage::MakePartitionedImage(Spec, Partitioned, Error)) << Error;
  Bytes HardDisk = PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build();
  Bytes Stick = PathBuilder().PciRoot().Pci(0x14).Usb(3).Build();
  Disk("hd.img", Partitioned, HardDisk, false);
  Disk("stick.img", Fat("STICK"), Stick, true);

  BmConnectAll();
  // Two partitions with a file system each, and the stick's own file system.
  EXPECT_EQ(Machine.HandlesWith(gEfiBlockIoProtocolGuid).size(), 4u);
  EXPECT_EQ(Machine.HandlesWith(gEfiSimpleFileSystemProtocolGuid).size(), 3u);

  BmRefreshAllBootOptions();
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"UEFI USB Device");
  EXPECT_EQ(GetDevicePathSize(Options[0].FilePath), Stick.size());
  EXPECT_EQ(std::memcmp(Options[0].FilePath, Stick.data(), Stick.size()), 0);
  EXPECT_EQ(std::u16string(Options[1].Description), u"UEFI Hard Drive");
  EXPECT_EQ(std::memcmp(Options[1].FilePath, HardDisk.data(), HardDisk.size()), 0);
  BmFreeLoadOptions(Options, Count);

  // Connecting again finds nothing new, and the refresh changes nothing.
  auto Order = GetOrder();
  BmConnectAll();
  BmRefreshAllBootOptions();
  EXPECT_EQ(GetOrder(), Order);
}

}  // namespace
