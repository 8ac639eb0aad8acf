// The FAT driver: mounts a FAT file system found on a disk or partition (through its disk I/O,
// held BY_DRIVER) and installs the simple file system protocol on the same handle. A medium
// whose boot sector or tables are damaged gets no file system; other devices are untouched.
#include "Storage/FatVolume.h"
#include "Storage/SimpleFileSystem.h"
#include "Storage/StorageDrivers.h"

namespace Emulator::Storage {

namespace {

// The medium of a mounted volume: the device's disk I/O, under the media id seen at mount.
class DiskIoMedium : public ByteMedium {
 public:
  // The media id is taken once, here, and goes with each later transfer. After a change of medium
  // the device's current id differs, so disk I/O can refuse the call instead of touching the new
  // medium.
  DiskIoMedium(EFI_DISK_IO_PROTOCOL *DiskIo, EFI_BLOCK_IO_PROTOCOL *BlockIo)
      : mDiskIo(DiskIo), mBlockIo(BlockIo), mMediaId(BlockIo->Media->MediaId) {}
  EFI_STATUS Read(uint64_t Offset, std::span<uint8_t> Bytes) override {
    return mDiskIo->ReadDisk(mDiskIo, mMediaId, Offset, Bytes.size(), Bytes.data());
  }
  EFI_STATUS Write(uint64_t Offset, std::span<const uint8_t> Bytes) override {
    return mDiskIo->WriteDisk(mDiskIo, mMediaId, Offset, Bytes.size(), const_cast<uint8_t *>(Bytes.data()));
  }
  // LastBlock is the index of the last block, so the count is one more: LastBlock 2047 with
  // 512-byte blocks gives 2048 * 512 = 1 MiB.
  uint64_t Size() const override { return (mBlockIo->Media->LastBlock + 1) * mBlockIo->Media->BlockSize; }
  bool ReadOnly() const override { return mBlockIo->Media->ReadOnly; }

 private:
  EFI_DISK_IO_PROTOCOL *mDiskIo;
  EFI_BLOCK_IO_PROTOCOL *mBlockIo;
  uint32_t mMediaId;
};

// Keeps the medium alive as long as the volume (open files hold the volume).
class MountedFat : public FileVolume {
 public:
  MountedFat(std::unique_ptr<DiskIoMedium> Medium, std::unique_ptr<FatVolume> Volume)
      : mMedium(std::move(Medium)), mVolume(std::move(Volume)) {}
  EFI_STATUS Stat(const VolumePath &P, NodeInfo &I) override { return mVolume->Stat(P, I); }
  EFI_STATUS List(const VolumePath &P, std::vector<NodeInfo> &E) override { return mVolume->List(P, E); }
  EFI_STATUS Create(const VolumePath &P, bool D, uint64_t A) override { return mVolume->Create(P, D, A); }
  EFI_STATUS Read(const VolumePath &P, uint64_t O, std::span<uint8_t> B, size_t &D) override {
    return mVolume->Read(P, O, B, D);
  }
  EFI_STATUS Write(const VolumePath &P, uint64_t O, std::span<const uint8_t> B) override {
    return mVolume->Write(P, O, B);
  }
  EFI_STATUS Resize(const VolumePath &P, uint64_t S) override { return mVolume->Resize(P, S); }
  EFI_STATUS Remove(const VolumePath &P) override { return mVolume->Remove(P); }
  EFI_STATUS Rename(const VolumePath &F, const VolumePath &T) override { return mVolume->Rename(F, T); }
  EFI_STATUS SetAttributes(const VolumePath &P, uint64_t A, const EFI_TIME *T) override {
    return mVolume->SetAttributes(P, A, T);
  }
  EFI_STATUS Flush() override { return mVolume->Flush(); }
  EFI_STATUS Info(VolumeInfo &I) override { return mVolume->Info(I); }
  EFI_STATUS SetLabel(std::u16string_view L) override { return mVolume->SetLabel(L); }

 private:
  // The volume keeps a reference to the medium. Members are destroyed in reverse order of
  // declaration, so declaring the medium first keeps it valid until the volume is gone.
  std::unique_ptr<DiskIoMedium> mMedium;
  std::unique_ptr<FatVolume> mVolume;
};

}  // namespace

// Owns the instance whose protocol structure is installed on a controller, so an entry must stay
// in mMounted for as long as that protocol is installed.
struct FatDriver::Mounted {
  std::unique_ptr<FileSystemInstance> Instance;
};

FatDriver::FatDriver() : HostDriver(0x10) {}
FatDriver::~FatDriver() = default;

// Checks for block I/O here and leaves disk I/O to TestDiskIo. The boot sector is not looked at
// until Start, so a yes here does not promise a mount.
EFI_STATUS FatDriver::Supported(EFI_HANDLE Controller) {
  void *Interface = nullptr;
  if (EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &Interface, Handle(), Controller,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_UNSUPPORTED;
  return TestDiskIo(Controller);
}

EFI_STATUS FatDriver::Start(EFI_HANDLE Controller) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  if (EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<void **>(&BlockIo), Handle(),
                                  Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  if (EFI_STATUS Status = OpenDiskIo(Controller, DiskIo); EFI_ERROR(Status)) return Status;
  // Once disk I/O is open, each failure has to leave through Release; otherwise the controller
  // stays opened with nothing mounted on it.
  auto Release = [&](EFI_STATUS Status) {
    CloseDiskIo(Controller);
    return Status;
  };
  if (!BlockIo->Media->MediaPresent) return Release(EFI_NO_MEDIA);
  auto Medium = std::make_unique<DiskIoMedium>(DiskIo, BlockIo);
  std::unique_ptr<FatVolume> Volume;
  if (EFI_STATUS Status = FatVolume::Mount(*Medium, Volume); EFI_ERROR(Status)) return Release(Status);
  auto Entry = std::make_unique<Mounted>();
  // Ownership passes from the locals to the shared volume. Moving the unique pointer leaves the
  // medium at the same address, so the reference the volume took in Mount stays good.
  Entry->Instance =
      std::make_unique<FileSystemInstance>(std::make_shared<MountedFat>(std::move(Medium), std::move(Volume)));
  EFI_HANDLE Handle = Controller;
  if (EFI_STATUS Status = Bs().InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, Entry->Instance->Protocol());
      EFI_ERROR(Status))
    return Release(Status);
  // Recorded once the install has succeeded; on an earlier failure Entry goes out of scope and the
  // instance is destroyed with it.
  mMounted[Controller] = std::move(Entry);
  return EFI_SUCCESS;
}

EFI_STATUS FatDriver::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = mMounted.find(Controller);
  if (Found == mMounted.end()) return EFI_DEVICE_ERROR;
  // Flushing comes first, while disk I/O is still open, so table sectors left pending by a failed
  // write get another try.
  Found->second->Instance->Volume().Flush();
  // If the protocol cannot be uninstalled, the mount and the disk I/O stay as they are, so the
  // file system remains usable and Stop can be called again.
  if (EFI_STATUS Status = Bs().UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid,
                                                          Found->second->Instance->Protocol());
      EFI_ERROR(Status))
    return Status;
  mMounted.erase(Found);
  return CloseDiskIo(Controller);
}

}  // namespace Emulator::Storage
