// The simple file system and file protocols served over a FileVolume: open modes and paths
// ("\" separated, "." and ".." resolved inside the volume, never above its root), reads and
// writes at the file position, directory reads as EFI_FILE_INFO records, the file, file-system
// and volume-label information, deletion, renaming through SetInfo, and the asynchronous
// members completed at once.
#pragma once

#include "Storage/FileVolume.h"

#include <Protocol/SimpleFileSystem.h>

#include <memory>

namespace Emulator::Storage {

// One simple file system protocol instance. Files opened from it keep the volume alive after
// the instance is gone.
class FileSystemInstance {
 public:
  explicit FileSystemInstance(std::shared_ptr<FileVolume> Volume);
  FileSystemInstance(const FileSystemInstance &) = delete;
  FileSystemInstance &operator=(const FileSystemInstance &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &mProtocol; }
  FileVolume &Volume() { return *mVolume; }

  // Opens a volume's root for host code (tests and tools), as OpenVolume does.
  EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL **Root);

 private:
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mProtocol;  // first member: This points at the instance
  std::shared_ptr<FileVolume> mVolume;
};

}  // namespace Emulator::Storage
