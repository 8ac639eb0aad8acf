// The terminal driver on a serial port: the child's device path and protocols, ANSI output into
// the port, keys decoded from its input, the ...Dev variables, and stopping.
#include "Console/Console.h"
#include "Runtime/RuntimeServices.h"

#include "DevicePath/DevicePathText.h"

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
  EXPECT_EQ(Bs.ConnectController(Machine.Handle, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk.data()),
                                 FALSE),
            EFI_NOT_FOUND)
      << "a remaining path that is no terminal type";
  std::vector<uint8_t> Utf8 = *DevicePathFromText("VenUtf8()");
  ASSERT_EQ(Bs.ConnectController(Machine.Handle, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Utf8.data()),
                                 FALSE),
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

}  // namespace
