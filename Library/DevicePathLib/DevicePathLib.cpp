// Device-path node access and the operations forwarded to the utilities protocol.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

namespace {
constinit EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = nullptr;
constinit EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathToText = nullptr;

constexpr UINTN NodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
static_assert(NodeHeaderSize == 4);

CONST UINT8 *BytesOf(CONST VOID *Node) { return static_cast<CONST UINT8 *>(Node); }

// The bound utilities protocol; using the helpers before DevicePathLibBind is an assertion
// rather than a call through a null table.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities() {
  ASSERT(mDevicePathLibDevicePathUtilities != NULL);
  return mDevicePathLibDevicePathUtilities;
}

CONST EFI_DEVICE_PATH_PROTOCOL mEndOfPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
}  // namespace

VOID DevicePathLibBind() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  mDevicePathLibDevicePathUtilities = static_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Interface);
  ASSERT(mDevicePathLibDevicePathUtilities != NULL);
  // The text protocol is located again on first use: one bound earlier may belong to a platform
  // that is gone (a host test binary runs many).
  mDevicePathToText = nullptr;
}

UINT8 DevicePathType(CONST VOID *Node) {
  ASSERT(Node != NULL);
  return BytesOf(Node)[0];
}

UINT8 DevicePathSubType(CONST VOID *Node) {
  ASSERT(Node != NULL);
  return BytesOf(Node)[1];
}

UINTN DevicePathNodeLength(CONST VOID *Node) {
  ASSERT(Node != NULL);
  return ReadUnaligned16(BytesOf(Node) + 2);
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(CONST VOID *Node) {
  ASSERT(Node != NULL);
  // The length field counts the whole node, header included.
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(BytesOf(Node)) + DevicePathNodeLength(Node));
}

BOOLEAN IsDevicePathEndType(CONST VOID *Node) {
  ASSERT(Node != NULL);
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

BOOLEAN IsDevicePathEnd(CONST VOID *Node) {
  ASSERT(Node != NULL);
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE ? TRUE : FALSE;
}

UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  ASSERT(Node != NULL);
  // clang-format off
  ASSERT((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000));
  // clang-format on
  return WriteUnaligned16(static_cast<UINT8 *>(Node) + 2, (UINT16)Length);
}

VOID SetDevicePathEndNode(VOID *Node) {
  ASSERT(Node != NULL);
  auto *Bytes = static_cast<UINT8 *>(Node);
  Bytes[0] = END_DEVICE_PATH_TYPE;
  Bytes[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, NodeHeaderSize);
}

UINTN GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return Utilities()->GetDevicePathSize(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return Utilities()->DuplicateDevicePath(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                           CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath) {
  return Utilities()->AppendDevicePath(FirstDevicePath, SecondDevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  return Utilities()->AppendDeviceNode(DevicePath, DevicePathNode);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  return Utilities()->AppendDevicePathInstance(DevicePath, DevicePathInstance);
}

EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size) {
  return Utilities()->GetNextDevicePathInstance(DevicePath, Size);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface);
  return EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, CONST CHAR16 *FileName) {
  ASSERT(FileName != NULL);
  // Node: header, the name with its terminator; then the end node. The length field is 16
  // bits, so a name that does not fit is refused instead of written with a wrapped length.
  UINTN NameSize = StrSize(FileName);
  UINTN NodeSize = NameSize + NodeHeaderSize;
  if (NodeSize > MAX_UINT16) return nullptr;
  PoolPtr<UINT8> Node = PoolPtr<UINT8>::AllocateZero(NodeSize + NodeHeaderSize);
  if (!Node) return nullptr;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(Node.Get(), NodeSize);
  CopyMem(Node.Get() + NodeHeaderSize, FileName, NameSize);
  SetDevicePathEndNode(Node.Get() + NodeSize);

  auto *FileNode = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node.Get());
  EFI_DEVICE_PATH_PROTOCOL *Base = Device != nullptr ? DevicePathFromHandle(Device) : nullptr;
  // An empty path (just the end node) stands in for a null handle or one without a path.
  return AppendDevicePath(Base != nullptr ? Base : &mEndOfPath, FileNode);
}

CONST EFI_GUID *FvFileNameOfNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  ASSERT(Node != NULL);
  // The GUID follows the 4-byte header; a node too short to hold it has none.
  if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(Node) < NodeHeaderSize + sizeof(EFI_GUID)) {
    return nullptr;
  }
  return reinterpret_cast<CONST EFI_GUID *>(BytesOf(Node) + NodeHeaderSize);
}

CHAR16 *DevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (mDevicePathToText == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface))) return nullptr;
    mDevicePathToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
    if (mDevicePathToText == nullptr) return nullptr;
  }
  return mDevicePathToText->ConvertDevicePathToText(DevicePath, FALSE, FALSE);
}
