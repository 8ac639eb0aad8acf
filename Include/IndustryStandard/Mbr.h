// Master boot record: the legacy partition table in the first block of a disk. Multi-byte
// fields of a partition record are byte arrays because the record is unaligned.
#pragma once
#include <Base.h>

#define MBR_SIGNATURE 0xAA55
#define MBR_SIZE 512
#define MAX_MBR_PARTITIONS 4

// Partition types (OSIndicator) the firmware acts on.
#define EXTENDED_DOS_PARTITION 0x05
#define EXTENDED_WINDOWS_PARTITION 0x0F
#define PMBR_GPT_PARTITION 0xEE
#define EFI_PARTITION 0xEF

#pragma pack(push, 1)

struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(OFFSET_OF(MBR_PARTITION_RECORD, StartingLBA) == 8);
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  UINT16 Signature;
};
static_assert(OFFSET_OF(MASTER_BOOT_RECORD, UniqueMbrSignature) == 440);
static_assert(OFFSET_OF(MASTER_BOOT_RECORD, Partition) == 446);
static_assert(OFFSET_OF(MASTER_BOOT_RECORD, Signature) == 510);
static_assert(sizeof(MASTER_BOOT_RECORD) == 512);

#pragma pack(pop)
