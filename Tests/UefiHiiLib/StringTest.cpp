// Strings of a package list built from compiled string packages: encoding, best-language reads
// and writes in every language.
#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <TestFormSet.h>

#include <string>

#include "HiiTestFixture.h"

namespace {
using namespace TestFormSet;

// Checks string package encoding and the library's string reads and writes. The fixture registers
// a form package with English and French strings; reads pick a language through the PlatformLang
// variable, while writes go through the list's languages in order. The HII double records the
// language of every attempted write and can be told to fail one. Strings and language lists come
// back in pool memory owned by the caller, so Take copies the text and frees the original, giving
// a marker text for null.
std::u16string Take(EFI_STRING String) {
  if (String == nullptr) return u"<none>";
  std::u16string Text(String);
  FreePool(String);
  return Text;
}

// Without the terminator the variable holds exactly the letters. An empty language with it is a
// variable of one zero byte, which differs from an absent variable.
void SetPlatformLang(FakeFirmware &Firmware, const std::string &Language, bool Terminated = true) {
  std::vector<uint8_t> Bytes(Language.begin(), Language.end());
  if (Terminated) Bytes.push_back(0);
  Firmware.SetVariable(u"PlatformLang", gEfiGlobalVariableGuid, Bytes);
}

class StringTest : public HiiTest {
 protected:
  // Each test starts with this list registered. English comes first, which decides both the
  // fallback language and the write order that the tests expect.
  StringTest() {
    HiiHandle =
        HiiRegisterPackages(&PackageListGuid, nullptr, Forms.Data, StringsEnglish.Data, StringsFrench.Data, nullptr);
    // A non-fatal check, because the fatal ones return from the function and cannot be used in a
    // constructor.
    EXPECT_NE(HiiHandle, nullptr);
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
};

// Needs no fixture, since the package is built at compile time. The sizes add up as 12 header
// bytes, a 32-byte window, a 2-byte name id and 3 bytes of "en", which gives 49; 21 bytes of
// blocks make 70, or 0x46, and the prefix makes 0x4A.
TEST(StringPackageBuilder, EncodesHeaderSkipsAndUcs2Blocks) {
  static constexpr HiiPackage::StringEntry Entries[] = {{1, u"Ab"}, {3, u"C"}, {300, u""}};
  constexpr auto Package = HII_STRING_PACKAGE("en", Entries);
  const std::vector<uint8_t> Header = {
      // Prefix, package header (length 0x46, type strings), HdrSize and StringInfoOffset 49.
      0x4A, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x04, 0x31, 0x00, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00};
  std::vector<uint8_t> Bytes = BytesOf(Package.Data, Package.Size);
  // Fatal, because the slices below rely on this size.
  ASSERT_EQ(Bytes.size(), 0x4AU);
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 16), Header);
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + 16, Bytes.begin() + 48), std::vector<uint8_t>(32, 0));  // window
  // A gap of one id uses the skip block with a one-byte count. A gap of 296 does not fit a byte,
  // so it uses the one with a 16-bit count, 0x0128 stored as 28 01. The empty string still gets a
  // block of its own, otherwise id 300 would not exist.
  const std::vector<uint8_t> Rest = {0x01, 0x00, 'e',  'n', 0x00,        // language name id 1, "en"
                                     0x14, 'A',  0,    'b', 0,    0, 0,  // 1 "Ab"
                                     0x22, 0x01,                         // skip id 2
                                     0x14, 'C',  0,    0,   0,           // 3 "C"
                                     0x21, 0x28, 0x01,                   // skip 296 ids (4 to 299)
                                     0x14, 0,    0,                      // 300 ""
                                     0x00};                              // end
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + 48, Bytes.end()), Rest);
}

TEST_F(StringTest, RoundTripsBothLanguages) {
  const FakeHii::PackageList &List = Hii.Lists.at(HiiHandle);
  EXPECT_EQ(List.Languages, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(List.Strings.at("en-US").at(STR_CHECKBOX), u"Enabled");
  EXPECT_EQ(List.Strings.at("fr-FR").at(STR_CHECKBOX), u"Activ\u00e9");
  // The id after the gap is reached through a skip block.
  EXPECT_EQ(List.Strings.at("en-US").at(STR_AFTER_GAP), u"After the gap");
  // Skipped ids must be absent, not present with empty text.
  EXPECT_EQ(List.Strings.at("fr-FR").count(STR_AFTER_GAP - 1), 0U);
}

// A bare "fr" must find fr-FR, so the match is not limited to identical codes. An unsupported,
// empty or absent setting falls back to English.
TEST_F(StringTest, ReadsInTheBestLanguage) {
  struct {
    const char *PlatformLang;  // null: variable absent
    const char16_t *Expected;
  } const Cases[] = {
      {nullptr, u"Enabled"}, {"fr-FR", u"Activ\u00e9"}, {"de-DE", u"Enabled"},
      {"en-GB", u"Enabled"}, {"fr", u"Activ\u00e9"},    {"", u"Enabled"},
  };
  // The variable stays set from one case to the next, so the case without it has to come first.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.PlatformLang ? Case.PlatformLang : "(absent)");
    FakeFirmware *F = &Firmware;
    if (Case.PlatformLang != nullptr) SetPlatformLang(*F, Case.PlatformLang);
    EXPECT_EQ(Take(HiiReadString(HiiHandle, STR_CHECKBOX)), Case.Expected);
  }
}

// The variable is five letters with no zero byte, so its stored size has to bound the read.
TEST_F(StringTest, PlatformLangWithoutTerminatorIsReadSafely) {
  SetPlatformLang(Firmware, "fr-FR", false);
  EXPECT_EQ(Take(HiiReadString(HiiHandle, STR_CHECKBOX)), u"Activ\u00e9");
}

TEST_F(StringTest, UnterminatedAnswersOfTheStringServiceAreReadSafely) {
  // Languages and strings answered without their NUL still come back terminated, and the
  // language list is still cut into whole codes.
  Hii.Unterminated = true;
  // Terminated here, which leaves the service's answers as the sole unterminated input.
  SetPlatformLang(Firmware, "fr-FR");
  PoolPtr<CHAR8> Languages(HiiSupportedLanguages(HiiHandle));
  ASSERT_TRUE(Languages);
  EXPECT_STREQ(Languages.Get(), "en-US;fr-FR");
  EXPECT_EQ(Take(HiiReadString(HiiHandle, STR_CHECKBOX)), u"Activ\u00e9");
  EXPECT_NE(HiiWriteString(HiiHandle, STR_TEXT, u"New"), 0);
  EXPECT_EQ(Hii.StringWriteLanguages, (std::vector<std::string>{"en-US", "fr-FR"}));
}

TEST_F(StringTest, UnknownIdOrHandleGivesNone) {
  EXPECT_EQ(Take(HiiReadString(HiiHandle, 999)), u"<none>");
  EXPECT_EQ(Take(HiiReadString(reinterpret_cast<EFI_HII_HANDLE>(0x55), 1)), u"<none>");
}

// Id 0 asks for a new string. The id obtained must then hold the text in both languages, because a
// form refers to a string by one id whatever the language.
TEST_F(StringTest, NewStringGetsOneIdInEveryLanguage) {
  EFI_STRING_ID Id = HiiWriteString(HiiHandle, 0, u"Boot0001");
  ASSERT_NE(Id, 0);
  EXPECT_EQ(Hii.StringWriteLanguages, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Strings.at("en-US").at(Id), u"Boot0001");
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Strings.at("fr-FR").at(Id), u"Boot0001");
  // Writing again to that id replaces the text everywhere.
  EXPECT_EQ(HiiWriteString(HiiHandle, Id, u"Boot0002"), Id);
  SetPlatformLang(Firmware, "fr-FR");
  EXPECT_EQ(Take(HiiReadString(HiiHandle, Id)), u"Boot0002");
}

// Languages such as x-UEFI-ns hold configuration names instead of display text, so a write must
// leave them alone.
TEST_F(StringTest, ConfigurationLanguagesAreSkipped) {
  Hii.AddLanguage(HiiHandle, "x-UEFI-ns");
  EXPECT_NE(HiiWriteString(HiiHandle, STR_TEXT, u"New"), 0);
  EXPECT_EQ(Hii.StringWriteLanguages, (std::vector<std::string>{"en-US", "fr-FR"}));

  // A list whose only language is a configuration language: nothing is written.
  static constexpr HiiPackage::StringEntry Entries[] = {{1, u"x"}};
  constexpr auto Config = HII_STRING_PACKAGE("x-UEFI-ns", Entries);
  EFI_HII_HANDLE Only = HiiRegisterPackages(&PackageListGuid, nullptr, Config.Data, nullptr);
  // Drops the records of the earlier write, so an empty list proves that nothing was attempted.
  Hii.StringWriteLanguages.clear();
  EXPECT_EQ(HiiWriteString(Only, 0, u"New"), 0);
  // Id 1 exists in this list, yet the result is zero because no language was eligible.
  EXPECT_EQ(HiiWriteString(Only, 1, u"New"), 0);
  EXPECT_TRUE(Hii.StringWriteLanguages.empty());
}

// A failure ends the write without undoing languages already done. The double records an attempt
// even when it fails, so fr-FR appears in the list although its text was not replaced.
TEST_F(StringTest, FailedLanguageStopsAndGivesZero) {
  Hii.FailStringWrite(2);  // the French write
  EXPECT_EQ(HiiWriteString(HiiHandle, STR_TEXT, u"New"), 0);
  EXPECT_EQ(Hii.StringWriteLanguages, (std::vector<std::string>{"en-US", "fr-FR"}));
  // The English text was already written.
  EXPECT_EQ(Hii.Lists.at(HiiHandle).Strings.at("en-US").at(STR_TEXT), u"New");

  Hii.FailStringWrite(1);
  Hii.StringWriteLanguages.clear();
  EXPECT_EQ(HiiWriteString(HiiHandle, 0, u"Other"), 0);
  // With the first language failing there is no id to reuse, and French is not tried.
  EXPECT_EQ(Hii.StringWriteLanguages, std::vector<std::string>{"en-US"});
}

TEST_F(StringTest, SupportedLanguagesAndLeaks) {
  // Taken after registration. The list, read and write calls below must return the pool to this
  // count once their results are freed, which also covers their temporary buffers.
  size_t Live = Firmware.Boot().LivePoolCount();
  CHAR8 *Languages = HiiSupportedLanguages(HiiHandle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  FreePool(Languages);
  SetPlatformLang(Firmware, "fr-FR");
  Take(HiiReadString(HiiHandle, STR_TEXT));
  HiiWriteString(HiiHandle, 0, u"x");
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}
}  // namespace
