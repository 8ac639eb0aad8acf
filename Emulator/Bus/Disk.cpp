// Disks: memory and image-file block devices, and block I/O over them.
#include "Bus/Disk.h"

#include <cstring>
#include <system_error>

namespace Emulator::Bus {

MemoryDisk::MemoryDisk(std::vector<uint8_t> Bytes, uint32_t BlockSize, bool IsReadOnly)
    : mBytes(std::move(Bytes)), mBlockSize(BlockSize), mReadOnly(IsReadOnly) {}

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
  if (BlockSize == 0 || (BlockSize & (BlockSize - 1)) != 0) {
    Error = "block size must be a power of two";
    return nullptr;
  }
  if (!std::filesystem::exists(File, Code)) {
    if (CreateSize == 0) {
      Error = "disk image " + File.string() + " not found";
      return nullptr;
    }
    if (File.has_parent_path()) std::filesystem::create_directories(File.parent_path(), Code);
    std::ofstream Create(File, std::ios::binary);
    if (!Create) {
      Error = "cannot create disk image " + File.string();
      return nullptr;
    }
    Create.close();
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
  Disk->mFile.open(File, std::ios::binary | std::ios::in | (IsReadOnly ? std::ios::openmode() : std::ios::out));
  if (!Disk->mFile) {
    Error = "cannot open disk image " + File.string();
    return nullptr;
  }
  Disk->mBlockSize = BlockSize;
  Disk->mBlocks = Size / BlockSize;
  Disk->mReadOnly = IsReadOnly;
  if (Disk->mBlocks == 0) {
    Error = "disk image " + File.string() + " is smaller than one block";
    return nullptr;
  }
  return Disk;
}

EFI_STATUS FileDisk::Read(uint64_t Lba, std::span<uint8_t> Bytes) {
  mFile.clear();
  mFile.seekg(static_cast<std::streamoff>(Lba * mBlockSize));
  mFile.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return mFile ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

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

namespace {

BlockIoInstance *InstanceOf(EFI_BLOCK_IO_PROTOCOL *This) { return reinterpret_cast<BlockIoInstance *>(This); }

// Checks of ReadBlocks and WriteBlocks, in the order the block I/O service reports them.
EFI_STATUS CheckTransfer(BlockIoInstance &Instance, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                         const void *Buffer) {
  if (!Instance.Media.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != Instance.Media.MediaId) return EFI_MEDIA_CHANGED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  if (BufferSize % Instance.Media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t Blocks = BufferSize / Instance.Media.BlockSize;
  // Lba + Blocks - 1 <= LastBlock, written so that it cannot wrap.
  if (Lba > Instance.Media.LastBlock || Blocks - 1 > Instance.Media.LastBlock - Lba) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             VOID *Buffer) {
  BlockIoInstance &Instance = *InstanceOf(This);
  if (EFI_STATUS Status = CheckTransfer(Instance, MediaId, Lba, BufferSize, Buffer); EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return Instance.Device->Read(Lba, std::span(static_cast<uint8_t *>(Buffer), BufferSize));
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              VOID *Buffer) {
  BlockIoInstance &Instance = *InstanceOf(This);
  if (Instance.Media.MediaPresent && Instance.Media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (EFI_STATUS Status = CheckTransfer(Instance, MediaId, Lba, BufferSize, Buffer); EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return Instance.Device->Write(Lba, std::span(static_cast<const uint8_t *>(Buffer), BufferSize));
}

EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  BlockIoInstance &Instance = *InstanceOf(This);
  if (!Instance.Media.MediaPresent) return EFI_NO_MEDIA;
  return Instance.Device->Flush();
}

}  // namespace

std::shared_ptr<BlockIoInstance> MakeBlockIo(BusService &Bus, std::shared_ptr<BlockDevice> Device,
                                             const DiskSettings &Settings) {
  auto Instance = std::make_shared<BlockIoInstance>();
  Instance->Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Instance->Media, &Reset, &ReadBlocks, &WriteBlocks,
                        &FlushBlocks};
  Instance->Media = {};
  Instance->Media.MediaId = Settings.MediaId;
  Instance->Media.RemovableMedia = Settings.Removable;
  Instance->Media.MediaPresent = true;
  Instance->Media.LogicalPartition = false;
  Instance->Media.ReadOnly = Device->ReadOnly();
  Instance->Media.BlockSize = Device->BlockSize();
  Instance->Media.IoAlign = 0;
  Instance->Media.LastBlock = Device->BlockCount() - 1;
  Instance->Media.LogicalBlocksPerPhysicalBlock = 1;
  Instance->Media.OptimalTransferLengthGranularity = 1;
  Instance->Device = std::move(Device);
  Bus.Own(&Instance->Protocol);
  return Instance;
}

}  // namespace Emulator::Bus
