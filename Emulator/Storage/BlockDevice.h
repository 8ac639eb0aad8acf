// Block devices of the emulated machine: the block I/O and disk I/O protocols served over any
// host-side block store, and the disk device backed by an image file (read-only or read-write,
// removable or fixed, with or without a medium).
#pragma once

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Emulator::Storage {

// A device with fixed-size blocks. Subclasses move whole blocks; BlockDevice checks the
// requests of the protocols (media id, presence, alignment, range, write protection) first.
class BlockDevice {
 public:
  BlockDevice();
  virtual ~BlockDevice() = default;
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &mBlock.Table; }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return &mDisk.Table; }
  EFI_BLOCK_IO_MEDIA &Media() { return mMedia; }

  // The protocol operations, callable from host code too.
  EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  virtual EFI_STATUS Flush() { return EFI_SUCCESS; }

 protected:
  // Whole-block transfers inside the medium, already checked.
  virtual EFI_STATUS Read(EFI_LBA Lba, std::span<uint8_t> Bytes) = 0;
  virtual EFI_STATUS Write(EFI_LBA Lba, std::span<const uint8_t> Bytes) = 0;
  EFI_STATUS CheckRequest(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const;
  EFI_STATUS CheckDiskRequest(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer, bool Writing) const;

 private:
  static EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                     VOID *Buffer);
  static EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  static EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI DiskRead(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                    VOID *Buffer);
  static EFI_STATUS EFIAPI DiskWrite(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                     VOID *Buffer);

  ProtocolInstance<EFI_BLOCK_IO_PROTOCOL, BlockDevice> mBlock;
  ProtocolInstance<EFI_DISK_IO_PROTOCOL, BlockDevice> mDisk;
  EFI_BLOCK_IO_MEDIA mMedia{};
};

struct DiskOptions {
  std::filesystem::path Image;
  bool ReadOnly = false;
  bool Removable = false;
  bool MediaPresent = true;
  uint32_t BlockSize = 512;
  std::vector<uint8_t> DevicePath;  // the disk's whole device path, end node included
};

// A disk whose blocks are the bytes of an image file, installed on its own handle with its
// device path, block I/O and disk I/O. The platform owns it.
class DiskDevice : public PlatformService, public BlockDevice {
 public:
  // nullptr and Error when the image cannot be opened or the device path is malformed.
  static DiskDevice *Create(Platform &Machine, const DiskOptions &Options, std::string &Error);
  ~DiskDevice() override;

  EFI_HANDLE Handle() const { return mHandle; }
  // Takes the medium out or puts it (back) in; a new medium gets a new media id.
  void SetMediaPresent(bool Present);
  EFI_STATUS Flush() override;

 protected:
  EFI_STATUS Read(EFI_LBA Lba, std::span<uint8_t> Bytes) override;
  EFI_STATUS Write(EFI_LBA Lba, std::span<const uint8_t> Bytes) override;

 private:
  DiskDevice() = default;
  int mFile = -1;
  EFI_HANDLE mHandle = nullptr;
  std::vector<uint8_t> mDevicePath;
  uint64_t mBlocks = 0;
};

// The device path of a standalone disk on an interface ("ata", "ahci", "scsi", "usb", "nvme",
// "sd", "virtio" or "" for a vendor-defined one); Index tells disks of one interface apart.
std::vector<uint8_t> StandaloneDiskPath(std::string_view Interface, uint32_t Index);

}  // namespace Emulator::Storage
