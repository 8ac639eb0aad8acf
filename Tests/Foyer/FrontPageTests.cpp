// The front page on a platform with the HII services: its callback and configuration entry
// points, SMBIOS strings, the form-set class search over damaged form-set opcodes, and the menu
// with the built-in language list and a listing that has to grow.
#include "FoyerFixture.h"

#include "DevicePath/DevicePathProtocols.h"
#include "Hii/HiiService.h"
#include "Smbios/Smbios.h"

#include <Foyer.h>
#include <FrontPageForms.h>
#include <Guid/FrontPageClass.h>
#include <Guid/GlobalVariable.h>
#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>
#include <Protocol/Smbios.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageWalk.h>
#include <Library/MemoryAllocationLib.h>
#include <String.h>

#include <cstring>

namespace FoyerTest {
namespace {

namespace H = HiiPackage;

class FrontPage : public ::testing::Test {
 protected:
  FoyerMachine Platform{false};

  void SetUp() override {
    Emulator::DevicePathProtocols::Install(Platform.Machine);
    Emulator::Hii::Install(Platform.Machine);
    DevicePathLibBind();
    HiiLibInitialize();
    EFI_GUID StringPackGuid = {0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};
    gStringPackHandle = HiiRegisterPackageList(&StringPackGuid, nullptr, FoyerStrings::PackageList.List);
    ASSERT_NE(gStringPackHandle, nullptr);
  }
  void TearDown() override {
    UnregisterFrontPage();
    if (gLanguageToken != nullptr) FreePool(gLanguageToken);
    if (gLanguageString != nullptr) FreePool(gLanguageString);
    if (gHiiDriverList != nullptr) FreePool(gHiiDriverList);
    gLanguageToken = nullptr;
    gLanguageString = nullptr;
    gHiiDriverList = nullptr;
    gStringPackHandle = nullptr;
    gCurrentLanguageIndex = 0;
  }

  // The question ids of the reference opcodes of the front page's registered forms.
  std::vector<uint16_t> LinkQuestionIds() {
    std::vector<uint8_t> List;
    UINTN Size = 0;
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, gFrontPagePrivate.HiiHandle, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    List.resize(Size);
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, gFrontPagePrivate.HiiHandle, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
              EFI_SUCCESS);
    std::vector<uint16_t> Ids;
    HiiWalk::PackageWalker Packages(List.data(), List.size());
    HiiWalk::Record Package;
    while (Packages.Next(Package)) {
      if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
      const uint8_t *Forms = List.data() + Package.Offset;
      HiiWalk::OpCodeWalker OpCodes(Forms, Package.Length);
      HiiWalk::Record Op;
      while (OpCodes.Next(Op)) {
        if (Op.Type != EFI_IFR_REF_OP || Op.Length < sizeof(EFI_IFR_REF)) continue;
        Ids.push_back(ReadUnaligned16(Forms + Op.Offset + OFFSET_OF(EFI_IFR_REF, Question.QuestionId)));
      }
      EXPECT_TRUE(OpCodes.Valid());
    }
    EXPECT_TRUE(Packages.Valid());
    return Ids;
  }
};

TEST_F(FrontPage, CallbackAnswersItsThreeQuestions) {
  gLanguageString = static_cast<CHAR8 *>(AllocateCopyPool(18, "en;fr;en-US;fr-FR"));
  gCurrentLanguageIndex = 2;
  struct {
    const char *What;
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    bool WithValue, WithRequest;
    EFI_STATUS Status;
    EFI_BROWSER_ACTION_REQUEST Request;
  } const Cases[] = {
      {"unknown question", EFI_BROWSER_ACTION_CHANGED, 0x1003, true, true, EFI_UNSUPPORTED, 99},
      {"unknown question, retrieve", EFI_BROWSER_ACTION_RETRIEVE, 0x1003, true, true, EFI_UNSUPPORTED, 99},
      {"Continue", EFI_BROWSER_ACTION_CHANGED, 0x1000, true, true, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_EXIT},
      {"Continue, retrieve", EFI_BROWSER_ACTION_RETRIEVE, 0x1000, true, true, EFI_UNSUPPORTED, 99},
      {"Continue, form open", EFI_BROWSER_ACTION_FORM_OPEN, 0x1000, true, true, EFI_UNSUPPORTED, 99},
      {"Continue, changing", EFI_BROWSER_ACTION_CHANGING, 0x1000, true, true, EFI_UNSUPPORTED, 99},
      {"Continue without a value", EFI_BROWSER_ACTION_CHANGED, 0x1000, false, true, EFI_INVALID_PARAMETER, 99},
      {"Continue without a request", EFI_BROWSER_ACTION_CHANGED, 0x1000, true, false, EFI_INVALID_PARAMETER, 99},
  };
  for (const auto &Case : Cases) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = 99;
    EXPECT_EQ(FrontPageCallback(&gFrontPagePrivate.ConfigAccess, Case.Action, Case.Question, EFI_IFR_TYPE_NUM_SIZE_8,
                                Case.WithValue ? &Value : nullptr, Case.WithRequest ? &Request : nullptr),
              Case.Status)
        << Case.What;
    EXPECT_EQ(Request, Case.Request) << Case.What;
  }

  EFI_IFR_TYPE_VALUE Value{};
  EXPECT_EQ(FrontPageCallback(&gFrontPagePrivate.ConfigAccess, EFI_BROWSER_ACTION_RETRIEVE, 0x1002, 0, &Value, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Value.u8, 2);

  // The second code of the list becomes PlatformLang: "fr" and its NUL.
  Value.u8 = 1;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(FrontPageCallback(&gFrontPagePrivate.ConfigAccess, EFI_BROWSER_ACTION_CHANGED, 0x1002, 0, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_EQ(gCurrentLanguageIndex, 1);
  VOID *Lang = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetEfiGlobalVariable2(u"PlatformLang", &Lang, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Lang), Size), std::string("fr", 3));
  FreePool(Lang);
}

TEST_F(FrontPage, ConfigurationEntryPointsRefuseEverything) {
  CHAR16 Request[] = u"GUID=0&NAME=0&PATH=0";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.ExtractConfig(&gFrontPagePrivate.ConfigAccess, Request, nullptr, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.ExtractConfig(&gFrontPagePrivate.ConfigAccess, Request, &Progress, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.ExtractConfig(&gFrontPagePrivate.ConfigAccess, Request, &Progress, &Results),
            EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
  Progress = nullptr;
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.RouteConfig(&gFrontPagePrivate.ConfigAccess, nullptr, &Progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.RouteConfig(&gFrontPagePrivate.ConfigAccess, Request, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gFrontPagePrivate.ConfigAccess.RouteConfig(&gFrontPagePrivate.ConfigAccess, Request, &Progress),
            EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
}

TEST_F(FrontPage, SmbiosStringsByIndex) {
  const char TwoStrings[] = "Alpha\0Be\0";  // the array's own NUL is the set's second one
  const char NoStrings[] = "\0";
  // Size: the bytes left before the end of the structure table; a string must end within them.
  struct {
    const char *Set;
    UINTN Size;
    UINT8 Index;
    const char16_t *Text;
  } const Cases[] = {
      {TwoStrings, sizeof(TwoStrings), 0, u""},
      {TwoStrings, sizeof(TwoStrings), 1, u"Alpha"},
      {TwoStrings, sizeof(TwoStrings), 2, u"Be"},
      {TwoStrings, sizeof(TwoStrings), 3, u"Missing String"},
      {TwoStrings, sizeof(TwoStrings), 255, u"Missing String"},
      {NoStrings, sizeof(NoStrings), 1, u"Missing String"},
      {NoStrings, sizeof(NoStrings), 0, u""},
      {TwoStrings, 6, 1, u"Alpha"},
      {TwoStrings, 5, 1, u"Missing String"},  // "Alpha" runs into the table's end
      {TwoStrings, 8, 2, u"Missing String"},  // "Be" does too
      {TwoStrings, 6, 2, u"Missing String"},  // the table ends right after the first string
      {TwoStrings, 0, 1, u"Missing String"},
  };
  for (const auto &Case : Cases) {
    EFI_STRING Text = nullptr;
    EXPECT_EQ(GetSmbiosString(Case.Set, Case.Size, Case.Index, &Text), EFI_SUCCESS);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Text)), Case.Text) << int(Case.Index) << " " << Case.Size;
    FreePool(Text);
  }
}

std::u16string BannerString(EFI_STRING_ID Id) {
  EFI_STRING Text = HiiReadString(gFrontPagePrivate.HiiHandle, Id);
  std::u16string Out = Text != nullptr ? std::u16string(reinterpret_cast<char16_t *>(Text)) : u"<none>";
  if (Text != nullptr) FreePool(Text);
  return Out;
}

TEST_F(FrontPage, BannerWithoutSmbiosKeepsLinesEmptyAndShowsTheTestKey) {
  FakePcd::Instance().Bools[32] = TRUE;
  RegisterFrontPage();
  for (EFI_STRING_ID Id : {STR_FRONT_PAGE_COMPUTER_MODEL, STR_FRONT_PAGE_CPU_MODEL, STR_FRONT_PAGE_CPU_SPEED,
                           STR_FRONT_PAGE_BIOS_VERSION, STR_FRONT_PAGE_MEMORY_SIZE}) {
    EXPECT_EQ(BannerString(Id), u"") << Id;
  }
  EXPECT_EQ(BannerString(STR_CUSTOMIZE_BANNER_LINE5_LEFT), u"WARNING: Test key detected.");
  EXPECT_EQ(BannerString(STR_CUSTOMIZE_BANNER_LINE5_RIGHT), u"");
}

TEST_F(FrontPage, BannerReadsNoFieldOutsideARecord) {
  // A BIOS record whose version index is 0, a system record too short for its product-name
  // field, a processor record too short for its status byte, a populated one, and mapped
  // addresses: one from 0 to 0x7FFFFF KiB, one whose end lies before its start, one too short
  // for the extended fields, one extended from 4 GiB to 6 GiB.
  using Emulator::SmbiosRecordBuilder;
  const std::vector<uint8_t> Table = Emulator::JoinSmbiosRecords(std::vector<Emulator::SmbiosRecord>{
      SmbiosRecordBuilder(0, 0x18, 0).Put8(5, 0).Finish({"Vendor"}),
      SmbiosRecordBuilder(1, 5, 1).Put8(4, 1).Finish({"Maker"}),
      SmbiosRecordBuilder(4, 0x18, 2).Put8(0x10, 1).Finish({"Short CPU"}),
      SmbiosRecordBuilder(4, 0x2A, 3).Put8(0x10, 1).Put16(0x16, 2400).Put8(0x18, 0x41).Finish({"Whole CPU"}),
      SmbiosRecordBuilder(19, 0x1F, 4).Put32(4, 0).Put32(8, 0x7FFFFF).Finish({}),
      SmbiosRecordBuilder(19, 0x1F, 5).Put32(4, 0x1000).Put32(8, 0x0800).Finish({}),
      SmbiosRecordBuilder(19, 0x0C, 6).Put32(4, 0xFFFFFFFF).Put32(8, 0xFFFFFFFF).Finish({}),
      SmbiosRecordBuilder(19, 0x1F, 7)
          .Put32(4, 0xFFFFFFFF)
          .Put32(8, 0xFFFFFFFF)
          .Put64(0x0F, 0x100000000ULL)
          .Put64(0x17, 0x17FFFFFFFULL)
          .Finish({}),
      SmbiosRecordBuilder(127, 4, 8).Finish({}),
  });
  Emulator::SmbiosTables Tables = Emulator::ParseSmbiosTable(Table);
  ASSERT_TRUE(Tables.Problems.empty());
  Emulator::SmbiosService::Install(Platform.Machine, std::move(Tables));
  RegisterFrontPage();
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_BIOS_VERSION), u"") << "index 0 is an empty line, not Missing String";
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_COMPUTER_MODEL), u"") << "the field lies past the formatted area";
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_CPU_MODEL), u"Whole CPU");
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_CPU_SPEED), u"2.40 GHz");
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_MEMORY_SIZE), u"10240 MB RAM");
}

// An SMBIOS protocol that hands out the structures of one table in place, the table published
// through a 3.0 entry point, as firmware that serves its published table directly does.
struct PublishedTableSmbios {
  EFI_SMBIOS_PROTOCOL Protocol{};  // first: This points here
  std::vector<uint8_t> Table;
  std::vector<size_t> Starts;
  SMBIOS_TABLE_3_0_ENTRY_POINT EntryPoint{};

  static EFI_STATUS EFIAPI GetNext(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TYPE *,
                                   EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *) {
    auto *Self = reinterpret_cast<const PublishedTableSmbios *>(This);
    const size_t Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : size_t{*Handle} + 1;
    if (Next >= Self->Starts.size()) return EFI_NOT_FOUND;
    *Handle = static_cast<EFI_SMBIOS_HANDLE>(Next);
    *Record =
        reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(const_cast<uint8_t *>(Self->Table.data()) + Self->Starts[Next]);
    return EFI_SUCCESS;
  }
};

TEST_F(FrontPage, BannerStringsEndWithThePublishedTable) {
  // A BIOS record, then a system record whose product name is the last bytes of the table, with
  // no terminator before the table ends: it is not read past the end.
  const std::vector<uint8_t> Bios =
      Emulator::SmbiosRecordBuilder(0, 0x18, 0).Put8(5, 2).Finish({"Vendor", "BIOS 7"}).Bytes;
  std::vector<uint8_t> System = Emulator::SmbiosRecordBuilder(1, 8, 1).Put8(5, 1).Finish({"Product"}).Bytes;
  System.resize(System.size() - 2);  // drop the string's NUL and the set's final one
  PublishedTableSmbios Smbios;
  Smbios.Protocol.GetNext = PublishedTableSmbios::GetNext;
  Smbios.Starts = {0, Bios.size()};
  Smbios.Table = Bios;
  Smbios.Table.insert(Smbios.Table.end(), System.begin(), System.end());
  Smbios.EntryPoint.TableAddress = reinterpret_cast<UINTN>(Smbios.Table.data());
  Smbios.EntryPoint.TableMaximumSize = static_cast<UINT32>(Smbios.Table.size());
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, &Smbios.EntryPoint), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  Platform.Machine.InstallProtocol(Handle, gEfiSmbiosProtocolGuid, &Smbios.Protocol);

  RegisterFrontPage();
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_BIOS_VERSION), u"BIOS 7");
  EXPECT_EQ(BannerString(STR_FRONT_PAGE_COMPUTER_MODEL), u"Missing String");
  EXPECT_EQ(gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, nullptr), EFI_SUCCESS);
}

TEST(ProcessorSpeedText, TwoDecimalsWithoutRounding) {
  struct {
    UINT16 Mhz;
    const char16_t *Text;
  } const Cases[] = {{2400, u"2.40 GHz"}, {3005, u"3.00 GHz"}, {999, u"0.99 GHz"}, {65535, u"65.53 GHz"}};
  for (const auto &Case : Cases) {
    CHAR16 Buffer[16];
    ConvertProcessorSpeedToText(Case.Mhz, Buffer, sizeof(Buffer));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Buffer)), Case.Text) << Case.Mhz;
  }
}

constexpr EFI_GUID OtherClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A forms package holding one form set with the given classes, and its length-prefixed bytes.
template <UINTN K>
constexpr auto FormSetPackage(const EFI_GUID &Guid, EFI_STRING_ID Title, const EFI_GUID (&Classes)[K]) {
  // clang-format off
  return H::FormPackage(H::FormSet(Guid, Title, Title, Classes, H::Form(1, Title)));
  // clang-format on
}

constexpr EFI_GUID ListedGuid = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID FrontPageClasses[] = {FRONT_PAGE_CLASS_GUID};
constexpr EFI_GUID OtherClasses[] = {OtherClass};
constexpr H::StringEntry Titles[] = {{1, u"English"}, {2, u"Listed"}};
constexpr auto TitleStrings = HII_STRING_PACKAGE("en-US", Titles);

TEST_F(FrontPage, FormSetClassSearch) {
  EFI_STRING_ID Title = 0, Help = 0;
  EFI_GUID Guid{};

  // The second forms package of a list carries the class.
  constexpr auto First = FormSetPackage({0xB0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}, 2, OtherClasses);
  constexpr auto Second = FormSetPackage(ListedGuid, 2, FrontPageClasses);
  EFI_GUID ListGuid = {0xC0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
  EFI_HII_HANDLE Two = HiiRegisterPackages(&ListGuid, nullptr, First.Data, Second.Data, TitleStrings.Data, nullptr);
  ASSERT_NE(Two, nullptr);
  UINT8 *Sets = nullptr;
  UINTN SetsSize = 0;
  EXPECT_EQ(HiiFormSetsOf(Two, &Sets, &SetsSize), EFI_SUCCESS);
  EXPECT_EQ(SetsSize, 2u * (23 + 16));
  if (Sets != nullptr) FreePool(Sets);
  EXPECT_TRUE(FindFormSetByClass(Two, &gFrontPageClassGuid, &Title, &Help, &Guid));
  EXPECT_EQ(Title, 2);
  EXPECT_EQ(std::memcmp(&Guid, &ListedGuid, sizeof(Guid)), 0);
  EXPECT_FALSE(FindFormSetByClass(gStringPackHandle, &gFrontPageClassGuid, &Title, &Help, &Guid)) << "no forms";

  // Both form sets carry the class: the last one supplies the title and the GUID.
  constexpr EFI_GUID LastGuid = {0xB0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 6}};
  constexpr auto Last = FormSetPackage(LastGuid, 3, FrontPageClasses);
  EFI_GUID BothGuid = {0xC0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}};
  EFI_HII_HANDLE Both = HiiRegisterPackages(&BothGuid, nullptr, Second.Data, Last.Data, TitleStrings.Data, nullptr);
  ASSERT_NE(Both, nullptr);
  EXPECT_TRUE(FindFormSetByClass(Both, &gFrontPageClassGuid, &Title, &Help, &Guid));
  EXPECT_EQ(Title, 3);
  EXPECT_EQ(std::memcmp(&Guid, &LastGuid, sizeof(Guid)), 0);

  // A form set whose flags claim three class GUIDs but whose opcode holds one (another class):
  // the front-page class right after the opcode, in the form opcode's bytes, must not be read.
  auto Lying = FormSetPackage(ListedGuid, 2, OtherClasses);
  constexpr UINTN FormSetAt = sizeof(UINT32) + sizeof(EFI_HII_PACKAGE_HEADER);  // after prefix and header
  UINT8 *FormSet = Lying.Data + FormSetAt;
  HiiWalk::OpCodeRunWalker FormSetOp(FormSet, Lying.Size - FormSetAt);
  HiiWalk::Record Op;
  ASSERT_TRUE(FormSetOp.Next(Op));
  ASSERT_EQ(Op.Type, EFI_IFR_FORM_SET_OP);
  FormSet[OFFSET_OF(EFI_IFR_FORM_SET, Flags)] = 3;
  const UINTN FormSetLength = Op.Length;
  EFI_GUID Class = FRONT_PAGE_CLASS_GUID;
  std::vector<uint8_t> Package(Lying.Data, Lying.Data + Lying.Size);
  std::vector<uint8_t> Tail(reinterpret_cast<uint8_t *>(&Class), reinterpret_cast<uint8_t *>(&Class) + 16);
  // A vendor GUID opcode carrying the class GUID as data, placed right after the form-set opcode.
  std::vector<uint8_t> GuidOp = {EFI_IFR_GUID_OP, 18};
  GuidOp.insert(GuidOp.end(), Tail.begin(), Tail.end());
  Package.insert(Package.begin() + FormSetAt + static_cast<ptrdiff_t>(FormSetLength), GuidOp.begin(), GuidOp.end());
  const uint32_t NewLength = static_cast<uint32_t>(Package.size());
  std::memcpy(Package.data(), &NewLength, 4);
  const uint32_t Header = (NewLength - 4) | (uint32_t{EFI_HII_PACKAGE_FORMS} << 24);
  std::memcpy(Package.data() + 4, &Header, 4);
  EFI_GUID LyingListGuid = {0xC0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};
  EFI_HII_HANDLE Lies = HiiRegisterPackages(&LyingListGuid, nullptr, Package.data(), TitleStrings.Data, nullptr);
  ASSERT_NE(Lies, nullptr);
  EXPECT_FALSE(FindFormSetByClass(Lies, &gFrontPageClassGuid, &Title, &Help, &Guid));
}

TEST_F(FrontPage, MenuWithTheBuiltInLanguagesAndNoLinks) {
  RegisterFrontPage();
  ASSERT_NE(gFrontPagePrivate.HiiHandle, nullptr);
  EXPECT_STREQ(gLanguageString, "en;fr;en-US;fr-FR");
  // Names: "en" and "fr" have no exact string package, so they show as their codes.
  std::vector<std::u16string> Names;
  for (int Index = 0; Index < 4; Index++) {
    ASSERT_NE(gLanguageToken[Index], 0) << Index;
    EFI_STRING Name = HiiReadString(gFrontPagePrivate.HiiHandle, gLanguageToken[Index]);
    Names.emplace_back(reinterpret_cast<char16_t *>(Name));
    FreePool(Name);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"en", u"fr", u"English", u"Fran\u00e7ais"}));
  EXPECT_EQ(gLanguageToken[4], 0) << "the spare id";
  EXPECT_EQ(gHiiDriverList[0].PromptId, 0) << "nothing of the front-page class";
  EXPECT_EQ(LinkQuestionIds(), std::vector<uint16_t>{});
}

TEST_F(FrontPage, NineListedFormSetsGrowTheListingOnce) {
  constexpr auto Listed = FormSetPackage(ListedGuid, 2, FrontPageClasses);
  for (uint32_t Index = 0; Index < 9; Index++) {
    EFI_GUID ListGuid = {0xD0000000 + Index, 0, 0, {0, 0, 0, 0, 0, 0, 0, 5}};
    ASSERT_NE(HiiRegisterPackages(&ListGuid, nullptr, Listed.Data, TitleStrings.Data, nullptr), nullptr);
  }
  RegisterFrontPage();
  EXPECT_EQ(gHiiDriverListCapacity, 16u);
  UINTN Count = 0;
  while (gHiiDriverList[Count].PromptId != 0) {
    EFI_STRING Prompt = HiiReadString(gFrontPagePrivate.HiiHandle, gHiiDriverList[Count].PromptId);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Prompt)), u"Listed");
    FreePool(Prompt);
    EXPECT_EQ(gHiiDriverList[Count].DevicePathId, 0) << "registered without a driver handle";
    Count++;
  }
  EXPECT_EQ(Count, 9u);
  std::vector<uint16_t> Expected;
  for (uint16_t Index = 0; Index < 9; Index++) Expected.push_back(static_cast<uint16_t>(0x2000 + Index));
  EXPECT_EQ(LinkQuestionIds(), Expected);
}

TEST_F(FrontPage, PlatformLangMarksTheCurrentChoice) {
  const char Codes[] = "en-US;fr-FR";
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLangCodes"), &gEfiGlobalVariableGuid, 6, sizeof(Codes),
                             const_cast<char *>(Codes)),
            EFI_SUCCESS);
  // The variable's bytes, with or without the NUL; anything else marks nothing.
  struct {
    std::string Bytes;
    UINT8 Index;
  } const Cases[] = {
      {std::string("fr-FR", 6), 1},    {"fr-FR", 1}, {"en-US", 0}, {"fr", 7}, {"fr-FRX", 7},
      {std::string("fr-FR\0x", 7), 7},
  };
  for (const auto &Case : Cases) {
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, 7, Case.Bytes.size(),
                               const_cast<char *>(Case.Bytes.data())),
              EFI_SUCCESS);
    gCurrentLanguageIndex = 7;  // stays when no code matches
    RegisterFrontPage();
    EXPECT_STREQ(gLanguageString, "en-US;fr-FR");
    EXPECT_EQ(gCurrentLanguageIndex, Case.Index) << Case.Bytes;
    UnregisterFrontPage();
  }
}

}  // namespace
}  // namespace FoyerTest
