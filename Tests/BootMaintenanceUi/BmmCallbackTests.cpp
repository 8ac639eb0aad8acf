// The maintenance manager's configuration access and pages: what RouteConfig refuses and how it
// reports a failed step, the callback's arguments, page ids, the delete and discard rules, and
// the questions each page builder makes.
#include "BmmUiFixture.h"

#include <Guid/DriverListClass.h>
#include <Library/HiiPackageBuilder.h>

using namespace BmmTest;

namespace {

class BmmAccess : public BmmFixture {
 protected:
  void StartWithBootOptions(std::initializer_list<uint16_t> Numbers) {
    for (uint16_t Number : Numbers) StoreBoot(Number, u"Option");
    SetOrder(u"BootOrder", Numbers);
    StartBmm();
  }
  // The element of Config that begins at Progress, up to the next '&' after it.
  static std::u16string ElementAt(const std::u16string &Config, const CHAR16 *Base, const CHAR16 *Progress) {
    if (Progress == nullptr) return u"<none>";
    const size_t At = size_t(Progress - Base);
    const size_t End = Config.find(u'&', At + 1);
    return Config.substr(At, End == std::u16string::npos ? std::u16string::npos : End - At);
  }
};

// A failed BootNext write: EFI_NOT_FOUND, progress at the offset-4 element of the text.
TEST_F(BmmAccess, AFailedBootNextWriteIsReportedAtItsElement) {
  StartWithBootOptions({1, 2});
  BmmFakeNvData Submitted = Record();
  Submitted.BootNextIndex = 1;
  const std::u16string Config =
      ConfigOf(Submitted, 0, 4) + ConfigOf(Submitted, 4, 4).substr(ConfigOf(Submitted, 4, 4).find(u"&OFFSET"));
  FailWritesOf(u"BootNext");
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Config.c_str()), &Progress), EFI_NOT_FOUND)
      << BmTest::Narrow(Config);
  EXPECT_EQ(ElementAt(Config, Config.c_str(), Progress), u"&OFFSET=0004");
  EXPECT_FALSE(GetVariable(u"BootNext"));
  StopFailing();
  // The failed write did not count as committed: the next submit tries again, and a write that
  // runs out of room is reported as such.
  FailWritesOf(u"BootNext", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Config.c_str()), &Progress), EFI_OUT_OF_RESOURCES);
  StopFailing();
  EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Config.c_str()), &Progress), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"BootNext"), (Bytes{2, 0}));
}

// Values no page offers are refused before anything is written, at the field's element.
TEST_F(BmmAccess, RouteConfigRefusesValuesNoPageOffers) {
  struct Case {
    const char *Name;
    std::function<void(BmmFakeNvData &)> Spoil;
    UINTN Offset;
    UINTN Width;  // of the element that carries the bad value
  };
  const Case Cases[] = {
      {"boot next past the record", [](BmmFakeNvData &R) { R.BootNextIndex = 0x20000; }, 0x004, 4},
      {"check byte", [](BmmFakeNvData &R) { R.ConOutCheck[3] = 2; }, 0x272, 100},
      {"order twice", [](BmmFakeNvData &R) { R.BootOptionOrder[0] = R.BootOptionOrder[1] = 2; }, 0x33C, 400},
      {"order past 16 bits", [](BmmFakeNvData &R) { R.DriverOptionOrder[0] = 0x10002; }, 0x4CC, 4},
      {"baud row", [](BmmFakeNvData &R) { R.COMBaudRate[5] = 19; }, 0x7EC, 100},
      {"terminal type", [](BmmFakeNvData &R) { R.COMTermType[0] = 5; }, 0x97C, 1},
      {"flow control", [](BmmFakeNvData &R) { R.COMFlowCtrl[99] = 2; }, 0x9E0, 100},
      {"unterminated description", [](BmmFakeNvData &R) { std::fill_n(R.BootDescription, 100, u'A'); }, 0xA66, 200},
      {"unterminated data", [](BmmFakeNvData &R) { std::fill_n(R.DriverOptData, 127, u'A'); }, 0xCF4, 254},
  };
  StartWithBootOptions({1, 2});
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    BmmFakeNvData Submitted = Record();
    Submitted.AutoBootTimeout = 77;  // a good change beside the bad one
    Test.Spoil(Submitted);
    const BmmFakeNvData Before = Record();
    const std::u16string Config = ConfigOf(Submitted, 0, sizeof Submitted);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Config.c_str()), &Progress), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(GetVariable(u"Timeout"));
    EXPECT_EQ(std::memcmp(&Before, &Record(), sizeof Before), 0) << "the working record took refused bytes";
    // The whole record is one element at offset 0: a field inside it is not found as its own.
    EXPECT_EQ(Progress, nullptr);
    // Sent as its own element, progress points at it.
    const std::u16string Field = ConfigOf(Submitted, Test.Offset, Test.Width);
    EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Field.c_str()), &Progress), EFI_INVALID_PARAMETER);
    char Element[32];
    std::snprintf(Element, sizeof Element, "&OFFSET=%04zx", size_t(Test.Offset));
    EXPECT_EQ(ElementAt(Field, Field.c_str(), Progress), std::u16string(Element, Element + std::strlen(Element)));
  }
}

TEST_F(BmmAccess, ConfigurationOfAnotherStoreIsNotTaken) {
  StartBmm();
  const std::u16string Foreign =
      u"GUID=00000000000000000000000000000000&NAME=0042006d006d&PATH=00&OFFSET=0&WIDTH=0002&VALUE=0009";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(BmmRouteConfig(Access(), const_cast<CHAR16 *>(Foreign.c_str()), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Foreign.c_str());
  EXPECT_EQ(BmmRouteConfig(Access(), nullptr, &Progress), EFI_INVALID_PARAMETER);
}

TEST_F(BmmAccess, TheCallbackRefusesMissingArgumentsBeforeActing) {
  StartWithBootOptions({1});
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE Value = {};
  const EFI_QUESTION_ID Commit = Bmm::QuestionCommit;
  EXPECT_EQ(BmmCallback(Access(), EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootDelete, 0, nullptr, &Request),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Info().CurrentPageId, Bmm::FormMain);
  EXPECT_EQ(BmmCallback(Access(), EFI_BROWSER_ACTION_CHANGED, Commit, 0, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmmCallback(Access(), EFI_BROWSER_ACTION_CHANGED, Commit, 0, nullptr, &Request), EFI_INVALID_PARAMETER);
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_RETRIEVE,
                                    EFI_BROWSER_ACTION_SUBMITTED, EFI_BROWSER_ACTION_DEFAULT_STANDARD}) {
    EXPECT_EQ(BmmCallback(Access(), Action, Commit, 0, &Value, &Request), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST_F(BmmAccess, PageIdsFollowTheChangingQuestions) {
  struct Case {
    EFI_QUESTION_ID Question;
    UINT16 Current;
    UINT16 Previous;
  };
  // In order: each row starts where the row before left the ids.
  const Case Cases[] = {
      {Bmm::FormBoot, Bmm::FormBoot, Bmm::FormMain},
      {Bmm::FormBootOrder, Bmm::FormBootOrder, Bmm::FormBoot},
      {Bmm::QuestionDiscard, Bmm::FormMain, Bmm::FormBootOrder},
      {Bmm::QuestionComPortBase + 3, Bmm::FormComAttributes, Bmm::FormMain},
      {0x7005, Bmm::FormUnused1010, Bmm::FormComAttributes},
      {Bmm::QuestionRecordBase + 0x10, Bmm::FormUnused1010, Bmm::FormComAttributes},  // not a page
      {0x8001, Bmm::FormUnused1010, Bmm::FormComAttributes},
  };
  StartBmm();
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Question);
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, Test.Question), EFI_SUCCESS);
    EXPECT_EQ(Info().CurrentPageId, Test.Current);
    EXPECT_EQ(Info().PreviousPageId, Test.Previous);
  }
}

// A box ticked on the boot delete page and left without a commit is not deleted by a commit
// made from another page.
TEST_F(BmmAccess, AStaleDeleteBoxIsNotCommittedFromAnotherPage) {
  StartWithBootOptions({1, 2});
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootDelete);
  Record().BootOptionDel[0] = 1;
  EFI_IFR_TYPE_VALUE On = {};
  On.b = TRUE;
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionRecordBase + OFFSET_OF(BmmFakeNvData, BootOptionDel), On);
  EXPECT_EQ(Record().BootOptionDelTouched[0], 1);
  // The user leaves with the browser's own navigation and commits from the driver order page.
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormDriver);
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormDriverOrder);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::QuestionCommit);
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionCommit, {}, &Request);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  EXPECT_EQ(Record().BootOptionDel[0], 0);
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_TRUE(GetVariable(u"Boot0001"));
}

TEST_F(BmmAccess, DiscardRestoresTheSavedOrderOfThePageItWasOn) {
  StartWithBootOptions({1, 2, 3});
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
  const UINT32 Saved[] = {2, 3, 4};
  ASSERT_TRUE(std::equal(std::begin(Saved), std::end(Saved), Record().BootOptionOrder));
  Record().BootOptionOrder[0] = 4;
  Record().BootOptionOrder[2] = 2;
  // Entering the page again shows the pending order, not the stored one.
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
  EXPECT_EQ(Record().BootOptionOrder[0], 4u);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::QuestionDiscard);
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionDiscard, {}, &Request);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_TRUE(std::equal(std::begin(Saved), std::end(Saved), Record().BootOptionOrder));
}

TEST_F(BmmAccess, DiscardingTheNewDriverPageKeepsReconnectTicked) {
  StartBmm();
  Record().DriverDescription[0] = u'N';
  Record().DriverReconnect = FALSE;
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionDriverDescription);
  EXPECT_TRUE(Record().DriverOptionEdited);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionDriverDiscard, {}, &Request);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_TRUE(Record().DriverReconnect);
  EXPECT_FALSE(Record().DriverOptionEdited);
  EXPECT_EQ(Record().DriverDescription[0], 0);
  EXPECT_EQ(Saved().DriverDescription[0], 0);
}

// ---- Pages ----------------------------------------------------------------------------------

TEST_F(BmmAccess, TheMainPageIsBuiltOnceWithTheBootNextListAndTheTimeout) {
  struct Case {
    std::vector<uint16_t> Options;
    std::vector<EFI_QUESTION_ID> Questions;
  };
  const Case Cases[] = {
      // The four references, then the next boot and the time-out.
      {{1, 2}, {0x1014, 0x1015, 0x1008, 0x110D, 0x1204, 0x1012}},
      // Without options there is no next boot, but the time-out stays.
      {{}, {0x1014, 0x1015, 0x1008, 0x110D, 0x1012}},
  };
  for (const Case &Test : Cases) {
    for (uint16_t Number : Test.Options) StoreBoot(Number, u"Option");
    if (Test.Options.empty()) {
      DeleteVariable(u"BootOrder");
    } else {
      SetOrder(u"BootOrder", Test.Options);
    }
    StartBmm();
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, Bmm::QuestionMainFormOpen), EFI_SUCCESS);
    std::vector<EFI_QUESTION_ID> Ids = QuestionIds(Bmm::FormMain);
    ASSERT_FALSE(Ids.empty());
    EXPECT_EQ(Ids.front(), Bmm::QuestionMainFormOpen);
    EXPECT_EQ(std::vector<EFI_QUESTION_ID>(Ids.begin() + 1, Ids.end()), Test.Questions);
    for (const auto &Statement : FormStatements(Bmm::FormMain)) {
      if (Statement.QuestionId == 0x1204) {
        ASSERT_EQ(Statement.Options.size(), Test.Options.size() + 1);
        EXPECT_EQ(Statement.Options.back().Value, BmmNoBootNext);
        EXPECT_EQ(Text(Statement.Options.back().Text), u"NONE");
        EXPECT_NE(Statement.Options.back().Flags & EFI_IFR_OPTION_DEFAULT, 0);
      }
      if (Statement.QuestionId == 0x1012) {
        EXPECT_EQ(Statement.VarOffset, 0);
        EXPECT_EQ(Statement.Maximum, 0xFFFFu);
        EXPECT_EQ(Statement.QuestionFlags, EFI_IFR_FLAG_CALLBACK);
      }
    }
    BmmTearDown();
    Started = false;
  }
}

// The driver list: a form set of the driver-list class in each of ten package lists, nine of
// them on a driver handle with a device path, so the list outgrows its first eight entries. Each
// gets a cross-form-set reference after the four links, in the database's order, with its
// title and help copied ("Missing String" for a title its strings do not hold) and its driver
// handle's device path when there is one.
TEST_F(BmmAccess, TheMainPageListsEveryDriverFormSet) {
  namespace H = HiiPackage;
  static constexpr EFI_GUID DriverClasses[] = {DRIVER_LIST_CLASS_GUID};
  static constexpr EFI_GUID DriverFormSet = {0xD0000001, 0x0001, 0x0001, {0, 0, 0, 0, 0, 0, 0, 1}};
  static constexpr auto Forms = H::FormPackage(H::FormSet(DriverFormSet, 2, 3, DriverClasses, H::Form(1, 2)));
  static constexpr auto UnreadableTitle = H::FormPackage(H::FormSet(DriverFormSet, 9, 3, DriverClasses, H::Form(1, 2)));
  static constexpr H::StringEntry Entries[] = {{1, u"English"}, {2, u"Driver Page"}, {3, u"Its help"}};
  static constexpr auto Strings = HII_STRING_PACKAGE("en-US", Entries);
  std::vector<std::u16string> Expected;
  for (uint8_t Index = 0; Index < 10; Index++) {
    EFI_GUID ListGuid = {0xD1000000u + Index, 0x0001, 0x0001, {0, 0, 0, 0, 0, 0, 0, Index}};
    EFI_HANDLE Driver = Index < 9 ? NewHandle(PathBuilder().PciRoot().Pci(uint8_t(Index + 1)).Build()) : nullptr;
    ASSERT_NE(
        HiiRegisterPackages(&ListGuid, Driver, Index == 1 ? UnreadableTitle.Data : Forms.Data, Strings.Data, nullptr),
        nullptr);
    const std::u16string Path =
        Driver == nullptr ? u"-" : u"PciRoot(0x0)/Pci(0x" + std::u16string(1, u"123456789"[Index]) + u",0x0)";
    Expected.push_back((Index == 1 ? u"Missing String" : u"Driver Page") + std::u16string(u" | Its help | ") + Path);
  }
  StartBmm();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, Bmm::QuestionMainFormOpen), EFI_SUCCESS);
  std::vector<std::u16string> Listed;
  for (const auto &Statement : FormStatements(Bmm::FormMain)) {
    if (Statement.RefKind < 3) continue;  // a cross-form-set reference
    EXPECT_EQ(std::memcmp(&Statement.RefFormSet, &DriverFormSet, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Statement.RefFormId, 0);
    Listed.push_back(Text(Statement.Prompt) + u" | " + Text(Statement.Help) + u" | " +
                     (Statement.RefDevicePath != 0 ? Text(Statement.RefDevicePath) : u"-"));
  }
  EXPECT_EQ(Listed, Expected);
}

// Console devices first, then the COM ports, at most 100 boxes; each box's default and check
// byte come from the menus, not from what the record held.
TEST_F(BmmAccess, TheConsolePageShowsDevicesThenComPortsUpToTheLimit) {
  struct Case {
    uint16_t Devices;
    std::vector<EFI_QUESTION_ID> FirstAndLast;  // of the boxes
    size_t Boxes;
  };
  const Case Cases[] = {{2, {0x140E, 0x1412}, 5}, {98, {0x140E, 0x1471}, 100}};
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Devices);
    std::vector<Bytes> Devices;
    for (uint16_t Port = 0; Port < Test.Devices; Port++)
      Devices.push_back(PathBuilder().PciRoot().Pci(5, 0).Usb(uint8_t(Port)).Build());
    SetVariable(u"ConInDev", Instances(Devices), EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    // The second device and the COM port 1 (as a PC-ANSI terminal) are in use.
    SetVariable(u"ConIn", Instances({Devices[1], WithTerminal(ComPortPath(1), 0)}));
    if (Ports.empty()) {
      for (uint32_t Uid = 0; Uid < 3; Uid++) AddComPort(Uid);
    }
    StartBmm();
    ASSERT_EQ(ConsoleInpMenu.MenuNumber, Test.Devices);
    ASSERT_EQ(ComPortMenu.MenuNumber, 3u);
    Record().ConInCheck[0] = 1;
    Info().CurrentPageId = Bmm::FormConsoleIn;
    BmmUpdatePageBody(Bmm::FormConsoleIn, &Info());
    std::vector<EFI_QUESTION_ID> Ids = QuestionIds(Bmm::FormConsoleIn);
    ASSERT_EQ(Ids.size(), Test.Boxes + 2);
    EXPECT_EQ(Ids.front(), Test.FirstAndLast[0]);
    EXPECT_EQ(Ids[Test.Boxes - 1], Test.FirstAndLast[1]);
    EXPECT_EQ(Ids[Test.Boxes], Bmm::QuestionCommit);
    EXPECT_EQ(Record().ConInCheck[0], 0);
    EXPECT_EQ(Record().ConInCheck[1], 1);
    // The COM ports follow the devices: port 1 is the box after port 0.
    if (Test.Devices + 1 < 100) {
      EXPECT_EQ(Record().ConInCheck[Test.Devices + 1], 1);
    }
    for (const auto &Statement : FormStatements(Bmm::FormConsoleIn)) {
      if (Statement.QuestionId == 0x140F) {
        EXPECT_EQ(Statement.VarOffset, 0x20F);
        EXPECT_NE(Statement.Flags & EFI_IFR_CHECKBOX_DEFAULT, 0);
      }
    }
    BmmTearDown();
    Started = false;
  }
}

// The six attribute questions of the port whose page is open, with their table rows.
TEST_F(BmmAccess, TheComAttributePageOffersEachTable) {
  AddComPort(0);
  AddComPort(1);
  StartBmm();
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::QuestionComPortBase + 1);
  struct Expected {
    EFI_QUESTION_ID Question;
    size_t Options;
    uint64_t Default;
  };
  const Expected Questions[] = {
      {0x19EC + 1, 19, 0}, {0x1A50 + 1, 4, 3}, {0x1B18 + 1, 5, 0},
      {0x1AB4 + 1, 3, 0},  {0x1B7C + 1, 5, 0}, {0x1BE0 + 1, 2, 0},
  };
  std::vector<Emulator::Browser::Statement> Shown;
  for (const auto &Statement : FormStatements(Bmm::FormComAttributes)) {
    if (Statement.OpCode == EFI_IFR_ONE_OF_OP) Shown.push_back(Statement);
  }
  ASSERT_EQ(Shown.size(), 6u);
  for (size_t Index = 0; Index < 6; Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Shown[Index].QuestionId, Questions[Index].Question);
    EXPECT_EQ(Shown[Index].VarOffset, Questions[Index].Question - Bmm::QuestionRecordBase);
    ASSERT_EQ(Shown[Index].Options.size(), Questions[Index].Options);
    for (const auto &Option : Shown[Index].Options) {
      EXPECT_EQ((Option.Flags & EFI_IFR_OPTION_DEFAULT) != 0, Option.Value == Questions[Index].Default) << Option.Value;
    }
  }
}

TEST_F(BmmAccess, TheDeletePageClearsBoxesLeftFromAnEarlierVisit) {
  StartWithBootOptions({1, 2, 3});
  Record().BootOptionDel[0] = 1;
  Saved().BootOptionDel[0] = 1;
  Record().BootOptionDel[1] = 1;
  Record().BootOptionDelTouched[1] = 1;
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootDelete);
  EXPECT_EQ(Record().BootOptionDel[0], 0);
  EXPECT_EQ(Saved().BootOptionDel[0], 0);
  EXPECT_EQ(Record().BootOptionDel[1], 1);
  EXPECT_EQ(QuestionIds(Bmm::FormBootDelete),
            (std::vector<EFI_QUESTION_ID>{0x185C, 0x185D, 0x185E, Bmm::QuestionCommit, Bmm::QuestionDiscard}));
}

TEST_F(BmmAccess, TheOrderPageListsTheOptionsOfTheOrder) {
  StartWithBootOptions({3, 1, 2});
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
  const auto Statements = FormStatements(Bmm::FormBootOrder);
  auto List = std::find_if(Statements.begin(), Statements.end(),
                           [](const auto &Each) { return Each.OpCode == EFI_IFR_ORDERED_LIST_OP; });
  ASSERT_NE(List, Statements.end());
  EXPECT_EQ(List->QuestionId, 0x153C);
  EXPECT_EQ(List->VarOffset, 0x33C);
  EXPECT_EQ(List->MaxContainers, 100);
  std::vector<uint64_t> Values;
  for (const auto &Option : List->Options) Values.push_back(Option.Value);
  EXPECT_EQ(Values, (std::vector<uint64_t>{4, 2, 3}));
}

TEST_F(BmmAccess, TheComAttributePageIsEmptyForAPortThatDoesNotExist) {
  StartBmm();
  ASSERT_EQ(ComPortMenu.MenuNumber, 0u);
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::QuestionComPortBase + 2);
  EXPECT_EQ(Info().CurrentComPort, 2u);
  EXPECT_TRUE(QuestionIds(Bmm::FormComAttributes).empty());
}

TEST_F(BmmAccess, TheConsoleModePageOffersEachTextMode) {
  StartBmm();
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormConsoleMode);
  const auto Statements = FormStatements(Bmm::FormConsoleMode);
  auto Mode =
      std::find_if(Statements.begin(), Statements.end(), [](const auto &Each) { return Each.QuestionId == 0x1C64; });
  ASSERT_NE(Mode, Statements.end());
  EXPECT_EQ(Mode->VarOffset, 0xA64);
  EXPECT_EQ(Mode->QuestionFlags, EFI_IFR_FLAG_RESET_REQUIRED);
  ASSERT_FALSE(Mode->Options.empty());
  EXPECT_EQ(Text(Mode->Options[0].Text), u"80 x 25");
  EXPECT_NE(Mode->Options[0].Flags & EFI_IFR_OPTION_DEFAULT, 0);
}

}  // namespace

namespace {

// Reading the option menus again and building the pages again writes the texts to the ids they
// had: the maintenance strings keep their size, and an option renamed in between shows its new
// name under its old id.
TEST_F(BmmAccess, RebuiltMenusAndPagesReuseTheirStringIds) {
  StoreDriver(4, u"Driver option");
  SetOrder(u"DriverOrder", {4});
  StartWithBootOptions({1, 2});
  auto ListSize = [] {
    UINTN Size = 0;
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Info().HiiHandle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    return Size;
  };
  auto Tokens = [](BmmMenu &Menu) {
    std::vector<std::pair<EFI_STRING_ID, EFI_STRING_ID>> Out;
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
      BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
      Out.emplace_back(Entry->CaptionToken, Entry->HelpToken);
    }
    return Out;
  };
  // Every page that writes strings, once, so the ids of the page builds exist.
  auto OpenEverything = [] {
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, Bmm::QuestionMainFormOpen), EFI_SUCCESS);
    EXPECT_EQ(BmmBuildBootOptionMenu(&Info()), EFI_SUCCESS);
    EXPECT_EQ(BmmBuildDriverOptionMenu(&Info()), EFI_SUCCESS);
    Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormConsoleMode);
    Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
    Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootDelete);
  };
  OpenEverything();
  const UINTN Size = ListSize();
  const auto BootTokens = Tokens(BootOptionMenu);
  const auto DriverTokens = Tokens(DriverOptionMenu);
  ASSERT_EQ(BootTokens.size(), 2u);
  ASSERT_EQ(DriverTokens.size(), 1u);
  for (int Round = 0; Round < 3; Round++) OpenEverything();
  EXPECT_EQ(ListSize(), Size);
  EXPECT_EQ(Tokens(BootOptionMenu), BootTokens);
  EXPECT_EQ(Tokens(DriverOptionMenu), DriverTokens);

  // A renamed option keeps its ids, which now hold the new name; the other keeps its name.
  StoreBoot(2, u"Renamed option");
  ASSERT_EQ(BmmBuildBootOptionMenu(&Info()), EFI_SUCCESS);
  EXPECT_EQ(Tokens(BootOptionMenu), BootTokens);
  EXPECT_EQ(Text(BootTokens[1].first), u"Renamed option");
  EXPECT_EQ(Text(BootTokens[0].first), u"Option");
  EXPECT_NE(Text(BootTokens[1].second), u"Renamed option");  // the help text is the path
  // The order page names the options by those ids.
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
  for (const auto &Statement : FormStatements(Bmm::FormBootOrder)) {
    if (Statement.OpCode != EFI_IFR_ORDERED_LIST_OP) continue;
    ASSERT_EQ(Statement.Options.size(), 2u);
    EXPECT_EQ(Text(Statement.Options[1].Text), u"Renamed option");
  }

  // After a tear-down the ids belong to a package list that is gone: a new set-up starts afresh.
  BmmTearDown();
  StartBmm();
  EXPECT_EQ(Text(BmmGetMenuEntry(1, &BootOptionMenu)->CaptionToken), u"Renamed option");
}

}  // namespace
