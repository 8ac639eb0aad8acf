// The terminal driver on a serial port: the child's device path and protocols, ANSI output into
// the port, keys decoded from its input, the ...Dev variables, and stopping.
#include "Console/Console.h"
#include "Runtime/RuntimeServices.h"

#include "DevicePath/DevicePathText.h"
#include "Machine/MachineDescription.h"
#include "Machine/MachineStartup.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/SerialIo.h>

#include <gtest/gtest.h>

#include <deque>

using namespace Emulator;

namespace {

// A serial port that keeps what is written and hands out queued input.
struct FakeSerial {
  EFI_SERIAL_IO_PROTOCOL Protocol;  // first: found from This
  SERIAL_IO_MODE Mode{};
  std::string Written;
  std::deque<char> Input;
};

FakeSerial &Port(EFI_SERIAL_IO_PROTOCOL *This) { return *reinterpret_cast<FakeSerial *>(This); }

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  Port(This).Written.append(static_cast<const char *>(Buffer), *Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeSerial &Serial = Port(This);
  UINTN Count = 0;
  while (Count < *Size && !Serial.Input.empty()) {
    static_cast<char *>(Buffer)[Count++] = Serial.Input.front();
    Serial.Input.pop_front();
  }
  const bool Short = Count < *Size;
  *Size = Count;
  return Short ? EFI_TIMEOUT : EFI_SUCCESS;
}

struct TerminalMachine {
  Platform Machine;
  ConsoleService *Console = nullptr;
  FakeSerial Serial{};
  std::vector<uint8_t> Path = *DevicePathFromText("PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)");
  EFI_HANDLE Handle = nullptr;

  TerminalMachine() {
    std::string Error;
    RuntimeServices::Install(Machine, VariableStore::Open("", VariableLimits{}, Error));
    Console = &ConsoleService::Install(Machine, ConsoleSettings{});
    Serial.Protocol.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
    Serial.Protocol.Write = SerialWrite;
    Serial.Protocol.Read = SerialRead;
    Serial.Protocol.Mode = &Serial.Mode;
    PlatformScope Scope(Machine);
    Machine.InstallProtocol(Handle, gEfiDevicePathProtocolGuid, Path.data());
    Machine.InstallProtocol(Handle, gEfiSerialIoProtocolGuid, &Serial.Protocol);
  }

  std::string ChildPath() {
    EFI_HANDLE Child = Console->TerminalDriver().ChildOf(Handle);
    if (Child == nullptr) return "<none>";
    auto *ChildPath = Machine.HandleProtocol<uint8_t>(Child, gEfiDevicePathProtocolGuid);
    return DevicePathToText({ChildPath, 64}).value_or("<malformed>");
  }

  void SetVariable(const char16_t *Name, const std::string &Text) {
    PlatformScope Scope(Machine);
    std::vector<uint8_t> Data = *DevicePathFromText(Text);
    Machine.RuntimeServices().SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                                          &gEfiGlobalVariableGuid, 7, Data.size(), Data.data());
  }

  void Type(const std::string &Bytes) {
    for (char Byte : Bytes) Serial.Input.push_back(Byte);
  }

  std::string Variable(const char16_t *Name) {
    PlatformScope Scope(Machine);
    uint8_t Data[512];
    UINTN Size = sizeof(Data);
    UINT32 Attributes = 0;
    if (Machine.RuntimeServices().GetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                                              &gEfiGlobalVariableGuid, &Attributes, &Size, Data) != EFI_SUCCESS)
      return "<absent>";
    return DevicePathToText({Data, Size}).value_or("<malformed>");
  }
};

TEST(TerminalConsole, SerialPortGetsATerminalChildWithTextOutputAndInput) {
  TerminalMachine Machine;
  PlatformScope Scope(Machine.Machine);
  EFI_BOOT_SERVICES &Bs = Machine.Machine.BootServices();
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Machine.ChildPath(), "PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
  EFI_HANDLE Child = Machine.Console->TerminalDriver().ChildOf(Machine.Handle);

  auto *Out = Machine.Machine.HandleProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Child, gEfiSimpleTextOutProtocolGuid);
  ASSERT_NE(Out, nullptr);
  Machine.Serial.Written.clear();
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Out->SetCursorPosition(Out, 4, 2);
  Out->OutputString(Out, const_cast<CHAR16 *>(u"\u2500ok"));
  // The cursor move is sent at once; the text follows in the new colours, UTF-8 encoded.
  EXPECT_EQ(Machine.Serial.Written, "\x1B[3;5H\x1B[?25h\x1B[0;97;44m\xE2\x94\x80ok\x1B[?25h");

  auto *In = Machine.Machine.HandleProtocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Child, gEfiSimpleTextInProtocolGuid);
  ASSERT_NE(In, nullptr);
  for (char Byte : std::string("\x1B[Bx")) Machine.Serial.Input.push_back(Byte);
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_SUCCESS);
  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_DOWN);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'x');

  // The device variables list the terminal after the machine's own console; ConOut, the
  // user's choice, does not, so the terminal stays out of the system table's console.
  EXPECT_EQ(Machine.Variable(u"ConOutDev"),
            "VenHw(4B8E4C2A-0F8D-4C43-9B5E-63A1C0E3D7F1),PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
  EXPECT_EQ(Machine.Variable(u"ConInDev"),
            "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0),PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
  EXPECT_EQ(Machine.Variable(u"ConOut"), "VenHw(4B8E4C2A-0F8D-4C43-9B5E-63A1C0E3D7F1)");
  EXPECT_EQ(Machine.Console->Splitter().OutputCount(), 1u);

  // Stopped and started again, the terminal is listed once.
  EXPECT_EQ(Bs.DisconnectController(Machine.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Machine.ChildPath(), "<none>");
  EXPECT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Machine.Variable(u"ErrOutDev"),
            "VenHw(4B8E4C2A-0F8D-4C43-9B5E-63A1C0E3D7F1),PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
}

TEST(TerminalConsole, RemainingPathChoosesTheTerminalTypeAndConOutBringsItIntoTheConsole) {
  TerminalMachine Machine;
  PlatformScope Scope(Machine.Machine);
  EFI_BOOT_SERVICES &Bs = Machine.Machine.BootServices();
  // The user picked the terminal for ConOut in an earlier boot.
  std::vector<uint8_t> Chosen = *DevicePathFromText("PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenUtf8()");
  Machine.Machine.RuntimeServices().SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(u"ConOut")),
                                                &gEfiGlobalVariableGuid, 7, Chosen.size(), Chosen.data());
  std::vector<uint8_t> Disk = *DevicePathFromText("Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(
      Bs.ConnectController(Machine.Handle, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk.data()), FALSE),
      EFI_NOT_FOUND)
      << "a remaining path that is no terminal type";
  std::vector<uint8_t> Utf8 = *DevicePathFromText("VenUtf8()");
  ASSERT_EQ(
      Bs.ConnectController(Machine.Handle, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Utf8.data()), FALSE),
      EFI_SUCCESS);
  EXPECT_EQ(Machine.ChildPath(), "PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenUtf8()");
  EXPECT_EQ(Machine.Console->Splitter().OutputCount(), 2u);
  Machine.Serial.Written.clear();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Machine.Machine.SystemTable().ConOut;
  ConOut->OutputString(ConOut, const_cast<CHAR16 *>(u"both"));
  EXPECT_NE(Machine.Serial.Written.find("both"), std::string::npos);
  EXPECT_TRUE(Machine.Console->Display().Contains(u"both"));
  EXPECT_EQ(Bs.DisconnectController(Machine.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Machine.Console->Splitter().OutputCount(), 1u);
}

// The console-in splitter behind the system table's ConIn: the keyboard is always a member, a
// terminal joins when ConIn names it and leaves when its driver stops.
constexpr char KeyboardText[] = "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)";
constexpr char TerminalText[] = "PciRoot(0x0)/Pci(0x1E,0x0)/Uart(115200,8,N,1)/VenPcAnsi()";

// Reads ConIn until it has no key; the characters read, '^' standing for a scan code.
std::string Drain(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
  std::string Read;
  EFI_INPUT_KEY Key{};
  while (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) Read += Key.ScanCode != SCAN_NULL ? '^' : char(Key.UnicodeChar);
  return Read;
}

TEST(ConsoleInSplitter, TerminalNamedByConInTypesIntoTheSystemTableConsoleIn) {
  TerminalMachine Machine;
  Machine.SetVariable(u"ConIn", std::string(KeyboardText) + "," + TerminalText);
  PlatformScope Scope(Machine.Machine);
  EFI_BOOT_SERVICES &Bs = Machine.Machine.BootServices();
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ConsoleInSplitter &Splitter = Machine.Console->InputSplitter();
  EXPECT_EQ(Splitter.InputCount(), 2u);
  EFI_SYSTEM_TABLE &Table = Machine.Machine.SystemTable();
  ASSERT_EQ(Table.ConIn, Splitter.Input());
  EXPECT_EQ(Table.ConsoleInHandle, Splitter.Handle());
  EXPECT_EQ(Machine.Machine.HandleProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(Table.ConsoleInHandle,
                                                                              gEfiSimpleTextInputExProtocolGuid),
            Splitter.InputEx());
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Table.ConIn;

  // Nothing typed: the wait event stays clear. A key on either device wakes it.
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);
  Machine.Type("\x1B[A");
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_SUCCESS) << "a terminal key";
  EXPECT_EQ(Drain(In), "^");
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);
  Machine.Console->Keyboard().Push({SCAN_NULL, u'k'});
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_SUCCESS) << "a keyboard key";
  EXPECT_EQ(Drain(In), "k");

  // Keys of both devices typed before a read interleave, each device keeping its own order; the
  // keyboard gave the last key, so the terminal has the first turn.
  Machine.Console->Keyboard().Push({SCAN_NULL, u'a'});
  Machine.Console->Keyboard().Push({SCAN_NULL, u'b'});
  Machine.Console->Keyboard().Push({SCAN_NULL, u'c'});
  Machine.Type("xy");
  EXPECT_EQ(Drain(In), "xaybc");

  // The extended protocol reads from the terminal too.
  Machine.Type("z");
  EXPECT_EQ(Bs.CheckEvent(Splitter.InputEx()->WaitForKeyEx), EFI_SUCCESS);
  EFI_KEY_DATA Data{};
  ASSERT_EQ(Splitter.InputEx()->ReadKeyStrokeEx(Splitter.InputEx(), &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'z');

  // Disconnected, the terminal no longer contributes; the keyboard still does.
  ASSERT_EQ(Bs.DisconnectController(Machine.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Splitter.InputCount(), 1u);
  Machine.Type("q");
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(Drain(In), "");
  Machine.Console->Keyboard().Push({SCAN_NULL, u'm'});
  EXPECT_EQ(Drain(In), "m");
  // Connected again, it joins again and what waited in the port arrives.
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Splitter.InputCount(), 2u);
  EXPECT_EQ(Drain(In), "q");
}

TEST(ConsoleInSplitter, ConInNamingOnlyTheKeyboardLeavesTheTerminalOut) {
  TerminalMachine Machine;  // the machine writes ConIn with its keyboard alone
  PlatformScope Scope(Machine.Machine);
  EFI_BOOT_SERVICES &Bs = Machine.Machine.BootServices();
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Machine.Variable(u"ConIn"), KeyboardText);
  EXPECT_EQ(Machine.Console->InputSplitter().InputCount(), 1u);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Machine.Machine.SystemTable().ConIn;
  Machine.Type("t");
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(Drain(In), "");
  EXPECT_EQ(Machine.Serial.Input.size(), 1u) << "the terminal's byte is left in its port";
}

std::vector<char16_t> mNotified;
EFI_STATUS EFIAPI RecordKey(EFI_KEY_DATA *KeyData) {
  mNotified.push_back(KeyData->Key.UnicodeChar);
  return EFI_SUCCESS;
}

TEST(ConsoleInSplitter, KeyNotificationsAndStateReachMembersThatJoinLater) {
  TerminalMachine Machine;
  Machine.SetVariable(u"ConIn", std::string(KeyboardText) + "," + TerminalText);
  PlatformScope Scope(Machine.Machine);
  EFI_BOOT_SERVICES &Bs = Machine.Machine.BootServices();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Machine.Console->InputSplitter().InputEx();
  mNotified.clear();

  EFI_KEY_DATA Wanted{};
  Wanted.Key.UnicodeChar = u'n';
  VOID *Handle = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Wanted, RecordKey, &Handle), EFI_SUCCESS);
  VOID *Again = nullptr;
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &Wanted, RecordKey, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handle) << "the same registration twice";
  EFI_KEY_TOGGLE_STATE State = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(InEx->SetState(InEx, &State), EFI_SUCCESS);
  EFI_KEY_TOGGLE_STATE NotValid = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(InEx->SetState(InEx, &NotValid), EFI_UNSUPPORTED);

  // The terminal starts after both were set.
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Machine.Type("xn");
  Machine.Console->Keyboard().Push({SCAN_NULL, u'n'});
  EFI_KEY_DATA Data{};
  std::vector<EFI_KEY_TOGGLE_STATE> States;
  while (InEx->ReadKeyStrokeEx(InEx, &Data) == EFI_SUCCESS) States.push_back(Data.KeyState.KeyToggleState);
  EXPECT_EQ(mNotified, (std::vector<char16_t>{u'n', u'n'})) << "one from each device";
  ASSERT_EQ(States.size(), 3u);
  for (EFI_KEY_TOGGLE_STATE Seen : States) EXPECT_EQ(Seen, State);

  // Unregistered, neither device calls it any more; a handle given out once is not valid twice.
  ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_INVALID_PARAMETER);
  Machine.Type("n");
  Machine.Console->Keyboard().Push({SCAN_NULL, u'n'});
  while (InEx->ReadKeyStrokeEx(InEx, &Data) == EFI_SUCCESS) {
  }
  EXPECT_EQ(mNotified.size(), 2u);
}

// The machine's own serial device with its loopback stream: what the port is sent comes back
// as typed keys, through the terminal driver and the splitter, to the system table's ConIn.
TEST(ConsoleInSplitter, KeysFromALoopbackSerialPortReachConIn) {
  Platform Machine;
  std::string Error;
  RuntimeServices::Install(Machine, VariableStore::Open("", VariableLimits{}, Error));
  ConsoleService &Console = ConsoleService::Install(Machine, ConsoleSettings{});
  PlatformScope Scope(Machine);
  const std::string Port = "PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)";
  std::vector<uint8_t> ConIn = *DevicePathFromText(std::string(KeyboardText) + "," + Port + "/VenPcAnsi()");
  Machine.RuntimeServices().SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(u"ConIn")),
                                        &gEfiGlobalVariableGuid, 7, ConIn.size(), ConIn.data());
  DeviceKinds Kinds = MachineDeviceKinds();
  auto Description =
      ParseMachine("[[device]]\nkind = \"serial\"\ndevice = 6\n", "test", testing::TempDir(), Kinds, Error);
  ASSERT_TRUE(Description) << Error;
  for (const auto &Device : Description->Devices)
    ASSERT_TRUE((*Kinds.FindBuild(Device.Kind))(Machine, Device.Fields, Error)) << Error;
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();
  for (size_t Before = 0; Before != Machine.Handles().size();) {
    Before = Machine.Handles().size();
    for (EFI_HANDLE Handle : Machine.Handles()) Bs.ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  ASSERT_EQ(Console.InputSplitter().InputCount(), 2u);

  std::vector<uint8_t> PortPath = *DevicePathFromText(Port);
  auto *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(PortPath.data());
  EFI_HANDLE PortHandle = nullptr;
  ASSERT_EQ(Bs.LocateDevicePath(&gEfiSerialIoProtocolGuid, &Node, &PortHandle), EFI_SUCCESS);
  ASSERT_EQ(Node->Type, END_DEVICE_PATH_TYPE);
  auto *Serial = Machine.HandleProtocol<EFI_SERIAL_IO_PROTOCOL>(PortHandle, gEfiSerialIoProtocolGuid);
  ASSERT_NE(Serial, nullptr);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Machine.SystemTable().ConIn;
  Drain(In);  // the terminal's own start-up drawing, looped back
  char Typed[] = "\x1B[Bw";
  UINTN Size = sizeof(Typed) - 1;
  ASSERT_EQ(Serial->Write(Serial, &Size, Typed), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(Drain(In), "^w");
}

}  // namespace
