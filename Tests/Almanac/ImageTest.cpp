// Driver entry: what it publishes, and damaged images it must refuse without publishing
// anything, halting or leaving memory behind.
#include "AlmanacFixture.h"

#include <Guid/PcdDataBaseSignatureGuid.h>

#include <cctype>
#include <cstring>
#include <functional>

namespace {

// Copies the bytes because a damaged or computed offset need not be aligned for a 32-bit read. The
// call to at() throws if the first byte lies outside the image.
uint32_t Read32(const std::vector<uint8_t> &Image, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, &Image.at(Offset), 4);
  return Value;
}
void Write32(std::vector<uint8_t> &Image, size_t Offset, uint32_t Value) { std::memcpy(&Image.at(Offset), &Value, 4); }
// Used for the 16-bit fields, where a 32-bit write would also change the field that follows.
void Write16(std::vector<uint8_t> &Image, size_t Offset, uint16_t Value) { std::memcpy(&Image.at(Offset), &Value, 2); }

TEST_F(AlmanacTest, EntryPublishesFourInterfacesOnOneHandle) {
  Start(kTestDatabase);
  EFI_HANDLE Handle = Firmware.HandleOf(gPcdProtocolGuid);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Firmware.HandleOf(gEfiPcdProtocolGuid), Handle);
  EXPECT_EQ(Firmware.HandleOf(gPcdInfoProtocolGuid), Handle);
  EXPECT_EQ(Firmware.HandleOf(gEfiGetPcdInfoProtocolGuid), Handle);
  EXPECT_NE(PiPcd, nullptr);
  EXPECT_NE(PiInfo, nullptr);
}

// The first instance stays installed, so the second entry meets its protocols. This is answered
// with an assertion, not with a status, which is why the call goes through HaltOf.
TEST_F(AlmanacTest, SecondInstanceIsReported) {
  Start(kTestDatabase);
  EXPECT_EQ(HaltOf([&] { Firmware.StartDriver(); }), "&gPcdProtocolGuid already installed in database");
}

// Offsets of the DXE image's tables, read from its header.
struct Layout {
  // Holds a reference and reads the header again on each call, so results follow earlier writes to
  // the same image. Take an offset before changing the field it comes from.
  const std::vector<uint8_t> &Image;
  uint32_t Field(size_t Offset) const { return Read32(Image, Offset); }
  uint32_t ImageLength() const { return Field(OFFSET_OF(PCD_DATABASE_HEADER, ImageLength)); }
  uint32_t TokenTable() const { return Field(OFFSET_OF(PCD_DATABASE_HEADER, TokenTableOffset)); }
  uint32_t SizeTable() const { return Field(OFFSET_OF(PCD_DATABASE_HEADER, SizeTableOffset)); }
  uint32_t Descriptor(size_t Local) const { return Field(TokenTable() + Local * 4); }
  size_t DescriptorAt(size_t Local) const { return TokenTable() + Local * 4; }
  // A descriptor packs the storage offset together with kind and size bits; the mask leaves the
  // offset. For string, VPD and variable-backed tokens the place found there holds a reference or
  // a record, not the value itself.
  size_t Storage(size_t Local) const { return Descriptor(Local) & LOCAL_TOKEN_NUMBER_OFFSET_MASK; }
  // Delta records follow the image at the next multiple of 8: a length of 100 gives 107 / 8 = 13,
  // and 13 * 8 = 104.
  size_t FirstRecord() const { return (ImageLength() + 7) / 8 * 8; }
};

struct Corruption {
  const char *What;
  // Local maps token names to indices in the DXE part, counted from zero, which is what the Layout
  // methods take.
  std::function<void(std::vector<uint8_t> &Dxe, const std::map<std::string, uint32_t> &Local)> Apply;
  EFI_STATUS Expected;
};

class DamagedImageTest : public AlmanacTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(DamagedImageTest, IsRefusedAndNothingIsPublished) {
  Load(kTestDatabase);
  // Local indices of the DXE tokens (PEI part: 5 tokens).
  std::map<std::string, uint32_t> Local;
  // U8 has global number 6 and becomes index 0, and U32 has 8 and becomes 2. The numbers of the
  // PEI tokens wrap around to huge values, so a corruption must not look up a PEI token here.
  for (const auto &[Name, Number] : Db.TokenNumbers) Local[Name] = Number - 6;
  // The damage has to come after Load and before the driver starts. It changes the firmware's
  // section and leaves Db intact.
  GetParam().Apply(Firmware.Sections[0], Local);
  EFI_STATUS Status = EFI_SUCCESS;
  // A refusal has to arrive as a returned status. A halt would also leave nothing published, so it
  // is ruled out separately.
  EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { Status = Firmware.StartDriver(); })) << Cpu.LastAssertion();
  EXPECT_EQ(Status, GetParam().Expected);
  EXPECT_EQ(Firmware.Find(gPcdProtocolGuid), nullptr);
  EXPECT_EQ(Firmware.Find(gPcdInfoProtocolGuid), nullptr);
  // The driver may have allocated memory before it found the damage, and all of it must have been
  // freed again.
  EXPECT_EQ(Firmware.LivePoolBlocks(), 0u);
}

// Plain numbers are byte offsets in the header, such as 20 for the image length or 40 for the
// token table offset. The damage is kept small so that the intended check is the one that refuses
// the image. The count of 200 extended tokens, for example, is written alone and exceeds the 18
// tokens of the DXE part, numbers 6 to 23.
const Corruption kCorruptions[] = {
    {"signature", [](auto &Dxe, auto &) { Dxe[3] ^= 0xFF; }, EFI_VOLUME_CORRUPTED},
    {"format version", [](auto &Dxe, auto &) { Write32(Dxe, 16, 6); }, EFI_INCOMPATIBLE_VERSION},
    {"image shorter than a header", [](auto &Dxe, auto &) { Dxe.resize(60); }, EFI_VOLUME_CORRUPTED},
    {"image length beyond the section",
     [](auto &Dxe, auto &) { Write32(Dxe, 20, static_cast<uint32_t>(Dxe.size() + 1)); }, EFI_VOLUME_CORRUPTED},
    {"image length below the header", [](auto &Dxe, auto &) { Write32(Dxe, 20, 40); }, EFI_VOLUME_CORRUPTED},
    {"zero area beyond any descriptor", [](auto &Dxe, auto &) { Write32(Dxe, 36, 0xFFFFFFFF); }, EFI_VOLUME_CORRUPTED},
    {"token table outside", [](auto &Dxe, auto &) { Write32(Dxe, 40, 0xFFFFFFF0); }, EFI_VOLUME_CORRUPTED},
    {"more extended tokens than tokens", [](auto &Dxe, auto &) { Write16(Dxe, 70, 200); }, EFI_VOLUME_CORRUPTED},
    {"GUID table outside", [](auto &Dxe, auto &) { Write16(Dxe, 72, 0xFFFF); }, EFI_VOLUME_CORRUPTED},
    {"GUID table misaligned", [](auto &Dxe, auto &) { Write32(Dxe, 48, Read32(Dxe, 48) + 1); }, EFI_VOLUME_CORRUPTED},
    {"SKU count beyond the image", [](auto &Dxe, auto &) { Write32(Dxe, Read32(Dxe, 60) + 4, 0x10000000); },
     EFI_VOLUME_CORRUPTED},
    {"name table outside", [](auto &Dxe, auto &) { Write32(Dxe, 64, static_cast<uint32_t>(Dxe.size())); },
     EFI_VOLUME_CORRUPTED},
    // 0xFFFFFFFF was once taken for "the name before" and never checked.
    {"first token's name offset 0xFFFFFFFF",
     [](auto &Dxe, auto &) { Write32(Dxe, Read32(Dxe, 64) + OFFSET_OF(PCD_NAME_ENTRY, TokenNameOffset), 0xFFFFFFFF); },
     EFI_VOLUME_CORRUPTED},
    {"invalid storage kind",
     [](auto &Dxe, auto &Local) {
       // Adds one bit to the kind and keeps the offset and size code, so the value would still lie
       // inside the part.
       Layout L{Dxe};
       Write32(Dxe, L.DescriptorAt(Local.at("U32")), L.Descriptor(Local.at("U32")) | 0x40000000);
     },
     EFI_VOLUME_CORRUPTED},
    {"invalid size code",
     [](auto &Dxe, auto &Local) {
       // Clears the four size bits before setting code 3; a plain OR would mix it with the old
       // code.
       Layout L{Dxe};
       Write32(Dxe, L.DescriptorAt(Local.at("U32")), (L.Descriptor(Local.at("U32")) & ~0x0F000000u) | 0x03000000);
     },
     EFI_VOLUME_CORRUPTED},
    {"value outside the part",
     [](auto &Dxe, auto &Local) {
       // The new offset is 1048560, far past this small database. It stays below bit 20, so the
       // boolean flag is not set by accident.
       Layout L{Dxe};
       Write32(Dxe, L.DescriptorAt(Local.at("U64")),
               (L.Descriptor(Local.at("U64")) & ~LOCAL_TOKEN_NUMBER_OFFSET_MASK) | 0x000FFFF0);
     },
     EFI_VOLUME_CORRUPTED},
    {"value over the token table",
     [](auto &Dxe, auto &Local) {
       // The token table lies inside the part, so a bounds check alone would accept this offset.
       // Writing the token would then overwrite descriptors.
       Layout L{Dxe};
       Write32(Dxe, L.DescriptorAt(Local.at("U32")),
               (L.Descriptor(Local.at("U32")) & ~LOCAL_TOKEN_NUMBER_OFFSET_MASK) | L.TokenTable());
     },
     EFI_VOLUME_CORRUPTED},
    {"string value outside",
     [](auto &Dxe, auto &Local) { Write32(Dxe, Layout{Dxe}.Storage(Local.at("Str")), 0x7FFFFFFF); },
     EFI_VOLUME_CORRUPTED},
    {"VPD value outside the region",
     [](auto &Dxe, auto &Local) { Write32(Dxe, Layout{Dxe}.Storage(Local.at("Vpd32")), 0x1000); },
     EFI_VOLUME_CORRUPTED},
    {"current size above the maximum", [](auto &Dxe, auto &) { Write16(Dxe, Layout{Dxe}.SizeTable() + 2, 9); },
     EFI_VOLUME_CORRUPTED},
    {"variable GUID index outside",
     [](auto &Dxe, auto &Local) { Write16(Dxe, Layout{Dxe}.Storage(Local.at("Hii16")) + 8, 99); },
     EFI_VOLUME_CORRUPTED},
    {"variable name misaligned",
     [](auto &Dxe, auto &Local) {
       // The record of a variable-backed token starts with the offset of the variable name,
       // followed by the default's offset at 4 and the GUID index at 8. Adding 1 makes the name
       // offset odd, which 16-bit characters do not allow.
       size_t Head = Layout{Dxe}.Storage(Local.at("Hii16"));
       Write32(Dxe, Head, Read32(Dxe, Head) + 1);
     },
     EFI_VOLUME_CORRUPTED},
    {"variable default over a head",
     [](auto &Dxe, auto &Local) {
       // The default of Hii16 now points at the record of Hii32. Both lie inside the part, so the
       // overlap itself has to be noticed.
       Layout L{Dxe};
       Write32(Dxe, L.Storage(Local.at("Hii16")) + 4, static_cast<uint32_t>(L.Storage(Local.at("Hii32"))));
     },
     EFI_VOLUME_CORRUPTED},
    {"extended map names a plain token", [](auto &Dxe, auto &) { Write16(Dxe, Read32(Dxe, 44) + 4, 7); },
     EFI_VOLUME_CORRUPTED},
    {"delta record longer than the image",
     [](auto &Dxe, auto &) { Write32(Dxe, Layout{Dxe}.FirstRecord() + 16, 0x10000); }, EFI_VOLUME_CORRUPTED},
    {"delta record shorter than its header", [](auto &Dxe, auto &) { Write32(Dxe, Layout{Dxe}.FirstRecord() + 16, 8); },
     EFI_VOLUME_CORRUPTED},
    {"delta patching the header", [](auto &Dxe, auto &) { Write32(Dxe, Layout{Dxe}.FirstRecord() + 20, 0x55000020); },
     EFI_VOLUME_CORRUPTED},
    {"delta beyond the part", [](auto &Dxe, auto &) { Write32(Dxe, Layout{Dxe}.FirstRecord() + 20, 0x55FFFFFF); },
     EFI_VOLUME_CORRUPTED},
};

// A gtest parameter name may not contain spaces or punctuation, so "GUID table outside" becomes
// GUIDtableoutside. The descriptions must stay different after this, because the names have to be
// unique.
INSTANTIATE_TEST_SUITE_P(Corruptions, DamagedImageTest, ::testing::ValuesIn(kCorruptions), [](const auto &Info) {
  std::string Name;
  for (const char *Char = Info.param.What; *Char; Char++) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    if (std::isalnum(static_cast<unsigned char>(*Char))) Name.push_back(*Char);
  }
  return Name;
});

TEST_F(AlmanacTest, DamagedPeiPartIsRefused) {
  struct Case {
    const char *What;
    // Puts the PEI blocks of one case into the firmware; the DXE and VPD sections stay undamaged.
    std::function<void(AlmanacFirmware &, const PcdDatabase::Images &)> Place;
  } Cases[] = {
      {"hand-off block shorter than its header",
       [](AlmanacFirmware &Firmware, const PcdDatabase::Images &Images) {
         Firmware.AddRawDatabaseHob(Images.PeiWorking, 20);
       }},
      {"part larger than its block",
       [](AlmanacFirmware &Firmware, const PcdDatabase::Images &Images) {
         // The first 100 bytes still carry the original image length, which is now larger than the
         // block that holds them.
         std::vector<uint8_t> Short(Images.PeiWorking.begin(), Images.PeiWorking.begin() + 100);
         Firmware.AddDatabaseHob(Short);
       }},
      {"PEI delta patching the token table",
       [](AlmanacFirmware &Firmware, const PcdDatabase::Images &Images) {
         std::vector<uint8_t> Full = Images.PeiFull;
         // The image length is rounded up to 8 to find the first delta record, and its first entry
         // is 20 bytes in. For a length of 100 that is 104 + 20 = 124. The low 24 bits of the
         // entry are the offset to patch, here 0x50, and the high byte is the new value 0x01.
         Write32(Full, (Read32(Full, 20) + 7) / 8 * 8 + 20, 0x01000050);
         Firmware.AddDatabaseHob(Images.PeiWorking);
         Firmware.AddDatabaseHob(Full);
       }},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.What);
    PcdDatabase::Encoded Encoded;
    BuildDatabase(kTestDatabase, Encoded);
    // A new firmware for each case keeps hand-off blocks and pool blocks of an earlier case out of
    // the checks below; the fixture's own Firmware is not used.
    AlmanacFirmware Fresh;
    Fresh.Sections = {Encoded.Output.Dxe, Encoded.Output.Vpd};
    Case.Place(Fresh, Encoded.Output);
    EFI_STATUS Status = EFI_SUCCESS;
    EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { Status = Fresh.StartDriver(); }));
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(Fresh.Find(gPcdProtocolGuid), nullptr);
    EXPECT_EQ(Fresh.LivePoolBlocks(), 0u);
  }
}

}  // namespace
