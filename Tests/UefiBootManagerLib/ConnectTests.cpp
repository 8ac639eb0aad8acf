// Connecting device paths, everything, and the consoles: the device tree is built by a test
// bus driver that produces the children it is asked for, and the DXE dispatcher is counted.
#include "BmFixture.h"

#include "InternalBm.h"

#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>

#include <functional>

using namespace BmTest;

namespace {

// The DXE dispatcher as the tests see it: counted, and able to make a driver appear.
std::function<EFI_STATUS()> gDispatchHook;
unsigned gDispatchCount = 0;
EFI_STATUS EFIAPI CountedDispatch() {
  gDispatchCount++;
  return gDispatchHook ? gDispatchHook() : EFI_NOT_FOUND;
}

// A bus driver that knows which child paths each parent path has. Start makes the children
// (all of them, or only the one the remaining path names); each child may carry one more
// protocol.
struct Child {
  Bytes Path;
  const EFI_GUID *Guid = nullptr;
  void *Interface = nullptr;
  EFI_HANDLE Handle = nullptr;
};

struct BusDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};  // first: the record is found from This
  std::vector<Child> Children;
  std::vector<std::pair<Bytes, bool>> Starts;  // (controller path, remaining path given)

  static BusDriver &Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return *reinterpret_cast<BusDriver *>(This); }
  static Bytes PathOf(EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
    if (Path == nullptr) return {};
    auto *Raw = reinterpret_cast<uint8_t *>(Path);
    return Bytes(Raw, Raw + GetDevicePathSize(Path));
  }
  // True if Candidate is Parent plus exactly one node.
  static bool IsChildOf(const Bytes &Candidate, const Bytes &Parent) {
    if (Parent.size() < 4 || Candidate.size() <= Parent.size()) return false;
    const size_t Prefix = Parent.size() - 4;
    if (!std::equal(Parent.begin(), Parent.begin() + Prefix, Candidate.begin())) return false;
    const size_t NodeLength = Candidate[Prefix + 2] | Candidate[Prefix + 3] << 8;
    return Prefix + NodeLength + 4 == Candidate.size();
  }
  bool HasPending(const Bytes &Parent) {
    for (Child &Item : Children) {
      if (Item.Handle == nullptr && IsChildOf(Item.Path, Parent)) return true;
    }
    return false;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    return Self(This).HasPending(PathOf(Controller)) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    BusDriver &Driver = Self(This);
    const Bytes Parent = PathOf(Controller);
    Driver.Starts.emplace_back(Parent, Remaining != nullptr);
    // An end node as remaining path asks for no child at all; a USB short-form node asks a
    // host controller for every device behind it.
    if (Remaining != nullptr && IsDevicePathEnd(Remaining)) return EFI_SUCCESS;
    const bool Named = Remaining != nullptr && !BmIsUsbShortFormNode(Remaining);
    for (Child &Item : Driver.Children) {
      if (Item.Handle != nullptr || !IsChildOf(Item.Path, Parent)) continue;
      if (Named && std::memcmp(Item.Path.data() + Parent.size() - 4, Remaining, DevicePathNodeLength(Remaining)) != 0) {
        continue;
      }
      EXPECT_EQ(gBS->InstallProtocolInterface(&Item.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                              Item.Path.data()),
                EFI_SUCCESS);
      if (Item.Guid != nullptr) {
        EXPECT_EQ(gBS->InstallProtocolInterface(&Item.Handle, const_cast<EFI_GUID *>(Item.Guid), EFI_NATIVE_INTERFACE,
                                                Item.Interface),
                  EFI_SUCCESS);
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }
};

class BmConnect : public BmFixture {
 protected:
  BusDriver Bus;
  Bytes RootPath = PathBuilder().PciRoot().Build();
  EFI_HANDLE Root = nullptr;

  BmConnect() {
    Bus.Binding = {BusDriver::Supported, BusDriver::Start, BusDriver::Stop, 0x10, nullptr, nullptr};
    EFI_HANDLE DriverHandle = nullptr;
    EXPECT_EQ(Machine.InstallProtocol(DriverHandle, gEfiDriverBindingProtocolGuid, &Bus.Binding), EFI_SUCCESS);
    Bus.Binding.ImageHandle = DriverHandle;
    Bus.Binding.DriverBindingHandle = DriverHandle;
    Root = NewHandle(RootPath);
    gDispatchCount = 0;
    gDispatchHook = nullptr;
    Machine.DxeServices().Dispatch = CountedDispatch;
  }
  ~BmConnect() override { gDispatchHook = nullptr; }

  // The bus driver will produce Path when asked (its parent must exist or be producible).
  Child &Producible(Bytes Path, const EFI_GUID *Guid = nullptr, void *Interface = nullptr) {
    Bus.Children.push_back({std::move(Path), Guid, Interface, nullptr});
    return Bus.Children.back();
  }
  EFI_HANDLE HandleOf(const Bytes &Path) {
    for (const Child &Item : Bus.Children) {
      if (Item.Path == Path) return Item.Handle;
    }
    return nullptr;
  }
};

TEST_F(BmConnect, APathIsConnectedNodeByNode) {
  Bytes Pci = PathBuilder().PciRoot().Pci(1).Build();
  Bytes Disk = PathBuilder().PciRoot().Pci(1).Sata(0).Build();
  Producible(Pci);
  Producible(Disk);
  Producible(PathBuilder().PciRoot().Pci(1).Sata(1).Build());  // a sibling nobody asks for

  EFI_HANDLE Matching = nullptr;
  ASSERT_EQ(BmConnectDevicePath(AsPath(Disk), &Matching), EFI_SUCCESS);
  EXPECT_NE(HandleOf(Disk), nullptr);
  EXPECT_EQ(Matching, HandleOf(Disk));
  EXPECT_EQ(HandleOf(Bus.Children[2].Path), nullptr) << "only the named child is made";
  EXPECT_EQ(gDispatchCount, 0u);
  EXPECT_EQ(BmConnectDevicePath(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BmConnect, AMissingNodeStopsAfterOneDispatchOrAtOnceAtARaisedLevel) {
  Bytes Missing = PathBuilder().PciRoot().Pci(7).Build();
  EXPECT_EQ(BmConnectDevicePath(AsPath(Missing), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(gDispatchCount, 1u);

  gDispatchCount = 0;
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = BmConnectDevicePath(AsPath(Missing), nullptr);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(gDispatchCount, 0u);
}

TEST_F(BmConnect, ADispatchedDriverLetsTheConnectionGoOn) {
  Bytes Disk = PathBuilder().PciRoot().Pci(1).Sata(0).Build();
  Producible(PathBuilder().PciRoot().Pci(1).Build());
  gDispatchHook = [&] {
    if (!Bus.Children.back().Path.empty() && Bus.Children.size() == 1) {
      Producible(Disk);
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  };
  EXPECT_EQ(BmConnectDevicePath(AsPath(Disk), nullptr), EFI_SUCCESS);
  EXPECT_EQ(gDispatchCount, 1u);
  EXPECT_NE(HandleOf(Disk), nullptr);
}

TEST_F(BmConnect, ConnectAllRepeatsWhileTheDispatcherFindsDrivers) {
  Bytes Late = PathBuilder().PciRoot().Pci(4).Build();
  Producible(PathBuilder().PciRoot().Pci(1).Build());
  Producible(PathBuilder().PciRoot().Pci(1).Sata(0).Build());
  unsigned Rounds = 0;
  gDispatchHook = [&] {
    if (++Rounds == 1) {
      Producible(Late);  // a driver found on the first round adds a device
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  };
  BmConnectAll();
  for (const Child &Item : Bus.Children) EXPECT_NE(Item.Handle, nullptr);
  EXPECT_EQ(gDispatchCount, 2u);
}

// ---- Console variables ------------------------------------------------------------------

TEST_F(BmConnect, ConsoleInstancesThatCannotBeConnectedAreDropped) {
  Bytes Serial = PathBuilder().PciRoot().Pci(0x1E).Uart().Build();
  Bytes Absent = PathBuilder().PciRoot().Pci(0x1D).Uart().Build();
  Bytes Keyboard = PathBuilder().PciRoot().Pci(0x1F).Build();
  Producible(PathBuilder().PciRoot().Pci(0x1E).Build());
  Producible(Serial);
  Producible(Keyboard);

  // The absent device twice (both copies go), between two that connect.
  SetVariable(u"ConOut", Join({Serial, Absent, Keyboard, Absent}));
  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConOut"), Join({Serial, Keyboard}));
  EXPECT_NE(HandleOf(Serial), nullptr);

  // A variable whose only instance fails is deleted.
  SetVariable(u"ErrOut", Absent);
  EXPECT_EQ(BmConnectConsoleVariable(ErrOut), EFI_NOT_FOUND);
  EXPECT_FALSE(GetVariable(u"ErrOut"));

  // An empty instance names no device: it is not connected, so it cannot fail and take every
  // instance with it (all agree with it over its length of zero). A rewrite leaves it out.
  const Bytes Empty = {0x7F, 0xFF, 0x04, 0x00};
  SetVariable(u"ConOut", Join({Serial, Empty, Keyboard}));
  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConOut"), Join({Serial, Empty, Keyboard})) << "nothing failed, nothing rewritten";
  SetVariable(u"ConOut", Join({Serial, Empty, Absent}));
  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConOut"), Serial);

  // A longer path that fails (the keyboard's path and a node no driver produces) takes its
  // extensions with it but not the working keyboard it extends.
  Bytes Longer = PathBuilder().PciRoot().Pci(0x1F).Uart().Build();
  Bytes Longest = PathBuilder().PciRoot().Pci(0x1F).Uart().Sata(0).Build();
  SetVariable(u"ConIn", Join({Longer, Keyboard, Longest}));
  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConIn"), Keyboard);
  SetVariable(u"ConIn", Join({Keyboard, Longest}));
  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConIn"), Keyboard);
  DeleteVariable(u"ConIn");

  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_UNSUPPORTED) << "absent variable";
  EXPECT_EQ(BmConnectConsoleVariable(ConsoleTypeMax), EFI_INVALID_PARAMETER);
}

TEST_F(BmConnect, MalformedConsoleVariablesAreLeftAlone) {
  Bytes Serial = PathBuilder().PciRoot().Pci(0x1E).Uart().Build();
  const std::pair<const char *, Bytes> Cases[] = {
      {"node overruns the variable", Bytes(Serial.begin(), Serial.end() - 2)},
      {"node length below the header", Bytes{0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {"no end node", Bytes(Serial.begin(), Serial.end() - 4)},
      {"only an end node", Bytes{0x7F, 0xFF, 0x04, 0x00}},
  };
  for (const auto &[What, Data] : Cases) {
    SetVariable(u"ConIn", Data);
    EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_UNSUPPORTED) << What;
    EXPECT_EQ(GetVariable(u"ConIn"), Data) << What;
    EXPECT_EQ(HandleOf(Serial), nullptr) << What;
  }
}

TEST_F(BmConnect, GraphicsConsolesStartTheVideoDriverWithoutTheAddressNode) {
  Bytes Video = PathBuilder().PciRoot().Pci(2).Build();
  Producible(Video);
  Producible(PathBuilder().PciRoot().Pci(2).AcpiAdr(0x80010100).Build());  // the output the video driver makes
  Bytes Instance = PathBuilder().PciRoot().Pci(2).AcpiAdr(0x80010100).Build();
  SetVariable(u"ConOut", Instance);

  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConOut"), Instance);
  // Root -> Pci(2) along the cut path, then Pci(2) started recursively with no remaining path,
  // which makes the output child.
  ASSERT_FALSE(Bus.Starts.empty());
  EXPECT_EQ(Bus.Starts.back(), std::make_pair(Video, false));
  EXPECT_NE(HandleOf(Bus.Children[1].Path), nullptr);
}

// A PCI I/O interface that reports a class code.
struct FakePciIo {
  EFI_PCI_IO_PROTOCOL Protocol{};
  uint8_t ClassCode[3];
  FakePciIo(uint8_t Base, uint8_t Sub) : ClassCode{0x30, Sub, Base} { Protocol.Pci.Read = Read; }
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                VOID *Buffer) {
    auto &Self = *reinterpret_cast<FakePciIo *>(This);
    if (Width != EfiPciIoWidthUint8 || Offset < 9 || Offset + Count > 12) return EFI_UNSUPPORTED;
    std::memcpy(Buffer, Self.ClassCode + (Offset - 9), Count);
    return EFI_SUCCESS;
  }
};

TEST_F(BmConnect, UsbConsolesConnectTheHostControllersAndTheMatchingDevices) {
  FakePciIo UsbController(0x0C, 0x03);
  FakePciIo Network(0x02, 0x00);
  Bytes ControllerPath = PathBuilder().PciRoot().Pci(0x14).Build();
  Bytes NicPath = PathBuilder().PciRoot().Pci(0x19).Build();
  Producible(ControllerPath, &gEfiPciIoProtocolGuid, &UsbController);
  Producible(NicPath, &gEfiPciIoProtocolGuid, &Network);
  ASSERT_EQ(BmConnectDevicePath(AsPath(ControllerPath), nullptr), EFI_SUCCESS);
  ASSERT_EQ(BmConnectDevicePath(AsPath(NicPath), nullptr), EFI_SUCCESS);

  // The host controller's driver makes the keyboard when connected toward the path.
  FakeUsbIo Keyboard;
  Keyboard.Device.DeviceClass = 0;  // class is per interface
  Keyboard.Interface.InterfaceClass = 3;
  Keyboard.Interface.InterfaceSubClass = 1;
  Keyboard.Interface.InterfaceProtocol = 1;
  Producible(PathBuilder().PciRoot().Pci(0x14).Usb(1).Build(), &gEfiUsbIoProtocolGuid, &Keyboard.Protocol);

  Bytes AnyKeyboard = PathBuilder().UsbClass(0xFFFF, 0xFFFF, 3, 1, 1).Build();
  Bytes AnyStorage = PathBuilder().UsbClass(0xFFFF, 0xFFFF, 8, 6, 0x50).Build();
  SetVariable(u"ConIn", Join({AnyStorage, AnyKeyboard}));
  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"ConIn"), AnyKeyboard);
  EXPECT_NE(HandleOf(Bus.Children[2].Path), nullptr);
  // Only the USB controller was connected toward the short-form path.
  for (const auto &[Path, WithRemaining] : Bus.Starts) {
    if (Path == NicPath) {
      EXPECT_FALSE(WithRemaining);
    }
  }
}

TEST_F(BmConnect, UsbWwidNodesMatchTheEndOfTheSerialNumber) {
  FakeUsbIo Device;
  Device.Device.IdVendor = 0x1234;
  Device.Device.IdProduct = 0x5678;
  Device.Interface.InterfaceNumber = 0;
  Device.Strings = {{3, u"XX-ABC123"}};
  auto Wwid = [](uint16_t Interface, std::u16string Serial) {
    Bytes Payload = {uint8_t(Interface), uint8_t(Interface >> 8), 0x34, 0x12, 0x78, 0x56};
    for (char16_t Character : Serial) Payload.insert(Payload.end(), {uint8_t(Character), uint8_t(Character >> 8)});
    return PathBuilder().Node(0x03, 0x10, Payload).Build();
  };
  struct Case {
    const char *What;
    Bytes Path;
    bool Match;
  };
  Case Cases[] = {
      {"whole serial", Wwid(0, u"XX-ABC123"), true},
      {"tail with a final NUL", Wwid(0, std::u16string(u"ABC123") + char16_t(0)), true},
      {"other tail", Wwid(0, u"ABC124"), false},
      {"longer than the device's", Wwid(0, u"YXX-ABC123"), false},
      {"other interface", Wwid(1, u"ABC123"), false},
  };
  for (Case &Test : Cases) EXPECT_EQ(BmMatchUsbWwid(&Device.Protocol, AsPath(Test.Path)), Test.Match) << Test.What;

  Bytes Path = Wwid(0, u"ABC123");
  Device.Device.StrSerialNumber = 0;
  EXPECT_FALSE(BmMatchUsbWwid(&Device.Protocol, AsPath(Path))) << "a device without a serial number";
  Device.Device.StrSerialNumber = 3;
  Device.Languages.clear();
  EXPECT_FALSE(BmMatchUsbWwid(&Device.Protocol, AsPath(Path))) << "no languages";
}

// ---- System table console slots --------------------------------------------------------

class BmConsoleSlots : public BmConnect {
 protected:
  FakeTextOut Screen{-1};
  FakeTextOut Serial{0};
  FakeTextIn Keyboard;
  Bytes ScreenPath = PathBuilder().PciRoot().Pci(2).AcpiAdr(0x80010100).Build();
  Bytes SerialPath = PathBuilder().PciRoot().Pci(0x1E).Uart().Build();
  Bytes KeyboardPath = PathBuilder().PciRoot().Pci(0x1F).Build();

  BmConsoleSlots() {
    Producible(PathBuilder().PciRoot().Pci(2).Build());
    Producible(ScreenPath, &gEfiSimpleTextOutProtocolGuid, &Screen.Protocol);
    Producible(PathBuilder().PciRoot().Pci(0x1E).Build());
    Producible(SerialPath, &gEfiSimpleTextOutProtocolGuid, &Serial.Protocol);
    Producible(KeyboardPath, &gEfiSimpleTextInProtocolGuid, &Keyboard.Protocol);
  }
  bool CrcValid() {
    EFI_SYSTEM_TABLE Copy = *gST;
    Copy.Hdr.CRC32 = 0;
    return gST->Hdr.CRC32 == Emulator::Crc32({reinterpret_cast<const uint8_t *>(&Copy), gST->Hdr.HeaderSize});
  }
};

TEST_F(BmConsoleSlots, EmptySlotsGetTheFirstWorkingInstanceAndANewCrc) {
  Bytes Absent = PathBuilder().PciRoot().Pci(0x1D).Uart().Build();
  SetVariable(u"ConOut", Join({Absent, ScreenPath, SerialPath}));
  SetVariable(u"ErrOut", SerialPath);
  SetVariable(u"ConIn", KeyboardPath);

  EXPECT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConsoleOutHandle, HandleOf(ScreenPath));
  EXPECT_EQ(gST->ConOut, &Screen.Protocol);
  EXPECT_EQ(Screen.SetModeCalls, (std::vector<UINTN>{0})) << "a text device without a mode gets mode 0";
  EXPECT_EQ(gST->StandardErrorHandle, HandleOf(SerialPath));
  EXPECT_EQ(gST->StdErr, &Serial.Protocol);
  EXPECT_TRUE(Serial.SetModeCalls.empty());
  EXPECT_EQ(gST->ConsoleInHandle, HandleOf(KeyboardPath));
  EXPECT_EQ(gST->ConIn, &Keyboard.Protocol);
  EXPECT_TRUE(CrcValid());
  EXPECT_EQ(GetVariable(u"ConOut"), Join({ScreenPath, SerialPath}));
}

TEST_F(BmConsoleSlots, AValidConsoleIsLeftUntouched) {
  SetVariable(u"ConOut", SerialPath);
  SetVariable(u"ConIn", KeyboardPath);
  ASSERT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  ASSERT_EQ(gST->ConOut, &Serial.Protocol);

  // A CRC that no update would write shows whether the table was sealed again.
  SetVariable(u"ConOut", Join({ScreenPath, SerialPath}));
  gST->Hdr.CRC32 = 0x12345678;
  EXPECT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, &Serial.Protocol);
  EXPECT_EQ(gST->Hdr.CRC32, 0x12345678u);
}

TEST_F(BmConsoleSlots, AConsoleThatWentAwayIsReplaced) {
  SetVariable(u"ConOut", Join({SerialPath, ScreenPath}));
  ASSERT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  ASSERT_EQ(gST->ConOut, &Serial.Protocol);

  // The serial terminal's text output is removed: the screen takes its place.
  ASSERT_EQ(Machine.UninstallProtocol(HandleOf(SerialPath), gEfiSimpleTextOutProtocolGuid, &Serial.Protocol),
            EFI_SUCCESS);
  EXPECT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, &Screen.Protocol);
  EXPECT_EQ(gST->ConsoleOutHandle, HandleOf(ScreenPath));
  EXPECT_TRUE(CrcValid());
}

TEST_F(BmConsoleSlots, NoConsoleAtAllIsADeviceError) {
  Cpu.ClearDebugOutput();
  EXPECT_EQ(BmConnectAllDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(gST->ConOut, nullptr);

  // A variable whose instances carry no text output names no console.
  SetVariable(u"ConOut", PathBuilder().PciRoot().Pci(2).Build());
  Cpu.ClearDebugOutput();
  EXPECT_EQ(BmConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, nullptr);
  EXPECT_EQ(Cpu.DebugOutput(), "[Bds] No valid console instance is found for ConOut!\r\n");
}

}  // namespace
