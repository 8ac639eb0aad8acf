// Bounds-checked reading of device paths that come from firmware or from the variable store.
//
// A device path is a run of nodes, each with a 4-byte header (type, sub-type, 16-bit
// little-endian length that counts the header) and ends with the end-of-entire-path node
// (type 0x7F, sub-type 0xFF, length 4). An end-of-instance node (0x7F, 0x01) separates the
// instances of a multi-instance path. Every host function and protocol member of the emulator
// checks a path here once and then works on the validated bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint8_t DevicePathEndType = 0x7F;
inline constexpr uint8_t DevicePathEndEntireSubType = 0xFF;
inline constexpr uint8_t DevicePathEndInstanceSubType = 0x01;
inline constexpr size_t DevicePathHeaderSize = 4;

// Upper bound for a path reached through a bare pointer, whose buffer size nobody knows: a
// path longer than this is treated as having no end node.
inline constexpr size_t DevicePathMaxSize = 1u << 20;

enum class DevicePathError {
  None,
  NullPath,      // no path at all
  NodeTooShort,  // a node's length is below the 4-byte header
  NodeOverrun,   // a node (or its header) runs past the end of the buffer
  MissingEnd,    // the buffer ends before an end-of-entire-path node
  BadEndNode,    // an end node whose length is not 4
};

// A short English description of the error, for messages of `emu` and the log.
const char *DevicePathErrorText(DevicePathError Error);

struct DevicePathCheck {
  DevicePathError Error = DevicePathError::None;
  size_t ErrorOffset = 0;  // offset of the offending node
  size_t Size = 0;         // bytes up to and including the end-of-entire-path node
  bool MultiInstance = false;

  explicit operator bool() const { return Error == DevicePathError::None; }
};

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

// Checks Buffer as a device path: every node at least 4 bytes, inside Buffer, an end node
// of length 4 reached. Bytes after the end node are not looked at.
DevicePathCheck CheckDevicePath(std::span<const uint8_t> Buffer);

// The same for a path known only by its address (a protocol argument): nodes are read one
// header at a time, never past a node's own length, and at most DevicePathMaxSize bytes.
DevicePathCheck CheckDevicePath(const void *Path);

// Checks a single node known only by its address: its length must be at least 4. Returns the
// node's length or 0.
size_t CheckDevicePathNode(const void *Node);

// Reads the 16-bit little-endian length of the node at Bytes (at least 4 bytes available).
inline size_t DevicePathNodeLength(const uint8_t *Bytes) { return size_t(Bytes[2]) | (size_t(Bytes[3]) << 8); }

// Walks the nodes of a path validated by CheckDevicePath, end-of-instance nodes included, up
// to and excluding the end-of-entire-path node.
class DevicePathNodes {
 public:
  // Path must be a validated path of exactly Check.Size bytes (or longer; the rest is ignored).
  explicit DevicePathNodes(std::span<const uint8_t> Path) : Path(Path) {}

  class Iterator {
   public:
    Iterator(std::span<const uint8_t> Path, size_t Offset) : Path(Path), Offset(Offset) {}
    DevicePathNodeView operator*() const { return {Path.subspan(Offset, DevicePathNodeLength(Path.data() + Offset))}; }
    Iterator &operator++() {
      Offset += DevicePathNodeLength(Path.data() + Offset);
      return *this;
    }
    bool operator==(const Iterator &Other) const {
      return AtEnd() == Other.AtEnd() && (AtEnd() || Offset == Other.Offset);
    }

   private:
    bool AtEnd() const {
      return Offset + DevicePathHeaderSize > Path.size() ||
             (Path[Offset] == DevicePathEndType && Path[Offset + 1] == DevicePathEndEntireSubType);
    }
    std::span<const uint8_t> Path;
    size_t Offset;
  };

  Iterator begin() const { return {Path, 0}; }
  Iterator end() const { return {Path, Path.size()}; }

 private:
  std::span<const uint8_t> Path;
};
