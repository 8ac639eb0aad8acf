// GUID partition table: the header in block 1 (and its backup in the last block) and the
// partition entries it points at, with the partition type GUIDs the firmware knows.
#pragma once
#include <Uefi/UefiSpec.h>

// "EFI PART"
#define EFI_PTAB_HEADER_ID SIGNATURE_64('E', 'F', 'I', ' ', 'P', 'A', 'R', 'T')
#define PRIMARY_PART_HEADER_LBA 1

// Partition attribute bits.
#define EFI_PART_REQUIRED_TO_FUNCTION 0x0000000000000001ULL
#define EFI_PART_NO_BLOCK_IO_PROTOCOL 0x0000000000000002ULL
#define EFI_PART_LEGACY_BIOS_BOOTABLE 0x0000000000000004ULL

inline constinit EFI_GUID gEfiPartTypeUnusedGuid = {
    0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
inline constinit EFI_GUID gEfiPartTypeSystemPartGuid = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
inline constinit EFI_GUID gEfiPartTypeLegacyMbrGuid = {
    0x024DEE41, 0x33E7, 0x11D3, {0x9D, 0x69, 0x00, 0x08, 0xC7, 0x81, 0xF3, 0x9F}};

#pragma pack(push, 1)

// Partition table header; Header.HeaderSize is 92, the CRC covers that many bytes.
struct EFI_PARTITION_TABLE_HEADER {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
};
static_assert(OFFSET_OF(EFI_PARTITION_TABLE_HEADER, MyLBA) == 24);
static_assert(OFFSET_OF(EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56);
static_assert(OFFSET_OF(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72);
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == 92);

// One partition entry (SizeOfPartitionEntry may be larger; the rest is reserved).
struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(OFFSET_OF(EFI_PARTITION_ENTRY, StartingLBA) == 32);
static_assert(OFFSET_OF(EFI_PARTITION_ENTRY, PartitionName) == 56);
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);

#pragma pack(pop)
