// Block I/O protocol: block reads and writes of a medium or a partition, and the medium's
// description.
#pragma once
#include <Uefi/UefiBaseType.h>

inline constinit EFI_GUID gEfiBlockIoProtocolGuid = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Declared ahead of its definition because the function types below take a pointer to it.
struct EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000ULL
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001ULL
// Evaluates to 0x0002001F, above revision 2 (0x00020001), so a numeric "at least" comparison on
// Revision works.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 ((2ULL << 16) | 31ULL)
#define EFI_BLOCK_IO_INTERFACE_REVISION EFI_BLOCK_IO_PROTOCOL_REVISION

// The medium behind the interface. The last three members exist from revision 2 on.
struct EFI_BLOCK_IO_MEDIA {
  // Callers pass this value back to ReadBlocks and WriteBlocks; a stale one is refused after the
  // medium has changed.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  // Transfers are whole blocks, so BufferSize must be a multiple of this. The five BOOLEANs end at
  // byte 8, and three bytes of padding bring this member to 12.
  UINT32 BlockSize;
  UINT32 IoAlign;
  // An address, not a count: 2047 with 512-byte blocks means 2048 blocks, or 1 MiB.
  EFI_LBA LastBlock;
  // Check Revision before reading from here on.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, LogicalPartition) == 6);
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                            VOID *Buffer);
// Needed after writes when WriteCaching is set, as data may still be in the device's cache.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
