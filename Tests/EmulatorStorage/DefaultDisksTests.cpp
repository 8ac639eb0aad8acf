// The default machine's disks as the build makes them with mkdisk: what the boot manager looks
// for on each (an ESP with the removable-media boot file, a FAT16 data partition, a stick).
#include "Storage/PartitionTable.h"
#include "StorageFixture.h"

#include <IndustryStandard/Mbr.h>

#include <cstring>

using namespace StorageTest;

namespace {

const std::filesystem::path Disks = MACHINE_DISKS_DIR;

struct Volume {
  std::vector<uint8_t> Bytes;
  std::unique_ptr<MemoryMedium> Medium;
  std::unique_ptr<FatVolume> Fat;
};

// The FAT volume of the disk's only partition (or of the whole disk without a table).
std::unique_ptr<Volume> OpenVolume(const std::filesystem::path &File, std::vector<PartitionInfo> &Partitions,
                                   EFI_STATUS &TableStatus) {
  std::vector<uint8_t> Image = ReadFile(File);
  EXPECT_GE(Image.size(), 1u << 20) << File;
  auto Read = [&](uint64_t Lba, std::span<uint8_t> Out) {
    if ((Lba + 1) * 512 > Image.size() || Out.size() > Image.size() - Lba * 512) return EFI_DEVICE_ERROR;
    std::memcpy(Out.data(), &Image[Lba * 512], Out.size());
    return EFI_SUCCESS;
  };
  TableStatus = FindPartitions(Read, 512, Image.size() / 512 - 1, Partitions);
  auto Result = std::make_unique<Volume>();
  if (TableStatus == EFI_SUCCESS) {
    EXPECT_EQ(Partitions.size(), 1u);
    Result->Bytes.assign(Image.begin() + Partitions[0].StartLba * 512,
                         Image.begin() + (Partitions[0].StartLba + Partitions[0].Blocks) * 512);
  } else {
    Result->Bytes = std::move(Image);
  }
  Result->Medium = std::make_unique<MemoryMedium>(Result->Bytes, true);
  EXPECT_EQ(FatVolume::Mount(*Result->Medium, Result->Fat), EFI_SUCCESS) << File;
  return Result;
}

TEST(StorageDefaultDisks, EachDiskHoldsWhatTheMachineNeeds) {
  struct Case {
    const char *File;
    EFI_STATUS Table;
    bool SystemPartition;
    uint8_t MbrType;  // of the first partition, for MBR disks
    FatType Type;
    const char16_t *Label;
    const char16_t *MustExist;
  } Cases[] = {
      {"sata0.img", EFI_SUCCESS, true, MBR_TYPE_EFI_PARTITION_TABLE_HEADER, FatType::Fat16, u"ESP",
       u"\\EFI\\BOOT\\BOOTX64.EFI"},
      {"nvme0n1.img", EFI_SUCCESS, false, MBR_TYPE_PCAT, FatType::Fat16, u"DATA", u"\\Data\\notes.txt"},
      {"usb0.img", EFI_NOT_FOUND, false, 0, FatType::Fat12, u"USBSTICK", u"\\EFI\\BOOT\\BOOTX64.EFI"},
  };
  for (const Case &Item : Cases) {
    std::vector<PartitionInfo> Partitions;
    EFI_STATUS Table = EFI_SUCCESS;
    auto Disk = OpenVolume(Disks / Item.File, Partitions, Table);
    ASSERT_EQ(Table, Item.Table) << Item.File;
    if (Table == EFI_SUCCESS) {
      EXPECT_EQ(Partitions[0].SystemPartition, Item.SystemPartition) << Item.File;
      EXPECT_EQ(Partitions[0].MbrType, Item.MbrType) << Item.File;
    }
    ASSERT_NE(Disk->Fat, nullptr) << Item.File;
    EXPECT_EQ(Disk->Fat->Type(), Item.Type) << Item.File;
    VolumeInfo Info;
    ASSERT_EQ(Disk->Fat->Info(Info), EFI_SUCCESS);
    EXPECT_EQ(Info.Label, Item.Label) << Item.File;
    NodeInfo Node;
    EXPECT_EQ(Disk->Fat->Stat(SplitPath(Item.MustExist), Node), EFI_SUCCESS) << Item.File;
    if (std::u16string_view(Item.MustExist).ends_with(u"BOOTX64.EFI")) {
      // The boot file is the host image built for it, so booting the disk runs something.
      std::vector<uint8_t> Stub = ReadFile(std::filesystem::path(CORE_TEST_IMAGE_DIR) / "BootStub.so");
      std::vector<uint8_t> Stored(size_t(Node.Size));
      size_t Done = 0;
      ASSERT_EQ(Disk->Fat->Read(SplitPath(Item.MustExist), 0, Stored, Done), EFI_SUCCESS);
      EXPECT_EQ(Stored, Stub) << Item.File;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(Disks / "HostVolume"));
}

}  // namespace
