// The FAT engine on images made by the disk-image maker: round trips of create, write, read,
// resize, rename and delete on FAT12, FAT16 and FAT32; long and short names; volume labels;
// a full volume; and damaged boot sectors and chains.
#include "Storage/DiskImageMaker.h"
#include "Storage/FatVolume.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Emulator::Storage;

namespace {

// Formats small FAT images in memory, mounts them and drives the volume class directly, with no
// firmware protocol in between. The fixture's tests run once per FAT type; the image bytes stay
// while volumes come and go, so a test can change files, mount again and see whether the changes
// reached the bytes. The remaining tests walk the raw root directory to check short names, patch
// single bytes to provoke mount and chain errors, and ask for layouts that cannot be built. A
// volume works on the medium it was mounted on, so the medium is created first and destroyed last.
struct FatCase {
  const char *Name;
  FatType Type;
  uint64_t Size;
};

// The number of clusters decides a volume's FAT type, so each size has to fit its type. For FAT32,
// 40 MiB is 81920 sectors of 512 bytes, which gives the required 65525 clusters only at one sector
// per cluster. Shrinking a size can make SetUp fail in MakeFatImage.
const FatCase FatCases[] = {
    {"Fat12", FatType::Fat12, 1u << 20},
    {"Fat16", FatType::Fat16, 16u << 20},
    {"Fat32", FatType::Fat32, 40u << 20},
};

// The shifted term makes sectors differ: 512 * 31 is a multiple of 256, so without it each
// 512-byte block would repeat the one before and data from a wrong sector would compare equal.
// With Seed 1, byte 0 is 1 and byte 512 is 2.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = uint8_t(Index * 31 + Seed + (Index >> 9));
  return Bytes;
}

class FatTypes : public testing::TestWithParam<FatCase> {
 protected:
  // Names and Info are checked against exactly these two files and this label, so an addition here
  // changes the expected root listings below.
  void SetUp() override {
    FatImageSpec Spec;
    Spec.Size = GetParam().Size;
    Spec.Type = GetParam().Type;
    Spec.Label = "TESTVOL";
    Spec.Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Pattern(5000, 1)}, {u"\\readme.txt", Pattern(10, 2)}};
    std::string Error;
    ASSERT_TRUE(MakeFatImage(Spec, Image, Error)) << Error;
    Remount();
  }
  // Mounts the current bytes afresh, so that what a test reads next comes from Image and not from
  // state the old volume kept. The volume goes before its medium is replaced, since it was mounted
  // on that medium.
  void Remount() {
    Volume.reset();
    Medium = std::make_unique<MemoryMedium>(Image);
    ASSERT_EQ(FatVolume::Mount(*Medium, Volume), EFI_SUCCESS);
  }
  // Takes the size from Stat and reads that many bytes in one call; the check on Done catches a
  // read that succeeds but stops short.
  std::vector<uint8_t> ReadAll(const VolumePath &Path) {
    NodeInfo Info;
    EXPECT_EQ(Volume->Stat(Path, Info), EFI_SUCCESS);
    std::vector<uint8_t> Bytes(size_t(Info.Size));
    size_t Done = 0;
    EXPECT_EQ(Volume->Read(Path, 0, Bytes, Done), EFI_SUCCESS);
    EXPECT_EQ(Done, Bytes.size());
    return Bytes;
  }
  // Keeps the order in which List reports the entries, so comparisons with the result also check
  // that order.
  std::vector<std::u16string> Names(const VolumePath &Dir) {
    std::vector<NodeInfo> Entries;
    EXPECT_EQ(Volume->List(Dir, Entries), EFI_SUCCESS);
    std::vector<std::u16string> Out;
    for (auto &Entry : Entries) Out.push_back(Entry.Name);
    return Out;
  }

  // Declared in order of dependence: members are destroyed in reverse, so Volume goes first, then
  // Medium, then the bytes. The medium writes through to Image, which is what lets Remount find
  // earlier changes.
  std::vector<uint8_t> Image;
  std::unique_ptr<MemoryMedium> Medium;
  std::unique_ptr<FatVolume> Volume;
};

TEST_P(FatTypes, MakerImageMountsWithItsTypeFilesAndLabel) {
  EXPECT_EQ(Volume->Type(), GetParam().Type);
  EXPECT_EQ(ReadAll(SplitPath(u"\\efi\\boot\\bootx64.efi")), Pattern(5000, 1));  // names match in any case
  EXPECT_EQ(Names({}), (std::vector<std::u16string>{u"EFI", u"readme.txt"}));
  VolumeInfo Info;
  ASSERT_EQ(Volume->Info(Info), EFI_SUCCESS);
  EXPECT_EQ(Info.Label, u"TESTVOL");
  EXPECT_GT(Info.FreeSpace, 0u);
  EXPECT_LT(Info.FreeSpace, Info.VolumeSize);
}

// Free space is noted before anything is created and compared at the end, so a cluster lost by the
// gap, the cut, the rename or the removal of the directory shows up as a difference.
TEST_P(FatTypes, WriteReadResizeDeleteRoundTripSurvivesRemount) {
  VolumeInfo Before;
  ASSERT_EQ(Volume->Info(Before), EFI_SUCCESS);
  const VolumePath File = SplitPath(u"\\data\\A file with a long name.bin");
  ASSERT_EQ(Volume->Create(SplitPath(u"\\data"), true, 0), EFI_SUCCESS);
  ASSERT_EQ(Volume->Create(File, false, 0), EFI_SUCCESS);
  EXPECT_EQ(Volume->Create(File, false, 0), EFI_ACCESS_DENIED);
  const auto Bytes = Pattern(70000, 3);
  ASSERT_EQ(Volume->Write(File, 0, Bytes), EFI_SUCCESS);
  // A write past the end leaves a gap of zeros.
  ASSERT_EQ(Volume->Write(File, 80000, std::vector<uint8_t>{9, 9}), EFI_SUCCESS);
  Remount();
  auto Read = ReadAll(File);
  // The second write puts two bytes at 80000, so the size is 80002, bytes 70000 to 79999 are the
  // gap and the last byte is at 80001.
  ASSERT_EQ(Read.size(), 80002u);
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Read.begin()));
  EXPECT_TRUE(std::all_of(Read.begin() + 70000, Read.begin() + 80000, [](uint8_t B) { return B == 0; }));
  EXPECT_EQ(Read[80001], 9);

  ASSERT_EQ(Volume->Resize(File, 100), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 100));
  ASSERT_EQ(Volume->Rename(File, SplitPath(u"\\moved.bin")), EFI_SUCCESS);
  // Only its "." and ".." entries are left, and they do not keep it from being removed.
  EXPECT_EQ(Names(SplitPath(u"\\data")), (std::vector<std::u16string>{u".", u".."}));
  EXPECT_EQ(Volume->Remove(SplitPath(u"\\moved.bin")), EFI_SUCCESS);
  EXPECT_EQ(Volume->Remove(SplitPath(u"\\data")), EFI_SUCCESS);
  Remount();
  NodeInfo Info;
  EXPECT_EQ(Volume->Stat(SplitPath(u"\\moved.bin"), Info), EFI_NOT_FOUND);
  VolumeInfo After;
  ASSERT_EQ(Volume->Info(After), EFI_SUCCESS);
  EXPECT_EQ(After.FreeSpace, Before.FreeSpace);  // every cluster came back
}

TEST_P(FatTypes, NonEmptyDirectoryIsNotRemoved) {
  EXPECT_EQ(Volume->Remove(SplitPath(u"\\EFI")), EFI_ACCESS_DENIED);
  EXPECT_EQ(Names(SplitPath(u"\\EFI")), (std::vector<std::u16string>{u".", u"..", u"BOOT"}));
}

// A subdirectory lists the "." and ".." entries it holds on disk, first and as directories; the
// root (a fixed area on FAT12/16, a cluster chain on FAT32) holds none.
TEST_P(FatTypes, SubdirectoriesListTheirDotEntries) {
  EXPECT_EQ(Names({}), (std::vector<std::u16string>{u"EFI", u"readme.txt"}));
  std::vector<NodeInfo> Entries;
  ASSERT_EQ(Volume->List(SplitPath(u"\\EFI\\BOOT"), Entries), EFI_SUCCESS);
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].Name, u".");
  EXPECT_EQ(Entries[1].Name, u"..");
  EXPECT_EQ(Entries[2].Name, u"BOOTX64.EFI");
  for (size_t Index : {0, 1}) EXPECT_NE(Entries[Index].Attributes & EFI_FILE_DIRECTORY, 0u) << Index;
  EXPECT_EQ(Entries[2].Attributes & EFI_FILE_DIRECTORY, 0u);
}

// One byte more than the free space must be refused as a whole: the file stays empty and no
// cluster stays allocated. Info is taken before the file is created, so the last check also
// requires that an empty file costs no space.
TEST_P(FatTypes, FullVolumeRefusesWriteAndChangesNothing) {
  VolumeInfo Info;
  ASSERT_EQ(Volume->Info(Info), EFI_SUCCESS);
  ASSERT_EQ(Volume->Create(SplitPath(u"\\big"), false, 0), EFI_SUCCESS);
  std::vector<uint8_t> TooMuch(size_t(Info.FreeSpace) + 1, 0x5A);
  EXPECT_EQ(Volume->Write(SplitPath(u"\\big"), 0, TooMuch), EFI_VOLUME_FULL);
  NodeInfo Big;
  ASSERT_EQ(Volume->Stat(SplitPath(u"\\big"), Big), EFI_SUCCESS);
  EXPECT_EQ(Big.Size, 0u);
  VolumeInfo After;
  ASSERT_EQ(Volume->Info(After), EFI_SUCCESS);
  EXPECT_EQ(After.FreeSpace, Info.FreeSpace);
}

TEST_P(FatTypes, ManyFilesGrowADirectoryAndKeepDistinctShortNames) {
  ASSERT_EQ(Volume->Create(SplitPath(u"\\many"), true, 0), EFI_SUCCESS);
  // The two letters come from the remainder and the quotient by 26: 0 gives "Aa", 26 gives "Ab"
  // and 77 gives "Zc", the name looked up below in another case. The names differ only after 17
  // characters, so their short forms all need telling apart by number. Each has 24 characters and
  // takes two long slots and a short one, 96 bytes, or 11520 bytes for all 120.
  for (int Index = 0; Index < 120; ++Index) {
    std::u16string Name = u"Long name number " + std::u16string(1, char16_t(u'A' + Index % 26)) +
                          std::u16string(1, char16_t(u'a' + Index / 26)) + u".text";
    ASSERT_EQ(Volume->Create(VolumePath{u"many", Name}, false, 0), EFI_SUCCESS) << Index;
  }
  Remount();
  EXPECT_EQ(Names(SplitPath(u"\\many")).size(), 122u);  // with "." and ".."
  NodeInfo Info;
  EXPECT_EQ(Volume->Stat(VolumePath{u"many", u"long name number Zc.TEXT"}, Info), EFI_SUCCESS);
}

TEST_P(FatTypes, LabelSetAndClear) {
  ASSERT_EQ(Volume->SetLabel(u"new label"), EFI_SUCCESS);
  Remount();
  VolumeInfo Info;
  ASSERT_EQ(Volume->Info(Info), EFI_SUCCESS);
  EXPECT_EQ(Info.Label, u"NEW LABEL");
  // A FAT label has room for 11 characters; this one has 19. The next one is short enough but
  // holds a character that labels do not allow.
  EXPECT_EQ(Volume->SetLabel(u"much too long label"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Volume->SetLabel(u"a*b"), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Volume->SetLabel(u""), EFI_SUCCESS);
  ASSERT_EQ(Volume->Info(Info), EFI_SUCCESS);
  EXPECT_EQ(Info.Label, u"");
  // The label entry is no file.
  EXPECT_EQ(Names({}), (std::vector<std::u16string>{u"EFI", u"readme.txt"}));
}

// The case's name becomes the suffix of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(StorageFat, FatTypes, testing::ValuesIn(FatCases),
                         [](const testing::TestParamInfo<FatCase> &Info) { return std::string(Info.param.Name); });

// Short names: what a name becomes on disk decides whether other systems see the same file.
TEST(StorageFatNames, ShortAndLongEntries) {
  // The image gets no label and no files, so the first slot of the root is free and the walk below
  // can start there.
  FatImageSpec Spec;
  Spec.Size = 1u << 20;
  std::vector<uint8_t> Image;
  std::string Error;
  ASSERT_TRUE(MakeFatImage(Spec, Image, Error)) << Error;
  MemoryMedium Medium(Image);
  std::unique_ptr<FatVolume> Volume;
  ASSERT_EQ(FatVolume::Mount(Medium, Volume), EFI_SUCCESS);
  struct Case {
    std::u16string Name;
    const char *Short;  // the 11 bytes of the short entry
    bool Long;          // long-name slots precede it
  } Cases[] = {
      {u"README.TXT", "README  TXT", false},
      {u"bootx64.efi", "BOOTX64 EFI", false},  // lower case kept in the case flags
      {u"Mixed.Txt", "MIXED~1 TXT", true},
      {u"a long file name.html", "ALONGF~1HTM", true},
      {u"a long file name.htm2", "ALONGF~2HTM", true},
      {u"x+y.txt", "X_Y~1   TXT", true},
  };
  for (const Case &Item : Cases) ASSERT_EQ(Volume->Create({Item.Name}, false, 0), EFI_SUCCESS);
  // Root directory of this 1 MiB FAT12 volume: after the boot sector and two tables.
  const uint32_t FatSectors = Image[22] | (Image[23] << 8);
  // For example, with tables of 3 sectors the root begins at sector 7, byte 3584. The walk reads
  // Image itself, which already holds the new entries because the medium writes to it.
  const size_t Root = (1 + 2 * FatSectors) * 512;
  size_t Slot = Root;
  for (const Case &Item : Cases) {
    if (Item.Long) {
      // Byte 11 of an entry holds its attributes, and 0x0F marks a long-name slot.
      ASSERT_EQ(Image[Slot + 11], 0x0F) << Item.Short;
      // A slot holds 13 characters, so the count is rounded up: the 21 characters of "a long file
      // name.html" take (21 + 12) / 13 = 2 slots, and the short entry follows 64 bytes later.
      Slot += 32 * ((Item.Name.size() + 12) / 13);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Image[Slot]), 11), Item.Short);
    Slot += 32;
  }
  std::vector<NodeInfo> Entries;
  ASSERT_EQ(Volume->List({}, Entries), EFI_SUCCESS);
  ASSERT_EQ(Entries.size(), std::size(Cases));
  // Names come back in the order of creation and in their own case, including "bootx64.efi", which
  // has no long slots to keep it.
  for (size_t Index = 0; Index < Entries.size(); ++Index) EXPECT_TRUE(Entries[Index].Name == Cases[Index].Name);
  // Names a FAT volume cannot hold.
  for (const char16_t *Bad : {u"a:b", u"a*b", u"q?", u"..."})
    EXPECT_EQ(Volume->Create({Bad}, false, 0), EFI_INVALID_PARAMETER);
}

// Damaged structures are reported, never followed.
TEST(StorageFatDamage, BootSectorAndChainFaults) {
  FatImageSpec Spec;
  Spec.Size = 1u << 20;
  Spec.Files = {{u"\\file.bin", Pattern(3000, 4)}};
  std::vector<uint8_t> Good;
  std::string Error;
  ASSERT_TRUE(MakeFatImage(Spec, Good, Error)) << Error;

  // Each case patches a field of the boot sector. A missing signature means the medium is not FAT
  // at all, hence a status of its own. The 0x10 turns 512 bytes per sector into 528, 0xFFFF claims
  // 65535 sectors where the medium has 2048, and a table of one sector holds just 341 entries of
  // 12 bits.
  struct Case {
    const char *Name;
    void (*Damage)(std::vector<uint8_t> &);
    EFI_STATUS Mount;
  } Cases[] = {
      {"no signature", [](std::vector<uint8_t> &I) { I[510] = 0; }, EFI_UNSUPPORTED},
      {"bytes per sector", [](std::vector<uint8_t> &I) { I[11] = 0x10; }, EFI_VOLUME_CORRUPTED},
      {"cluster size not a power of two", [](std::vector<uint8_t> &I) { I[13] = 3; }, EFI_VOLUME_CORRUPTED},
      {"no tables", [](std::vector<uint8_t> &I) { I[16] = 0; }, EFI_VOLUME_CORRUPTED},
      {"larger than the medium", [](std::vector<uint8_t> &I) { I[19] = 0xFF, I[20] = 0xFF; }, EFI_VOLUME_CORRUPTED},
      {"table too small", [](std::vector<uint8_t> &I) { I[22] = 1, I[23] = 0; }, EFI_VOLUME_CORRUPTED},
  };
  for (const Case &Item : Cases) {
    // A fresh copy for each case, so that one damage does not hide the next.
    std::vector<uint8_t> Image = Good;
    Item.Damage(Image);
    MemoryMedium Medium(Image);
    std::unique_ptr<FatVolume> Volume;
    EXPECT_EQ(FatVolume::Mount(Medium, Volume), Item.Mount) << Item.Name;
    EXPECT_EQ(Volume, nullptr);
  }

  // A chain that loops back on itself: cluster 2 (the file's first) points at itself.
  std::vector<uint8_t> Image = Good;
  const size_t Fat = 512;
  // A FAT12 entry takes 12 bits, so entry 2 starts at byte 3: its low eight bits are there and its
  // top four in the low half of byte 4. The high half belongs to entry 3 and is kept.
  Image[Fat + 3] = 0x02, Image[Fat + 4] = (Image[Fat + 4] & 0xF0);
  MemoryMedium Medium(Image);
  std::unique_ptr<FatVolume> Volume;
  // Mounting succeeds, since the loop is found only when the chain is followed.
  ASSERT_EQ(FatVolume::Mount(Medium, Volume), EFI_SUCCESS);
  std::vector<uint8_t> Buffer(3000);
  size_t Done = 0;
  EXPECT_EQ(Volume->Read({u"file.bin"}, 0, Buffer, Done), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Volume->Write({u"file.bin"}, 0, Buffer), EFI_VOLUME_CORRUPTED);
}

TEST(StorageFatFormat, SizesThatDoNotSuitTheType) {
  std::vector<uint8_t> Image;
  std::string Error;
  FatImageSpec Spec;
  Spec.Size = 1u << 20;
  Spec.Type = FatType::Fat32;  // a FAT32 volume needs 65525 clusters
  EXPECT_FALSE(MakeFatImage(Spec, Image, Error));
  // 1 MiB has 2048 sectors and so at most 2048 clusters, fewer than the 4085 a FAT16 volume needs.
  Spec.Type = FatType::Fat16;
  EXPECT_FALSE(MakeFatImage(Spec, Image, Error));
  // The type now suits the size, which leaves the 2 MiB file as the reason for the refusal.
  Spec.Files = {{u"\\big", std::vector<uint8_t>(2u << 20)}};
  Spec.Type = FatType::Fat12;
  EXPECT_FALSE(MakeFatImage(Spec, Image, Error));
}

}  // namespace
