// Checks that the definitions headers lay out real encodings byte for byte: device path nodes
// built in their structs must equal the published node encodings, GUIDs must be stored in the
// byte order the variable services see, and status code compositions must give the published
// values. GUID values are checked against their registry texts in GuidTableTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <IndustryStandard/Usb.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/DevicePath.h>
#include <Protocol/NvmExpressPassthru.h>

namespace {

using Bytes = std::vector<UINT8>;

// Copies a value's in-memory bytes, padding included, so T must be trivially copyable. The vector
// has sizeof(T) bytes, which means a struct that gains padding fails the comparison by its size
// even where the field values are right.
template <typename T>
Bytes BytesOf(const T &Value) {
  Bytes Result(sizeof(T));
  std::memcpy(Result.data(), &Value, sizeof(T));
  return Result;
}

// Fills a node header; the length is stored low byte first.
template <typename T>
void SetHeader(T &Node, UINT8 Type, UINT8 SubType, UINT16 Length = sizeof(T)) {
  // T must have a member named Header. Length defaults to sizeof(T), so a struct of the wrong size
  // shows up in the length bytes too. PCI_DEVICE_PATH has 6 bytes and gives 06 00; a node with a
  // variable tail has to pass its full length.
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = (UINT8)(Length & 0xFF);
  Node.Header.Length[1] = (UINT8)(Length >> 8);
}

// Name only labels a failure. Built comes from the struct under test, while Expected is typed by
// hand and must never be derived from the struct, or both sides would share one mistake.
struct NodeCase {
  const char *Name;
  Bytes Built;
  Bytes Expected;
};

// Each node is built field by field through its struct; the expected bytes are the node's
// encoding written out by hand (type, sub-type, length, then the fields in order, little-endian).
std::vector<NodeCase> NodeCases() {
  std::vector<NodeCase> Cases;

  // The empty braces zero each struct first, so fields that a case leaves unset compare as zeros.
  PCI_DEVICE_PATH Pci{};
  SetHeader(Pci, HARDWARE_DEVICE_PATH, HW_PCI_DP);
  // Function is stored before Device, so the bytes end in 02 1F although the text form names the
  // device first.
  Pci.Function = 0x02;
  Pci.Device = 0x1F;
  Cases.push_back({"Pci(0x1F,0x2)", BytesOf(Pci), {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F}});

  ACPI_HID_DEVICE_PATH Acpi{};
  SetHeader(Acpi, ACPI_DEVICE_PATH, ACPI_DP);
  // The macro puts the compressed vendor code in the low half and the product number in the high
  // half: 0x0A0341D0, stored as D0 41 03 0A.
  Acpi.HID = EISA_PNP_ID(0x0A03);
  Acpi.UID = 0;
  Cases.push_back(
      {"PciRoot(0x0)", BytesOf(Acpi), {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00}});

  USB_DEVICE_PATH Usb{};
  SetHeader(Usb, MESSAGING_DEVICE_PATH, MSG_USB_DP);
  Usb.ParentPortNumber = 3;
  Usb.InterfaceNumber = 1;
  Cases.push_back({"USB(0x3,0x1)", BytesOf(Usb), {0x03, 0x05, 0x06, 0x00, 0x03, 0x01}});

  SATA_DEVICE_PATH Sata{};
  SetHeader(Sata, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  Sata.HBAPortNumber = 1;
  // The flag is 0x8000, stored as 00 80 between the port number and the LUN.
  Sata.PortMultiplierPortNumber = SATA_HBA_DIRECT_CONNECT_FLAG;
  Sata.Lun = 0;
  Cases.push_back(
      {"Sata(0x1,0xFFFF,0x0)", BytesOf(Sata), {0x03, 0x12, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}});

  // The address field is 32 bytes wide whatever the address length. The six bytes used here are
  // followed by 26 zeros, then the interface type: 4 + 32 + 1 = 37, the 0x25 in the length.
  MAC_ADDR_DEVICE_PATH Mac{};
  SetHeader(Mac, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  const UINT8 Address[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(Mac.MacAddress.Addr, Address, sizeof(Address));
  Mac.IfType = 1;
  Bytes MacBytes = {0x03, 0x0B, 0x25, 0x00, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  MacBytes.resize(4 + 32, 0x00);
  MacBytes.push_back(0x01);
  Cases.push_back({"MAC(525400123456,0x1)", BytesOf(Mac), MacBytes});

  IPv4_DEVICE_PATH Ipv4{};
  SetHeader(Ipv4, MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  // The local address is stored before the remote one, the reverse of the text form. Ports 68 and
  // 67 become 44 00 and 43 00, and Protocol takes two bytes, 11 00 for UDP. The total is 27 bytes,
  // or 0x1B.
  Ipv4.LocalIpAddress = {{192, 168, 0, 2}};
  Ipv4.RemoteIpAddress = {{192, 168, 0, 1}};
  Ipv4.LocalPort = 68;
  Ipv4.RemotePort = 67;
  Ipv4.Protocol = 17;
  Ipv4.StaticIpAddress = TRUE;
  Ipv4.GatewayIpAddress = {{192, 168, 0, 254}};
  Ipv4.SubnetMask = {{255, 255, 255, 0}};
  Cases.push_back({"IPv4(192.168.0.1,UDP,Static,192.168.0.2)",
                   BytesOf(Ipv4),
                   {0x03, 0x0C, 0x1B, 0x00, 192,  168, 0,   2, 192, 168, 0,   1,   0x44, 0x00,
                    0x43, 0x00, 0x11, 0x00, 0x01, 192, 168, 0, 254, 255, 255, 255, 0}});

  UART_DEVICE_PATH Uart{};
  SetHeader(Uart, MESSAGING_DEVICE_PATH, MSG_UART_DP);
  // Four reserved bytes, left zero, come before the rate. 115200 is 0x1C200, stored in eight bytes
  // as 00 C2 01 00 00 00 00 00.
  Uart.BaudRate = 115200;
  Uart.DataBits = 8;
  Uart.Parity = 1;
  Uart.StopBits = 1;
  Cases.push_back({"Uart(115200,8,N,1)",
                   BytesOf(Uart),
                   {0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x08, 0x01, 0x01}});

  NVME_NAMESPACE_DEVICE_PATH Nvme{};
  SetHeader(Nvme, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
  Nvme.NamespaceId = 1;
  // Stored low byte first, this integer yields 01 to 08 in ascending order, the order in which the
  // text form prints them.
  Nvme.NamespaceUuid = 0x0807060504030201ULL;
  Cases.push_back({"NVMe(0x1,01-02-03-04-05-06-07-08)",
                   BytesOf(Nvme),
                   {0x03, 0x17, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}});

  HARDDRIVE_DEVICE_PATH Disk{};
  SetHeader(Disk, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  Disk.PartitionNumber = 1;
  // The eight-byte start follows directly after the four-byte partition number, at offset 8. It is
  // stored as 00 08 and six zeros, and the size 0x32000 as 00 20 03 and five zeros.
  Disk.PartitionStart = 0x800;
  Disk.PartitionSize = 0x32000;
  // These bytes are already in stored order: 28 73 2A C1 is a Data1 of 0xC12A7328. They are copied
  // raw, with no further swapping.
  const UINT8 Signature[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                               0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  std::memcpy(Disk.Signature, Signature, sizeof(Signature));
  // This field and SignatureType are both 2, so the last two expected bytes are equal and would
  // not reveal the two fields being swapped.
  Disk.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Disk.SignatureType = SIGNATURE_TYPE_GUID;
  Bytes DiskBytes = {0x04, 0x01, 0x2A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  DiskBytes.insert(DiskBytes.end(), Signature, Signature + sizeof(Signature));
  DiskBytes.push_back(0x02);
  DiskBytes.push_back(0x02);
  Cases.push_back({"HD(1,GPT,...,0x800,0x32000)", BytesOf(Disk), DiskBytes});

  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FvFile{};
  SetHeader(FvFile, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
  // Only the first three fields are reversed in storage: 0x462CAA21 becomes 21 AA 2C 46, while the
  // last eight bytes stay as written. Header and GUID make 20 bytes, or 0x14.
  FvFile.FvFileName = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
  Cases.push_back(
      {"FvFile(462CAA21-...)", BytesOf(FvFile), {0x04, 0x06, 0x14, 0x00, 0x21, 0xAA, 0x2C, 0x46, 0x14, 0x76,
                                                 0x03, 0x45, 0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}});

  // This type is the bare node header and has no Header member, so SetHeader cannot fill it.
  EFI_DEVICE_PATH_PROTOCOL End{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  Cases.push_back({"End", BytesOf(End), {0x7F, 0xFF, 0x04, 0x00}});

  return Cases;
}

TEST(DefinitionsDevicePathNodes, StructsEncodeAsPublished) {
  // The vectors compare by length as well as content. The trace names the node, and the non-fatal
  // check lets the remaining nodes run after a mismatch.
  for (const NodeCase &Case : NodeCases()) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Case.Built, Case.Expected);
  }
}

// A file path node is a header followed by the NUL-terminated UCS-2 name; its length counts both.
TEST(DefinitionsDevicePathNodes, FilePathNodeCarriesTerminatedName) {
  const CHAR16 Name[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
  // sizeof(Name) includes the terminator: 21 characters and the NUL make 44 bytes, and with the
  // four-byte header the node has 48, or 0x30.
  Bytes Node(SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(Name));
  FILEPATH_DEVICE_PATH Header{};
  // The struct declares only a placeholder for the name, so the default sizeof(T) would be wrong
  // here and the real node length is passed. For the same reason only the fixed part is copied
  // below.
  SetHeader(Header, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)Node.size());
  std::memcpy(Node.data(), &Header, SIZE_OF_FILEPATH_DEVICE_PATH);
  std::memcpy(Node.data() + SIZE_OF_FILEPATH_DEVICE_PATH, Name, sizeof(Name));

  // This check is fatal because the iterator arithmetic below relies on the node having its full
  // size.
  ASSERT_EQ(Node.size(), 4U + 22U * 2U);
  EXPECT_EQ(Bytes(Node.begin(), Node.begin() + 8), (Bytes{0x04, 0x04, 0x30, 0x00, '\\', 0x00, 'E', 0x00}));
  EXPECT_EQ(Bytes(Node.end() - 4, Node.end()), (Bytes{'I', 0x00, 0x00, 0x00}));
}

// Data1..Data3 are stored little-endian, Data4 as bytes, as the variable services see them.
TEST(DefinitionsGuids, GlobalVariableGuidByteOrder) {
  EXPECT_EQ(BytesOf(gEfiGlobalVariableGuid),
            (Bytes{0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}));
}

// The status codes the boot manager and the front page report, as composed from the class,
// subclass and operation constants.
TEST(DefinitionsStatusCodes, CompositionsGivePublishedValues) {
  // Class and subclass fill the upper half of a value and the operation the lower half: 0x03050000
  // | 0x0007 gives 0x03050007. In the last row the severity sits in the top byte and the code type
  // in the lowest.
  struct {
    const char *Name;
    EFI_STATUS_CODE_VALUE Composed;
    EFI_STATUS_CODE_VALUE Expected;
  } const Cases[] = {
      {"user setup", EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP, 0x03050007},
      {"input wait", EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INPUT_WAIT, 0x03050006},
      {"ready to boot", EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT, 0x03051001},
      {"boot option load error", EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_LOAD_ERROR, 0x03051002},
      {"boot option failed", EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_FAILED, 0x03051003},
      {"image load", EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_PC_IMAGE_LOAD, 0x03058000},
      {"image start", EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_PC_IMAGE_START, 0x03058001},
      {"set variable failed", EFI_SOFTWARE_DXE_BS_DRIVER | BOOT_MANAGER_EC_SET_VARIABLE_FAILED, 0x03058002},
      {"minor error type", EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x40000002},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Composed, Case.Expected) << Case.Name;
  }
}

// A real device descriptor read off the wire lands in the right fields.
TEST(DefinitionsUsbDescriptors, DeviceDescriptorFieldsFromWireBytes) {
  // Multi-byte fields arrive low byte first, so 81 07 at offset 8 reads as 0x0781 and 81 55 at
  // offset 10 as 0x5581.
  const UINT8 Wire[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x81,
                          0x07, 0x81, 0x55, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  USB_DEVICE_DESCRIPTOR Descriptor;
  // The copy writes 18 bytes, so the struct must be at least that large. The checks near its end,
  // such as the serial string index at offset 16, would catch padding inserted before them.
  std::memcpy(&Descriptor, Wire, sizeof(Wire));
  EXPECT_EQ(Descriptor.DescriptorType, USB_DESC_TYPE_DEVICE);
  EXPECT_EQ(Descriptor.BcdUSB, 0x0200);
  EXPECT_EQ(Descriptor.MaxPacketSize0, 0x40);
  EXPECT_EQ(Descriptor.IdVendor, 0x0781);
  EXPECT_EQ(Descriptor.IdProduct, 0x5581);
  EXPECT_EQ(Descriptor.StrManufacturer, 1);
  EXPECT_EQ(Descriptor.StrSerialNumber, 3);
  EXPECT_EQ(Descriptor.NumConfigurations, 1);
}

}  // namespace
