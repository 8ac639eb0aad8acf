// Bounds-checked device-path walking.
#include "DevicePathReader.h"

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

namespace {

// Shared walk: ReadHeader(Offset) must return a pointer to 4 readable bytes at Offset or null
// when the header would lie beyond the available bytes; Available is the byte count that may be
// read from the start.
// SizeKnown tells a node that runs past a real buffer (NodeOverrun) from a walk through a bare
// pointer that found no end within DevicePathMaxSize (MissingEnd).
template <class HeaderReader>
DevicePathCheck Walk(size_t Available, bool SizeKnown, HeaderReader ReadHeader) {
  DevicePathCheck Check;
  size_t Offset = 0;
  for (;;) {
    // A header needs 4 bytes inside the buffer; written as a subtraction so it cannot wrap.
    if (Available - Offset < DevicePathHeaderSize) {
      Check.Error = Offset == Available || !SizeKnown ? DevicePathError::MissingEnd : DevicePathError::NodeOverrun;
      Check.ErrorOffset = Offset;
      return Check;
    }
    const uint8_t *Header = ReadHeader(Offset);
    size_t Length = DevicePathNodeLength(Header);
    if (Length < DevicePathHeaderSize) {
      Check.Error = DevicePathError::NodeTooShort;
      Check.ErrorOffset = Offset;
      return Check;
    }
    if (Length > Available - Offset) {
      Check.Error = SizeKnown ? DevicePathError::NodeOverrun : DevicePathError::MissingEnd;
      Check.ErrorOffset = Offset;
      return Check;
    }
    bool IsEnd = Header[0] == DevicePathEndType &&
                 (Header[1] == DevicePathEndEntireSubType || Header[1] == DevicePathEndInstanceSubType);
    if (IsEnd && Length != DevicePathHeaderSize) {
      Check.Error = DevicePathError::BadEndNode;
      Check.ErrorOffset = Offset;
      return Check;
    }
    Offset += Length;
    if (IsEnd && Header[1] == DevicePathEndEntireSubType) {
      Check.Size = Offset;
      return Check;
    }
    if (IsEnd) {
      Check.MultiInstance = true;
    }
  }
}

}  // namespace

DevicePathCheck CheckDevicePath(std::span<const uint8_t> Buffer) {
  return Walk(Buffer.size(), true, [&](size_t Offset) { return Buffer.data() + Offset; });
}

DevicePathCheck CheckDevicePath(const void *Path) {
  if (Path == nullptr) {
    DevicePathCheck Check;
    Check.Error = DevicePathError::NullPath;
    return Check;
  }
  // The caller vouches that the memory of each node it describes is readable; the walk reads
  // a header only where the previous node's length says the next one starts.
  const auto *Bytes = static_cast<const uint8_t *>(Path);
  return Walk(DevicePathMaxSize, false, [&](size_t Offset) { return Bytes + Offset; });
}

size_t CheckDevicePathNode(const void *Node) {
  if (Node == nullptr) {
    return 0;
  }
  size_t Length = DevicePathNodeLength(static_cast<const uint8_t *>(Node));
  return Length < DevicePathHeaderSize ? 0 : Length;
}
