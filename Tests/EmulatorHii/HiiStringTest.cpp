// The HII string protocol over real string packages in two languages: new ids valid in both,
// size queries, updates, the statuses for unknown languages and ids, language lists, and the
// strings exported back as string blocks.
#include "Hii/HiiService.h"
#include "HiiTestBytes.h"
#include "TestFormSet.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Emulator;
using namespace HiiTestBytes;

namespace {

// Runs the emulator's HII string service through its protocol interface, with Service as a side
// door for exporting and updating whole lists. SetUp installs the service on a fresh Machine and
// registers one list whose English and French packages both use ids 1 and 2, so the first free id
// is 3. Tests change that list, or register a second one, through Strings and Db, then check the
// result with Read and Languages or by comparing exported bytes with a list built by hand. Handle
// must be valid before either helper is called, since both query that list only.
class HiiStrings : public testing::Test {
 protected:
  void SetUp() override {
    Service = &Hii::Install(Machine);
    Db = Machine.LocateProtocol<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    Strings = Machine.LocateProtocol<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid);
    // A fatal failure in SetUp keeps the test body from running, so tests use these pointers
    // without checking them again.
    ASSERT_TRUE(Db && Strings);
    // Ids follow block order starting at 1: "Language" and "Langue" are id 1, "Hello" and
    // "Bonjour" id 2. The trailing 1 names id 1 as the string that holds the language's own name.
    Bytes Data =
        MakePackageList(ListGuidA, {MakeStringPackage("en-US", Cat({Ucs2(u"Language"), Ucs2(u"Hello"), End()}), 1),
                                    MakeStringPackage("fr-FR", Cat({Ucs2(u"Langue"), Ucs2(u"Bonjour"), End()}), 1)});
    ASSERT_EQ(Db->NewPackageList(Db, List(Data), nullptr, &Handle), EFI_SUCCESS);
  }

  // GetString with a size query first; the buffer is guarded by canaries.
  std::optional<std::u16string> Read(const char *Language, EFI_STRING_ID Id, EFI_STATUS *Failure = nullptr) {
    // Any answer to the size query other than EFI_BUFFER_TOO_SMALL ends the read with nullopt.
    // Failure is written only then, so a caller's variable keeps its old value after a successful
    // read.
    UINTN Size = 0;
    EFI_STATUS Status = Strings->GetString(Strings, Language, Handle, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      if (Failure) *Failure = Status;
      return std::nullopt;
    }
    // Size counts bytes with the terminator. "Hello" needs 12, so Buffer has 6 + 8 = 14 units:
    // four canaries, the text at units 4 to 9, four more canaries at 10 to 13.
    std::vector<CHAR16> Buffer(Size / 2 + 8, 0xA5A5);
    // One unit too few must be refused, and the call must put the full size back into Short.
    UINTN Short = Size - 2;
    EXPECT_EQ(Strings->GetString(Strings, Language, Handle, Id, Buffer.data() + 4, &Short, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Short, Size);
    EXPECT_EQ(Strings->GetString(Strings, Language, Handle, Id, Buffer.data() + 4, &Size, nullptr), EFI_SUCCESS);
    for (size_t Index = 0; Index < 4; ++Index) {
      // Checked after both the refused and the successful call, so a stray write by either one
      // shows up here.
      EXPECT_EQ(Buffer[Index], 0xA5A5);
      EXPECT_EQ(Buffer[4 + Size / 2 + Index], 0xA5A5);
    }
    return std::u16string(Buffer.data() + 4);
  }

  std::string Languages() {
    UINTN Size = 0;
    char Probe = 0;
    EXPECT_EQ(Strings->GetLanguages(Strings, Handle, &Probe, &Size), EFI_BUFFER_TOO_SMALL);
    // The filler is not zero, so the check of the last byte proves that the service wrote the
    // terminator and counted it in Size.
    std::string Text(Size, '\x5A');
    EXPECT_EQ(Strings->GetLanguages(Strings, Handle, Text.data(), &Size), EFI_SUCCESS);
    EXPECT_EQ(Text.back(), '\0');
    // Going through c_str drops the counted terminator; otherwise the result would be one char
    // longer than the literals it is compared with.
    return Text.c_str();
  }

  Platform Machine;
  // Must stay below Machine: members are built in declaration order and destroyed in reverse, so
  // the scope is created from a finished Machine and ends before it.
  PlatformScope Scope{Machine};
  HiiService *Service = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_HANDLE Handle = nullptr;
};

TEST_F(HiiStrings, ReadsEachLanguage) {
  EXPECT_EQ(Read("en-US", 2), u"Hello");
  EXPECT_EQ(Read("fr-FR", 2), u"Bonjour");
  EXPECT_EQ(Read("EN-us", 2), u"Hello");  // language codes are compared without case
  EXPECT_EQ(Languages(), "en-US;fr-FR");
}

TEST_F(HiiStrings, NewStringHasOneIdInEveryLanguage) {
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"Boot"), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 3);
  EXPECT_EQ(Read("en-US", Id), u"Boot");
  // An empty optional would mean the id is missing; an empty string means it is there without
  // text. SetString below depends on that, as it refuses ids that do not exist.
  EXPECT_EQ(Read("fr-FR", Id), u"");  // the id exists in French, empty until set
  ASSERT_EQ(Strings->SetString(Strings, Handle, Id, "fr-FR", const_cast<CHAR16 *>(u"D\u00E9marrer"), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Read("fr-FR", Id), u"D\u00E9marrer");
  EXPECT_EQ(Read("en-US", Id), u"Boot");

  EFI_STRING_ID Next = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Next, "fr-FR", nullptr, const_cast<CHAR16 *>(u"Suivant"), nullptr),
            EFI_SUCCESS);
  // Numbering is shared by the languages: "Boot" took 3 through English, so an addition through
  // French gets 4.
  EXPECT_EQ(Next, 4);
}

TEST_F(HiiStrings, NewLanguageGetsAPackageAndItsName) {
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "de-DE", u"Deutsch", const_cast<CHAR16 *>(u"Hallo"), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 4);  // id 3 holds the language's name
  EXPECT_EQ(Read("de-DE", 3), u"Deutsch");
  EXPECT_EQ(Read("de-DE", 4), u"Hallo");
  // The new ids are also reserved in the older packages, as empty strings.
  EXPECT_EQ(Read("en-US", 4), u"");
  EXPECT_EQ(Languages(), "en-US;fr-FR;de-DE");
  // The first ids exist in German without text.
  EFI_STATUS Status = EFI_SUCCESS;
  // Ids 1 and 2 were in use before German was added, and they are not filled in with empty strings
  // there, unlike ids added later.
  EXPECT_EQ(Read("de-DE", 1, &Status), std::nullopt);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(HiiStrings, StatusesForBadRequests) {
  UINTN Size = 0;
  struct Case {
    const char *Name;
    const char *Language;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;
    EFI_STATUS Expected;
  };
  // The language cases use id 1, which exists in the list, so only the language can be the reason
  // for the refusal. "en" shows that a code must match whole, not by prefix.
  for (const Case &Each : {Case{"unknown language", "de-DE", Handle, 1, EFI_INVALID_LANGUAGE},
                           Case{"prefix of a language", "en", Handle, 1, EFI_INVALID_LANGUAGE},
                           Case{"unknown id", "en-US", Handle, 9, EFI_NOT_FOUND},
                           Case{"id zero", "en-US", Handle, 0, EFI_INVALID_PARAMETER},
                           Case{"unknown list", "en-US", reinterpret_cast<EFI_HII_HANDLE>(0x3), 1, EFI_NOT_FOUND},
                           Case{"no language", nullptr, Handle, 1, EFI_INVALID_PARAMETER}}) {
    // The size goes in and out, so it is reset to keep each case a pure size query with a null
    // buffer.
    Size = 0;
    EXPECT_EQ(Strings->GetString(Strings, Each.Language, Each.List, Each.Id, nullptr, &Size, nullptr), Each.Expected)
        << Each.Name;
  }
  Size = 8;
  // "Language" needs 18 bytes, so 8 would be too small as well; the null buffer with a nonzero
  // size has to win over EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(Strings->GetString(Strings, "en-US", Handle, 1, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->SetString(Strings, Handle, 9, "en-US", const_cast<CHAR16 *>(u"x"), nullptr), EFI_NOT_FOUND);
  // SetString answers EFI_NOT_FOUND for an unknown language, where GetString answers
  // EFI_INVALID_LANGUAGE.
  EXPECT_EQ(Strings->SetString(Strings, Handle, 1, "it-IT", const_cast<CHAR16 *>(u"x"), nullptr), EFI_NOT_FOUND);
  EFI_STRING_ID Id;
  EXPECT_EQ(Strings->NewString(Strings, Handle, &Id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->NewString(Strings, Handle, nullptr, "en-US", nullptr, const_cast<CHAR16 *>(u"x"), nullptr),
            EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, reinterpret_cast<EFI_HII_HANDLE>(0x3), nullptr, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStrings, SecondaryLanguagesComeFromThePackageLanguageList) {
  EFI_HII_HANDLE Other = nullptr;
  // One package whose language field lists three codes: the first is the primary language, the
  // rest are its secondary ones.
  Bytes Data = MakePackageList(ListGuidB, {MakeStringPackage("en-US;en-GB;en-AU", Cat({Ucs2(u"x"), End()}))});
  ASSERT_EQ(Db->NewPackageList(Db, List(Data), nullptr, &Other), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Other, "en-US", nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  std::string Text(Size, '\0');
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Other, "en-US", Text.data(), &Size), EFI_SUCCESS);
  // Text's length includes the terminator, so it is compared as a C string.
  EXPECT_STREQ(Text.c_str(), "en-GB;en-AU");
  Size = 0;
  EXPECT_EQ(Strings->GetSecondaryLanguages(Strings, Other, "fr-FR", nullptr, &Size), EFI_INVALID_LANGUAGE);
  // GetLanguages names each package by its primary language only.
  Size = 0;
  char Probe;
  EXPECT_EQ(Strings->GetLanguages(Strings, Other, &Probe, &Size), EFI_BUFFER_TOO_SMALL);
  // Six bytes, terminator included; the full language field would need 18.
  EXPECT_EQ(Size, sizeof("en-US"));
}

// Edits reach the export also when the list was exported (and its string blocks kept) before,
// and when the list was updated with its own export.
TEST_F(HiiStrings, EditedStringsAreExportedAsStringBlocks) {
  // Exporting before the edits matters: it gives the service a chance to keep string blocks that
  // the edits must then replace.
  Bytes Before = Service->Export(Handle);
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"Added"), nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Strings->SetString(Strings, Handle, 2, "fr-FR", const_cast<CHAR16 *>(u"Salut"), nullptr), EFI_SUCCESS);
  // The list as exported, with the given third French string.
  auto Exported = [](std::u16string_view FrenchThird) {
    // English stays fixed because later edits touch French only.
    return MakePackageList(
        ListGuidA, {MakeStringPackage("en-US", Cat({Ucs2(u"Language"), Ucs2(u"Hello"), Ucs2(u"Added"), End()}), 1),
                    MakeStringPackage("fr-FR", Cat({Ucs2(u"Langue"), Ucs2(u"Salut"), Ucs2(FrenchThird), End()}), 1)});
  };
  // The French place for "Added" must come out as a UCS-2 block holding just a terminator, not as
  // a skip block or a missing id.
  Bytes Expected = Exported(u"");
  EXPECT_EQ(Service->Export(Handle), Expected);
  EXPECT_NE(Service->Export(Handle), Before);

  ASSERT_EQ(Service->UpdatePackageList(Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Expected.data())),
            EFI_SUCCESS);
  // Handle stays valid across the update, and id 3 can be set in French because the updated list
  // carries its empty block.
  ASSERT_EQ(Strings->SetString(Strings, Handle, 3, "fr-FR", const_cast<CHAR16 *>(u"Ajout"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service->Export(Handle), Exported(u"Ajout"));
}

TEST_F(HiiStrings, FontOfAStringIsReportedAndKept) {
  // Eight bytes hold "Sys" and its terminator, 4 units of 2 bytes; the memcpy below copies the
  // terminator too.
  std::vector<uint8_t> Info(OFFSET_OF(EFI_FONT_INFO, FontName) + 8, 0);
  auto *Font = reinterpret_cast<EFI_FONT_INFO *>(Info.data());
  Font->FontStyle = EFI_HII_FONT_STYLE_ITALIC;
  Font->FontSize = 19;
  std::memcpy(Font->FontName, u"Sys", 8);
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"Styled"), Font),
            EFI_SUCCESS);
  CHAR16 Buffer[16];
  UINTN Size = sizeof(Buffer);
  EFI_FONT_INFO *Reported = nullptr;
  ASSERT_EQ(Strings->GetString(Strings, "en-US", Handle, Id, Buffer, &Size, &Reported), EFI_SUCCESS);
  ASSERT_NE(Reported, nullptr);
  EXPECT_EQ(Reported->FontStyle, EFI_HII_FONT_STYLE_ITALIC);
  EXPECT_EQ(Reported->FontSize, 19);
  EXPECT_EQ(std::u16string(Reported->FontName), u"Sys");
  // The font info comes from pool and belongs to the caller, who frees it.
  Machine.FreePool(Reported);
  // A string without font reports none.
  Size = sizeof(Buffer);
  // Reported still holds the freed pointer, so the null expected below can only come from this
  // call.
  ASSERT_EQ(Strings->GetString(Strings, "en-US", Handle, 2, Buffer, &Size, &Reported), EFI_SUCCESS);
  EXPECT_EQ(Reported, nullptr);
}

// New strings are added to the list in place: a string whose font cannot be bound, or that
// would need an id past 0xFFFF, leaves the list exactly as it was, a language package made for
// it included.
TEST_F(HiiStrings, RefusedStringsChangeNothing) {
  auto FontInfo = [](std::u16string_view Name, uint16_t Size) {
    // The vector starts zeroed and has room for one unit more than the name, which leaves the
    // terminator in place after the memcpy.
    std::vector<uint8_t> Info(OFFSET_OF(EFI_FONT_INFO, FontName) + (Name.size() + 1) * 2, 0);
    auto *Font = reinterpret_cast<EFI_FONT_INFO *>(Info.data());
    Font->FontSize = Size;
    std::memcpy(Font->FontName, Name.data(), Name.size() * 2);
    return Info;
  };
  // Font ids are one byte: 256 fonts fill the English package.
  EFI_STRING_ID Id = 0;
  // Each size makes a different font, so sizes 0 to 255 use up all 256 values of a one-byte id.
  for (uint16_t Size = 0; Size < 256; ++Size) {
    auto Info = FontInfo(u"Sys", Size);
    ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"f"),
                                 reinterpret_cast<EFI_FONT_INFO *>(Info.data())),
              EFI_SUCCESS);
  }
  // Size 999 matches none of the fonts above, so it cannot reuse an existing id.
  auto Full = FontInfo(u"Sys", 999);
  auto *FullFont = reinterpret_cast<EFI_FONT_INFO *>(Full.data());
  // A font name without a terminator within reach.
  std::vector<uint8_t> Endless(OFFSET_OF(EFI_FONT_INFO, FontName) + (2u << 20) + 16, 0x41);
  // Every unit of the name reads 0x4141, so no zero unit occurs in the 2 MiB and 16 bytes from
  // FontName on.
  auto *EndlessFont = reinterpret_cast<EFI_FONT_INFO *>(Endless.data());

  Bytes Before = Service->Export(Handle);
  struct Case {
    const char *Name;
    const char *Language;
    const EFI_FONT_INFO *Font;
  };
  for (const Case &Each : {Case{"257th font", "en-US", FullFont}, Case{"unbounded font name", "fr-FR", EndlessFont},
                           Case{"font of a new language", "de-DE", EndlessFont}}) {
    // Zeroed for each case, so the check below shows that a refused call does not hand out an id.
    Id = 0;
    EXPECT_NE(
        Strings->NewString(Strings, Handle, &Id, Each.Language, u"Deutsch", const_cast<CHAR16 *>(u"x"), Each.Font),
        EFI_SUCCESS)
        << Each.Name;
    EXPECT_EQ(Id, 0) << Each.Name;
    EXPECT_NE(Strings->SetString(Strings, Handle, 2, Each.Language, const_cast<CHAR16 *>(u"x"), Each.Font), EFI_SUCCESS)
        << Each.Name;
    // Before is taken once, ahead of the loop, so leftovers from an earlier case would fail the
    // later ones too.
    EXPECT_EQ(Service->Export(Handle), Before) << Each.Name;
  }
  EXPECT_EQ(Languages(), "en-US;fr-FR");
}

TEST_F(HiiStrings, IdsEndAt0xFFFF) {
  // Ids 1 to 0xFFFE in use: SKIP2 blocks and one string.
  Bytes Blocks = {EFI_HII_SIBT_SKIP2};
  // The skip covers ids 1 to 0xFFFD, which gives "Last" id 0xFFFE and leaves 0xFFFF as the only
  // free id.
  Put16(Blocks, 0xFFFD);
  EFI_HII_HANDLE Nearly = nullptr;
  Bytes Data = MakePackageList(ListGuidB, {MakeStringPackage("en-US", Cat({Blocks, Ucs2(u"Last"), End()}))});
  ASSERT_EQ(Db->NewPackageList(Db, List(Data), nullptr, &Nearly), EFI_SUCCESS);
  Bytes Before = Service->Export(Nearly);
  // A new language with a name needs two ids, 0xFFFF and one past it: refused, nothing added.
  EFI_STRING_ID Id = 0;
  EXPECT_EQ(Strings->NewString(Strings, Nearly, &Id, "de-DE", u"Deutsch", const_cast<CHAR16 *>(u"Hallo"), nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Service->Export(Nearly), Before);
  // Without a name it takes the last id; then no id is left.
  ASSERT_EQ(Strings->NewString(Strings, Nearly, &Id, "de-DE", nullptr, const_cast<CHAR16 *>(u"Hallo"), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 0xFFFF);
  // Taken again because the list now contains the German package.
  Before = Service->Export(Nearly);
  // English has no string of its own at 0xFFFF, yet the id is used up for the whole list.
  EXPECT_EQ(Strings->NewString(Strings, Nearly, &Id, "en-US", nullptr, const_cast<CHAR16 *>(u"More"), nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Service->Export(Nearly), Before);
}

// The compiled test form set of the HII library registers here and reads back in both languages.
TEST_F(HiiStrings, CompiledFormSetRegistersAndReads) {
  // Drops the 4-byte length prefix of the compiled arrays, since packages in a list follow each
  // other without one.
  auto Strip = [](const auto &Prefixed) { return Bytes(Prefixed.Data + 4, Prefixed.Data + sizeof(Prefixed.Data)); };
  Bytes Data = MakePackageList(
      TestFormSet::PackageListGuid,
      {Strip(TestFormSet::Forms), Strip(TestFormSet::StringsEnglish), Strip(TestFormSet::StringsFrench)});
  EFI_HII_HANDLE Compiled = nullptr;
  ASSERT_EQ(Db->NewPackageList(Db, List(Data), nullptr, &Compiled), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(Strings->GetString(Strings, "fr-FR", Compiled, TestFormSet::STR_FORM_SET_TITLE, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // Two bytes would be the terminator alone, so the French title must have text.
  EXPECT_GT(Size, 2u);
  Size = 0;
  // With size 0 a null buffer is accepted as a size query here as well.
  EXPECT_EQ(Strings->GetLanguages(Strings, Compiled, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));
}

}  // namespace
