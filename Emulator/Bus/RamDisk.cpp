// RAM disks: the RAM disk protocol, which turns a range of firmware memory into a disk with
// block I/O and disk I/O (as network boot does with a downloaded disk image), and removes it
// again. Each disk gets a handle whose path is the parent's path with a RAM disk node.
#include "Bus/Devices.h"

#include "Core/Guid.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/RamDisk.h>

#include <algorithm>
#include <cstring>

namespace Emulator::Bus {

namespace {

// The blocks of a registered range. The memory belongs to whoever registered it and must stay
// until the disk is unregistered.
class RamDiskStore : public BlockStore {
 public:
  RamDiskStore(uint8_t *Base, uint64_t Size, uint32_t BlockSize) : mBase(Base), mSize(Size), mBlockSize(BlockSize) {}
  uint32_t BlockSize() const override { return mBlockSize; }
  uint64_t BlockCount() const override { return mSize / mBlockSize; }
  bool ReadOnly() const override { return false; }
  EFI_STATUS Read(uint64_t Lba, std::span<uint8_t> Bytes) override {
    std::memcpy(Bytes.data(), mBase + Lba * mBlockSize, Bytes.size());
    return EFI_SUCCESS;
  }
  EFI_STATUS Write(uint64_t Lba, std::span<const uint8_t> Bytes) override {
    std::memcpy(mBase + Lba * mBlockSize, Bytes.data(), Bytes.size());
    return EFI_SUCCESS;
  }
  EFI_STATUS Flush() override { return EFI_SUCCESS; }

 private:
  uint8_t *mBase;
  uint64_t mSize;
  uint32_t mBlockSize;
};

struct RamDisk {
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  std::shared_ptr<DiskProtocols> Protocols;
};

}  // namespace

// The protocol instance and the disks registered through it; one per bus service.
class RamDiskService : public DeviceModel {
 public:
  using Instance = ProtocolInstance<EFI_RAM_DISK_PROTOCOL, RamDiskService>;

  explicit RamDiskService(BusService &Bus) : mBus(Bus) {
    mInstance.Table = {.Register = &Register, .Unregister = &Unregister};
    mInstance.Owner = this;
    EFI_HANDLE Handle = nullptr;
    mBus.Machine().InstallProtocol(Handle, gEfiRamDiskProtocolGuid, &mInstance.Table);
  }

 private:
  static RamDiskService &From(EFI_RAM_DISK_PROTOCOL *This) { return *OwnerOf<RamDiskService>(This); }
  static RamDiskService *Active() {
    Platform *Machine = Platform::Active();
    if (Machine == nullptr) return nullptr;
    auto *Protocol = Machine->LocateProtocol<EFI_RAM_DISK_PROTOCOL>(gEfiRamDiskProtocolGuid);
    return Protocol == nullptr || Protocol->Register != &Register ? nullptr : &From(Protocol);
  }

  // EFI_RAM_DISK_PROTOCOL.Register. The members get no This pointer, so the service is the one
  // of the platform the call runs on. EFI_INVALID_PARAMETER for an empty or wrapping range or a
  // missing argument, EFI_UNSUPPORTED for a type that is not a virtual disk or CD,
  // EFI_ALREADY_STARTED when the same range is registered already.
  static EFI_STATUS EFIAPI Register(UINT64 Base, UINT64 Size, EFI_GUID *Type, EFI_DEVICE_PATH_PROTOCOL *Parent,
                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
    RamDiskService *Service = Active();
    if (Service == nullptr) return EFI_NOT_READY;
    if (Base == 0 || Size == 0 || Type == nullptr || DevicePath == nullptr || Base > UINT64_MAX - (Size - 1)) {
      return EFI_INVALID_PARAMETER;
    }
    const bool Cd = SameGuid(*Type, gEfiVirtualCdGuid) || SameGuid(*Type, gEfiPersistentVirtualCdGuid);
    if (!Cd && !SameGuid(*Type, gEfiVirtualDiskGuid) && !SameGuid(*Type, gEfiPersistentVirtualDiskGuid)) {
      return EFI_UNSUPPORTED;
    }
    const uint32_t BlockSize = Cd ? 2048 : 512;
    if (Size < BlockSize) return EFI_INVALID_PARAMETER;
    MEDIA_RAM_DISK_DEVICE_PATH Node{};
    const uint64_t End = Base + Size - 1;  // inclusive
    Node.StartingAddr[0] = static_cast<UINT32>(Base);
    Node.StartingAddr[1] = static_cast<UINT32>(Base >> 32);
    Node.EndingAddr[0] = static_cast<UINT32>(End);
    Node.EndingAddr[1] = static_cast<UINT32>(End >> 32);
    Node.TypeGuid = *Type;
    Node.Instance = 0;
    PathBytes Path = Parent != nullptr ? PathBytes::From(Parent) : PathBytes();
    auto Disk = std::make_unique<RamDisk>();
    Disk->DevicePath = Path.Append(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP).Finish();
    for (const auto &Other : Service->mDisks) {
      if (Other->DevicePath == Disk->DevicePath) return EFI_ALREADY_STARTED;
    }
    Platform &Machine = Service->mBus.Machine();
    auto *Copy = static_cast<uint8_t *>(Machine.AllocatePool(EfiBootServicesData, Disk->DevicePath.size()));
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
    // Base is a firmware memory address: on the host, memory addresses are pointers.
    auto Store =
        std::make_shared<RamDiskStore>(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Base)), Size, BlockSize);
    Disk->Protocols = MakeDiskProtocols(Service->mBus, Store, DiskSettings{});
    EFI_STATUS Status = Machine.InstallProtocol(Disk->Handle, gEfiDevicePathProtocolGuid, Disk->DevicePath.data());
    if (!EFI_ERROR(Status))
      Status = Machine.InstallProtocol(Disk->Handle, gEfiBlockIoProtocolGuid, Disk->Protocols->BlockIo());
    if (!EFI_ERROR(Status))
      Status = Machine.InstallProtocol(Disk->Handle, gEfiDiskIoProtocolGuid, Disk->Protocols->DiskIo());
    if (EFI_ERROR(Status)) {
      Service->Remove(*Disk);
      Machine.FreePool(Copy);
      return Status;
    }
    std::memcpy(Copy, Disk->DevicePath.data(), Disk->DevicePath.size());
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
    Service->mDisks.push_back(std::move(Disk));
    return EFI_SUCCESS;
  }

  // EFI_RAM_DISK_PROTOCOL.Unregister: the disk whose path this is (EFI_NOT_FOUND if none).
  static EFI_STATUS EFIAPI Unregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
    RamDiskService *Service = Active();
    if (Service == nullptr) return EFI_NOT_READY;
    if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<uint8_t> Wanted = PathBytes::From(DevicePath).Finish();
    auto Found = std::find_if(Service->mDisks.begin(), Service->mDisks.end(),
                              [&](const std::unique_ptr<RamDisk> &Disk) { return Disk->DevicePath == Wanted; });
    if (Found == Service->mDisks.end()) return EFI_NOT_FOUND;
    if (EFI_STATUS Status = Service->Remove(**Found); EFI_ERROR(Status)) return Status;
    Service->mDisks.erase(Found);
    return EFI_SUCCESS;
  }

  // Takes the disk's protocols off its handle (drivers on it are stopped by the core first).
  EFI_STATUS Remove(RamDisk &Disk) {
    Platform &Machine = mBus.Machine();
    EFI_STATUS Result = EFI_SUCCESS;
    if (Disk.Handle != nullptr && Machine.IsHandle(Disk.Handle)) {
      Machine.UninstallProtocol(Disk.Handle, gEfiDiskIoProtocolGuid, Disk.Protocols->DiskIo());
      Machine.UninstallProtocol(Disk.Handle, gEfiBlockIoProtocolGuid, Disk.Protocols->BlockIo());
      if (Machine.IsHandle(Disk.Handle)) {
        Result = Machine.UninstallProtocol(Disk.Handle, gEfiDevicePathProtocolGuid, Disk.DevicePath.data());
      }
    }
    if (!EFI_ERROR(Result)) {
      mBus.Disown(Disk.Protocols->BlockIo());
      mBus.Disown(Disk.Protocols->DiskIo());
    }
    return Result;
  }

  BusService &mBus;
  Instance mInstance{};
  std::vector<std::unique_ptr<RamDisk>> mDisks;
};

void InstallRamDisk(BusService &Bus) { Bus.AddModel<RamDiskService>(Bus); }

}  // namespace Emulator::Bus
