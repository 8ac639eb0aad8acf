// Expanding short-form device paths: a boot option's path may name a whole device, start with
// a hard-drive partition, relative file-path, URI or USB class/WWID node, point into a
// memory-mapped firmware volume or name a device that serves the image itself. The iterator
// here turns such a path into full paths, one per call, in a fixed preference order; the
// hard-drive form is sped up by the HDDP cache of partition locations, and network devices that
// serve a disk image leave a RAM disk behind, which belongs to the boot attempt.
//
// Every path read here (the option's, a handle's, the cache variable's) is checked with the
// shared device-path reader before any node of it is looked at, and a node is only recognised
// when it is long enough for the fields read from it.
#include "InternalBm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

using PathPtr = PoolPtr<EFI_DEVICE_PATH_PROTOCOL>;
using HandleBuffer = PoolPtr<EFI_HANDLE>;

constexpr CHAR16 BmRemovableMediaFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// Shortest node that holds the fields read from it.
constexpr UINTN HardDriveNodeLength = sizeof(HARDDRIVE_DEVICE_PATH);
constexpr UINTN RamDiskNodeLength = sizeof(MEDIA_RAM_DISK_DEVICE_PATH);
constexpr UINTN MemoryMappedNodeLength = sizeof(MEMMAP_DEVICE_PATH);
constexpr UINTN FvFileNodeLength = sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);
constexpr UINTN UsbClassNodeLength = sizeof(USB_CLASS_DEVICE_PATH);
constexpr UINTN UsbWwidNodeLength = sizeof(USB_WWID_DEVICE_PATH);

constinit EFI_RAM_DISK_PROTOCOL *mBmRamDisk = nullptr;

CONST EFI_DEVICE_PATH_PROTOCOL mBmEndOfPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

bool IsNode(CONST DevicePathNode &Node, UINT8 Type, UINT8 SubType, UINTN MinimumLength) {
  return Node.Is(Type, SubType) && Node.Length >= MinimumLength;
}

// The node as an EFI_DEVICE_PATH_PROTOCOL pointer the device-path helpers take.
EFI_DEVICE_PATH_PROTOCOL *PathAt(CONST UINT8 *Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes));
}

// LocateDevicePath for Protocol: the handle, and whether nothing of Path remains.
bool Locate(CONST EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Handle,
            EFI_DEVICE_PATH_PROTOCOL **Remaining = nullptr) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Found = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&Protocol), &Rest, &Found))) return false;
  if (Handle != nullptr) *Handle = Found;
  if (Remaining != nullptr) *Remaining = Rest;
  return true;
}

bool LocatesWhole(CONST EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Handle = nullptr) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  return Locate(Protocol, Path, Handle, &Rest) && IsDevicePathEnd(Rest);
}

// The handles that carry Protocol, in handle order; empty (Count 0) when there is none.
HandleBuffer HandlesWith(CONST EFI_GUID &Protocol, UINTN *Count) {
  HandleBuffer Handles;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&Protocol), nullptr, Count,
                                        Handles.OutPointer()))) {
    *Count = 0;
  }
  return Handles;
}

template <typename T>
T *ProtocolOf(EFI_HANDLE Handle, CONST EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Protocol), &Interface))) return nullptr;
  return static_cast<T *>(Interface);
}

// The checked device path of a handle; an invalid view when it has none or a malformed one.
DevicePathView HandlePath(EFI_HANDLE Handle) { return DevicePathView::FromPointer(DevicePathFromHandle(Handle)); }

// The iteration shared by every kind with several candidates: with no previous answer the
// first candidate is the answer; otherwise the one right after the candidate equal to the
// previous answer. Candidates are offered in order and owned from then on.
class BmNextCandidate {
 public:
  explicit BmNextCandidate(CONST EFI_DEVICE_PATH_PROTOCOL *Previous)
      : mPrevious(Previous),
        mPreviousSize(Previous != nullptr ? GetDevicePathSize(Previous) : 0),
        mTakeNext(Previous == nullptr) {}

  // Offers one candidate (null: none, skipped). TRUE when it is the answer and the search ends.
  bool Offer(PathPtr Candidate) {
    if (!Candidate) return false;
    if (mTakeNext) {
      mAnswer = static_cast<PathPtr &&>(Candidate);
      return true;
    }
    mTakeNext = GetDevicePathSize(Candidate.Get()) == mPreviousSize &&
                CompareMem(Candidate.Get(), mPrevious, mPreviousSize) == 0;
    return false;
  }
  EFI_DEVICE_PATH_PROTOCOL *Answer() { return mAnswer.Release(); }

 private:
  CONST EFI_DEVICE_PATH_PROTOCOL *mPrevious;
  UINTN mPreviousSize;
  bool mTakeNext;
  PathPtr mAnswer;
};

// ---- Whole devices ----------------------------------------------------------------------

// A path names a whole device when a file system, or else a block device, covers all of it.
bool NamesWholeDevice(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (Locate(gEfiSimpleFileSystemProtocolGuid, FilePath, nullptr, &Rest)) return IsDevicePathEnd(Rest);
  return LocatesWhole(gEfiBlockIoProtocolGuid, FilePath);
}

// The default file of removable media on every file system of the device FilePath names.
EFI_DEVICE_PATH_PROTOCOL *BmExpandMediaDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                  EFI_DEVICE_PATH_PROTOCOL *Previous) {
  DevicePathView Device = DevicePathView::FromPointer(FilePath);
  if (!Device) return nullptr;
  EFI_HANDLE Handle = nullptr;
  if (LocatesWhole(gEfiSimpleFileSystemProtocolGuid, FilePath, &Handle)) {
    // The file system of the device itself is the only candidate.
    return Previous == nullptr ? FileDevicePath(Handle, BmRemovableMediaFile) : nullptr;
  }

  EFI_DEVICE_PATH_PROTOCOL *Rest = FilePath;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Rest, &Handle);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return nullptr;
  // Connecting the disk makes its partitions and file systems appear; one read lets the
  // driver notice a medium that was changed since the last access.
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  auto *BlockIo = ProtocolOf<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  if (BlockIo != nullptr && BlockIo->Media != nullptr && BlockIo->Media->BlockSize != 0) {
    PoolPtr<VOID> Block = PoolPtr<VOID>::Allocate(BlockIo->Media->BlockSize);
    if (Block) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block.Get());
  }

  // The device's file systems are those whose paths start with the device's.
  CONST UINTN DeviceSize = Device.SizeWithoutEnd();

  UINTN Count = 0;
  HandleBuffer FileSystems = HandlesWith(gEfiSimpleFileSystemProtocolGuid, &Count);
  BmNextCandidate Next(Previous);
  for (UINTN Index = 0; Index < Count; Index++) {
    DevicePathView Volume = HandlePath(FileSystems[Index]);
    if (!Volume || Volume.SizeWithoutEnd() < DeviceSize ||
        CompareMem(Volume.Bytes(), Device.Bytes(), DeviceSize) != 0) {
      continue;
    }
    if (Next.Offer(PathPtr(FileDevicePath(FileSystems[Index], BmRemovableMediaFile)))) break;
  }
  return Next.Answer();
}

// ---- Hard-drive partitions and the HDDP cache -------------------------------------------

// The first hard-drive node of a checked path, or an empty node.
DevicePathNode FirstHardDriveNode(DevicePathNodeRange Nodes) {
  for (DevicePathNode Node : Nodes) {
    if (Node.IsEnd()) break;
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDriveNodeLength)) return Node;
  }
  return {};
}

// Same partition: number, partition-table kind, signature kind and signature. The start and
// size may differ (a disk image copied to a bigger disk keeps its partitions' identities).
bool SamePartition(CONST DevicePathNode &Left, CONST DevicePathNode &Right) {
  if (Left.Bytes == nullptr || Right.Bytes == nullptr) return false;
  CONST auto *A = reinterpret_cast<CONST HARDDRIVE_DEVICE_PATH *>(Left.Bytes);
  CONST auto *B = reinterpret_cast<CONST HARDDRIVE_DEVICE_PATH *>(Right.Bytes);
  return ReadUnaligned32(&A->PartitionNumber) == ReadUnaligned32(&B->PartitionNumber) && A->MBRType == B->MBRType &&
         A->SignatureType == B->SignatureType && CompareMem(A->Signature, B->Signature, sizeof(A->Signature)) == 0;
}

}  // namespace

BOOLEAN BmMatchPartitionDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *BlockIoDevicePath,
                                       CONST EFI_DEVICE_PATH_PROTOCOL *HardDriveNode) {
  DevicePathView Device = DevicePathView::FromPointer(BlockIoDevicePath);
  DevicePathView Key = DevicePathView::FromPointer(HardDriveNode, DevicePathEndLength::AtLeastHeader);
  if (!Device || !Key || Key.Nodes().IsEmpty()) return FALSE;
  DevicePathNode Wanted = Key.Nodes().Front();
  if (!IsNode(Wanted, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDriveNodeLength)) return FALSE;
  return SamePartition(FirstHardDriveNode(Device.Nodes()), Wanted) ? TRUE : FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *BmCachePartitionDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *CachedDevicePath,
                                                     CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  DevicePathView New = DevicePathView::FromPointer(DevicePath);
  if (!New || New.SizeWithoutEnd() == 0) return nullptr;
  DevicePathView Cache = CachedDevicePath != nullptr ? DevicePathView::FromPointer(CachedDevicePath) : DevicePathView();
  CONST UINTN NewSize = New.FirstInstanceSize();

  // When the device is cached already, it and every instance that agrees with it over the
  // shorter of the two are dropped before it goes first.
  bool Cached = false;
  if (Cache) {
    for (DevicePathInstance Instance : Cache.Instances()) {
      Cached = Cached || (Instance.Size == NewSize && CompareMem(Instance.Bytes, New.Bytes(), NewSize) == 0);
    }
  }

  CONST UINTN Room = NewSize + (Cache ? Cache.Size() : 0) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  PoolPtr<UINT8> Out = PoolPtr<UINT8>::Allocate(Room);
  if (!Out) return nullptr;
  CopyMem(Out.Get(), New.Bytes(), NewSize);
  UINTN Used = NewSize;
  UINTN Instances = 1;
  if (Cache) {
    for (DevicePathInstance Instance : Cache.Instances()) {
      if (Instances == BmHardDriveCacheMaxInstances) break;
      if (Instance.Size == 0) continue;
      CONST UINTN Shorter = Instance.Size < NewSize ? Instance.Size : NewSize;
      if (Cached && CompareMem(Instance.Bytes, New.Bytes(), Shorter) == 0) continue;
      SetDevicePathEndNode(Out.Get() + Used);
      Out[Used + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      Used += sizeof(EFI_DEVICE_PATH_PROTOCOL);
      CopyMem(Out.Get() + Used, Instance.Bytes, Instance.Size);
      Used += Instance.Size;
      Instances++;
    }
  }
  SetDevicePathEndNode(Out.Get() + Used);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Out.Release());
}

namespace {

// HDDP as a checked path: absent, or well formed and exactly the variable's size. A malformed
// cache is deleted and treated as absent, so the full search rebuilds it.
PathPtr ReadHardDriveCache() {
  PoolPtr<VOID> Data;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(BmHardDriveCacheVariableName, &BmHardDriveCacheGuid, Data.OutPointer(), &Size))) {
    return PathPtr();
  }
  DevicePathView View = DevicePathView::FromBuffer(Data.Get(), Size);
  if (!View || View.Size() != Size) {
    DEBUG((DEBUG_INFO, "[Bds] The HDDP cache is malformed and is rebuilt\n"));
    EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(BmHardDriveCacheVariableName),
                                         const_cast<EFI_GUID *>(&BmHardDriveCacheGuid), 0, 0, nullptr);
    ASSERT_EFI_ERROR(Status);
    return PathPtr();
  }
  return PathPtr(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data.Release()));
}

// Puts Device first in the cache and writes HDDP; a failed write only costs speed later.
VOID UpdateHardDriveCache(CONST EFI_DEVICE_PATH_PROTOCOL *Cache, CONST EFI_DEVICE_PATH_PROTOCOL *Device) {
  PathPtr Updated(BmCachePartitionDevicePath(Cache, Device));
  if (!Updated) return;
  gRT->SetVariable(const_cast<CHAR16 *>(BmHardDriveCacheVariableName), const_cast<EFI_GUID *>(&BmHardDriveCacheGuid),
                   BmHardDriveCacheAttributes, GetDevicePathSize(Updated.Get()), Updated.Get());
}

// The first full path of Device followed by the nodes that come after the option's
// hard-drive node.
EFI_DEVICE_PATH_PROTOCOL *ExpandOnDevice(CONST EFI_DEVICE_PATH_PROTOCOL *Device,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *AfterHardDrive) {
  PathPtr Full(AppendDevicePath(Device, AfterHardDrive));
  if (!Full) return nullptr;
  return BmGetNextLoadOptionDevicePath(Full.Get(), nullptr);
}

// A path that starts with a hard-drive node: the cached partitions with the same identity
// first, then every block device after connecting everything.
EFI_DEVICE_PATH_PROTOCOL *BmExpandPartitionDevicePath(CONST DevicePathView &FilePath) {
  DevicePathNode HardDrive = FilePath.Nodes().Front();
  CONST EFI_DEVICE_PATH_PROTOCOL *AfterHardDrive = PathAt(HardDrive.Bytes + HardDrive.Length);

  PathPtr Cache = ReadHardDriveCache();
  if (Cache) {
    DevicePathView CacheView = DevicePathView::FromPointer(Cache.Get());
    bool First = true;
    for (DevicePathInstance Instance : CacheView.Instances()) {
      bool WasFirst = First;
      First = false;
      if (!SamePartition(FirstHardDriveNode(Instance.Nodes()), HardDrive)) continue;
      PoolPtr<UINT8> Device = PoolPtr<UINT8>::Allocate(Instance.Size + sizeof(EFI_DEVICE_PATH_PROTOCOL));
      if (!Device) continue;
      CopyMem(Device.Get(), Instance.Bytes, Instance.Size);
      SetDevicePathEndNode(Device.Get() + Instance.Size);
      if (EFI_ERROR(BmConnectDevicePath(PathAt(Device.Get()), nullptr))) continue;
      EFI_DEVICE_PATH_PROTOCOL *Full = ExpandOnDevice(PathAt(Device.Get()), AfterHardDrive);
      if (Full == nullptr) continue;
      if (!WasFirst) UpdateHardDriveCache(Cache.Get(), PathAt(Device.Get()));
      return Full;
    }
  }

  // Not cached (or not found where the cache said): search every block device.
  BmConnectAll();
  UINTN Count = 0;
  HandleBuffer BlockDevices = HandlesWith(gEfiBlockIoProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    DevicePathView Device = HandlePath(BlockDevices[Index]);
    if (!Device || !SamePartition(FirstHardDriveNode(Device.Nodes()), HardDrive)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Full = ExpandOnDevice(Device.Path(), AfterHardDrive);
    if (Full == nullptr) continue;
    UpdateHardDriveCache(Cache.Get(), Device.Path());
    return Full;
  }
  return nullptr;
}

// ---- Files relative to any file system --------------------------------------------------

// The file on every file system: removable media first, then fixed disks, then file systems
// without a block device.
EFI_DEVICE_PATH_PROTOCOL *BmExpandFileDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                 EFI_DEVICE_PATH_PROTOCOL *Previous) {
  BmConnectAll();
  UINTN Count = 0;
  HandleBuffer FileSystems = HandlesWith(gEfiSimpleFileSystemProtocolGuid, &Count);
  enum class Medium { Removable, Fixed, NoBlockDevice };
  constexpr Medium Passes[] = {Medium::Removable, Medium::Fixed, Medium::NoBlockDevice};
  BmNextCandidate Next(Previous);
  for (Medium Pass : Passes) {
    for (UINTN Index = 0; Index < Count; Index++) {
      auto *BlockIo = ProtocolOf<EFI_BLOCK_IO_PROTOCOL>(FileSystems[Index], gEfiBlockIoProtocolGuid);
      Medium Kind = BlockIo == nullptr || BlockIo->Media == nullptr ? Medium::NoBlockDevice
                    : BlockIo->Media->RemovableMedia                ? Medium::Removable
                                                                    : Medium::Fixed;
      if (Kind != Pass) continue;
      DevicePathView Volume = HandlePath(FileSystems[Index]);
      if (!Volume) continue;
      if (Next.Offer(PathPtr(AppendDevicePath(Volume.Path(), FilePath)))) return Next.Answer();
    }
  }
  return Next.Answer();
}

// ---- USB class and WWID nodes -----------------------------------------------------------

bool IsUsbShortFormNode(CONST DevicePathNode &Node) {
  return IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassNodeLength) ||
         IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, UsbWwidNodeLength);
}

// The devices that match the USB node at ShortFormOffset and sit below the nodes before it,
// each followed by the nodes after it and expanded.
EFI_DEVICE_PATH_PROTOCOL *BmExpandUsbDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_DEVICE_PATH_PROTOCOL *Previous,
                                                UINTN ShortFormOffset) {
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(FilePath);
  CONST EFI_DEVICE_PATH_PROTOCOL *ShortForm = PathAt(Bytes + ShortFormOffset);
  CONST EFI_DEVICE_PATH_PROTOCOL *AfterShortForm = NextDevicePathNode(ShortForm);
  // A path that starts with the USB node names no host controller: connect them all toward it.
  if (ShortFormOffset == 0) BmConnectUsbShortFormDevicePath(FilePath);

  UINTN Count = 0;
  HandleBuffer UsbDevices = HandlesWith(gEfiUsbIoProtocolGuid, &Count);
  BmNextCandidate Next(Previous);
  for (UINTN Index = 0; Index < Count; Index++) {
    DevicePathView Device = HandlePath(UsbDevices[Index]);
    if (!Device || Device.SizeWithoutEnd() < ShortFormOffset ||
        CompareMem(Device.Bytes(), Bytes, ShortFormOffset) != 0) {
      continue;
    }
    auto *UsbIo = ProtocolOf<EFI_USB_IO_PROTOCOL>(UsbDevices[Index], gEfiUsbIoProtocolGuid);
    if (UsbIo == nullptr || !(BmMatchUsbClass(UsbIo, ShortForm) || BmMatchUsbWwid(UsbIo, ShortForm))) continue;
    PathPtr Full(AppendDevicePath(Device.Path(), AfterShortForm));
    if (!Full) continue;
    if (Next.Offer(PathPtr(BmGetNextLoadOptionDevicePath(Full.Get(), nullptr)))) break;
  }
  return Next.Answer();
}

// ---- Firmware volumes -------------------------------------------------------------------

// MemoryMapped(..)/FvFile(..) and nothing else.
bool IsMemoryMappedFvFilePath(CONST DevicePathView &FilePath) {
  auto Node = FilePath.Nodes().begin();
  if (Node == FilePath.Nodes().end() || !IsNode(*Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedNodeLength)) {
    return false;
  }
  ++Node;
  if (Node == FilePath.Nodes().end() || !IsNode(*Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FvFileNodeLength)) {
    return false;
  }
  ++Node;
  return Node == FilePath.Nodes().end();
}

// True when the volume on Handle holds the file.
bool VolumeHoldsFile(EFI_HANDLE Handle, CONST EFI_GUID &File) {
  auto *Volume = ProtocolOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Handle, gEfiFirmwareVolume2ProtocolGuid);
  if (Volume == nullptr) return false;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 AuthenticationStatus = 0;
  return !EFI_ERROR(Volume->ReadFile(Volume, &File, nullptr, &Size, &Type, &Attributes, &AuthenticationStatus));
}

EFI_DEVICE_PATH_PROTOCOL *BmAdjustFvFilePath(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// The file node on the volume of Handle, when that volume holds the file.
EFI_DEVICE_PATH_PROTOCOL *FileOnVolume(EFI_HANDLE Handle, CONST DevicePathNode &FileNode) {
  CONST EFI_GUID *File = FvFileNameOfNode(FileNode.Header());
  DevicePathView Volume = HandlePath(Handle);
  if (File == nullptr || !Volume || !VolumeHoldsFile(Handle, *File)) return nullptr;
  PathPtr Path(AppendDeviceNode(Volume.Path(), FileNode.Header()));
  return Path ? BmAdjustFvFilePath(Path.Get()) : nullptr;
}

// A firmware-volume file path as it is when its volume is there; a memory-mapped volume that
// moved is looked for among the volumes present, this application's own first.
EFI_DEVICE_PATH_PROTOCOL *BmAdjustFvFilePath(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (Locate(gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr)) return DuplicateDevicePath(FilePath);
  DevicePathView View = DevicePathView::FromPointer(FilePath);
  if (!View) return nullptr;
  auto Node = View.Nodes().begin();
  if (Node == View.Nodes().end() || !IsNode(*Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedNodeLength)) {
    return nullptr;
  }
  ++Node;
  if (Node == View.Nodes().end() || !IsNode(*Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FvFileNodeLength)) {
    return nullptr;
  }
  DevicePathNode FileNode = *Node;

  EFI_HANDLE OwnVolume = nullptr;
  auto *LoadedImage = ProtocolOf<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle, gEfiLoadedImageProtocolGuid);
  if (LoadedImage != nullptr && LoadedImage->DeviceHandle != nullptr) {
    OwnVolume = LoadedImage->DeviceHandle;
    if (EFI_DEVICE_PATH_PROTOCOL *Adjusted = FileOnVolume(OwnVolume, FileNode)) return Adjusted;
  }
  UINTN Count = 0;
  HandleBuffer Volumes = HandlesWith(gEfiFirmwareVolume2ProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Volumes[Index] == OwnVolume) continue;
    if (EFI_DEVICE_PATH_PROTOCOL *Adjusted = FileOnVolume(Volumes[Index], FileNode)) return Adjusted;
  }
  return nullptr;
}

// ---- Load-file devices and RAM disks ----------------------------------------------------

// The block device of the RAM disk that the load-file device on LoadFileHandle registered: its
// path runs through that device and continues with a RAM disk node.
EFI_DEVICE_PATH_PROTOCOL *FindRamDiskDevice(EFI_HANDLE LoadFileHandle) {
  UINTN Count = 0;
  HandleBuffer BlockDevices = HandlesWith(gEfiBlockIoProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(BlockDevices[Index]);
    if (!DevicePathView::FromPointer(Path)) continue;
    EFI_HANDLE Handle = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
    if (!Locate(gEfiLoadFileProtocolGuid, Path, &Handle, &Rest) || Handle != LoadFileHandle) continue;
    DevicePathView Tail = DevicePathView::FromPointer(Rest);
    if (Tail && !Tail.Nodes().IsEmpty() &&
        IsNode(Tail.Nodes().Front(), MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskNodeLength)) {
      return Path;
    }
  }
  return nullptr;
}

// What the load-file device on Handle serves for FilePath: the image itself (the device's own
// path), or a disk image, which becomes a RAM disk whose default boot file is the answer.
EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFile(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadFileProtocolGuid, reinterpret_cast<VOID **>(&LoadFile),
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || LoadFile == nullptr) return nullptr;

  UINTN Size = 0;
  Status = LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) return DuplicateDevicePath(DevicePathFromHandle(Handle));
  if (Status != EFI_WARN_FILE_SYSTEM) return nullptr;

  // The disk image goes to reserved memory: the RAM disk outlives this application when the
  // operating system it boots keeps using it.
  CONST UINTN Pages = EFI_SIZE_TO_PAGES(Size);
  VOID *Image = AllocateReservedPages(Pages);
  if (Image == nullptr) return nullptr;
  Status = LoadFile->LoadFile(LoadFile, FilePath, TRUE, &Size, Image);
  if (EFI_ERROR(Status)) {
    FreePages(Image, Pages);
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = FindRamDiskDevice(Handle);
  if (RamDisk == nullptr) {
    // No disk was made from the image: nothing refers to the pages.
    FreePages(Image, Pages);
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandMediaDevicePath(RamDisk, nullptr);
  if (Full == nullptr) BmDestroyRamDisk(RamDisk);
  return Full;
}

// True when two nodes are the same, or stand for the same kind of network address or URI.
// Left and Right advance past a DNS node on either side when the nodes differ.
bool SameNetworkStep(CONST UINT8 *&Left, CONST UINT8 *&Right) {
  UINTN LeftLength = DevicePathNode::LengthAt(Left);
  if (LeftLength == DevicePathNode::LengthAt(Right) && CompareMem(Left, Right, LeftLength) == 0) return true;
  if (Left[0] != MESSAGING_DEVICE_PATH || Right[0] != MESSAGING_DEVICE_PATH) return false;
  if (Left[1] == MSG_DNS_DP) Left += LeftLength;
  if (Right[1] == MSG_DNS_DP) Right += DevicePathNode::LengthAt(Right);
  if (Left[0] != MESSAGING_DEVICE_PATH || Right[0] != MESSAGING_DEVICE_PATH || Left[1] != Right[1]) return false;
  return Left[1] == MSG_IPv4_DP || Left[1] == MSG_IPv6_DP || Left[1] == MSG_URI_DP;
}

// A load-file device path that a network option path names: node for node the same, except
// for the addresses and the URI, which the device learns only when it boots.
bool MatchesNetworkPath(CONST DevicePathView &Device, CONST DevicePathView &Option) {
  CONST UINT8 *Left = Device.Bytes();
  CONST UINT8 *Right = Option.Bytes();
  while (!DevicePathNode::IsEndAt(Left) && !DevicePathNode::IsEndAt(Right)) {
    if (!SameNetworkStep(Left, Right)) return false;
    Left += DevicePathNode::LengthAt(Left);
    Right += DevicePathNode::LengthAt(Right);
  }
  return DevicePathNode::IsEndAt(Left) && DevicePathNode::IsEndAt(Right);
}

// The load-file device the whole path names, or the one whose network path matches it.
EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFiles(EFI_DEVICE_PATH_PROTOCOL *FilePath, CONST DevicePathView &Option) {
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (Locate(gEfiLoadFileProtocolGuid, FilePath, &Handle, &Rest) && IsDevicePathEnd(Rest)) {
    return BmExpandLoadFile(Handle, Rest);
  }
  UINTN Count = 0;
  HandleBuffer LoadFiles = HandlesWith(gEfiLoadFileProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    DevicePathView Device = HandlePath(LoadFiles[Index]);
    if (Device && MatchesNetworkPath(Device, Option)) return BmExpandLoadFile(LoadFiles[Index], FilePath);
  }
  return nullptr;
}

// ---- URI nodes --------------------------------------------------------------------------

// A URI path is served by any load-file device. A device's answer is its own path or a path
// into the RAM disk it made, whose address changes each time the image is fetched again, so
// the previous answer is recognised by the device it came from rather than byte for byte; the
// devices before it are passed over without fetching their images again.
EFI_DEVICE_PATH_PROTOCOL *BmExpandUriDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                EFI_DEVICE_PATH_PROTOCOL *Previous) {
  BmConnectAll();
  EFI_HANDLE PreviousDevice = nullptr;
  if (Previous != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
    if (!Locate(gEfiLoadFileProtocolGuid, Previous, &PreviousDevice, &Rest)) return nullptr;
    DevicePathView Tail = DevicePathView::FromPointer(Rest);
    if (!Tail || (!Tail.Nodes().IsEmpty() &&
                  !IsNode(Tail.Nodes().Front(), MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskNodeLength))) {
      return nullptr;
    }
  }
  UINTN Count = 0;
  HandleBuffer LoadFiles = HandlesWith(gEfiLoadFileProtocolGuid, &Count);
  bool TakeNext = Previous == nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!TakeNext) {
      TakeNext = LoadFiles[Index] == PreviousDevice;
      continue;
    }
    if (EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandLoadFile(LoadFiles[Index], FilePath)) return Full;
  }
  return nullptr;
}

}  // namespace

// ---- The iterator -------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *BmGetNextLoadOptionDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                        EFI_DEVICE_PATH_PROTOCOL *Previous) {
  DevicePathView Option = DevicePathView::FromPointer(FilePath);
  if (!Option || Option.Nodes().IsEmpty()) return nullptr;
  if (Previous != nullptr && !DevicePathView::FromPointer(Previous)) return nullptr;

  if (NamesWholeDevice(FilePath)) return BmExpandMediaDevicePath(FilePath, Previous);

  DevicePathNode First = Option.Nodes().Front();
  if (IsNode(First, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDriveNodeLength)) {
    // One answer: the partition found first.
    return Previous == nullptr ? BmExpandPartitionDevicePath(Option) : nullptr;
  }
  if (First.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return BmExpandFileDevicePath(FilePath, Previous);
  if (First.Is(MESSAGING_DEVICE_PATH, MSG_URI_DP)) return BmExpandUriDevicePath(FilePath, Previous);
  // A USB class or WWID node, unless a USB device already covers the start of the path.
  if (!Locate(gEfiUsbIoProtocolGuid, FilePath, nullptr)) {
    for (auto Node = Option.Nodes().begin(); Node != Option.Nodes().end(); ++Node) {
      if ((*Node).IsEnd()) break;
      if (IsUsbShortFormNode(*Node)) return BmExpandUsbDevicePath(FilePath, Previous, Node.Offset());
    }
  }

  // The remaining kinds have one answer.
  if (Previous != nullptr) return nullptr;
  if (Locate(gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr) || IsMemoryMappedFvFilePath(Option)) {
    return BmAdjustFvFilePath(FilePath);
  }
  if (Locate(gEfiSimpleFileSystemProtocolGuid, FilePath, nullptr)) return DuplicateDevicePath(FilePath);
  return BmExpandLoadFiles(FilePath, Option);
}

EFI_DEVICE_PATH_PROTOCOL *BmGetRamDiskDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (!DevicePathView::FromPointer(DevicePath)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (!Locate(gEfiLoadFileProtocolGuid, DevicePath, nullptr, &Rest)) return nullptr;
  DevicePathView Tail = DevicePathView::FromPointer(Rest);
  if (!Tail || Tail.Nodes().IsEmpty()) return nullptr;
  DevicePathNode RamDisk = Tail.Nodes().Front();
  if (!IsNode(RamDisk, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskNodeLength)) return nullptr;

  // The path up to and including the RAM disk node, then the end node.
  CONST UINTN Size = static_cast<UINTN>(RamDisk.Bytes + RamDisk.Length - reinterpret_cast<CONST UINT8 *>(DevicePath));
  PoolPtr<UINT8> Copy = PoolPtr<UINT8>::Allocate(Size + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (!Copy) return nullptr;
  CopyMem(Copy.Get(), DevicePath, Size);
  CopyMem(Copy.Get() + Size, &mBmEndOfPath, sizeof(mBmEndOfPath));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.Release());
}

VOID BmDestroyRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath) {
  ASSERT(RamDiskDevicePath != NULL);
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  bool Found = RamDiskDevicePath != nullptr && DevicePathView::FromPointer(RamDiskDevicePath) &&
               Locate(gEfiLoadFileProtocolGuid, RamDiskDevicePath, nullptr, &Rest);
  ASSERT(Found);
  if (!Found) return;
  // clang-format off
  ASSERT ((DevicePathType (Rest) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Rest) == MEDIA_RAM_DISK_DP));
  // clang-format on
  if (DevicePathType(Rest) != MEDIA_DEVICE_PATH || DevicePathSubType(Rest) != MEDIA_RAM_DISK_DP ||
      DevicePathNodeLength(Rest) < RamDiskNodeLength) {
    return;
  }
  CONST auto *Node = reinterpret_cast<CONST MEDIA_RAM_DISK_DEVICE_PATH *>(Rest);
  CONST UINT64 Start = UINT64(ReadUnaligned32(&Node->StartingAddr[0])) | UINT64(ReadUnaligned32(&Node->StartingAddr[1]))
                                                                             << 32;
  CONST UINT64 End = UINT64(ReadUnaligned32(&Node->EndingAddr[0])) | UINT64(ReadUnaligned32(&Node->EndingAddr[1]))
                                                                         << 32;
  ASSERT(End >= Start);
  if (End < Start) return;
  // The range is inclusive; End - Start + 1 cannot wrap unless it spans all memory.
  CONST UINT64 Bytes = End - Start + 1;
  CONST UINTN Pages = static_cast<UINTN>((Bytes >> EFI_PAGE_SHIFT) + ((Bytes & EFI_PAGE_MASK) != 0 ? 1 : 0));

  if (mBmRamDisk == nullptr) {
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mBmRamDisk));
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      mBmRamDisk = nullptr;
      return;
    }
  }
  EFI_STATUS Status = mBmRamDisk->Unregister(RamDiskDevicePath);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return;
  // The node's address is the pages the disk image was loaded into.
  FreePages(reinterpret_cast<VOID *>(static_cast<UINTN>(Start)), Pages);
  DEBUG((DEBUG_INFO, "[Bds] RAM disk destroyed: 0x%Lx, %Lu pages\n", Start, UINT64(Pages)));
}

VOID BmForgetRamDiskProtocol() { mBmRamDisk = nullptr; }
