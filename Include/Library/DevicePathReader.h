// Bounds-checked reading of device paths that come from outside the caller: variables, protocol
// arguments, paths installed on handles by other drivers.
//
// A device path is a run of nodes, each with a 4-byte header (type, sub-type, 16-bit
// little-endian length that counts the header), ended by the end-of-entire-path node (type
// 0x7F, sub-type 0xFF). An end-of-instance node (0x7F, 0x01) separates the instances of a
// multi-instance path. DevicePathView checks a path once, at the boundary; its node and
// instance ranges then walk the validated bytes without further checks.
//
// Part of DevicePathLib's interface, header-only and freestanding: it needs no firmware
// service, so the firmware images, the emulator and the host tools all use this one reader.
#pragma once
#include <Protocol/DevicePath.h>

inline constexpr UINTN DevicePathNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
static_assert(DevicePathNodeHeaderSize == 4);

// Upper bound for a path reached through a bare pointer, whose buffer size nobody knows: a
// path longer than this is treated as having no end node.
inline constexpr UINTN DevicePathMaxSize = 1u << 20;

enum class DevicePathError : UINT8 {
  None,
  NullPath,      // no path at all
  NodeTooShort,  // a node's length is below the 4-byte header
  NodeOverrun,   // a node (or its header) runs past the end of the buffer
  MissingEnd,    // the buffer ends before an end-of-entire-path node
  BadEndNode,    // an end node whose length is not 4 (with DevicePathEndLength::Exact)
};

// How the length of an end node is checked. Exact: 4, as every writer emits it. AtLeastHeader:
// any length from 4 on, for readers of stored variables that accept what older writers left.
enum class DevicePathEndLength : UINT8 { Exact, AtLeastHeader };

// One node of a validated path, header included.
struct DevicePathNode {
  CONST UINT8 *Bytes = nullptr;
  UINTN Length = 0;

  // The 16-bit little-endian length field of the node header at Header (4 readable bytes).
  static UINTN LengthAt(CONST UINT8 *Header) { return UINTN(Header[2]) | (UINTN(Header[3]) << 8); }

  UINT8 Type() const { return Bytes[0]; }
  UINT8 SubType() const { return Bytes[1]; }
  bool Is(UINT8 NodeType, UINT8 NodeSubType) const { return Type() == NodeType && SubType() == NodeSubType; }
  CONST UINT8 *Body() const { return Bytes + DevicePathNodeHeaderSize; }
  UINTN BodySize() const { return Length - DevicePathNodeHeaderSize; }
  // The two end nodes; a type-0x7F node of another sub-type is an ordinary node.
  bool IsEnd() const { return IsEndEntire() || IsEndInstance(); }
  bool IsEndEntire() const { return Is(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE); }
  bool IsEndInstance() const { return Is(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE); }
  static bool IsEndAt(CONST UINT8 *Header) {
    return Header[0] == END_DEVICE_PATH_TYPE &&
           (Header[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE || Header[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }
  // The node as the protocol's header type (byte-aligned, so any address is fine).
  CONST EFI_DEVICE_PATH_PROTOCOL *Header() const { return reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Bytes); }
};

// The nodes of Size validated bytes, end-of-instance nodes included, up to the end of the bytes
// or an end-of-entire-path node, whichever comes first.
class DevicePathNodeRange {
 public:
  DevicePathNodeRange(CONST UINT8 *Bytes, UINTN Size) : mBytes(Bytes), mSize(Size) {}

  class Iterator {
   public:
    Iterator(CONST UINT8 *Bytes, UINTN Size, UINTN Offset) : mBytes(Bytes), mSize(Size), mOffset(Offset) {}
    DevicePathNode operator*() const { return {mBytes + mOffset, DevicePathNode::LengthAt(mBytes + mOffset)}; }
    Iterator &operator++() {
      mOffset += DevicePathNode::LengthAt(mBytes + mOffset);
      return *this;
    }
    bool operator==(const Iterator &Other) const {
      return AtEnd() == Other.AtEnd() && (AtEnd() || mOffset == Other.mOffset);
    }
    UINTN Offset() const { return mOffset; }

   private:
    bool AtEnd() const {
      return mSize - mOffset < DevicePathNodeHeaderSize ||
             (mBytes[mOffset] == END_DEVICE_PATH_TYPE && mBytes[mOffset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE);
    }
    CONST UINT8 *mBytes;
    UINTN mSize;
    UINTN mOffset;
  };

  Iterator begin() const { return {mBytes, mSize, 0}; }
  Iterator end() const { return {mBytes, mSize, mSize}; }
  bool IsEmpty() const { return begin() == end(); }
  DevicePathNode Front() const { return *begin(); }  // the first node of a range that is not empty

 private:
  CONST UINT8 *mBytes;
  UINTN mSize;
};

// One instance of a validated path: the nodes before its end node (either kind); Size leaves
// that end node out and is 0 for an empty instance.
struct DevicePathInstance {
  CONST UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  UINTN Offset = 0;  // where the instance starts in the whole path

  DevicePathNodeRange Nodes() const { return {Bytes, Size}; }
};

// The instances of a validated path, in order, the last one ended by the end-of-entire-path node.
class DevicePathInstanceRange {
 public:
  DevicePathInstanceRange(CONST UINT8 *Bytes, UINTN Size) : mBytes(Bytes), mSize(Size) {}

  class Iterator {
   public:
    Iterator(CONST UINT8 *Bytes, UINTN Size, UINTN Offset) : mBytes(Bytes), mSize(Size), mOffset(Offset) {}
    DevicePathInstance operator*() const { return {mBytes + mOffset, EndOffset() - mOffset, mOffset}; }
    Iterator &operator++() {
      UINTN End = EndOffset();
      mOffset =
          mBytes[End + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE ? mSize : End + DevicePathNode::LengthAt(mBytes + End);
      return *this;
    }
    bool operator==(const Iterator &Other) const { return mOffset == Other.mOffset; }

   private:
    // Offset of the end node that closes the instance starting at mOffset.
    UINTN EndOffset() const {
      UINTN Offset = mOffset;
      while (!DevicePathNode::IsEndAt(mBytes + Offset)) Offset += DevicePathNode::LengthAt(mBytes + Offset);
      return Offset;
    }
    CONST UINT8 *mBytes;
    UINTN mSize;
    UINTN mOffset;
  };

  Iterator begin() const { return {mBytes, mSize, 0}; }
  Iterator end() const { return {mBytes, mSize, mSize}; }

 private:
  CONST UINT8 *mBytes;
  UINTN mSize;
};

// A device path checked once: every node at least 4 bytes, inside the bytes that may be read,
// up to an end-of-entire-path node. A failed check gives an empty view that says why.
class DevicePathView {
 public:
  DevicePathView() = default;  // no path: not valid

  // Checks a path held in a buffer of BufferSize bytes; bytes after the end node are not read.
  static DevicePathView FromBuffer(CONST VOID *Buffer, UINTN BufferSize,
                                   DevicePathEndLength EndLength = DevicePathEndLength::Exact) {
    if (Buffer == nullptr && BufferSize != 0) return Failed(DevicePathError::NullPath, 0);
    return Walk(static_cast<CONST UINT8 *>(Buffer), BufferSize, true, EndLength);
  }

  // Checks a path known only by its address (a protocol argument, a handle's path): nodes are
  // read one header at a time, never past a node's own length, and at most DevicePathMaxSize
  // bytes. The caller vouches that the memory of each node the path describes is readable.
  static DevicePathView FromPointer(CONST VOID *Path, DevicePathEndLength EndLength = DevicePathEndLength::Exact) {
    if (Path == nullptr) return Failed(DevicePathError::NullPath, 0);
    return Walk(static_cast<CONST UINT8 *>(Path), DevicePathMaxSize, false, EndLength);
  }

  explicit operator bool() const { return mError == DevicePathError::None; }
  DevicePathError Error() const { return mError; }
  UINTN ErrorOffset() const { return mErrorOffset; }  // offset of the offending node

  CONST UINT8 *Bytes() const { return mBytes; }
  CONST EFI_DEVICE_PATH_PROTOCOL *Path() const { return reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(mBytes); }
  UINTN Size() const { return mSize; }  // up to and including the end-of-entire-path node
  UINTN SizeWithoutEnd() const { return mSize - mEndLength; }
  // Bytes before the first end node of either kind: the size of the first instance.
  UINTN FirstInstanceSize() const { return mFirstInstanceSize; }
  bool IsMultiInstance() const { return mFirstInstanceSize != SizeWithoutEnd(); }

  DevicePathNodeRange Nodes() const { return {mBytes, mSize}; }
  DevicePathInstanceRange Instances() const { return {mBytes, mSize}; }

 private:
  static DevicePathView Failed(DevicePathError Error, UINTN Offset) {
    DevicePathView View;
    View.mError = Error;
    View.mErrorOffset = Offset;
    return View;
  }

  // Available is the byte count that may be read from Bytes. SizeKnown tells a node that runs
  // past a real buffer (NodeOverrun) from a walk through a bare pointer that found no end within
  // DevicePathMaxSize (MissingEnd).
  static DevicePathView Walk(CONST UINT8 *Bytes, UINTN Available, bool SizeKnown, DevicePathEndLength EndLength) {
    UINTN Offset = 0;
    UINTN FirstInstanceSize = 0;
    bool InFirstInstance = true;
    for (;;) {
      // A header needs 4 bytes inside the buffer; written as a subtraction so it cannot wrap.
      if (Available - Offset < DevicePathNodeHeaderSize) {
        bool AtEnd = Offset == Available || !SizeKnown;
        return Failed(AtEnd ? DevicePathError::MissingEnd : DevicePathError::NodeOverrun, Offset);
      }
      CONST UINT8 *Header = Bytes + Offset;
      UINTN Length = DevicePathNode::LengthAt(Header);
      if (Length < DevicePathNodeHeaderSize) return Failed(DevicePathError::NodeTooShort, Offset);
      if (Length > Available - Offset) {
        return Failed(SizeKnown ? DevicePathError::NodeOverrun : DevicePathError::MissingEnd, Offset);
      }
      bool IsEnd = DevicePathNode::IsEndAt(Header);
      if (IsEnd && EndLength == DevicePathEndLength::Exact && Length != DevicePathNodeHeaderSize) {
        return Failed(DevicePathError::BadEndNode, Offset);
      }
      if (IsEnd && InFirstInstance) {
        FirstInstanceSize = Offset;
        InFirstInstance = false;
      }
      Offset += Length;
      if (IsEnd && Header[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        DevicePathView View;
        View.mError = DevicePathError::None;
        View.mBytes = Bytes;
        View.mSize = Offset;
        View.mEndLength = Length;
        View.mFirstInstanceSize = FirstInstanceSize;
        return View;
      }
    }
  }

  CONST UINT8 *mBytes = nullptr;
  UINTN mSize = 0;
  UINTN mEndLength = 0;
  UINTN mFirstInstanceSize = 0;
  DevicePathError mError = DevicePathError::NullPath;
  UINTN mErrorOffset = 0;
};
