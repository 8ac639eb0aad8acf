// The commit of the maintenance record: each kind of change turned into the variables it stands
// for, the orders that keep hidden options and drop options that no longer exist, new options
// and their numbers, console variables, and what a failed step leaves behind.
#include "BmmUiFixture.h"

using namespace BmmTest;

namespace {

class BmmCommit : public BmmFixture {};

std::vector<uint16_t> Numbers(std::initializer_list<uint16_t> List) { return List; }

// The ...Dev console variables are volatile.
constexpr uint32_t Volatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

TEST_F(BmmCommit, BootNextIsWrittenAsTheChosenOptionAndDeletedForNone) {
  struct Case {
    const char *Name;
    bool Stored;   // a BootNext of 2 exists before
    UINT32 Index;  // the choice
    std::optional<Bytes> After;
  };
  const Case Cases[] = {
      {"none, never stored", false, BmmNoBootNext, std::nullopt},
      {"none, stored", true, BmmNoBootNext, std::nullopt},
      {"third option", false, 2, Bytes{7, 0}},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    StoreBoot(1, u"One");
    StoreBoot(2, u"Two");
    StoreBoot(7, u"Seven");
    SetOrder(u"BootOrder", {1, 2, 7});
    if (Test.Stored) {
      SetVariable(u"BootNext", {2, 0});
    } else {
      DeleteVariable(u"BootNext");
    }
    StartBmm();
    // The saved record differs, so the step runs whatever the stored state.
    Saved().BootNextIndex = Test.Index == BmmNoBootNext ? 0 : BmmNoBootNext;
    Record().BootNextIndex = Test.Index;
    EXPECT_EQ(Commit().first, EFI_SUCCESS);
    EXPECT_EQ(GetVariable(u"BootNext"), Test.After);
    BmmTearDown();
    Started = false;
  }
}

// Positions 1 and 2 of four are found as 1 and 1 again once the first is gone; the next boot
// among them takes BootNext with it.
TEST_F(BmmCommit, DeletingTwoOptionsInTheMiddle) {
  for (uint16_t Number : {1, 2, 3, 4}) StoreBoot(Number, u"Option");
  SetOrder(u"BootOrder", {1, 2, 3, 4});
  SetVariable(u"BootNext", {3, 0});
  StartBmm();
  Record().BootOptionDel[1] = 1;
  Record().BootOptionDel[2] = 1;
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), Numbers({1, 4}));
  EXPECT_FALSE(GetVariable(u"Boot0002"));
  EXPECT_FALSE(GetVariable(u"Boot0003"));
  EXPECT_FALSE(GetVariable(u"BootNext"));
  EXPECT_EQ(MenuNumbers(BootOptionMenu), (std::vector<UINTN>{1, 4}));
  EXPECT_EQ(Record().BootOptionDel[1], 0);
  EXPECT_EQ(Record().BootOptionDelTouched[1], 0);
}

TEST_F(BmmCommit, BootOrderKeepsHiddenOptionsAfterTheShownOnes) {
  for (uint16_t Number : {1, 2, 3}) StoreBoot(Number, u"Shown");
  StoreBoot(8, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
  SetOrder(u"BootOrder", {1, 2, 8, 3});
  StartBmm();
  EXPECT_EQ(MenuNumbers(BootOptionMenu), (std::vector<UINTN>{1, 2, 3}));
  const UINT32 Page[] = {4, 2, 3};
  std::copy(std::begin(Page), std::end(Page), Record().BootOptionOrder);
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), Numbers({3, 1, 2, 8}));
  EXPECT_EQ(MenuNumbers(BootOptionMenu), (std::vector<UINTN>{3, 1, 2}));
}

// DriverOrder {4, 5, 6} with Driver0005 missing: the menu shows 4 and 6; swapped, the order
// names only the options that exist.
TEST_F(BmmCommit, DriverOrderNamesOnlyOptionsThatExist) {
  StoreDriver(4, u"Four");
  StoreDriver(6, u"Six");
  SetOrder(u"DriverOrder", {4, 5, 6});
  StartBmm();
  ASSERT_EQ(MenuNumbers(DriverOptionMenu), (std::vector<UINTN>{4, 6}));
  Record().DriverOptionOrder[0] = 7;
  Record().DriverOptionOrder[1] = 5;
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_EQ(GetOrder(u"DriverOrder"), Numbers({6, 4}));
}

// A failed write of the new order leaves the old one whole (the variable is never deleted
// first) and names the driver order field; the steps before it keep their writes.
TEST_F(BmmCommit, AFailedOrderWriteLeavesTheOldOrder) {
  StoreBoot(1, u"One");
  SetOrder(u"BootOrder", {1});
  StoreDriver(4, u"Four");
  StoreDriver(6, u"Six");
  SetOrder(u"DriverOrder", {4, 6});
  StartBmm();
  Record().AutoBootTimeout = 9;
  Record().DriverOptionOrder[0] = 7;
  Record().DriverOptionOrder[1] = 5;
  FailWritesOf(u"DriverOrder");
  const auto [Status, Offset] = Commit();
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Offset, OFFSET_OF(BmmFakeNvData, DriverOptionOrder));
  EXPECT_EQ(GetOrder(u"DriverOrder"), Numbers({4, 6}));
  EXPECT_EQ(GetVariable(u"Timeout"), (Bytes{9, 0}));
  // The time-out is committed, the order is not: the next submit retries only the order.
  EXPECT_EQ(Saved().AutoBootTimeout, 9);
  EXPECT_EQ(Saved().DriverOptionOrder[0], 5u);
}

TEST_F(BmmCommit, EachFailingStepReportsItsField) {
  struct Case {
    const char *Name;
    std::u16string Variable;
    std::function<void(BmmFakeNvData &)> Change;
    UINTN Offset;
  };
  const Case Cases[] = {
      {"boot next", u"BootNext", [](BmmFakeNvData &R) { R.BootNextIndex = 0; }, 0x004},
      {"boot order", u"BootOrder", [](BmmFakeNvData &R) { R.BootOptionOrder[0] = 3, R.BootOptionOrder[1] = 2; }, 0x33C},
      {"time-out", u"Timeout", [](BmmFakeNvData &R) { R.AutoBootTimeout = 30; }, 0x000},
      {"new boot option", u"Boot0000", [](BmmFakeNvData &R) { R.BootDescription[0] = u'X'; }, 0xA66},
      {"new boot option data", u"Boot0000", [](BmmFakeNvData &R) { R.BootOptData[0] = u'X'; }, 0xB2E},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    StoreBoot(1, u"One");
    StoreBoot(2, u"Two");
    SetOrder(u"BootOrder", {1, 2});
    DeleteVariable(u"BootNext");
    DeleteVariable(u"Timeout");
    StartBmm();
    Bytes File = FilePath(u"\\NEW.EFI");
    Info().LoadContext->FilePathList = DuplicateDevicePath(BmTest::AsPath(File));
    Test.Change(Record());
    FailWritesOf(Test.Variable);
    const auto [Status, Offset] = Commit();
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    EXPECT_EQ(Offset, Test.Offset);
    StopFailing();
    BmmTearDown();
    Started = false;
  }
}

TEST_F(BmmCommit, ANewBootOptionWithoutDescriptionIsNamedAfterItsVariable) {
  StoreBoot(0, u"Zero");
  StoreBoot(1, u"One");
  SetOrder(u"BootOrder", {0, 1});
  // An orphan: no order names it, but its number is taken.
  StoreBoot(2, u"Orphan");
  StartBmm();
  Bytes File = FilePath(u"\\EFI\\NEW.EFI");
  Info().LoadContext->FilePathList = DuplicateDevicePath(BmTest::AsPath(File));
  const char16_t Data[] = u"quiet";
  std::copy(std::begin(Data), std::end(Data), Record().BootOptData);
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  Bytes OptionalData(reinterpret_cast<const uint8_t *>(Data), reinterpret_cast<const uint8_t *>(Data) + sizeof Data);
  EXPECT_EQ(GetVariable(u"Boot0003"), OptionBytes(LOAD_OPTION_ACTIVE, u"Boot0003", File, OptionalData));
  EXPECT_EQ(GetOrder(), Numbers({0, 1, 3}));
  EXPECT_EQ(MenuNumbers(BootOptionMenu), (std::vector<UINTN>{0, 1, 3}));
  EXPECT_FALSE(Record().BootOptionEdited);
}

TEST_F(BmmCommit, ANewDriverOptionCarriesTheReconnectFlag) {
  struct Case {
    BOOLEAN Reconnect;
    UINT32 Attributes;
  };
  for (const Case &Test :
       {Case{TRUE, LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT}, Case{FALSE, LOAD_OPTION_ACTIVE}}) {
    SCOPED_TRACE(Test.Reconnect);
    DeleteVariable(u"Driver0000");
    DeleteVariable(u"DriverOrder");
    StartBmm();
    Bytes File = FilePath(u"\\DRV.EFI");
    Info().LoadContext->FilePathList = DuplicateDevicePath(BmTest::AsPath(File));
    const char16_t Description[] = u"Network driver";
    std::copy(std::begin(Description), std::end(Description), Record().DriverDescription);
    Record().DriverReconnect = Test.Reconnect;
    EXPECT_EQ(Commit().first, EFI_SUCCESS);
    EXPECT_EQ(GetVariable(u"Driver0000"), OptionBytes(Test.Attributes, Description, File));
    EXPECT_EQ(GetOrder(u"DriverOrder"), Numbers({0}));
    EXPECT_TRUE(Record().DriverReconnect);
    BmmTearDown();
    Started = false;
  }
}

TEST_F(BmmCommit, TurningOffEveryInputDeletesConIn) {
  Bytes Keyboard = PathBuilder().PciRoot().Pci(5, 0).Usb(1).Build();
  SetVariable(u"ConInDev", Keyboard, Volatile);
  SetVariable(u"ConIn", Keyboard);
  StartBmm();
  ASSERT_EQ(ConsoleInpMenu.MenuNumber, 1u);
  ASSERT_EQ(Record().ConInCheck[0], 1);
  Record().ConInCheck[0] = 0;
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionRecordBase + OFFSET_OF(BmmFakeNvData, ConInCheck)),
            EFI_SUCCESS);
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_FALSE(GetVariable(u"ConIn"));
  // Turned on again, the device is the one instance.
  Record().ConInCheck[0] = 1;
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionRecordBase + OFFSET_OF(BmmFakeNvData, ConInCheck));
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConIn"), Keyboard);
}

// A console variable whose write fails keeps its old value.
TEST_F(BmmCommit, AFailedConsoleWriteKeepsTheOldVariable) {
  Bytes Keyboard = PathBuilder().PciRoot().Pci(5, 0).Usb(1).Build();
  Bytes Second = PathBuilder().PciRoot().Pci(5, 0).Usb(2).Build();
  Bytes Both = Keyboard;
  Both[Both.size() - 3] = 0x01;  // the first instance ends with an end-of-instance node
  Both.insert(Both.end(), Second.begin(), Second.end());
  SetVariable(u"ConInDev", Both, Volatile);
  SetVariable(u"ConIn", Keyboard);
  StartBmm();
  ASSERT_EQ(ConsoleInpMenu.MenuNumber, 2u);
  Record().ConInCheck[1] = 1;
  Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionRecordBase + OFFSET_OF(BmmFakeNvData, ConInCheck) + 1);
  FailWritesOf(u"ConIn");
  const auto [Status, Offset] = Commit();
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Offset, OFFSET_OF(BmmFakeNvData, ConInCheck));
  EXPECT_EQ(GetVariable(u"ConIn"), Keyboard);
}

// A change of one port's attributes with another port's change pending: both ports take theirs,
// and the commit writes the three console variables with the new UART values and terminal type.
TEST_F(BmmCommit, ComAttributesAndTerminalTypeGoIntoTheConsoleVariables) {
  AddComPort(0);
  AddComPort(1);
  const Bytes Graphics = PathBuilder().PciRoot().Pci(2, 0).AcpiAdr(0x80010100).Build();
  SetVariable(u"ConOutDev", Instances({Graphics}), Volatile);
  SetVariable(u"ConOut", Instances({Graphics, WithTerminal(ComPortPath(1), 0)}));
  SetVariable(u"ConIn", Instances({WithTerminal(ComPortPath(1), 0)}));
  const auto ErrOut = GetVariable(u"ErrOut");
  StartBmm();
  ASSERT_EQ(ComPortMenu.MenuNumber, 2u);
  // Port 0 at 9600 baud was changed first; then port 1's page: 19200 baud, 7 data bits, odd
  // parity, two stop bits, VT-UTF8.
  Record().COMBaudRate[0] = 4;
  Call(EFI_BROWSER_ACTION_CHANGING, Bmm::QuestionComPortBase + 1);
  Record().COMBaudRate[1] = 3;
  Record().COMDataRate[1] = 2;
  Record().COMParity[1] = 2;
  Record().COMStopBits[1] = 2;
  Record().COMTermType[1] = 3;
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, Bmm::QuestionRecordBase + OFFSET_OF(BmmFakeNvData, COMTermType) + 1),
            EFI_SUCCESS);
  EXPECT_EQ(BmmTerminalContextOf(BmmGetMenuEntry(0, &ComPortMenu))->BaudRate, 9600u);
  EXPECT_EQ(BmmTerminalContextOf(BmmGetMenuEntry(1, &ComPortMenu))->BaudRate, 19200u);
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  Bytes Port1 = ComPortPath(1);
  const uint64_t Baud = 19200;
  // The UART node's fields follow its header and a 4-byte reserved field.
  const size_t Uart = Port1.size() - 4 - 19;
  std::memcpy(Port1.data() + Uart + 8, &Baud, sizeof Baud);
  Port1[Uart + 16] = 7;
  Port1[Uart + 17] = 3;
  Port1[Uart + 18] = 3;
  const Bytes Terminal = WithTerminal(Port1, 3);
  EXPECT_EQ(GetVariable(u"ConOut"), Instances({Graphics, Terminal}));
  EXPECT_EQ(GetVariable(u"ConIn"), Terminal);
  // Port 1 was not an error output and still is not: ErrOut keeps the console's own device.
  EXPECT_EQ(GetVariable(u"ErrOut"), ErrOut);
}

TEST_F(BmmCommit, TheTimeoutIsWrittenAsTwoBytes) {
  StartBmm();
  EXPECT_EQ(Record().AutoBootTimeout, FakePcd::Instance().Timeout);
  Record().AutoBootTimeout = 0x1234;
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  uint32_t Attributes = 0;
  EXPECT_EQ(GetVariable(u"Timeout", &Attributes), (Bytes{0x34, 0x12}));
  EXPECT_EQ(Attributes, BmTest::NvBsRt);
}

TEST_F(BmmCommit, AnUnchangedRecordWritesNothing) {
  StoreBoot(1, u"One");
  SetOrder(u"BootOrder", {1});
  StartBmm();
  FailWritesOf(u"BootOrder");
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  FailWritesOf(u"Timeout");
  EXPECT_EQ(Commit().first, EFI_SUCCESS);
  EXPECT_FALSE(GetVariable(u"Timeout"));
}

}  // namespace
