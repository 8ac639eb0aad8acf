// Descriptions of every device kind, unique descriptions, and the refresh that reconciles the
// enumerated devices with the stored boot options.
#include "BmFixture.h"

#include "InternalBm.h"

#include <Protocol/FirmwareVolume2.h>

#include <functional>

using namespace BmTest;

namespace {

// Six bytes, printed in the expected texts as 001122AABBCC. Mac pads them to the full address
// field of the node.
const std::vector<uint8_t> MacAddress = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

class BmDescription : public BmFixture {
 public:
  // Makes a removable disk with USB I/O on the same handle. The port changes only the device path,
  // so sticks with equal strings on different ports are separate devices with the same
  // description.
  EFI_HANDLE UsbStick(std::u16string Manufacturer, std::u16string Product, std::u16string Serial, uint8_t Port = 1) {
    EFI_HANDLE Handle = AddDisk(PathBuilder().PciRoot().Pci(0x14).Usb(Port).Build(), true);
    FakeUsbIo &Usb = AddUsbIo(Handle);
    // An empty string is still stored and so reads successfully. To make a string unreadable, a
    // case has to remove its entry afterwards.
    Usb.Strings = {{1, Manufacturer}, {2, Product}, {3, Serial}};
    return Handle;
  }
  // A network device here has a load file protocol and no block I/O; its description comes from
  // the nodes of its path.
  EFI_HANDLE Network(PathBuilder Path) {
    EFI_HANDLE Handle = NewHandle(Path.Build());
    AddLoadFile(Handle);
    return Handle;
  }
  // Returns the builder by value, so each case can append its own VLAN, IP or URI nodes.
  PathBuilder MacPath() { return PathBuilder().PciRoot().Pci(2).Mac(MacAddress); }
  // A disk on Path whose disk information protocol has Interface and answers with Answer, or
  // fails with Result.
  EFI_HANDLE InfoDisk(PathBuilder Path, bool Removable, const EFI_GUID &Interface, Bytes Answer = {},
                      EFI_STATUS Result = EFI_SUCCESS) {
    EFI_HANDLE Handle = AddDisk(Path.Build(), Removable);
    // Setting Result after installation works because AddDiskInfo returns the installed record
    // itself, and the data is not read until the description is asked for.
    AddDiskInfo(Handle, Interface, std::move(Answer)).Result = Result;
    return Handle;
  }
};

// Every device kind the description chain knows, on a handle made for the case.
TEST_F(BmDescription, EachDeviceKindIsDescribed) {
  // Make is a function so that the device is created inside the loop, on the running fixture, and
  // not while the table is built.
  struct Case {
    const char *What;
    std::function<EFI_HANDLE(BmDescription &)> Make;
    std::u16string Expected;
  };
  // A space at the end of an expected text is intended: removing extra spaces shrinks a trailing
  // run to one space and does not drop it.
  const Case Cases[] = {
      {"USB strings, extra spaces removed",
       [](BmDescription &F) { return F.UsbStick(u"Kingston", u"  DataTraveler   3.0", u"0011"); },
       u"UEFI Kingston DataTraveler 3.0 0011"},
      {"USB with only the product readable",
       [](BmDescription &F) {
         EFI_HANDLE Handle = F.UsbStick(u"", u"Stick", u"");
         // UsbStick stored empty strings for manufacturer and serial number. Replacing the map
         // makes reading those two fail, while the product stays readable.
         F.UsbDevices.back().Strings = {{2, u"Stick"}};
         return Handle;
       },
       u"UEFI Stick "},
      {"USB strings all unreadable, USB node last",
       [](BmDescription &F) {
         EFI_HANDLE Handle = F.UsbStick(u"", u"", u"");
         // With no strings left, the description falls back to the USB node at the end of the
         // path.
         F.UsbDevices.back().Strings.clear();
         return Handle;
       },
       u"UEFI USB Device"},
      {"USB strings read but empty still count", [](BmDescription &F) { return F.UsbStick(u"", u"", u""); }, u"UEFI "},
      {"USB device descriptor unreadable",
       [](BmDescription &F) {
         EFI_HANDLE Handle = F.UsbStick(u"A", u"B", u"C");
         // The strings are still there, but their indexes come from the descriptor, so they go
         // unused when it cannot be read.
         F.UsbDevices.back().DeviceReadable = false;
         return Handle;
       },
       u"UEFI USB Device"},
      {"ATA (IDE) model and serial, padding collapsed",
       [](BmDescription &F) {
         // The model is padded to 40 characters and the serial number to 20. Each run of spaces,
         // including the two inside the model, becomes one, and one remains at the end.
         return F.InfoDisk(PathBuilder().PciRoot().Pci(1, 1).Atapi(), false, gEfiDiskInfoIdeInterfaceGuid,
                           AtaIdentify("WDC  WD10EZEX", "  WD-WCC6Y0"));
       },
       u"UEFI WDC WD10EZEX WD-WCC6Y0 "},
      {"ATA (AHCI) with a byte above 0x7F",
       [](BmDescription &F) {
         // The byte 0xE9 is negative as a signed character, so widening it to 16 bits gives 0xFFE9
         // and not 0x00E9. The case fixes this result.
         return F.InfoDisk(PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0), false, gEfiDiskInfoAhciInterfaceGuid,
                           AtaIdentify("Caf\xE9", "S1"));
       },
       std::u16string(u"UEFI Caf") + char16_t(0xFFE9) + u" S1 "},
      {"ATA identify fails: miscellaneous SATA disk",
       [](BmDescription &F) {
         // The protocol is present but its read fails, so the SATA node and the fixed medium
         // decide the text.
         return F.InfoDisk(PathBuilder().PciRoot().Pci(0x1F, 2).Sata(1), false, gEfiDiskInfoAhciInterfaceGuid, {},
                           EFI_DEVICE_ERROR);
       },
       u"UEFI Hard Drive"},
      {"SCSI vendor and product",
       [](BmDescription &F) {
         // Padding gives "QEMU" four spaces and "QEMU HARDDISK" three. Both runs shrink to one,
         // which yields the single gap and the space at the end.
         return F.InfoDisk(PathBuilder().PciRoot().Pci(4).Scsi(0).Lun(0), false, gEfiDiskInfoScsiInterfaceGuid,
                           ScsiInquiry("QEMU", "QEMU HARDDISK"));
       },
       u"UEFI QEMU QEMU HARDDISK "},
      {"SD card",
       [](BmDescription &F) {
         // SD and eMMC share one interface GUID, so the node in the path tells them apart. No
         // identify data is supplied, as the text is fixed.
         return F.InfoDisk(PathBuilder().PciRoot().Pci(5).Sd(), true, gEfiDiskInfoSdMmcInterfaceGuid);
       },
       u"UEFI SD Device"},
      {"eMMC",
       [](BmDescription &F) {
         return F.InfoDisk(PathBuilder().PciRoot().Pci(5).Emmc(), false, gEfiDiskInfoSdMmcInterfaceGuid);
       },
       u"UEFI eMMC Device"},
      {"SD/MMC interface on another messaging node falls through",
       [](BmDescription &F) {
         return F.InfoDisk(PathBuilder().PciRoot().Pci(5).Scsi(), false, gEfiDiskInfoSdMmcInterfaceGuid);
       },
       u"UEFI SCSI Device"},
      {"network: MAC only is PXE version 4", [](BmDescription &F) { return F.Network(F.MacPath()); },
       u"UEFI PXEv4 (MAC:001122AABBCC)"},
      {"network: MAC, VLAN, IPv4", [](BmDescription &F) { return F.Network(F.MacPath().Vlan(42).IPv4()); },
       u"UEFI PXEv4 (MAC:001122AABBCC VLAN42)"},
      {"network: MAC, IPv6, URI is HTTP version 6",
       [](BmDescription &F) { return F.Network(F.MacPath().IPv6().Uri("http://a/b")); },
       u"UEFI HTTPv6 (MAC:001122AABBCC)"},
      {"network: MAC, VLAN, IPv4, DNS, URI",
       [](BmDescription &F) { return F.Network(F.MacPath().Vlan(7).IPv4().Dns().Uri()); },
       u"UEFI HTTPv4 (MAC:001122AABBCC VLAN7)"},
      {"network: URI out of place is not HTTP",
       [](BmDescription &F) { return F.Network(F.MacPath().IPv4().Vlan(3).Uri()); }, u"UEFI PXEv4 (MAC:001122AABBCC)"},
      {"load file with a file path node",
       [](BmDescription &F) {
         // The leading node is a vendor-defined hardware node whose 16 bytes stand in the place of
         // its GUID. It adds nothing to the text, which is the file path alone.
         EFI_HANDLE Handle =
             F.NewHandle(PathBuilder().Node(0x01, 0x04, Bytes(16, 0x33)).File(u"\\Images\\Shell.efi").Build());
         F.AddLoadFile(Handle);
         return Handle;
       },
       u"UEFI \\Images\\Shell.efi"},
      {"load file without a file path node",
       [](BmDescription &F) {
         EFI_HANDLE Handle = F.NewHandle(PathBuilder().Node(0x01, 0x04, Bytes(16, 0x33)).Build());
         F.AddLoadFile(Handle);
         return Handle;
       },
       u"UEFI Misc Device"},
      {"floppy", [](BmDescription &F) { return F.AddDisk(PathBuilder().Acpi(0x060441D0).Build(), true); },
       u"UEFI Floppy"},
      {"controller node, removable",
       [](BmDescription &F) { return F.AddDisk(PathBuilder().PciRoot().Pci(6).Controller(0).Build(), true); },
       u"UEFI Removable Disk"},
      {"controller node, fixed",
       [](BmDescription &F) { return F.AddDisk(PathBuilder().PciRoot().Pci(6).Controller(1).Build(), false); },
       u"UEFI Hard Drive"},
      {"controller node without block I/O",
       [](BmDescription &F) {
         // Without block I/O there is no medium to call removable or fixed, so the controller node
         // alone does not make this a disk.
         EFI_HANDLE Handle = F.NewHandle(PathBuilder().PciRoot().Pci(6).Controller(2).Build());
         F.AddFileSystem(Handle);
         return Handle;
       },
       u"UEFI Misc Device"},
      {"ATAPI, removable",
       [](BmDescription &F) { return F.AddDisk(PathBuilder().PciRoot().Pci(1, 1).Atapi().Build(), true); },
       u"UEFI DVD/CDROM"},
      {"USB with a logical unit after it",
       [](BmDescription &F) { return F.AddDisk(PathBuilder().PciRoot().Pci(0x14).Usb(2).Lun(0).Build(), true); },
       u"UEFI USB Device"},
      {"USB that is not the last node",
       [](BmDescription &F) { return F.AddDisk(PathBuilder().PciRoot().Pci(0x14).Usb(2).Sata(0).Build(), false); },
       u"UEFI Hard Drive"},
      {"file system without block device",
       [](BmDescription &F) {
         // The node matches no known kind and there is no block I/O, so the file system is all
         // that is left to go by.
         EFI_HANDLE Handle = F.NewHandle(PathBuilder().Node(0x01, 0x04, Bytes(16, 0x44)).Build());
         F.AddFileSystem(Handle);
         return Handle;
       },
       u"UEFI Non-Block Boot Device"},
      {"nothing known", [](BmDescription &F) { return F.NewHandle(PathBuilder().PciRoot().Pci(7).Uart().Build()); },
       u"UEFI Misc Device"},
  };
  // Devices from earlier cases stay installed, and several cases reuse the same path on a new
  // handle. Each handle is described by itself, so a case must not depend on being the only
  // device.
  for (const Case &Test : Cases) {
    EFI_HANDLE Handle = Test.Make(*this);
    // The second Describe belongs to the failure message and runs only when the comparison fails.
    EXPECT_EQ(Describe(Handle), Test.Expected) << Test.What << ": \"" << Narrow(Describe(Handle)) << "\"";
  }
}

TEST_F(BmDescription, NvmeNamespacesAskTheControllerForItsIdentity) {
  // The controller's path is the beginning of the namespace's path. The pass-thru protocol sits on
  // the controller alone, so it has to be found from the namespace through that shared part.
  EFI_HANDLE Controller = NewHandle(PathBuilder().PciRoot().Pci(3).Build());
  NvmeControllers.emplace_back("Samsung SSD 970 EVO", "S4EWNX0N");
  Add(Controller, gEfiNvmExpressPassThruProtocolGuid, &NvmeControllers.back().Protocol);
  EFI_HANDLE Namespace = AddDisk(PathBuilder().PciRoot().Pci(3).Nvme(12).Build(), false);

  // Model and serial number lose their padding, and the final 12 is the namespace number from the
  // path node, not part of the identify data.
  EXPECT_EQ(Describe(Namespace), u"UEFI Samsung SSD 970 EVO S4EWNX0N 12");
  const FakeNvmePassThru &Nvme = NvmeControllers.back();
  EXPECT_EQ(Nvme.LastNamespace, 0u);
  // Opcode 6 is the NVMe Identify command, and the 1 in Cdw10 asks for the controller's data
  // instead of a namespace's. That is why both namespace numbers are 0.
  EXPECT_EQ(Nvme.LastCommand.Cdw0.Opcode, 6u);
  EXPECT_EQ(Nvme.LastCommand.Nsid, 0u);
  EXPECT_EQ(Nvme.LastCommand.Cdw10, 1u);
  EXPECT_EQ(Nvme.LastCommand.Flags, CDW10_VALID);
  EXPECT_EQ(Nvme.LastPacket.QueueType, NVME_ADMIN_QUEUE);
  EXPECT_EQ(Nvme.LastPacket.TransferLength, 4096u);
  // The timeout counts units of 100 ns, so 50000000 is 5 seconds.
  EXPECT_EQ(Nvme.LastPacket.CommandTimeout, 50000000u);

  // The controller itself is no namespace: the chain goes on to the miscellaneous kinds.
  AddBlockIo(Controller, false);
  // The handle now has block I/O and the pass-thru protocol but no namespace node, so the identity
  // read above must not appear in its description.
  EXPECT_EQ(Describe(Controller), u"UEFI Misc Device");
}

TEST_F(BmDescription, ExtraSpacesCollapseToOne) {
  // The rules in short: leading spaces go, an inner run becomes one space, and a trailing run also
  // leaves one.
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"", u""}, {u"   ", u""}, {u"  a", u"a"}, {u"a  b   c", u"a b c"}, {u"a   ", u"a "}, {u" a b ", u"a b "},
  };
  for (const auto &[Input, Expected] : Cases) {
    // The function edits the text in place, so it works on a copy and Input stays intact for the
    // failure message.
    std::u16string Text = Input;
    BmEliminateExtraSpaces(Text.data());
    // The string object keeps its old length after the edit. Reading from c_str() stops at the new
    // terminator, so "a  b   c" compares as "a b c".
    EXPECT_EQ(std::u16string(Text.c_str()), Expected) << "\"" << Narrow(Input) << "\"";
  }
}

class BmRefresh : public BmDescription {
 protected:
  // Every Boot#### and BootOrder variable with its bytes.
  std::map<std::u16string, Bytes> BootVariables() {
    // The map sorts by name, so two snapshots compare equal whatever order the variables are
    // listed in.
    std::map<std::u16string, Bytes> Result;
    // The buffer starts as an empty name, which makes the first call return the first variable.
    std::vector<CHAR16> Name(256, 0);
    EFI_GUID Guid{};
    for (;;) {
      // Size is both input and output, so it is set back to the full buffer before each call. Name
      // and Guid are left alone, as they tell the next call where to go on.
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (gRT->GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) break;
      std::u16string Text(Name.data());
      // BootNext shares the prefix but is neither an option nor the order, so it is kept out of
      // the comparison.
      if (Text.starts_with(u"Boot") && Text != u"BootNext") Result[Text] = *GetVariable(Text);
    }
    return Result;
  }
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Result;
    for (auto &[Number, Text] : StoredBootOptions()) Result.push_back(Text);
    return Result;
  }
  // A refresh stores this GUID as the optional data of the options it creates, which is how it
  // later tells its own options from those of a user.
  Bytes AutoMarker() {
    Bytes Marker(sizeof(EFI_GUID));
    std::memcpy(Marker.data(), &BmAutoCreatedOptionGuid, sizeof(EFI_GUID));
    return Marker;
  }
  // A stored boot option in BootOrder, written as a user or installer would.
  void StoreUserOption(std::u16string Description, Bytes Path, Bytes Optional = {}) {
    // AsPath needs a vector that stays in place, so the path is moved into the fixture's list
    // first.
    Paths.push_back(std::move(Path));
    BM_LOAD_OPTION Option;
    // The number is left open and assigned on saving; with no options stored, successive calls
    // receive 0, 1, 2 and so on.
    ASSERT_EQ(BmInitializeLoadOption(&Option, LoadOptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                     Description.c_str(), AsPath(Paths.back()),
                                     Optional.empty() ? nullptr : Optional.data(), UINT32(Optional.size())),
              EFI_SUCCESS);
    ASSERT_EQ(BmAddLoadOptionVariable(&Option), EFI_SUCCESS);
    // The option now lives in its variable, so the copy in memory is released to keep the pool
    // count even.
    BmFreeLoadOption(&Option);
  }
};

TEST_F(BmRefresh, IdenticalDevicesGetNumberedSuffixesInHandleOrder) {
  // Equal strings on three ports give equal descriptions on different paths. The final "1" is the
  // serial number; the suffixes come after it and start at 2.
  UsbStick(u"Acme", u"Stick", u"1", 1);
  UsbStick(u"Acme", u"Stick", u"1", 2);
  UsbStick(u"Acme", u"Stick", u"1", 3);
  BmRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI Acme Stick 1", u"UEFI Acme Stick 1 2", u"UEFI Acme Stick 1 3"}));
}

TEST_F(BmRefresh, DescriptionsAreMadeUniqueWithRoomForEveryDigit) {
  // Twelve options need two-digit suffixes; the last one is " 12" (checked under the sanitizer).
  std::vector<BM_LOAD_OPTION> Options(12);
  // The builder has no nodes, so the path is just the end node; only the descriptions matter here.
  Bytes Path = PathBuilder().Build();
  for (size_t Index = 0; Index < Options.size(); Index++) {
    // Indexes 5 and 11 become "Other" and the remaining ten "Same". The highest suffix is
    // therefore " 10", at index 10, while the last option gets "Other 2".
    const CHAR16 *Text = Index % 6 == 5 ? u"Other" : u"Same";
    ASSERT_EQ(BmInitializeLoadOption(&Options[Index], LoadOptionNumberUnassigned, LoadOptionTypeBoot, 1, Text,
                                     AsPath(Path), nullptr, 0),
              EFI_SUCCESS);
  }
  BmMakeDescriptionsUnique(Options.data(), Options.size());
  std::vector<std::u16string> Texts;
  for (BM_LOAD_OPTION &Option : Options) {
    // The text is read again after the call, because making it longer may replace the buffer, and
    // it is copied before the option is freed.
    Texts.push_back(Option.Description);
    BmFreeLoadOption(&Option);
  }
  EXPECT_EQ(Texts, (std::vector<std::u16string>{u"Same", u"Same 2", u"Same 3", u"Same 4", u"Same 5", u"Other",
                                                u"Same 6", u"Same 7", u"Same 8", u"Same 9", u"Same 10", u"Other 2"}));
}

TEST_F(BmRefresh, ManyDistinctDescriptionsEachKeepTheirCountApart) {
  // 200 options, 50 texts, each text on every 50th option: the second of a text is " 2", and
  // so on, whatever lies between.
  std::vector<BM_LOAD_OPTION> Options(200);
  Bytes Path = PathBuilder().Build();
  std::vector<std::u16string> Expected;
  // Digits are ASCII, so widening them one by one gives the UTF-16 text.
  const auto Number = [](size_t Value) {
    const std::string Digits = std::to_string(Value);
    return std::u16string(Digits.begin(), Digits.end());
  };
  for (size_t Index = 0; Index < Options.size(); Index++) {
    std::u16string Text = u"Disk " + Number(Index % 50);
    ASSERT_EQ(BmInitializeLoadOption(&Options[Index], LoadOptionNumberUnassigned, LoadOptionTypeBoot, 1, Text.c_str(),
                                     AsPath(Path), nullptr, 0),
              EFI_SUCCESS);
    // The first 50 options keep their text. Index 50 gives 50 / 50 + 1 = 2, so "Disk 0 2", and
    // index 199 gives "Disk 49 4".
    Expected.push_back(Index < 50 ? Text : Text + u" " + Number(Index / 50 + 1));
  }
  BmMakeDescriptionsUnique(Options.data(), Options.size());
  std::vector<std::u16string> Texts;
  for (BM_LOAD_OPTION &Option : Options) {
    Texts.push_back(Option.Description);
    BmFreeLoadOption(&Option);
  }
  EXPECT_EQ(Texts, Expected);
}

TEST_F(BmRefresh, RemovableDevicesComeBeforeFixedOnesThenFileSystemsThenLoadFiles) {
  // The network device is made first and the removable disk after the fixed one, so the expected
  // order cannot come from creation order. The variable hides the method of the same name, hence
  // the qualified call.
  EFI_HANDLE Network = BmDescription::Network(MacPath());
  (void)Network;
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(0).Build(), false);
  EFI_HANDLE FileSystem = NewHandle(PathBuilder().Node(0x01, 0x04, Bytes(16, 0x55)).Build());
  AddFileSystem(FileSystem);
  AddDisk(PathBuilder().PciRoot().Pci(1).Atapi().Build(), true);

  // A partition of the fixed disk, with a file system on it: neither gets an option.
  EFI_HANDLE Partition = NewHandle(PathBuilder().PciRoot().Pci(1).Sata(0).HardDrive(1).Build());
  // The last argument marks the block device as a logical partition. The whole disk already has an
  // option, so a second one for its partition would be a duplicate.
  AddBlockIo(Partition, false, true);
  AddFileSystem(Partition);

  BmRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI DVD/CDROM", u"UEFI Hard Drive", u"UEFI Non-Block Boot Device",
                                         u"UEFI PXEv4 (MAC:001122AABBCC)"}));
  // Option numbers are handed out in the order the options are added, so BootOrder counts up from
  // 0.
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{0, 1, 2, 3}));
}

TEST_F(BmRefresh, CreatedOptionsAreMarkedAndByteExact) {
  Bytes Path = PathBuilder().PciRoot().Pci(1).Sata(0).Build();
  AddDisk(Path, false);
  BmRefreshAllBootOptions();
  auto Stored = GetVariable(u"Boot0000");
  ASSERT_TRUE(Stored);
  // A load option starts with four attribute bytes, 1 for active, and a two-byte path length. The
  // path is 12 + 6 + 10 + 4 = 32 bytes, which fits the low byte, so the high one is written as 0.
  Bytes Expected = {1, 0, 0, 0, uint8_t(Path.size()), 0};
  // The description comes before the path and includes its terminator: 15 characters give 32
  // bytes. With 6 header bytes, 32 of path and 16 of marker the variable is 86 bytes long.
  Bytes Text = Utf16Bytes(u"UEFI Hard Drive");
  Expected.insert(Expected.end(), Text.begin(), Text.end());
  Expected.insert(Expected.end(), Path.begin(), Path.end());
  Bytes Marker = AutoMarker();
  Expected.insert(Expected.end(), Marker.begin(), Marker.end());
  EXPECT_EQ(*Stored, Expected);
  // The marker is the GUID in its little-endian byte order.
  EXPECT_EQ(Bytes(Marker.begin(), Marker.begin() + 4), (Bytes{0x4E, 0xAC, 0x08, 0x81}));
}

TEST_F(BmRefresh, IsIdempotent) {
  // Two equal sticks are used because their suffixes must come out the same each time; otherwise a
  // refresh would replace one of the options.
  UsbStick(u"Acme", u"Stick", u"1", 1);
  UsbStick(u"Acme", u"Stick", u"1", 2);
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(0).Build(), false);
  BmDescription::Network(MacPath().IPv6().Uri());
  // No device stands behind this path, but the option has no marker, so a refresh must leave it
  // alone.
  StoreUserOption(u"Installer", PathBuilder().PciRoot().Pci(9).File(u"\\EFI\\os\\boot.efi").Build());

  BmRefreshAllBootOptions();
  auto First = BootVariables();
  EXPECT_EQ(First.size(), 6u);  // five options and BootOrder
  BmRefreshAllBootOptions();
  BmRefreshAllBootOptions();
  EXPECT_EQ(BootVariables(), First);
}

TEST_F(BmRefresh, DeletesOnlyItsOwnOptionsForDevicesThatAreGone) {
  // No device is made on this path, so an option pointing to it counts as gone.
  Bytes Gone = PathBuilder().PciRoot().Pci(8).Sata(0).Build();
  StoreUserOption(u"UEFI Hard Drive", Gone, AutoMarker());                // created by a refresh once
  StoreUserOption(u"Old OS", Gone);                                       // no marker
  StoreUserOption(u"Legacy", PathBuilder().Bbs().Build(), AutoMarker());  // BBS path
  // The data is as long as the marker but has other content, so a check of the size alone would
  // delete this option wrongly.
  StoreUserOption(u"Other data", Gone, Bytes(16, 0x11));                  // 16 bytes, not the marker
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(0).Build(), false);

  BmRefreshAllBootOptions();
  // Only the first option has the marker, an ordinary path and no device, so number 0 is freed.
  // The new disk's option takes that number but goes to the end of the order. Its text equals the
  // deleted one; only the path differs.
  EXPECT_EQ(StoredBootOptions(), (std::vector<std::pair<UINTN, std::u16string>>{
                                     {1, u"Old OS"}, {2, u"Legacy"}, {3, u"Other data"}, {0, u"UEFI Hard Drive"}}));
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{1, 2, 3, 0}));
}

TEST_F(BmRefresh, AnEditedAutoOptionIsReplacedAtTheEnd) {
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(0).Build(), false);
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(1).Build(), false);
  BmRefreshAllBootOptions();
  ASSERT_EQ(GetOrder(), (std::vector<uint16_t>{0, 1}));

  // The user renames the first option.
  BM_LOAD_OPTION Option;
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0000", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  // BmFreeLoadOption later frees the description as pool memory, so the old text is freed here and
  // replaced by a pool copy, not by a pointer to the static array.
  gBS->FreePool(Option.Description);
  static const CHAR16 Renamed[] = u"My disk";
  VOID *Copy = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, sizeof Renamed, &Copy), EFI_SUCCESS);
  std::memcpy(Copy, Renamed, sizeof Renamed);
  Option.Description = static_cast<CHAR16 *>(Copy);
  // The option keeps its number, so this overwrites Boot0000 and leaves BootOrder as it was.
  ASSERT_EQ(BmLoadOptionToVariable(&Option), EFI_SUCCESS);
  BmFreeLoadOption(&Option);

  BmRefreshAllBootOptions();
  // The renamed option still has the marker but no longer matches what a refresh creates for that
  // disk, so it is deleted. Its replacement reuses number 0 behind option 1, and the user's text
  // is lost.
  EXPECT_EQ(StoredBootOptions(),
            (std::vector<std::pair<UINTN, std::u16string>>{{1, u"UEFI Hard Drive 2"}, {0, u"UEFI Hard Drive"}}));
}

// A refresh with each of its allocation calls failing in turn, on devices that all have their
// options already: a failure that does not halt the machine deletes, adds and reorders nothing
// (an option that could not be read, or a device that got no record, is no reason to change
// the stored options) and leaves nothing allocated.
TEST_F(BmRefresh, AnAllocationFailureChangesNoStoredOption) {
  AddDisk(PathBuilder().PciRoot().Pci(1).Atapi().Build(), true);
  AddDisk(PathBuilder().PciRoot().Pci(1).Sata(0).Build(), false);
  BmDescription::Network(MacPath());
  StoreUserOption(u"Installer", PathBuilder().PciRoot().Pci(9).File(u"\\EFI\\os\\boot.efi").Build());
  BmRefreshAllBootOptions();
  const auto Baseline = BootVariables();
  ASSERT_EQ(Baseline.size(), 5u);  // four options and BootOrder
  uint64_t Absorbed = 0;
  // There is no fixed end: Failing grows until a refresh needs fewer allocations than that.
  for (uint64_t Failing = 1;; Failing++) {
    // Allocations are counted from the start of the machine, so the target is the current count
    // plus the number of the call that should fail.
    const uint64_t Target = Machine.AllocationCalls() + Failing;
    const uint64_t PoolBefore = Machine.MemoryInUse(EfiBootServicesData).Pool.Count;
    Machine.FailAllocation(Target);
    const bool Halted = Cpu.RunAndCatchHalt([] { BmRefreshAllBootOptions(); });
    // Read before the checks below, whose own allocations could push the count past the target.
    const bool Reached = Machine.AllocationCalls() >= Target;
    // The failure is switched off first, so that it cannot hit the helpers that read or restore
    // the variables.
    Machine.FailAllocation(0);
    // This refresh ended before the target, so every allocation it makes has already been tried.
    if (!Reached) break;
    if (Halted) {
      // The machine stopped at an allocation's assertion: the frames' buffers stay taken and a
      // write may be half done, so the next call starts from the stored options again.
      for (const auto &[Name, Data] : BootVariables()) DeleteVariable(Name);
      for (const auto &[Name, Data] : Baseline) SetVariable(Name, Data);
      // The buffers of the stopped call cannot be freed any more, so the baseline for TearDown
      // moves up to include them.
      PoolAtStart = Machine.MemoryInUse(EfiBootServicesData).Pool;
      continue;
    }
    // Counts the failures that were survived. The check after the loop needs at least one, or the
    // comparisons here would not have run at all.
    Absorbed++;
    EXPECT_EQ(BootVariables(), Baseline) << "allocation " << Failing;
    EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool.Count, PoolBefore) << "allocation " << Failing;
  }
  EXPECT_GT(Absorbed, 0u);
}

TEST_F(BmRefresh, TheBootManagerMenuGetsNoOption) {
  // Only the address is used, to mark the handle as a firmware volume.
  int FirmwareVolume = 0;
  Bytes VolumePath = PathBuilder().Node(0x01, 0x03, Bytes(20, 0)).Build();
  EFI_HANDLE Volume = NewHandle(VolumePath);
  Add(Volume, gEfiFirmwareVolume2ProtocolGuid, &FirmwareVolume);

  // The path repeats the volume's node and adds the file's GUID, so the file can be traced back to
  // the volume handle above.
  Bytes MenuPath = PathBuilder().Node(0x01, 0x03, Bytes(20, 0)).FvFile(BootManagerMenuFile).Build();
  // A copy of the path is passed on, because MenuPath is needed again below.
  AddLoadFile(NewHandle(MenuPath));
  EFI_GUID OtherFile = BootManagerMenuFile;
  // One flipped bit makes a different file in the same volume. It shows that the GUID alone
  // excludes the menu, not its place in a firmware volume.
  OtherFile.Data1 ^= 1;
  AddLoadFile(NewHandle(PathBuilder().Node(0x01, 0x03, Bytes(20, 0)).FvFile(OtherFile).Build()));

  EXPECT_TRUE(BmIsBootManagerMenuFilePath(AsPath(MenuPath)));
  BmRefreshAllBootOptions();
  // The single option belongs to the other file. Its path has no file path node, hence the general
  // text.
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"UEFI Misc Device"}));
}

}  // namespace
