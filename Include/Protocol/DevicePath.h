// Device paths: the generic node header, every standard node layout with its type and
// sub-type codes, and the GUIDs that vendor-defined nodes carry. Nodes are packed and
// may sit at any byte address; the 16-bit length is stored as two bytes, low byte first.
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Vendor GUIDs of messaging vendor nodes that name a terminal type.
inline constinit EFI_GUID gEfiPcAnsiGuid = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constinit EFI_GUID gEfiVT100Guid = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constinit EFI_GUID gEfiVT100PlusGuid = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constinit EFI_GUID gEfiVTUTF8Guid = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
inline constinit EFI_GUID gEfiTtyTermGuid = {
    0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}};
// Vendor GUID of the UART flow control node.
inline constinit EFI_GUID gEfiUartDevicePathGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
// Vendor GUID of the serial attached SCSI node.
inline constinit EFI_GUID gEfiSasDevicePathGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
// Vendor GUID of the node that marks a debug port.
inline constinit EFI_GUID gEfiDebugPortDevicePathGuid = {
    0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
// Type GUIDs of RAM disk nodes.
inline constinit EFI_GUID gEfiVirtualDiskGuid = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constinit EFI_GUID gEfiVirtualCdGuid = {
    0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constinit EFI_GUID gEfiPersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constinit EFI_GUID gEfiPersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

#pragma pack(push, 1)

// Header of every device path node. Length covers the whole node, header included.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

// Node types.
#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

// ---- Hardware device path nodes -----------------------------------------------------------

#define HW_PCI_DP 0x01
// PCI device: function and device number on the parent bus.
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);
static_assert(OFFSET_OF(PCI_DEVICE_PATH, Function) == 4);

#define HW_PCCARD_DP 0x02
// PC card function.
struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);

#define HW_MEMMAP_DP 0x03
// Memory-mapped range of a given memory type.
struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);
static_assert(OFFSET_OF(MEMMAP_DEVICE_PATH, StartingAddress) == 8);

#define HW_VENDOR_DP 0x04
// Vendor-defined node (hardware, messaging or media): a GUID, then vendor data up to Length.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

#define HW_CONTROLLER_DP 0x05
// Controller number of a multi-controller device.
struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

#define HW_BMC_DP 0x06
// Baseboard management controller host interface.
struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT8 BaseAddress[8];
};
static_assert(sizeof(BMC_DEVICE_PATH) == 13);
#define BMC_INTERFACE_TYPE_UNKNOWN 0x00
#define BMC_INTERFACE_TYPE_KCS 0x01
#define BMC_INTERFACE_TYPE_SMIC 0x02
#define BMC_INTERFACE_TYPE_BT 0x03

// ---- ACPI device path nodes ---------------------------------------------------------------

#define ACPI_DP 0x01
// ACPI device by _HID and _UID (compressed EISA identifiers).
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

#define ACPI_EXTENDED_DP 0x02
// Expanded ACPI device: _HID, _UID, _CID, then the HIDSTR, UIDSTR and CIDSTR ASCII strings.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);

#define ACPI_ADR_DP 0x03
// ACPI _ADR device (a display output); further 32-bit _ADR values may follow up to Length.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

#define ACPI_NVDIMM_DP 0x04
// NVDIMM device by its NFIT device handle.
struct ACPI_NVDIMM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NFITDeviceHandle;
};
static_assert(sizeof(ACPI_NVDIMM_DEVICE_PATH) == 8);

// Compressed EISA identifiers in _HID/_CID: a "PNP" vendor prefix and a 16-bit product id.
#define PNP_EISA_ID_CONST 0x41D0U
#define EISA_ID(Name, Num) ((UINT32)((Name) | ((Num) << 16)))
#define EISA_PNP_ID(PNPId) (EISA_ID(PNP_EISA_ID_CONST, (UINT32)(PNPId)))
#define EFI_PNP_ID(PNPId) (EISA_ID(PNP_EISA_ID_CONST, (UINT32)(PNPId)))
#define EISA_ID_TO_NUM(Id) ((Id) >> 16)
#define PNP_EISA_ID_MASK 0xFFFFU

// _ADR encoding of a display output device.
#define ACPI_DISPLAY_ADR(DeviceIdScheme, HeadId, NonVgaOutput, BiosCanDetect, VendorInfo, Type, Port, Index)         \
  ((UINT32)((((DeviceIdScheme)&0x1) << 31) | (((HeadId)&0x7) << 18) | (((NonVgaOutput)&0x1) << 17) |                 \
            (((BiosCanDetect)&0x1) << 16) | (((VendorInfo)&0xF) << 12) | (((Type)&0xF) << 8) | (((Port)&0xF) << 4) | \
            ((Index)&0xF)))
#define ACPI_ADR_DISPLAY_TYPE_OTHER 0
#define ACPI_ADR_DISPLAY_TYPE_VGA 1
#define ACPI_ADR_DISPLAY_TYPE_TV 2
#define ACPI_ADR_DISPLAY_TYPE_EXTERNAL_DIGITAL 3
#define ACPI_ADR_DISPLAY_TYPE_INTERNAL_DIGITAL 4

// ---- Messaging device path nodes ----------------------------------------------------------

#define MSG_ATAPI_DP 0x01
// ATA/ATAPI device on a parallel ATA channel.
struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

#define MSG_SCSI_DP 0x02
// SCSI device by target id (PUN) and logical unit.
struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

#define MSG_FIBRECHANNEL_DP 0x03
// Fibre Channel device by world-wide name and logical unit (numbers).
struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);
static_assert(OFFSET_OF(FIBRECHANNEL_DEVICE_PATH, WWN) == 8);

#define MSG_FIBRECHANNELEX_DP 0x15
// Fibre Channel device by world-wide name and logical unit (byte arrays, big-endian).
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);

#define MSG_1394_DP 0x04
// IEEE 1394 device by its 64-bit GUID.
struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

#define MSG_USB_DP 0x05
// USB device by parent hub port and interface number.
struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

#define MSG_I2O_DP 0x06
// I2O device by target id.
struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

#define MSG_INFINIBAND_DP 0x09
// InfiniBand device.
struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);
static_assert(OFFSET_OF(INFINIBAND_DEVICE_PATH, ServiceId) == 24);
#define INFINIBAND_RESOURCE_FLAG_IOC_SERVICE 0x01
#define INFINIBAND_RESOURCE_FLAG_EXTENDED_BOOT_ENVIRONMENT 0x02
#define INFINIBAND_RESOURCE_FLAG_CONSOLE_PROTOCOL 0x04
#define INFINIBAND_RESOURCE_FLAG_STORAGE_PROTOCOL 0x08
#define INFINIBAND_RESOURCE_FLAG_NETWORK_PROTOCOL 0x10

#define MSG_VENDOR_DP 0x0A
// Messaging vendor nodes use VENDOR_DEVICE_PATH; the terminal-type GUIDs above are common ones.

// UART flow control: a messaging vendor node with gEfiUartDevicePathGuid.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);
#define UART_FLOW_CONTROL_HARDWARE 0x00000001U
#define UART_FLOW_CONTROL_XON_XOFF 0x00000002U

// Serial attached SCSI: a messaging vendor node with gEfiSasDevicePathGuid.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SAS_DEVICE_PATH) == 44);
static_assert(OFFSET_OF(SAS_DEVICE_PATH, SasAddress) == 24);

#define MSG_MAC_ADDR_DP 0x0B
// Network interface by MAC address; IfType is the RFC 3232 interface type (1 = Ethernet).
struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);
static_assert(OFFSET_OF(MAC_ADDR_DEVICE_PATH, IfType) == 36);

#define MSG_IPv4_DP 0x0C
// IPv4 connection.
struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
static_assert(OFFSET_OF(IPv4_DEVICE_PATH, StaticIpAddress) == 18);
static_assert(OFFSET_OF(IPv4_DEVICE_PATH, SubnetMask) == 23);

#define MSG_IPv6_DP 0x0D
// IPv6 connection.
struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
static_assert(OFFSET_OF(IPv6_DEVICE_PATH, IpAddressOrigin) == 42);
#define IPv6_ADDRESS_ORIGIN_MANUAL 0x00
#define IPv6_ADDRESS_ORIGIN_STATELESS_AUTO 0x01
#define IPv6_ADDRESS_ORIGIN_STATEFUL_AUTO 0x02

#define MSG_UART_DP 0x0E
// UART settings: 0 in BaudRate, DataBits, Parity or StopBits means the device's default.
struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);
static_assert(OFFSET_OF(UART_DEVICE_PATH, BaudRate) == 8);

#define MSG_USB_CLASS_DP 0x0F
// USB device by class; 0xFFFF / 0xFF fields match any value.
struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

#define MSG_USB_WWID_DP 0x10
// USB device by world-wide id: the serial number (CHAR16, not terminated) follows up to Length.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
// Logical unit of a device whose path does not carry one.
struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

#define MSG_SATA_DP 0x12
// SATA device by HBA port, port-multiplier port and logical unit.
struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);
// PortMultiplierPortNumber of a device connected straight to the HBA port.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

#define MSG_ISCSI_DP 0x13
// iSCSI target: the target name (ASCII, not terminated) follows up to Length.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
};
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);
static_assert(OFFSET_OF(ISCSI_DEVICE_PATH, Lun) == 8);
#define ISCSI_LOGIN_OPTION_NO_HEADER_DIGEST 0x0000
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C 0x0002
#define ISCSI_LOGIN_OPTION_NO_DATA_DIGEST 0x0000
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C 0x0008
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP 0x0000
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NON 0x0800
#define ISCSI_LOGIN_OPTION_CHAP_BI 0x0000
#define ISCSI_LOGIN_OPTION_CHAP_UNI 0x1000

#define MSG_VLAN_DP 0x14
// Virtual LAN by VLAN id.
struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

#define MSG_SASEX_DP 0x16
// Serial attached SCSI, extended form (byte arrays, big-endian).
struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);

#define MSG_NVME_NAMESPACE_DP 0x17
// NVM Express namespace by namespace id and IEEE extended unique identifier (EUI-64).
struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

#define MSG_URI_DP 0x18
// Uniform resource identifier: the URI (ASCII, not terminated) follows up to Length.
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

#define MSG_UFS_DP 0x19
// Universal flash storage device by target id and logical unit.
struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

#define MSG_SD_DP 0x1A
// SD card by slot number.
struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(SD_DEVICE_PATH) == 5);

// Bluetooth device address.
struct BLUETOOTH_ADDRESS {
  UINT8 Address[6];
};
static_assert(sizeof(BLUETOOTH_ADDRESS) == 6);

// Bluetooth low-energy device address and its type (0 public, 1 random).
struct BLUETOOTH_LE_ADDRESS {
  UINT8 Address[6];
  UINT8 Type;
};
static_assert(sizeof(BLUETOOTH_LE_ADDRESS) == 7);

#define MSG_BLUETOOTH_DP 0x1B
// Bluetooth device.
struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_ADDRESS BD_ADDR;
};
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);

#define MSG_WIFI_DP 0x1C
// Wi-Fi network by SSID.
struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];
};
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);

#define MSG_EMMC_DP 0x1D
// eMMC device by slot number.
struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

#define MSG_BLUETOOTH_LE_DP 0x1E
// Bluetooth low-energy device.
struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_LE_ADDRESS Address;
};
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);

// An IPv4 or IPv6 address in a 16-byte slot.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};
static_assert(sizeof(EFI_IP_ADDRESS) == 16);

#define MSG_DNS_DP 0x1F
// DNS servers: IsIPv6, then one or more EFI_IP_ADDRESS values up to Length.
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;
};
static_assert(sizeof(DNS_DEVICE_PATH) == 5);

#define MSG_NVDIMM_NAMESPACE_DP 0x20
// NVDIMM namespace by its UUID.
struct NVDIMM_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Uuid;
};
static_assert(sizeof(NVDIMM_NAMESPACE_DEVICE_PATH) == 20);

#define MSG_REST_SERVICE_DP 0x21
// REST service; a vendor service type is followed by a GUID and vendor data.
struct REST_SERVICE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 RESTService;
  UINT8 AccessMode;
};
static_assert(sizeof(REST_SERVICE_DEVICE_PATH) == 6);
#define MSG_VENDOR_REST_SERVICE_DP_HEADER_SIZE 22  // header, service, mode, GUID
#define REST_SERVICE_DP_TYPE_REDFISH 0x01
#define REST_SERVICE_DP_TYPE_ODATA 0x02
#define REST_SERVICE_DP_TYPE_VENDOR 0xFF
#define REST_SERVICE_DP_ACCESS_MODE_IN_BAND 0x01
#define REST_SERVICE_DP_ACCESS_MODE_OUT_OF_BAND 0x02

#define MSG_NVME_OF_NAMESPACE_DP 0x22
// NVM Express over fabrics namespace: the subsystem NQN (UTF-8, terminated) follows.
struct NVME_OF_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 NamespaceIdType;
  UINT8 NamespaceId[16];
};
static_assert(sizeof(NVME_OF_NAMESPACE_DEVICE_PATH) == 21);

// ---- Media device path nodes --------------------------------------------------------------

#define MEDIA_HARDDRIVE_DP 0x01
// Hard drive partition.
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(OFFSET_OF(HARDDRIVE_DEVICE_PATH, MBRType) == 40);
#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#define MEDIA_CDROM_DP 0x02
// El Torito boot entry of a CD-ROM.
struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);

#define MEDIA_VENDOR_DP 0x03
// Media vendor nodes use VENDOR_DEVICE_PATH.

#define MEDIA_FILEPATH_DP 0x04
// File path: a NUL-terminated CHAR16 path name that fills the rest of the node.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 6);
#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF(FILEPATH_DEVICE_PATH, PathName)

#define MEDIA_PROTOCOL_DP 0x05
// Media protocol: the GUID of the protocol used to access the medium.
struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

#define MEDIA_PIWG_FW_FILE_DP 0x06
// Firmware file by its name GUID.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

#define MEDIA_PIWG_FW_VOL_DP 0x07
// Firmware volume by its name GUID.
struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
// Byte range of the medium, relative to its start.
struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

#define MEDIA_RAM_DISK_DP 0x09
// RAM disk: start and end address (each two 32-bit halves, low first), type GUID, instance.
struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(OFFSET_OF(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20);

// ---- Legacy BIOS boot (BBS) node ----------------------------------------------------------

#define BBS_BBS_DP 0x01
// Legacy boot device: type, status flags and an ASCII description (terminated).
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  CHAR8 String[1];
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 9);
#define BBS_TYPE_FLOPPY 0x01
#define BBS_TYPE_HARDDRIVE 0x02
#define BBS_TYPE_CDROM 0x03
#define BBS_TYPE_PCMCIA 0x04
#define BBS_TYPE_USB 0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06
#define BBS_TYPE_BEV 0x80
#define BBS_TYPE_UNKNOWN 0xFF

// ---- End nodes ----------------------------------------------------------------------------

// End of the whole path, and end of one instance of a multi-instance path.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

#pragma pack(pop)
