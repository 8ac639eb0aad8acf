// Error texts and the emulator's view of the shared device-path checks.
#include "DevicePathReader.h"

// Gives the emulator its own face on the shared device-path reader. Each reader error maps to a
// fixed message, and a finished view is copied into a plain result that converts to true only
// without an error. A lone node has no buffer to be held against, so only its length field is
// judged.
const char *DevicePathErrorText(DevicePathError Error) {
  switch (Error) {
    case DevicePathError::None: return "valid device path";
    case DevicePathError::NullPath: return "no device path";
    case DevicePathError::NodeTooShort: return "device-path node shorter than its 4-byte header";
    case DevicePathError::NodeOverrun: return "device-path node runs past the end of the data";
    case DevicePathError::MissingEnd: return "device path has no end node";
    case DevicePathError::BadEndNode: return "device-path end node with a length other than 4";
    default: return "malformed device path";
  }
}

DevicePathCheck CheckOf(const DevicePathView &View) {
  DevicePathCheck Check;
  Check.Error = View.Error();
  Check.ErrorOffset = View.ErrorOffset();
  Check.Size = View.Size();
  Check.MultiInstance = View.IsMultiInstance();
  return Check;
}

size_t CheckDevicePathNode(const void *Node) {
  if (Node == nullptr) return 0;
  // The length is read from the header before anything is checked, so four bytes must be readable
  // at Node.
  size_t Length = DevicePathNode::LengthAt(static_cast<const uint8_t *>(Node));
  return Length < DevicePathHeaderSize ? 0 : Length;
}
