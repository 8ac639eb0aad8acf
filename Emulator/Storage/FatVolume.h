// A FAT12, FAT16 or FAT32 file system on a byte-addressed medium: mounting with checks of the
// boot sector, the allocation tables and the directory chains, long file names, reading and
// writing, creation, deletion and renaming, volume labels, and formatting (used by the disk
// image maker).
//
// Every structure read from the medium is outside input: a bad boot sector mounts as
// EFI_VOLUME_CORRUPTED, and a cluster chain that loops, leaves the data area or ends early is
// reported as EFI_VOLUME_CORRUPTED for the operation that meets it, never followed past.
#pragma once

#include "Core/Ucs2Text.h"

#include "Storage/FileVolume.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace Emulator::Storage {

// Byte access to the medium holding the volume.
class ByteMedium {
 public:
  virtual ~ByteMedium() = default;
  virtual EFI_STATUS Read(uint64_t Offset, std::span<uint8_t> Bytes) = 0;
  virtual EFI_STATUS Write(uint64_t Offset, std::span<const uint8_t> Bytes) = 0;
  virtual uint64_t Size() const = 0;
  virtual bool ReadOnly() const = 0;
};

// A medium held in memory (images being built, tests, the fuzzer).
class MemoryMedium : public ByteMedium {
 public:
  explicit MemoryMedium(std::vector<uint8_t> &Bytes, bool IsReadOnly = false) : mBytes(Bytes), mReadOnly(IsReadOnly) {}
  EFI_STATUS Read(uint64_t Offset, std::span<uint8_t> Bytes) override;
  EFI_STATUS Write(uint64_t Offset, std::span<const uint8_t> Bytes) override;
  uint64_t Size() const override { return mBytes.size(); }
  bool ReadOnly() const override { return mReadOnly; }

 private:
  std::vector<uint8_t> &mBytes;
  bool mReadOnly;
};

enum class FatType { Fat12, Fat16, Fat32 };

struct FatFormatOptions {
  std::optional<FatType> Type;  // chosen from the size when empty
  std::string Label = "NO NAME";
  uint32_t VolumeId = 0x12345678;
  uint16_t BytesPerSector = 512;
};

// Writes an empty file system over the whole medium. EFI_INVALID_PARAMETER when the medium is
// too small or too large for the type asked for.
EFI_STATUS FormatFat(ByteMedium &Medium, const FatFormatOptions &Options);

class FatVolume : public FileVolume {
 public:
  // Mounts the file system on Medium (which must outlive the volume). EFI_VOLUME_CORRUPTED
  // when the boot sector or the tables are not a FAT file system, EFI_UNSUPPORTED when the
  // medium holds no boot sector signature at all.
  static EFI_STATUS Mount(ByteMedium &Medium, std::unique_ptr<FatVolume> &Volume);
  ~FatVolume() override;

  FatType Type() const;
  // The clock used for time stamps of created and written files (host time by default).
  void SetClock(std::function<EFI_TIME()> Clock);

  EFI_STATUS Stat(const VolumePath &Path, NodeInfo &Info) override;
  EFI_STATUS List(const VolumePath &Directory, std::vector<NodeInfo> &Entries) override;
  EFI_STATUS Create(const VolumePath &Path, bool Directory, uint64_t Attributes) override;
  EFI_STATUS Read(const VolumePath &Path, uint64_t Offset, std::span<uint8_t> Buffer, size_t &Done) override;
  EFI_STATUS Write(const VolumePath &Path, uint64_t Offset, std::span<const uint8_t> Bytes) override;
  EFI_STATUS Resize(const VolumePath &Path, uint64_t Size) override;
  EFI_STATUS Remove(const VolumePath &Path) override;
  EFI_STATUS Rename(const VolumePath &From, const VolumePath &To) override;
  EFI_STATUS SetAttributes(const VolumePath &Path, uint64_t Attributes, const EFI_TIME *ModificationTime) override;
  EFI_STATUS Flush() override;
  EFI_STATUS Info(VolumeInfo &Info) override;
  EFI_STATUS SetLabel(std::u16string_view Label) override;

  struct State;

 private:
  explicit FatVolume(std::unique_ptr<State> Inner);
  std::unique_ptr<State> mState;
};

// Convenience for tools and tests: splits "\EFI\BOOT\BOOTX64.EFI" (or with '/') into a path.
VolumePath SplitPath(std::u16string_view Text);
// A host time stamp as an EFI_TIME in UTC (time zone unspecified).
EFI_TIME UtcTime(const timespec &When);

}  // namespace Emulator::Storage
