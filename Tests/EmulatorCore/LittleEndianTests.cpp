// The little-endian reader on real header bytes and at its bounds: fields that do not fit read as
// zero and mark the reader, offsets near the top of the address range do not wrap around, and a
// cursor read that fails leaves the cursor where it was.
#include "Core/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Emulator::LittleEndian::Fits;
using Emulator::LittleEndian::Reader;

// The first 40 bytes of a FAT16 boot sector as a formatter writes it.
const std::vector<uint8_t> BootSector = {
    0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',  0x00, 0x02, 0x04,
    0x04, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8, 0xF4, 0x00, 0x3F, 0x00, 0xFF, 0x00,
    0x3F, 0x00, 0x00, 0x00, 0x41, 0xC8, 0x03, 0x00, 0x80, 0x00, 0x29, 0x78,
};

TEST(LittleEndianReader, FieldsOfABootSector) {
  const Reader Boot(BootSector);
  EXPECT_EQ(Boot.U16(11), 512u);      // bytes per sector
  EXPECT_EQ(Boot.U8(13), 4u);         // sectors per cluster
  EXPECT_EQ(Boot.U16(14), 4u);        // reserved sectors
  EXPECT_EQ(Boot.U16(17), 512u);      // root entries
  EXPECT_EQ(Boot.U16(22), 0xF4u);     // sectors per FAT
  EXPECT_EQ(Boot.U32(28), 0x3Fu);     // hidden sectors
  EXPECT_EQ(Boot.U32(32), 0x3C841u);  // total sectors
  EXPECT_EQ(Boot.U24(0), 0x903CEBu);
  EXPECT_EQ(Boot.U64(24), 0x0000003F00FF003FULL);
  EXPECT_EQ(Boot.Unsigned(32, 3), 0x3C841u);
  EXPECT_EQ(Boot.Bytes(3, 8).size(), 8u);
  EXPECT_FALSE(Boot.Overran());
}

TEST(LittleEndianReader, GuidIsReadAsItLiesInMemory) {
  // 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, the global variable GUID, as stored in a variable record.
  const std::vector<uint8_t> Bytes = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                      0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  const Reader In(Bytes);
  EFI_GUID Guid = In.Guid(0);
  EXPECT_EQ(Guid.Data1, 0x8BE4DF61u);
  EXPECT_EQ(Guid.Data2, 0x93CAu);
  EXPECT_EQ(Guid.Data3, 0x11D2u);
  EXPECT_EQ(Guid.Data4[0], 0xAAu);
  EXPECT_EQ(Guid.Data4[7], 0x8Cu);
  EXPECT_FALSE(In.Overran());
}

struct BoundsCase {
  const char *Name;
  size_t Offset;
  size_t Width;
  bool Fits;
};

TEST(LittleEndianReader, FieldsOutsideTheBytesReadAsZero) {
  constexpr size_t Max = std::numeric_limits<size_t>::max();
  const std::vector<uint8_t> Bytes(8, 0xFF);
  const BoundsCase Cases[] = {
      {"last whole field", 4, 4, true},
      {"one byte short", 5, 4, false},
      {"offset at the end, width 0", 8, 0, true},
      {"offset past the end", 9, 1, false},
      {"offset that wraps with the width", Max - 1, 4, false},
      {"width that wraps with the offset", 4, Max - 2, false},
      {"width above 8", 0, 9, false},
  };
  for (const BoundsCase &Case : Cases) {
    const Reader In(Bytes);
    uint64_t Value = In.Unsigned(Case.Offset, Case.Width);
    EXPECT_EQ(In.Overran(), !Case.Fits) << Case.Name;
    if (!Case.Fits) {
      EXPECT_EQ(Value, 0u) << Case.Name;
    }
  }
  const Reader In(Bytes);
  EXPECT_TRUE(In.Bytes(4, Max - 2).empty());
  EXPECT_TRUE(In.Overran());
  const Reader Short(std::span<const uint8_t>(Bytes).first(7));
  EFI_GUID Guid = Short.Guid(0);
  EXPECT_EQ(Guid.Data1, 0u);
  EXPECT_TRUE(Short.Overran());

  EXPECT_TRUE(Fits(8, 8, 0));
  EXPECT_FALSE(Fits(8, Max, 1));
  EXPECT_FALSE(Fits(8, 1, Max));
}

TEST(LittleEndianReader, CursorReadsStopAtTheEnd) {
  const std::vector<uint8_t> Bytes = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAB};
  Reader In(Bytes);
  uint16_t Short = 0;
  uint32_t Long = 0;
  ASSERT_TRUE(In.ReadU16(Short));
  EXPECT_EQ(Short, 0x1234u);
  ASSERT_TRUE(In.ReadU32(Long));
  EXPECT_EQ(Long, 0x12345678u);
  EXPECT_EQ(In.Offset(), 6u);
  EXPECT_FALSE(In.ReadU16(Short));
  EXPECT_EQ(Short, 0x1234u) << "a failed read writes nothing";
  EXPECT_EQ(In.Offset(), 6u) << "a failed read does not move the cursor";
  EXPECT_FALSE(In.Skip(2));
  std::span<const uint8_t> View;
  EXPECT_FALSE(In.ReadBytes(2, View));
  ASSERT_TRUE(In.ReadBytes(1, View));
  EXPECT_EQ(View[0], 0xABu);
  EXPECT_TRUE(In.AtEnd());
  EXPECT_FALSE(In.Overran()) << "cursor reads report failure by their result";
}

}  // namespace
