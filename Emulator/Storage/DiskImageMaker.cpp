// Building FAT images (formatted, then filled through the FAT volume itself) and partitioned
// disks around them.
#include "Storage/DiskImageMaker.h"

#include "Core/Platform.h"

#include <IndustryStandard/Mbr.h>
#include <Uefi/UefiGpt.h>

#include <cstring>

namespace Emulator::Storage {

namespace {

// Builds disk images in memory: a FAT volume filled with folders and files, and a GPT or MBR disk
// that wraps given partition contents. The FAT path formats the buffer, mounts it and stores
// everything through the mounted volume. The partitioned path first fixes the place of each
// partition, then sizes the image, copies the contents in and writes the tables from the same
// layout. Identifiers come from the seed, so equal specifications give equal GUIDs and signatures.
constexpr uint64_t BlockSize = 512;
constexpr uint64_t Alignment = 2048;  // partitions start on 1 MiB boundaries
constexpr uint32_t GptEntries = 128;
// 128 entries of 128 bytes fill 16384 bytes, which is 32 blocks.
constexpr uint64_t GptArrayBlocks = GptEntries * sizeof(EFI_PARTITION_ENTRY) / BlockSize;

// Stores the value lowest byte first whatever the host's byte order, as the byte-array fields of
// an MBR require: 2048 becomes 00 08 00 00.
void Put32(uint8_t *Bytes, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index) Bytes[Index] = uint8_t(Value >> (8 * Index));
}

// A deterministic GUID (version 4 layout) from the seed and a counter.
EFI_GUID SeededGuid(uint64_t Seed, uint64_t Counter) {
  // The + 1 matters for seed 0 with counter 0: the mixing steps turn a zero state into zero again,
  // which would give an almost empty GUID.
  uint64_t State = Seed * 0x9E3779B97F4A7C15ull + Counter * 0xBF58476D1CE4E5B9ull + 1;
  auto Next = [&State] {
    State ^= State >> 30;
    State *= 0xBF58476D1CE4E5B9ull;
    State ^= State >> 27;
    State *= 0x94D049BB133111EBull;
    State ^= State >> 31;
    return State;
  };
  uint64_t A = Next(), B = Next();
  EFI_GUID Guid;
  std::memcpy(&Guid, &A, 8);
  std::memcpy(reinterpret_cast<uint8_t *>(&Guid) + 8, &B, 8);
  // These two lines force the version and variant bits: a Data3 of 0xABCD becomes 0x4BCD, and a
  // first Data4 byte of 0xFF becomes 0xBF.
  Guid.Data3 = uint16_t((Guid.Data3 & 0x0FFF) | 0x4000);
  Guid.Data4[0] = uint8_t((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

// Exact multiples stay as they are, and 513 with a unit of 512 gives 1024. Unit must not be zero.
uint64_t RoundUp(uint64_t Value, uint64_t Unit) { return (Value + Unit - 1) / Unit * Unit; }

// Start and Size count blocks, and what Start is relative to is the caller's choice: the disk, the
// extended partition or a boot record.
void SetMbrRecord(MBR_PARTITION_RECORD &Record, uint8_t Type, uint64_t Start, uint64_t Size) {
  Record = {};
  Record.OSIndicator = Type;
  // CHS fields hold the "beyond CHS" marker; everything reads the LBA fields.
  Record.StartHead = Record.EndHead = 0xFE;
  Record.StartSector = Record.EndSector = 0xFF;
  Record.StartTrack = Record.EndTrack = 0xFF;
  Put32(Record.StartingLBA, uint32_t(Start));
  // The size is capped for the protective record of a GPT disk, which may have more blocks than 32
  // bits can count.
  Put32(Record.SizeInLBA, uint32_t(std::min<uint64_t>(Size, 0xFFFFFFFFu)));
}

}  // namespace

bool MakeFatImage(const FatImageSpec &Spec, std::vector<uint8_t> &Image, std::string &Error) {
  Image.assign(size_t(Spec.Size), 0);
  // The medium works on Image's own bytes, so the vector must keep its size while the volume is in
  // use.
  MemoryMedium Medium(Image);
  FatFormatOptions Options;
  Options.Type = Spec.Type;
  Options.Label = Spec.Label;
  if (EFI_ERROR(FormatFat(Medium, Options))) {
    Error = "cannot format " + std::to_string(Spec.Size) + " bytes with the FAT type asked for";
    return false;
  }
  std::unique_ptr<FatVolume> Volume;
  if (EFI_ERROR(FatVolume::Mount(Medium, Volume))) {
    Error = "the new file system does not mount";
    return false;
  }
  const std::optional<std::u16string> Label = Utf8ToUcs2(Spec.Label);
  // "NO NAME" is FAT's placeholder for a missing label, so it and an empty label are not set on
  // the volume.
  if (!Label || (!Spec.Label.empty() && Spec.Label != "NO NAME" && EFI_ERROR(Volume->SetLabel(*Label)))) {
    Error = "label " + Spec.Label + " is not a valid volume label";
    return false;
  }
  // Creates the first Count components of Path from the top down, since a parent must exist before
  // its child. For EFI, BOOT, X.EFI and a count of 2 that is EFI, then EFI/BOOT. Prefixes already
  // present are left alone, so entries may share folders.
  auto MakeFolders = [&](const VolumePath &Path, size_t Count) {
    for (size_t Depth = 1; Depth <= Count; ++Depth) {
      VolumePath Prefix(Path.begin(), Path.begin() + Depth);
      NodeInfo Info;
      if (Volume->Stat(Prefix, Info) == EFI_NOT_FOUND && EFI_ERROR(Volume->Create(Prefix, true, 0))) return false;
    }
    return true;
  };
  for (const std::u16string &Folder : Spec.Folders) {
    VolumePath Path = SplitPath(Folder);
    if (!MakeFolders(Path, Path.size())) {
      Error = "cannot create folder " + ShownUtf8(Folder);
      return false;
    }
  }
  for (const ImageFile &File : Spec.Files) {
    VolumePath Path = SplitPath(File.Path);
    // The empty-path test must stay first, because size() - 1 would wrap around for a path without
    // components.
    if (Path.empty() || !MakeFolders(Path, Path.size() - 1) || EFI_ERROR(Volume->Create(Path, false, 0)) ||
        EFI_ERROR(Volume->Write(Path, 0, File.Bytes))) {
      Error = "cannot store " + ShownUtf8(File.Path) + " (" + std::to_string(File.Bytes.size()) + " bytes)";
      return false;
    }
  }
  return Volume->Flush() == EFI_SUCCESS;
}

bool MakePartitionedImage(const DiskSpec &Spec, std::vector<uint8_t> &Image, std::string &Error) {
  if (Spec.Partitions.empty()) {
    Error = "a partitioned disk needs a partition";
    return false;
  }
  struct Placed {
    uint64_t Start, Blocks, Record;  // Record: LBA of the extended boot record (logical MBR partitions)
  };
  std::vector<Placed> Layout;
  // An MBR has four slots. With more partitions than that, the first three stay primary and the
  // fourth slot holds an extended partition containing the others.
  const bool Extended = Spec.Scheme == PartitionScheme::Mbr && Spec.Partitions.size() > 4;
  // The first MiB stays free of partitions, which leaves room for the MBR and, on GPT disks, the
  // primary header and entry array.
  uint64_t Next = Alignment, ExtendedStart = 0;
  for (size_t Index = 0; Index < Spec.Partitions.size(); ++Index) {
    const PartitionSpec &Part = Spec.Partitions[Index];
    // Size 0 means "fit the content", rounded up to whole MiB: 1,500,000 bytes give 2 MiB, and
    // empty content still gets 1 MiB.
    uint64_t Bytes = Part.Size != 0 ? Part.Size : RoundUp(std::max<uint64_t>(Part.Content.size(), 1), 1u << 20);
    if (Bytes < Part.Content.size()) {
      Error = "partition " + std::to_string(Index + 1) + " is smaller than its content";
      return false;
    }
    uint64_t Blocks = RoundUp(Bytes, BlockSize) / BlockSize;
    uint64_t Record = 0;
    // The extended partition begins at the boot record of its first logical partition. Five
    // partitions of 1 MiB put the primaries at 2048, 4096 and 6144, the records at 8192 and 12288,
    // and the logical partitions at 10240 and 14336.
    if (Extended && Index == 3) ExtendedStart = Next;
    if (Extended && Index >= 3) {
      // Each logical partition is preceded by its extended boot record, one MiB before it.
      Record = Next;
      Next += Alignment;
    }
    Layout.push_back({Next, Blocks, Record});
    Next = RoundUp(Next + Blocks, Alignment);
  }
  // A GPT disk ends with the backup entry array and one block for the backup header, 33 blocks
  // together.
  const uint64_t Tail = Spec.Scheme == PartitionScheme::Gpt ? GptArrayBlocks + 1 : 0;
  const uint64_t TotalBlocks = Next + Tail;
  // MBR fields hold 32-bit block numbers; this limit keeps the casts in SetMbrRecord from cutting
  // off a start.
  if (Spec.Scheme == PartitionScheme::Mbr && TotalBlocks > 0xFFFFFFFFull) {
    Error = "an MBR disk cannot be this large";
    return false;
  }
  Image.assign(size_t(TotalBlocks * BlockSize), 0);
  for (size_t Index = 0; Index < Spec.Partitions.size(); ++Index)
    std::memcpy(&Image[size_t(Layout[Index].Start * BlockSize)], Spec.Partitions[Index].Content.data(),
                Spec.Partitions[Index].Content.size());

  MASTER_BOOT_RECORD Mbr{};
  Mbr.Signature = MBR_SIGNATURE;
  uint32_t DiskSignature = uint32_t(SeededGuid(Spec.Seed, 0).Data1);
  Put32(Mbr.UniqueMbrSignature, DiskSignature);

  if (Spec.Scheme == PartitionScheme::Gpt) {
    const uint64_t LastBlock = TotalBlocks - 1;
    SetMbrRecord(Mbr.Partition[0], PMBR_GPT_PARTITION, 1, LastBlock);
    Put32(Mbr.UniqueMbrSignature, 0);
    std::vector<uint8_t> Array(GptArrayBlocks * BlockSize, 0);
    for (size_t Index = 0; Index < Spec.Partitions.size() && Index < GptEntries; ++Index) {
      EFI_PARTITION_ENTRY Entry{};
      Entry.PartitionTypeGUID =
          Spec.Partitions[Index].SystemPartition
              ? gEfiPartTypeSystemPartGuid
              : EFI_GUID{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
      // Counters 0 and 1 already serve the disk signature and the disk GUID, so partitions count
      // from 2.
      Entry.UniquePartitionGUID = SeededGuid(Spec.Seed, Index + 2);
      Entry.StartingLBA = Layout[Index].Start;
      // The end is inclusive: 2048 blocks from block 2048 end at 4095.
      Entry.EndingLBA = Layout[Index].Start + Layout[Index].Blocks - 1;
      const std::u16string &Name = Spec.Partitions[Index].Name;
      // The name field has 36 characters; stopping at 35 keeps a terminating zero.
      for (size_t Char = 0; Char < Name.size() && Char < 35; ++Char) Entry.PartitionName[Char] = Name[Char];
      std::memcpy(&Array[Index * sizeof(Entry)], &Entry, sizeof(Entry));
    }
    // The checksum covers the unused zero entries too, so it has to wait until the array is
    // filled.
    const uint32_t ArrayCrc = Crc32(Array);
    auto WriteHeader = [&](uint64_t My, uint64_t Alternate, uint64_t EntryLba) {
      EFI_PARTITION_TABLE_HEADER Header{};
      Header.Header.Signature = EFI_PTAB_HEADER_ID;
      Header.Header.Revision = 0x00010000;
      Header.Header.HeaderSize = sizeof(Header);
      Header.MyLBA = My;
      Header.AlternateLBA = Alternate;
      Header.FirstUsableLBA = 2 + GptArrayBlocks;
      // With a single 1 MiB partition LastBlock is 4128, so the last usable block is 4095, just
      // before the backup array at 4096.
      Header.LastUsableLBA = LastBlock - 1 - GptArrayBlocks;
      Header.DiskGUID = SeededGuid(Spec.Seed, 1);
      Header.PartitionEntryLBA = EntryLba;
      Header.NumberOfPartitionEntries = GptEntries;
      Header.SizeOfPartitionEntry = sizeof(EFI_PARTITION_ENTRY);
      Header.PartitionEntryArrayCRC32 = ArrayCrc;
      // The checksum is taken while its own field is still zero, so it must be set after the other
      // fields.
      Header.Header.CRC32 = Crc32({reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)});
      std::memcpy(&Image[size_t(My * BlockSize)], &Header, sizeof(Header));
      std::memcpy(&Image[size_t(EntryLba * BlockSize)], Array.data(), Array.size());
    };
    WriteHeader(1, LastBlock, 2);
    WriteHeader(LastBlock, 1, LastBlock - GptArrayBlocks);
  } else {
    const size_t Primaries = Extended ? 3 : Spec.Partitions.size();
    for (size_t Index = 0; Index < Primaries; ++Index) {
      const PartitionSpec &Part = Spec.Partitions[Index];
      SetMbrRecord(Mbr.Partition[Index], Part.SystemPartition ? EFI_PARTITION : Part.MbrType, Layout[Index].Start,
                   Layout[Index].Blocks);
    }
    if (Extended) {
      SetMbrRecord(Mbr.Partition[3], EXTENDED_WINDOWS_PARTITION, ExtendedStart, Next - ExtendedStart);
      for (size_t Index = 3; Index < Spec.Partitions.size(); ++Index) {
        MASTER_BOOT_RECORD Ebr{};
        Ebr.Signature = MBR_SIGNATURE;
        const PartitionSpec &Part = Spec.Partitions[Index];
        // A logical partition's start counts from its own boot record, so it is 2048 each time.
        SetMbrRecord(Ebr.Partition[0], Part.SystemPartition ? EFI_PARTITION : Part.MbrType,
                     Layout[Index].Start - Layout[Index].Record, Layout[Index].Blocks);
        if (Index + 1 < Spec.Partitions.size()) {
          const uint64_t NextRecord = Layout[Index + 1].Record;
          // The link to the next record counts from the start of the extended partition instead.
          // In the five-partition example it is 4096 with a size of 4096, and the last record
          // leaves this slot empty to end the chain.
          SetMbrRecord(Ebr.Partition[1], EXTENDED_DOS_PARTITION, NextRecord - ExtendedStart,
                       Layout[Index + 1].Start + Layout[Index + 1].Blocks - NextRecord);
        }
        std::memcpy(&Image[size_t(Layout[Index].Record * BlockSize)], &Ebr, sizeof(Ebr));
      }
    }
  }
  std::memcpy(Image.data(), &Mbr, sizeof(Mbr));
  return true;
}

}  // namespace Emulator::Storage
