// Disks behind the controllers: a block store (an image file on the host, or memory) and the
// block I/O and disk I/O protocols that serve it, from the storage subsystem's block-device
// layer, so that its partition and file-system drivers bind to the disks these controllers make.
#pragma once

#include "Bus/Bus.h"
#include "Storage/BlockDevice.h"

#include <Protocol/BlockIo.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Emulator::Bus {

// Whole blocks of one medium. Lba and sizes are checked by the block I/O layer before a call.
class BlockStore {
 public:
  virtual ~BlockStore() = default;
  virtual uint32_t BlockSize() const = 0;
  virtual uint64_t BlockCount() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual EFI_STATUS Read(uint64_t Lba, std::span<uint8_t> Bytes) = 0;
  virtual EFI_STATUS Write(uint64_t Lba, std::span<const uint8_t> Bytes) = 0;
  virtual EFI_STATUS Flush() = 0;
};

// A disk held in memory (tests, RAM disks).
class MemoryDisk : public BlockStore {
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

// A disk backed by an image file on the host. The block count is the file size divided by the
// block size: a partial last block is not part of the disk.
class FileDisk : public BlockStore {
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

// Block I/O and disk I/O over a block store, with the store's checks done by the storage
// layer (media id, presence, alignment, range, write protection).
class DiskProtocols : public Storage::BlockDevice {
 public:
  DiskProtocols(std::shared_ptr<BlockStore> Device, const DiskSettings &Settings);
  EFI_STATUS Flush() override { return mDevice->Flush(); }

 protected:
  EFI_STATUS Read(EFI_LBA Lba, std::span<uint8_t> Bytes) override { return mDevice->Read(Lba, Bytes); }
  EFI_STATUS Write(EFI_LBA Lba, std::span<const uint8_t> Bytes) override { return mDevice->Write(Lba, Bytes); }

 private:
  std::shared_ptr<BlockStore> mDevice;
};

// The protocols for Device, their interfaces registered as owned by Bus.
std::shared_ptr<DiskProtocols> MakeDiskProtocols(BusService &Bus, std::shared_ptr<BlockStore> Device,
                                                 const DiskSettings &Settings);

}  // namespace Emulator::Bus
