// Disks behind the controllers: a block device (an image file on the host, or memory) and the
// block I/O protocol instance that serves it. The storage subsystem's partition and file-system
// drivers bind to the block I/O handles made from these.
#pragma once

#include "Bus/Bus.h"

#include <Protocol/BlockIo.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Emulator::Bus {

// Whole blocks of one medium. Lba and sizes are checked by the block I/O layer before a call.
class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual uint32_t BlockSize() const = 0;
  virtual uint64_t BlockCount() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual EFI_STATUS Read(uint64_t Lba, std::span<uint8_t> Bytes) = 0;
  virtual EFI_STATUS Write(uint64_t Lba, std::span<const uint8_t> Bytes) = 0;
  virtual EFI_STATUS Flush() = 0;
};

// A disk held in memory (tests, RAM disks).
class MemoryDisk : public BlockDevice {
 public:
  MemoryDisk(std::vector<uint8_t> Bytes, uint32_t BlockSize = 512, bool IsReadOnly = false);
  uint32_t BlockSize() const override { return mBlockSize; }
  uint64_t BlockCount() const override { return mBytes.size() / mBlockSize; }
  bool ReadOnly() const override { return mReadOnly; }
  EFI_STATUS Read(uint64_t Lba, std::span<uint8_t> Bytes) override;
  EFI_STATUS Write(uint64_t Lba, std::span<const uint8_t> Bytes) override;
  EFI_STATUS Flush() override { return EFI_SUCCESS; }
  const std::vector<uint8_t> &Bytes() const { return mBytes; }

 private:
  std::vector<uint8_t> mBytes;
  uint32_t mBlockSize;
  bool mReadOnly;
};

// A disk backed by an image file on the host. Blocks past the file's end read as zeros is not
// allowed: the block count is the file size divided by the block size (a partial last block is
// not part of the disk).
class FileDisk : public BlockDevice {
 public:
  // Opens File; when it does not exist and CreateSize is not zero, makes a zero-filled image of
  // that many bytes first (the machine's disks are made at first run, never fetched).
  static std::unique_ptr<FileDisk> Open(const std::filesystem::path &File, uint32_t BlockSize, bool IsReadOnly,
                                        uint64_t CreateSize, std::string &Error);
  uint32_t BlockSize() const override { return mBlockSize; }
  uint64_t BlockCount() const override { return mBlocks; }
  bool ReadOnly() const override { return mReadOnly; }
  EFI_STATUS Read(uint64_t Lba, std::span<uint8_t> Bytes) override;
  EFI_STATUS Write(uint64_t Lba, std::span<const uint8_t> Bytes) override;
  EFI_STATUS Flush() override;

 private:
  FileDisk() = default;
  std::fstream mFile;
  uint32_t mBlockSize = 512;
  uint64_t mBlocks = 0;
  bool mReadOnly = false;
};

// How a disk shows itself through block I/O.
struct DiskSettings {
  bool Removable = false;
  uint32_t MediaId = 0;
};

// The block I/O protocol over a block device.
struct BlockIoInstance {
  EFI_BLOCK_IO_PROTOCOL Protocol;  // first: the members cast This back to the instance
  EFI_BLOCK_IO_MEDIA Media;
  std::shared_ptr<BlockDevice> Device;
};

// A block I/O instance for Device, registered as owned by Bus.
std::shared_ptr<BlockIoInstance> MakeBlockIo(BusService &Bus, std::shared_ptr<BlockDevice> Device,
                                             const DiskSettings &Settings);

}  // namespace Emulator::Bus
