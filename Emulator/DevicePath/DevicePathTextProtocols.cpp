// EFI_DEVICE_PATH_TO_TEXT_PROTOCOL and EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL over the shared text
// conversion. Results are pool memory of the active platform; malformed input gives null.
#include "DevicePathProtocols.h"
#include "DevicePathReader.h"
#include "DevicePathTextCore.h"

#include <cstring>

namespace Emulator {
namespace {

// Longest text the from-text members read while looking for the terminator.
constexpr size_t MaxTextLength = 1u << 20;

// Pool copies from the active platform, for the caller to free; nullptr without one.
CHAR16 *PoolString(const std::u16string &Text) {
  Platform *Machine = Platform::Active();
  return Machine ? Machine->PoolString(Text) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *PoolPath(const std::vector<uint8_t> &Bytes) {
  Platform *Machine = Platform::Active();
  return Machine ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Machine->PoolCopy(Bytes)) : nullptr;
}

// The text up to its terminator, or nullopt when there is none within MaxTextLength.
std::optional<std::u16string_view> BoundedText(const CHAR16 *Text) {
  if (Text == nullptr) return std::nullopt;
  for (size_t Length = 0; Length < MaxTextLength; ++Length) {
    if (Text[Length] == 0) return std::u16string_view(Text, Length);
  }
  return std::nullopt;
}

CHAR16 *EFIAPI ConvertDeviceNodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  size_t Length = CheckDevicePathNode(DeviceNode);
  if (Length == 0) return nullptr;
  std::span<const uint8_t> Node(reinterpret_cast<const uint8_t *>(DeviceNode), Length);
  return PoolString(DeviceNodeToText16(Node, DisplayOnly != FALSE, AllowShortcuts != FALSE));
}

CHAR16 *EFIAPI ConvertDevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  DevicePathCheck Walk = CheckDevicePath(static_cast<const void *>(DevicePath));
  if (!Walk) return nullptr;
  std::span<const uint8_t> Path(reinterpret_cast<const uint8_t *>(DevicePath), Walk.Size);
  auto Text = DevicePathToText16(Path, DisplayOnly != FALSE, AllowShortcuts != FALSE);
  return Text ? PoolString(*Text) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(CONST CHAR16 *TextDeviceNode) {
  auto Text = BoundedText(TextDeviceNode);
  if (!Text) return nullptr;
  auto Node = DeviceNodeFromText16(*Text);
  return Node ? PoolPath(*Node) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(CONST CHAR16 *TextDevicePath) {
  auto Text = BoundedText(TextDevicePath);
  if (!Text) return nullptr;
  auto Path = DevicePathFromText16(*Text);
  return Path ? PoolPath(*Path) : nullptr;
}

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText = {
    .ConvertDeviceNodeToText = ConvertDeviceNodeToText,
    .ConvertDevicePathToText = ConvertDevicePathToText,
};

const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL mFromText = {
    .ConvertTextToDeviceNode = ConvertTextToDeviceNode,
    .ConvertTextToDevicePath = ConvertTextToDevicePath,
};

}  // namespace

// The tables hold only function pointers and are shared by every platform; firmware reads them.
namespace DevicePathToTextProtocol {
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &Protocol() { return mToText; }
EFI_STATUS Install(Platform &Machine) {
  EFI_HANDLE Handle = nullptr;
  return Machine.InstallProtocol(Handle, gEfiDevicePathToTextProtocolGuid,
                                 const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(&mToText));
}
}  // namespace DevicePathToTextProtocol

namespace DevicePathFromTextProtocol {
const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &Protocol() { return mFromText; }
EFI_STATUS Install(Platform &Machine) {
  EFI_HANDLE Handle = nullptr;
  return Machine.InstallProtocol(Handle, gEfiDevicePathFromTextProtocolGuid,
                                 const_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(&mFromText));
}
}  // namespace DevicePathFromTextProtocol

namespace DevicePathProtocols {
EFI_STATUS Install(Platform &Machine) {
  EFI_STATUS Status = DevicePathUtilities::Install(Machine);
  if (!EFI_ERROR(Status)) Status = DevicePathToTextProtocol::Install(Machine);
  if (!EFI_ERROR(Status)) Status = DevicePathFromTextProtocol::Install(Machine);
  return Status;
}
}  // namespace DevicePathProtocols

}  // namespace Emulator
