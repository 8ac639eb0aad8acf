// Finding the partitions of a disk: a GUID partition table (protective MBR, primary header
// with header and entry-array CRCs, the backup header in the last block when the primary is
// damaged) or an MBR with primary and extended (chained) partitions.
//
// The blocks are outside input. A table that is present but damaged (bad CRCs in both headers,
// entries outside the usable blocks or past the disk, overlapping entries, an extended chain
// that loops or leaves its container) gives EFI_VOLUME_CORRUPTED and no partitions at all.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Emulator::Storage {

struct PartitionInfo {
  uint32_t Number = 0;  // GPT: entry index + 1; MBR: 1-4 primary, 5 on logical
  uint64_t StartLba = 0;
  uint64_t Blocks = 0;
  uint8_t MbrType = 0;  // MBR_TYPE_PCAT or MBR_TYPE_EFI_PARTITION_TABLE_HEADER
  uint8_t SignatureType = 0;
  uint8_t Signature[16]{};  // unique partition GUID, or the MBR disk signature in the first 4 bytes
  EFI_GUID TypeGuid{};      // GPT partition type
  uint8_t OsType = 0;       // MBR partition type byte
  bool SystemPartition = false;
};

// Reads Count blocks from Lba into Bytes (Bytes.size() == Count * block size).
using BlockReader = std::function<EFI_STATUS(uint64_t Lba, std::span<uint8_t> Bytes)>;

// EFI_SUCCESS with at least one partition, EFI_NOT_FOUND when the disk holds no partition
// table, EFI_VOLUME_CORRUPTED for a damaged one, or the reader's error.
EFI_STATUS FindPartitions(const BlockReader &Read, uint32_t BlockSize, uint64_t LastBlock,
                          std::vector<PartitionInfo> &Partitions);

// The hard-drive media node (type 4, sub-type 1) naming Partition: number, start, size,
// signature and their types. No end node follows it.
std::vector<uint8_t> HardDriveNode(const PartitionInfo &Partition);

}  // namespace Emulator::Storage
