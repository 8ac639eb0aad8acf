// The host driver base and the partition driver: on a whole disk's disk I/O it reads the
// partition table and makes one child handle per partition, whose device path is the disk's
// with a hard-drive node appended and whose block I/O covers only the partition's blocks.
#include "Storage/PartitionTable.h"
#include "Storage/StorageDrivers.h"

#include <Uefi/UefiGpt.h>
#include <Library/DevicePathReader.h>

namespace Emulator::Storage {

// The table holds only static functions, so the object's address is stored beside it, and each
// thunk gets from the table pointer back to its driver through OwnerOf. The handles stay null
// until Install has one to give.
HostDriver::HostDriver(uint32_t Version)
    : mBinding{{.Supported = SupportedThunk,
                .Start = StartThunk,
                .Stop = StopThunk,
                .Version = Version,
                .ImageHandle = nullptr,
                .DriverBindingHandle = nullptr},
               this} {}

// Passing a null handle makes the platform create a new one for the binding. Both handle fields
// can only be filled in afterwards, and they name the same handle, since a host driver has no
// loaded image of its own. mBs is set first because the disk I/O helpers go through it.
EFI_STATUS HostDriver::Install(Platform &Machine) {
  mBs = &Machine.BootServices();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Machine.InstallProtocol(Handle, gEfiDriverBindingProtocolGuid, &mBinding.Table);
  mBinding.Table.ImageHandle = Handle;
  mBinding.Table.DriverBindingHandle = Handle;
  return Status;
}

// The trial open uses the same BY_DRIVER mode as Start, so a disk that another driver holds, or
// that this one already manages, is refused here with the status of OpenProtocol. It is closed at
// once, as Supported must leave the controller as it found it.
EFI_STATUS HostDriver::TestDiskIo(EFI_HANDLE Controller) {
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  if (EFI_STATUS Status = OpenDiskIo(Controller, DiskIo); EFI_ERROR(Status)) return Status;
  CloseDiskIo(Controller);
  return EFI_SUCCESS;
}

EFI_STATUS HostDriver::OpenDiskIo(EFI_HANDLE Controller, EFI_DISK_IO_PROTOCOL *&DiskIo) {
  return Bs().OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, reinterpret_cast<void **>(&DiskIo), Handle(),
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

// The agent and controller must be the same pair as in OpenDiskIo, or the open is not found and
// the disk stays held.
EFI_STATUS HostDriver::CloseDiskIo(EFI_HANDLE Controller) {
  return Bs().CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, Handle(), Controller);
}

// The remaining device path is dropped in this thunk and in StartThunk, so a driver is never told
// to start just one child.
EFI_STATUS EFIAPI HostDriver::SupportedThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL *) {
  return OwnerOf<HostDriver>(This)->Supported(Controller);
}
EFI_STATUS EFIAPI HostDriver::StartThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *) {
  return OwnerOf<HostDriver>(This)->Start(Controller);
}
EFI_STATUS EFIAPI HostDriver::StopThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                        EFI_HANDLE *Children) {
  return OwnerOf<HostDriver>(This)->Stop(Controller, Count, Children);
}

namespace {

// A partition seen as a block device: blocks are those of the disk, shifted by the start.
class PartitionBlocks : public BlockDevice {
 public:
  // Info.Blocks must be at least 1, since LastBlock is an inclusive index counted from the
  // partition's start. With StartLba 2048 and 1000 blocks, LastBlock is 999 and block 999 here is
  // block 3047 of the disk.
  PartitionBlocks(EFI_BLOCK_IO_PROTOCOL *Parent, const PartitionInfo &Info) : mParent(Parent), mStart(Info.StartLba) {
    EFI_BLOCK_IO_MEDIA &Own = Media();
    Own = *Parent->Media;
    Own.LogicalPartition = true;
    Own.LastBlock = Info.Blocks - 1;
    Own.LowestAlignedLba = 0;
  }
  EFI_STATUS Flush() override { return mParent->FlushBlocks(mParent); }

 protected:
  // The media id is taken from the parent at each call, not from the copy made in the constructor.
  EFI_STATUS Read(EFI_LBA Lba, std::span<uint8_t> Bytes) override {
    return mParent->ReadBlocks(mParent, mParent->Media->MediaId, mStart + Lba, Bytes.size(), Bytes.data());
  }
  // The protocol takes a non-const buffer even for writing, hence the cast.
  EFI_STATUS Write(EFI_LBA Lba, std::span<const uint8_t> Bytes) override {
    return mParent->WriteBlocks(mParent, mParent->Media->MediaId, mStart + Lba, Bytes.size(),
                                const_cast<uint8_t *>(Bytes.data()));
  }

 private:
  // Not owned: the disk's block I/O must outlive the partition.
  EFI_BLOCK_IO_PROTOCOL *mParent;
  uint64_t mStart;
};

}  // namespace

// Backs the interfaces installed on one partition handle. The handle database keeps bare pointers
// into Blocks and DevicePath, so neither may be freed or reallocated before RemoveChild has
// uninstalled them. A null Handle means there is nothing to take back.
struct PartitionDriver::Child {
  EFI_HANDLE Handle = nullptr;
  std::unique_ptr<PartitionBlocks> Blocks;
  std::vector<uint8_t> DevicePath;
  bool SystemPartition = false;
};

PartitionDriver::PartitionDriver() : HostDriver(0x20) {}
// Defined here because destroying mChildren needs the complete Child type.
PartitionDriver::~PartitionDriver() = default;

EFI_STATUS PartitionDriver::Supported(EFI_HANDLE Controller) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  void *Interface = nullptr;
  if (EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<void **>(&BlockIo), Handle(),
                                  Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  // Partitions are not looked into again.
  if (BlockIo->Media->LogicalPartition) return EFI_UNSUPPORTED;
  // Only the presence of a device path matters here; Start fetches it again to build the
  // children's paths.
  if (EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Handle(), Controller,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  return TestDiskIo(Controller);
}

EFI_STATUS PartitionDriver::Start(EFI_HANDLE Controller) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *ParentPath = nullptr;
  if (EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<void **>(&BlockIo), Handle(),
                                  Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(Bs().OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<void **>(&ParentPath),
                                  Handle(), Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  if (EFI_STATUS Status = OpenDiskIo(Controller, DiskIo); EFI_ERROR(Status)) return Status;
  // Once the disk I/O is open, failures must leave through here, or the disk would stay held by a
  // driver that did not start.
  auto Release = [&](EFI_STATUS Status) {
    CloseDiskIo(Controller);
    mLastStatus = Status;
    return Status;
  };
  // A copy, so the whole scan uses one media id and one geometry even if the medium changes
  // meanwhile.
  const EFI_BLOCK_IO_MEDIA Media = *BlockIo->Media;
  if (!Media.MediaPresent) return Release(EFI_NO_MEDIA);
  const DevicePathView Parent = DevicePathView::FromPointer(ParentPath, DevicePathEndLength::AtLeastHeader);
  if (!Parent) return Release(EFI_UNSUPPORTED);
  // Leaves out the end node, so that the partition's node can follow the disk's last one directly.
  const size_t ParentLength = Parent.SizeWithoutEnd();

  std::vector<PartitionInfo> Found;
  EFI_STATUS Status = FindPartitions(
      [&](uint64_t Lba, std::span<uint8_t> Bytes) {
        return BlockIo->ReadBlocks(BlockIo, Media.MediaId, Lba, Bytes.size(), Bytes.data());
      },
      Media.BlockSize, Media.LastBlock, Found);
  if (EFI_ERROR(Status)) return Release(Status);

  std::vector<std::unique_ptr<Child>> Children;
  for (const PartitionInfo &Info : Found) {
    auto Made = std::make_unique<Child>();
    Made->Blocks = std::make_unique<PartitionBlocks>(BlockIo, Info);
    const auto *ParentBytes = reinterpret_cast<const uint8_t *>(ParentPath);
    Made->DevicePath.assign(ParentBytes, ParentBytes + ParentLength);
    const std::vector<uint8_t> Node = HardDriveNode(Info);
    Made->DevicePath.insert(Made->DevicePath.end(), Node.begin(), Node.end());
    // The end-of-path node, its length of 4 stored low byte first. The path must be complete
    // before its address is installed below.
    Made->DevicePath.insert(Made->DevicePath.end(), {END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
    Made->SystemPartition = Info.SystemPartition;

    // The first installation creates the handle because this is null, and the later ones add to
    // it. After a failure the remaining steps are skipped through Status.
    EFI_HANDLE Child = nullptr;
    Status = Bs().InstallProtocolInterface(&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           Made->DevicePath.data());
    if (!EFI_ERROR(Status))
      Status = Bs().InstallProtocolInterface(&Child, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Made->Blocks->BlockIo());
    if (!EFI_ERROR(Status))
      Status =
          Bs().InstallProtocolInterface(&Child, &gEfiDiskIoProtocolGuid, EFI_NATIVE_INTERFACE, Made->Blocks->DiskIo());
    // The EFI system partition is marked by its type GUID installed as a protocol.
    if (!EFI_ERROR(Status) && Made->SystemPartition)
      Status = Bs().InstallProtocolInterface(&Child, &gEfiPartTypeSystemPartGuid, EFI_NATIVE_INTERFACE, nullptr);
    void *Interface = nullptr;
    // Records the partition as a child of the disk, which lets the firmware find it when the disk
    // is disconnected. RemoveChild closes this open again.
    if (!EFI_ERROR(Status))
      Status = Bs().OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, Handle(), Child,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Made->Handle = Child;
    // Kept even after a failure, so that the cleanup below also reaches a partly installed child.
    Children.push_back(std::move(Made));
    if (EFI_ERROR(Status)) break;
  }
  // Must come before the call to Stop, which looks for the children in this map.
  mChildren[Controller] = std::move(Children);
  if (EFI_ERROR(Status)) {
    // A count of zero removes the children made so far and closes the disk I/O. Release then
    // mainly records the status; the result of its own close is ignored.
    Stop(Controller, 0, nullptr);
    return Release(Status);
  }
  // The disk I/O stays open on success, until Stop is called with no children.
  mLastStatus = EFI_SUCCESS;
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Handles) {
  auto Found = mChildren.find(Controller);
  // The device path was installed first and goes last. Clearing the handle makes a second call do
  // nothing.
  auto RemoveChild = [&](Child &Item) {
    if (Item.Handle == nullptr) return;
    Bs().CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, Handle(), Item.Handle);
    Bs().UninstallProtocolInterface(Item.Handle, &gEfiDiskIoProtocolGuid, Item.Blocks->DiskIo());
    Bs().UninstallProtocolInterface(Item.Handle, &gEfiBlockIoProtocolGuid, Item.Blocks->BlockIo());
    if (Item.SystemPartition) Bs().UninstallProtocolInterface(Item.Handle, &gEfiPartTypeSystemPartGuid, nullptr);
    Bs().UninstallProtocolInterface(Item.Handle, &gEfiDevicePathProtocolGuid, Item.DevicePath.data());
    Item.Handle = nullptr;
  };
  if (Count == 0) {
    // Leaving the controller: every child goes, then the disk I/O held BY_DRIVER.
    if (Found != mChildren.end()) {
      for (auto &Item : Found->second) RemoveChild(*Item);
      // Frees the interfaces' storage, so it must follow the uninstalling.
      mChildren.erase(Found);
    }
    return CloseDiskIo(Controller);
  }
  if (Found == mChildren.end()) return EFI_DEVICE_ERROR;
  for (UINTN Index = 0; Index < Count; ++Index) {
    auto &List = Found->second;
    // Erasing invalidates the iterator, so the search ends at the match. A handle that is not in
    // the list is passed over.
    for (auto It = List.begin(); It != List.end(); ++It) {
      if ((*It)->Handle == Handles[Index]) {
        RemoveChild(**It);
        List.erase(It);
        break;
      }
    }
  }
  // The disk is still held here, even if its last child has gone; a further call with a count of
  // zero lets it go.
  return EFI_SUCCESS;
}

// Each driver is looked up before it is added, so a repeated call does not install a second
// binding. The machine owns the drivers.
void InstallStorageDrivers(Platform &Machine) {
  if (Machine.FindService<PartitionDriver>() == nullptr)
    Machine.AddService(std::make_unique<PartitionDriver>()).Install(Machine);
  if (Machine.FindService<FatDriver>() == nullptr) Machine.AddService(std::make_unique<FatDriver>()).Install(Machine);
  InstallVolumeImageSource(Machine);
}

}  // namespace Emulator::Storage
