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
      // The boot file is the efi build's image, so booting the disk runs a real EFI application.
      std::vector<uint8_t> Stub = ReadFile(std::filesystem::path(EMU_PE_IMAGE_DIR) / "BootStub.efi");
      std::vector<uint8_t> Stored(size_t(Node.Size));
      size_t Done = 0;
      ASSERT_EQ(Disk->Fat->Read(SplitPath(Item.MustExist), 0, Stored, Done), EFI_SUCCESS);
      EXPECT_EQ(Stored, Stub) << Item.File;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(Disks / "HostVolume"));
}

// The boot tests' images on the ESP, loaded from the disk's bytes as LoadImage gets them: the
// options echo runs and ends with the status and exit data its options ask for, the driver stays
// resident, and the foreign, truncated and damaged ones are refused, each with its status.
TEST(StorageDefaultDisks, TheTestImagesOnTheSystemPartitionLoadAsTheyShould) {
  std::vector<PartitionInfo> Partitions;
  EFI_STATUS Table = EFI_SUCCESS;
  auto Disk = OpenVolume(Disks / "sata0.img", Partitions, Table);
  ASSERT_NE(Disk->Fat, nullptr);
  auto Bytes = [&](const char16_t *Path) {
    NodeInfo Node;
    EXPECT_EQ(Disk->Fat->Stat(SplitPath(Path), Node), EFI_SUCCESS);
    std::vector<uint8_t> Stored(size_t(Node.Size));
    size_t Done = 0;
    EXPECT_EQ(Disk->Fat->Read(SplitPath(Path), 0, Stored, Done), EFI_SUCCESS);
    return Stored;
  };
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope(Machine);
  auto Load = [&](const char16_t *Path, EFI_HANDLE &Image) {
    std::vector<uint8_t> File = Bytes(Path);
    Image = nullptr;
    return Machine.BootServices().LoadImage(FALSE, Machine.CoreImageHandle(), nullptr, File.data(), File.size(),
                                            &Image);
  };
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(u"\\EFI\\Tests\\OptionsEcho.efi", Image), EFI_SUCCESS);
  const std::u16string Options = u"14 not here";
  ASSERT_EQ(Machine.SetLoadOptions(Image, {reinterpret_cast<const uint8_t *>(Options.data()), Options.size() * 2}),
            EFI_SUCCESS);
  std::u16string ExitData;
  EXPECT_EQ(Machine.StartImage(Image, &ExitData), EFI_NOT_FOUND);
  EXPECT_EQ(ExitData, u"not here");
  ASSERT_EQ(Load(u"\\EFI\\Tests\\OptionsEcho.efi", Image), EFI_SUCCESS);
  EXPECT_EQ(Machine.StartImage(Image, &ExitData), EFI_SUCCESS);

  ASSERT_EQ(Load(u"\\EFI\\Tests\\Driver.efi", Image), EFI_SUCCESS);
  EXPECT_EQ(Machine.StartImage(Image), 1u);  // its start counter
  EXPECT_TRUE(Machine.IsHandle(Image));

  struct Refused {
    const char16_t *Path;
    EFI_STATUS Status;
    const char *Message;
  } Cases[] = {
      {u"\\EFI\\Tests\\OtherMachine.efi", EFI_UNSUPPORTED, "machine type 0xAA64 is not x64"},
      {u"\\EFI\\Tests\\Truncated.efi", EFI_LOAD_ERROR, "runs past the end of the file"},
      {u"\\EFI\\Tests\\BadRelocations.efi", EFI_LOAD_ERROR, "has a bad size of 2 bytes"},
  };
  for (const Refused &Each : Cases) {
    EXPECT_EQ(Load(Each.Path, Image), Each.Status);
    ASSERT_FALSE(Machine.Faults().empty());
    EXPECT_NE(Machine.Faults().back().find(Each.Message), std::string::npos) << Machine.Faults().back();
  }
}

}  // namespace
