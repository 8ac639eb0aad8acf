// Disks: memory and image-file block devices, and block I/O over them.
#include "Bus/Disk.h"

#include <cstring>
#include <system_error>

namespace Emulator::Bus {

MemoryDisk::MemoryDisk(std::vector<uint8_t> Bytes, uint32_t BlockSize, bool IsReadOnly)
    : mBytes(std::move(Bytes)), mBlockSize(BlockSize), mReadOnly(IsReadOnly) {}

// Lba counts blocks and the span gives the length in bytes: block 3 of a disk with 512-byte blocks
// starts at byte 1536. The range must lie within mBytes; the caller has to ensure that.
EFI_STATUS MemoryDisk::Read(uint64_t Lba, std::span<uint8_t> Bytes) {
  std::memcpy(Bytes.data(), mBytes.data() + Lba * mBlockSize, Bytes.size());
  return EFI_SUCCESS;
}

EFI_STATUS MemoryDisk::Write(uint64_t Lba, std::span<const uint8_t> Bytes) {
  std::memcpy(mBytes.data() + Lba * mBlockSize, Bytes.data(), Bytes.size());
  return EFI_SUCCESS;
}

std::unique_ptr<FileDisk> FileDisk::Open(const std::filesystem::path &File, uint32_t BlockSize, bool IsReadOnly,
                                         uint64_t CreateSize, std::string &Error) {
  std::error_code Code;
  // A power of two shares no bit with the number below it: 512 & 511 is 0, but 520 & 519 is 512.
  // Zero would pass that test and needs its own.
  if (BlockSize == 0 || (BlockSize & (BlockSize - 1)) != 0) {
    Error = "block size must be a power of two";
    return nullptr;
  }
  if (!std::filesystem::exists(File, Code)) {
    // CreateSize matters only for a missing file; an existing image keeps its size.
    if (CreateSize == 0) {
      Error = "disk image " + File.string() + " not found";
      return nullptr;
    }
    // A failure here is not checked separately: it shows when the file cannot be created in the
    // next step.
    if (File.has_parent_path()) std::filesystem::create_directories(File.parent_path(), Code);
    std::ofstream Create(File, std::ios::binary);
    if (!Create) {
      Error = "cannot create disk image " + File.string();
      return nullptr;
    }
    Create.close();
    // Growing the empty file makes it read as zeros without writing them out.
    std::filesystem::resize_file(File, CreateSize, Code);
    if (Code) {
      Error = "cannot size disk image " + File.string() + ": " + Code.message();
      return nullptr;
    }
  }
  const uint64_t Size = std::filesystem::file_size(File, Code);
  if (Code) {
    Error = "cannot read disk image " + File.string() + ": " + Code.message();
    return nullptr;
  }
  std::unique_ptr<FileDisk> Disk(new FileDisk());
  // Opening with in and out together keeps the existing contents, where out alone would truncate
  // the file. A read-only image is opened without out, so the host file need not be writable.
  Disk->mFile.open(File, std::ios::binary | std::ios::in | (IsReadOnly ? std::ios::openmode() : std::ios::out));
  if (!Disk->mFile) {
    Error = "cannot open disk image " + File.string();
    return nullptr;
  }
  Disk->mBlockSize = BlockSize;
  // Rounds down: 1300 bytes with 512-byte blocks give 2 blocks, and the last 276 bytes are not
  // part of the disk.
  Disk->mBlocks = Size / BlockSize;
  Disk->mReadOnly = IsReadOnly;
  // An empty disk is refused because DiskProtocols computes the last block as the count minus one,
  // which would wrap around at zero.
  if (Disk->mBlocks == 0) {
    Error = "disk image " + File.string() + " is smaller than one block";
    return nullptr;
  }
  return Disk;
}

EFI_STATUS FileDisk::Read(uint64_t Lba, std::span<uint8_t> Bytes) {
  // A stream that failed once refuses further work until its state is cleared, so one bad request
  // would spoil the later ones. A read past the end of the file sets the fail state and becomes a
  // device error.
  mFile.clear();
  mFile.seekg(static_cast<std::streamoff>(Lba * mBlockSize));
  mFile.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return mFile ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Success can mean that the data is still in the stream's buffer; Flush passes it on to the host.
EFI_STATUS FileDisk::Write(uint64_t Lba, std::span<const uint8_t> Bytes) {
  mFile.clear();
  mFile.seekp(static_cast<std::streamoff>(Lba * mBlockSize));
  mFile.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return mFile ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS FileDisk::Flush() {
  mFile.clear();
  mFile.flush();
  return mFile ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

DiskProtocols::DiskProtocols(std::shared_ptr<BlockStore> Device, const DiskSettings &Settings)
    : mDevice(std::move(Device)) {
  EFI_BLOCK_IO_MEDIA &Block = Media();
  Block.MediaId = Settings.MediaId;
  Block.RemovableMedia = Settings.Removable;
  Block.MediaPresent = true;
  Block.LogicalPartition = false;
  Block.ReadOnly = mDevice->ReadOnly();
  Block.BlockSize = mDevice->BlockSize();
  // The last block is an index, not a count: a disk of 2048 blocks reports 2047.
  Block.LastBlock = mDevice->BlockCount() - 1;
  Block.LogicalBlocksPerPhysicalBlock = 1;
  Block.OptimalTransferLengthGranularity = 1;
}

std::shared_ptr<DiskProtocols> MakeDiskProtocols(BusService &Bus, std::shared_ptr<BlockStore> Device,
                                                 const DiskSettings &Settings) {
  auto Protocols = std::make_shared<DiskProtocols>(std::move(Device), Settings);
  // Both interfaces are registered by address, so each needs a Disown before the object is freed,
  // as BusService does for the protocols of a child it removes.
  Bus.Own(Protocols->BlockIo());
  Bus.Own(Protocols->DiskIo());
  return Protocols;
}

}  // namespace Emulator::Bus
