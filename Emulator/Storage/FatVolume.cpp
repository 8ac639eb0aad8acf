// FAT12/16/32: boot sector checks, the allocation table kept in memory and written back sector
// by sector to every copy, directories with long-name entries, and the file operations of the
// FileVolume interface.
#include "Storage/FatVolume.h"

#include "Core/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

namespace Emulator::Storage {

EFI_STATUS MemoryMedium::Read(uint64_t Offset, std::span<uint8_t> Bytes) {
  // The second test subtracts instead of adding, so a huge Offset cannot wrap around; the first
  // test keeps that subtraction from going below zero. Offset equal to the size passes for an
  // empty span.
  if (Offset > mBytes.size() || Bytes.size() > mBytes.size() - Offset) return EFI_DEVICE_ERROR;
  std::memcpy(Bytes.data(), mBytes.data() + Offset, Bytes.size());
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMedium::Write(uint64_t Offset, std::span<const uint8_t> Bytes) {
  if (mReadOnly) return EFI_WRITE_PROTECTED;
  if (Offset > mBytes.size() || Bytes.size() > mBytes.size() - Offset) return EFI_DEVICE_ERROR;
  std::memcpy(mBytes.data() + Offset, Bytes.data(), Bytes.size());
  return EFI_SUCCESS;
}

namespace {

constexpr size_t EntrySize = 32;
constexpr uint8_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04, AttrVolumeId = 0x08, AttrDirectory = 0x10,
                  AttrArchive = 0x20, AttrLongName = 0x0F;
constexpr uint8_t DeletedMark = 0xE5;
constexpr size_t MaxDirectoryBytes = 65536 * EntrySize;  // a directory holds at most 65536 slots
constexpr size_t MaxLongName = 255;
// Where the 13 characters of a long-name slot sit in it.
constexpr int LongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Cluster counts, each the first that is too large for its type: 4084 clusters are FAT12, 4085 are
// FAT16, 65524 are still FAT16 and 65525 are FAT32. Mount picks the type by these counts, and
// FormatFat keeps to the same ranges.
constexpr uint32_t Fat12Limit = 4085, Fat16Limit = 65525, Fat32Limit = 0x0FFFFFF5;

void Put16(uint8_t *Bytes, uint16_t Value) {
  Bytes[0] = uint8_t(Value);
  Bytes[1] = uint8_t(Value >> 8);
}
void Put32(uint8_t *Bytes, uint32_t Value) {
  Put16(Bytes, uint16_t(Value));
  Put16(Bytes + 2, uint16_t(Value >> 16));
}

// Folds ASCII letters and the Latin-1 letters 0xE0 to 0xFE, leaving out 0xF7, which is the
// division sign. 0xE9 becomes 0xC9; characters outside those ranges stay as they are, so names in
// other scripts are case-sensitive here.
char16_t Upper(char16_t Character) {
  if ((Character >= u'a' && Character <= u'z') || (Character >= 0xE0 && Character <= 0xFE && Character != 0xF7))
    return char16_t(Character - 0x20);
  return Character;
}

bool SameName(std::u16string_view Left, std::u16string_view Right) {
  if (Left.size() != Right.size()) return false;
  for (size_t Index = 0; Index < Left.size(); ++Index)
    if (Upper(Left[Index]) != Upper(Right[Index])) return false;
  return true;
}

// Rotates the sum right by one bit and adds the next of the 11 name bytes, modulo 256. After 'A'
// the sum is 0x41, which rotates to 0xA0 before the second byte is added. Each long-name slot
// stores the result, and ParseDir uses it to tell whether the slots belong to the short entry
// behind them.
uint8_t ShortNameChecksum(const uint8_t *Name) {
  uint8_t Sum = 0;
  for (int Index = 0; Index < 11; ++Index) Sum = uint8_t(((Sum & 1) ? 0x80 : 0) + (Sum >> 1) + Name[Index]);
  return Sum;
}

// Characters a long name may not hold.
bool ValidLongChar(char16_t Character) {
  if (Character < 0x20) return false;
  return std::u16string_view(u"\"*/:<>?\\|").find(Character) == std::u16string_view::npos;
}

// Characters a short name may hold (after upper-casing), besides letters and digits.
bool ValidShortChar(char16_t Character) {
  if (Character >= u'A' && Character <= u'Z') return true;
  if (Character >= u'0' && Character <= u'9') return true;
  return std::u16string_view(u"$%'-_@~`!(){}^#&").find(Character) != std::u16string_view::npos;
}

// The FAT attribute bits for the read-only, hidden and system bits of file-protocol attributes.
uint8_t FatAttributes(uint64_t Attributes) {
  return uint8_t((Attributes & EFI_FILE_READ_ONLY ? AttrReadOnly : 0) |
                 (Attributes & EFI_FILE_HIDDEN ? AttrHidden : 0) | (Attributes & EFI_FILE_SYSTEM ? AttrSystem : 0));
}

EFI_TIME HostClock() { return UtcTime(timespec{std::time(nullptr), 0}); }

// Unpacks the year since 1980 from 7 bits, the month from 4 and the day from 5, then the hour from
// 5, the minute from 6 and two-second steps from 5. Date 0x586F is 44, 3, 15, or 2024-03-15, and
// time 0x6DAF is 13:45:30. A zero date means no time was recorded and leaves the fields zero
// except for the time zone.
EFI_TIME FromFatTime(uint16_t Date, uint16_t Time) {
  EFI_TIME Result{};
  Result.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  if (Date == 0) return Result;
  Result.Year = uint16_t(1980 + (Date >> 9));
  Result.Month = uint8_t((Date >> 5) & 0x0F);
  Result.Day = uint8_t(Date & 0x1F);
  Result.Hour = uint8_t(Time >> 11);
  Result.Minute = uint8_t((Time >> 5) & 0x3F);
  Result.Second = uint8_t((Time & 0x1F) * 2);
  return Result;
}

void ToFatTime(const EFI_TIME &Time, uint16_t &Date, uint16_t &Clock) {
  // Years are clamped to what 7 bits hold: before 1980 becomes 1980, after 2107 becomes 2107. An
  // unclamped value would lose its top bits in the 16-bit date.
  uint16_t Year = Time.Year < 1980 ? 0 : std::min<uint16_t>(uint16_t(Time.Year - 1980), 127);
  Date = uint16_t((Year << 9) | ((Time.Month & 0x0F) << 5) | (Time.Day & 0x1F));
  Clock = uint16_t((Time.Hour << 11) | ((Time.Minute & 0x3F) << 5) | ((Time.Second / 2) & 0x1F));
}

// One named entry of a directory, with where its slots are.
struct DirEntry {
  uint8_t Short[11]{};
  uint8_t Attr = 0;
  // 0x08 shows the base in lower case and 0x10 the extension, which lets an all-lower-case 8.3
  // name do without long-name slots.
  uint8_t CaseFlags = 0;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;
  uint16_t CreateTime = 0, CreateDate = 0, AccessDate = 0, WriteTime = 0, WriteDate = 0;
  // Empty when the slots before the short entry were missing or did not match it; Name then falls
  // back to the short form.
  std::u16string LongName;
  uint32_t FirstSlot = 0;  // first slot of the entry (its first long-name slot, if any)
  uint32_t ShortSlot = 0;  // slot of the short entry

  bool IsDirectory() const { return (Attr & AttrDirectory) != 0; }

  // Builds the 8.3 name as shown: trailing spaces are cut, the dot appears just when the extension
  // is not empty, and the case flags are applied. "README  TXT" with flags 0x18 gives
  // "readme.txt".
  std::u16string ShortDisplay() const {
    std::u16string Text;
    auto Append = [&](int From, int Count, bool Lower) {
      int Last = From + Count;
      while (Last > From && Short[Last - 1] == ' ') --Last;
      for (int Index = From; Index < Last; ++Index) {
        // A first byte of 0xE5 would read as a deleted slot, so such a name is stored with 0x05 in
        // its place and turned back here.
        char16_t Character = (Index == 0 && Short[0] == 0x05) ? char16_t(0xE5) : char16_t(Short[Index]);
        if (Lower && Character >= u'A' && Character <= u'Z') Character = char16_t(Character + 0x20);
        Text.push_back(Character);
      }
      return Last > From;
    };
    Append(0, 8, (CaseFlags & 0x08) != 0);
    std::u16string Base = Text;
    Text.clear();
    if (Append(8, 3, (CaseFlags & 0x10) != 0)) return Base + u"." + Text;
    return Base;
  }
  std::u16string Name() const { return LongName.empty() ? ShortDisplay() : LongName; }
  // Whether Text names the entry, by its long name or its short one.
  bool Named(std::u16string_view Text) const { return SameName(LongName, Text) || SameName(ShortDisplay(), Text); }
};

// Where a directory's slots live: the fixed root of FAT12/16, or a cluster chain.
struct DirRef {
  // With FixedRoot set, Cluster is 0 and unused; otherwise Cluster is the first of the directory's
  // chain. Rename compares both fields to tell whether two references name the same directory.
  bool FixedRoot = false;
  uint32_t Cluster = 0;
};

}  // namespace

struct FatVolume::State {
  // Held by reference: the medium belongs to the caller of Mount and must outlive the volume.
  ByteMedium &Medium;
  FatType Kind = FatType::Fat12;
  uint32_t BytesPerSector = 512;
  uint32_t SectorsPerCluster = 1;
  uint32_t ReservedSectors = 1;
  uint32_t NumberOfFats = 2;
  uint32_t RootEntries = 0;
  uint32_t TotalSectors = 0;
  uint32_t FatSectors = 0;
  uint32_t RootDirSector = 0;
  uint32_t RootDirSectors = 0;
  uint32_t DataSector = 0;
  uint32_t ClusterCount = 0;
  uint32_t RootCluster = 0;
  uint32_t FsInfoSector = 0;
  // Where Allocate starts its next search. It may point one past the last cluster after an
  // allocation at the end, so its users test it with ValidCluster.
  uint32_t NextFree = 2;
  uint32_t FreeCount = 0;  // kept as clusters are taken and given back
  bool FreeCountDirty = false;
  // The table in memory, which lookups read instead of the medium. After Mount, SetEntry is the
  // one place that changes it, and it records each touched sector in DirtyFatSectors.
  std::vector<uint8_t> Fat;
  std::set<uint32_t> DirtyFatSectors;
  std::function<EFI_TIME()> Clock = HostClock;

  explicit State(ByteMedium &Where) : Medium(Where) {}

  uint64_t ClusterBytes() const { return uint64_t(SectorsPerCluster) * BytesPerSector; }
  uint64_t ClusterOffset(uint32_t Cluster) const {
    // Entries 0 and 1 of the table stand for no data, so cluster 2 is the first in the data area.
    // With DataSector 97, one sector per cluster and 512-byte sectors, cluster 5 starts at sector
    // 100, byte 51200. Cluster must be at least 2 or the subtraction wraps.
    return (uint64_t(DataSector) + uint64_t(Cluster - 2) * SectorsPerCluster) * BytesPerSector;
  }
  bool ValidCluster(uint32_t Cluster) const { return Cluster >= 2 && Cluster < ClusterCount + 2; }
  uint32_t EndOfChain() const { return Kind == FatType::Fat12 ? 0xFFF : Kind == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF; }
  bool IsEndOfChain(uint32_t Value) const {
    return Value >= (Kind == FatType::Fat12 ? 0xFF8u : Kind == FatType::Fat16 ? 0xFFF8u : 0x0FFFFFF8u);
  }

  uint32_t GetEntry(uint32_t Cluster) const {
    switch (Kind) {
      case FatType::Fat12: {
        // Entries take 12 bits, one and a half bytes each, so two of them share three bytes.
        // Cluster 2 reads bytes 3 and 4 and keeps the low 12 bits; cluster 3 reads bytes 4 and 5
        // and keeps the high 12.
        size_t Offset = Cluster + Cluster / 2;
        uint16_t Pair = LittleEndian::Reader(Fat).U16(Offset);
        return (Cluster & 1) ? Pair >> 4 : Pair & 0xFFF;
      }
      case FatType::Fat16: return LittleEndian::Reader(Fat).U16(size_t(Cluster) * 2);
      default: return LittleEndian::Reader(Fat).U32(size_t(Cluster) * 4) & 0x0FFFFFFF;
    }
  }

  void SetEntry(uint32_t Cluster, uint32_t Value) {
    size_t Offset = 0, Width = 2;
    switch (Kind) {
      case FatType::Fat12: {
        Offset = Cluster + Cluster / 2;
        uint16_t Pair = LittleEndian::Reader(Fat).U16(Offset);
        // The other entry's four bits in the shared byte are put back unchanged; without the
        // masks, linking one cluster would damage its neighbour's link.
        Pair = (Cluster & 1) ? uint16_t((Pair & 0x000F) | (Value << 4)) : uint16_t((Pair & 0xF000) | (Value & 0xFFF));
        Put16(&Fat[Offset], Pair);
        break;
      }
      case FatType::Fat16:
        Offset = size_t(Cluster) * 2;
        Put16(&Fat[Offset], uint16_t(Value));
        break;
      default:
        Offset = size_t(Cluster) * 4;
        Width = 4;
        // The top four bits are reserved and kept as they are.
        Put32(&Fat[Offset], (LittleEndian::Reader(Fat).U32(Offset) & 0xF0000000) | (Value & 0x0FFFFFFF));
        break;
    }
    // A FAT12 entry can straddle two sectors: with 512-byte sectors cluster 341 takes bytes 511
    // and 512, so sectors 0 and 1 are both marked. When both bytes fall in one sector, the set
    // keeps a single entry.
    DirtyFatSectors.insert(uint32_t(Offset / BytesPerSector));
    DirtyFatSectors.insert(uint32_t((Offset + Width - 1) / BytesPerSector));
  }

  // Writes the changed table sectors to every copy of the table.
  EFI_STATUS WriteFat() {
    // A failed write returns before the set is cleared, so the sectors stay marked and the next
    // WriteFat, for instance from Flush, writes them again to each copy.
    for (uint32_t Sector : DirtyFatSectors) {
      std::span<const uint8_t> Bytes(&Fat[size_t(Sector) * BytesPerSector], BytesPerSector);
      for (uint32_t Copy = 0; Copy < NumberOfFats; ++Copy) {
        uint64_t Where = (uint64_t(ReservedSectors) + uint64_t(Copy) * FatSectors + Sector) * BytesPerSector;
        if (EFI_STATUS Status = Medium.Write(Where, Bytes); EFI_ERROR(Status)) return Status;
      }
    }
    DirtyFatSectors.clear();
    if (FreeCountDirty && Kind == FatType::Fat32) {
      // The FAT32 information sector keeps hints of the free count and the next free cluster.
      if (EFI_STATUS Status = WriteFsInfo(); EFI_ERROR(Status)) return Status;
    }
    FreeCountDirty = false;
    return EFI_SUCCESS;
  }

  EFI_STATUS WriteFsInfo() {
    // No information sector, or a number outside the reserved area, is no error: the counts there
    // are hints, so the volume works without them.
    if (FsInfoSector == 0 || FsInfoSector >= ReservedSectors) return EFI_SUCCESS;
    std::vector<uint8_t> Sector(BytesPerSector);
    const uint64_t Where = uint64_t(FsInfoSector) * BytesPerSector;
    if (EFI_STATUS Status = Medium.Read(Where, Sector); EFI_ERROR(Status)) return Status;
    // Only a sector that carries both signatures is the information sector.
    const LittleEndian::Reader Info(Sector);
    if (Info.U32(0) != 0x41615252 || Info.U32(484) != 0x61417272) return EFI_SUCCESS;
    Put32(&Sector[488], FreeCount);
    Put32(&Sector[492], ValidCluster(NextFree) ? NextFree : 2);
    return Medium.Write(Where, Sector);
  }

  // The clusters of a chain, in order. A chain that leaves the data area, meets a free or bad
  // entry, or runs longer than the volume has clusters (a loop) is corrupt.
  EFI_STATUS Chain(uint32_t First, std::vector<uint32_t> &Clusters) const {
    Clusters.clear();
    // First cluster 0 marks an empty file, which has no chain; it gives an empty list and success.
    if (First == 0) return EFI_SUCCESS;
    uint32_t Cluster = First;
    for (;;) {
      // Testing each number before GetEntry also keeps the table access inside Fat, since Mount
      // checked that the table covers each valid cluster.
      if (!ValidCluster(Cluster) || Clusters.size() >= ClusterCount) return EFI_VOLUME_CORRUPTED;
      Clusters.push_back(Cluster);
      uint32_t Next = GetEntry(Cluster);
      if (IsEndOfChain(Next)) return EFI_SUCCESS;
      Cluster = Next;
    }
  }

  uint32_t CountFree() const {
    uint32_t Free = 0;
    for (uint32_t Cluster = 2; Cluster < ClusterCount + 2; ++Cluster)
      if (GetEntry(Cluster) == 0) ++Free;
    return Free;
  }

  // Finds Count free clusters (nothing changes when there are too few) and links them into a
  // chain after Tail (0: a new chain). The new clusters are zeroed when Zero is set.
  EFI_STATUS Allocate(uint32_t Count, uint32_t Tail, std::vector<uint32_t> &Added, bool Zero) {
    Added.clear();
    if (Count == 0) return EFI_SUCCESS;
    // The search resumes where the last one ended and wraps from the last cluster to 2. Looking at
    // ClusterCount entries at most visits each cluster once, so no cluster can be added twice.
    uint32_t Cluster = ValidCluster(NextFree) ? NextFree : 2;
    for (uint32_t Scanned = 0; Scanned < ClusterCount && Added.size() < Count; ++Scanned) {
      if (GetEntry(Cluster) == 0) Added.push_back(Cluster);
      Cluster = Cluster + 1 < ClusterCount + 2 ? Cluster + 1 : 2;
    }
    if (Added.size() < Count) {
      Added.clear();
      return EFI_VOLUME_FULL;
    }
    if (Zero) {
      // Zeroing comes before the table changes, so a failed write leaves the chain as it was.
      // Directories depend on it: a first byte of 0 marks the end of the entries, and old data
      // would be parsed as names.
      std::vector<uint8_t> Zeros(ClusterBytes(), 0);
      for (uint32_t New : Added)
        if (EFI_STATUS Status = Medium.Write(ClusterOffset(New), Zeros); EFI_ERROR(Status)) {
          Added.clear();
          return Status;
        }
    }
    // Each new cluster points to the next and the last one ends the chain. For free clusters 5, 6
    // and 9 after Tail 4 the links become 5 to 6, 6 to 9, 9 to the end mark, then 4 to 5, and
    // NextFree is 10.
    for (size_t Index = 0; Index < Added.size(); ++Index)
      SetEntry(Added[Index], Index + 1 < Added.size() ? Added[Index + 1] : EndOfChain());
    if (Tail != 0) SetEntry(Tail, Added.front());
    NextFree = Added.back() + 1;
    FreeCount -= std::min<uint32_t>(FreeCount, uint32_t(Added.size()));
    FreeCountDirty = true;
    return EFI_SUCCESS;
  }

  // Takes the cluster list rather than a first cluster, because clearing an entry destroys the
  // link to the next. Callers have the list before they come here. The change stays in memory
  // until WriteFat.
  void FreeChain(const std::vector<uint32_t> &Clusters) {
    for (uint32_t Cluster : Clusters) SetEntry(Cluster, 0);
    FreeCount += uint32_t(Clusters.size());
    FreeCountDirty = true;
  }

  DirRef RootRef() const { return Kind == FatType::Fat32 ? DirRef{false, RootCluster} : DirRef{true, 0}; }
  DirRef RefOf(const DirEntry &Entry) const {
    // A ".." style reference to cluster 0 means the root.
    return Entry.FirstCluster == 0 ? RootRef() : DirRef{false, Entry.FirstCluster};
  }

  // Medium offsets of every slot-holding region of a directory, in order.
  EFI_STATUS DirRegions(const DirRef &Dir, std::vector<std::pair<uint64_t, uint64_t>> &Regions) const {
    Regions.clear();
    if (Dir.FixedRoot) {
      Regions.push_back({uint64_t(RootDirSector) * BytesPerSector, uint64_t(RootEntries) * EntrySize});
      return EFI_SUCCESS;
    }
    std::vector<uint32_t> Clusters;
    if (EFI_STATUS Status = Chain(Dir.Cluster, Clusters); EFI_ERROR(Status)) return Status;
    // Unlike a file, a cluster directory cannot do without clusters, so an empty chain counts as
    // damage. FindFreeSlots relies on that when it takes the last cluster of the chain.
    if (Clusters.empty() || Clusters.size() * ClusterBytes() > MaxDirectoryBytes) return EFI_VOLUME_CORRUPTED;
    for (uint32_t Cluster : Clusters) Regions.push_back({ClusterOffset(Cluster), ClusterBytes()});
    return EFI_SUCCESS;
  }

  // Joins the regions into one buffer in chain order, so slot N is at byte N * 32 however
  // scattered the clusters are. WriteSlots translates the same numbering back to the medium.
  EFI_STATUS ReadDir(const DirRef &Dir, std::vector<uint8_t> &Bytes) const {
    std::vector<std::pair<uint64_t, uint64_t>> Regions;
    if (EFI_STATUS Status = DirRegions(Dir, Regions); EFI_ERROR(Status)) return Status;
    Bytes.clear();
    for (auto [Offset, Length] : Regions) {
      size_t At = Bytes.size();
      Bytes.resize(At + Length);
      if (EFI_STATUS Status = Medium.Read(Offset, std::span(Bytes).subspan(At)); EFI_ERROR(Status)) return Status;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS WriteSlots(const DirRef &Dir, uint32_t Slot, std::span<const uint8_t> Bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> Regions;
    if (EFI_STATUS Status = DirRegions(Dir, Regions); EFI_ERROR(Status)) return Status;
    // Whole regions are skipped until the slot falls in one, then the write crosses region borders
    // as needed. With 512-byte clusters, slot 20 is byte 640, which is byte 128 of the second
    // cluster.
    uint64_t Position = uint64_t(Slot) * EntrySize;
    size_t Done = 0;
    for (auto [Offset, Length] : Regions) {
      if (Done == Bytes.size()) break;
      if (Position >= Length) {
        Position -= Length;
        continue;
      }
      size_t Part = size_t(std::min<uint64_t>(Length - Position, Bytes.size() - Done));
      if (EFI_STATUS Status = Medium.Write(Offset + Position, Bytes.subspan(Done, Part)); EFI_ERROR(Status))
        return Status;
      Done += Part;
      Position = 0;
    }
    return Done == Bytes.size() ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }

  // The named entries of a directory; Label receives the volume-label entry's slot, if any.
  // A subdirectory's "." and ".." entries are kept only when KeepDots is set: lookups, name
  // checks and the emptiness test of a removal never see them.
  static void ParseDir(const std::vector<uint8_t> &Bytes, std::vector<DirEntry> &Entries, int64_t *LabelSlot = nullptr,
                       bool KeepDots = false) {
    Entries.clear();
    if (LabelSlot) *LabelSlot = -1;
    // 20 slots of 13 characters, the highest ordinal accepted below, fill the 260 elements
    // exactly.
    char16_t Long[260];
    int Expected = 0;  // next long-name ordinal expected, 0 when none is being collected
    uint8_t Checksum = 0;
    uint32_t LongStart = 0;
    bool HaveLong = false;
    for (uint32_t Slot = 0; size_t(Slot + 1) * EntrySize <= Bytes.size(); ++Slot) {
      const uint8_t *Raw = &Bytes[size_t(Slot) * EntrySize];
      const LittleEndian::Reader Fields({Raw, EntrySize});
      // A zero first byte ends the directory; the slots after it are not looked at, whatever they
      // hold.
      if (Raw[0] == 0x00) break;
      if (Raw[0] == DeletedMark) {
        Expected = 0;
        HaveLong = false;
        continue;
      }
      if ((Raw[11] & 0x3F) == AttrLongName) {
        // The slots of a long name stand in reverse, the last part first with 0x40 added to its
        // ordinal. A name of 30 characters arrives as 0x43, 0x02, 0x01, while Expected goes to 2,
        // to 1 and then to -1.
        int Ordinal = Raw[0] & 0x1F;
        if (Raw[0] & 0x40) {
          if (Ordinal == 0 || Ordinal > 20) {
            Expected = 0;
            continue;
          }
          // Cleared so that parts of an earlier name cannot follow the new one when it fills its
          // slots and has no terminator.
          std::fill(std::begin(Long), std::end(Long), char16_t(0));
          Checksum = Raw[13];
          LongStart = Slot;
          HaveLong = false;
        } else if (Ordinal != Expected || Raw[13] != Checksum) {
          Expected = 0;
          continue;
        }
        for (int Index = 0; Index < 13; ++Index)
          Long[(Ordinal - 1) * 13 + Index] = char16_t(Fields.U16(LongNameOffsets[Index]));
        Expected = Ordinal - 1;
        HaveLong = Expected == 0;
        if (Expected == 0) Expected = -1;  // complete: the short entry must follow
        continue;
      }
      // The name counts just when its last slot came directly before the present entry; both
      // states are then reset so it cannot attach to a later one.
      bool LongValid = HaveLong && Expected == -1;
      Expected = 0;
      HaveLong = false;
      if (Raw[11] & AttrVolumeId) {
        // The first label entry wins. The label is kept out of Entries, so lookups and the
        // emptiness test of Remove pass over it.
        if (!(Raw[11] & AttrDirectory) && LabelSlot && *LabelSlot < 0) *LabelSlot = Slot;
        continue;
      }
      if (Raw[0] == '.' && (Raw[1] == ' ' || (Raw[1] == '.' && Raw[2] == ' ')) && !KeepDots) continue;
      DirEntry Entry;
      std::memcpy(Entry.Short, Raw, 11);
      Entry.Attr = Raw[11];
      Entry.CaseFlags = Raw[12];
      Entry.CreateTime = Fields.U16(14);
      Entry.CreateDate = Fields.U16(16);
      Entry.AccessDate = Fields.U16(18);
      Entry.FirstCluster = (uint32_t(Fields.U16(20)) << 16) | Fields.U16(26);
      Entry.WriteTime = Fields.U16(22);
      Entry.WriteDate = Fields.U16(24);
      Entry.Size = Fields.U32(28);
      Entry.ShortSlot = Slot;
      Entry.FirstSlot = Slot;
      // Slots whose checksum does not match belong to some other short entry. The present one is
      // then known by its short name and FirstSlot stays at the short slot, so a later erase does
      // not touch the stray slots.
      if (LongValid && ShortNameChecksum(Raw) == Checksum) {
        size_t Length = 0;
        while (Length < 255 && Long[Length] != 0 && Long[Length] != 0xFFFF) ++Length;
        Entry.LongName.assign(Long, Length);
        Entry.FirstSlot = LongStart;
      }
      Entries.push_back(std::move(Entry));
    }
  }

  EFI_STATUS Entries(const DirRef &Dir, std::vector<DirEntry> &Out, bool KeepDots = false) const {
    std::vector<uint8_t> Bytes;
    if (EFI_STATUS Status = ReadDir(Dir, Bytes); EFI_ERROR(Status)) return Status;
    ParseDir(Bytes, Out, nullptr, KeepDots);
    return EFI_SUCCESS;
  }

  // Finds Path. For the root, IsRoot is set and Entry is untouched. Parent is the directory
  // holding the entry.
  EFI_STATUS Resolve(const VolumePath &Path, DirEntry &Entry, DirRef &Parent, bool &IsRoot) const {
    IsRoot = Path.empty();
    Parent = RootRef();
    for (size_t Index = 0; Index < Path.size(); ++Index) {
      std::vector<DirEntry> List;
      if (EFI_STATUS Status = Entries(Parent, List); EFI_ERROR(Status)) return Status;
      auto Found =
          std::find_if(List.begin(), List.end(), [&](const DirEntry &Item) { return Item.Named(Path[Index]); });
      if (Found == List.end()) return EFI_NOT_FOUND;
      if (Index + 1 < Path.size()) {
        if (!Found->IsDirectory()) return EFI_NOT_FOUND;
        Parent = RefOf(*Found);
      } else {
        Entry = *Found;
      }
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS ResolveParent(const VolumePath &Path, DirRef &Parent) const {
    if (Path.empty()) return EFI_ACCESS_DENIED;
    if (Path.size() == 1) {
      Parent = RootRef();
      return EFI_SUCCESS;
    }
    VolumePath Up(Path.begin(), Path.end() - 1);
    DirEntry Entry;
    DirRef Above;
    bool IsRoot = false;
    if (EFI_STATUS Status = Resolve(Up, Entry, Above, IsRoot); EFI_ERROR(Status)) return Status;
    if (!Entry.IsDirectory()) return EFI_NOT_FOUND;
    Parent = RefOf(Entry);
    return EFI_SUCCESS;
  }

  NodeInfo ToInfo(const DirEntry &Entry) const {
    NodeInfo Info;
    Info.Name = Entry.Name();
    Info.Size = Entry.IsDirectory() ? 0 : Entry.Size;
    std::vector<uint32_t> Clusters;
    // A corrupt chain does not stop the listing; PhysicalSize just keeps its initial value.
    if (Chain(Entry.FirstCluster, Clusters) == EFI_SUCCESS) Info.PhysicalSize = Clusters.size() * ClusterBytes();
    if (Entry.IsDirectory()) Info.Size = Info.PhysicalSize;
    Info.Attributes =
        (Entry.Attr & AttrReadOnly ? EFI_FILE_READ_ONLY : 0) | (Entry.Attr & AttrHidden ? EFI_FILE_HIDDEN : 0) |
        (Entry.Attr & AttrSystem ? EFI_FILE_SYSTEM : 0) | (Entry.Attr & AttrArchive ? EFI_FILE_ARCHIVE : 0) |
        (Entry.IsDirectory() ? EFI_FILE_DIRECTORY : 0);
    Info.CreateTime = FromFatTime(Entry.CreateDate, Entry.CreateTime);
    Info.AccessTime = FromFatTime(Entry.AccessDate, 0);
    Info.ModificationTime = FromFatTime(Entry.WriteDate, Entry.WriteTime);
    return Info;
  }

  static void EncodeShort(const DirEntry &Entry, uint8_t *Raw) {
    std::memset(Raw, 0, EntrySize);
    std::memcpy(Raw, Entry.Short, 11);
    Raw[11] = Entry.Attr;
    Raw[12] = Entry.CaseFlags;
    Put16(Raw + 14, Entry.CreateTime);
    Put16(Raw + 16, Entry.CreateDate);
    Put16(Raw + 18, Entry.AccessDate);
    Put16(Raw + 20, uint16_t(Entry.FirstCluster >> 16));
    Put16(Raw + 22, Entry.WriteTime);
    Put16(Raw + 24, Entry.WriteDate);
    Put16(Raw + 26, uint16_t(Entry.FirstCluster));
    Put32(Raw + 28, Entry.Size);
  }

  // Rewrites just the short slot. That is enough as long as Short is unchanged, because the
  // checksum in the long-name slots depends on it; a new name goes through EraseEntry and
  // InsertEntry instead.
  EFI_STATUS WriteEntry(const DirRef &Dir, const DirEntry &Entry) {
    uint8_t Raw[EntrySize];
    EncodeShort(Entry, Raw);
    return WriteSlots(Dir, Entry.ShortSlot, Raw);
  }

  // Marks the slots of an entry deleted.
  EFI_STATUS EraseEntry(const DirRef &Dir, const DirEntry &Entry) {
    // The slots are read first because WriteSlots gets the whole range; just the first byte of
    // each slot changes, and the rest of the old entry stays behind it.
    std::vector<uint8_t> Bytes;
    if (EFI_STATUS Status = ReadDir(Dir, Bytes); EFI_ERROR(Status)) return Status;
    for (uint32_t Slot = Entry.FirstSlot; Slot <= Entry.ShortSlot; ++Slot)
      Bytes[size_t(Slot) * EntrySize] = DeletedMark;
    size_t From = size_t(Entry.FirstSlot) * EntrySize, To = size_t(Entry.ShortSlot + 1) * EntrySize;
    return WriteSlots(Dir, Entry.FirstSlot, std::span(Bytes).subspan(From, To - From));
  }

  // The short name for Name in a directory: the name itself when it is a valid upper- or
  // lower-case 8.3 name (CaseFlags then records the case), else a basis name with a "~N" tail
  // that no entry of the directory uses. NeedsLong tells whether long-name slots must be written.
  static bool MakeShortName(std::u16string_view Name, const std::vector<uint8_t> &DirBytes, uint8_t Short[11],
                            uint8_t &CaseFlags, bool &NeedsLong) {
    std::memset(Short, ' ', 11);
    CaseFlags = 0;
    NeedsLong = true;
    size_t Dot = Name.rfind(u'.');
    std::u16string_view Base = Dot == std::u16string_view::npos ? Name : Name.substr(0, Dot);
    std::u16string_view Ext = Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(Dot + 1);
    auto Fits = [](std::u16string_view Part, size_t Max, bool &Lower, bool &UpperSeen) {
      if (Part.size() > Max) return false;
      for (char16_t Character : Part) {
        if (Character >= u'a' && Character <= u'z')
          Lower = true;
        else if (Character >= u'A' && Character <= u'Z')
          UpperSeen = true;
        else if (!ValidShortChar(Character))
          return false;
      }
      return true;
    };
    bool BaseLower = false, BaseUpper = false, ExtLower = false, ExtUpper = false;
    // Each part of a plain 8.3 name may be upper or lower case but not mixed, as one flag covers
    // the whole part. "readme.TXT" passes with flag 0x08; "ReadMe.txt" does not and gets long-name
    // slots. A dot with no extension behind it fails too.
    if (!Base.empty() && Fits(Base, 8, BaseLower, BaseUpper) && Fits(Ext, 3, ExtLower, ExtUpper) &&
        !(BaseLower && BaseUpper) && !(ExtLower && ExtUpper) && (Dot == std::u16string_view::npos || !Ext.empty())) {
      for (size_t Index = 0; Index < Base.size(); ++Index) Short[Index] = uint8_t(Upper(Base[Index]));
      for (size_t Index = 0; Index < Ext.size(); ++Index) Short[8 + Index] = uint8_t(Upper(Ext[Index]));
      CaseFlags = uint8_t((BaseLower ? 0x08 : 0) | (ExtLower ? 0x10 : 0));
      NeedsLong = false;
      return !ShortTaken(Short, DirBytes);
    }
    // Basis name: upper case, spaces and dots dropped, other characters a short name cannot
    // hold replaced by '_'.
    std::string BasisBase, BasisExt;
    auto Convert = [](std::u16string_view Part, std::string &Out, size_t Max) {
      for (char16_t Character : Part) {
        if (Out.size() == Max) break;
        if (Character == u' ' || Character == u'.') continue;
        char16_t Up = Upper(Character);
        Out.push_back(Up < 0x80 && ValidShortChar(Up) ? char(Up) : '_');
      }
    };
    std::u16string_view Stripped = Base;
    while (!Stripped.empty() && Stripped.front() == u'.') Stripped.remove_prefix(1);
    Convert(Stripped, BasisBase, 8);
    Convert(Ext, BasisExt, 3);
    // ".profile" has an empty base and the extension "profile", so it becomes "_~1.PRO".
    if (BasisBase.empty()) BasisBase = "_";
    for (size_t Index = 0; Index < BasisExt.size(); ++Index) Short[8 + Index] = uint8_t(BasisExt[Index]);
    for (uint32_t Tail = 1; Tail < 1000000; ++Tail) {
      std::string Suffix = "~" + std::to_string(Tail);
      // The base is shortened to leave room for the tail: "LONGFILE" gives "LONGFI~1" and, at ten,
      // "LONGF~10". The longest tail, "~999999", still leaves one character.
      std::string Head = BasisBase.substr(0, 8 - Suffix.size()) + Suffix;
      std::memset(Short, ' ', 8);
      std::memcpy(Short, Head.data(), Head.size());
      if (!ShortTaken(Short, DirBytes)) return true;
    }
    return false;
  }

  // Compares raw slots instead of parsed entries. Long-name and deleted slots are skipped, while a
  // volume label with the same 11 bytes counts as taken.
  static bool ShortTaken(const uint8_t Short[11], const std::vector<uint8_t> &DirBytes) {
    for (size_t Offset = 0; Offset + EntrySize <= DirBytes.size(); Offset += EntrySize) {
      const uint8_t *Raw = &DirBytes[Offset];
      if (Raw[0] == 0) break;
      if (Raw[0] == DeletedMark || (Raw[11] & 0x3F) == AttrLongName) continue;
      if (std::memcmp(Raw, Short, 11) == 0) return true;
    }
    return false;
  }

  // Finds Count consecutive free slots, growing a cluster directory when it has none.
  EFI_STATUS FindFreeSlots(const DirRef &Dir, uint32_t Count, uint32_t &First) {
    std::vector<uint8_t> Bytes;
    if (EFI_STATUS Status = ReadDir(Dir, Bytes); EFI_ERROR(Status)) return Status;
    uint32_t Slots = uint32_t(Bytes.size() / EntrySize), Run = 0;
    for (uint32_t Slot = 0; Slot < Slots; ++Slot) {
      uint8_t Mark = Bytes[size_t(Slot) * EntrySize];
      if (Mark == 0x00) {
        // Everything from the end marker on is free.
        if (Slots - Slot + Run >= Count) {
          First = Slot - Run;
          return EFI_SUCCESS;
        }
        // Too few slots remain, but they are free and lie at the end, so they count toward the run
        // that continues in new clusters.
        Run += Slots - Slot;
        break;
      }
      Run = Mark == DeletedMark ? Run + 1 : 0;
      if (Run == Count) {
        First = Slot + 1 - Count;
        return EFI_SUCCESS;
      }
    }
    if (Dir.FixedRoot) return EFI_VOLUME_FULL;
    uint32_t Needed = uint32_t((uint64_t(Count - Run) * EntrySize + ClusterBytes() - 1) / ClusterBytes());
    if (Bytes.size() + Needed * ClusterBytes() > MaxDirectoryBytes) return EFI_VOLUME_FULL;
    std::vector<uint32_t> Clusters, Added;
    if (EFI_STATUS Status = Chain(Dir.Cluster, Clusters); EFI_ERROR(Status)) return Status;
    // The clusters are requested zeroed, so unused slots in them read as the end marker. The link
    // then exists in memory, which is enough for WriteSlots to reach the new slots; the caller
    // writes the table.
    if (EFI_STATUS Status = Allocate(Needed, Clusters.back(), Added, true); EFI_ERROR(Status)) return Status;
    First = Slots - Run;
    return EFI_SUCCESS;
  }

  // Writes Entry (short fields filled, LongName the name to record) into Dir.
  EFI_STATUS InsertEntry(const DirRef &Dir, DirEntry &Entry, bool NeedsLong) {
    // Rounded up to whole slots: 13 characters take one, 14 take two and the limit of 255 takes
    // 20.
    size_t LongSlots = NeedsLong ? (Entry.LongName.size() + 12) / 13 : 0;
    uint32_t First = 0;
    if (EFI_STATUS Status = FindFreeSlots(Dir, uint32_t(LongSlots + 1), First); EFI_ERROR(Status)) return Status;
    std::vector<uint8_t> Bytes((LongSlots + 1) * EntrySize, 0);
    uint8_t Checksum = ShortNameChecksum(Entry.Short);
    for (size_t Index = 0; Index < LongSlots; ++Index) {
      size_t Ordinal = LongSlots - Index;  // the last part of the name comes first
      uint8_t *Raw = &Bytes[Index * EntrySize];
      Raw[0] = uint8_t(Ordinal | (Index == 0 ? 0x40 : 0));
      Raw[11] = AttrLongName;
      Raw[13] = Checksum;
      // After the last character comes one 0x0000 and then 0xFFFF as filling. A name of exactly 13
      // characters fills its slot and has no terminator, a case ParseDir covers by clearing its
      // buffer.
      for (int Char = 0; Char < 13; ++Char) {
        size_t Position = (Ordinal - 1) * 13 + Char;
        uint16_t Value = Position < Entry.LongName.size()    ? Entry.LongName[Position]
                         : Position == Entry.LongName.size() ? 0x0000
                                                             : 0xFFFF;
        Put16(Raw + LongNameOffsets[Char], Value);
      }
    }
    Entry.FirstSlot = First;
    Entry.ShortSlot = uint32_t(First + LongSlots);
    EncodeShort(Entry, &Bytes[LongSlots * EntrySize]);
    return WriteSlots(Dir, First, Bytes);
  }

  // Reading a file does not come here; the access date is set together with the write date.
  // Creation times are left alone unless Created is set.
  void Stamp(DirEntry &Entry, bool Created) const {
    EFI_TIME Now = Clock();
    uint16_t Date, Time;
    ToFatTime(Now, Date, Time);
    if (Created) {
      Entry.CreateDate = Date;
      Entry.CreateTime = Time;
    }
    Entry.WriteDate = Entry.AccessDate = Date;
    Entry.WriteTime = Time;
  }

  // Validates a new name and drops the trailing dots and spaces the file system ignores.
  static EFI_STATUS CleanName(std::u16string_view Name, std::u16string &Clean) {
    // A name made just of dots and spaces, "." and ".." among them, ends up empty and is refused,
    // so no such entry can be created through a path.
    Clean.assign(Name);
    while (!Clean.empty() && (Clean.back() == u'.' || Clean.back() == u' ')) Clean.pop_back();
    if (Clean.empty() || Clean.size() > MaxLongName) return EFI_INVALID_PARAMETER;
    for (char16_t Character : Clean)
      if (!ValidLongChar(Character)) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
  }

  // Readies the last element of Path as the name of a new entry of Dir: cleans it into Name,
  // reads the directory into Bytes (for the short name) and refuses a name an entry already
  // has, long or short. Renamed is the entry being renamed when it stays in Dir: it may keep
  // its own name.
  EFI_STATUS FreeName(const VolumePath &Path, const DirRef &Dir, const DirEntry *Renamed, std::u16string &Name,
                      std::vector<uint8_t> &Bytes) const {
    if (EFI_STATUS Status = CleanName(Path.back(), Name); EFI_ERROR(Status)) return Status;
    if (EFI_STATUS Status = ReadDir(Dir, Bytes); EFI_ERROR(Status)) return Status;
    std::vector<DirEntry> Existing;
    ParseDir(Bytes, Existing);
    for (const DirEntry &Item : Existing) {
      // Entries are compared by short slot, which is unique within a directory. The exception lets
      // a rename change just the case, as from "readme" to "README".
      bool Self = Renamed != nullptr && Item.ShortSlot == Renamed->ShortSlot;
      if (!Self && Item.Named(Name)) return EFI_ACCESS_DENIED;
    }
    return EFI_SUCCESS;
  }

  // The cluster a ".." entry of a directory in Parent holds: 0 for the root.
  uint32_t DotDotCluster(const DirRef &Parent) const {
    // On FAT32 the root is an ordinary chain, yet a child still records 0 and not RootCluster;
    // RefOf reads that 0 as the root.
    return Parent.FixedRoot || Parent.Cluster == RootCluster ? 0 : Parent.Cluster;
  }

  // Reads or writes file data through a cluster chain.
  EFI_STATUS Transfer(const std::vector<uint32_t> &Clusters, uint64_t Offset, uint8_t *Read, const uint8_t *Write,
                      size_t Length) {
    // A non-null Read chooses reading, otherwise Write is the source. The loop splits the range at
    // cluster borders, since neighbours in the chain need not be neighbours on the medium. With
    // 2048-byte clusters, offset 3000 is byte 952 of the second cluster, and the first part is at
    // most 1096 bytes.
    const uint64_t Cluster = ClusterBytes();
    size_t Done = 0;
    while (Done < Length) {
      uint64_t Index = (Offset + Done) / Cluster, Within = (Offset + Done) % Cluster;
      if (Index >= Clusters.size()) return EFI_VOLUME_CORRUPTED;
      size_t Part = size_t(std::min<uint64_t>(Cluster - Within, Length - Done));
      uint64_t Where = ClusterOffset(Clusters[Index]) + Within;
      EFI_STATUS Status =
          Read ? Medium.Read(Where, std::span(Read + Done, Part)) : Medium.Write(Where, std::span(Write + Done, Part));
      if (EFI_ERROR(Status)) return Status;
      Done += Part;
    }
    return EFI_SUCCESS;
  }

  // Grows the chain of Entry to hold Size bytes. Nothing changes when the volume is full.
  EFI_STATUS Reserve(DirEntry &Entry, uint64_t Size, std::vector<uint32_t> &Clusters) {
    // FirstCluster changes in the caller's copy alone, so the caller must follow with WriteEntry
    // and WriteFat. New clusters are not zeroed: they hold old data until the caller writes or
    // zero-fills the range up to the new size.
    if (EFI_STATUS Status = Chain(Entry.FirstCluster, Clusters); EFI_ERROR(Status)) return Status;
    uint64_t Needed = (Size + ClusterBytes() - 1) / ClusterBytes();
    if (Needed <= Clusters.size()) return EFI_SUCCESS;
    std::vector<uint32_t> Added;
    if (EFI_STATUS Status =
            Allocate(uint32_t(Needed - Clusters.size()), Clusters.empty() ? 0 : Clusters.back(), Added, false);
        EFI_ERROR(Status))
      return Status;
    if (Clusters.empty()) Entry.FirstCluster = Added.front();
    Clusters.insert(Clusters.end(), Added.begin(), Added.end());
    return EFI_SUCCESS;
  }

  EFI_STATUS WriteZeros(const std::vector<uint32_t> &Clusters, uint64_t From, uint64_t To) {
    std::vector<uint8_t> Zeros(size_t(std::min<uint64_t>(To - From, 1 << 20)), 0);
    for (uint64_t At = From; At < To;) {
      size_t Part = size_t(std::min<uint64_t>(To - At, Zeros.size()));
      if (EFI_STATUS Status = Transfer(Clusters, At, nullptr, Zeros.data(), Part); EFI_ERROR(Status)) return Status;
      At += Part;
    }
    return EFI_SUCCESS;
  }

  // Where the boot sector keeps its copy of the label.
  uint64_t BootLabelOffset() const { return Kind == FatType::Fat32 ? 71 : 43; }

  // Reads the root directory into Bytes; Slot is its volume-label entry's slot, or -1.
  EFI_STATUS FindLabel(std::vector<uint8_t> &Bytes, int64_t &Slot) const {
    if (EFI_STATUS Status = ReadDir(RootRef(), Bytes); EFI_ERROR(Status)) return Status;
    std::vector<DirEntry> Unused;
    ParseDir(Bytes, Unused, &Slot);
    return EFI_SUCCESS;
  }

  EFI_STATUS ReadLabel(std::u16string &Label) const {
    std::vector<uint8_t> Bytes;
    int64_t Slot = -1;
    if (EFI_STATUS Status = FindLabel(Bytes, Slot); EFI_ERROR(Status)) return Status;
    // The root directory's label entry comes first; the boot sector's copy is the fallback, as on
    // a volume fresh from FormatFat, which writes no label entry.
    uint8_t Raw[11];
    if (Slot >= 0) {
      std::memcpy(Raw, &Bytes[size_t(Slot) * EntrySize], 11);
    } else {
      if (EFI_STATUS Status = Medium.Read(BootLabelOffset(), Raw); EFI_ERROR(Status)) return Status;
      if (std::memcmp(Raw, "NO NAME    ", 11) == 0) std::memset(Raw, ' ', 11);
    }
    int Last = 11;
    while (Last > 0 && (Raw[Last - 1] == ' ' || Raw[Last - 1] == 0)) --Last;
    Label.assign(Raw, Raw + Last);
    return EFI_SUCCESS;
  }
};

FatVolume::FatVolume(std::unique_ptr<State> Inner) : mState(std::move(Inner)) {}
FatVolume::~FatVolume() = default;
FatType FatVolume::Type() const { return mState->Kind; }
void FatVolume::SetClock(std::function<EFI_TIME()> Clock) { mState->Clock = std::move(Clock); }

// Fills a State from the boot sector, checking the values before later steps use them, then loads
// the table. Volume is set just on success. EFI_UNSUPPORTED says the medium does not look like FAT
// at all, EFI_VOLUME_CORRUPTED that it does but its layout makes no sense.
EFI_STATUS FatVolume::Mount(ByteMedium &Medium, std::unique_ptr<FatVolume> &Volume) {
  Volume.reset();
  uint8_t Boot[512];
  if (Medium.Size() < sizeof(Boot)) return EFI_UNSUPPORTED;
  if (EFI_STATUS Status = Medium.Read(0, Boot); EFI_ERROR(Status)) return Status;
  if (Boot[510] != 0x55 || Boot[511] != 0xAA) return EFI_UNSUPPORTED;
  // FAT boot sectors start with a jump, short (0xEB) or near (0xE9). The 0x55 0xAA mark alone is
  // not enough, because an MBR carries it too.
  if (Boot[0] != 0xEB && Boot[0] != 0xE9) return EFI_UNSUPPORTED;

  auto Inner = std::make_unique<State>(Medium);
  State &S = *Inner;
  const LittleEndian::Reader Fields(Boot);
  S.BytesPerSector = Fields.U16(11);
  S.SectorsPerCluster = Boot[13];
  S.ReservedSectors = Fields.U16(14);
  S.NumberOfFats = Boot[16];
  S.RootEntries = Fields.U16(17);
  // The older 16-bit field comes first, and zero there means the 32-bit field holds the value. The
  // table size below follows the same rule.
  S.TotalSectors = Fields.U16(19) != 0 ? Fields.U16(19) : Fields.U32(32);
  uint32_t Fat16Size = Fields.U16(22);
  S.FatSectors = Fat16Size != 0 ? Fat16Size : Fields.U32(36);

  const uint32_t Bps = S.BytesPerSector, Spc = S.SectorsPerCluster;
  // Spc & (Spc - 1) is zero for a power of two: 8 & 7 is 0, while 6 & 5 is 4. The tests for zero
  // also keep the divisions below valid.
  if ((Bps != 512 && Bps != 1024 && Bps != 2048 && Bps != 4096) || Spc == 0 || (Spc & (Spc - 1)) != 0 ||
      S.ReservedSectors == 0 || S.NumberOfFats == 0 || S.NumberOfFats > 4 || S.TotalSectors == 0 || S.FatSectors == 0)
    return EFI_VOLUME_CORRUPTED;
  // The file system may be smaller than the medium but not larger, so that cluster offsets derived
  // from it stay on the medium.
  if (uint64_t(S.TotalSectors) * Bps > Medium.Size()) return EFI_VOLUME_CORRUPTED;
  S.RootDirSectors = uint32_t((uint64_t(S.RootEntries) * EntrySize + Bps - 1) / Bps);
  uint64_t Meta = uint64_t(S.ReservedSectors) + uint64_t(S.NumberOfFats) * S.FatSectors + S.RootDirSectors;
  // Without this test the unsigned subtraction below would wrap. It also shows that Meta fits in
  // 32 bits, which the two casts rely on.
  if (Meta >= S.TotalSectors) return EFI_VOLUME_CORRUPTED;
  S.RootDirSector = uint32_t(S.ReservedSectors + uint64_t(S.NumberOfFats) * S.FatSectors);
  S.DataSector = uint32_t(Meta);
  S.ClusterCount = uint32_t((S.TotalSectors - Meta) / Spc);
  if (S.ClusterCount == 0) return EFI_VOLUME_CORRUPTED;
  // The cluster count decides the type; the type text in the boot sector is not looked at.
  S.Kind = S.ClusterCount < Fat12Limit ? FatType::Fat12 : S.ClusterCount < Fat16Limit ? FatType::Fat16 : FatType::Fat32;
  if (S.Kind == FatType::Fat32) {
    // The fixed root and the 16-bit table size belong to the smaller types, so a FAT32 volume that
    // fills them in is refused.
    if (S.ClusterCount >= Fat32Limit || S.RootEntries != 0 || Fat16Size != 0) return EFI_VOLUME_CORRUPTED;
    S.RootCluster = Fields.U32(44);
    S.FsInfoSector = Fields.U16(48);
    if (!S.ValidCluster(S.RootCluster)) return EFI_VOLUME_CORRUPTED;
  } else if (S.RootEntries == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const uint64_t Bits = S.Kind == FatType::Fat12 ? 12 : S.Kind == FatType::Fat16 ? 16 : 32;
  const uint64_t FatBytes = uint64_t(S.FatSectors) * Bps;
  // The two extra entries are the reserved 0 and 1. Passing here guarantees that GetEntry and
  // SetEntry stay inside Fat for each cluster ValidCluster accepts.
  if (FatBytes * 8 < (uint64_t(S.ClusterCount) + 2) * Bits) return EFI_VOLUME_CORRUPTED;

  S.Fat.resize(size_t(FatBytes) + 1);  // one spare byte so a FAT12 pair read at the end stays inside
  if (EFI_STATUS Status = Medium.Read(uint64_t(S.ReservedSectors) * Bps, std::span(S.Fat).first(size_t(FatBytes)));
      EFI_ERROR(Status))
    return Status;
  // Counted from the table itself, so a stale count in the FAT32 information sector has no effect.
  S.FreeCount = S.CountFree();
  Volume.reset(new FatVolume(std::move(Inner)));
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Stat(const VolumePath &Path, NodeInfo &Info) {
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = mState->Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot) {
    Info = NodeInfo{};
    Info.Attributes = EFI_FILE_DIRECTORY;
    if (mState->Kind == FatType::Fat32) {
      std::vector<uint32_t> Clusters;
      if (EFI_STATUS Status = mState->Chain(mState->RootCluster, Clusters); EFI_ERROR(Status)) return Status;
      Info.Size = Info.PhysicalSize = Clusters.size() * mState->ClusterBytes();
    } else {
      Info.Size = Info.PhysicalSize = uint64_t(mState->RootEntries) * EntrySize;
    }
    Info.CreateTime.TimeZone = Info.AccessTime.TimeZone = Info.ModificationTime.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
    return EFI_SUCCESS;
  }
  Info = mState->ToInfo(Entry);
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::List(const VolumePath &Directory, std::vector<NodeInfo> &Out) {
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = mState->Resolve(Directory, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (!IsRoot && !Entry.IsDirectory()) return EFI_INVALID_PARAMETER;
  // A subdirectory lists its "." and ".." entries as they stand on disk; the root has none.
  std::vector<DirEntry> Entries;
  if (EFI_STATUS Status = mState->Entries(IsRoot ? mState->RootRef() : mState->RefOf(Entry), Entries, !IsRoot);
      EFI_ERROR(Status))
    return Status;
  Out.clear();
  for (const DirEntry &Item : Entries) Out.push_back(mState->ToInfo(Item));
  return EFI_SUCCESS;
}

// Builds the entry in memory, gives a directory its first cluster, then inserts the entry and
// writes the table last. A new file gets no cluster until data is written, so its first cluster is
// 0. An existing name is refused instead of opened.
EFI_STATUS FatVolume::Create(const VolumePath &Path, bool Directory, uint64_t Attributes) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirRef Parent;
  if (EFI_STATUS Status = S.ResolveParent(Path, Parent); EFI_ERROR(Status)) return Status;
  std::u16string Name;
  std::vector<uint8_t> Bytes;
  if (EFI_STATUS Status = S.FreeName(Path, Parent, nullptr, Name, Bytes); EFI_ERROR(Status)) return Status;

  DirEntry Entry;
  bool NeedsLong = true;
  if (!State::MakeShortName(Name, Bytes, Entry.Short, Entry.CaseFlags, NeedsLong)) return EFI_ACCESS_DENIED;
  Entry.LongName = Name;
  Entry.Attr = uint8_t((Directory ? AttrDirectory : AttrArchive) | FatAttributes(Attributes));
  S.Stamp(Entry, true);

  std::vector<uint32_t> Added;
  if (Directory) {
    // The cluster is zeroed beyond the two dot entries, so the third slot reads as the end of the
    // directory.
    if (EFI_STATUS Status = S.Allocate(1, 0, Added, true); EFI_ERROR(Status)) return Status;
    Entry.FirstCluster = Added.front();
    // "." and ".." entries; ".." of a directory in the root holds cluster 0.
    uint8_t Dots[2 * EntrySize];
    DirEntry Self = Entry;
    std::memset(Self.Short, ' ', 11);
    Self.Short[0] = '.';
    Self.CaseFlags = 0;
    State::EncodeShort(Self, Dots);
    DirEntry Up = Self;
    Up.Short[1] = '.';
    Up.FirstCluster = S.DotDotCluster(Parent);
    State::EncodeShort(Up, Dots + EntrySize);
    if (EFI_STATUS Status = S.Medium.Write(S.ClusterOffset(Entry.FirstCluster), Dots); EFI_ERROR(Status)) {
      S.FreeChain(Added);
      S.DirtyFatSectors.clear();
      return Status;
    }
  }
  if (EFI_STATUS Status = S.InsertEntry(Parent, Entry, NeedsLong); EFI_ERROR(Status)) {
    // Added is empty for a file, in which case FreeChain frees nothing. WriteFat still runs
    // because the parent may have been given a cluster before the insert failed.
    S.FreeChain(Added);
    S.WriteFat();
    return Status;
  }
  return S.WriteFat();
}

EFI_STATUS FatVolume::Read(const VolumePath &Path, uint64_t Offset, std::span<uint8_t> Buffer, size_t &Done) {
  Done = 0;
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = mState->Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot || Entry.IsDirectory()) return EFI_INVALID_PARAMETER;
  // Reading at or past the end succeeds with Done 0. The test also keeps the subtraction in the
  // next line from wrapping.
  if (Offset >= Entry.Size) return EFI_SUCCESS;
  size_t Length = size_t(std::min<uint64_t>(Buffer.size(), Entry.Size - Offset));
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = mState->Chain(Entry.FirstCluster, Clusters); EFI_ERROR(Status)) return Status;
  if (Clusters.size() * mState->ClusterBytes() < Entry.Size) return EFI_VOLUME_CORRUPTED;
  if (EFI_STATUS Status = mState->Transfer(Clusters, Offset, Buffer.data(), nullptr, Length); EFI_ERROR(Status))
    return Status;
  Done = Length;
  return EFI_SUCCESS;
}

// Grows the chain to cover the larger of the new end and the old size, fills a gap, copies the
// data, then updates the entry and the table. The new size is recorded after the data has been
// written.
EFI_STATUS FatVolume::Write(const VolumePath &Path, uint64_t Offset, std::span<const uint8_t> Bytes) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = S.Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot || Entry.IsDirectory()) return EFI_INVALID_PARAMETER;
  // The size field has 32 bits, so a file holds 0xFFFFFFFF bytes at most. The second test
  // subtracts to avoid overflow in Offset + Bytes.size().
  if (Offset > 0xFFFFFFFFull || Bytes.size() > 0xFFFFFFFFull - Offset) return EFI_VOLUME_FULL;
  const uint64_t End = Offset + Bytes.size();
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = S.Reserve(Entry, std::max<uint64_t>(End, Entry.Size), Clusters); EFI_ERROR(Status))
    return Status;
  EFI_STATUS Status = EFI_SUCCESS;
  // Writing past the end leaves a gap whose clusters may hold old data. Size 100 with Offset 300
  // zeroes bytes 100 to 299 before the data goes in at 300.
  if (Offset > Entry.Size) Status = S.WriteZeros(Clusters, Entry.Size, Offset);
  if (!EFI_ERROR(Status)) Status = S.Transfer(Clusters, Offset, nullptr, Bytes.data(), Bytes.size());
  if (EFI_ERROR(Status)) return Status;
  Entry.Size = uint32_t(std::max<uint64_t>(End, Entry.Size));
  Entry.Attr |= AttrArchive;
  S.Stamp(Entry, false);
  if (EFI_STATUS Written = S.WriteEntry(Parent, Entry); EFI_ERROR(Written)) return Written;
  return S.WriteFat();
}

EFI_STATUS FatVolume::Resize(const VolumePath &Path, uint64_t Size) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = S.Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot || Entry.IsDirectory()) return EFI_ACCESS_DENIED;
  if (Size > 0xFFFFFFFFull) return EFI_VOLUME_FULL;
  std::vector<uint32_t> Clusters;
  if (Size > Entry.Size) {
    if (EFI_STATUS Status = S.Reserve(Entry, Size, Clusters); EFI_ERROR(Status)) return Status;
    // Zeroing starts at the old size and not at the first new cluster, because bytes behind the
    // end of the old last cluster may be left from an earlier, longer content.
    if (EFI_STATUS Status = S.WriteZeros(Clusters, Entry.Size, Size); EFI_ERROR(Status)) return Status;
  } else {
    if (EFI_STATUS Status = S.Chain(Entry.FirstCluster, Clusters); EFI_ERROR(Status)) return Status;
    // Clusters to keep, rounded up. With 2048-byte clusters and a chain of 4, Size 5000 keeps 3
    // and frees 1.
    size_t Keep = size_t((Size + S.ClusterBytes() - 1) / S.ClusterBytes());
    if (Keep < Clusters.size()) {
      // The kept part still points to a freed cluster after this call, so its last entry must
      // become an end mark; with nothing kept, the entry drops the chain instead.
      S.FreeChain(std::vector<uint32_t>(Clusters.begin() + Keep, Clusters.end()));
      if (Keep == 0)
        Entry.FirstCluster = 0;
      else
        S.SetEntry(Clusters[Keep - 1], S.EndOfChain());
    }
  }
  Entry.Size = uint32_t(Size);
  S.Stamp(Entry, false);
  if (EFI_STATUS Status = S.WriteEntry(Parent, Entry); EFI_ERROR(Status)) return Status;
  return S.WriteFat();
}

EFI_STATUS FatVolume::Remove(const VolumePath &Path) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = S.Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot) return EFI_ACCESS_DENIED;
  if (Entry.IsDirectory()) {
    std::vector<DirEntry> Children;
    if (EFI_STATUS Status = S.Entries(S.RefOf(Entry), Children); EFI_ERROR(Status)) return Status;
    if (!Children.empty()) return EFI_ACCESS_DENIED;
  }
  std::vector<uint32_t> Clusters;
  // The chain is collected before anything changes, so a corrupt one stops the removal with the
  // entry intact.
  if (EFI_STATUS Status = S.Chain(Entry.FirstCluster, Clusters); EFI_ERROR(Status)) return Status;
  // The entry goes from the medium before its clusters are freed in the table. Should the table
  // write fail, the medium then has clusters that no entry uses, rather than an entry pointing to
  // free ones.
  if (EFI_STATUS Status = S.EraseEntry(Parent, Entry); EFI_ERROR(Status)) return Status;
  S.FreeChain(Clusters);
  return S.WriteFat();
}

EFI_STATUS FatVolume::Rename(const VolumePath &From, const VolumePath &To) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirEntry Entry;
  DirRef OldParent;
  bool IsRoot = false;
  if (EFI_STATUS Status = S.Resolve(From, Entry, OldParent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot || To.empty()) return EFI_ACCESS_DENIED;
  // A directory cannot move below itself.
  if (Entry.IsDirectory() && To.size() > From.size() &&
      std::equal(From.begin(), From.end(), To.begin(), [](const auto &A, const auto &B) { return SameName(A, B); }))
    return EFI_ACCESS_DENIED;
  DirRef NewParent;
  if (EFI_STATUS Status = S.ResolveParent(To, NewParent); EFI_ERROR(Status)) return Status;
  const bool SameDir = NewParent.FixedRoot == OldParent.FixedRoot && NewParent.Cluster == OldParent.Cluster;
  std::u16string Name;
  std::vector<uint8_t> Bytes;
  if (EFI_STATUS Status = S.FreeName(To, NewParent, SameDir ? &Entry : nullptr, Name, Bytes); EFI_ERROR(Status))
    return Status;
  // The old entry goes first, so a rename in place may reuse its slots and its short name.
  if (EFI_STATUS Status = S.EraseEntry(OldParent, Entry); EFI_ERROR(Status)) return Status;
  // The bytes FreeName read may still show the old entry, so the directory is read again before
  // the short name is chosen.
  if (EFI_STATUS Status = S.ReadDir(NewParent, Bytes); EFI_ERROR(Status)) return Status;
  // Clusters, size, attributes and times move along unchanged; the names, case flags and slots are
  // replaced, and no file data is copied.
  DirEntry Moved = Entry;
  bool NeedsLong = true;
  EFI_STATUS Status =
      State::MakeShortName(Name, Bytes, Moved.Short, Moved.CaseFlags, NeedsLong) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  Moved.LongName = Name;
  if (!EFI_ERROR(Status)) Status = S.InsertEntry(NewParent, Moved, NeedsLong);
  if (EFI_ERROR(Status)) {
    // Put the old entry back as it was.
    std::vector<uint8_t> Old;
    if (S.ReadDir(OldParent, Old) == EFI_SUCCESS) {
      DirEntry Restore = Entry;
      S.InsertEntry(OldParent, Restore, !Entry.LongName.empty());
    }
    S.WriteFat();
    return Status;
  }
  if (Entry.IsDirectory() && !SameDir) {
    // The moved directory's ".." entry now names its new parent.
    uint8_t Up[EntrySize];
    // ".." is the second slot of the directory's first cluster, where Create puts it. The check of
    // its name avoids changing some other entry.
    uint64_t Where = S.ClusterOffset(Entry.FirstCluster) + EntrySize;
    if (S.Medium.Read(Where, Up) == EFI_SUCCESS && Up[0] == '.' && Up[1] == '.') {
      uint32_t Cluster = S.DotDotCluster(NewParent);
      Put16(Up + 20, uint16_t(Cluster >> 16));
      Put16(Up + 26, uint16_t(Cluster));
      S.Medium.Write(Where, Up);
    }
  }
  return S.WriteFat();
}

EFI_STATUS FatVolume::SetAttributes(const VolumePath &Path, uint64_t Attributes, const EFI_TIME *ModificationTime) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  DirEntry Entry;
  DirRef Parent;
  bool IsRoot = false;
  if (EFI_STATUS Status = S.Resolve(Path, Entry, Parent, IsRoot); EFI_ERROR(Status)) return Status;
  if (IsRoot) return EFI_SUCCESS;  // the root has no entry to hold them
  // The directory bit comes from the entry and not from Attributes, so a file cannot turn into a
  // directory. The other bits are replaced as a set: one that is missing from Attributes is
  // cleared.
  Entry.Attr = uint8_t((Entry.Attr & AttrDirectory) | FatAttributes(Attributes) |
                       (Attributes & EFI_FILE_ARCHIVE ? AttrArchive : 0));
  if (ModificationTime != nullptr && ModificationTime->Year != 0)
    ToFatTime(*ModificationTime, Entry.WriteDate, Entry.WriteTime);
  return S.WriteEntry(Parent, Entry);
}

// Often finds nothing to do, since the operations that change the table write it themselves when
// they succeed.
EFI_STATUS FatVolume::Flush() { return mState->WriteFat(); }

EFI_STATUS FatVolume::Info(VolumeInfo &Info) {
  State &S = *mState;
  Info.ReadOnly = S.Medium.ReadOnly();
  Info.BlockSize = uint32_t(S.ClusterBytes());
  Info.VolumeSize = uint64_t(S.ClusterCount) * S.ClusterBytes();
  Info.FreeSpace = uint64_t(S.FreeCount) * S.ClusterBytes();
  return S.ReadLabel(Info.Label);
}

EFI_STATUS FatVolume::SetLabel(std::u16string_view Label) {
  State &S = *mState;
  if (S.Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  if (Label.size() > 11) return EFI_INVALID_PARAMETER;
  uint8_t Raw[11];
  std::memset(Raw, ' ', 11);
  for (size_t Index = 0; Index < Label.size(); ++Index) {
    char16_t Up = Upper(Label[Index]);
    // After folding, just ASCII letters, digits, spaces and the short-name signs pass. The whole
    // label is checked before the first write, so a refused one changes nothing.
    if (Up >= 0x80 || (Up != u' ' && !ValidShortChar(Up))) return EFI_INVALID_PARAMETER;
    Raw[Index] = uint8_t(Up);
  }
  std::vector<uint8_t> Bytes;
  int64_t Slot = -1;
  if (EFI_STATUS Status = S.FindLabel(Bytes, Slot); EFI_ERROR(Status)) return Status;
  // An empty label, or one of spaces alone, removes the label.
  const bool Empty = Label.find_first_not_of(u' ') == std::u16string_view::npos;
  if (Empty) {
    if (Slot >= 0) {
      // One byte is enough: WriteSlots accepts less than a slot, and the mark at its start makes
      // the slot free.
      uint8_t Mark = DeletedMark;
      if (EFI_STATUS Status = S.WriteSlots(S.RootRef(), uint32_t(Slot), std::span(&Mark, 1)); EFI_ERROR(Status))
        return Status;
    }
    std::memcpy(Raw, "NO NAME    ", 11);
  } else {
    uint8_t Entry[EntrySize]{};
    std::memcpy(Entry, Raw, 11);
    Entry[11] = AttrVolumeId;
    DirEntry Times;
    S.Stamp(Times, false);
    Put16(Entry + 22, Times.WriteTime);
    Put16(Entry + 24, Times.WriteDate);
    uint32_t Where = 0;
    if (Slot >= 0) {
      Where = uint32_t(Slot);
    } else if (EFI_STATUS Status = S.FindFreeSlots(S.RootRef(), 1, Where); EFI_ERROR(Status)) {
      return Status;
    }
    if (EFI_STATUS Status = S.WriteSlots(S.RootRef(), Where, Entry); EFI_ERROR(Status)) return Status;
  }
  // The boot sector keeps a copy of the label.
  if (EFI_STATUS Status = S.Medium.Write(S.BootLabelOffset(), Raw); EFI_ERROR(Status)) return Status;
  return S.WriteFat();
}

// Puts two tables and, on FAT12 and FAT16, a fixed root directory behind the reserved sectors, and
// searches for a cluster size that suits the type. Nothing is written until the layout is settled,
// so an unsuitable size leaves the medium untouched.
EFI_STATUS FormatFat(ByteMedium &Medium, const FatFormatOptions &Options) {
  if (Medium.ReadOnly()) return EFI_WRITE_PROTECTED;
  const uint32_t Bps = Options.BytesPerSector;
  if (Bps != 512 && Bps != 1024 && Bps != 2048 && Bps != 4096) return EFI_INVALID_PARAMETER;
  const uint64_t Total64 = Medium.Size() / Bps;
  if (Total64 < 64 || Total64 > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;
  const uint32_t Total = uint32_t(Total64);
  FatType Kind = Options.Type                    ? *Options.Type
                 : Total64 * Bps < (32ull << 20) ? (Total64 * Bps < (4ull << 20) ? FatType::Fat12 : FatType::Fat16)
                                                 : FatType::Fat32;
  const uint32_t Reserved = Kind == FatType::Fat32 ? 32 : 1;
  const uint32_t RootEntries = Kind == FatType::Fat32 ? 0 : Kind == FatType::Fat12 ? 224 : 512;
  const uint32_t RootSectors = (RootEntries * 32 + Bps - 1) / Bps;
  const uint32_t Bits = Kind == FatType::Fat12 ? 12 : Kind == FatType::Fat16 ? 16 : 32;
  // The smallest cluster size whose cluster count falls in the type's range.
  uint32_t Spc = 0, FatSize = 0, Clusters = 0, Chosen = 0;
  for (uint32_t Candidate = 1; Candidate <= 128 && Spc == 0; Candidate *= 2) {
    // The table size depends on the cluster count and the count on the table size, so both are
    // found by iteration from one sector. For FAT16 on 4 MiB with 512-byte sectors, Size 1 gives
    // 8157 clusters and a need of 32 sectors; with 32 the count is 8095, which still needs 32, and
    // the search stops.
    uint32_t Size = 1;
    for (int Round = 0; Round < 8; ++Round) {
      uint64_t Meta = uint64_t(Reserved) + 2ull * Size + RootSectors;
      if (Meta >= Total) break;
      uint64_t Count = (Total - Meta) / Candidate;
      // Adding a whole sector before the division rounds up and covers the half byte that 12-bit
      // entries can lose; in exchange an exact fit costs one spare sector.
      uint32_t Need = uint32_t(((Count + 2) * Bits / 8 + Bps) / Bps);
      if (Need <= Size) {
        Clusters = uint32_t(Count);
        break;
      }
      Size = Need;
    }
    bool Fits = Kind == FatType::Fat12   ? Clusters > 0 && Clusters < Fat12Limit
                : Kind == FatType::Fat16 ? Clusters >= Fat12Limit && Clusters < Fat16Limit
                                         : Clusters >= Fat16Limit && Clusters < Fat32Limit;
    if (Fits) {
      Spc = Candidate;
      FatSize = Size;
      Chosen = Clusters;
    } else if ((Kind == FatType::Fat16 && Clusters < Fat12Limit) || (Kind == FatType::Fat32 && Clusters < Fat16Limit)) {
      return EFI_INVALID_PARAMETER;  // too small for this type; larger clusters only make it worse
    }
    Clusters = 0;
  }
  if (Spc == 0) return EFI_INVALID_PARAMETER;

  std::vector<uint8_t> Zeros(Bps, 0);
  const uint32_t DataStart = Reserved + 2 * FatSize + RootSectors;
  // Clear the reserved area, the tables and the root directory (FAT32: its first cluster).
  for (uint32_t Sector = 0; Sector < DataStart + (Kind == FatType::Fat32 ? Spc : 0); ++Sector)
    if (EFI_STATUS Status = Medium.Write(uint64_t(Sector) * Bps, Zeros); EFI_ERROR(Status)) return Status;

  uint8_t Boot[512]{};
  Boot[0] = 0xEB;
  Boot[1] = Kind == FatType::Fat32 ? 0x58 : 0x3C;
  Boot[2] = 0x90;
  std::memcpy(Boot + 3, "FOYEREMU", 8);
  Put16(Boot + 11, uint16_t(Bps));
  Boot[13] = uint8_t(Spc);
  Put16(Boot + 14, uint16_t(Reserved));
  Boot[16] = 2;
  Put16(Boot + 17, uint16_t(RootEntries));
  if (Total < 0x10000 && Kind != FatType::Fat32)
    Put16(Boot + 19, uint16_t(Total));
  else
    Put32(Boot + 32, Total);
  Boot[21] = 0xF8;
  Put16(Boot + 24, 63);
  Put16(Boot + 26, 255);
  char Label[11];
  std::memset(Label, ' ', 11);
  // Longer labels are cut to 11 characters. The label goes into the boot sector alone, where
  // ReadLabel finds it while the root has no label entry.
  for (size_t Index = 0; Index < Options.Label.size() && Index < 11; ++Index)
    Label[Index] = char(Upper(char16_t(uint8_t(Options.Label[Index]))));
  // The last group of fields starts at 36, or at 64 on FAT32, whose extra fields come first. The
  // label 7 bytes further lands at 43 or 71, the offsets BootLabelOffset returns.
  size_t Ext = 36;
  if (Kind == FatType::Fat32) {
    Put32(Boot + 36, FatSize);
    Put32(Boot + 44, 2);
    Put16(Boot + 48, 1);
    Put16(Boot + 50, 6);
    Ext = 64;
  } else {
    Put16(Boot + 22, uint16_t(FatSize));
  }
  Boot[Ext] = 0x80;
  Boot[Ext + 2] = 0x29;
  Put32(Boot + Ext + 3, Options.VolumeId);
  std::memcpy(Boot + Ext + 7, Label, 11);
  std::memcpy(Boot + Ext + 18,
              Kind == FatType::Fat12   ? "FAT12   "
              : Kind == FatType::Fat16 ? "FAT16   "
                                       : "FAT32   ",
              8);
  Boot[510] = 0x55;
  Boot[511] = 0xAA;
  std::vector<uint8_t> Sector(Bps, 0);
  // The mark stays at bytes 510 and 511 even when sectors are larger, because Mount reads it
  // there.
  std::memcpy(Sector.data(), Boot, sizeof(Boot));
  if (EFI_STATUS Status = Medium.Write(0, Sector); EFI_ERROR(Status)) return Status;
  if (Kind == FatType::Fat32) {
    if (EFI_STATUS Status = Medium.Write(6ull * Bps, Sector); EFI_ERROR(Status)) return Status;
    // WriteFsInfo checks for the first two signatures before it updates the counts, so without
    // them the hints would stay as written here.
    std::vector<uint8_t> FsInfo(Bps, 0);
    Put32(&FsInfo[0], 0x41615252);
    Put32(&FsInfo[484], 0x61417272);
    Put32(&FsInfo[488], Chosen - 1);  // every cluster but the root directory's
    Put32(&FsInfo[492], 3);
    Put32(&FsInfo[508], 0xAA550000);
    if (EFI_STATUS Status = Medium.Write(Bps, FsInfo); EFI_ERROR(Status)) return Status;
  }
  // The first two table entries: the media byte and an end-of-chain mark; FAT32 also ends the
  // root directory's chain in cluster 2.
  std::vector<uint8_t> FirstFat(Bps, 0);
  if (Kind == FatType::Fat12) {
    FirstFat[0] = 0xF8, FirstFat[1] = 0xFF, FirstFat[2] = 0xFF;
  } else if (Kind == FatType::Fat16) {
    Put16(&FirstFat[0], 0xFFF8), Put16(&FirstFat[2], 0xFFFF);
  } else {
    Put32(&FirstFat[0], 0x0FFFFFF8), Put32(&FirstFat[4], 0x0FFFFFFF), Put32(&FirstFat[8], 0x0FFFFFFF);
  }
  // The other table sectors were zeroed above, which marks their clusters free.
  for (uint32_t Copy = 0; Copy < 2; ++Copy)
    if (EFI_STATUS Status = Medium.Write((uint64_t(Reserved) + uint64_t(Copy) * FatSize) * Bps, FirstFat);
        EFI_ERROR(Status))
      return Status;
  return EFI_SUCCESS;
}

// Accepts both slashes and drops empty parts, so "\EFI\\BOOT/" gives "EFI" and "BOOT", and "\"
// gives the empty path of the root. "." and ".." are kept as plain parts.
VolumePath SplitPath(std::u16string_view Text) {
  VolumePath Path;
  std::u16string Part;
  for (char16_t Character : Text) {
    if (Character == u'\\' || Character == u'/') {
      if (!Part.empty()) Path.push_back(std::move(Part));
      // A moved-from string holds an unspecified value, so it must be cleared before reuse.
      Part.clear();
    } else {
      Part.push_back(Character);
    }
  }
  if (!Part.empty()) Path.push_back(std::move(Part));
  return Path;
}

EFI_TIME UtcTime(const timespec &When) {
  std::tm Parts{};
  time_t Seconds = When.tv_sec;
  gmtime_r(&Seconds, &Parts);
  EFI_TIME Time{};
  // The tm structure counts years from 1900 and months from 0, hence the two corrections.
  Time.Year = uint16_t(Parts.tm_year + 1900);
  Time.Month = uint8_t(Parts.tm_mon + 1);
  Time.Day = uint8_t(Parts.tm_mday);
  Time.Hour = uint8_t(Parts.tm_hour);
  Time.Minute = uint8_t(Parts.tm_min);
  Time.Second = uint8_t(Parts.tm_sec);
  Time.Nanosecond = uint32_t(When.tv_nsec);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

}  // namespace Emulator::Storage
