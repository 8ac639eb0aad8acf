// Device-path helpers: node header access, the utilities protocol's operations, file paths and
// text. Nodes are packed, so a node (and its 16-bit little-endian length field) may sit at any
// address: the length is always read and written with unaligned-safe accesses. Paths from
// outside the caller are checked and walked with DevicePathView (Library/DevicePathReader.h).
#pragma once
#include <Library/DevicePathReader.h>
#include <Protocol/DevicePath.h>

// ---- Nodes ----------------------------------------------------------------------------------
// A null node is an assertion ("Node != ((void *) 0)").

UINT8 DevicePathType(CONST VOID *Node);
UINT8 DevicePathSubType(CONST VOID *Node);
UINTN DevicePathNodeLength(CONST VOID *Node);
// The node that follows: Node plus its length.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(CONST VOID *Node);
// Type 0x7F (end of an instance or of the whole path) / type 0x7F with sub-type 0xFF.
BOOLEAN IsDevicePathEndType(CONST VOID *Node);
BOOLEAN IsDevicePathEnd(CONST VOID *Node);
// Writes the length field; Length must be 4 ... 65535.
UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length);
// Writes a 4-byte end-of-entire-path node.
VOID SetDevicePathEndNode(VOID *Node);

// ---- Whole paths, through EFI_DEVICE_PATH_UTILITIES_PROTOCOL --------------------------------
// Results are new pool allocations owned by the caller.

UINTN GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                           CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);

// ---- Handles, files and text ----------------------------------------------------------------

// The device path installed on Handle; null when it has none.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle);
// The handle's device path (an empty path for a null handle) followed by one media file-path
// node holding FileName and its terminator; a new pool path, or null when memory runs out or
// the name does not fit a node.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device OPTIONAL, CONST CHAR16 *FileName);
// The file name GUID of a firmware-volume file node (type 4, sub-type 6); null for any other node.
CONST EFI_GUID *FvFileNameOfNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node);
// ConvertDevicePathToText (not display-only, no shortcuts) of EFI_DEVICE_PATH_TO_TEXT_PROTOCOL,
// located once; a new pool string, or null when the protocol is absent.
CHAR16 *DevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Binding step of an entry point: locates the utilities protocol (status assertion and
// "mDevicePathLibDevicePathUtilities != ((void *) 0)").
VOID DevicePathLibBind();
