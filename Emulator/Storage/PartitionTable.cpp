// GPT and MBR parsing with every field checked before it is used.
#include "Storage/PartitionTable.h"

#include "Core/LittleEndian.h"
#include "Core/Platform.h"

#include <IndustryStandard/Mbr.h>
#include <Protocol/DevicePath.h>
#include <Uefi/UefiGpt.h>

#include <algorithm>
#include <cstring>

namespace Emulator::Storage {

namespace {

// Upper bound on the entry array a header may describe; real tables use 16 KiB.
constexpr uint64_t MaxEntryArrayBytes = 1u << 20;
// Upper bound on logical partitions in one extended partition.
constexpr unsigned MaxLogicalPartitions = 128;

// A 32-bit field of an MBR partition record, kept as four little-endian bytes.
uint32_t Get32(const UINT8 (&Field)[4]) { return LittleEndian::Reader(Field).U32(0); }

// Used twice: ReadMbr keeps containers out of the reported partitions with it, and ReadExtended
// takes a link of any other type as the end of the chain.
bool IsExtended(uint8_t Type) {
  return Type == EXTENDED_DOS_PARTITION || Type == EXTENDED_WINDOWS_PARTITION || Type == 0x85;
}

// Both ranges are half-open, so neighbours do not collide: blocks 34 to 43 (start 34, count 10)
// and a partition starting at 44 give 44 < 44, which is false. Callers add only partitions with at
// least one block.
bool Overlap(const PartitionInfo &A, const PartitionInfo &B) {
  return A.StartLba < B.StartLba + B.Blocks && B.StartLba < A.StartLba + A.Blocks;
}

// Compares each pair once. MaxEntryArrayBytes and the 128-byte minimum entry keep a GPT list to
// 8192 partitions, about 33 million comparisons at worst.
bool AnyOverlap(const std::vector<PartitionInfo> &List) {
  for (size_t I = 0; I < List.size(); ++I)
    for (size_t J = I + 1; J < List.size(); ++J)
      if (Overlap(List[I], List[J])) return true;
  return false;
}

// Checks a GPT header read from HeaderLba and loads its entries. False when anything is off.
bool ReadGpt(const BlockReader &Read, uint32_t BlockSize, uint64_t LastBlock, uint64_t HeaderLba,
             std::vector<PartitionInfo> &Out) {
  // FindPartitions passes the same list for the primary and the backup attempt, so entries
  // gathered before a failure in the first must not survive into the second.
  Out.clear();
  std::vector<uint8_t> Block(BlockSize);
  if (EFI_ERROR(Read(HeaderLba, Block))) return false;
  EFI_PARTITION_TABLE_HEADER Header;
  std::memcpy(&Header, Block.data(), sizeof(Header));
  if (Header.Header.Signature != EFI_PTAB_HEADER_ID || Header.Header.HeaderSize < sizeof(Header) ||
      Header.Header.HeaderSize > BlockSize)
    return false;
  // The CRC covers HeaderSize bytes with the CRC field itself taken as zero.
  const uint32_t Stored = Header.Header.CRC32;
  // Only the block buffer is altered. Header was copied out earlier and Stored taken from it, so
  // the comparison below still has the value from the disk.
  std::memset(Block.data() + OFFSET_OF(EFI_TABLE_HEADER, CRC32), 0, sizeof(uint32_t));
  if (Crc32(std::span(Block).first(Header.Header.HeaderSize)) != Stored) return false;
  // The header must name the block it was read from, so a primary header copied to the last block
  // does not pass as the backup.
  if (Header.MyLBA != HeaderLba || Header.FirstUsableLBA > Header.LastUsableLBA || Header.LastUsableLBA > LastBlock ||
      Header.AlternateLBA > LastBlock)
    return false;
  const uint32_t EntrySize = Header.SizeOfPartitionEntry;
  // An entry is at least as large as the structure copied from it, and a power of two: 128 & 127
  // is 0 and passes, 192 & 191 is 128 and fails. With 512-byte blocks the upper limit is 8192
  // bytes.
  if (EntrySize < sizeof(EFI_PARTITION_ENTRY) || (EntrySize & (EntrySize - 1)) != 0 || EntrySize > BlockSize * 16)
    return false;
  // Widened before multiplying, because two 32-bit factors can exceed 32 bits and wrap to a small
  // size that would pass the limit.
  const uint64_t ArrayBytes = uint64_t(Header.NumberOfPartitionEntries) * EntrySize;
  if (ArrayBytes == 0 || ArrayBytes > MaxEntryArrayBytes) return false;
  // Rounded up to whole blocks: 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512,
  // while 12800 bytes on 4096-byte blocks need 4.
  const uint64_t ArrayBlocks = (ArrayBytes + BlockSize - 1) / BlockSize;
  // The entry array lies inside the disk and outside the usable blocks.
  if (Header.PartitionEntryLBA < 2 || Header.PartitionEntryLBA > LastBlock ||
      ArrayBlocks > LastBlock - Header.PartitionEntryLBA + 1)
    return false;
  // Last block of the array, inclusive. An array at block 2 with 32 blocks ends at 33, so usable
  // blocks may start at 34. The second half of the next test admits an array placed after the
  // usable blocks, as a backup table has it.
  const uint64_t ArrayEnd = Header.PartitionEntryLBA + ArrayBlocks - 1;
  if (!(ArrayEnd < Header.FirstUsableLBA || Header.PartitionEntryLBA > Header.LastUsableLBA)) return false;
  // The reader works in whole blocks, so the buffer may be longer than the array; the CRC below
  // covers only ArrayBytes.
  std::vector<uint8_t> Array(size_t(ArrayBlocks * BlockSize));
  if (EFI_ERROR(Read(Header.PartitionEntryLBA, Array))) return false;
  if (Crc32(std::span(Array).first(size_t(ArrayBytes))) != Header.PartitionEntryArrayCRC32) return false;

  for (uint32_t Index = 0; Index < Header.NumberOfPartitionEntries; ++Index) {
    EFI_PARTITION_ENTRY Entry;
    // The stride is EntrySize but only the known structure is copied, so extra bytes in larger
    // entries are ignored.
    std::memcpy(&Entry, &Array[size_t(Index) * EntrySize], sizeof(Entry));
    // Unused slots are skipped without closing the gap in numbering: entries in slots 0 and 2
    // become partitions 1 and 3.
    if (std::memcmp(&Entry.PartitionTypeGUID, &gEfiPartTypeUnusedGuid, sizeof(EFI_GUID)) == 0) continue;
    if (Entry.StartingLBA > Entry.EndingLBA || Entry.StartingLBA < Header.FirstUsableLBA ||
        Entry.EndingLBA > Header.LastUsableLBA)
      return false;
    PartitionInfo Info;
    Info.Number = Index + 1;
    Info.StartLba = Entry.StartingLBA;
    // EndingLBA is inclusive, so 2048 to 4095 is 2048 blocks. The check above rules out an end
    // before the start, which would wrap here.
    Info.Blocks = Entry.EndingLBA - Entry.StartingLBA + 1;
    Info.MbrType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Info.SignatureType = SIGNATURE_TYPE_GUID;
    std::memcpy(Info.Signature, &Entry.UniquePartitionGUID, 16);
    Info.TypeGuid = Entry.PartitionTypeGUID;
    Info.SystemPartition = std::memcmp(&Entry.PartitionTypeGUID, &gEfiPartTypeSystemPartGuid, sizeof(EFI_GUID)) == 0;
    Out.push_back(Info);
  }
  // A valid table without entries also returns true; FindPartitions turns the empty list into
  // EFI_NOT_FOUND.
  return !AnyOverlap(Out);
}

// Walks the chain of extended boot records inside the extended partition at [Start, Start+Size).
EFI_STATUS ReadExtended(const BlockReader &Read, uint32_t BlockSize, uint64_t Start, uint64_t Size,
                        const uint8_t *DiskSignature, std::vector<PartitionInfo> &Out) {
  std::vector<uint8_t> Block(BlockSize);
  uint64_t Record = Start;
  for (unsigned Count = 0;; ++Count) {
    if (Count >= MaxLogicalPartitions) return EFI_VOLUME_CORRUPTED;  // a loop, or absurdly many
    if (EFI_STATUS Status = Read(Record, Block); EFI_ERROR(Status)) return Status;
    MASTER_BOOT_RECORD Ebr;
    std::memcpy(&Ebr, Block.data(), sizeof(Ebr));
    if (Ebr.Signature != MBR_SIGNATURE) return EFI_VOLUME_CORRUPTED;
    const MBR_PARTITION_RECORD &Logical = Ebr.Partition[0];
    // Widened to 64 bits so that the sums with Record and Start below cannot wrap at 32 bits.
    const uint64_t LogicalStart = Get32(Logical.StartingLBA), LogicalSize = Get32(Logical.SizeInLBA);
    if (Logical.OSIndicator != 0 && LogicalSize != 0) {
      // The logical partition starts relative to its own record and stays inside the container.
      const uint64_t First = Record + LogicalStart;
      if (LogicalStart == 0 || First + LogicalSize > Start + Size) return EFI_VOLUME_CORRUPTED;
      PartitionInfo Info;
      // Out holds logical partitions only, so numbering starts at 5. A record with an empty first
      // slot uses up no number.
      Info.Number = uint32_t(5 + Out.size());
      Info.StartLba = First;
      Info.Blocks = LogicalSize;
      Info.MbrType = MBR_TYPE_PCAT;
      Info.SignatureType = SIGNATURE_TYPE_MBR;
      std::memcpy(Info.Signature, DiskSignature, 4);
      Info.OsType = Logical.OSIndicator;
      Info.SystemPartition = Logical.OSIndicator == EFI_PARTITION;
      Out.push_back(Info);
    }
    const MBR_PARTITION_RECORD &Link = Ebr.Partition[1];
    const uint64_t Next = Get32(Link.StartingLBA);
    if (!IsExtended(Link.OSIndicator) || Next == 0) return EFI_SUCCESS;
    // The next record is relative to the start of the extended partition.
    if (Next >= Size || Start + Next <= Record) return EFI_VOLUME_CORRUPTED;
    // The check above makes each record lie beyond the previous one. With Start 1000 and Size
    // 5000, a link of 2000 leads to block 3000, and a later link must exceed 2000 and stay below
    // 5000.
    Record = Start + Next;
  }
}

// Takes the block already read by FindPartitions. Primary partitions come out in slot order,
// followed by the logical ones in chain order.
EFI_STATUS ReadMbr(const BlockReader &Read, uint32_t BlockSize, uint64_t LastBlock, const MASTER_BOOT_RECORD &Mbr,
                   std::vector<PartitionInfo> &Out) {
  Out.clear();
  for (const MBR_PARTITION_RECORD &Record : Mbr.Partition) {
    // Anything but 0x00 and 0x80 here is boot code or a file system's boot sector, not a table.
    if (Record.BootIndicator != 0x00 && Record.BootIndicator != 0x80) return EFI_NOT_FOUND;
  }
  // Holds the extended container too, so that the overlap test covers it; the container is dropped
  // when Out is filled.
  std::vector<PartitionInfo> Primary;
  std::vector<std::pair<uint64_t, uint64_t>> Extended;
  for (uint32_t Index = 0; Index < MAX_MBR_PARTITIONS; ++Index) {
    const MBR_PARTITION_RECORD &Record = Mbr.Partition[Index];
    const uint64_t Start = Get32(Record.StartingLBA), Size = Get32(Record.SizeInLBA);
    if (Record.OSIndicator == 0 || Size == 0) continue;
    // The tests run in this order so that LastBlock - Start cannot go below zero. With LastBlock
    // 999 and Start 900, at most 100 blocks fit.
    if (Start == 0 || Start > LastBlock || Size > LastBlock - Start + 1) return EFI_VOLUME_CORRUPTED;
    PartitionInfo Info;
    Info.Number = Index + 1;
    Info.StartLba = Start;
    Info.Blocks = Size;
    Info.MbrType = MBR_TYPE_PCAT;
    Info.SignatureType = SIGNATURE_TYPE_MBR;
    std::memcpy(Info.Signature, Mbr.UniqueMbrSignature, 4);
    Info.OsType = Record.OSIndicator;
    Info.SystemPartition = Record.OSIndicator == EFI_PARTITION;
    Primary.push_back(Info);
    if (IsExtended(Record.OSIndicator)) Extended.push_back({Start, Size});
  }
  if (Primary.empty()) return EFI_NOT_FOUND;
  if (AnyOverlap(Primary)) return EFI_VOLUME_CORRUPTED;
  if (Extended.size() > 1) return EFI_VOLUME_CORRUPTED;
  for (const PartitionInfo &Info : Primary)
    if (!IsExtended(Info.OsType)) Out.push_back(Info);
  if (!Extended.empty()) {
    // Kept apart from the primaries because ReadExtended numbers by list length. Logical
    // partitions stay inside the container, which overlaps no primary, so comparing them with each
    // other is enough.
    std::vector<PartitionInfo> Logical;
    if (EFI_STATUS Status =
            ReadExtended(Read, BlockSize, Extended[0].first, Extended[0].second, Mbr.UniqueMbrSignature, Logical);
        EFI_ERROR(Status)) {
      Out.clear();
      return Status;
    }
    if (AnyOverlap(Logical)) {
      Out.clear();
      return EFI_VOLUME_CORRUPTED;
    }
    Out.insert(Out.end(), Logical.begin(), Logical.end());
  }
  // Reached when the only primary is an extended partition whose chain names no logical partition.
  if (Out.empty()) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FindPartitions(const BlockReader &Read, uint32_t BlockSize, uint64_t LastBlock,
                          std::vector<PartitionInfo> &Partitions) {
  Partitions.clear();
  // The first test guarantees that block 0 can fill the MBR structure copied below, even where
  // blocks are larger than 512 bytes.
  if (BlockSize < sizeof(MASTER_BOOT_RECORD) || LastBlock == 0) return EFI_NOT_FOUND;
  std::vector<uint8_t> Block(BlockSize);
  if (EFI_STATUS Status = Read(0, Block); EFI_ERROR(Status)) return Status;
  MASTER_BOOT_RECORD Mbr;
  std::memcpy(&Mbr, Block.data(), sizeof(Mbr));
  if (Mbr.Signature != MBR_SIGNATURE) return EFI_NOT_FOUND;

  // One protective record in any slot commits the disk to GPT. If both headers fail, the result is
  // corruption, and the MBR records are not used as partitions instead.
  bool Protective = false;
  for (const MBR_PARTITION_RECORD &Record : Mbr.Partition)
    if (Record.OSIndicator == PMBR_GPT_PARTITION) Protective = true;
  if (Protective) {
    std::vector<PartitionInfo> Found;
    // The primary header first; when it is damaged, the backup in the last block.
    if (ReadGpt(Read, BlockSize, LastBlock, PRIMARY_PART_HEADER_LBA, Found) ||
        ReadGpt(Read, BlockSize, LastBlock, LastBlock, Found)) {
      // The backup is read only when the primary fails its checks, so a valid but empty primary
      // ends the search here.
      if (Found.empty()) return EFI_NOT_FOUND;
      Partitions = std::move(Found);
      return EFI_SUCCESS;
    }
    return EFI_VOLUME_CORRUPTED;
  }
  std::vector<PartitionInfo> Found;
  EFI_STATUS Status = ReadMbr(Read, BlockSize, LastBlock, Mbr, Found);
  // Partitions was cleared on entry and is filled only on success, so callers never see a partial
  // list.
  if (Status == EFI_SUCCESS) Partitions = std::move(Found);
  return Status;
}

std::vector<uint8_t> HardDriveNode(const PartitionInfo &Partition) {
  HARDDRIVE_DEVICE_PATH Node{};
  // The length is stored as low byte then high byte; the 42-byte node fits in the low one.
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {uint8_t(sizeof(Node)), 0}};
  Node.PartitionNumber = Partition.Number;
  Node.PartitionStart = Partition.StartLba;
  Node.PartitionSize = Partition.Blocks;
  // All 16 bytes are copied. For an MBR partition only the first 4 were filled in, and the rest
  // are the zeros PartitionInfo starts with.
  std::memcpy(Node.Signature, Partition.Signature, sizeof(Node.Signature));
  Node.MBRType = Partition.MbrType;
  Node.SignatureType = Partition.SignatureType;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Node);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(Node));
}

}  // namespace Emulator::Storage
