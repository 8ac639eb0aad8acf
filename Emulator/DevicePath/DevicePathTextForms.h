// Tables shared by the to-text and from-text conversions: the node kinds whose text depends on a
// value (an ACPI _HID, a USB class, a vendor GUID, a RAM-disk type) and the names they take.
#pragma once

#include <array>
#include <cstdint>

using GuidBytes = std::array<uint8_t, 16>;

// The 16 bytes of a GUID written in registry format as its fields (Data1..Data3 little-endian).
constexpr GuidBytes MakeGuid(uint32_t Data1, uint16_t Data2, uint16_t Data3, std::array<uint8_t, 8> Data4) {
  return {uint8_t(Data1),
          uint8_t(Data1 >> 8),
          uint8_t(Data1 >> 16),
          uint8_t(Data1 >> 24),
          uint8_t(Data2),
          uint8_t(Data2 >> 8),
          uint8_t(Data3),
          uint8_t(Data3 >> 8),
          Data4[0],
          Data4[1],
          Data4[2],
          Data4[3],
          Data4[4],
          Data4[5],
          Data4[6],
          Data4[7]};
}

// Compressed EISA identifiers of the ACPI devices that have a text form of their own.
constexpr uint32_t EisaId(char A, char B, char C, uint16_t Product) {
  return uint32_t((A - '@') << 10 | (B - '@') << 5 | (C - '@')) | uint32_t(Product) << 16;
}
inline constexpr uint32_t AcpiPciRootHid = EisaId('P', 'N', 'P', 0x0A03);
inline constexpr uint32_t AcpiPcieRootHid = EisaId('P', 'N', 'P', 0x0A08);
static_assert(AcpiPciRootHid == 0x0A0341D0);

struct AcpiShortForm {
  uint32_t Hid;
  const char *Name;
};
inline constexpr AcpiShortForm AcpiShortForms[] = {
    {AcpiPciRootHid, "PciRoot"},
    {AcpiPcieRootHid, "PcieRoot"},
    {EisaId('P', 'N', 'P', 0x0604), "Floppy"},
    {EisaId('P', 'N', 'P', 0x0301), "Keyboard"},
    {EisaId('P', 'N', 'P', 0x0501), "Serial"},
    {EisaId('P', 'N', 'P', 0x0401), "ParallelPort"},
};

// USB class nodes with a name of their own: by class, and for the application-specific class
// 0xFE by sub-class too (those forms have no sub-class argument).
struct UsbClassForm {
  uint8_t Class;
  bool MatchSubClass;
  uint8_t SubClass;
  const char *Name;
};
inline constexpr UsbClassForm UsbClassForms[] = {
    {0x01, false, 0, "UsbAudio"},
    {0x02, false, 0, "UsbCDCControl"},
    {0x03, false, 0, "UsbHID"},
    {0x06, false, 0, "UsbImage"},
    {0x07, false, 0, "UsbPrinter"},
    {0x08, false, 0, "UsbMassStorage"},
    {0x09, false, 0, "UsbHub"},
    {0x0A, false, 0, "UsbCDCData"},
    {0x0B, false, 0, "UsbSmartCard"},
    {0x0E, false, 0, "UsbVideo"},
    {0xDC, false, 0, "UsbDiagnostic"},
    {0xE0, false, 0, "UsbWireless"},
    {0xFE, true, 1, "UsbDeviceFirmwareUpdate"},
    {0xFE, true, 2, "UsbIrdaBridge"},
    {0xFE, true, 3, "UsbTestAndMeasurement"},
};

// Messaging vendor nodes without data that name a terminal type or the debug port.
struct TerminalForm {
  GuidBytes Guid;
  const char *Name;
};
inline constexpr TerminalForm TerminalForms[] = {
    {MakeGuid(0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}), "VenPcAnsi"},
    {MakeGuid(0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}), "VenVt100"},
    {MakeGuid(0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}), "VenVt100Plus"},
    {MakeGuid(0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}), "VenUtf8"},
    {MakeGuid(0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}), "DebugPort"},
};

inline constexpr GuidBytes UartFlowControlGuid =
    MakeGuid(0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4});
inline constexpr GuidBytes SasGuid =
    MakeGuid(0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D});

// RAM-disk type GUIDs with a text form of their own.
struct RamDiskForm {
  GuidBytes Guid;
  const char *Name;
};
inline constexpr RamDiskForm RamDiskForms[] = {
    {MakeGuid(0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}), "VirtualDisk"},
    {MakeGuid(0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}), "VirtualCD"},
    {MakeGuid(0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}), "PersistentVirtualDisk"},
    {MakeGuid(0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}), "PersistentVirtualCD"},
};

// BBS device types 1..6 by name; other types are shown as numbers.
inline constexpr const char *BbsTypeNames[] = {nullptr, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
