// The emulator's face of the shared device-path reader (Library/DevicePathReader.h): the same
// checks, taking and giving std::span so the emulator's C++ code keeps its byte views. Every
// host function and protocol member of the emulator checks a path here once and then works on
// the validated bytes.
#pragma once

#include <Library/DevicePathReader.h>

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint8_t DevicePathEndType = END_DEVICE_PATH_TYPE;
inline constexpr uint8_t DevicePathEndEntireSubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
inline constexpr uint8_t DevicePathEndInstanceSubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
inline constexpr size_t DevicePathHeaderSize = DevicePathNodeHeaderSize;

// A short English description of the error, for messages of `emu` and the log.
const char *DevicePathErrorText(DevicePathError Error);

struct DevicePathCheck {
  DevicePathError Error = DevicePathError::None;
  size_t ErrorOffset = 0;  // offset of the offending node
  size_t Size = 0;         // bytes up to and including the end-of-entire-path node
  bool MultiInstance = false;

  explicit operator bool() const { return Error == DevicePathError::None; }
};

// The result of a DevicePathView check in the emulator's terms.
DevicePathCheck CheckOf(const DevicePathView &View);

// Checks Buffer as a device path: every node at least 4 bytes, inside Buffer, an end node
// of length 4 reached. Bytes after the end node are not looked at.
inline DevicePathCheck CheckDevicePath(std::span<const uint8_t> Buffer) {
  return CheckOf(DevicePathView::FromBuffer(Buffer.data(), Buffer.size()));
}

// The same for a path known only by its address (a protocol argument), at most
// DevicePathMaxSize bytes.
inline DevicePathCheck CheckDevicePath(const void *Path) { return CheckOf(DevicePathView::FromPointer(Path)); }

// The validated bytes of a path known only by its address; empty when it is null or malformed.
inline std::span<const uint8_t> CheckedPathBytes(const void *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path);
  return View ? std::span<const uint8_t>(View.Bytes(), View.Size()) : std::span<const uint8_t>();
}

// Checks a single node known only by its address: its length must be at least 4. Returns the
// node's length or 0.
size_t CheckDevicePathNode(const void *Node);

// Reads the 16-bit little-endian length of the node at Bytes (at least 4 bytes available).
inline size_t DevicePathNodeLength(const uint8_t *Bytes) { return DevicePathNode::LengthAt(Bytes); }

// One node of a validated path: the whole node, header included.
struct DevicePathNodeView {
  std::span<const uint8_t> Bytes;

  uint8_t Type() const { return Bytes[0]; }
  uint8_t SubType() const { return Bytes[1]; }
  size_t Length() const { return Bytes.size(); }
  std::span<const uint8_t> Body() const { return Bytes.subspan(DevicePathHeaderSize); }
  bool IsEndEntire() const { return Type() == DevicePathEndType && SubType() == DevicePathEndEntireSubType; }
  bool IsEndInstance() const { return Type() == DevicePathEndType && SubType() == DevicePathEndInstanceSubType; }
};

// Walks the nodes of a path validated by CheckDevicePath, end-of-instance nodes included, up
// to and excluding the end-of-entire-path node.
class DevicePathNodes {
 public:
  // Path must be a validated path of exactly Check.Size bytes (or longer; the rest is ignored).
  explicit DevicePathNodes(std::span<const uint8_t> Path) : mRange(Path.data(), Path.size()) {}

  class Iterator {
   public:
    explicit Iterator(DevicePathNodeRange::Iterator At) : mAt(At) {}
    DevicePathNodeView operator*() const {
      DevicePathNode Node = *mAt;
      return {{Node.Bytes, Node.Length}};
    }
    Iterator &operator++() {
      ++mAt;
      return *this;
    }
    bool operator==(const Iterator &Other) const { return mAt == Other.mAt; }

   private:
    DevicePathNodeRange::Iterator mAt;
  };

  Iterator begin() const { return Iterator(mRange.begin()); }
  Iterator end() const { return Iterator(mRange.end()); }

 private:
  DevicePathNodeRange mRange;
};
