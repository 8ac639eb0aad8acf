// The storage behind a simple file system: a volume that resolves paths inside itself. The FAT
// driver and the host-directory volumes implement it; SimpleFileSystem.cpp serves the simple
// file system and file protocols over any of them, so open modes, path parsing, directory
// reads and the information records are written once.
//
// Paths handed to a volume are already split and normalised: a list of components, none empty,
// none "." or "..", relative to the volume's root. The root itself is the empty list.
#pragma once

#include <Guid/FileInfo.h>
#include <Uefi.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Emulator::Storage {

using VolumePath = std::vector<std::u16string>;

// One file or directory as the file protocol reports it.
struct NodeInfo {
  std::u16string Name;  // empty for the root directory
  uint64_t Size = 0;
  uint64_t PhysicalSize = 0;
  uint64_t Attributes = 0;  // EFI_FILE_* bits; EFI_FILE_DIRECTORY for directories
  EFI_TIME CreateTime{};
  EFI_TIME AccessTime{};
  EFI_TIME ModificationTime{};
};

struct VolumeInfo {
  bool ReadOnly = false;
  uint64_t VolumeSize = 0;
  uint64_t FreeSpace = 0;
  uint32_t BlockSize = 512;
  std::u16string Label;
};

class FileVolume {
 public:
  virtual ~FileVolume() = default;

  // EFI_SUCCESS and Info, or EFI_NOT_FOUND; EFI_VOLUME_CORRUPTED / EFI_DEVICE_ERROR.
  virtual EFI_STATUS Stat(const VolumePath &Path, NodeInfo &Info) = 0;
  // The entries of a directory in on-disk order. A subdirectory's list begins with its "." and
  // ".." entries (named so, describing the directory and its parent); the root has neither.
  virtual EFI_STATUS List(const VolumePath &Directory, std::vector<NodeInfo> &Entries) = 0;
  // Creates an empty file or directory whose parent exists. EFI_ACCESS_DENIED when the name
  // is taken, EFI_VOLUME_FULL, EFI_WRITE_PROTECTED.
  virtual EFI_STATUS Create(const VolumePath &Path, bool Directory, uint64_t Attributes) = 0;
  // Reads up to Buffer.size() bytes at Offset; Done is the count read (0 at or past the end).
  virtual EFI_STATUS Read(const VolumePath &Path, uint64_t Offset, std::span<uint8_t> Buffer, size_t &Done) = 0;
  // Writes all of Bytes at Offset, growing the file (a gap reads as zeros).
  virtual EFI_STATUS Write(const VolumePath &Path, uint64_t Offset, std::span<const uint8_t> Bytes) = 0;
  // Sets the file's size, cutting it or growing it with zeros.
  virtual EFI_STATUS Resize(const VolumePath &Path, uint64_t Size) = 0;
  // Removes a file or an empty directory (EFI_ACCESS_DENIED when it is not empty).
  virtual EFI_STATUS Remove(const VolumePath &Path) = 0;
  // Moves a node to a new path whose parent exists (EFI_ACCESS_DENIED when it is taken).
  virtual EFI_STATUS Rename(const VolumePath &From, const VolumePath &To) = 0;
  // Sets the attribute bits that can be stored (read-only, hidden, system, archive) and times.
  virtual EFI_STATUS SetAttributes(const VolumePath &Path, uint64_t Attributes, const EFI_TIME *ModificationTime) = 0;
  virtual EFI_STATUS Flush() = 0;
  virtual EFI_STATUS Info(VolumeInfo &Info) = 0;
  virtual EFI_STATUS SetLabel(std::u16string_view Label) = 0;
};

}  // namespace Emulator::Storage
