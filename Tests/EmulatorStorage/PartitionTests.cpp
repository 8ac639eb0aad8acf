// The partition driver on disks made by the image maker: children and their hard-drive nodes
// for GPT and MBR (extended partitions included), the backup GPT header, damaged tables that
// give no children while other disks keep working, removable media and the block I/O checks.
#include "Storage/PartitionTable.h"
#include "StorageFixture.h"

#include <IndustryStandard/Mbr.h>
#include <Uefi/UefiGpt.h>

#include <cstring>

using namespace StorageTest;

namespace {

// Makes GPT and MBR images in memory, adds them as disks of the emulated machine and checks what
// connecting a disk produces. The small helpers give typed access to table fields inside the image
// bytes, and the damage cases change those bytes before the disk is added. Partition children and
// file systems are expected only after Connect, so the tests connect first and look for handles
// afterwards. The image kept by a test doubles as the expected content. The final test skips the
// machine and calls the partition parser with read callbacks over a byte vector.
std::vector<uint8_t> GptDisk(uint64_t Seed = 7) {
  DiskSpec Spec;
  Spec.Scheme = PartitionScheme::Gpt;
  Spec.Seed = Seed;
  PartitionSpec Esp;
  Esp.Content = FatImage("ESP", {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes("boot")}});
  Esp.SystemPartition = true;
  Esp.Name = u"EFI system partition";
  PartitionSpec Data;
  Data.Content = FatImage("DATA", {{u"\\hello.txt", Bytes("hello")}});
  Spec.Partitions = {Esp, Data};
  std::vector<uint8_t> Image;
  std::string Error;
  // ASSERT_TRUE cannot be used here: it returns without a value, which a function returning a
  // vector does not allow. A failure is recorded and the image is returned as it is.
  EXPECT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
  return Image;
}

std::vector<uint8_t> MbrDisk(size_t Count) {
  DiskSpec Spec;
  Spec.Scheme = PartitionScheme::Mbr;
  for (size_t Index = 0; Index < Count; ++Index) {
    PartitionSpec Part;
    // 1u << 20 bytes are 2048 blocks of 512, the partition size that the MBR test expects in each
    // hard-drive node.
    Part.Content = FatImage("PART" + std::to_string(Index + 1), {}, 1u << 20);
    Part.MbrType = 0x01;
    Spec.Partitions.push_back(Part);
  }
  std::vector<uint8_t> Image;
  std::string Error;
  EXPECT_TRUE(MakePartitionedImage(Spec, Image, Error)) << Error;
  return Image;
}

// Copies the bytes because a field inside a device path node need not be aligned for a 64-bit
// load. The value is taken in host byte order.
uint64_t Get64(const uint8_t *Bytes) {
  uint64_t Value;
  std::memcpy(&Value, Bytes, 8);
  return Value;
}
uint32_t Get32(const uint8_t *Bytes) {
  uint32_t Value;
  std::memcpy(&Value, Bytes, 4);
  return Value;
}

// Points into the vector, so a write through it changes the image itself. The pointer is good only
// until the vector is resized. Block 1 holds the primary header and the last block the backup.
EFI_PARTITION_TABLE_HEADER *Header(std::vector<uint8_t> &Image, uint64_t Lba) {
  return reinterpret_cast<EFI_PARTITION_TABLE_HEADER *>(&Image[Lba * 512]);
}
// Reaches the primary copy of the array, which starts at block 2 with 128 bytes per entry: index 1
// lies at byte 1024 + 128 = 1152. The backup copy has to be changed separately.
EFI_PARTITION_ENTRY *Entry(std::vector<uint8_t> &Image, size_t Index) {
  return reinterpret_cast<EFI_PARTITION_ENTRY *>(&Image[2 * 512 + Index * 128]);
}
// Blocks count from 0, so an image of 64 blocks ends at block 63.
uint64_t LastLba(const std::vector<uint8_t> &Image) { return Image.size() / 512 - 1; }

// Recomputes the CRCs of both headers after an entry was changed, so that only the change is wrong.
void Reseal(std::vector<uint8_t> &Image) {
  for (uint64_t Lba : {uint64_t(1), LastLba(Image)}) {
    EFI_PARTITION_TABLE_HEADER *Gpt = Header(Image, Lba);
    // The backup array receives the changed entries too. Otherwise the driver could fall back on
    // an undamaged backup and still find partitions.
    if (Lba != 1) std::memcpy(&Image[Gpt->PartitionEntryLBA * 512], &Image[2 * 512], 128 * 128);
    // The array CRC is a field of the header, so it must be set before the header CRC that covers
    // it. The 16384 bytes are the full 128 entries.
    Gpt->PartitionEntryArrayCRC32 = Crc32(std::span(&Image[Gpt->PartitionEntryLBA * 512], 128 * 128));
    // The header CRC is defined over the header with this field as zero; leaving the old value in
    // would give a different sum.
    Gpt->Header.CRC32 = 0;
    Gpt->Header.CRC32 = Crc32(std::span(reinterpret_cast<const uint8_t *>(Gpt), sizeof(*Gpt)));
  }
}

using PartitionDiscovery = PlatformFixture;

TEST_F(PartitionDiscovery, GptChildrenCarryHardDriveNodesAndFileSystems) {
  std::vector<uint8_t> Image = GptDisk();
  DiskDevice *Disk = AddDisk(Image, "gpt.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  auto Children = HandlesUnder(Disk, gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Children.size(), 2u);
  for (size_t Index = 0; Index < 2; ++Index) {
    // Layout of the 42-byte node, as the checks below read it: partition number at 4, start block
    // at 8, block count at 16, signature at 24, table format at 40 and signature type at 41.
    std::vector<uint8_t> Node = HardDriveNode(Children[Index]);
    ASSERT_EQ(Node.size(), 42u);
    EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
    EXPECT_EQ(Node[1], MEDIA_HARDDRIVE_DP);
    EXPECT_EQ(Node[2], 42);
    EXPECT_EQ(Get32(&Node[4]), Index + 1);
    EFI_PARTITION_ENTRY *Record = Entry(Image, Index);
    EXPECT_EQ(Get64(&Node[8]), Record->StartingLBA);
    // EndingLBA is inclusive, so the count needs the + 1, while LastBlock counts from 0 and does
    // not. An entry from 2048 to 4095 has 2048 blocks and a LastBlock of 2047.
    EXPECT_EQ(Get64(&Node[16]), Record->EndingLBA - Record->StartingLBA + 1);
    EXPECT_EQ(std::memcmp(&Node[24], &Record->UniquePartitionGUID, 16), 0);
    EXPECT_EQ(Node[40], MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
    EXPECT_EQ(Node[41], SIGNATURE_TYPE_GUID);
    auto *BlockIo = Machine.HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Children[Index], gEfiBlockIoProtocolGuid);
    EXPECT_TRUE(BlockIo->Media->LogicalPartition);
    EXPECT_EQ(BlockIo->Media->LastBlock, Record->EndingLBA - Record->StartingLBA);
  }
  EXPECT_EQ(Get64(&HardDriveNode(Children[0])[8]), 2048u);
  // The ESP is marked, and both partitions got a file system; the whole disk did not.
  void *Marker = nullptr;
  EXPECT_EQ(Machine.HandleProtocol(Children[0], gEfiPartTypeSystemPartGuid, &Marker), EFI_SUCCESS);
  EXPECT_NE(Machine.HandleProtocol(Children[1], gEfiPartTypeSystemPartGuid, &Marker), EFI_SUCCESS);
  EXPECT_EQ(HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid, true).size(), 2u);
  EXPECT_EQ(Machine.HandleProtocol<void>(Disk->Handle(), gEfiSimpleFileSystemProtocolGuid), nullptr);

  // Disconnecting the disk takes the children away.
  ASSERT_EQ(Machine.BootServices().DisconnectController(Disk->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(HandlesUnder(Disk, gEfiBlockIoProtocolGuid).empty());
  // Connecting again must bring everything back, which shows that the disconnect left the disk
  // handle usable.
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  EXPECT_EQ(HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid).size(), 2u);
}

TEST_F(PartitionDiscovery, PartitionBlocksAreTheDisksShiftedByTheStart) {
  std::vector<uint8_t> Image = GptDisk();
  DiskDevice *Disk = AddDisk(Image, "gpt.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  auto Children = HandlesUnder(Disk, gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Children.size(), 2u);
  auto *BlockIo = Machine.HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Children[1], gEfiBlockIoProtocolGuid);
  // Block 0 of the child must be this block of the whole disk.
  const uint64_t Start = Entry(Image, 1)->StartingLBA;
  std::vector<uint8_t> Block(512 + 16, 0xCC);  // canary after the block
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 512, Block.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Block.data(), &Image[Start * 512], 512), 0);
  EXPECT_EQ(Block[512], 0xCC);
  // Reads past the partition's end stay inside it.
  const uint64_t Last = BlockIo->Media->LastBlock;
  // The first read starts on the last block but runs one block beyond it, the second starts beyond
  // it. Block has room for 528 bytes only, so the 1024-byte request must be refused before data is
  // copied.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Last, 1024, Block.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Last + 1, 512, Block.data()), EFI_INVALID_PARAMETER);
  // 100 bytes is no whole number of blocks; the next call passes a media ID that is not the
  // current one.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 100, Block.data()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId + 1, 0, 512, Block.data()), EFI_MEDIA_CHANGED);
}

TEST_F(PartitionDiscovery, MbrPrimaryAndLogicalPartitions) {
  std::vector<uint8_t> Image = MbrDisk(5);  // three primary, two logical in an extended partition
  DiskDevice *Disk = AddDisk(Image, "mbr.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  auto Children = HandlesUnder(Disk, gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Children.size(), 5u);
  // Number 4 is missing because the fourth slot of the MBR holds the extended partition, which
  // gets no child of its own. Logical partitions count from 5.
  const uint32_t Numbers[] = {1, 2, 3, 5, 6};
  uint64_t PreviousEnd = 0;
  for (size_t Index = 0; Index < 5; ++Index) {
    std::vector<uint8_t> Node = HardDriveNode(Children[Index]);
    ASSERT_EQ(Node.size(), 42u);
    EXPECT_EQ(Get32(&Node[4]), Numbers[Index]);
    // Each start must lie at or after the end of the partition before it, so the children come in
    // disk order and do not overlap.
    EXPECT_GE(Get64(&Node[8]), PreviousEnd);
    PreviousEnd = Get64(&Node[8]) + Get64(&Node[16]);
    EXPECT_EQ(Get64(&Node[16]), 2048u);
    // An MBR signature fills only 4 of the 16 signature bytes in the node; the other 12 must be
    // zero.
    EXPECT_EQ(std::memcmp(&Node[24], &Image[440], 4), 0);  // the disk signature
    EXPECT_TRUE(std::all_of(Node.begin() + 28, Node.begin() + 40, [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(Node[40], MBR_TYPE_PCAT);
    EXPECT_EQ(Node[41], SIGNATURE_TYPE_MBR);
  }
  // Each partition's file system is its own.
  auto Volumes = HandlesUnder(Disk, gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Volumes.size(), 5u);
}

TEST_F(PartitionDiscovery, BackupGptHeaderServesWhenThePrimaryIsDamaged) {
  std::vector<uint8_t> Image = GptDisk();
  // Flipping one bit of the stored CRC makes the primary header fail its check, while the backup
  // header and both entry arrays stay as they were.
  Header(Image, 1)->Header.CRC32 ^= 1;
  DiskDevice *Disk = AddDisk(Image, "gpt.img");
  ASSERT_EQ(Connect(Disk->Handle()), EFI_SUCCESS);
  EXPECT_EQ(HandlesUnder(Disk, gEfiBlockIoProtocolGuid).size(), 2u);
}

TEST_F(PartitionDiscovery, WholeDiskFileSystemWithoutATable) {
  DiskOptions Options;
  Options.Removable = true;
  // A FAT boot sector ends in the same 55 AA mark as an MBR, so that mark alone must not be taken
  // for a partition table. The file system belongs on the disk handle itself.
  DiskDevice *Stick = AddDisk(FatImage("STICK", {{u"\\a.txt", Bytes("a")}}), "stick.img", Options);
  ASSERT_EQ(Connect(Stick->Handle()), EFI_SUCCESS);
  EXPECT_TRUE(HandlesUnder(Stick, gEfiBlockIoProtocolGuid).empty());
  EXPECT_NE(Machine.HandleProtocol<void>(Stick->Handle(), gEfiSimpleFileSystemProtocolGuid), nullptr);
  EXPECT_TRUE(Stick->Media().RemovableMedia);
}

TEST_F(PartitionDiscovery, NoMediumGivesNothingUntilOneIsInserted) {
  DiskOptions Options;
  Options.Removable = true;
  Options.MediaPresent = false;
  DiskDevice *Drive = AddDisk(GptDisk(), "gpt.img", Options);
  // The result is ignored on purpose: what counts is that no children appear without a medium.
  Connect(Drive->Handle());
  EXPECT_TRUE(HandlesUnder(Drive, gEfiBlockIoProtocolGuid).empty());
  uint8_t Block[512];
  EXPECT_EQ(Drive->ReadBlocks(Drive->Media().MediaId, 0, 512, Block), EFI_NO_MEDIA);
  // The handle stays the same, but the partitions are looked for by a fresh Connect after the
  // medium is in.
  Drive->SetMediaPresent(true);
  ASSERT_EQ(Connect(Drive->Handle()), EFI_SUCCESS);
  EXPECT_EQ(HandlesUnder(Drive, gEfiBlockIoProtocolGuid).size(), 2u);
}

TEST_F(PartitionDiscovery, ReadOnlyDiskRefusesWrites) {
  DiskOptions Options;
  Options.ReadOnly = true;
  DiskDevice *Disk = AddDisk(GptDisk(), "gpt.img", Options);
  uint8_t Block[512] = {};
  EXPECT_EQ(Disk->WriteBlocks(Disk->Media().MediaId, 0, 512, Block), EFI_WRITE_PROTECTED);
  // The byte-wise path needs its own check: it must refuse even a single byte at offset 3, within
  // a block.
  EXPECT_EQ(Disk->WriteDisk(Disk->Media().MediaId, 3, 1, Block), EFI_WRITE_PROTECTED);
}

TEST_F(PartitionDiscovery, DiskIoReadsAndWritesUnalignedRanges) {
  std::vector<uint8_t> Image(8 * 512);
  for (size_t Index = 0; Index < Image.size(); ++Index) Image[Index] = uint8_t(Index * 7);
  DiskDevice *Disk = AddDisk(Image, "raw.img");
  std::vector<uint8_t> Read(1500);
  // Bytes 300 to 1799 begin inside block 0 and end inside block 3, with two whole blocks between,
  // so partial and full blocks are both covered.
  ASSERT_EQ(Disk->ReadDisk(Disk->Media().MediaId, 300, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Read.begin(), Read.end(), Image.begin() + 300));
  std::vector<uint8_t> Patch(1100, 0xAB);
  // Bytes 700 to 1799 cover blocks 1 and 3 only in part. Comparing the whole file afterwards shows
  // that the neighbouring bytes in those blocks were kept.
  ASSERT_EQ(Disk->WriteDisk(Disk->Media().MediaId, 700, Patch.size(), Patch.data()), EFI_SUCCESS);
  std::copy(Patch.begin(), Patch.end(), Image.begin() + 700);
  EXPECT_EQ(ReadFile(Folder.Path / "raw.img"), Image);
  // 4096 - 10 + 11 is 4097, one byte too many.
  EXPECT_EQ(Disk->ReadDisk(Disk->Media().MediaId, Image.size() - 10, 11, Read.data()), EFI_INVALID_PARAMETER);
  // Offset plus length wraps round to 1 here, so a bounds check that merely adds the two would
  // accept the range.
  EXPECT_EQ(Disk->ReadDisk(Disk->Media().MediaId, ~0ull, 2, Read.data()), EFI_INVALID_PARAMETER);
}

// A damaged table gives that disk no children and no file system; a good disk beside it works.
struct DamageCase {
  const char *Name;
  bool Gpt;
  void (*Damage)(std::vector<uint8_t> &);
};

const DamageCase DamageCases[] = {
    {"GptBothHeaderCrcs", true,
     [](std::vector<uint8_t> &I) {
       // Both headers must fail, since either one alone is enough to find the partitions.
       Header(I, 1)->Header.CRC32 ^= 1;
       Header(I, LastLba(I))->Header.CRC32 ^= 1;
     }},
    {"GptEntryArrayCrc", true,
     [](std::vector<uint8_t> &I) {
       Entry(I, 0)->Attributes ^= 4;  // in both copies of the array, CRCs left as they were
       std::memcpy(&I[Header(I, LastLba(I))->PartitionEntryLBA * 512], &I[2 * 512], 128 * 128);
     }},
    {"GptEntryPastTheDisk", true,
     [](std::vector<uint8_t> &I) {
       // Reseal makes the checksums right again, so only a check of the entry's range against the
       // disk can refuse the table.
       Entry(I, 1)->EndingLBA = LastLba(I) + 100;
       Reseal(I);
     }},
    {"GptEntryInTheTableArea", true,
     [](std::vector<uint8_t> &I) {
       // Block 1 is the GPT header, so a partition starting there would cover the table itself.
       Entry(I, 0)->StartingLBA = 1;
       Reseal(I);
     }},
    {"GptOverlappingEntries", true,
     [](std::vector<uint8_t> &I) {
       // The end is inclusive, so the two partitions share exactly one block, the smallest
       // possible overlap.
       Entry(I, 1)->StartingLBA = Entry(I, 0)->EndingLBA;
       Reseal(I);
     }},
    {"GptEntryArrayPastTheDisk", true,
     [](std::vector<uint8_t> &I) {
       // 0x100000 entries of 128 bytes ask for 128 MiB of table. Only the header CRCs are renewed
       // below, over the 92 header bytes, so that the header passes its checksum and the count
       // itself is what gets judged.
       Header(I, 1)->NumberOfPartitionEntries = 0x100000;
       Header(I, LastLba(I))->NumberOfPartitionEntries = 0x100000;
       for (uint64_t Lba : {uint64_t(1), LastLba(I)}) {
         Header(I, Lba)->Header.CRC32 = 0;
         Header(I, Lba)->Header.CRC32 = Crc32(std::span(&I[Lba * 512], 92));
       }
     }},
    {"MbrPartitionPastTheDisk", false,
     [](std::vector<uint8_t> &I) {
       auto *Mbr = reinterpret_cast<MASTER_BOOT_RECORD *>(I.data());
       // The size is set to the block count of the whole disk. As the partition does not start at
       // block 0, its end must fall past the disk.
       uint32_t Huge = uint32_t(I.size() / 512);
       std::memcpy(Mbr->Partition[1].SizeInLBA, &Huge, 4);
     }},
    {"MbrOverlappingPartitions", false,
     [](std::vector<uint8_t> &I) {
       auto *Mbr = reinterpret_cast<MASTER_BOOT_RECORD *>(I.data());
       // Both partitions now start at the same block. The MBR fields are byte arrays, hence
       // memcpy.
       std::memcpy(Mbr->Partition[1].StartingLBA, Mbr->Partition[0].StartingLBA, 4);
     }},
    {"MbrExtendedChainLoop", false,
     [](std::vector<uint8_t> &I) {
       // The second extended boot record links to itself.
       auto *Mbr = reinterpret_cast<MASTER_BOOT_RECORD *>(I.data());
       uint32_t ExtendedStart, Next;
       std::memcpy(&ExtendedStart, Mbr->Partition[3].StartingLBA, 4);
       auto *First = reinterpret_cast<MASTER_BOOT_RECORD *>(&I[size_t(ExtendedStart) * 512]);
       // The link in an extended boot record counts from the start of the extended partition, not
       // from the record holding it. With ExtendedStart 10000 and Next 3000, the second record is
       // at 13000. Copying the first record's link into it makes it lead to 13000 again, so a walk
       // that merely follows links would not end.
       std::memcpy(&Next, First->Partition[1].StartingLBA, 4);
       auto *Second = reinterpret_cast<MASTER_BOOT_RECORD *>(&I[size_t(ExtendedStart + Next) * 512]);
       Second->Partition[1] = First->Partition[1];
     }},
};

class DamagedTables : public PlatformFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTables, GiveNoChildrenAndLeaveOtherDisksWorking) {
  // Five MBR partitions are needed for the loop case, which relies on an extended partition with
  // two boot records.
  std::vector<uint8_t> Image = GetParam().Gpt ? GptDisk() : MbrDisk(5);
  GetParam().Damage(Image);
  DiskDevice *Bad = AddDisk(Image, "bad.img");
  DiskDevice *Good = AddDisk(GptDisk(9), "good.img");
  // The damaged disk is connected first, so the good one has to work on a machine that has already
  // seen the failure.
  EXPECT_NE(Connect(Bad->Handle()), EFI_SUCCESS);
  EXPECT_TRUE(HandlesUnder(Bad, gEfiBlockIoProtocolGuid).empty());
  EXPECT_TRUE(HandlesUnder(Bad, gEfiSimpleFileSystemProtocolGuid, true).empty());
  ASSERT_EQ(Connect(Good->Handle()), EFI_SUCCESS);
  EXPECT_EQ(HandlesUnder(Good, gEfiSimpleFileSystemProtocolGuid).size(), 2u);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(StoragePartitions, DamagedTables, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase> &Info) { return std::string(Info.param.Name); });

// The parser alone reports a damaged GPT as such.
TEST(StoragePartitionParser, DamagedGptIsCorruptNotAbsent) {
  std::vector<uint8_t> Image = GptDisk();
  Header(Image, 1)->Header.CRC32 ^= 1;
  Header(Image, LastLba(Image))->Header.CRC32 ^= 1;
  std::vector<PartitionInfo> Found;
  // The span's size decides how much is read. The callback checks no bounds, so the parser has to
  // keep its reads within the last block it is given.
  auto Read = [&](uint64_t Lba, std::span<uint8_t> Out) {
    std::memcpy(Out.data(), &Image[Lba * 512], Out.size());
    return EFI_SUCCESS;
  };
  // With both headers damaged the answer must be corruption, not absence, and no partition may be
  // left in Found.
  EXPECT_EQ(FindPartitions(Read, 512, LastLba(Image), Found), EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(Found.empty());
  std::vector<uint8_t> Blank(64 * 512, 0);
  auto ReadBlank = [&](uint64_t Lba, std::span<uint8_t> Out) {
    std::memcpy(Out.data(), &Blank[Lba * 512], Out.size());
    return EFI_SUCCESS;
  };
  // 63 is the last of the 64 blank blocks. Zeros carry no table signature, so this disk counts as
  // having no table and not as a damaged one.
  EXPECT_EQ(FindPartitions(ReadBlank, 512, 63, Found), EFI_NOT_FOUND);
}

}  // namespace
