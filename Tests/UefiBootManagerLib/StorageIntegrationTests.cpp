// Connecting and enumerating the emulated storage: disks backed by image files, the partition
// and FAT drivers started by BmConnectAll, and the boot options a refresh makes for them.
#include "BmFixture.h"

#include "Storage/DiskImageMaker.h"
#include "Storage/StorageDrivers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace BmTest;

namespace {

class BmStorageRefresh : public BmFixture {
 public:
  std::filesystem::path Folder;

  BmStorageRefresh() {
    Emulator::Storage::InstallStorageDrivers(Machine);
    const auto *Info = testing::UnitTest::GetInstance()->current_test_info();
    Folder = std::filesystem::temp_directory_path() /
             (std::string("bootlib-") + Info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
  }
  ~BmStorageRefresh() override {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  Bytes Fat(std::string Label) {
    Emulator::Storage::FatImageSpec Spec;
    Spec.Size = 2u << 20;
    Spec.Label = std::move(Label);
    Spec.Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes(64, 0xCC)}};
    Bytes Image;
    std::string Error;
    EXPECT_TRUE(Emulator::Storage::MakeFatImage(Spec, Image, Error)) << Error;
    return Image;
  }
  EFI_HANDLE Disk(const std::string &Name, const Bytes &Image, Bytes Path, bool Removable) {
    const std::filesystem::path File = Folder / Name;
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
    Emulator::Storage::DiskOptions Options;
    Options.Image = File;
    Options.Removable = Removable;
    Options.DevicePath = std::move(Path);
    std::string Error;
    auto *Device = Emulator::Storage::DiskDevice::Create(Machine, Options, Error);
    EXPECT_NE(Device, nullptr) << Error;
    return Device != nullptr ? Device->Handle() : nullptr;
  }
};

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
