// The COM port and console device menus on an emulated machine with ISA-style and PCI serial
// ports and two displays: UID order, terminal types found in the console variables, attributes
// taken from the variables and from the record, the attribute rows, COM terminals kept out of
// the device lists, malformed variables, and the console output mode of the setup text size.
#include "BmmFixture.h"

#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextOut.h>

namespace BmmTest {
namespace {

constexpr char16_t Com0[] = u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)";
constexpr char16_t Com1[] = u"PciRoot(0x0)/Pci(0x8,0x0)/Acpi(PNP0501,0x1)/Uart(9600,8,N,1)";
constexpr char16_t Com3[] = u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(57600,7,E,2)";
constexpr char16_t PciSerial[] = u"PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)";
constexpr char16_t Display0[] = u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)";
constexpr char16_t Display1[] = u"PciRoot(0x0)/Pci(0x2,0x1)/AcpiAdr(0x80010200)";
constexpr char16_t Keyboard[] = u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)";

std::u16string Terminal(std::u16string_view Port, const char16_t *Type) { return std::u16string(Port) + u"/" + Type; }

// A path's text as the menus show it: with shortcuts, an ISA serial node reads Serial(uid).
std::u16string Shown(std::u16string Text) {
  const std::u16string Long = u"Acpi(PNP0501,";
  for (size_t At = Text.find(Long); At != std::u16string::npos; At = Text.find(Long, At)) {
    Text.replace(At, Long.size(), u"Serial(");
  }
  return Text;
}

class ConsoleMenuTest : public BmmFixture {
 protected:
  void SetUp() override {
    Boot(SerialMachine);
    BmConnectAll();
  }

  // A multi-instance path of the given texts.
  Bytes Instances(const std::vector<std::u16string> &Texts) {
    Bytes Out;
    for (const std::u16string &Item : Texts) {
      Bytes One = PathBytes(Item);
      EXPECT_FALSE(One.empty()) << std::string(Item.begin(), Item.end());
      if (!Out.empty()) Out[Out.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      Out.insert(Out.end(), One.begin(), One.end());
    }
    return Out;
  }
  std::vector<std::u16string> Captions(const BmmMenu &Menu) {
    std::vector<std::u16string> Out;
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) {
      BmmMenuEntry *Entry = BmmGetMenuEntry(Index, &Menu);
      Out.push_back(Text(Entry->Caption));
      EXPECT_EQ(StringOf(Entry->CaptionToken), Text(Entry->Caption));
      EXPECT_EQ(Entry->HelpToken, Entry->CaptionToken);
    }
    return Out;
  }
  TerminalContext *Port(UINTN Index) { return BmmTerminalContextOf(BmmGetMenuEntry(Index, &ComPortMenu)); }
};

TEST_F(ConsoleMenuTest, ComPortsAreTheIsaSerialPortsInUidOrder) {
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Numbers(ComPortMenu), (std::vector<UINTN>{0, 1, 3})) << "found as 1, 0, 3; the PCI card is no COM port";
  EXPECT_EQ(Captions(ComPortMenu), (std::vector<std::u16string>{Shown(Com0), Shown(Com1), Shown(Com3)}));
  EXPECT_EQ(PathText(Port(0)->DevicePath), Shown(Com0));
  EXPECT_EQ(Port(1)->BaudRate, 9600u);
  EXPECT_EQ(Port(2)->DataBits, 7);
  EXPECT_EQ(Port(2)->Parity, EvenParity);
  EXPECT_EQ(Port(2)->StopBits, TwoStopBits);
}

TEST_F(ConsoleMenuTest, UartUidOfEachSerialHandle) {
  UINT32 Uid = 0;
  std::vector<UINT32> Found;
  for (EFI_HANDLE Handle : Machine->HandlesWith(gEfiSerialIoProtocolGuid)) {
    Found.push_back(BmmRetrieveUartUid(Handle, &Uid) ? Uid : 0xFFFFFFFF);
  }
  EXPECT_EQ(Found, (std::vector<UINT32>{0xFFFFFFFF, 1, 0, 3})) << "the PCI card has no ISA serial node";
}

// Terminal types are tried in table order; the last one found in any variable stays.
TEST_F(ConsoleMenuTest, TerminalTypesFoundInTheConsoleVariables) {
  struct Case {
    const char *Name;
    std::vector<std::u16string> ConIn, ConOut, ErrOut;
    bool InConIn, InConOut, InErrOut;
    UINT8 Type;
  } Cases[] = {
      {"ANSI in, UTF-8 out",
       {Terminal(Com0, u"VenPcAnsi()")},
       {Terminal(Com0, u"VenUtf8()")},
       {},
       true,
       true,
       false,
       3},
      {"VT100+ error only", {}, {}, {Terminal(Com0, u"VenVt100Plus()")}, false, false, true, 2},
      {"TTY out", {}, {Terminal(Com0, u"VenMsg(7D916D80-5BB1-458C-A48F-E25FDD51EF94)")}, {}, false, true, false, 4},
      {"another port's terminal", {Terminal(Com1, u"VenVt100()")}, {}, {}, false, false, false, 0},
      // The port takes the attributes the variable gives it, so the variable then names it.
      {"other attributes",
       {Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(9600,8,N,1)", u"VenPcAnsi()")},
       {},
       {},
       true,
       false,
       false,
       0},
  };
  for (const Case &Item : Cases) {
    const std::pair<const char16_t *, const std::vector<std::u16string> *> Variables[] = {
        {u"ConIn", &Item.ConIn}, {u"ConOut", &Item.ConOut}, {u"ErrOut", &Item.ErrOut}};
    for (auto [Name, Texts] : Variables) {
      DeleteVariable(Name);
      if (!Texts->empty()) SetVariable(Name, Instances(*Texts));
    }
    ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
    TerminalContext *Com = Port(0);
    EXPECT_EQ(Com->InConIn, Item.InConIn) << Item.Name;
    EXPECT_EQ(Com->InConOut, Item.InConOut) << Item.Name;
    EXPECT_EQ(Com->InErrOut, Item.InErrOut) << Item.Name;
    EXPECT_EQ(Com->TerminalType, Item.Type) << Item.Name;
  }
}

TEST_F(ConsoleMenuTest, AttributeRowsOfThePorts) {
  struct Case {
    const char *Name;
    std::u16string Uart;  // the UART node a ConOut instance gives port 0
    UINT64 Baud;
    UINT8 BaudIndex, DataBitsIndex, ParityIndex, StopBitsIndex;
  } Cases[] = {
      {"9600 8-N-1", u"Uart(9600,8,N,1)", 9600, 4, 3, 0, 0},
      {"115200 7-O-1.5", u"Uart(115200,7,O,1.5)", 115200, 0, 2, 2, 1},
      {"50 5-S-2", u"Uart(50,5,S,2)", 50, 18, 0, 4, 2},
      // A rate without a row shows as the first row; the rate itself is kept.
      {"230400", u"Uart(230400,8,N,1)", 230400, 0, 3, 0, 0},
  };
  for (const Case &Item : Cases) {
    SetVariable(u"ConOut",
                PathBytes(Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/" + Item.Uart, u"VenPcAnsi()")));
    ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
    BmmInitializeRecord(Callback.get());
    const BmmFakeNvData &Record = Callback->BmmFakeNvData;
    EXPECT_EQ(Port(0)->BaudRate, Item.Baud) << Item.Name;
    EXPECT_EQ(Record.COMBaudRate[0], Item.BaudIndex) << Item.Name;
    EXPECT_EQ(Record.COMDataRate[0], Item.DataBitsIndex) << Item.Name;
    EXPECT_EQ(Record.COMParity[0], Item.ParityIndex) << Item.Name;
    EXPECT_EQ(Record.COMStopBits[0], Item.StopBitsIndex) << Item.Name;
    EXPECT_EQ(Record.COMTermType[0], 0) << Item.Name;
    EXPECT_EQ(Record.ConOutCheck[ConsoleOutMenu.MenuNumber], 1) << Item.Name << ": port 0's box follows the devices";
    // The variable's attributes also went into the port's own path.
    EXPECT_EQ(PathText(Port(0)->DevicePath), Shown(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/" + Item.Uart))
        << Item.Name;
  }
  // Port 1 at 9600 8-N-1 from its own serial I/O mode.
  const BmmFakeNvData &Record = Callback->BmmFakeNvData;
  EXPECT_EQ(Record.COMBaudRate[1], 4);
  EXPECT_EQ(Record.COMDataRate[1], 3);
  EXPECT_EQ(Record.COMParity[1], 0);
  EXPECT_EQ(Record.COMStopBits[1], 0);
}

// Only an ISA serial node right before a UART node names a port, and only a UID that a port
// has: a serial card's UART and a UID of no port change nothing.
TEST_F(ConsoleMenuTest, VariablesNamingNoPortChangeNothing) {
  SetVariable(u"ConOut",
              Instances({Terminal(u"PciRoot(0x0)/Pci(0x6,0x0)/Uart(300,8,N,1)", u"VenPcAnsi()"),
                         Terminal(u"PciRoot(0x0)/Pci(0xB,0x0)/Acpi(PNP0501,0x2)/Uart(600,8,N,1)", u"VenPcAnsi()"),
                         u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Pci(0x0,0x0)/Uart(1200,8,N,1)"}));
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Captions(ComPortMenu), (std::vector<std::u16string>{Shown(Com0), Shown(Com1), Shown(Com3)}));
  EXPECT_EQ(Port(0)->BaudRate, 115200u);
}

TEST_F(ConsoleMenuTest, LaterVariablesWinAndEveryNamedPortTakesItsAttributes) {
  // ConOut names ports 3 and 0, ConIn names port 0 again, ErrOut port 3: read in the order
  // ConOut, ConIn, ErrOut, the last one naming a port wins.
  SetVariable(u"ConOut",
              Instances({Terminal(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(1200,8,N,1)", u"VenVt100()"),
                         Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(2400,8,N,1)", u"VenVt100()")}));
  SetVariable(u"ConIn",
              PathBytes(Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(4800,8,N,1)", u"VenVt100()")));
  SetVariable(u"ErrOut",
              PathBytes(Terminal(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(38400,8,N,1)", u"VenVt100()")));
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Port(0)->BaudRate, 4800u);
  EXPECT_EQ(Port(1)->BaudRate, 9600u);
  EXPECT_EQ(Port(2)->BaudRate, 38400u);
  // The terminal paths now match the ports' own paths only for the variable read last.
  EXPECT_TRUE(Port(0)->InConIn);
  EXPECT_FALSE(Port(0)->InConOut);
  EXPECT_TRUE(Port(2)->InErrOut);
  EXPECT_EQ(Port(2)->TerminalType, 1);
}

TEST_F(ConsoleMenuTest, RecordAttributesMoveIntoPortsAndTheirUartNodes) {
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  BmmInitializeRecord(Callback.get());
  BmmFakeNvData Record = Callback->BmmFakeNvData;
  // Two ports changed at once; port 2 gets indexes past every table (from a browser that sends
  // what it likes), which are left out.
  Record.COMBaudRate[0] = 13;  // 300
  Record.COMParity[0] = 2;     // odd
  Record.COMTermType[0] = 3;
  Record.COMFlowCtrl[0] = 1;
  Record.COMBaudRate[1] = 8;  // 2400
  Record.COMDataRate[1] = 0;  // 5
  Record.COMStopBits[1] = 1;  // 1.5
  Record.COMBaudRate[2] = 19;
  Record.COMDataRate[2] = 4;
  Record.COMParity[2] = 5;
  Record.COMStopBits[2] = 255;
  Record.COMTermType[2] = 5;
  Record.COMFlowCtrl[2] = 2;
  BmmApplyRecordToComPorts(&Record);
  EXPECT_EQ(PathText(Port(0)->DevicePath), Shown(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(300,8,O,1)"));
  EXPECT_EQ(Port(0)->TerminalType, 3);
  EXPECT_EQ(Port(0)->FlowControl, 1);
  EXPECT_EQ(Port(0)->BaudIndex, 13);
  EXPECT_EQ(PathText(Port(1)->DevicePath), Shown(u"PciRoot(0x0)/Pci(0x8,0x0)/Acpi(PNP0501,0x1)/Uart(2400,5,N,1.5)"));
  EXPECT_EQ(PathText(Port(2)->DevicePath), Shown(Com3));
  EXPECT_EQ(Port(2)->TerminalType, 0);
  EXPECT_EQ(Port(2)->FlowControl, 0);
  EXPECT_EQ(Port(2)->BaudIndex, Callback->BmmFakeNvData.COMBaudRate[2]);
}

TEST_F(ConsoleMenuTest, UpdatingAConsolePathWritesEachPortsAttributes) {
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  Port(0)->BaudRate = 19200;
  Port(2)->BaudRate = 600;
  Bytes Path = Instances({Terminal(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(1,8,N,1)", u"VenPcAnsi()"),
                          Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(1,8,N,1)", u"VenPcAnsi()"),
                          Terminal(u"PciRoot(0x0)/Pci(0x6,0x0)/Uart(1,8,N,1)", u"VenPcAnsi()")});
  Bytes Second = Path;
  BmmUpdateUartNodes(BmTest::AsPath(Path), FALSE);
  EXPECT_EQ(PathText(BmTest::AsPath(Path)),
            Shown(Terminal(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(600,7,E,2)", u"VenPcAnsi()") + u"," +
                  Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(19200,8,N,1)", u"VenPcAnsi()") + u"," +
                  Terminal(u"PciRoot(0x0)/Pci(0x6,0x0)/Uart(1,8,N,1)", u"VenPcAnsi()")));
  // With the port's own path updated too, only the first port named is written.
  BmmUpdateUartNodes(BmTest::AsPath(Second), TRUE);
  EXPECT_EQ(PathText(BmTest::AsPath(Second)),
            Shown(Terminal(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(600,7,E,2)", u"VenPcAnsi()") + u"," +
                  Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Uart(1,8,N,1)", u"VenPcAnsi()") + u"," +
                  Terminal(u"PciRoot(0x0)/Pci(0x6,0x0)/Uart(1,8,N,1)", u"VenPcAnsi()")));
  EXPECT_EQ(PathText(Port(2)->DevicePath), Shown(u"PciRoot(0x0)/Pci(0xA,0x0)/Acpi(PNP0501,0x3)/Uart(600,7,E,2)"));
  EXPECT_EQ(PathText(Port(0)->DevicePath), Shown(Com0));
}

// ConOutDev holds both displays and every terminal the terminal driver started: the COM
// terminals are offered as ports after the devices, the serial card's terminal is a device.
TEST_F(ConsoleMenuTest, ConsoleMenusLeaveComTerminalsToThePortList) {
  SetVariable(u"ConOut", Instances({Display1, Terminal(Com0, u"VenPcAnsi()")}));
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Captions(ConsoleOutMenu),
            (std::vector<std::u16string>{Display0, Display1, Terminal(PciSerial, u"VenPcAnsi()")}));
  EXPECT_EQ(Captions(ConsoleErrMenu), Captions(ConsoleOutMenu));
  EXPECT_EQ(Captions(ConsoleInpMenu), (std::vector<std::u16string>{Keyboard, Terminal(PciSerial, u"VenPcAnsi()")}));
  EXPECT_EQ(Numbers(ConsoleOutMenu), (std::vector<UINTN>{0, 1, 2}));
  std::vector<bool> InUse;
  for (UINTN Index = 0; Index < ConsoleOutMenu.MenuNumber; Index++) {
    InUse.push_back(BmmConsoleContextOf(BmmGetMenuEntry(Index, &ConsoleOutMenu))->InUse);
  }
  EXPECT_EQ(InUse, (std::vector<bool>{false, true, false}));

  BmmInitializeRecord(Callback.get());
  const UINT8 *Check = Callback->BmmFakeNvData.ConOutCheck;
  EXPECT_EQ((Bytes{Check[0], Check[1], Check[2], Check[3], Check[4], Check[5], Check[6]}), (Bytes{0, 1, 0, 1, 0, 0, 0}))
      << "three devices, then ports 0, 1, 3";
}

TEST_F(ConsoleMenuTest, MalformedConsoleVariablesAreNotTrusted) {
  const Bytes Overrun = {0x01, 0x01, 0x40, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
  const Bytes TooShort = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  const Bytes NoEnd = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F};
  for (const Bytes &Bad : {Overrun, TooShort, NoEnd}) {
    SetVariable(u"ConOutDev", Bad);
    SetVariable(u"ConIn", Bad);
    EXPECT_EQ(BmmBuildConsoleMenu(Callback.get(), ConOut), EFI_NOT_FOUND);
    EXPECT_EQ(ConsoleOutMenu.MenuNumber, 0u);
    // A malformed console variable marks no device as in use.
    ASSERT_EQ(BmmBuildConsoleMenu(Callback.get(), ConIn), EFI_SUCCESS);
    ASSERT_GT(ConsoleInpMenu.MenuNumber, 0u);
    EXPECT_FALSE(BmmConsoleContextOf(BmmGetMenuEntry(0, &ConsoleInpMenu))->InUse);
    EXPECT_EQ(BmmReadConsoleVariable(u"ConIn", nullptr), nullptr);
  }
  DeleteVariable(u"ErrOutDev");
  EXPECT_EQ(BmmBuildConsoleMenu(Callback.get(), ErrOut), EFI_NOT_FOUND);
}

TEST_F(ConsoleMenuTest, ComTerminalPaths) {
  struct Case {
    std::u16string Path;
    bool IsComTerminal;
  } Cases[] = {
      {Terminal(Com0, u"VenPcAnsi()"), true},
      {Terminal(Com3, u"VenMsg(7D916D80-5BB1-458C-A48F-E25FDD51EF94)"), true},
      {Terminal(PciSerial, u"VenPcAnsi()"), false},
      {Com0, false},
      {Terminal(Com0, u"VenMsg(11111111-2222-3333-4444-555555555555)"), false},
      {Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0501,0x0)/Pci(0x0,0x0)/Uart(115200,8,N,1)", u"VenPcAnsi()"), false},
      {Terminal(u"PciRoot(0x0)/Pci(0x9,0x0)/Acpi(PNP0500,0x0)/Uart(115200,8,N,1)", u"VenPcAnsi()"), false},
  };
  for (const Case &Item : Cases) {
    Bytes Path = PathBytes(Item.Path);
    ASSERT_FALSE(Path.empty());
    EXPECT_EQ(BmmIsComTerminalPath(BmTest::AsPath(Path)), Item.IsComTerminal)
        << std::string(Item.Path.begin(), Item.Path.end());
  }
  EXPECT_FALSE(BmmIsComTerminalPath(nullptr));
}

TEST_F(ConsoleMenuTest, MatchingComparesWholeInstances) {
  Bytes Multi = Instances({Display0, Com0, Display1});
  struct Case {
    std::u16string Path;
    bool Matches;
  } Cases[] = {
      {Display0, true},
      {Com0, true},
      {Display1, true},
      {u"PciRoot(0x0)/Pci(0x2,0x0)", false},  // a prefix of an instance
      {Terminal(Com0, u"VenPcAnsi()"), false},
  };
  for (const Case &Item : Cases) {
    Bytes Path = PathBytes(Item.Path);
    EXPECT_EQ(BmmMatchDevicePaths(BmTest::AsPath(Multi), BmTest::AsPath(Path)), Item.Matches)
        << std::string(Item.Path.begin(), Item.Path.end());
  }
  Bytes Single = PathBytes(Display0);
  EXPECT_FALSE(BmmMatchDevicePaths(nullptr, BmTest::AsPath(Single)));
  EXPECT_FALSE(BmmMatchDevicePaths(BmTest::AsPath(Multi), nullptr));
  EXPECT_FALSE(BmmMatchDevicePaths(BmTest::AsPath(Single), BmTest::AsPath(Multi))) << "the second is one instance";
}

TEST_F(ConsoleMenuTest, ConsoleOutputModeOfTheSetupTextSize) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  ASSERT_GE(Out->Mode->MaxMode, 3);
  UINTN Columns = 0;
  UINTN Rows = 0;
  ASSERT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_SUCCESS);
  struct Case {
    UINT32 Columns, Rows;
    UINT16 Expected;
  } Cases[] = {
      {80, 25, 0}, {UINT32(Columns), UINT32(Rows), 2}, {81, 25, 0x7777},  // no mode of that size: the index stays
  };
  for (const Case &Item : Cases) {
    gSetupConOutColumns = Item.Columns;
    gSetupConOutRows = Item.Rows;
    Callback->BmmFakeNvData.ConOutModeIndex = 0x7777;
    BmmFindConOutModeIndex(Callback.get());
    EXPECT_EQ(Callback->BmmFakeNvData.ConOutModeIndex, Item.Expected) << Item.Columns << "x" << Item.Rows;
  }
}

// Without serial ports the COM port list is empty and the console pages offer only devices.
class NoSerialMachine : public ConsoleMenuTest {
 protected:
  void SetUp() override {
    Boot(R"toml(
[[device]]
kind = "graphics"
modes = ["800x600"]
)toml");
    BmConnectAll();
  }
};

TEST_F(NoSerialMachine, ConsoleMenusWithoutComPorts) {
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(ComPortMenu.MenuNumber, 0u);
  EXPECT_EQ(Captions(ConsoleOutMenu), std::vector<std::u16string>{Display0});
  EXPECT_EQ(Captions(ConsoleInpMenu), std::vector<std::u16string>{Keyboard});
  BmmInitializeRecord(Callback.get());
  EXPECT_EQ(Callback->BmmFakeNvData.ConOutCheck[0], 1) << "the display is in ConOut";
  EXPECT_EQ(Callback->BmmFakeNvData.ConOutCheck[1], 0);
}

// The default machine has COM ports and several displays for the menus to list.
class DefaultMachineMenus : public BmmFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Folder / "Disks" / "HostVolume");
    Boot(TestSupport::DefaultMachineDevices());
    BmConnectAll();
  }
};

TEST_F(DefaultMachineMenus, ListComPortsAndDisplays) {
  ASSERT_EQ(BmmBuildComPortMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Numbers(ComPortMenu), (std::vector<UINTN>{0, 1, 3}));
  std::vector<std::u16string> Outputs;
  for (UINTN Index = 0; Index < ConsoleOutMenu.MenuNumber; Index++) {
    Outputs.push_back(Text(BmmGetMenuEntry(Index, &ConsoleOutMenu)->Caption));
  }
  EXPECT_EQ(Outputs, (std::vector<std::u16string>{Display0, Display1, Terminal(PciSerial, u"VenPcAnsi()")}));
}

}  // namespace
}  // namespace BmmTest
