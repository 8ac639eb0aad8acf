// Device-path text conversion: node bytes to their exact text (full and display-only), text back
// to the same bytes, whole paths with instances and file names, and malformed text refused.
#include "DevicePath/DevicePathText.h"
#include "DevicePathTestBytes.h"

#include <gtest/gtest.h>

namespace {

// Drives the text conversion from one table of nodes. Two parameterized suites share it: the first
// wraps the bytes in a path and compares the full and display-only text, the second parses the
// full text and expects the same bytes, leaving out rows marked as not reversible. The plain tests
// after them cover what single nodes cannot show: shortcuts, whole paths, instance separators,
// number forms and refused input.
struct NodeCase {
  const char *Name;
  std::vector<uint8_t> Bytes;
  std::string Text;
  std::string DisplayText;  // empty: same as Text
  bool RoundTrip = true;    // Text parses back to exactly Bytes
};

// Two hex digits stand for one byte. The MAC row, for example, uses Zeros(26) to pad its 6 address
// bytes to a 32-byte field.
std::string Zeros(size_t Count) { return std::string(2 * Count, '0'); }

// Builds a file path node (type 4, subtype 4) from UTF-16 text with its terminator. For the name
// a,b the body becomes 6100 2C00 6200 0000.
std::vector<uint8_t> FileNode(std::u16string_view Name) {
  std::string Hex;
  static const char Digits[] = "0123456789ABCDEF";
  for (char16_t Character : Name) {
    // The low byte goes first, as the node stores its characters in little-endian order.
    uint8_t Low = uint8_t(Character), High = uint8_t(Character >> 8);
    Hex += {Digits[Low >> 4], Digits[Low & 15], Digits[High >> 4], Digits[High & 15]};
  }
  return Node(4, 4, Hex + "0000");
}

// Written as the text form shows it. GuidHex swaps the first three fields for the node, so the
// bytes begin 009AE315 D21D 0010, and the rest keeps its order.
const std::string SampleGuid = "15E39A00-1DD2-1000-8D7F-00A0C92408FC";

// Bodies are in stored order, with integers little-endian, while the text may order the fields
// differently. In the Ipv4 row the local address C0A80002 is stored first, yet the text starts
// with the remote address and its port: 5000 is 0x0050, so :80. In AcpiEx the stored order is HID,
// UID, CID, but the text puts the CID before the UID.
std::vector<NodeCase> NodeCases() {
  // Some names absorb field values, which the parser must put back. UsbMassStorage stands for
  // class 08 and prints only subclass 0x6 and protocol 0x50; UsbDeviceFirmwareUpdate stands for
  // class FE with subclass 01 and prints only the protocol. An ACPI ID prints as PNP plus its
  // upper 16 bits when its lower 16 are 0x41D0, so D041030A gives PNP0A03, while 0x80000001 stays
  // a number. In the Sas row the second topology byte, 01, is written as 0x2.
  return {
      // ACPI
      {"PciRoot", Node(2, 1, "D041030A 00000000"), "PciRoot(0x0)", ""},
      {"PcieRoot", Node(2, 1, "D041080A 01000000"), "PcieRoot(0x1)", ""},
      {"Serial", Node(2, 1, "D0410105 02000000"), "Serial(0x2)", ""},
      {"AcpiEisa", Node(2, 1, "D0410303 00000000"), "Acpi(PNP0303,0x0)", ""},
      {"AcpiNotEisa", Node(2, 1, "01000080 05000000"), "Acpi(0x80000001,0x5)", ""},
      {"AcpiAdr", Node(2, 3, "00010080 01000000"), "AcpiAdr(0x80000100,0x1)", ""},
      {"AcpiExEmpty", Node(2, 2, "D041030A 00000000 00000000 000000"), "AcpiEx(PNP0A03,0,0x0,,,)", ""},
      {"AcpiExStrings", Node(2, 2, "D041030A 07000000 00000000 41424300 553100 00"), "AcpiEx(PNP0A03,0,0x7,ABC,,U1)",
       ""},
      {"AcpiExp", Node(2, 2, "D041030A 00000000 D041030A 00 5549443700 00"), "AcpiExp(PNP0A03,PNP0A03,UID7)", ""},
      // Hardware
      {"Pci", Node(1, 1, "021F"), "Pci(0x1F,0x2)", ""},
      {"PcCard", Node(1, 2, "03"), "PcCard(0x3)", ""},
      {"MemoryMapped", Node(1, 3, "0B000000 0010000000000000 FF1F000000000000"), "MemoryMapped(0xB,0x1000,0x1FFF)", ""},
      {"VenHwData", Node(1, 4, GuidHex(SampleGuid) + "0102"), "VenHw(" + SampleGuid + ",0102)", ""},
      {"VenHw", Node(1, 4, GuidHex(SampleGuid)), "VenHw(" + SampleGuid + ")", ""},
      {"Ctrl", Node(1, 5, "01000000"), "Ctrl(0x1)", ""},
      {"Bmc", Node(1, 6, "01 A20C000000000000"), "BMC(0x1,0xCA2)", ""},
      // Messaging
      {"Ata", Node(3, 1, "01000000"), "Ata(Secondary,Master,0x0)", "Ata(0x0)"},
      {"Scsi", Node(3, 2, "01000200"), "Scsi(0x1,0x2)", ""},
      {"Fibre", Node(3, 3, "00000000 1122334455667788 0100000000000000"), "Fibre(0x8877665544332211,0x1)", ""},
      {"FibreEx", Node(3, 21, "00000000 0011223344556677 0000000000000001"),
       "FibreEx(0x0011223344556677,0x0000000000000001)", ""},
      {"I1394", Node(3, 4, "00000000 EFCDAB8967452301"), "I1394(0123456789ABCDEF)", ""},
      {"Usb", Node(3, 5, "0100"), "USB(0x1,0x0)", ""},
      {"UsbMassStorage", Node(3, 15, "8107 6755 08 06 50"), "UsbMassStorage(0x781,0x5567,0x6,0x50)", ""},
      {"UsbHid", Node(3, 15, "FFFF FFFF 03 01 01"), "UsbHID(0xFFFF,0xFFFF,0x1,0x1)", ""},
      {"UsbClass", Node(3, 15, "0100 0200 FF 01 00"), "UsbClass(0x1,0x2,0xFF,0x1,0x0)", ""},
      {"UsbDfu", Node(3, 15, "FFFF FFFF FE 01 01"), "UsbDeviceFirmwareUpdate(0xFFFF,0xFFFF,0x1)", ""},
      {"UsbWwid", Node(3, 16, "0000 8107 6755 4100 4200 4300"), "UsbWwid(0x781,0x5567,0x0,\"ABC\")", ""},
      {"Unit", Node(3, 17, "02"), "Unit(0x2)", ""},
      {"Sata", Node(3, 18, "0000 FFFF 0000"), "Sata(0x0,0xFFFF,0x0)", ""},
      {"I2O", Node(3, 6, "05000000"), "I2O(0x5)", ""},
      {"Mac", Node(3, 11, "525400123456" + Zeros(26) + "01"), "MAC(525400123456,0x1)", ""},
      {"Ipv4", Node(3, 12, "C0A80002 C0A80001 0000 5000 0600 01 C0A800FE FFFFFF00"),
       "IPv4(192.168.0.1:80,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)", "IPv4(192.168.0.1:80)"},
      // The older layout without gateway and mask parses back into the current one.
      {"Ipv4Short", Node(3, 12, "C0A80002 C0A80001 0000 0000 1100 00"),
       "IPv4(192.168.0.1,UDP,DHCP,192.168.0.2,0.0.0.0,0.0.0.0)", "IPv4(192.168.0.1)", false},
      {"Ipv6",
       Node(3, 13,
            "FE800000000000000000000000000001 20010DB8000000000000000000000005 0000 0000 1100 01 40" + Zeros(16)),
       "IPv6(2001:DB8:0:0:0:0:0:5,UDP,StatelessAutoConfigure,FE80:0:0:0:0:0:0:1,0x40,0:0:0:0:0:0:0:0)",
       "IPv6(2001:DB8:0:0:0:0:0:5)"},
      {"Vlan", Node(3, 20, "6400"), "Vlan(100)", ""},
      {"Infiniband",
       Node(3, 9, "01000000" + GuidHex(SampleGuid) + "0200000000000000 0300000000000000 0400000000000000"),
       "Infiniband(0x1," + SampleGuid + ",0x2,0x3,0x4)", ""},
      {"Uart", Node(3, 14, "00000000 00C2010000000000 08 01 01"), "Uart(115200,8,N,1)", ""},
      {"UartDefaults", Node(3, 14, "00000000 0000000000000000 00 00 00"), "Uart(DEFAULT,DEFAULT,D,D)", ""},
      // The PC-ANSI GUID written out byte by byte: Data1..Data3 little-endian.
      {"VenPcAnsi", Node(3, 10, "5347C1E0 BEF9 D211 9A0C0090273FC14D"), "VenPcAnsi()", ""},
      {"VenVt100", Node(3, 10, GuidHex("DFA66065-B419-11D3-9A2D-0090273FC14D")), "VenVt100()", ""},
      {"VenVt100Plus", Node(3, 10, GuidHex("7BAEC70B-57E0-4C76-8E87-2F9E28088343")), "VenVt100Plus()", ""},
      {"VenUtf8", Node(3, 10, GuidHex("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88")), "VenUtf8()", ""},
      {"UartFlowCtrl", Node(3, 10, GuidHex("37499A9D-542F-4C89-A026-35DA142094E4") + "01000000"),
       "UartFlowCtrl(Hardware)", ""},
      {"VenMsg", Node(3, 10, GuidHex(SampleGuid) + "FF"), "VenMsg(" + SampleGuid + ",FF)", ""},
      {"Sas",
       Node(3, 10,
            GuidHex("D487DDB4-008B-11D9-AFDC-001083FFCA4D") + "00000000 0102030405060708 0000000000000000 3201 0100"),
       "SAS(0x807060504030201,0x0,0x1,SATA,External,Direct,0x2,0x0)", ""},
      {"SasNoTopology",
       Node(3, 10,
            GuidHex("D487DDB4-008B-11D9-AFDC-001083FFCA4D") + "00000000 0100000000000000 0000000000000000 0000 0000"),
       "SAS(0x1,0x0,0x0,NoTopology,0,0,0,0x0)", ""},
      {"SasEx", Node(3, 22, "0102030405060708 0000000000000001 0100 0000"),
       "SasEx(0x0102030405060708,0x0000000000000001,0x0,SAS,Internal,Direct,0x0)", ""},
      {"Iscsi", Node(3, 19, "0000 0208 0000000000000000 0100 69716E2E78"),
       "iSCSI(iqn.x,0x1,0x0000000000000000,CRC32C,None,None,TCP)", ""},
      // The EUI-64's octets are written in the order the node holds them.
      {"Nvme", Node(3, 23, "01000000 0011223344556677"), "NVMe(0x1,00-11-22-33-44-55-66-77)", ""},
      {"Uri", Node(3, 24, "687474703A2F2F782F612C62"), "Uri(http://x/a,b)", ""},
      {"Ufs", Node(3, 25, "0001"), "UFS(0x0,0x1)", ""},
      {"Sd", Node(3, 26, "00"), "SD(0x0)", ""},
      {"Emmc", Node(3, 29, "01"), "eMMC(0x1)", ""},
      {"Bluetooth", Node(3, 27, "665544332211"), "Bluetooth(112233445566)", ""},
      {"BluetoothLe", Node(3, 30, "665544332211 01"), "BluetoothLE(112233445566,0x1)", ""},
      {"WiFi", Node(3, 28, "686F6D65" + Zeros(28)), "Wi-Fi(home)", ""},
      {"Dns", Node(3, 31, "00 0A000001" + Zeros(12) + "0A000002" + Zeros(12)), "Dns(10.0.0.1,10.0.0.2)", ""},
      // Media
      {"HdMbr", Node(4, 1, "01000000 3F00000000000000 0000100000000000 78563412" + Zeros(12) + "01 01"),
       "HD(1,MBR,0x12345678,0x3F,0x100000)", ""},
      {"HdGpt", Node(4, 1, "01000000 0008000000000000 0000100000000000" + GuidHex(SampleGuid) + "02 02"),
       "HD(1,GPT," + SampleGuid + ",0x800,0x100000)", ""},
      {"CdRom", Node(4, 2, "00000000 0001000000000000 0002000000000000"), "CDROM(0x0,0x100,0x200)", "CDROM(0x0)"},
      {"FilePath", FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), "\\EFI\\BOOT\\BOOTX64.EFI", ""},
      {"Media", Node(4, 5, GuidHex(SampleGuid)), "Media(" + SampleGuid + ")", ""},
      {"FvFile", Node(4, 6, GuidHex(SampleGuid)), "FvFile(" + SampleGuid + ")", ""},
      {"Fv", Node(4, 7, GuidHex(SampleGuid)), "Fv(" + SampleGuid + ")", ""},
      {"Offset", Node(4, 8, "00000000 0010000000000000 FF1F000000000000"), "Offset(0x1000,0x1FFF)", ""},
      {"VirtualDisk",
       Node(4, 9, "0010000000000000 FF1F000000000000" + GuidHex("77AB535A-45FC-624B-5560-F7B281D1F96E") + "0000"),
       "VirtualDisk(0x1000,0x1FFF,0)", ""},
      {"RamDisk", Node(4, 9, "0010000000000000 FF1F000000000000" + GuidHex(SampleGuid) + "0200"),
       "RamDisk(0x1000,0x1FFF,2," + SampleGuid + ")", ""},
      {"VenMedia", Node(4, 3, GuidHex(SampleGuid)), "VenMedia(" + SampleGuid + ")", ""},
      // BIOS boot specification
      {"Bbs", Node(5, 1, "0200 0000 4469736B00"), "BBS(HD,Disk,0x0)", "BBS(HD,Disk)"},
      // Unknown kinds and bodies too short for their kind: the generic form, no read past the node.
      {"UnknownType", Node(6, 1, "AA"), "Path(6,1,AA)", ""},
      {"UnknownSubType", Node(3, 126, ""), "Path(3,126)", ""},
      {"ShortPci", Node(1, 1, "02"), "Path(1,1,02)", ""},
      {"ShortHd", Node(4, 1, "01000000"), "Path(4,1,01000000)", ""},
      // Text that would not parse back as the same one node falls back to the generic form.
      {"EmptyFileName", Node(4, 4, "0000"), "Path(4,4,0000)", ""},
      {"FileNameWithSeparator", FileNode(u"a,b"), "Path(4,4,61002C0062000000)", ""},
      {"FileNameSpellingANode", FileNode(u"Pci(0x1,0x0)"),
       "Path(4,4,50006300690028003000780031002C0030007800300029000000)", ""},
      {"SerialWithQuote", Node(3, 16, "0000 8107 6755 2200"), "Path(3,16,0000810767552200)", ""},
      {"AcpiExMissingTerminator", Node(2, 2, "D041030A 00000000 00000000 4142"),
       "Path(2,2,D041030A00000000000000004142)", ""},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NodeCase. Without it a failure would dump the parameter's raw bytes.
void PrintTo(const NodeCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

// Drops the rows whose text is right but parses to other bytes. Ipv4Short has a 15-byte body; its
// text always names a gateway and a mask, so parsing gives the 23-byte layout.
std::vector<NodeCase> RoundTripCases() {
  std::vector<NodeCase> Cases;
  for (auto &Case : NodeCases()) {
    if (Case.RoundTrip) Cases.push_back(Case);
  }
  return Cases;
}

// The name becomes part of the test's name, so GoogleTest requires it to be unique in the table
// and made of letters, digits and underscores only.
std::string CaseName(const testing::TestParamInfo<NodeCase> &Info) { return Info.param.Name; }

class NodeText : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeText, FullAndDisplayForms) {
  const NodeCase &Case = GetParam();
  // The converter takes whole paths, so the node needs an end node behind it, which adds nothing
  // to the text.
  auto Path = PathOf({Case.Bytes});
  EXPECT_EQ(DevicePathToText(Path, false, false), Case.Text);
  // A filled DisplayText marks a kind whose short form drops fields: Ata(Secondary,Master,0x0)
  // shows as Ata(0x0). For the other kinds both calls must give the same text.
  EXPECT_EQ(DevicePathToText(Path, true, false), Case.DisplayText.empty() ? Case.Text : Case.DisplayText);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, NodeText, testing::ValuesIn(NodeCases()), CaseName);

// A fixture of its own, because a suite instantiated on NodeText would run its tests over the
// irreversible rows as well.
class NodeTextRoundTrip : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeTextRoundTrip, TextParsesBackToTheSameBytes) {
  // Parses the full text, since the display form has lost fields. Refused text gives nullopt,
  // which compares unequal to the path and fails the test without a dereference.
  EXPECT_EQ(DevicePathFromText(GetParam().Text), PathOf({GetParam().Bytes}));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, NodeTextRoundTrip, testing::ValuesIn(RoundTripCases()), CaseName);

TEST(DevicePathText, ShortcutsTurnExpandedRootBridgeIntoPciRoot) {
  // The same bytes as the AcpiExp row, which prints as AcpiExp(PNP0A03,PNP0A03,UID7) when
  // shortcuts are off. With them on, the UID string is used and not the numeric UID of 0.
  auto Path = PathOf({Node(2, 2, "D041030A 00000000 D041030A 00 5549443700 00")});
  EXPECT_EQ(DevicePathToText(Path, false, true), "PciRoot(UID7)");
  // Here the HID is 0 and the CID, PNP0A08, alone marks the root bridge as PCIe. The UID string is
  // empty, so the numeric UID, 3, is printed.
  auto Numeric = PathOf({Node(2, 2, "00000000 03000000 D041080A 00 00 00")});
  EXPECT_EQ(DevicePathToText(Numeric, false, true), "PcieRoot(0x3)");
}

TEST(DevicePathText, WholePathsRoundTrip) {
  // The texts are already in the form the converter writes, so they must come back unchanged. They
  // test the splitting: a comma separates instances only outside parentheses, so
  // Pci(0x2,0x0),PciRoot(0x0) splits once; the slashes and the nested (1) inside Uri belong to its
  // argument. The names with é need the step between UTF-8 and UCS-2, and the empty text stands
  // for a path with just an end node.
  const char *Paths[] = {
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"
      "15E39A00-1DD2-1000-8D7F-00A0C92408FC"
      ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
      "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)/USB(0x1,0x0)",
      "PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1)/IPv4(10.0.0.1,TCP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/Uri(http://host/"
      "a/b(1))",
      "Fv("
      "15E39A00-1DD2-1000-8D7F-00A0C92408FC"
      ")/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      "VenHw("
      "15E39A00-1DD2-1000-8D7F-00A0C92408FC"
      ")/\\données\\é.efi",
      "",
  };
  for (const char *Text : Paths) {
    auto Bytes = DevicePathFromText(Text);
    // Stops the test on a refused text, since the next line dereferences the result.
    ASSERT_TRUE(Bytes) << Text;
    EXPECT_EQ(DevicePathToText(*Bytes), Text);
  }
}

TEST(DevicePathText, InstanceSeparatorIsAnEndInstanceNode) {
  auto Bytes = DevicePathFromText("Pci(0x1,0x0),Pci(0x2,0x0)");
  // The commas inside the parentheses separate arguments; only the one between the nodes becomes a
  // 4-byte end-of-instance node.
  EXPECT_EQ(Bytes, PathOf({Node(1, 1, "0001"), EndInstanceNode(), Node(1, 1, "0002")}));
  // An empty instance is an end-of-instance node with nothing before it, both ways.
  auto Leading = PathOf({EndInstanceNode(), Node(1, 1, "0001")});
  EXPECT_EQ(DevicePathToText(Leading), ",Pci(0x1,0x0)");
  EXPECT_EQ(DevicePathFromText(",Pci(0x1,0x0)"), Leading);
}

TEST(DevicePathText, MalformedTextHasNoPath) {
  // One bad part refuses the whole text; no path of the nodes before it is returned. The limits
  // follow the field widths: 0x100 does not fit the one-byte device number, 0x100000000 is one
  // more than a 32-bit field holds, and the network name has 33 characters for a 32-byte field.
  // Path(127,1) and Path(127,255) would put end nodes in the middle of a path, so the generic form
  // refuses type 127.
  const char *Texts[] = {
      "Pci(0x1",                        // unbalanced
      "Pci(0x1,0x0))",                  // unbalanced
      "Pci(0x100,0x0)",                 // device number wider than its byte
      "Pci(0x1)",                       // argument missing
      "Pci(0x1,0x0,0x0)",               // argument too many
      "Pci(0x1,zz)",                    // not a number
      "Ctrl(0x100000000)",              // wider than the 32-bit field
      "Ctrl(99999999999999999999999)",  // wider than any integer
      "Frobnicate(1)",                  // unknown node name
      "HD(1,GPT,not-a-guid,0x1,0x2)",   // malformed GUID
      "MAC(12345)",                     // odd number of hex digits
      "Uart(115200,8,N,3)",             // stop bits name
      "Path(127,255)",                  // end nodes only come from separators
      "Path(127,1)",
      "IPv4(300.1.1.1)",                           // octet out of range
      "IPv6(1:2:3)",                               // too few groups
      "NVMe(0x1,00-11-22)",                        // short EUI-64
      "UsbWwid(0x1,0x2,0x3,\"open",                // unterminated quote
      "Wi-Fi(123456789012345678901234567890123)",  // SSID longer than 32 bytes
      "\xFF\xFE",                                  // not UTF-8
      "\\\xF0\x9F\x98\x80.efi",                    // outside UCS-2
  };
  for (const char *Text : Texts) {
    EXPECT_EQ(DevicePathFromText(Text), std::nullopt) << Text;
  }
}

TEST(DevicePathText, NumbersAcceptDecimalAndHex) {
  // Decimal 31 and 0x1F are the same device number, so both spellings must give the same bytes.
  EXPECT_EQ(DevicePathFromText("Pci(31,7)"), DevicePathFromText("Pci(0x1F,0x7)"));
  // The largest value a 32-bit field holds is accepted; the refused 0x100000000 above is the next
  // one.
  EXPECT_EQ(DevicePathFromText("Ctrl(0xFFFFFFFF)"), PathOf({Node(1, 5, "FFFFFFFF")}));
}

TEST(DevicePathText, MalformedPathsHaveNoText) {
  // The empty buffer is not an empty path: that would still have its 4-byte end node. The third
  // entry claims 8 bytes but has 6. In the last one all 8 bytes of the end node are present, and
  // it is refused because an end node must be exactly 4 bytes long.
  std::vector<std::vector<uint8_t>> Paths = {
      {},                                             // nothing at all
      HexBytes("01010300"),                           // node length 3
      HexBytes("0101 0800 0001"),                     // node runs past the buffer
      Node(1, 1, "0001"),                             // no end node
      HexBytes("0101 0600 0001 7FFF 0800 00000000"),  // end node of length 8
  };
  for (const auto &Path : Paths) {
    // The result must be nullopt and not an empty string, which is the valid text of a path with
    // only an end node.
    EXPECT_EQ(DevicePathToText(Path), std::nullopt);
  }
}

}  // namespace
