// The package reader on hand-made bytes: every string block encoding, SCSU text, encode/decode
// round trips, and package lists damaged in every way the reader must catch.
#include "Hii/HiiPackageReader.h"
#include "HiiTestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

using namespace Emulator::Hii;
using namespace HiiTestBytes;

namespace {

// Strings of a decoded package as text, with "<skip>" for ids without text and "{font n}"
// after texts bound to a font.
std::vector<std::u16string> Texts(const StringPackage &Package) {
  // An id without text and an id with an empty text are different things: the first gives
  // "<skip>", the second an empty string.
  std::vector<std::u16string> Out;
  for (const StringEntry &Entry : Package.Strings) {
    if (!Entry.Present) {
      Out.push_back(u"<skip>");
      continue;
    }
    std::u16string Text = Entry.Text;
    // The font id is written as a single character, '0' plus the id, so it reads as a digit only
    // for ids 0 to 9, which is enough for the cases here.
    if (Entry.HasFont) Text += u"{font " + std::u16string(1, char16_t(u'0' + Entry.FontId)) + u"}";
    Out.push_back(Text);
  }
  return Out;
}

// Blocks holds only the string blocks; the test wraps them in a package header. Name becomes part
// of the test name, so it must be unique in its suite and made of letters and digits.
struct BlockCase {
  const char *Name;
  Bytes Blocks;
  std::vector<std::u16string> Expected;
};

Bytes B(std::initializer_list<uint8_t> Values) { return Bytes(Values); }

class StringBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(StringBlocks, DecodeToTheirStrings) {
  // The decode is a fatal assertion because the texts mean nothing after an error.
  StringPackage Package;
  ASSERT_EQ(DecodeStringPackage(MakeStringPackage("en-US", GetParam().Blocks), Package), StringPackageError::None);
  EXPECT_EQ(Texts(Package), GetParam().Expected);
  EXPECT_EQ(Package.Language, "en-US");
}

// Two-byte little-endian units of a UCS-2 text with its NUL.
Bytes U(std::u16string_view Text) {
  // Gives only the text, without a block type byte, for blocks that put a font id or a count
  // between the type and the text.
  Bytes Out;
  PutText(Out, Text);
  return Out;
}

// Counts are 16-bit, low byte first, so "2, 0" announces two texts. The length of an extended
// block covers the whole block: Ext1 is 3 header bytes and 2 of data, hence 5; Ext2 is 4 and 2,
// hence 6; Ext4 is 6 and 1, hence 7. A skip uses up ids without giving text, so two skipped ids
// put "Third" at the third place. A font block uses no id, so the "Font" case yields only "t".
INSTANTIATE_TEST_SUITE_P(
    AllEncodings, StringBlocks,
    testing::Values(
        BlockCase{"Ucs2", Cat({Ucs2(u"One"), Ucs2(u""), End()}), {u"One", u""}},
        BlockCase{"Ucs2Font", Cat({B({EFI_HII_SIBT_STRING_UCS2_FONT, 3}), U(u"F"), End()}), {u"F{font 3}"}},
        BlockCase{"Ucs2Plural", Cat({B({EFI_HII_SIBT_STRINGS_UCS2, 2, 0}), U(u"a"), U(u"b"), End()}), {u"a", u"b"}},
        BlockCase{"Ucs2PluralFont",
                  Cat({B({EFI_HII_SIBT_STRINGS_UCS2_FONT, 1, 2, 0}), U(u"a"), U(u"b"), End()}),
                  {u"a{font 1}", u"b{font 1}"}},
        BlockCase{"Scsu", B({EFI_HII_SIBT_STRING_SCSU, 'H', 'i', 0, EFI_HII_SIBT_END}), {u"Hi"}},
        BlockCase{"ScsuFont", B({EFI_HII_SIBT_STRING_SCSU_FONT, 2, 'x', 0, EFI_HII_SIBT_END}), {u"x{font 2}"}},
        BlockCase{
            "ScsuPlural", B({EFI_HII_SIBT_STRINGS_SCSU, 3, 0, 'a', 0, 0, 'c', 0, EFI_HII_SIBT_END}), {u"a", u"", u"c"}},
        BlockCase{
            "ScsuPluralFont", B({EFI_HII_SIBT_STRINGS_SCSU_FONT, 4, 1, 0, 'z', 0, EFI_HII_SIBT_END}), {u"z{font 4}"}},
        BlockCase{"Duplicate", Cat({Ucs2(u"Same"), B({EFI_HII_SIBT_DUPLICATE, 1, 0}), End()}), {u"Same", u"Same"}},
        BlockCase{"Skip1", Cat({B({EFI_HII_SIBT_SKIP1, 2}), Ucs2(u"Third"), End()}), {u"<skip>", u"<skip>", u"Third"}},
        BlockCase{
            "Skip2", Cat({Ucs2(u"1"), B({EFI_HII_SIBT_SKIP2, 1, 0}), Ucs2(u"3"), End()}), {u"1", u"<skip>", u"3"}},
        // Extended blocks of an unknown kind are stepped over by their length.
        BlockCase{"Ext1", Cat({B({EFI_HII_SIBT_EXT1, 0x77, 5, 0xAA, 0xBB}), Ucs2(u"after"), End()}), {u"after"}},
        BlockCase{"Ext2", Cat({B({EFI_HII_SIBT_EXT2, 0x77, 6, 0, 0xAA, 0xBB}), Ucs2(u"after"), End()}), {u"after"}},
        BlockCase{"Ext4", Cat({B({EFI_HII_SIBT_EXT4, 0x77, 7, 0, 0, 0, 0xAA}), Ucs2(u"after"), End()}), {u"after"}},
        BlockCase{"Font",
                  Cat({B({EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 15, 0, 5, 19, 0, 1, 0, 0, 0}), U(u"A"),
                       B({EFI_HII_SIBT_STRING_UCS2_FONT, 5}), U(u"t"), End()}),
                  {u"t{font 5}"}},
        BlockCase{"EndOnly", End(), {}}),
    [](const testing::TestParamInfo<BlockCase> &Info) { return std::string(Info.param.Name); });

TEST(StringPackageFonts, FontBlockFieldsAreKept) {
  StringPackage Package;
  // The length 15 is 11 fixed bytes plus the name "A" and its NUL, 4 bytes. The fixed part is the
  // type, the extended kind, a 2-byte length, font id 5, the 2-byte size 19 and the 4-byte style
  // 1.
  Bytes Blocks = Cat({B({EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 15, 0, 5, 19, 0, 1, 0, 0, 0}), U(u"A"), End()});
  ASSERT_EQ(DecodeStringPackage(MakeStringPackage("en-US", Blocks), Package), StringPackageError::None);
  ASSERT_EQ(Package.Fonts.size(), 1u);
  EXPECT_EQ(Package.Fonts[0].FontId, 5);
  EXPECT_EQ(Package.Fonts[0].FontSize, 19);
  EXPECT_EQ(Package.Fonts[0].FontStyle, EFI_HII_FONT_STYLE_BOLD);
  EXPECT_EQ(Package.Fonts[0].FontName, u"A");
}

// Encoded includes the terminator, since the test expects the decoder to use up every byte.
struct ScsuCase {
  const char *Name;
  Bytes Encoded;
  std::u16string Expected;
};

class Scsu : public testing::TestWithParam<ScsuCase> {};

TEST_P(Scsu, Decodes) {
  std::u16string Text;
  size_t Used = 0;
  ASSERT_TRUE(DecodeScsu(GetParam().Encoded, Text, Used));
  EXPECT_EQ(Text, GetParam().Expected);
  // Used tells a caller where the next text starts, so it must count the terminator, which is one
  // zero byte in single-byte mode and two in Unicode mode.
  EXPECT_EQ(Used, GetParam().Encoded.size());
}

// A byte from 0x80 up is an offset into the active window: 0x9F is 0x1F into the window at U+0400,
// giving U+041F. A window defined by 0x0B starts at 0x0B * 0x80 = 0x580; 0x7B gives 0x3D80, plus
// 0xAC00 is U+E980. In "UnicodeModeEnd" the first zero byte is the high half of 'A', so only a
// whole zero unit ends the text.
INSTANTIATE_TEST_SUITE_P(
    Modes, Scsu,
    testing::Values(ScsuCase{"Ascii", B({'a', '\t', 'Z', 0}), u"a\tZ"},
                    // Window 0 starts at U+0080: 0xE9 is U+00E9.
                    ScsuCase{"DefaultWindow", B({'c', 'a', 'f', 0xE9, 0}), u"caf\u00E9"},
                    // SC2 selects the Cyrillic window (U+0400).
                    ScsuCase{"ChangeWindow", B({0x12, 0x9F, 0}), u"\u041F"},
                    // SD0 with 0x0B defines window 0 at U+0580; 0x68 and above add 0xAC00 (U+E980 here).
                    ScsuCase{"DefineWindow", B({0x18, 0x0B, 0x80, 0x18, 0x7B, 0x80, 0}), u"\u0580\uE980"},
                    // SQ1 quotes from static window 1 (U+0080) with a byte below 0x80.
                    ScsuCase{"QuoteStatic", B({0x02, 0x21, 0}), u"\u00A1"},
                    ScsuCase{"QuoteUnit", B({0x0E, 0x4E, 0x2D, 0}), u"\u4E2D"},
                    // SCU into Unicode mode, two units, UC0 back to single-byte mode.
                    ScsuCase{"UnicodeMode", B({0x0F, 0x4E, 0x2D, 0x65, 0x87, 0xE0, 'a', 0}), u"\u4E2D\u6587a"},
                    ScsuCase{"UnicodeModeEnd", B({0x0F, 0x00, 0x41, 0x00, 0x00}), u"A"},
                    // SDX: window 0 at U+10000; 0x80 is its first character, a surrogate pair.
                    ScsuCase{"Extended", B({0x0B, 0x00, 0x00, 0x80, 0}), u"\U00010000"}),
    [](const testing::TestParamInfo<ScsuCase> &Info) { return std::string(Info.param.Name); });

// Besides the quoted NULs there are texts that stop before a terminator ('a' alone, a quoted unit
// with one byte, no bytes at all) and reserved codes: 0x0C as a tag, 0x00 as a window position and
// 0xF2 in Unicode mode.
TEST(ScsuErrors, RefusesReservedAndTruncated) {
  std::u16string Text;
  size_t Used;
  // Quoted NULs (SQU 00 00, SQ0 00, UQU 00 00) would cut the text once stored.
  for (const Bytes &Bad : {B({'a'}), B({0x0C, 0}), B({0x18, 0x00, 0}), B({0x0F, 0xF2, 0}), B({0x0E, 0x41}), B({}),
                           B({0x0E, 0, 0, 'a', 0}), B({0x01, 0x00, 0}), B({0x0F, 0xF0, 0, 0, 0, 0})}) {
    // Only the answer is checked. What a refused text leaves in Text and Used is not fixed by this
    // test.
    EXPECT_FALSE(DecodeScsu(Bad, Text, Used));
  }
}

struct BadStringCase {
  const char *Name;
  Bytes Package;
  StringPackageError Expected;
};

// Works on a copy and overwrites four bytes in place, so the package keeps its length. Offset 4 is
// the header size and offset 8 the position of the first string block.
Bytes WithHeaderField(Bytes Package, size_t Offset, uint32_t Value) {
  std::memcpy(Package.data() + Offset, &Value, 4);
  return Package;
}

class BadStringPackages : public testing::TestWithParam<BadStringCase> {};

// Compares the exact error and not just failure, so a case refused for another reason than the
// intended one still fails.
TEST_P(BadStringPackages, AreRefused) {
  StringPackage Package;
  EXPECT_EQ(DecodeStringPackage(GetParam().Package, Package), GetParam().Expected);
}

// 58 bytes: 46 of fixed header, 6 for "en-US" with its NUL, 5 for the UCS-2 block of "x" and 1 for
// the end block. The header cases below are chosen around these sizes.
const Bytes GoodStrings = MakeStringPackage("en-US", Cat({Ucs2(u"x"), End()}));

// 40 bytes cannot hold the 46 of fixed header, and an info offset of 46 points at the language
// text, inside the 52-byte header. In "FontNameOutsideBlock" the length 12 leaves one byte for the
// name after 11 fixed ones, so its NUL is found only beyond the block. "DuplicateOfUnknown" refers
// to id 1 before any string exists. "SkipPastLastId" passes 65535 ids, and the string after them
// has no 16-bit id left.
INSTANTIATE_TEST_SUITE_P(
    Corruptions, BadStringPackages,
    testing::Values(
        BadStringCase{"ShortHeader", Bytes(GoodStrings.begin(), GoodStrings.begin() + 40),
                      StringPackageError::HeaderTooShort},
        BadStringCase{"HdrSizeSmall", WithHeaderField(GoodStrings, 4, 20), StringPackageError::HeaderTooShort},
        BadStringCase{"HdrSizePastEnd", WithHeaderField(GoodStrings, 4, 4000), StringPackageError::BadHeaderSize},
        BadStringCase{"InfoOffsetPastEnd", WithHeaderField(GoodStrings, 8, 4000), StringPackageError::BadHeaderSize},
        BadStringCase{"InfoOffsetInHeader", WithHeaderField(GoodStrings, 8, 46), StringPackageError::BadHeaderSize},
        BadStringCase{"EmptyLanguage", MakeStringPackage("", Cat({Ucs2(u"x"), End()})),
                      StringPackageError::BadLanguage},
        BadStringCase{"NoEnd", MakeStringPackage("en-US", Ucs2(u"x")), StringPackageError::MissingEnd},
        BadStringCase{"TextWithoutNul", MakeStringPackage("en-US", B({EFI_HII_SIBT_STRING_UCS2, 'a', 0})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"OddUcs2Tail", MakeStringPackage("en-US", B({EFI_HII_SIBT_STRING_UCS2, 'a'})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"ScsuWithoutNul", MakeStringPackage("en-US", B({EFI_HII_SIBT_STRING_SCSU, 'a', 'b'})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"ScsuReserved", MakeStringPackage("en-US", B({EFI_HII_SIBT_STRING_SCSU, 0x0C, 0, 0})),
                      StringPackageError::BadScsu},
        BadStringCase{"PluralCountPastEnd",
                      MakeStringPackage("en-US", Cat({B({EFI_HII_SIBT_STRINGS_UCS2, 3, 0}), U(u"a"), End()})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"UnknownBlock", MakeStringPackage("en-US", B({0x55, EFI_HII_SIBT_END})),
                      StringPackageError::UnknownBlock},
        BadStringCase{"ExtShorterThanHeader",
                      MakeStringPackage("en-US", B({EFI_HII_SIBT_EXT1, 0x77, 2, EFI_HII_SIBT_END})),
                      StringPackageError::BadExtendedLength},
        BadStringCase{"ExtPastEnd",
                      MakeStringPackage("en-US", B({EFI_HII_SIBT_EXT2, 0x77, 0xFF, 0x7F, EFI_HII_SIBT_END})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"FontNameOutsideBlock",
                      MakeStringPackage("en-US", Cat({B({EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 12, 0, 5, 19, 0, 1, 0, 0,
                                                         0, 'A', 0}),
                                                      U(u""), End()})),
                      StringPackageError::BlockOverrun},
        BadStringCase{"DuplicateOfUnknown", MakeStringPackage("en-US", Cat({B({EFI_HII_SIBT_DUPLICATE, 1, 0}), End()})),
                      StringPackageError::BadDuplicate},
        BadStringCase{"SkipPastLastId",
                      MakeStringPackage("en-US", Cat({B({EFI_HII_SIBT_SKIP2, 0xFF, 0xFF}), Ucs2(u"x"), End()})),
                      StringPackageError::TooManyStrings}),
    [](const testing::TestParamInfo<BadStringCase> &Info) { return std::string(Info.param.Name); });

TEST(StringPackageCodec, EncodeThenDecodeKeepsEveryString) {
  StringPackage Package;
  Package.Language = "fr-FR;fr-CA";
  Package.LanguageName = 1;
  Package.LanguageWindow[0] = 0x1234;
  Package.Strings.push_back({true, u"Fran\u00E7ais", false, 0});
  // The list has one entry already, so this adds 299 without text, ids 2 to 300. A SKIP1 count is
  // one byte, at most 255, so the encoder needs more than one such block or a SKIP2.
  Package.Strings.resize(300);  // a run of ids without text longer than one SKIP1 can say
  // A present but empty text must come back as such and not merge with the skipped run before it.
  Package.Strings.push_back({true, u"", false, 0});
  // Bound to font 0, which checks that HasFont, and not a nonzero id, decides whether a text has a
  // font.
  Package.Strings.push_back({true, u"gras", true, 0});
  Package.Strings.resize(Package.Strings.size() + 2);  // trailing ids without text still count
  Package.Fonts.push_back({0, 19, EFI_HII_FONT_STYLE_BOLD, u"Sys"});
  Bytes Encoded = EncodeStringPackage(Package);
  // The package header is one 32-bit word: the low 24 bits are the length including the header,
  // the top 8 the type.
  uint32_t Header;
  std::memcpy(&Header, Encoded.data(), 4);
  EXPECT_EQ(Header & 0xFFFFFF, Encoded.size());
  EXPECT_EQ(Header >> 24, EFI_HII_PACKAGE_STRINGS);

  StringPackage Decoded;
  ASSERT_EQ(DecodeStringPackage(Encoded, Decoded), StringPackageError::None);
  // Compares through Texts, which covers presence, text and font binding, and the count too, so
  // lost trailing ids would show.
  EXPECT_EQ(Texts(Decoded), Texts(Package));
  EXPECT_EQ(Decoded.Language, "fr-FR;fr-CA");
  // The language field may hold several languages separated by semicolons; the primary one is the
  // first.
  EXPECT_EQ(Decoded.Primary(), "fr-FR");
  EXPECT_EQ(Decoded.LanguageName, 1);
  EXPECT_EQ(Decoded.LanguageWindow[0], 0x1234);
  ASSERT_EQ(Decoded.Fonts.size(), 1u);
  EXPECT_EQ(Decoded.Fonts[0].FontName, u"Sys");
}

// ---- Package lists ----

struct BadListCase {
  const char *Name;
  Bytes List;
  PackageListError Expected;
};

// Writes the full 32 bits. At a package header that includes the type in the top byte, so callers
// must put the type back in with the new length.
Bytes Patch32(Bytes Data, size_t Offset, uint32_t Value) {
  std::memcpy(Data.data() + Offset, &Value, 4);
  return Data;
}

const Bytes Strings = MakeStringPackage("en-US", Cat({Ucs2(u"x"), End()}));
// 82 bytes: 20 of list header, 58 of strings and 4 of end package.
const Bytes GoodList = MakePackageList(ListGuidA, {Strings});
// Offset of the first package in a list.
constexpr size_t First = 20;

class BadPackageLists : public testing::TestWithParam<BadListCase> {};

TEST_P(BadPackageLists, AreRefusedWithoutOutput) {
  EFI_GUID Guid{};
  // One default package serves as a marker: its survival shows that a refused list neither clears
  // nor extends the caller's vector.
  std::vector<Package> Packages(1);  // must stay as it was
  PackageListCheck Check = ParsePackageList(std::span<const uint8_t>(GetParam().List), Guid, Packages);
  EXPECT_EQ(Check.Error, GetParam().Expected) << PackageListErrorText(Check.Error);
  EXPECT_EQ(Packages.size(), 1u);
}

// Cutting 4 off the list length leaves out just the end package. "NoEndPackage" turns that package
// into an empty one of type 0x80. In "OpcodePastPackage" the first opcode is whole, but the second
// claims 0x10 bytes with 2 left. "DevicePathWithoutEnd" has one complete node and no end node,
// while the trailing case has a byte after the end node. The keyboard package announces one layout
// of 0x40 bytes and holds 2 of them.
INSTANTIATE_TEST_SUITE_P(
    Corruptions, BadPackageLists,
    testing::Values(
        BadListCase{"Truncated", Bytes(GoodList.begin(), GoodList.begin() + 22), PackageListError::HeaderTooShort},
        BadListCase{"LengthTooLong", Patch32(GoodList, 16, uint32_t(GoodList.size() + 8)),
                    PackageListError::MissingEnd},
        BadListCase{"LengthTooShort", Patch32(GoodList, 16, uint32_t(GoodList.size() - 4)),
                    PackageListError::MissingEnd},
        BadListCase{"PackageLengthZero", Patch32(GoodList, First, uint32_t(EFI_HII_PACKAGE_STRINGS) << 24),
                    PackageListError::PackageTooShort},
        BadListCase{"PackageOverrun", Patch32(GoodList, First, 0xFFFFF0 | (uint32_t(EFI_HII_PACKAGE_STRINGS) << 24)),
                    PackageListError::PackageOverrun},
        BadListCase{"NoEndPackage", Patch32(GoodList, GoodList.size() - 4, 4u | (uint32_t(0x80) << 24)),
                    PackageListError::MissingEnd},
        BadListCase{"EndNotLast", MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_END, {}), Strings}),
                    PackageListError::MissingEnd},
        BadListCase{"BadStrings", MakePackageList(ListGuidA, {MakeStringPackage("en-US", Ucs2(u"x"))}),
                    PackageListError::BadString},
        BadListCase{"TwoEnglishPackages", MakePackageList(ListGuidA, {Strings, Strings}),
                    PackageListError::DuplicateLanguage},
        BadListCase{"OpcodeLengthZero", MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_FORMS, {0x0E, 0x00})}),
                    PackageListError::BadForms},
        BadListCase{"OpcodePastPackage",
                    MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_FORMS, {0x29, 0x02, 0x0E, 0x10})}),
                    PackageListError::BadForms},
        BadListCase{"HalfOpcode", MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_FORMS, {0x29})}),
                    PackageListError::BadForms},
        BadListCase{"DevicePathWithoutEnd",
                    MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_DEVICE_PATH, {1, 1, 4, 0})}),
                    PackageListError::BadDevicePath},
        BadListCase{"DevicePathTrailingBytes",
                    MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_DEVICE_PATH, {0x7F, 0xFF, 4, 0, 9})}),
                    PackageListError::BadDevicePath},
        BadListCase{"GuidPackageShort", MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3})}),
                    PackageListError::BadGuidPackage},
        BadListCase{"FontHeaderShort", MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_FONTS, {1, 2})}),
                    PackageListError::BadPackage},
        BadListCase{"KeyboardLayoutPastPackage",
                    MakePackageList(ListGuidA, {MakePackage(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, {1, 0, 0x40, 0})}),
                    PackageListError::BadPackage}),
    [](const testing::TestParamInfo<BadListCase> &Info) { return std::string(Info.param.Name); });

TEST(PackageLists, SplitsEveryPackageAndKeepsUnknownTypes) {
  // A type the reader has no format for. Its body cannot be checked, so it must be kept as it
  // came.
  Bytes Custom = MakePackage(0xE5, {9, 8, 7});
  Bytes Forms = MakePackage(EFI_HII_PACKAGE_FORMS, Op(EFI_IFR_END_OP, {}));
  Bytes Data = MakePackageList(ListGuidB, {Forms, Strings, Custom});
  EFI_GUID Guid{};
  std::vector<Package> Packages;
  ASSERT_TRUE(ParsePackageList(std::span<const uint8_t>(Data), Guid, Packages));
  EXPECT_EQ(std::memcmp(&Guid, &ListGuidB, sizeof(Guid)), 0);
  // The end package closes the list but is not handed out, so three packages go in and three come
  // out.
  ASSERT_EQ(Packages.size(), 3u);
  EXPECT_EQ(Packages[0].Bytes, Forms);
  EXPECT_EQ(Packages[1].Type, EFI_HII_PACKAGE_STRINGS);
  // String packages are held decoded, so their bytes are asked for through PackageBytes, while the
  // other types are compared through their stored Bytes.
  EXPECT_EQ(PackageBytes(Packages[1]), Strings);  // UCS-2 blocks come back byte for byte
  EXPECT_EQ(Packages[2].Bytes, Custom);
}

TEST(PackageLists, PointerFormRefusesLengthsBeyondTheLimit) {
  // With a bare pointer the stated length is the only bound there is. The data here is 82 bytes
  // long, so the refusal has to come from the header, before anything is read up to the claimed
  // length.
  Bytes Data = Patch32(GoodList, 16, uint32_t(MaxPackageListSize + 1));
  EFI_GUID Guid;
  std::vector<Package> Packages;
  EXPECT_EQ(ParsePackageList(List(Data), Guid, Packages).Error, PackageListError::ListTooLong);
  EXPECT_EQ(ParsePackageList(nullptr, Guid, Packages).Error, PackageListError::NullList);
}

TEST(DeclaredStores, FindsBufferStoresAndSkipsShortOnes) {
  Bytes Forms = FormsWithBufferStore(ListGuidA, StoreGuid, "BmmData", 3576);
  // Takes a forms package with its header, not a list, and the name comes back as UTF-16 although
  // the helper is given plain text.
  auto Stores = DeclaredStores(Forms);
  ASSERT_EQ(Stores.size(), 1u);
  EXPECT_EQ(Stores[0].Name, u"BmmData");
  EXPECT_EQ(Stores[0].Size, 3576);
  EXPECT_EQ(std::memcmp(&Stores[0].Guid, &StoreGuid, sizeof(EFI_GUID)), 0);
  // A store opcode whose name has no NUL inside the opcode is not a store.
  Bytes Cut = MakePackage(EFI_HII_PACKAGE_FORMS, Op(EFI_IFR_VARSTORE_OP, Bytes(20, 0x41)));
  // The 20 payload bytes are used up by the 16-byte GUID, the 2-byte store id and the 2-byte size,
  // so nothing is left for a name or its NUL.
  EXPECT_TRUE(DeclaredStores(Cut).empty());
}

// ---- Forms checked against the package they replace -------------------------------------------

// Count opcodes of random lengths (2 to 40 bytes) and random contents.
Bytes RandomOpcodes(std::mt19937 &Random, size_t Count) {
  Bytes Out;
  for (size_t Index = 0; Index < Count; ++Index) {
    // A remainder of 0 to 38 plus 2 gives 2 to 40, so the length never falls below the 2-byte
    // opcode header.
    const uint8_t Length = uint8_t(2 + Random() % 39);
    Out.push_back(uint8_t(Random()));
    // The low seven bits are the length and the top bit is the scope flag, which is set at random
    // so that a reader has to mask it: 0xA8 is a 40-byte opcode with the flag set.
    Out.push_back(uint8_t((Random() & 0x80) | Length));
    for (uint8_t Byte = 2; Byte < Length; ++Byte) Out.push_back(uint8_t(Random()));
  }
  return Out;
}

// Every mark begins an opcode of the walk from the start, in increasing order, the first at 0.
bool MarksBeginOpcodes(const Bytes &Opcodes, const std::vector<uint32_t> &Marks) {
  // Call this only on opcodes that CheckOpcodes has accepted. The walk steps by each length, and a
  // length of 0 would keep it in place forever.
  std::vector<uint32_t> Starts;
  for (size_t At = 0; At + 1 < Opcodes.size(); At += Opcodes[At + 1] & 0x7F) Starts.push_back(uint32_t(At));
  // No opcodes means no marks are required; otherwise the first mark must be 0, so that every
  // position has a mark at or before it to start from.
  if (!Opcodes.empty() && (Marks.empty() || Marks.front() != 0)) return false;
  for (size_t Index = 0; Index < Marks.size(); ++Index) {
    if (Index > 0 && Marks[Index] <= Marks[Index - 1]) return false;
    // The walk fills Starts in increasing order, which the binary search depends on.
    if (!std::binary_search(Starts.begin(), Starts.end(), Marks[Index])) return false;
  }
  return true;
}

// A package whose bytes change in one place is checked against the one before it: the answer is
// always the answer of a walk of the whole package, whether the change is a splice of whole
// opcodes, damage, or one changed byte (a length inside the shared start or end), and whether it
// keeps the size or not; the marks found begin opcodes.
TEST(FormsCheckedAgainstTheirPredecessor, AgreeWithAWalkOfTheWholePackage) {
  // A fixed seed repeats the same rounds on every run, so the round number in the trace is enough
  // to find a failure again.
  std::mt19937 Random(19);
  size_t Refused = 0;
  for (int Round = 0; Round < 3000; ++Round) {
    SCOPED_TRACE(Round);
    // At least one opcode, so there is something to change.
    const Bytes Checked = RandomOpcodes(Random, 1 + Random() % 400);
    // The marks from this full walk are what the later check against the predecessor starts from,
    // so both assertions must hold before the comparison makes sense.
    std::vector<uint32_t> CheckedMarks;
    ASSERT_TRUE(CheckOpcodes(Checked, CheckedMarks));
    ASSERT_TRUE(MarksBeginOpcodes(Checked, CheckedMarks));

    // The replaced range is From up to but not including To. Both are byte positions and may fall
    // inside an opcode, and the range may be empty or run to the end.
    const size_t From = Random() % (Checked.size() + 1);
    const size_t To = From + Random() % (Checked.size() - From + 1);
    Bytes Middle;
    // The round number picks the kind of change: whole opcodes, up to 63 random bytes, one changed
    // byte, or plain removal. Cases 0 and 1 may also draw a count of 0, which is a removal too.
    switch (Round % 4) {
      case 0: Middle = RandomOpcodes(Random, Random() % 30); break;
      case 1:
        for (size_t Count = Random() % 64; Count > 0; --Count) Middle.push_back(uint8_t(Random()));
        break;
      case 2:
        Middle.assign(Checked.begin() + From, Checked.begin() + To);
        // The mask is 1 to 127, never 0, so the byte really changes and its top bit stays. When it
        // hits a length byte, the length changes and the scope flag does not.
        if (!Middle.empty()) Middle[Random() % Middle.size()] ^= uint8_t(1 + Random() % 0x7F);
        break;
      default: break;  // bytes removed
    }
    Bytes Changed(Checked.begin(), Checked.begin() + From);
    Changed.insert(Changed.end(), Middle.begin(), Middle.end());
    Changed.insert(Changed.end(), Checked.begin() + To, Checked.end());

    std::vector<uint32_t> Marks, Whole;
    // The full walk is the reference; its marks are not compared, since the shorter check may
    // choose others as long as they begin opcodes.
    const bool Expected = CheckOpcodes(Changed, Whole);
    SharedBytes Shared;
    EXPECT_EQ(CheckOpcodesLike(Changed, Checked, CheckedMarks, Marks, &Shared), Expected);
    // The shared start and end must not overlap in the shorter package. Going from four equal
    // bytes to three, the start and the end could each match 3 bytes, but together they may claim
    // only 3.
    EXPECT_LE(Shared.Start + Shared.End, std::min(Changed.size(), Checked.size()));
    if (Expected) {
      // Marks are looked at only for accepted packages: after a refusal they have no stated
      // meaning, and the helper's walk could stall on a bad length.
      EXPECT_TRUE(MarksBeginOpcodes(Changed, Marks));
    }
    Refused += Expected ? 0 : 1;
  }
  // Both answers came up often enough for the comparison to mean something.
  EXPECT_GT(Refused, 300u);
  // With 3000 rounds the two bounds ask for more than a tenth of each answer. A change to the
  // generators above that makes nearly all packages valid, or nearly all damaged, fails here.
  EXPECT_LT(Refused, 2700u);
}

}  // namespace
