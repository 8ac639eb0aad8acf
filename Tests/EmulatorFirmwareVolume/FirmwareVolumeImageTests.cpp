// Firmware volume images: a volume made by hand byte for byte reads as it should and is what
// BuildVolume writes for the same file; built volumes read back file for file; and malformed
// volumes (header, block map, extended header, file headers, checksums, sizes, section
// streams, names) are refused with a message that says what is wrong.
#include "FirmwareVolume/FirmwareVolumeImage.h"

#include "Core/Guid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

const EFI_GUID kFile = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kOther = {0x11223344, 0x5566, 0x7788, {9, 10, 11, 12, 13, 14, 15, 16}};

// A volume of one 128-byte block holding one raw file (DE AD BE EF): a 72-byte header on the
// second firmware file system with erase polarity 1, the file at 0x48 with its header checksum
// 0x5B, its data checksum 0xC8, the data-checksum attribute and the state of a complete file
// (0xF8, its bits cleared from the erased 0xFF); the rest erased.
const std::vector<uint8_t> kHandMade = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3,  //
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x46, 0x56, 0x48, 0x06, 0x0C, 0x03, 0x00,  //
    0x48, 0x00, 0xC8, 0xE8, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,  //
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x5B, 0xC8, 0x01, 0x40, 0x1C, 0x00, 0x00, 0xF8,  //
    0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

TEST(FirmwareVolumeImage, AHandMadeVolumeReadsAndIsWhatBuildVolumeWrites) {
  VolumeImage Volume;
  std::string Error;
  ASSERT_TRUE(ReadVolume(kHandMade, Volume, Error)) << Error;
  EXPECT_TRUE(SameGuid(Volume.FileSystem, gEfiFirmwareFileSystem2Guid));
  EXPECT_EQ(Volume.Length, 0x80u);
  ASSERT_EQ(Volume.BlockMap.size(), 1u);
  EXPECT_EQ(Volume.BlockMap[0].NumBlocks, 1u);
  EXPECT_EQ(Volume.BlockMap[0].Length, 0x80u);
  EXPECT_FALSE(Volume.Name);
  ASSERT_EQ(Volume.Files.size(), 1u);
  const VolumeFile &File = Volume.Files[0];
  EXPECT_TRUE(SameGuid(File.Name, kFile));
  EXPECT_EQ(File.Type, EFI_FV_FILETYPE_RAW);
  EXPECT_EQ(File.Offset, 0x48u);
  EXPECT_EQ(File.State, EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
  EXPECT_TRUE(File.Present);
  EXPECT_EQ(File.Data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));

  VolumeFile Same;
  Same.Name = kFile;
  Same.Type = EFI_FV_FILETYPE_RAW;
  Same.Data = {0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<uint8_t> Built;
  ASSERT_TRUE(BuildVolume({Same}, 0x80, std::nullopt, Built, Error)) << Error;
  EXPECT_EQ(Built, kHandMade);
}

TEST(FirmwareVolumeImage, BuiltVolumesReadBackFileForFile) {
  std::vector<VolumeFile> Files(3);
  Files[0].Name = kFile;
  Files[0].Type = EFI_FV_FILETYPE_DRIVER;
  Files[0].Data = BuildSectionStream({{EFI_SECTION_PE32, {'M', 'Z', 0, 0, 0}},
                                      {EFI_SECTION_USER_INTERFACE, {'A', 0, 0, 0}},
                                      {EFI_SECTION_RAW, std::vector<uint8_t>(5000, 0x5A)}});
  Files[1].Name = kOther;
  Files[1].Type = EFI_FV_FILETYPE_APPLICATION;
  Files[1].Data = BuildSectionStream({{EFI_SECTION_PE32, {1, 2, 3}}});
  Files[2].Name = {0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Files[2].Type = EFI_FV_FILETYPE_RAW;
  Files[2].Data = {7};
  const EFI_GUID Name = {0x5C4E6A1B, 0x93D2, 0x4F7A, {0xB8, 0x0E, 0x61, 0x2D, 0xC4, 0x9A, 0x37, 0xF5}};
  std::vector<uint8_t> Bytes;
  std::string Error;
  ASSERT_TRUE(BuildVolume(Files, 0x1000, Name, Bytes, Error)) << Error;
  EXPECT_EQ(Bytes.size(), 0x2000u) << "rounded up to whole blocks";
  VolumeImage Volume;
  ASSERT_TRUE(ReadVolume(Bytes, Volume, Error)) << Error;
  ASSERT_TRUE(Volume.Name);
  EXPECT_TRUE(SameGuid(*Volume.Name, Name));
  ASSERT_EQ(Volume.Files.size(), 3u);
  // Files start after the header (72 bytes) and the extended header (20), on 8-byte bounds.
  EXPECT_EQ(Volume.Files[0].Offset, 96u);
  for (size_t Index = 0; Index < Files.size(); Index++) {
    EXPECT_TRUE(SameGuid(Volume.Files[Index].Name, Files[Index].Name)) << Index;
    EXPECT_EQ(Volume.Files[Index].Type, Files[Index].Type) << Index;
    EXPECT_EQ(Volume.Files[Index].Data, Files[Index].Data) << Index;
    EXPECT_EQ(Volume.Files[Index].Offset % 8, 0u) << Index;
  }
  // Read in place, each file is where its contents lie in the volume, and nothing is copied.
  VolumeImage Located;
  ASSERT_TRUE(ReadVolume(Bytes, Located, Error, VolumeContents::Located)) << Error;
  ASSERT_EQ(Located.Files.size(), Files.size());
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const VolumeFile &File = Located.Files[Index];
    EXPECT_TRUE(File.Data.empty()) << Index;
    ASSERT_LE(File.DataOffset + File.DataSize, Bytes.size()) << Index;
    EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + std::ptrdiff_t(File.DataOffset),
                                   Bytes.begin() + std::ptrdiff_t(File.DataOffset + File.DataSize)),
              Files[Index].Data)
        << Index;
  }
  EXPECT_EQ(BuildVolume(Files, 0x1001, std::nullopt, Bytes, Error), false);
  EXPECT_NE(Error.find("power of two"), std::string::npos) << Error;
}

TEST(FirmwareVolumeImage, DeletedFilesTakeTheirSpaceAndPadFilesAreLeftOut) {
  std::vector<VolumeFile> Files(3);
  Files[0].Name = kFile;
  Files[0].Type = EFI_FV_FILETYPE_FFS_PAD;
  Files[0].Data = std::vector<uint8_t>(10, 0xFF);
  Files[1].Name = kOther;
  Files[1].Type = EFI_FV_FILETYPE_RAW;
  Files[1].Data = {1};
  Files[2].Name = kOther;  // the same name is fine once the first is deleted
  Files[2].Type = EFI_FV_FILETYPE_RAW;
  Files[2].Data = {2};
  std::vector<uint8_t> Bytes;
  std::string Error;
  ASSERT_TRUE(BuildVolume(Files, 0x100, std::nullopt, Bytes, Error)) << Error;
  // The second file is deleted: its state gets the deleted bit (cleared, erase polarity 1).
  const size_t Second = 72 + 40;  // the pad file: 24 + 10 bytes, to the next 8-byte boundary
  Bytes[Second + OFFSET_OF(EFI_FFS_FILE_HEADER, State)] &= uint8_t(~EFI_FILE_DELETED);
  VolumeImage Volume;
  ASSERT_TRUE(ReadVolume(Bytes, Volume, Error)) << Error;
  ASSERT_EQ(Volume.Files.size(), 2u);
  EXPECT_FALSE(Volume.Files[0].Present);
  EXPECT_EQ(Volume.Files[0].Offset, Second);
  EXPECT_TRUE(Volume.Files[1].Present);
  EXPECT_EQ(Volume.Files[1].Data, std::vector<uint8_t>{2});
}

// The 16-bit header checksum made right again after a change to the header.
void Reseal(std::vector<uint8_t> &Bytes) {
  const size_t Length = Bytes[48] | (Bytes[49] << 8);
  Bytes[50] = Bytes[51] = 0;
  uint16_t Sum = 0;
  for (size_t At = 0; At + 1 < Length && At + 1 < Bytes.size(); At += 2)
    Sum = uint16_t(Sum + (Bytes[At] | (Bytes[At + 1] << 8)));
  Sum = uint16_t(0x10000 - Sum);
  Bytes[50] = uint8_t(Sum);
  Bytes[51] = uint8_t(Sum >> 8);
}

TEST(FirmwareVolumeImage, MalformedVolumesAreRefused) {
  auto Changed = [](auto Change, bool ResealHeader = true) {
    std::vector<uint8_t> Bytes = kHandMade;
    Change(Bytes);
    if (ResealHeader) Reseal(Bytes);
    return Bytes;
  };
  auto Built = [](std::vector<VolumeFile> Files) {
    std::vector<uint8_t> Bytes;
    std::string Error;
    BuildVolume(Files, 0x100, std::nullopt, Bytes, Error);
    return Bytes;
  };
  VolumeFile BadStream;
  BadStream.Name = kFile;
  BadStream.Type = EFI_FV_FILETYPE_DRIVER;
  BadStream.Data = {9, 0, 0, EFI_SECTION_RAW, 1, 2, 3, 4};
  VolumeFile Twice;
  Twice.Name = kFile;
  Twice.Type = EFI_FV_FILETYPE_RAW;
  struct {
    const char *What;
    std::vector<uint8_t> Bytes;
    const char *Message;
  } const Cases[] = {
      {"shorter than a header", std::vector<uint8_t>(kHandMade.begin(), kHandMade.begin() + 60), "too short"},
      {"no signature", Changed([](auto &B) { B[0x28] = 'X'; }), "signature"},
      {"revision 1", Changed([](auto &B) { B[55] = 1; }), "revision"},
      {"another file system", Changed([](auto &B) { B[16] ^= 1; }), "not a firmware file system"},
      {"length past the bytes", Changed([](auto &B) { B[32] = 0x81; }), "does not fit"},
      {"header length odd", Changed([](auto &B) { B[48] = 71; }), "does not fit"},
      {"header length below the block map", Changed([](auto &B) { B[48] = 64; }), "does not fit"},
      {"header checksum", Changed([](auto &B) { B[44] ^= 0x10; }, false), "header checksum"},
      {"block map without its zero entry", Changed([](auto &B) { B[64] = 1; }), "block map"},
      {"block map short of the volume", Changed([](auto &B) { B[60] = 0x40; }), "block map"},
      {"block of no size", Changed([](auto &B) { B[60] = 0; }), "no blocks"},
      {"extended header past the end", Changed([](auto &B) { B[52] = 0x78; }), "extended header"},
      {"file size below its header", Changed([](auto &B) { B[0x5C] = 0x10; }), "below its header"},
      {"file size past the volume", Changed([](auto &B) { B[0x5C] = 0x50; }), "past the end"},
      {"large file size past the volume", Changed([](auto &B) { B[0x5B] |= FFS_ATTRIB_LARGE_FILE; }), "past the end"},
      {"file header checksum", Changed([](auto &B) { B[0x58] ^= 1; }), "header checksum is wrong"},
      {"file data checksum", Changed([](auto &B) { B[0x60] ^= 1; }), "data checksum is wrong"},
      {"a malformed section stream", Built({BadStream}), "length outside the file"},
      {"two files of one name", Built({Twice, Twice}), "a file of that name came before"},
  };
  for (const auto &Case : Cases) {
    VolumeImage Volume;
    std::string Error;
    EXPECT_FALSE(ReadVolume(Case.Bytes, Volume, Error)) << Case.What;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.What << ": " << Error;
  }
}

}  // namespace
}  // namespace Emulator
