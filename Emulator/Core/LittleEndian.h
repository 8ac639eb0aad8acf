// Little-endian bytes: the one reader for the bytes the emulator parses from outside (disk
// images, partition tables, FAT volumes, SMBIOS tables, store files, HII packages and IFR) and
// the stores for the images it writes (store files, exported HII package lists). Header-only,
// so libraries without a platform can use it.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace Emulator::LittleEndian {

// ---- Reading --------------------------------------------------------------------------------

// True when Length bytes from Offset lie inside Size bytes; written so that it cannot wrap.
constexpr bool Fits(size_t Size, size_t Offset, size_t Length) { return Offset <= Size && Length <= Size - Offset; }

// Fields of outside bytes, every access checked against their size. Reads at an offset give 0
// (a zero GUID, an empty view) for a field that does not fit and mark the reader Overran(), so a
// parser can read a whole header and check once. The cursor reads (Read..., Skip) return false
// for a field that does not fit and leave the cursor where it was.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> Bytes) : mBytes(Bytes) {}

  size_t Size() const { return mBytes.size(); }
  bool Fits(size_t Offset, size_t Length) const { return LittleEndian::Fits(mBytes.size(), Offset, Length); }
  // A read at an offset asked for bytes beyond the end.
  bool Overran() const { return mOverran; }

  // ---- At an offset
  uint8_t U8(size_t Offset) const { return uint8_t(Unsigned(Offset, 1)); }
  uint16_t U16(size_t Offset) const { return uint16_t(Unsigned(Offset, 2)); }
  uint32_t U24(size_t Offset) const { return uint32_t(Unsigned(Offset, 3)); }
  uint32_t U32(size_t Offset) const { return uint32_t(Unsigned(Offset, 4)); }
  uint64_t U64(size_t Offset) const { return Unsigned(Offset, 8); }
  // An unsigned value of Width bytes (1 to 8).
  uint64_t Unsigned(size_t Offset, size_t Width) const {
    if (Width > 8 || !Fits(Offset, Width)) {
      mOverran = true;
      return 0;
    }
    uint64_t Value = 0;
    for (size_t Index = 0; Index < Width; ++Index) Value |= uint64_t(mBytes[Offset + Index]) << (8 * Index);
    return Value;
  }
  // A GUID as it lies in memory: Data1 to Data3 little endian, then the 8 bytes of Data4.
  EFI_GUID Guid(size_t Offset) const {
    EFI_GUID Value{};
    if (!Fits(Offset, sizeof(EFI_GUID))) {
      mOverran = true;
      return Value;
    }
    Value.Data1 = U32(Offset);
    Value.Data2 = U16(Offset + 4);
    Value.Data3 = U16(Offset + 6);
    for (size_t Index = 0; Index < 8; ++Index) Value.Data4[Index] = mBytes[Offset + 8 + Index];
    return Value;
  }
  std::span<const uint8_t> Bytes(size_t Offset, size_t Length) const {
    if (!Fits(Offset, Length)) {
      mOverran = true;
      return {};
    }
    return mBytes.subspan(Offset, Length);
  }

  // ---- At the cursor
  size_t Offset() const { return mPosition; }
  size_t Remaining() const { return mBytes.size() - mPosition; }
  bool AtEnd() const { return mPosition == mBytes.size(); }
  // The bytes not read yet.
  std::span<const uint8_t> Rest() const { return mBytes.subspan(mPosition); }

  bool ReadU8(uint8_t &Value) { return ReadField(Value, 1); }
  bool ReadU16(uint16_t &Value) { return ReadField(Value, 2); }
  bool ReadU32(uint32_t &Value) { return ReadField(Value, 4); }
  bool ReadU64(uint64_t &Value) { return ReadField(Value, 8); }
  bool ReadGuid(EFI_GUID &Value) {
    if (Remaining() < sizeof(EFI_GUID)) return false;
    Value = Guid(mPosition);
    mPosition += sizeof(EFI_GUID);
    return true;
  }
  // The next Count bytes as a view; false when fewer remain.
  bool ReadBytes(size_t Count, std::span<const uint8_t> &View) {
    if (Remaining() < Count) return false;
    View = mBytes.subspan(mPosition, Count);
    mPosition += Count;
    return true;
  }
  bool Skip(size_t Count) {
    if (Remaining() < Count) return false;
    mPosition += Count;
    return true;
  }

 private:
  template <class Integer>
  bool ReadField(Integer &Value, size_t Width) {
    if (Remaining() < Width) return false;
    Value = static_cast<Integer>(Unsigned(mPosition, Width));
    mPosition += Width;
    return true;
  }

  std::span<const uint8_t> mBytes;
  size_t mPosition = 0;
  mutable bool mOverran = false;
};

// ---- Writing --------------------------------------------------------------------------------

inline void PutU16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

inline void PutU32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

inline void PutU64(std::vector<uint8_t> &Out, uint64_t Value) {
  for (int Shift = 0; Shift < 64; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

// The 16 bytes of a GUID as it lies in memory: Data1 to Data3 little endian, then Data4.
inline void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
  PutU32(Out, Guid.Data1);
  PutU16(Out, Guid.Data2);
  PutU16(Out, Guid.Data3);
  Out.insert(Out.end(), std::begin(Guid.Data4), std::end(Guid.Data4));
}

}  // namespace Emulator::LittleEndian
