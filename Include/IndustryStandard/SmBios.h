// SMBIOS: the entry point structures (2.x and 3.0), the structure header and the structures
// the firmware reads (BIOS, system, processor, memory device, memory array mapped address).
// Strings are referenced by number (1-based) into the string set after the formatted area;
// the set ends with two NUL bytes.
#pragma once
#include <Uefi/UefiBaseType.h>

typedef UINT8 SMBIOS_TABLE_STRING;
typedef UINT8 SMBIOS_TYPE;
typedef UINT16 SMBIOS_HANDLE;

// Structure types.
#define SMBIOS_TYPE_BIOS_INFORMATION 0
#define SMBIOS_TYPE_SYSTEM_INFORMATION 1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION 2
#define SMBIOS_TYPE_SYSTEM_ENCLOSURE 3
#define SMBIOS_TYPE_PROCESSOR_INFORMATION 4
#define SMBIOS_TYPE_CACHE_INFORMATION 7
#define SMBIOS_TYPE_SYSTEM_SLOTS 9
#define SMBIOS_TYPE_OEM_STRINGS 11
#define SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION 13
#define SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY 16
#define SMBIOS_TYPE_MEMORY_DEVICE 17
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS 19
#define SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION 32
#define SMBIOS_TYPE_INACTIVE 126
#define SMBIOS_TYPE_END_OF_TABLE 127

#pragma pack(push, 1)

// 2.x entry point, found by its "_SM_" anchor.
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 16);
static_assert(OFFSET_OF(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24);
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);

// 3.0 (64-bit) entry point, found by its "_SM3_" anchor.
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 12);
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);

// Header of every structure; Length covers the formatted area only, not the strings.
struct SMBIOS_STRUCTURE {
  SMBIOS_TYPE Type;
  UINT8 Length;
  SMBIOS_HANDLE Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);

// Type 0: BIOS information.
struct SMBIOS_TABLE_TYPE0 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Vendor;
  SMBIOS_TABLE_STRING BiosVersion;
  UINT16 BiosSegment;
  SMBIOS_TABLE_STRING BiosReleaseDate;
  UINT8 BiosSize;
  UINT64 BiosCharacteristics;
  UINT8 BIOSCharacteristicsExtensionBytes[2];
  UINT8 SystemBiosMajorRelease;
  UINT8 SystemBiosMinorRelease;
  UINT8 EmbeddedControllerFirmwareMajorRelease;
  UINT8 EmbeddedControllerFirmwareMinorRelease;
  UINT16 ExtendedBiosSize;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 10);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease) == 20);
static_assert(sizeof(SMBIOS_TABLE_TYPE0) == 26);

// Type 1: system information.
struct SMBIOS_TABLE_TYPE1 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  EFI_GUID Uuid;
  UINT8 WakeUpType;
  SMBIOS_TABLE_STRING SKUNumber;
  SMBIOS_TABLE_STRING Family;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE1, Uuid) == 8);
static_assert(sizeof(SMBIOS_TABLE_TYPE1) == 27);

// Type 4: processor information.
struct SMBIOS_TABLE_TYPE4 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Socket;
  UINT8 ProcessorType;
  UINT8 ProcessorFamily;
  SMBIOS_TABLE_STRING ProcessorManufacturer;
  UINT8 ProcessorId[8];
  SMBIOS_TABLE_STRING ProcessorVersion;
  UINT8 Voltage;
  UINT16 ExternalClock;
  UINT16 MaxSpeed;
  UINT16 CurrentSpeed;
  UINT8 Status;
  UINT8 ProcessorUpgrade;
  UINT16 L1CacheHandle;
  UINT16 L2CacheHandle;
  UINT16 L3CacheHandle;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 CoreCount;
  UINT8 EnabledCoreCount;
  UINT8 ThreadCount;
  UINT16 ProcessorCharacteristics;
  UINT16 ProcessorFamily2;
  UINT16 CoreCount2;
  UINT16 EnabledCoreCount2;
  UINT16 ThreadCount2;
  UINT16 ThreadEnabled;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ProcessorVersion) == 16);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, MaxSpeed) == 20);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, CoreCount) == 35);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE4, ProcessorFamily2) == 40);
static_assert(sizeof(SMBIOS_TABLE_TYPE4) == 50);

// Type 17: memory device. Size is in MiB (KiB when bit 15 is set); 0x7FFF means ExtendedSize.
struct SMBIOS_TABLE_TYPE17 {
  SMBIOS_STRUCTURE Hdr;
  UINT16 MemoryArrayHandle;
  UINT16 MemoryErrorInformationHandle;
  UINT16 TotalWidth;
  UINT16 DataWidth;
  UINT16 Size;
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_TABLE_STRING DeviceLocator;
  SMBIOS_TABLE_STRING BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize;
  UINT16 ConfiguredMemoryClockSpeed;
  UINT16 MinimumVoltage;
  UINT16 MaximumVoltage;
  UINT16 ConfiguredVoltage;
  UINT8 MemoryTechnology;
  UINT16 MemoryOperatingModeCapability;
  SMBIOS_TABLE_STRING FirmwareVersion;
  UINT16 ModuleManufacturerID;
  UINT16 ModuleProductID;
  UINT16 MemorySubsystemControllerManufacturerID;
  UINT16 MemorySubsystemControllerProductID;
  UINT64 NonVolatileSize;
  UINT64 VolatileSize;
  UINT64 CacheSize;
  UINT64 LogicalSize;
  UINT32 ExtendedSpeed;
  UINT32 ExtendedConfiguredMemorySpeed;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, Size) == 12);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, MemoryType) == 18);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, ExtendedSize) == 28);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, MemoryTechnology) == 40);
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE17, NonVolatileSize) == 52);
static_assert(sizeof(SMBIOS_TABLE_TYPE17) == 92);

// Type 19: memory array mapped address. Addresses are in KiB; 0xFFFFFFFF means the extended
// (byte) addresses apply.
struct SMBIOS_TABLE_TYPE19 {
  SMBIOS_STRUCTURE Hdr;
  UINT32 StartingAddress;
  UINT32 EndingAddress;
  UINT16 MemoryArrayHandle;
  UINT8 PartitionWidth;
  UINT64 ExtendedStartingAddress;
  UINT64 ExtendedEndingAddress;
};
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE19, ExtendedStartingAddress) == 15);
static_assert(sizeof(SMBIOS_TABLE_TYPE19) == 31);

#pragma pack(pop)

// Pointers to any structure, as a table walker sees them.
union SMBIOS_STRUCTURE_POINTER {
  SMBIOS_STRUCTURE *Hdr;
  SMBIOS_TABLE_TYPE0 *Type0;
  SMBIOS_TABLE_TYPE1 *Type1;
  SMBIOS_TABLE_TYPE4 *Type4;
  SMBIOS_TABLE_TYPE17 *Type17;
  SMBIOS_TABLE_TYPE19 *Type19;
  UINT8 *Raw;
};
