// ACPI: the root system description pointer, the common table header and the tables a minimal
// x64 table set holds (extended system description table, fixed ACPI description table, firmware
// ACPI control structure, multiple APIC description table and its processor and I/O APIC
// entries). All fields are little endian and packed; every table's bytes sum to zero.
#pragma once
#include <Uefi/UefiBaseType.h>

#pragma pack(push, 1)

// Root system description pointer, revision 2: "RSD PTR ", a checksum over the first 20 bytes
// (the revision-0 part) and an extended checksum over all Length bytes.
struct EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(OFFSET_OF(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16);
static_assert(OFFSET_OF(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);

#define EFI_ACPI_RSDP_SIGNATURE 0x2052545020445352ULL  // "RSD PTR "
#define EFI_ACPI_RSDP_REVISION 2
#define EFI_ACPI_RSDP_CHECKSUM_LENGTH 20

// The header every description table starts with; Length covers the whole table.
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);

// Table signatures, as the four ASCII characters read little endian.
#define EFI_ACPI_XSDT_SIGNATURE 0x54445358U  // "XSDT"
#define EFI_ACPI_RSDT_SIGNATURE 0x54445352U  // "RSDT"
#define EFI_ACPI_FADT_SIGNATURE 0x50434146U  // "FACP"
#define EFI_ACPI_DSDT_SIGNATURE 0x54445344U  // "DSDT"
#define EFI_ACPI_FACS_SIGNATURE 0x53434146U  // "FACS"
#define EFI_ACPI_MADT_SIGNATURE 0x43495041U  // "APIC"

// Generic address structure: a register in an address space (0 memory, 1 system I/O).
struct EFI_ACPI_GENERIC_ADDRESS_STRUCTURE {
  UINT8 AddressSpaceId;
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  UINT64 Address;
};
static_assert(sizeof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12);

// Fixed ACPI description table, revision 6 (276 bytes).
struct EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 Reserved0;
  UINT8 PreferredPmProfile;
  UINT16 SciInt;
  UINT32 SmiCmd;
  UINT8 AcpiEnable;
  UINT8 AcpiDisable;
  UINT8 S4BiosReq;
  UINT8 PstateCnt;
  UINT32 Pm1aEvtBlk;
  UINT32 Pm1bEvtBlk;
  UINT32 Pm1aCntBlk;
  UINT32 Pm1bCntBlk;
  UINT32 Pm2CntBlk;
  UINT32 PmTmrBlk;
  UINT32 Gpe0Blk;
  UINT32 Gpe1Blk;
  UINT8 Pm1EvtLen;
  UINT8 Pm1CntLen;
  UINT8 Pm2CntLen;
  UINT8 PmTmrLen;
  UINT8 Gpe0BlkLen;
  UINT8 Gpe1BlkLen;
  UINT8 Gpe1Base;
  UINT8 CstCnt;
  UINT16 PLvl2Lat;
  UINT16 PLvl3Lat;
  UINT16 FlushSize;
  UINT16 FlushStride;
  UINT8 DutyOffset;
  UINT8 DutyWidth;
  UINT8 DayAlrm;
  UINT8 MonAlrm;
  UINT8 Century;
  UINT16 IaPcBootArch;
  UINT8 Reserved1;
  UINT32 Flags;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE ResetReg;
  UINT8 ResetValue;
  UINT16 ArmBootArch;
  UINT8 MinorVersion;
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm2CntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPmTmrBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe0Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe1Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SleepControlReg;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SleepStatusReg;
  UINT64 HypervisorVendorIdentity;
};
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl) == 36);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Pm1aEvtBlk) == 56);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, IaPcBootArch) == 109);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Flags) == 112);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ResetReg) == 116);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, MinorVersion) == 131);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl) == 132);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt) == 140);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SleepControlReg) == 244);
static_assert(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, HypervisorVendorIdentity) == 268);
static_assert(sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE) == 276);

#define EFI_ACPI_FADT_REVISION 6
#define EFI_ACPI_FADT_MINOR_REVISION 3
// Flags: WBINVD works, and the platform is hardware-reduced (no fixed PM register blocks, no
// SCI, no legacy sleep registers).
#define EFI_ACPI_FADT_WBINVD 0x00000001U
#define EFI_ACPI_FADT_HW_REDUCED_ACPI 0x00100000U
// IA-PC boot architecture flags: no 8042 keyboard controller, no CMOS RTC.
#define EFI_ACPI_IA_PC_8042 0x0002U
#define EFI_ACPI_IA_PC_CMOS_RTC_NOT_PRESENT 0x0020U

// Firmware ACPI control structure: no header checksum; 64-byte aligned.
struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(OFFSET_OF(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24);
static_assert(OFFSET_OF(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);

#define EFI_ACPI_FACS_VERSION 2

// Multiple APIC description table: its fixed part, followed by interrupt controller entries.
struct EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 LocalApicAddress;
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) == 44);

#define EFI_ACPI_MADT_REVISION 5
#define EFI_ACPI_MADT_PCAT_COMPAT 0x00000001U  // dual 8259 controllers present

#define EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC 0
#define EFI_ACPI_MADT_IO_APIC 1
#define EFI_ACPI_MADT_LOCAL_APIC_ENABLED 0x00000001U

struct EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 AcpiProcessorUid;
  UINT8 ApicId;
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) == 8);

struct EFI_ACPI_IO_APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  UINT32 IoApicAddress;
  UINT32 GlobalSystemInterruptBase;
};
static_assert(sizeof(EFI_ACPI_IO_APIC_STRUCTURE) == 12);

#pragma pack(pop)
