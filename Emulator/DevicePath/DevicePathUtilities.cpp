// EFI_DEVICE_PATH_UTILITIES_PROTOCOL: every argument path is checked first; a malformed path
// makes the member return null (or 0 / FALSE) without allocating anything.
#include "DevicePathProtocols.h"
#include "DevicePathReader.h"

#include <cstring>

namespace Emulator {
namespace {

const uint8_t EndEntire[DevicePathHeaderSize] = {DevicePathEndType, DevicePathEndEntireSubType, 4, 0};

// The bytes of a valid path up to and including its end node; empty span when Path is null or
// malformed (Valid tells the two apart).
struct CheckedPath {
  std::span<const uint8_t> Bytes;
  bool Valid = false;
  bool Null = false;
};

CheckedPath Check(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CheckedPath Result;
  if (Path == nullptr) {
    Result.Null = true;
    return Result;
  }
  DevicePathCheck Walk = CheckDevicePath(static_cast<const void *>(Path));
  if (!Walk) return Result;
  // The walk read every byte up to the end node, so this span covers readable memory.
  Result.Bytes = {reinterpret_cast<const uint8_t *>(Path), Walk.Size};
  Result.Valid = true;
  return Result;
}

// A new pool path made of the given pieces, or null when there is no active platform or no pool.
EFI_DEVICE_PATH_PROTOCOL *NewPath(std::initializer_list<std::span<const uint8_t>> Pieces) {
  Platform *Machine = Platform::Active();
  if (Machine == nullptr) return nullptr;
  size_t Size = 0;
  for (auto Piece : Pieces) Size += Piece.size();
  auto *Buffer = static_cast<uint8_t *>(Machine->AllocatePool(EfiBootServicesData, Size));
  if (Buffer == nullptr) return nullptr;
  size_t Offset = 0;
  for (auto Piece : Pieces) {
    if (!Piece.empty()) std::memcpy(Buffer + Offset, Piece.data(), Piece.size());
    Offset += Piece.size();
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

// A path without its end-of-entire-path node.
std::span<const uint8_t> WithoutEnd(std::span<const uint8_t> Path) {
  return Path.first(Path.size() - DevicePathHeaderSize);
}

UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CheckedPath Path = Check(DevicePath);
  return Path.Valid ? Path.Bytes.size() : 0;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CheckedPath Path = Check(DevicePath);
  return Path.Valid ? NewPath({Path.Bytes}) : nullptr;
}

// Src1's nodes followed by all of Src2; a null source counts as an empty path, two null
// sources give a path of just the end node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Src2) {
  CheckedPath First = Check(Src1), Second = Check(Src2);
  if ((!First.Valid && !First.Null) || (!Second.Valid && !Second.Null)) return nullptr;
  if (First.Null && Second.Null) return NewPath({EndEntire});
  if (First.Null) return NewPath({Second.Bytes});
  if (Second.Null) return NewPath({First.Bytes});
  return NewPath({WithoutEnd(First.Bytes), Second.Bytes});
}

// DevicePath's nodes, then the single node DeviceNode, then the end node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  CheckedPath Path = Check(DevicePath);
  if (!Path.Valid && !Path.Null) return nullptr;
  std::span<const uint8_t> Head = Path.Null ? std::span<const uint8_t>() : WithoutEnd(Path.Bytes);
  if (DeviceNode == nullptr) return Path.Null ? NewPath({EndEntire}) : NewPath({Path.Bytes});
  size_t NodeLength = CheckDevicePathNode(DeviceNode);
  if (NodeLength == 0) return nullptr;
  auto *NodeBytes = reinterpret_cast<const uint8_t *>(DeviceNode);
  // Appending an end node adds nothing.
  if (NodeBytes[0] == DevicePathEndType) return NewPath({Head, EndEntire});
  return NewPath({Head, {NodeBytes, NodeLength}, EndEntire});
}

// DevicePath with DevicePathInstance added as a further instance.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                          CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  CheckedPath Path = Check(DevicePath), Instance = Check(DevicePathInstance);
  if (!Instance.Valid || (!Path.Valid && !Path.Null)) return nullptr;
  if (Path.Null) return NewPath({Instance.Bytes});
  const uint8_t EndInstance[DevicePathHeaderSize] = {DevicePathEndType, DevicePathEndInstanceSubType, 4, 0};
  return NewPath({WithoutEnd(Path.Bytes), EndInstance, Instance.Bytes});
}

// Copies the instance *DevicePathInstance points at (ended by an end-of-entire-path node) and
// moves *DevicePathInstance to the next instance, or to null after the last one. A malformed
// path returns null and leaves both outputs untouched but the size, which is set to 0.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                           UINTN *DevicePathInstanceSize) {
  if (DevicePathInstanceSize == nullptr) return nullptr;
  *DevicePathInstanceSize = 0;
  if (DevicePathInstance == nullptr) return nullptr;
  CheckedPath Path = Check(*DevicePathInstance);
  if (!Path.Valid) return nullptr;
  size_t Offset = 0;
  bool Last = true;
  for (DevicePathNodeView Node : DevicePathNodes(Path.Bytes)) {
    if (Node.IsEndInstance()) {
      Last = false;
      break;
    }
    Offset += Node.Length();
  }
  EFI_DEVICE_PATH_PROTOCOL *Copy = NewPath({Path.Bytes.first(Offset), EndEntire});
  if (Copy == nullptr) return nullptr;
  *DevicePathInstanceSize = Offset + DevicePathHeaderSize;
  // The next instance starts after the end-of-instance node, inside the validated bytes.
  *DevicePathInstance = Last ? nullptr
                             : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Path.Bytes.data()) +
                                                                            Offset + DevicePathHeaderSize);
  return Copy;
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) return FALSE;
  DevicePathCheck Walk = CheckDevicePath(static_cast<const void *>(DevicePath));
  return Walk && Walk.MultiInstance ? TRUE : FALSE;
}

// A zeroed node of NodeLength bytes with its header filled in; null below the header size.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < DevicePathHeaderSize) return nullptr;
  Platform *Machine = Platform::Active();
  if (Machine == nullptr) return nullptr;
  auto *Buffer = static_cast<uint8_t *>(Machine->AllocatePool(EfiBootServicesData, NodeLength));
  if (Buffer == nullptr) return nullptr;
  std::memset(Buffer, 0, NodeLength);
  Buffer[0] = NodeType;
  Buffer[1] = NodeSubType;
  Buffer[2] = uint8_t(NodeLength);
  Buffer[3] = uint8_t(NodeLength >> 8);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

const EFI_DEVICE_PATH_UTILITIES_PROTOCOL mUtilities = {
    .GetDevicePathSize = GetDevicePathSize,
    .DuplicateDevicePath = DuplicateDevicePath,
    .AppendDevicePath = AppendDevicePath,
    .AppendDeviceNode = AppendDeviceNode,
    .AppendDevicePathInstance = AppendDevicePathInstance,
    .GetNextDevicePathInstance = GetNextDevicePathInstance,
    .IsDevicePathMultiInstance = IsDevicePathMultiInstance,
    .CreateDeviceNode = CreateDeviceNode,
};

}  // namespace

namespace DevicePathUtilities {

const EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Protocol() { return mUtilities; }

EFI_STATUS Install(Platform &Machine) {
  EFI_HANDLE Handle = nullptr;
  // The table holds only function pointers and is shared by every platform; firmware reads it.
  return Machine.InstallProtocol(Handle, gEfiDevicePathUtilitiesProtocolGuid,
                                 const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(&mUtilities));
}

}  // namespace DevicePathUtilities
}  // namespace Emulator
