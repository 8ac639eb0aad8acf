// PCI configuration space: the common header, the type 0 (device) and type 1 (bridge) headers,
// register offsets and the class codes the firmware classifies devices by.
#pragma once
#include <Base.h>

// Register offsets.
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_PRIMARY_STATUS_OFFSET 0x06
#define PCI_REVISION_ID_OFFSET 0x08
// The class code starts at an odd offset, so it is usually taken from the 32-bit register at 0x08,
// where the revision is the low byte. A value of 0x01080201 there means revision 0x01, interface
// 0x02, subclass 0x08 and base class 0x01.
#define PCI_CLASSCODE_OFFSET 0x09
#define PCI_CACHELINE_SIZE_OFFSET 0x0C
#define PCI_LATENCY_TIMER_OFFSET 0x0D
#define PCI_HEADER_TYPE_OFFSET 0x0E
#define PCI_BIST_OFFSET 0x0F
// BAR n is at 0x10 + 4 * n, which puts the sixth BAR of a device at 0x24. A bridge has only two,
// because its bus numbers start at 0x18.
#define PCI_BASE_ADDRESSREG_OFFSET 0x10
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SUBSYSTEM_ID_OFFSET 0x2E
// Holds for type 0 headers only; a bridge keeps its expansion ROM register at 0x38, as
// PCI_BRIDGE_CONTROL_REGISTER shows.
#define PCI_EXPANSION_ROM_BASE 0x30
#define PCI_CAPBILITY_POINTER_OFFSET 0x34
#define PCI_INT_LINE_OFFSET 0x3C
#define PCI_INT_PIN_OFFSET 0x3D
#define PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET 0x18
#define PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET 0x19
#define PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET 0x1A
// An exclusive limit: conventional configuration space is 256 bytes, so the last valid offset is
// 0xFF.
#define PCI_MAX_CONFIG_OFFSET 0x100

// Header types (bits 0..6 of the header type register) and the multi-function bit.
#define HEADER_TYPE_DEVICE 0x00
#define HEADER_TYPE_PCI_TO_PCI_BRIDGE 0x01
#define HEADER_TYPE_CARDBUS_BRIDGE 0x02
#define HEADER_TYPE_MULTI_FUNCTION 0x80
// Mask that drops the multi-function bit before the layout is compared. A register value of 0x81
// gives 0x01, a PCI-to-PCI bridge, while 0x81 & 0x80 shows that the device has several functions.
#define HEADER_LAYOUT_CODE 0x7F

// Command register bits.
#define EFI_PCI_COMMAND_IO_SPACE 0x0001
#define EFI_PCI_COMMAND_MEMORY_SPACE 0x0002
#define EFI_PCI_COMMAND_BUS_MASTER 0x0004

// Base classes.
#define PCI_CLASS_OLD 0x00
#define PCI_CLASS_MASS_STORAGE 0x01
#define PCI_CLASS_NETWORK 0x02
#define PCI_CLASS_DISPLAY 0x03
#define PCI_CLASS_MEDIA 0x04
#define PCI_CLASS_MEMORY_CONTROLLER 0x05
#define PCI_CLASS_BRIDGE 0x06
#define PCI_CLASS_SCC 0x07
#define PCI_CLASS_SYSTEM_PERIPHERAL 0x08
#define PCI_CLASS_INPUT_DEVICE 0x09
#define PCI_CLASS_DOCKING_STATION 0x0A
#define PCI_CLASS_PROCESSOR 0x0B
#define PCI_CLASS_SERIAL 0x0C
#define PCI_CLASS_WIRELESS 0x0D
#define PCI_CLASS_INTELLIGENT_IO 0x0E
#define PCI_CLASS_SATELLITE 0x0F
#define PCI_CLASS_ENCRYPTION 0x10
#define PCI_CLASS_DPIO 0x11

// Mass storage subclasses and programming interfaces.
#define PCI_CLASS_MASS_STORAGE_SCSI 0x00
#define PCI_CLASS_MASS_STORAGE_IDE 0x01
#define PCI_CLASS_MASS_STORAGE_FLOPPY 0x02
#define PCI_CLASS_MASS_STORAGE_IPI 0x03
#define PCI_CLASS_MASS_STORAGE_RAID 0x04
#define PCI_CLASS_MASS_STORAGE_ATA 0x05
#define PCI_CLASS_MASS_STORAGE_SATADPA 0x06
#define PCI_CLASS_MASS_STORAGE_SAS 0x07
#define PCI_CLASS_MASS_STORAGE_SOLID_STATE 0x08
#define PCI_CLASS_MASS_STORAGE_OTHER 0x80
// An interface value has a meaning only together with its subclass: 0x01 is AHCI under SATADPA but
// NVMHCI under SOLID_STATE.
#define PCI_IF_MASS_STORAGE_AHCI 0x01
#define PCI_IF_MASS_STORAGE_SOLID_STATE_NVMHCI 0x01
#define PCI_IF_MASS_STORAGE_SOLID_STATE_ENTERPRISE_NVMHCI 0x02

// Network subclasses.
#define PCI_CLASS_NETWORK_ETHERNET 0x00
#define PCI_CLASS_NETWORK_TOKENRING 0x01
#define PCI_CLASS_NETWORK_FDDI 0x02
#define PCI_CLASS_NETWORK_ATM 0x03
#define PCI_CLASS_NETWORK_ISDN 0x04
#define PCI_CLASS_NETWORK_OTHER 0x80

// Display subclasses.
#define PCI_CLASS_DISPLAY_VGA 0x00
#define PCI_IF_VGA_VGA 0x00
#define PCI_IF_VGA_8514 0x01
#define PCI_CLASS_DISPLAY_XGA 0x01
#define PCI_CLASS_DISPLAY_3D 0x02
#define PCI_CLASS_DISPLAY_OTHER 0x80

// Bridge subclasses.
#define PCI_CLASS_BRIDGE_HOST 0x00
#define PCI_CLASS_BRIDGE_ISA 0x01
#define PCI_CLASS_BRIDGE_EISA 0x02
#define PCI_CLASS_BRIDGE_MCA 0x03
#define PCI_CLASS_BRIDGE_P2P 0x04
#define PCI_CLASS_BRIDGE_PCMCIA 0x05
#define PCI_CLASS_BRIDGE_NUBUS 0x06
#define PCI_CLASS_BRIDGE_CARDBUS 0x07
#define PCI_CLASS_BRIDGE_RACEWAY 0x08
#define PCI_CLASS_BRIDGE_OTHER 0x80

// Simple communication controller subclasses.
#define PCI_CLASS_SCC_SERIAL 0x00
#define PCI_CLASS_SCC_PARALLEL 0x01
#define PCI_CLASS_SCC_MULTIPORT_SERIAL 0x02
#define PCI_CLASS_SCC_MODEM 0x03
#define PCI_CLASS_SCC_OTHER 0x80
#define PCI_IF_16550 0x02

// Serial bus subclasses and USB programming interfaces.
#define PCI_CLASS_SERIAL_FIREWIRE 0x00
#define PCI_CLASS_SERIAL_ACCESS_BUS 0x01
#define PCI_CLASS_SERIAL_SSA 0x02
#define PCI_CLASS_SERIAL_USB 0x03
#define PCI_CLASS_SERIAL_FIBRECHANNEL 0x04
#define PCI_CLASS_SERIAL_SMB 0x05
#define PCI_IF_UHCI 0x00
#define PCI_IF_OHCI 0x10
#define PCI_IF_EHCI 0x20
#define PCI_IF_XHCI 0x30
#define PCI_IF_USB_DEVICE 0xFE

#pragma pack(push, 1)

// The first 16 bytes, common to every header type. ClassCode[0] is the programming interface,
// ClassCode[1] the subclass, ClassCode[2] the base class.
struct PCI_DEVICE_INDEPENDENT_REGION {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionID;
  // Stored lowest byte first, so a VGA controller reads as { 0x00, 0x00, 0x03 }.
  UINT8 ClassCode[3];
  UINT8 CacheLineSize;
  UINT8 LatencyTimer;
  // Selects which structure describes the 48 bytes after this region. Mask it with
  // HEADER_LAYOUT_CODE before comparing.
  UINT8 HeaderType;
  UINT8 BIST;
};
static_assert(OFFSET_OF(PCI_DEVICE_INDEPENDENT_REGION, ClassCode) == PCI_CLASSCODE_OFFSET);
static_assert(OFFSET_OF(PCI_DEVICE_INDEPENDENT_REGION, HeaderType) == PCI_HEADER_TYPE_OFFSET);
static_assert(sizeof(PCI_DEVICE_INDEPENDENT_REGION) == 16);

// Rest of a type 0 header.
struct PCI_DEVICE_HEADER_TYPE_REGION {
  UINT32 Bar[6];
  UINT32 CISPtr;
  UINT16 SubsystemVendorID;
  UINT16 SubsystemID;
  UINT32 ExpansionRomBar;
  UINT8 CapabilityPtr;
  UINT8 Reserved1[3];
  UINT32 Reserved2;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT8 MinGnt;
  UINT8 MaxLat;
};
static_assert(sizeof(PCI_DEVICE_HEADER_TYPE_REGION) == 48);

// Type 0 (device) header.
struct PCI_TYPE00 {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION Device;
};
// These asserts tie the structure to the register offsets above, so access by field and access by
// offset cannot drift apart.
static_assert(OFFSET_OF(PCI_TYPE00, Device.SubsystemVendorID) == PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
static_assert(OFFSET_OF(PCI_TYPE00, Device.CapabilityPtr) == PCI_CAPBILITY_POINTER_OFFSET);
static_assert(OFFSET_OF(PCI_TYPE00, Device.InterruptLine) == PCI_INT_LINE_OFFSET);
static_assert(sizeof(PCI_TYPE00) == 64);

// Rest of a type 1 (PCI-to-PCI bridge) header.
struct PCI_BRIDGE_CONTROL_REGISTER {
  UINT32 Bar[2];
  UINT8 PrimaryBus;
  UINT8 SecondaryBus;
  UINT8 SubordinateBus;
  UINT8 SecondaryLatencyTimer;
  UINT8 IoBase;
  UINT8 IoLimit;
  UINT16 SecondaryStatus;
  // The upper 12 bits of base and limit are address bits 20..31, so the window has 1 MiB
  // granularity and the limit covers its whole last MiB. Base 0xE000 and limit 0xE010 span
  // 0xE0000000 to 0xE01FFFFF.
  UINT16 MemoryBase;
  UINT16 MemoryLimit;
  UINT16 PrefetchableMemoryBase;
  UINT16 PrefetchableMemoryLimit;
  UINT32 PrefetchableBaseUpper32;
  UINT32 PrefetchableLimitUpper32;
  UINT16 IoBaseUpper16;
  UINT16 IoLimitUpper16;
  UINT8 CapabilityPtr;
  UINT8 Reserved[3];
  UINT32 ExpansionRomBAR;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT16 BridgeControl;
};
static_assert(sizeof(PCI_BRIDGE_CONTROL_REGISTER) == 48);

// Type 1 (bridge) header.
struct PCI_TYPE01 {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_BRIDGE_CONTROL_REGISTER Bridge;
};
static_assert(OFFSET_OF(PCI_TYPE01, Bridge.PrimaryBus) == PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET);
static_assert(OFFSET_OF(PCI_TYPE01, Bridge.CapabilityPtr) == PCI_CAPBILITY_POINTER_OFFSET);
static_assert(sizeof(PCI_TYPE01) == 64);

// Lets one 64-byte buffer be viewed as either header. Hdr lies at the same place in both members,
// so HeaderType can be read first to decide which view applies.
union PCI_TYPE_GENERIC {
  PCI_TYPE00 Device;
  PCI_TYPE01 Bridge;
};
static_assert(sizeof(PCI_TYPE_GENERIC) == 64);

#pragma pack(pop)

// Class tests on a header.
inline constexpr BOOLEAN IsPciClass(const PCI_TYPE00 &Pci, UINT8 BaseClass, UINT8 SubClass) {
  // Looks only at the shared first 16 bytes, so the result also holds for a bridge header viewed
  // as PCI_TYPE00. The programming interface is not compared.
  return (Pci.Hdr.ClassCode[2] == BaseClass && Pci.Hdr.ClassCode[1] == SubClass) ? TRUE : FALSE;
}
// Tests the class code, not HeaderType, and accepts only PCI-to-PCI bridges: host, ISA and CardBus
// bridges give FALSE.
inline constexpr BOOLEAN IsPciBridge(const PCI_TYPE00 &Pci) {
  return IsPciClass(Pci, PCI_CLASS_BRIDGE, PCI_CLASS_BRIDGE_P2P);
}
// Also requires the VGA programming interface, so an 8514-compatible controller (interface 0x01)
// gives FALSE, as does a 3D controller (subclass 0x02).
inline constexpr BOOLEAN IsPciVga(const PCI_TYPE00 &Pci) {
  return (IsPciClass(Pci, PCI_CLASS_DISPLAY, PCI_CLASS_DISPLAY_VGA) && Pci.Hdr.ClassCode[0] == PCI_IF_VGA_VGA) ? TRUE
                                                                                                               : FALSE;
}
