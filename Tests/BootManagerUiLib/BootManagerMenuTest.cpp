// The boot manager menu on an emulated platform with the HII services, runtime services over a
// memory store and the device-path protocols: the legacy grouping of BootOrder, the entries the
// form-open callback builds (ids by array position, subtitle groups, help text with the device
// path) and the callback's answers to actions and question ids it does not handle.
#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>
#include <MenuPackageReader.h>

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerUiLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/Pcd.h>
#include <Protocol/SimpleTextOut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr EFI_GUID BootManagerFormSet = {0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
constexpr EFI_QUESTION_ID FormOpenQuestion = 0x1212;

using Bytes = std::vector<uint8_t>;

const Bytes EndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// A BIOS boot specification path of the given device type.
Bytes LegacyPath(uint16_t DeviceType) {
  Bytes Path = {BBS_DEVICE_PATH, BBS_BBS_DP, 9, 0, uint8_t(DeviceType), uint8_t(DeviceType >> 8), 0, 0, 0};
  Path.insert(Path.end(), EndNode.begin(), EndNode.end());
  return Path;
}

// A hardware vendor path whose GUID ends in Tag.
Bytes UefiPath(uint8_t Tag) {
  Bytes Path = {HARDWARE_DEVICE_PATH,
                HW_VENDOR_DP,
                20,
                0,
                0x11,
                0x22,
                0x33,
                0x44,
                0x55,
                0x66,
                0x77,
                0x88,
                0x99,
                0xAA,
                0xBB,
                0xCC,
                0xDD,
                0xEE,
                0xFF,
                Tag};
  Path.insert(Path.end(), EndNode.begin(), EndNode.end());
  return Path;
}

// Counts what the menu asks of the console; a selection it refuses must not touch it.
struct CountingConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  static inline int Calls = 0;
  static EFI_STATUS EFIAPI String(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return Calls++, EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return Calls++, EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Clear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return Calls++, EFI_SUCCESS; }
  CountingConsole() {
    Out.OutputString = String;
    Out.SetAttribute = Attribute;
    Out.ClearScreen = Clear;
    Calls = 0;
  }
};

// The configuration values the set-up reads for the setup geometry: none set, all zero.
UINT32 EFIAPI NoValue32(UINTN) { return 0; }

class BootManagerMenu : public ::testing::Test {
 protected:
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  Emulator::HiiService *Hii = nullptr;
  CountingConsole Console;
  PCD_PROTOCOL Pcd{};

  BootManagerMenu() {
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::InMemory({}, {}));
    Emulator::DevicePathUtilities::Install(Machine);
    Emulator::DevicePathToTextProtocol::Install(Machine);
    Hii = &Emulator::Hii::Install(Machine);
    Machine.SystemTable().ConOut = &Console.Out;
    Pcd.Get32 = NoValue32;
    EFI_HANDLE PcdHandle = nullptr;
    Machine.InstallProtocol(PcdHandle, gPcdProtocolGuid, &Pcd);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
    DevicePathLibBind();
    HiiLibInitialize();
    EXPECT_EQ(BootManagerSetUp(Machine.CoreImageHandle(), &Machine.SystemTable()), EFI_SUCCESS);
  }
  ~BootManagerMenu() override {
    BootManagerTearDown();
    EXPECT_EQ(Hii->Handles().size(), 0u) << "the package list stays registered";
    EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front();
  }

  // Writes Boot#### for Number with the attributes, description and path.
  static void AddOption(UINT16 Number, UINT32 Attributes, const CHAR16 *Description, const Bytes &Path) {
    BM_LOAD_OPTION Option;
    ASSERT_EQ(BmInitializeLoadOption(&Option, Number, LoadOptionTypeBoot, Attributes, Description,
                                     reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0),
              EFI_SUCCESS);
    ASSERT_EQ(BmLoadOptionToVariable(&Option), EFI_SUCCESS);
    BmFreeLoadOption(&Option);
  }
  static void SetBootOrder(const std::vector<UINT16> &Order) {
    ASSERT_EQ(
        gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         Order.size() * sizeof(UINT16), const_cast<UINT16 *>(Order.data())),
        EFI_SUCCESS);
  }
  static std::vector<UINT16> BootOrder() {
    UINT16 Order[64];
    UINTN Size = sizeof(Order);
    if (gRT->GetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid, nullptr, &Size, Order) !=
        EFI_SUCCESS) {
      return {0xDEAD};
    }
    return std::vector<UINT16>(Order, Order + Size / sizeof(UINT16));
  }

  EFI_HII_HANDLE MenuHandle() const { return TestSupport::MenuHandle(*Hii, BootManagerFormSet); }
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, bool WithValue = true,
                  bool WithRequest = true) const {
    CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *Menu = TestSupport::MenuAccess(*Hii, MenuHandle());
    if (Menu == nullptr) return EFI_NOT_FOUND;
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Menu->Callback(Menu, Action, Question, EFI_IFR_TYPE_ACTION, WithValue ? &Value : nullptr,
                          WithRequest ? &Request : nullptr);
  }
  EFI_STATUS Open() const { return Call(EFI_BROWSER_ACTION_FORM_OPEN, FormOpenQuestion); }

  // The statements built between the form's labels, one line each: "subtitle TEXT" or
  // "action ID TEXT", indented two blanks per subtitle scope around it.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Lines;
    for (const auto &Form : TestSupport::MenuForms(*Hii, MenuHandle())) {
      // The fixed statements: three subtitles and the hidden question before the labels, two
      // subtitles after them.
      for (size_t Index = 4; Index + 2 < Form.Statements.size(); ++Index) {
        const auto &Item = Form.Statements[Index];
        std::string Line(2 * Item.Indent, ' ');
        Line += Item.OpCode == EFI_IFR_SUBTITLE_OP ? "subtitle " : "action " + std::to_string(Item.QuestionId) + " ";
        Lines.push_back(Line + TestSupport::MenuString(MenuHandle(), Item.Prompt));
      }
    }
    return Lines;
  }
  // The help text of the entry with question Id.
  std::string HelpOf(EFI_QUESTION_ID Id) const {
    for (const auto &Form : TestSupport::MenuForms(*Hii, MenuHandle()))
      for (const auto &Item : Form.Statements)
        if (Item.IsQuestion && Item.QuestionId == Id) return TestSupport::MenuString(MenuHandle(), Item.Help);
    return "<no entry>";
  }
};

constexpr UINT32 Active = LOAD_OPTION_ACTIVE;

// Legacy options move up behind the first legacy option of their device type; the others keep
// their relative order. Types whose low four bits are 7 or more form one group of their own.
TEST_F(BootManagerMenu, LegacyOptionsAreGroupedInBootOrder) {
  struct Option {
    UINT16 Number;
    int Type;  // a legacy device type, or -1 for a UEFI option
  };
  struct Case {
    const char *Name;
    std::vector<Option> Options;
    std::vector<UINT16> Order;
    std::vector<UINT16> Expected;
  };
  const Case Cases[] = {
      {"hard drives at 0, 2, 4", {{1, 2}, {2, -1}, {3, 2}, {4, -1}, {5, 2}}, {1, 2, 3, 4, 5}, {1, 3, 5, 2, 4}},
      {"two types interleaved", {{1, 2}, {2, 3}, {3, 2}, {4, 3}}, {1, 2, 3, 4}, {1, 3, 2, 4}},
      {"UEFI first, then two types", {{1, -1}, {2, 3}, {3, 2}, {4, 3}, {5, 2}}, {1, 2, 3, 4, 5}, {1, 2, 4, 3, 5}},
      {"high types share a group", {{1, 0xFF}, {2, -1}, {3, 0x0A}, {4, 0x07}}, {1, 2, 3, 4}, {1, 3, 4, 2}},
      {"BEV is type 0x80", {{1, 0x80}, {2, 1}, {3, 0x00}}, {1, 2, 3}, {1, 3, 2}},
      {"an unreadable number is dropped", {{1, 2}, {3, 2}}, {1, 2, 3}, {1, 3}},
      {"no legacy options", {{1, -1}, {2, -1}}, {2, 1}, {2, 1}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    for (const Option &Item : Each.Options) {
      AddOption(Item.Number, Active, u"Option",
                Item.Type < 0 ? UefiPath(uint8_t(Item.Number)) : LegacyPath(uint16_t(Item.Type)));
    }
    SetBootOrder(Each.Order);
    ASSERT_EQ(Open(), EFI_SUCCESS);
    EXPECT_EQ(BootOrder(), Each.Expected);
    for (const Option &Item : Each.Options) BmDeleteLoadOptionVariable(Item.Number, LoadOptionTypeBoot);
    gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), &gEfiGlobalVariableGuid, 0, 0, nullptr);
  }
  // Without BootOrder nothing is grouped, and no BootOrder is made.
  AddOption(1, Active, u"Option", LegacyPath(2));
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(BootOrder(), std::vector<UINT16>{0xDEAD});
}

// One action per active, visible option with id = array position + 1 (hidden and inactive
// options use up their ids), legacy options under a subtitle of their type that ends before the
// next type or the next UEFI option, and the device path in each entry's help.
TEST_F(BootManagerMenu, EntriesKeepTheirArrayPositionAsIds) {
  AddOption(1, 0, u"Inactive first", UefiPath(1));
  AddOption(2, Active, u"Legacy disk", LegacyPath(2));
  AddOption(3, Active | LOAD_OPTION_HIDDEN, u"Hidden", UefiPath(3));
  AddOption(4, Active, u"Legacy CD", LegacyPath(3));
  AddOption(5, Active, u"Second CD", LegacyPath(3));
  AddOption(6, Active, u"UEFI disk", UefiPath(6));
  AddOption(7, Active, u"Odd device", LegacyPath(0xFF));
  SetBootOrder({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "subtitle Legacy Hard Drive",
                           "  action 2 Legacy disk",
                           "subtitle Legacy CD ROM",
                           "  action 4 Legacy CD",
                           "  action 5 Second CD",
                           "action 6 UEFI disk",
                           "subtitle Legacy Unknown Device",
                           "  action 7 Odd device",
                       }));
  EXPECT_EQ(HelpOf(6), "Device Path : VenHw(44332211-6655-8877-99AA-BBCCDDEEFF06)");
  EXPECT_EQ(HelpOf(2).rfind("Device Path : BBS(HD,", 0), 0u) << HelpOf(2);

  // A second opening rebuilds the list rather than adding to it.
  BmDeleteLoadOptionVariable(7, LoadOptionTypeBoot);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Entries().size(), 6u);
}

// The list built with each allocation of the form open failing in turn: every entry that is
// shown boots the option it names (ids are positions in the list the selection reads again).
TEST_F(BootManagerMenu, AnEntryBuiltUnderAFailedAllocationNamesItsOwnOption) {
  AddOption(1, Active, u"First", UefiPath(1));
  AddOption(2, Active, u"Second", UefiPath(2));
  AddOption(3, Active, u"Third", UefiPath(3));
  SetBootOrder({1, 2, 3});
  ASSERT_EQ(Open(), EFI_SUCCESS);
  const std::vector<std::string> Clean = Entries();
  ASSERT_EQ(Clean, (std::vector<std::string>{"action 1 First", "action 2 Second", "action 3 Third"}));
  for (uint64_t Failing = 1;; Failing++) {
    const uint64_t Target = Machine.AllocationCalls() + Failing;
    Machine.FailAllocation(Target);
    const bool Halted = Cpu.RunAndCatchHalt([this] { Open(); });
    const bool Reached = Machine.AllocationCalls() >= Target;
    Machine.FailAllocation(0);
    if (!Reached) break;
    if (Halted) continue;
    for (const std::string &Entry : Entries()) {
      EXPECT_NE(std::find(Clean.begin(), Clean.end(), Entry), Clean.end()) << "allocation " << Failing;
    }
  }
}

TEST_F(BootManagerMenu, CallbackAnswersWhatItDoesNotHandle) {
  AddOption(1, Active, u"UEFI disk", UefiPath(1));
  SetBootOrder({1});
  // A form-open report for another question builds nothing.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  EXPECT_TRUE(Entries().empty());
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_RETRIEVE,
                                    EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_SUBMITTED}) {
    EXPECT_EQ(Call(Action, 1), EFI_UNSUPPORTED) << Action;
  }
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 1, false, true), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 1, true, false), EFI_INVALID_PARAMETER);
  // Ids that name no option of the array: refused before anything is drawn or booted.
  for (EFI_QUESTION_ID Id : {EFI_QUESTION_ID(0), EFI_QUESTION_ID(2), FormOpenQuestion, EFI_QUESTION_ID(0xFFFF)}) {
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, Id), EFI_INVALID_PARAMETER) << Id;
  }
  EXPECT_EQ(CountingConsole::Calls, 0);
  std::vector<UINT16> Order = BootOrder();
  EXPECT_EQ(Order, std::vector<UINT16>{1});
}

}  // namespace
